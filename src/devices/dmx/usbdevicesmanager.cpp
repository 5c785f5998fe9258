/*
 * Finds USB DMX interfaces through three routes (the USB bus, the usbdmx64 library and the FTDI
 * driver) and keeps one device object for each key in m_cache. A scan reuses cached objects, so
 * pointers handed out earlier stay valid across scans. Hot-plug events arrive through a bus
 * callback; an interface that leaves is taken from the cache, announced to its users and then
 * destroyed. m_scanLock guards the cache and the device list and is not recursive, so it must not
 * be held when calling a method that takes it.
 */
#include "devices/dmx/usbdevicesmanager.h"

#include <QCoreApplication>

#include "core/msglog.h"
#include "devices/dmx/deusbdmxdevice.h"
#include "devices/dmx/ftdibaseddmxdevice.h"
#include "devices/dmx/usblibdmxdevice.h"
#include "params/widgets/buttonwidget.h"
#include "platform/ftdidriver.h"

using kovra::platform::UsbBus;
using kovra::platform::UsbDevice;
using kovra::platform::UsbDeviceDescriptor;
using kovra::platform::UsbHandle;

namespace {

// Vendor id in the upper 16 bits, product id in the lower: 0x10CF8062 is vendor 10CF, product
// 8062.
constexpr quint32 kVelleman = 0x10CF8062;
constexpr quint32 kSunlite = 0x09622001;
// The Sunlite before its firmware is loaded. Only the constructor looks for it; scanUsbDevices()
// passes over it.
constexpr quint32 kSunliteBare = 0x09622000;
constexpr quint32 kAnyma = 0x16C005DC;
constexpr quint32 kEurolite = 0x04D8FA63;

std::unique_ptr<UsbDevicesManager> &theInstance()
{
    static std::unique_ptr<UsbDevicesManager> manager;
    return manager;
}

} // namespace

extern const unsigned char kSunliteFirmwareData[];
extern const int kSunliteFirmwareSize;

// The returned array points at the built-in data without copying it, which works because that data
// lives as long as the program.
QByteArray UsbDevicesManager::sunliteFirmware()
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(kSunliteFirmwareData), kSunliteFirmwareSize);
}

UsbDevicesManager *UsbDevicesManager::instance()
{
    if (!theInstance()) {
        setInstance(std::make_unique<UsbDevicesManager>(kovra::platform::createSystemUsbBus(),
                                                        kovra::platform::systemFtdiDriver()));
    }
    return theInstance().get();
}

UsbDevicesManager *UsbDevicesManager::existing() { return theInstance().get(); }

void UsbDevicesManager::setInstance(std::unique_ptr<UsbDevicesManager> manager)
{
    // The cleanup is registered once, however often the manager is replaced. A call made before
    // the application object exists registers nothing and leaves that to a later call.
    static bool routine = false;
    if (!routine && QCoreApplication::instance()) {
        // Ends the hot-plug thread before the program's statics go.
        qAddPostRoutine([] { theInstance().reset(); });
        routine = true;
    }
    // The new manager is fully built by the time the old one is destroyed here, so for a moment
    // both exist.
    theInstance() = std::move(manager);
}

UsbDevicesManager::UsbDevicesManager(std::unique_ptr<UsbBus> bus, std::shared_ptr<kovra::platform::FtdiDriver> ftdi)
    : QObject(nullptr), m_bus(std::move(bus)), m_ftdi(std::move(ftdi))
{
    // Without a bus there is no hot-plug and no libusb device, but scans still cover usbdmx64 and
    // FTDI interfaces.
    if (!m_bus)
        return;
    const int r = m_bus->registerHotplug([this](UsbDevice device, int event) { onHotplug(device, event); });
    if (r == UsbBus::ErrorNotSupported)
        kMsg() << "USB hotplug not supported or unimplemented on this platform, errorcode:" << r;
    else if (r != 0)
        kMsg() << "Error creating a hotplug callback, errorcode:" << r;
    // Taken after the registration, because onHotplug() locks the same mutex and may already be
    // running on another thread. A failed registration does not stop the steps below.
    QMutexLocker lock(&m_scanLock);
    takeDeviceList();
    for (UsbDevice d : qAsConst(m_devices)) {
        UsbDeviceDescriptor desc;
        if (m_bus->deviceDescriptor(d, desc) == 0 && (quint32(desc.vendorId) << 16 | desc.productId) == kSunliteBare) {
            const QByteArray image = sunliteFirmware();
            if (image.isEmpty())
                kMsg() << "Sunlite firmware is not part of this build: the interface is not programmed";
            else
                loadSunliteFirmware(d, image);
        }
    }
}

