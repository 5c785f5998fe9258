/*
 * Implements UsbBus on libusb-1.0, turning its C structs and out-parameters into Qt containers and
 * plain return codes. The bus owns the libusb context, the device lists it has fetched and, while
 * hot-plug is registered, a thread that pumps libusb events. Devices come from deviceList or a
 * hot-plug event, are opened into handles, and transfers then block the calling thread until done
 * or timed out. Handles have to be closed before the bus is destroyed, since its destructor ends
 * the libusb context.
 */
#include "platform/usbbus.h"

#include <libusb.h>

#include <QDebug>
#include <atomic>
#include <thread>

namespace kovra::platform {

namespace {

// Deep-copies the tree, so the caller can free the libusb descriptor straight afterwards.
// Positions in the result are array positions, not the interface numbers the device reports. An
// alternate setting without endpoints is kept as an empty list: one interface whose settings have
// 0 and 2 endpoints becomes one entry holding an empty list and a list of two.
void copyConfig(const libusb_config_descriptor *c, UsbConfigDescriptor &out)
{
    out.interfaces.clear();
    for (int i = 0; i < c->bNumInterfaces; ++i) {
        QVector<QVector<UsbEndpoint>> alts;
        const libusb_interface &itf = c->interface[i];
        for (int a = 0; a < itf.num_altsetting; ++a) {
            QVector<UsbEndpoint> eps;
            const libusb_interface_descriptor &alt = itf.altsetting[a];
            for (int e = 0; e < alt.bNumEndpoints; ++e)
                eps.append({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].wMaxPacketSize});
            alts.append(eps);
        }
        out.interfaces.append(alts);
    }
}

class SystemUsbBus : public UsbBus
{
public:
    explicit SystemUsbBus(libusb_context *context) : m_context(context) {}

    ~SystemUsbBus() override
    {
        // The event thread uses the context, so it has to be joined first. The lists come next,
        // with 1 telling libusb to drop its reference on each device, and the context goes last
        // because everything before it depends on it.
        deregisterHotplug();
        if (m_list)
            libusb_free_device_list(m_list, 1);
        for (libusb_device **l : m_oldLists)
            libusb_free_device_list(l, 1);
        libusb_exit(m_context);
    }

