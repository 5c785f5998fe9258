// usbdmx64 found by name on the library path: the tests' own library.
#include <QComboBox>

#include "devices/dmx/deusbdmxdevice.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "dmxtestsupport.h"
#include "fakeusbdmx.h"

using namespace kovra::test;


// Takes DEUSBDMXDevice from loading its library, through listing and the manager's scan, to
// channel writes and a stored holder, with a fake library in place of the hardware. The parts
// build on each other: the fake is loaded before the device class looks for its library, the scan
// opens the interfaces, and the device it yields serves the writes and the holder. The fake and
// the device share one output buffer, so a write shows up in the fake directly.
TEST_F(DmxTest, EnumeratesTheLibrarysInterfaces)
{
    FakeUsbDmx fake;
    ASSERT_TRUE(fake.load()) << fake.library.errorString().toStdString();
    {
        LogCapture log;
        ASSERT_TRUE(DEUSBDMXDevice::loadUsbDmxLibrary());
        EXPECT_EQ(log.count(QStringLiteral("MSG Loaded usbdmx.dll")), 1);
    }
    struct Case
    {
        QStringList list;
        int count;
        QStringList sorted;
        QList<int> positions;
    } cases[] = {
        {{}, 0, {}, {}},
        {{"0000000000000000", "0123456789ABCDEF"}, 0, {}, {}},
        {{"BBBBBBBBBBBBBBBB", "AAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBB"}, 2, {"AAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBB"}, {1, 0}},
        {{"CCCCCCCCCCCCCCCC", "0000000000000000", "AAAAAAAAAAAAAAAA"}, 1, {"CCCCCCCCCCCCCCCC"}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list.join(',').toStdString());
        fake.setConnected(c.list);
        EXPECT_EQ(DEUSBDMXDevice::countUsbDmxInterfaces(), c.count);
        for (int i = 0; i < c.count; ++i) {
            // Goes in as the index in sorted order and comes back as the position in the library's
            // own list. In the third case index 0 is the A serial, found at position 1, and index
            // 1 is the B serial, found at 0, its first occurrence.
            int n = i;
            EXPECT_EQ(DEUSBDMXDevice::listUsbDmxInterfaces(n), c.sorted[i]);
            EXPECT_EQ(n, c.positions[i]);
        }
        int past = c.count;
        EXPECT_TRUE(DEUSBDMXDevice::listUsbDmxInterfaces(past).isEmpty());
        EXPECT_FALSE(DEUSBDMXDevice::listUsbDmxInterfaces(past).isNull());
    }

    // The manager offers each once; the second with its number.
    fake.setConnected({"0123456789ABCDEF", "FEDCBA9876543210", "0123456789ABCDEF"});
    const QMap<int, QString> list = UsbDevicesManager::instance()->scanUsbDevices();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.value(int(kovra::dmx::serialHash("0123456789ABCDEF"))), "Digital Enlightenment/FX5");
    EXPECT_EQ(list.value(int(kovra::dmx::serialHash("FEDCBA9876543210"))), "Digital Enlightenment/FX5 2");
    EXPECT_EQ(UsbDevicesManager::instance()->scanUsbDevices(), list);
    // Two opens over two scans: the second scan kept the open interfaces.
    EXPECT_EQ(fake.opens(), 2);
    auto *device = qobject_cast<DEUSBDMXDevice *>(
        UsbDevicesManager::instance()->interfaceOf(int(kovra::dmx::serialHash("0123456789ABCDEF"))));
    ASSERT_NE(device, nullptr);
    // Found again on load by its key, and by its kind when the key is gone.
    EXPECT_EQ(UsbDevicesManager::instance()->findDevice(101, kovra::dmx::serialHash("0123456789ABCDEF")), device);
    EXPECT_NE(UsbDevicesManager::instance()->findDevice(101, 42), nullptr);
    EXPECT_EQ(device->title(), QStringLiteral("Digital Enlightenment/FX5[0123456789ABCDEF]"));
    EXPECT_EQ(device->deviceId(), int(kovra::dmx::serialHash("0123456789ABCDEF")));
    EXPECT_EQ(fake.mode("0123456789ABCDEF"), 2);
    const unsigned char *out = fake.output("0123456789ABCDEF");
    ASSERT_EQ(out, device->outputBuffer());

    LogCapture log;
    const char data[4] = {1, 2, 3, 4};
    device->write(510, data, 4);
    // Of four bytes from channel 510 two fit, 510 and 511; the rest is dropped and logged.
    EXPECT_EQ(out[510], 1);
    EXPECT_EQ(out[511], 2);
    EXPECT_EQ(log.count(QStringLiteral("MSG Oversize buffer with DMX data")), 1);
    device->write(0, data, 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out), 4), QByteArray(data, 4));
    // A stored universe on it binds it again.
    {
        DMXDeviceHolder holder(&wc, device);
        holder.buildPanel(nullptr);
        QByteArray saved;
        {
            QDataStream out(&saved, QIODevice::WriteOnly);
            holder.save(out);
        }
        QDataStream in(saved);
        DMXDeviceHolder back(&wc, nullptr);
        back.load(in, 0x20301);
        // load has to take exactly the bytes save wrote, or whatever follows in a stream would be
        // misread.
        EXPECT_TRUE(in.atEnd());
        EXPECT_EQ(back.device(), device);
        back.buildPanel(nullptr);
        back.applyLoadedState();
        EXPECT_EQ(back.deviceCombo()->currentData().toInt(), device->deviceId());
    }

    // Drops the manager and its interfaces while the fake still exists to be asked; device and out
    // are not used after this.
    UsbDevicesManager::setInstance(nullptr);
    EXPECT_EQ(fake.output("0123456789ABCDEF"), nullptr) << "CloseLink at destruction";
}