// The order matters: the callback is removed first so that no event reaches a dying manager, and
// the bus goes last because the libusb devices hold a plain pointer to it.
UsbDevicesManager::~UsbDevicesManager()
{
    if (m_bus)
        m_bus->deregisterHotplug();
    QMap<int, DMXDeviceBase *> cache;
    {
        QMutexLocker lock(&m_scanLock);
        // Emptied under the lock but deleted outside it, so device destructors run without
        // m_scanLock held.
        cache.swap(m_cache);
    }
    qDeleteAll(cache);
    m_bus.reset();
}

// Reads the bus once per manager; later calls return at once and keep the same list. The caller
// must hold m_scanLock.
void UsbDevicesManager::takeDeviceList()
{
    if (m_listTaken || !m_bus)
        return;
    m_devices = m_bus->deviceList();
    m_listTaken = true;
}

// The group is made on the first call and shared by all callers, which makes their buttons exclude
// one another.
int UsbDevicesManager::pixelDeviceButtonGroup()
{
    static const int group = ButtonWidget::newExclusiveGroup();
    return group;
}

// Sends the image record by record, each to its own address, and stops at the first transfer that
// is not complete. Every path after a successful open closes the handle, and releases the
// interface if it was claimed.
bool UsbDevicesManager::loadSunliteFirmware(UsbDevice device, const QByteArray &image)
{
    UsbHandle h = nullptr;
    if (m_bus->open(device, h) != 0) {
        kMsg() << "Failed to open Sunlite device";
        return false;
    }
    if (m_bus->claimInterface(h, 0) != 0) {
        kMsg() << "Failed to claim Sunlite device.";
        m_bus->close(h);
        return false;
    }
    // A remainder shorter than a full 20-byte record is ignored, so an image without the end mark
    // is still read within its bounds.
    for (int at = 0; at + 20 <= image.size(); at += 20) {
        const auto *rec = reinterpret_cast<const quint8 *>(image.constData() + at);
        // Low byte first: the bytes 00 01 give address 0x0100.
        const int address = rec[0] | rec[1] << 8;
        if (address == 0xFFFF)
            break;
        // Capped at the 17 data bytes of a record, so a larger length byte cannot make the copy
        // run into the next record.
        const int length = qMin(int(rec[2]), 17);
        const int r = m_bus->controlTransfer(h, 0x40, 0xA0, quint16(address), 0,
                                             QByteArray(reinterpret_cast<const char *>(rec + 3), length), 300);
        if (r != length) {
            kMsg().noquote() << QStringLiteral("Sunlite firmware load failed, address: %1, ret value was %2").arg(address).arg(r);
            m_bus->releaseInterface(h, 0);
            m_bus->close(h);
            return false;
        }
    }
    m_bus->releaseInterface(h, 0);
    m_bus->close(h);
    return true;
}

