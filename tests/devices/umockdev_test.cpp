// The system's libusb-1.0 over USB devices that umockdev stands in (its
// preload library redirects /sys, /dev and the uevent socket): the
// manager's scan reads their descriptors, and its hot-plug thread delivers
// arrivals and removals.
#include <QFile>
#include <QSignalSpy>
// GLib names a member `signals`, Qt a macro.
#undef signals
#include <umockdev.h>
#define signals Q_SIGNALS
#include <unistd.h>

#include "devices/dmx/usbdevicesmanager.h"
#include "dmxtestsupport.h"
#include "support/testutil.h"

using namespace kovra::test;


namespace {

// Without umockdev's preload library the testbed is invisible: start again
// with it (CTest sets it; this is for running the binary by hand).
const bool g_preloaded = [] {
    if (qgetenv("LD_PRELOAD").contains("umockdev"))
        return true;
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    QList<QByteArray> args = cmdline.readAll().split('\0');
    while (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
    execv("/proc/self/exe", argv.data());
    return false;
}();

// Device descriptor, then one configuration with one interface.
QByteArray descriptors(quint16 vendor, quint16 product)
{
    const unsigned char d[] = {18, 1, 0x10, 0x01, 0, 0, 0, 8, quint8(vendor), quint8(vendor >> 8), quint8(product),
                               quint8(product >> 8), 0x00, 0x01, 1, 2, 0, 1,
                               9, 2, 18, 0, 1, 1, 0, 0x80, 50,
                               9, 4, 0, 0, 0, 0xff, 0, 0, 0};
    return QByteArray(reinterpret_cast<const char *>(d), sizeof d);
}

QString addUsbDevice(UMockdevTestbed *testbed, const char *name, quint16 vendor, quint16 product, int address)
{
    const QByteArray vid = QByteArray::number(vendor, 16).rightJustified(4, '0');
    const QByteArray pid = QByteArray::number(product, 16).rightJustified(4, '0');
    const QByteArray devnum = QByteArray::number(address);
    const QByteArray node = "/dev/bus/usb/001/" + devnum.rightJustified(3, '0');
    gchar *sys = umockdev_testbed_add_device(testbed, "usb", name, nullptr, "idVendor", vid.constData(), "idProduct",
                                             pid.constData(), "busnum", "1", "devnum", devnum.constData(), "speed",
                                             "12", "bConfigurationValue", "1", "bNumConfigurations", "1", nullptr,
                                             "DEVNAME", node.constData(), "DEVTYPE", "usb_device", nullptr);
    QByteArray d = descriptors(vendor, product);
    umockdev_testbed_set_attribute_binary(testbed, sys, "descriptors", reinterpret_cast<guint8 *>(d.data()),
                                          d.size());
    const QString path = QString::fromUtf8(sys);
    g_free(sys);
    return path;
}

} // namespace

TEST(UmockdevTest, SystemLibusbScansAndDeliversHotplug)
{
    ASSERT_TRUE(g_preloaded);
    UMockdevTestbed *testbed = umockdev_testbed_new();
    addUsbDevice(testbed, "1-1", 0x16C0, 0x05DC, 2); // a uDMX

    LogCapture log;
    UsbDevicesManager::setInstance(std::make_unique<UsbDevicesManager>(kovra::platform::createSystemUsbBus(),
                                                                       kovra::platform::systemFtdiDriver()));
    UsbDevicesManager *manager = UsbDevicesManager::instance();
    ASSERT_NE(manager->bus(), nullptr);
    EXPECT_EQ(log.count(QStringLiteral("hotplug")), 0) << capturedLog().join('\n').toStdString();

    // Found through libusb; it has no device node to open, so it is not
    // offered and the next scan tries again.
    EXPECT_TRUE(manager->scanUsbDevices().isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("Found Anyma device")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Failed to open usb device")), 1);
    manager->scanUsbDevices();
    EXPECT_EQ(log.count(QStringLiteral("Found Anyma device")), 2);

    // libusb takes a device whose node cannot be opened for gone and says
    // so through the hot-plug callback.
    ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("USB Device is left")) == 1; }, 10000));

    // Plugged in and out: libusb's events reach the manager on its thread.
    QSignalSpy changed(manager, &UsbDevicesManager::devicesListChanged);
    const QString second = addUsbDevice(testbed, "1-2", 0x04D8, 0xFA63, 3);
    umockdev_testbed_uevent(testbed, second.toUtf8().constData(), "add");
    ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("Arrived new USB Device")) >= 1; }, 10000));
    umockdev_testbed_uevent(testbed, second.toUtf8().constData(), "remove");
    ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("USB Device is left")) >= 2; }, 10000))
        << capturedLog().join(QLatin1Char(10)).toStdString();
    EXPECT_TRUE(waitFor([&] { return changed.count() >= 2; }, 10000));

    UsbDevicesManager::setInstance(nullptr);
    g_object_unref(testbed);
}