    int registerHotplug(HotplugCallback callback) override
    {
        m_callback = std::move(callback);
        // With no flags set, devices already plugged in cause no arrival event; they have to be
        // read through deviceList. On failure no thread is started and m_registered stays false,
        // so deregisterHotplug then does nothing.
        const int r = libusb_hotplug_register_callback(
            m_context,
            libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            libusb_hotplug_flag(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            &SystemUsbBus::hotplugEntry, this, &m_hotplug);
        if (r != LIBUSB_SUCCESS)
            return r;
        m_registered = true;
        // Set before the thread starts, or its loop could see false and end at once. Deregister
        // before registering again: assigning to a std::thread that is still joinable terminates
        // the program.
        m_running = true;
        m_events = std::thread([this] {
            while (m_running) {
                // 200000 microseconds, so an idle wait ends after about 0.2 s and m_running is
                // checked again even if nothing wakes the thread.
                timeval tv{0, 200000};
                libusb_handle_events_timeout_completed(m_context, &tv, nullptr);
            }
        });
        return 0;
    }

    // Must not be called from inside the hot-plug callback on the event thread, which would then
    // be joining itself. Calling it twice, or without a registration, does nothing; the destructor
    // relies on that.
    void deregisterHotplug() override
    {
        if (!m_registered)
            return;
        m_registered = false;
        // Cleared before the interrupt below, so that the woken loop finds it false and ends
        // instead of starting another wait.
        m_running = false;
        libusb_hotplug_deregister_callback(m_context, m_hotplug);
        libusb_interrupt_event_handler(m_context);
        if (m_events.joinable())
            m_events.join();
    }

    QVector<UsbDevice> deviceList() override
    {
        // Earlier lists stay referenced: their devices may still be in use.
        if (m_list)
            m_oldLists.append(m_list);
        // If the fetch fails, this stays null and n is negative, so the loop is skipped and the
        // result is empty. After three successful calls m_oldLists holds two lists and m_list the
        // third, all released by the destructor.
        m_list = nullptr;
        QVector<UsbDevice> out;
        const ssize_t n = libusb_get_device_list(m_context, &m_list);
        for (ssize_t i = 0; i < n; ++i)
            out.append(m_list[i]);
        return out;
    }

    int deviceDescriptor(UsbDevice device, UsbDeviceDescriptor &out) override
    {
        libusb_device_descriptor d{};
        const int r = libusb_get_device_descriptor(static_cast<libusb_device *>(device), &d);
        if (r == 0)
            out = {d.idVendor, d.idProduct, d.iManufacturer, d.iProduct, d.iSerialNumber};
        return r;
    }

    int busNumber(UsbDevice device) override { return libusb_get_bus_number(static_cast<libusb_device *>(device)); }
    int deviceAddress(UsbDevice device) override
    {
        return libusb_get_device_address(static_cast<libusb_device *>(device));
    }

    int activeConfigDescriptor(UsbDevice device, UsbConfigDescriptor &out) override
    {
        libusb_config_descriptor *c = nullptr;
        const int r = libusb_get_active_config_descriptor(static_cast<libusb_device *>(device), &c);
        if (r == 0) {
            copyConfig(c, out);
            libusb_free_config_descriptor(c);
        }
        return r;
    }

    int configDescriptor(UsbDevice device, int index, UsbConfigDescriptor &out) override
    {
        libusb_config_descriptor *c = nullptr;
        const int r = libusb_get_config_descriptor(static_cast<libusb_device *>(device), quint8(index), &c);
        if (r == 0) {
            copyConfig(c, out);
            libusb_free_config_descriptor(c);
        }
        return r;
    }

    int open(UsbDevice device, UsbHandle &out) override
    {
        libusb_device_handle *h = nullptr;
        const int r = libusb_open(static_cast<libusb_device *>(device), &h);
        // On failure h is still null, so the caller's handle is overwritten with null rather than
        // left as it was.
        out = h;
        return r;
    }

    void close(UsbHandle handle) override { libusb_close(static_cast<libusb_device_handle *>(handle)); }

    int stringDescriptorAscii(UsbHandle handle, int index, QByteArray &out) override
    {
        unsigned char buffer[512];
        const int r = libusb_get_string_descriptor_ascii(static_cast<libusb_device_handle *>(handle), quint8(index),
                                                         buffer, sizeof buffer);
        // r is the string's length in bytes, so the copy does not depend on a terminator. On an
        // error out keeps its previous content.
        if (r >= 0)
            out = QByteArray(reinterpret_cast<const char *>(buffer), r);
        return r;
    }

    int setConfiguration(UsbHandle handle, int configuration) override
    {
        return libusb_set_configuration(static_cast<libusb_device_handle *>(handle), configuration);
    }
    int claimInterface(UsbHandle handle, int number) override
    {
        return libusb_claim_interface(static_cast<libusb_device_handle *>(handle), number);
    }
    int releaseInterface(UsbHandle handle, int number) override
    {
        return libusb_release_interface(static_cast<libusb_device_handle *>(handle), number);
    }

    int interruptTransfer(UsbHandle handle, quint8 endpoint, const QByteArray &data, unsigned timeoutMs) override
    {
        // libusb takes a non-const buffer, so it gets a private copy and the caller's data cannot
        // change. Bytes read from an IN endpoint would land in this copy and be dropped, so the
        // method serves sending only.
        QByteArray copy = data;
        int done = 0;
        const int r = libusb_interrupt_transfer(static_cast<libusb_device_handle *>(handle), endpoint,
                                                reinterpret_cast<unsigned char *>(copy.data()), copy.size(), &done,
                                                timeoutMs);
        return r < 0 ? r : done;
    }

    int bulkTransfer(UsbHandle handle, quint8 endpoint, const QByteArray &data, unsigned timeoutMs) override
    {
        QByteArray copy = data;
        int done = 0;
        const int r = libusb_bulk_transfer(static_cast<libusb_device_handle *>(handle), endpoint,
                                           reinterpret_cast<unsigned char *>(copy.data()), copy.size(), &done,
                                           timeoutMs);
        // An error hides partial progress: if 64 of 512 bytes went out before a timeout, the
        // caller gets the timeout code, not 64.
        return r < 0 ? r : done;
    }

    int controlTransfer(UsbHandle handle, quint8 requestType, quint8 request, quint16 value, quint16 index,
                        const QByteArray &data, unsigned timeoutMs) override
    {
        QByteArray copy = data;
        // The length field of a control request is 16 bits wide, so data must not exceed 65535
        // bytes. The call itself returns the byte count or a negative error, so no separate
        // counter is needed.
        return libusb_control_transfer(static_cast<libusb_device_handle *>(handle), requestType, request, value,
                                       index, reinterpret_cast<unsigned char *>(copy.data()), quint16(copy.size()),
                                       timeoutMs);
    }

private:
    // Static because libusb calls back through a plain C function pointer; self is the bus pointer
    // handed over at registration.
    static int LIBUSB_CALL hotplugEntry(libusb_context *, libusb_device *device, libusb_hotplug_event event,
                                        void *self)
    {
        auto *bus = static_cast<SystemUsbBus *>(self);
        if (bus->m_callback)
            bus->m_callback(device, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? Arrived
                                    : event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT  ? Left
                                                                                 : int(event));
        return 0; // stays registered
    }

    libusb_context *m_context;
    libusb_device **m_list = nullptr;
    QVector<libusb_device **> m_oldLists;
    libusb_hotplug_callback_handle m_hotplug = 0;
    HotplugCallback m_callback;
    bool m_registered = false;
    // Atomic because deregisterHotplug clears it on one thread while the event loop reads it on
    // another.
    std::atomic<bool> m_running{false};
    std::thread m_events;
};

} // namespace

std::unique_ptr<UsbBus> createSystemUsbBus()
{
    libusb_context *context = nullptr;
    const int r = libusb_init(&context);
    if (r != LIBUSB_SUCCESS) {
        qWarning() << "libusb_init failed:" << libusb_error_name(r);
        return nullptr;
    }
    // The bus takes over the context and calls libusb_exit on it when destroyed, so nothing else
    // may release it.
    return std::make_unique<SystemUsbBus>(context);
}

} // namespace kovra::platform