// Returns the titles of what is found now and creates objects for keys not yet cached. The lock is
// held throughout, including while devices are opened, so other users of the cache wait for the
// scan to end.
QMap<int, QString> UsbDevicesManager::scanUsbDevices()
{
    QMutexLocker lock(&m_scanLock);
    QMap<int, QString> titles;
    if (m_bus) {
        takeDeviceList();
        // At most one interface of each kind: a later device replaces an
        // earlier one with the same ids.
        QMap<quint32, UsbDevice> byIds;
        for (UsbDevice d : qAsConst(m_devices)) {
            UsbDeviceDescriptor desc;
            if (m_bus->deviceDescriptor(d, desc) != 0)
                continue;
            byIds.insert(quint32(desc.vendorId) << 16 | desc.productId, d);
        }
        for (auto it = byIds.constBegin(); it != byIds.constEnd(); ++it) {
            const quint32 ids = it.key();
            if (ids != kVelleman && ids != kSunlite && ids != kAnyma && ids != kEurolite)
                continue;
            const int key = UsbLibDMXDevice::usbDeviceKey(m_bus.get(), it.value());
            // A cached device is neither rebuilt nor opened again; users may be holding its
            // pointer.
            if (DMXDeviceBase *cached = m_cache.value(key)) {
                titles.insert(key, cached->typeName());
                continue;
            }
            UsbLibDMXDevice *device = nullptr;
            if (ids == kVelleman) {
                kMsg() << "Found Velleman USB device";
                device = new VellemanDevice(m_context, m_bus.get(), it.value());
            } else if (ids == kSunlite) {
                kMsg() << "Found Sunlite device";
                device = new SunliteDevice(m_context, m_bus.get(), it.value());
            } else if (ids == kAnyma) {
                kMsg() << "Found Anyma device";
                device = new AnymaDevice(m_context, m_bus.get(), it.value());
            } else {
                kMsg() << "Found EUROLITE device";
                device = new EuroliteProDevice(m_context, m_bus.get(), it.value());
            }
            // A device that cannot be opened is neither listed nor cached, so the next scan tries
            // it again.
            if (!device->openDevice()) {
                delete device;
                continue;
            }
            titles.insert(key, device->typeName());
            m_cache.insert(key, device);
        }
    }

    DEUSBDMXDevice::loadUsbDmxLibrary();
    const int count = DEUSBDMXDevice::countUsbDmxInterfaces();
    for (int i = 0; i < count; ++i) {
        int position = i;
        const QString serial = DEUSBDMXDevice::listUsbDmxInterfaces(position);
        const int key = int(kovra::dmx::serialHash(serial));
        DMXDeviceBase *device = m_cache.value(key);
        if (!device) {
            device = new DEUSBDMXDevice(m_context, position);
            m_cache.insert(key, device);
        }
        // The first interface keeps the plain name and the following ones are numbered from 2:
        // index 1 gets the suffix " 2".
        titles.insert(key, i > 0 ? device->typeName() + QStringLiteral(" %1").arg(i + 1) : device->typeName());
    }

    if (m_ftdi) {
        for (const QString &id : FTDIBasedDMXDevice::listFtdiDevices(*m_ftdi)) {
            // The key is the hash that FTDIBasedDMXDevice::deviceId() returns. The object is
            // created without opening the port; its first write() does that.
            const int key = int(kovra::dmx::serialHash(id));
            DMXDeviceBase *device = m_cache.value(key);
            if (!device) {
                device = new FTDIBasedDMXDevice(m_context, id, m_ftdi);
                m_cache.insert(key, device);
            }
            titles.insert(key, device->typeName());
        }
    }
    return titles;
}

DMXDeviceBase *UsbDevicesManager::findDevice(int typeId, qint64 deviceKey)
{
    if (!DMXDeviceBase::isUsbType(typeId))
        return nullptr;
    // Must come before the lock below, since the scan takes m_scanLock itself and would wait
    // forever if it were already held here.
    scanUsbDevices();
    QMutexLocker lock(&m_scanLock);
    DMXDeviceBase *keyed = m_cache.value(int(deviceKey));
    if (keyed && keyed->typeId() == typeId)
        return keyed;
    // The map is ordered by key, so the fallback is the matching device with the lowest key.
    for (DMXDeviceBase *d : qAsConst(m_cache))
        if (d->typeId() == typeId)
            return d;
    return nullptr;
}

// Looks only in the cache and starts no scan. The pointer is good until interfaceRemoving is
// emitted for it.
DMXDeviceBase *UsbDevicesManager::interfaceOf(int deviceKey)
{
    QMutexLocker lock(&m_scanLock);
    return m_cache.value(deviceKey);
}

void UsbDevicesManager::onHotplug(UsbDevice device, int event)
{
    // An arrival only notifies listeners; no device object is made until someone scans.
    if (event == UsbBus::Arrived) {
        kMsg() << "Arrived new USB Device";
        emit devicesListChanged();
        return;
    }
    if (event != UsbBus::Left) {
        kMsg() << "Unhandled event" << event;
        return;
    }
    kMsg() << "USB Device is left";
    DMXDeviceBase *gone = nullptr;
    {
        QMutexLocker lock(&m_scanLock);
        const int key = UsbLibDMXDevice::usbDeviceKey(m_bus.get(), device);
        auto it = m_cache.find(key);
        if (it == m_cache.end()) {
            // A key made from the serial number cannot be read again from a
            // device that has gone: find it by the device itself.
            for (it = m_cache.begin(); it != m_cache.end(); ++it) {
                // The cast gives null for cached FTDI and usbdmx64 interfaces, so only libusb
                // devices are compared.
                auto *lib = qobject_cast<UsbLibDMXDevice *>(it.value());
                if (lib && lib->device() == device)
                    break;
            }
        }
        if (it != m_cache.end()) {
            gone = it.value();
            // Leaving the cache comes first, so interfaceOf() can no longer hand out a device that
            // is about to be destroyed.
            m_cache.erase(it);
        }
    }
    // Outside the scan lock: users take their own locks to let go of it.
    if (gone) {
        // Users let go during this signal, before dispose() and delete; the reverse order would
        // leave them with a dangling pointer.
        emit interfaceRemoving(gone);
        gone->dispose();
        delete gone;
    }
    // Emitted for every departure, even when the device was not in the cache.
    emit devicesListChanged();
}
