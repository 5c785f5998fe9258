/*
 * Simulates a USB bus in memory, so code written against UsbBus can run without hardware. Devices
 * enter through addDevice and are opened into handles; a transfer on an open handle is logged and
 * answered from the result fields a test has set. Presence and allocation are separate: removal
 * hides a device from the list and from open, yet its pointer and open handles keep working until
 * the bus is destroyed. One recursive mutex guards the lists and the callback.
 */
#include "platform/usbbus.h"

namespace kovra::platform {

FakeUsbBus::~FakeUsbBus()
{
    for (Device **h : qAsConst(m_handles))
        delete h;
    qDeleteAll(m_all);
}

UsbDevice FakeUsbBus::addDevice(const Device &device)
{
    QMutexLocker lock(&m_lock);
    auto *d = new Device(device);
    m_all.append(d);
    m_present.append(d);
    return d;
}

void FakeUsbBus::removeDevice(UsbDevice device)
{
    QMutexLocker lock(&m_lock);
    m_present.removeAll(static_cast<Device *>(device));
}

// Compares pointer values only, so null or an unknown pointer gives nullptr without being
// dereferenced. Removed devices are still found, because the search covers m_all.
FakeUsbBus::Device *FakeUsbBus::device(UsbDevice device)
{
    QMutexLocker lock(&m_lock);
    auto *d = static_cast<Device *>(device);
    return m_all.contains(d) ? d : nullptr;
}

// Runs the callback on the calling thread and leaves the device list alone, so simulating an
// unplug also takes a removeDevice call.
void FakeUsbBus::fire(UsbDevice device, int event)
{
    // Copied under the lock but run after its release, so the callback may deregister itself or
    // wait for another thread that uses the bus.
    HotplugCallback callback;
    {
        QMutexLocker lock(&m_lock);
        callback = m_callback;
    }
    if (callback)
        callback(device, event);
}

QVector<FakeUsbBus::Transfer> FakeUsbBus::transfers() const
{
    QMutexLocker lock(&m_lock);
    return m_transfers;
}

void FakeUsbBus::clearTransfers()
{
    QMutexLocker lock(&m_lock);
    m_transfers.clear();
}

int FakeUsbBus::openHandles() const
{
    QMutexLocker lock(&m_lock);
    return m_handles.size();
}

int FakeUsbBus::registerHotplug(HotplugCallback callback)
{
    QMutexLocker lock(&m_lock);
    if (hotplugResult == 0)
        m_callback = std::move(callback);
    return hotplugResult;
}

void FakeUsbBus::deregisterHotplug()
{
    QMutexLocker lock(&m_lock);
    m_callback = {};
}

QVector<UsbDevice> FakeUsbBus::deviceList()
{
    QMutexLocker lock(&m_lock);
    QVector<UsbDevice> out;
    for (Device *d : qAsConst(m_present))
        out.append(d);
    return out;
}

int FakeUsbBus::deviceDescriptor(UsbDevice device, UsbDeviceDescriptor &out)
{
    Device *d = this->device(device);
    if (!d)
        return -4; // LIBUSB_ERROR_NO_DEVICE
    out = d->descriptor;
    return 0;
}

int FakeUsbBus::busNumber(UsbDevice device)
{
    Device *d = this->device(device);
    return d ? d->bus : 0;
}

int FakeUsbBus::deviceAddress(UsbDevice device)
{
    Device *d = this->device(device);
    return d ? d->address : 0;
}

int FakeUsbBus::activeConfigDescriptor(UsbDevice device, UsbConfigDescriptor &out)
{
    Device *d = this->device(device);
    if (!d || d->activeConfig.interfaces.isEmpty())
        return -5; // LIBUSB_ERROR_NOT_FOUND
    out = d->activeConfig;
    return 0;
}

int FakeUsbBus::configDescriptor(UsbDevice device, int index, UsbConfigDescriptor &out)
{
    Device *d = this->device(device);
    if (!d || index != 0 || d->config0.interfaces.isEmpty())
        return -5;
    out = d->config0;
    return 0;
}

int FakeUsbBus::open(UsbDevice device, UsbHandle &out)
{
    // device() takes the same lock again on this thread, hence the recursive mutex.
    QMutexLocker lock(&m_lock);
    Device *d = this->device(device);
    if (!d || d->openFails || !m_present.contains(d))
        return -3; // LIBUSB_ERROR_ACCESS
    // Each open allocates its own slot, so opening one device twice gives two handles that are
    // closed separately.
    auto *h = new Device *(d);
    m_handles.append(h);
    out = h;
    return 0;
}

void FakeUsbBus::close(UsbHandle handle)
{
    QMutexLocker lock(&m_lock);
    auto *h = static_cast<Device **>(handle);
    if (m_handles.removeAll(h))
        delete h;
}

FakeUsbBus::Device *FakeUsbBus::deviceOfHandle(UsbHandle handle)
{
    QMutexLocker lock(&m_lock);
    auto *h = static_cast<Device **>(handle);
    return m_handles.contains(h) ? *h : nullptr;
}

int FakeUsbBus::stringDescriptorAscii(UsbHandle handle, int index, QByteArray &out)
{
    Device *d = deviceOfHandle(handle);
    // USB uses index 0 to mean "no string", so it is refused: with three entries in strings, only
    // 1 and 2 can answer.
    if (!d || index <= 0 || index >= d->strings.size() || d->strings[index].isEmpty())
        return -9;
    out = d->strings[index];
    return out.size();
}

int FakeUsbBus::setConfiguration(UsbHandle handle, int)
{
    Device *d = deviceOfHandle(handle);
    return !d || d->setConfigFails ? -1 : 0;
}

int FakeUsbBus::claimInterface(UsbHandle handle, int)
{
    Device *d = deviceOfHandle(handle);
    return !d || d->claimFails ? -6 : 0; // LIBUSB_ERROR_BUSY
}

int FakeUsbBus::releaseInterface(UsbHandle handle, int) { return deviceOfHandle(handle) ? 0 : -4; }

// Logs the transfer whatever its result, so attempts made to fail still show in transfers(); those
// on a closed handle return before reaching here.
int FakeUsbBus::record(Transfer t, int result)
{
    QMutexLocker lock(&m_lock);
    m_transfers.append(t);
    return result;
}

int FakeUsbBus::interruptTransfer(UsbHandle handle, quint8 endpoint, const QByteArray &data, unsigned timeoutMs)
{
    Device *d = deviceOfHandle(handle);
    if (!d)
        return -4;
    return record({Transfer::Interrupt, d, endpoint, 0, 0, 0, data, timeoutMs},
                  transferResult < 0 ? transferResult : data.size());
}

int FakeUsbBus::bulkTransfer(UsbHandle handle, quint8 endpoint, const QByteArray &data, unsigned timeoutMs)
{
    Device *d = deviceOfHandle(handle);
    if (!d)
        return -4;
    return record({Transfer::Bulk, d, endpoint, 0, 0, 0, data, timeoutMs},
                  transferResult < 0 ? transferResult : data.size());
}

int FakeUsbBus::controlTransfer(UsbHandle handle, quint8 requestType, quint8 request, quint16 value, quint16 index,
                                const QByteArray &data, unsigned timeoutMs)
{
    Device *d = deviceOfHandle(handle);
    if (!d)
        return -4;
    // The request type travels in the endpoint field. A non-zero controlResult is returned as it
    // is: for 8 data bytes, 0 answers 8, 2 answers 2 and -9 answers -9.
    return record({Transfer::Control, d, requestType, request, value, index, data, timeoutMs},
                  controlResult != 0 ? controlResult : data.size());
}

} // namespace kovra::platform
