/*
 * Finds usbdmx64 at run time, lists the interfaces it reports and drives one of them per device
 * object. loadUsbDmxLibrary must succeed first: until then the function pointers are null, the
 * list functions return nothing and a device opens no link. The constructor hands its buffers to
 * the library, write only changes bytes in the output buffer, and the destructor closes the link.
 * The loaded library and its pointers are shared by all devices.
 */
#include "devices/dmx/deusbdmxdevice.h"

#include <QLibrary>
#include <QMap>
#include <QMutex>
#include <algorithm>

#include "core/msglog.h"

namespace {

using ListFn = void (*)(char *list);
using OpenLinkFn = int (*)(const char *serial, unsigned char *out, unsigned char *in);
using ModeFn = int (*)(const char *serial, unsigned char mode);
using CloseLinkFn = int (*)(const char *serial);
using AnyFn = void (*)();

constexpr int kEntries = 32;
constexpr int kSerial = 16;

struct UsbDmxLibrary
{
    QMutex lock;
    QLibrary *library = nullptr;
    ListFn getAllConnected = nullptr;
    ListFn getAllOpened = nullptr;
    OpenLinkFn openLink = nullptr;
    ModeFn setInterfaceMode = nullptr;
    CloseLinkFn closeLink = nullptr;
    AnyFn optional[5] = {};
};

UsbDmxLibrary &usbdmx()
{
    static UsbDmxLibrary lib;
    return lib;
}

QByteArray fetchList()
{
    // Filled with the character '0', so entries the library does not write read as the end marker
    // that distinctSerials looks for. The serials lie packed, 16 characters each, with no
    // terminator between them.
    QByteArray list(kEntries * kSerial, '0');
    if (usbdmx().getAllConnected)
        usbdmx().getAllConnected(list.data());
    return list;
}

// Distinct serials with the position of their first occurrence.
QMap<QString, int> distinctSerials()
{
    QMap<QString, int> out;
    const QByteArray list = fetchList();
    for (int i = 0; i < kEntries; ++i) {
        const QString serial = QString::fromLatin1(list.constData() + i * kSerial, kSerial);
        if (serial == QLatin1String("0000000000000000"))
            break;
        // The first position wins when a serial is listed twice.
        if (!out.contains(serial))
            out.insert(serial, i);
    }
    return out;
}

} // namespace

bool DEUSBDMXDevice::loadUsbDmxLibrary()
{
    UsbDmxLibrary &u = usbdmx();
    // Held over the whole load, so two callers cannot both load the library and overwrite each
    // other's pointers.
    QMutexLocker lock(&u.lock);
    if (u.library)
        return true;
    auto *lib = new QLibrary(QStringLiteral("usbdmx64"));
    if (!lib->load()) {
        delete lib;
        return false;
    }
    u.getAllConnected = reinterpret_cast<ListFn>(lib->resolve("GetAllConnectedInterfaces"));
    u.getAllOpened = reinterpret_cast<ListFn>(lib->resolve("GetAllOpenedInterfaces"));
    u.openLink = reinterpret_cast<OpenLinkFn>(lib->resolve("OpenLink"));
    u.setInterfaceMode = reinterpret_cast<ModeFn>(lib->resolve("SetInterfaceMode"));
    u.closeLink = reinterpret_cast<CloseLinkFn>(lib->resolve("CloseLink"));
    const char *optional[5] = {"CloseAllLinks", "RegisterInterfaceChangeNotification",
                               "UnregisterInterfaceChangeNotification", "RegisterInputChangeNotification",
                               "UnregisterInputChangeNotification"};
    // These five may be missing: a null here does not fail the load.
    for (int i = 0; i < 5; ++i)
        u.optional[i] = reinterpret_cast<AnyFn>(lib->resolve(optional[i]));
    // All five required functions are present or the load is undone. The pointers go back to null
    // because other methods test them, not the library pointer, before calling.
    if (!u.getAllConnected || !u.setInterfaceMode || !u.getAllOpened || !u.openLink || !u.closeLink) {
        lib->unload();
        delete lib;
        u.getAllConnected = u.getAllOpened = nullptr;
        u.openLink = nullptr;
        u.setInterfaceMode = nullptr;
        u.closeLink = nullptr;
        kMsg() << "Loading usbdmx.dll is failed";
        return false;
    }
    // Stays loaded until the program ends.
    u.library = lib;
    kMsg() << "Loaded usbdmx.dll";
    return true;
}

int DEUSBDMXDevice::countUsbDmxInterfaces()
{
    if (!usbdmx().library)
        return 0;
    return distinctSerials().size();
}

QString DEUSBDMXDevice::listUsbDmxInterfaces(int &n)
{
    if (!usbdmx().library)
        return QString();
    // The map's keys are already in text order.
    const QMap<QString, int> serials = distinctSerials();
    // n keeps its value when it is out of range; only a hit rewrites it.
    if (n < 0 || n >= serials.size())
        return QStringLiteral("");
    // If the library lists B, A, B, the map holds A at 1 and B at 0. Asking for n = 0 then returns
    // A and sets n to 1, the index the constructor expects.
    auto it = serials.constBegin() + n;
    n = it.value();
    return it.key();
}

DEUSBDMXDevice::DEUSBDMXDevice(WorkContext *context, int index) : DMXDeviceBase(context), m_index(index)
{
    m_typeId = DeUsbDmx;
    kMsg() << "Created DE USB DMX Device";
    m_list = fetchList();
    // Clamped so that the 16 characters read from here stay inside the list for any index.
    const int at = qBound(0, index, kEntries - 1) * kSerial;
    m_serial = QString::fromLatin1(m_list.constData() + at, kSerial);
    // Testing one pointer is enough, since a load sets all the required ones or none. The library
    // receives the addresses of m_out and m_in, so the object must stay in place while the link is
    // open.
    if (usbdmx().openLink) {
        usbdmx().openLink(m_list.constData() + at, m_out, m_in);
        usbdmx().setInterfaceMode(m_list.constData() + at, 2);
    }
}

DEUSBDMXDevice::~DEUSBDMXDevice()
{
    kMsg() << "Destruction DE USB DMX Device";
    // Uses the list kept from construction, so the link is closed under the serial it was opened
    // with even if the connected interfaces have changed since. This runs before the member
    // buffers go away.
    if (usbdmx().closeLink)
        usbdmx().closeLink(m_list.constData() + qBound(0, m_index, kEntries - 1) * kSerial);
}

QWidget *DEUSBDMXDevice::settingsWidget(QWidget *) { return nullptr; }

void DEUSBDMXDevice::write(int start, const char *data, int length)
{
    for (int i = 0; i < length; ++i) {
        // Checked per byte, so the part that fits is kept: four bytes at 510 fill 510 and 511,
        // then one warning ends the call. A negative start writes nothing.
        if (start + i > 511 || start + i < 0) {
            kovra::dmx::warnOversize();
            return;
        }
        m_out[start + i] = quint8(data[i]);
    }
}

// Derived from the serial, not from the position in the library's list.
int DEUSBDMXDevice::deviceId() { return int(kovra::dmx::serialHash(m_serial)); }
QString DEUSBDMXDevice::typeName() { return QStringLiteral("Digital Enlightenment/FX5"); }
QString DEUSBDMXDevice::title() { return typeName() + QLatin1Char('[') + m_serial + QLatin1Char(']'); }
