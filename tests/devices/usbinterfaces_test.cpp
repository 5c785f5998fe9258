// The libusb kinds over the recording bus, the manager's scan, cache and
// hot-plug, and the FTDI-based interfaces over the recording driver.
#include <QComboBox>
#include <QSignalSpy>
#include <thread>

#include "devices/dmx/dmxdevicecontroller.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "devices/dmx/ftdibaseddmxdevice.h"
#include "devices/dmx/usblibdmxdevice.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slidebox.h"
#include "dmxtestsupport.h"
#include "support/testutil.h"

using namespace kovra::test;
using kovra::platform::FakeUsbBus;
using kovra::platform::UsbConfigDescriptor;
using kovra::platform::UsbDevice;
using kovra::platform::UsbEndpoint;

namespace {

// Runs the USB and FTDI interfaces against recorders instead of hardware and compares the exact
// bytes, calls and log lines they produce. The libusb tests fill the fake bus first, then start
// the manager, scan, and write through the interface found under its key. The FTDI tests queue the
// driver's replies before the first write, because that write opens the device and holds the whole
// conversation. Holder and controller tests sit on top, for unplugging, saving and restoring.
QByteArray cat(QByteArray a, const QByteArray &b) { return a.append(b); }

// Builds a device with its string table: index 0 is unused, 1 and 2 name maker and product, 3 the
// serial number. An empty serial sets its index to 0, which in USB means there is no such string,
// so the manager has to make a key another way.
FakeUsbBus::Device usbDevice(quint16 vendor, quint16 product, const QByteArray &serial = QByteArray(), int address = 1)
{
    FakeUsbBus::Device d;
    d.descriptor.vendorId = vendor;
    d.descriptor.productId = product;
    d.descriptor.manufacturerIndex = 1;
    d.descriptor.productIndex = 2;
    d.descriptor.serialNumberIndex = serial.isEmpty() ? 0 : 3;
    d.strings = {QByteArray(), "Maker", "Product", serial};
    d.address = address;
    return d;
}

UsbConfigDescriptor oneEndpoint(quint8 address, quint16 packet)
{
    UsbConfigDescriptor c;
    c.interfaces = {{{UsbEndpoint{address, packet}}}};
    return c;
}

// Fills channel i with 1 + i % 250, so written channels run from 1 to 250 and are not zero;
// channel 250 starts again at 1. The first firstZeros channels stay 0: channels(20, 3) gives 0, 0,
// 0, 4, 5 and so on up to 20.
QByteArray channels(int n, int firstZeros = 0)
{
    QByteArray out(n, '\0');
    for (int i = firstZeros; i < n; ++i)
        out[i] = char(1 + i % 250);
    return out;
}

// The empty SetUp keeps the base fixture's from running, so a test can put its devices on the bus
// before it calls startManager.
struct UsbTest : DmxTest
{
    void SetUp() override {} // devices first, then startManager
};

} // namespace

TEST_F(UsbTest, EachKindSendsItsTransfers)
{
    FakeUsbBus::Device velleman8 = usbDevice(0x10CF, 0x8062, "V8");
    velleman8.activeConfig = oneEndpoint(0x01, 8);
    FakeUsbBus::Device sunlite = usbDevice(0x0962, 0x2001, "S1");
    FakeUsbBus::Device anyma = usbDevice(0x16C0, 0x05DC, "U1");
    FakeUsbBus::Device eurolite = usbDevice(0x04D8, 0xFA63, "E1");
    UsbConfigDescriptor two;
    // Endpoint 0x81 has the direction bit set and is an input; 0x02 is an output. The output sits
    // in the second interface, so the device has to pass over interface 0, which the log line
    // below confirms.
    two.interfaces = {{{UsbEndpoint{0x81, 64}}}, {{UsbEndpoint{0x02, 64}}}};
    eurolite.config0 = two;
    const UsbDevice dv = bus->addDevice(velleman8);
    const UsbDevice ds = bus->addDevice(sunlite);
    const UsbDevice da = bus->addDevice(anyma);
    const UsbDevice de = bus->addDevice(eurolite);
    UsbDevicesManager *manager = startManager();
    LogCapture log;
    const QMap<int, QString> list = manager->scanUsbDevices();
    EXPECT_EQ(QStringList(list.values()).join(','), QStringList(QMap<int, QString>{
        {int(kovra::dmx::serialHash("V8")), "Velleman DMX"}, {int(kovra::dmx::serialHash("S1")), "Sunlite"},
        {int(kovra::dmx::serialHash("U1")), "uDMX"}, {int(kovra::dmx::serialHash("E1")), "Eurolite DMX512 Pro"}}.values()).join(','));
    EXPECT_EQ(log.count("Found Velleman USB device"), 1);
    EXPECT_EQ(log.count("Found EUROLITE device"), 1);
    EXPECT_EQ(log.count("Using interface 1"), 1);
    EXPECT_EQ(bus->openHandles(), 4);
    // A second scan takes the cache.
    EXPECT_EQ(manager->scanUsbDevices(), list);
    EXPECT_EQ(bus->openHandles(), 4);

    // The bus records the transfers of all devices in one list; this picks out those of one device
    // since the last clear.
    const auto sent = [&](UsbDevice d) {
        QVector<FakeUsbBus::Transfer> out;
        for (const FakeUsbBus::Transfer &t : bus->transfers())
            if (t.device == d)
                out << t;
        return out;
    };
    const auto of = [&](const char *serial) { return manager->interfaceOf(int(kovra::dmx::serialHash(serial))); };

    // Velleman, 8-byte packets: 20 channels, the first 3 zero.
    const QByteArray v = channels(20, 3);
    of("V8")->write(0, v.constData(), v.size());
    QVector<FakeUsbBus::Transfer> t = sent(dv);
    // 20 channels make 3 + 6 + 7 + 4: the first packet counts the leading zeros and adds 6
    // channels, the second takes 7, and the last 4 go one by one. The second byte of the first
    // packet is the number of leading zeros plus one, here 4.
    ASSERT_EQ(t.size(), 1 + 1 + 4);
    EXPECT_EQ(t[0].data.toHex(), cat(QByteArray("\x04\x04", 2), v.mid(3, 6)).toHex());
    EXPECT_EQ(t[1].data.toHex(), cat(QByteArray("\x02", 1), v.mid(9, 7)).toHex());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(quint8(t[2 + i].data[0]), 3);
        EXPECT_EQ(t[2 + i].data[1], v[16 + i]);
    }
    for (const FakeUsbBus::Transfer &x : t) {
        EXPECT_EQ(x.kind, FakeUsbBus::Transfer::Interrupt);
        EXPECT_EQ(x.endpoint, 0x01);
        EXPECT_EQ(x.timeoutMs, 25u);
        EXPECT_EQ(x.data.size(), 8);
    }

    // Sunlite: one 832-byte frame; channel i at its block offset.
    QByteArray all = channels(512);
    of("S1")->write(0, all.constData(), all.size());
    t = sent(ds);
    ASSERT_EQ(t.size(), 1);
    EXPECT_EQ(t[0].kind, FakeUsbBus::Transfer::Bulk);
    EXPECT_EQ(t[0].endpoint, 0x01);
    EXPECT_EQ(t[0].timeoutMs, 50u);
    // 832 bytes are 26 blocks of 32. A block carries 20 channels in five groups of four, 6 bytes
    // apart from byte 3 on. Channel 255 is in block 12, group 3, place 3: 384 + 18 + 3 + 3 = 408.
    ASSERT_EQ(t[0].data.size(), 832);
    const auto *f = reinterpret_cast<const quint8 *>(t[0].data.constData());
    EXPECT_EQ(f[0], 0x80);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2], 0x84);
    EXPECT_EQ(f[32 * 3 + 7], 32);
    // 512 channels leave 12 for block 25, which fills three groups. The byte ahead of the third
    // group's channels is 0x04; the one ahead of the fourth, which has no channels, is 0.
    EXPECT_EQ(f[32 * 25 + 14], 0x04);
    EXPECT_EQ(f[32 * 25 + 20], 0x00);
    for (int i : {0, 3, 4, 19, 20, 255, 500, 511})
        EXPECT_EQ(f[32 * (i / 20) + 6 * ((i / 4) % 5) + 3 + (i % 4)], quint8(all[i])) << i;

    // uDMX: vendor request 2 with the channel count.
    of("U1")->write(0, all.constData(), 100);
    t = sent(da);
    ASSERT_EQ(t.size(), 1);
    EXPECT_EQ(t[0].kind, FakeUsbBus::Transfer::Control);
    EXPECT_EQ(t[0].endpoint, 0x40);
    EXPECT_EQ(t[0].request, 2);
    EXPECT_EQ(t[0].value, 100);
    EXPECT_EQ(t[0].index, 0);
    EXPECT_EQ(t[0].data, all.left(100));
    EXPECT_EQ(t[0].timeoutMs, 500u);

    // Eurolite: 518 bytes to endpoint 2, zeros after the written channels.
    of("E1")->write(0, all.constData(), 100);
    t = sent(de);
    ASSERT_EQ(t.size(), 1);
    EXPECT_EQ(t[0].endpoint, 0x02);
    ASSERT_EQ(t[0].data.size(), 518);
    // The header: start byte, label 6, the length 0x0201 = 513 with the low byte first, and the
    // zero start code, which counts as the first of the 513.
    EXPECT_EQ(t[0].data.left(5).toHex(), QByteArray("7e06010200"));
    EXPECT_EQ(t[0].data.mid(5, 100), all.left(100));
    EXPECT_EQ(t[0].data.mid(105, 412), QByteArray(412, '\0'));
    EXPECT_EQ(quint8(t[0].data[517]), 0xE7);
    bus->clearTransfers();
    of("E1")->write(0, all.constData(), 512);
    EXPECT_EQ(sent(de)[0].data.mid(5, 512), all);
    EXPECT_EQ(quint8(sent(de)[0].data[517]), 0xE7);

    // Past channel 511: stored up to 511, logged once.
    bus->clearTransfers();
    log.count(QString());
    capturedLog().clear();
    of("U1")->write(500, all.constData(), 40);
    EXPECT_EQ(log.count("Oversize buffer with DMX data"), 1);
    // The transfer runs from channel 0 to the highest one written, not just over the 12 new
    // channels; 500 + 40 is cut to 512.
    EXPECT_EQ(sent(da)[0].value, 512);
    EXPECT_EQ(sent(da)[0].data.mid(500, 12), all.left(12));
}

TEST_F(UsbTest, VellemanLongPackets)
{
    FakeUsbBus::Device velleman = usbDevice(0x10CF, 0x8062);
    velleman.activeConfig = oneEndpoint(0x01, 64);
    const UsbDevice d = bus->addDevice(velleman);
    UsbDevicesManager *manager = startManager();
    const QMap<int, QString> list = manager->scanUsbDevices();
    ASSERT_EQ(list.size(), 1);
    // No serial number: the key is bus, address and product.
    EXPECT_EQ(list.firstKey(), int(1u << 24 | 1u << 16 | 0x8062));
    auto *v = qobject_cast<VellemanDevice *>(manager->interfaceOf(list.firstKey()));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->packetSize(), 64);

    const QByteArray ten = channels(10);
    v->write(0, ten.constData(), 10);
    QVector<FakeUsbBus::Transfer> t = bus->transfers();
    ASSERT_EQ(t.size(), 2);
    // Ten channels fit one packet, yet go out twice: both packets carry the count 10 and the same
    // channels and differ in the first byte.
    EXPECT_EQ(t[0].data.left(12).toHex(), cat(QByteArray("\x07\x0a", 2), ten).toHex());
    EXPECT_EQ(t[1].data.left(12).toHex(), cat(QByteArray("\x06\x0a", 2), ten).toHex());

    // A fresh universe reaching 125 channels: after the first packet 63
    // remain, more than a tail holds: one more middle packet, then an
    // empty tail. Nothing goes past 64 bytes.
    v->closeDevice();
    ASSERT_TRUE(v->openDevice());
    bus->clearTransfers();
    const QByteArray many = channels(125);
    v->write(0, many.constData(), many.size());
    t = bus->transfers();
    ASSERT_EQ(t.size(), 3);
    EXPECT_EQ(quint8(t[0].data[0]), 4);
    EXPECT_EQ(quint8(t[0].data[1]), 1);
    // 125 = 62 + 63 + 0. The first packet spends two bytes on its header and a middle one spends
    // one, so they hold 62 and 63 channels. A tail also has two header bytes and holds 62, one too
    // few for the 63 that remain.
    EXPECT_EQ(t[0].data.mid(2), many.left(62));
    EXPECT_EQ(quint8(t[1].data[0]), 2);
    EXPECT_EQ(t[1].data.mid(1), many.mid(62, 63));
    EXPECT_EQ(quint8(t[2].data[0]), 6);
    EXPECT_EQ(quint8(t[2].data[1]), 0);
    for (const FakeUsbBus::Transfer &x : t)
        EXPECT_EQ(x.data.size(), 64);
    Q_UNUSED(d)
}

TEST_F(UsbTest, OpenFailuresAndTwinKinds)
{
    FakeUsbBus::Device first = usbDevice(0x16C0, 0x05DC, "A", 4);
    FakeUsbBus::Device second = usbDevice(0x16C0, 0x05DC, "B", 5);
    FakeUsbBus::Device busy = usbDevice(0x04D8, 0xFA63, "E");
    busy.claimFails = true;
    bus->addDevice(first);
    bus->addDevice(second);
    const UsbDevice e = bus->addDevice(busy);
    UsbDevicesManager *manager = startManager();
    LogCapture log;
    const QMap<int, QString> list = manager->scanUsbDevices();
    // Only the later uDMX; the Eurolite that cannot be claimed is not listed.
    EXPECT_EQ(list.keys(), QList<int>({int(kovra::dmx::serialHash("B"))}));
    EXPECT_EQ(log.count("Failed to claim usb device"), 1);
    // This Eurolite was given no configuration, which is logged as well. It is the failed claim
    // that keeps it off the list: once claiming works, the next scan lists it, still without a
    // configuration.
    EXPECT_EQ(log.count("Failed to get device config descriptor"), 1);
    EXPECT_EQ(bus->openHandles(), 1);
    // The next scan tries again.
    bus->device(e)->claimFails = false;
    EXPECT_EQ(manager->scanUsbDevices().size(), 2);
    // 12345 is no key of a listed interface, so the kind decides: 203 finds the uDMX, while 101
    // has no interface here and gives null.
    EXPECT_EQ(manager->findDevice(203, 12345), manager->interfaceOf(int(kovra::dmx::serialHash("B"))));
    EXPECT_EQ(manager->findDevice(101, 12345), nullptr);
    EXPECT_EQ(manager->findDevice(1, 0), nullptr);
}

TEST_F(UsbTest, UnpluggedInterfaceLeavesItsHolders)
{
    const UsbDevice d = bus->addDevice(usbDevice(0x16C0, 0x05DC, "U"));
    UsbDevicesManager *manager = startManager();
    DMXDeviceController controller(&wc);
    controller.devicesWidget(nullptr);
    const int key = int(kovra::dmx::serialHash("U"));
    ASSERT_EQ(manager->scanUsbDevices().keys(), QList<int>{key});
    DMXDeviceHolder *holder = controller.addUsbDevice(key);
    ASSERT_NE(holder->device(), nullptr);
    EXPECT_EQ(holder->deviceCombo()->currentData().toInt(), key);
    QSignalSpy changed(manager, &UsbDevicesManager::devicesListChanged);

    // Event 99 is neither an arrival nor a departure and sends no signal; the count of 1 comes
    // from Arrived alone.
    bus->fire(d, 99);
    bus->fire(d, FakeUsbBus::Arrived);
    EXPECT_EQ(changed.count(), 1);
    bus->removeDevice(d);
    // No event loop runs between join and the expectations, so the manager has to finish its work
    // for Left on the firing thread. Waiting for the main thread there would hang, as that one
    // sits in join.
    std::thread unplug([&] { bus->fire(d, FakeUsbBus::Left); }); // libusb's thread
    unplug.join();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(holder->device(), nullptr);
    EXPECT_EQ(manager->interfaceOf(key), nullptr);
    EXPECT_EQ(bus->openHandles(), 0);
    // Frames go on without the interface.
    PixelMappingElement e = holder->fixtureElement(holder->fixtures().firstKey());
    e.sampleIndexes = {0};
    e.pixelIndexes = {0};
    controller.beginFrame();
    controller.writePixels({qRgb(1, 2, 3)}, e);
    controller.endFrame();
    controller.fillElement(e, qRgb(9, 9, 9));
    EXPECT_EQ(controller.elementInfo(e), QString());
    EXPECT_TRUE(bus->transfers().isEmpty());
}

TEST_F(UsbTest, HotplugRegistrationAndSunliteFirmware)
{
    // Set before startManager, as registration takes place there; -12 in the log is libusb's code
    // for not supported.
    bus->hotplugResult = FakeUsbBus::ErrorNotSupported;
    const UsbDevice bare = bus->addDevice(usbDevice(0x0962, 0x2000));
    {
        LogCapture log;
        startManager();
        EXPECT_EQ(log.count("USB hotplug not supported or unimplemented on this platform, errorcode: -12"), 1);
        if (UsbDevicesManager::sunliteFirmware().isEmpty()) {
            EXPECT_EQ(log.count("Sunlite firmware is not part of this build"), 1);
        }
    }
    // An image of two records and the end record.
    QByteArray image(60, '\0');
    image[0] = char(0x00);
    image[1] = char(0x7F);
    image[2] = 3;
    image[3] = 'a';
    image[4] = 'b';
    image[5] = 'c';
    image[20] = char(0x10);
    image[22] = 17;
    image[40] = char(0xFF);
    image[41] = char(0xFF);
    image[42] = 5;
    bus->clearTransfers();
    EXPECT_TRUE(UsbDevicesManager::instance()->loadSunliteFirmware(bare, image));
    QVector<FakeUsbBus::Transfer> t = bus->transfers();
    ASSERT_EQ(t.size(), 2);
    EXPECT_EQ(t[0].endpoint, 0x40);
    EXPECT_EQ(t[0].request, 0xA0);
    EXPECT_EQ(t[0].value, 0x7F00);
    EXPECT_EQ(t[0].data, QByteArray("abc"));
    EXPECT_EQ(t[0].timeoutMs, 300u);
    EXPECT_EQ(t[1].value, 0x0010);
    EXPECT_EQ(t[1].data.size(), 17);
    EXPECT_EQ(bus->openHandles(), 0);

    // The bus now reports 1 byte for a transfer of 3, which counts as a failure. 32512 is 0x7F00
    // in decimal, the first record's address. The handle is closed on this way out too.
    bus->controlResult = 1;
    LogCapture log;
    EXPECT_FALSE(UsbDevicesManager::instance()->loadSunliteFirmware(bare, image));
    EXPECT_EQ(log.count("Sunlite firmware load failed, address: 32512, ret value was 1"), 1);
    EXPECT_EQ(bus->openHandles(), 0);
}

// FTDI ---------------------------------------------------------------------------

namespace {

// A reply as the Pro sends it: 0x7E, label, length with the low byte first, data, 0xE7. For 513
// data bytes the length bytes are 01 02.
QByteArray proReply(int label, const QByteArray &data)
{
    QByteArray out;
    out.append(char(0x7E)).append(char(label)).append(char(data.size() & 0xFF)).append(char(data.size() >> 8));
    return out.append(data).append(char(0xE7));
}

// Gives just the four header bytes; data serves for its length. The device sends header, body and
// end byte as three writes, so a header is compared alone.
QByteArray proMessage(int label, const QByteArray &data)
{
    QByteArray out = QByteArray::fromHex("7e");
    out.append(char(label)).append(char(data.size() & 0xFF)).append(char(data.size() >> 8));
    return out;
}

// The labels of the Pro messages written, in order.
QList<int> labels(const QList<QByteArray> &writes)
{
    QList<int> out;
    for (const QByteArray &w : writes)
        if (w.size() == 4 && quint8(w[0]) == 0x7E)
            out << quint8(w[1]);
    return out;
}

} // namespace

TEST_F(DmxTest, FtdiListingAndStoredSettings)
{
    ftdi->serials = QStringList{QStringLiteral("AB12"), QStringLiteral("?"), QString()};
    // The list keeps the driver's order and length, so an entry's place stays its index: a serial
    // of "?" becomes empty, and a blank one is named after its index, 2 giving "_2".
    EXPECT_EQ(FTDIBasedDMXDevice::listFtdiDevices(*ftdi), QStringList({"AB12", "", "_2"}));
    const QMap<int, QString> list = UsbDevicesManager::instance()->scanUsbDevices();
    EXPECT_EQ(list.size(), 3);
    auto *d = qobject_cast<FTDIBasedDMXDevice *>(UsbDevicesManager::instance()->interfaceOf(
        int(kovra::dmx::serialHash(QStringLiteral("_2")))));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->title(), QStringLiteral("Enttec compatible(FTDI based)[_2]"));
    d->setDeviceType(1);
    d->setPort(1);
    QByteArray saved;
    QDataStream(&saved, QIODevice::WriteOnly) << qint32(0);
    {
        QDataStream out(&saved, QIODevice::WriteOnly);
        d->save(out);
    }
    EXPECT_EQ(saved.toHex(), QByteArray("00010001"));
    FTDIBasedDMXDevice other(&wc, QStringLiteral("X"), ftdi);
    QSignalSpy title(&other, &DMXDeviceBase::titleChanged);
    QDataStream in(saved);
    other.load(in, 0x20301);
    EXPECT_EQ(other.deviceType(), 1);
    EXPECT_EQ(other.port(), 1);
    EXPECT_EQ(title.count(), 1);

    // The "_2" device opens by index as Open DMX.
    d->setDeviceType(0);
    ftdi->clear();
    QByteArray data(20, char(9));
    // The first write opens the device and sets it up. Of 20 bytes from channel 500, 12 fit; the
    // start code takes byte 0 of the frame, so channel 500 lands at 501.
    d->write(500, data.constData(), data.size());
    QStringList calls = ftdi->calls();
    ASSERT_GE(calls.size(), 9);
    EXPECT_EQ(calls.mid(0, 8), QStringList({"open index 2", "reset", "baud 12", "data 8N2", "flow none", "clearrts",
                                            "purge tx", "purge rx"}));
    EXPECT_EQ(calls.mid(8, 2), QStringList({"break on", "break off"}));
    ASSERT_EQ(ftdi->writes().size(), 1);
    const QByteArray frame = ftdi->writes().first();
    ASSERT_EQ(frame.size(), 513);
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame.mid(501, 12), QByteArray(12, char(9)));
    EXPECT_EQ(frame.mid(1, 500), QByteArray(500, '\0'));
}

TEST_F(DmxTest, OpenDmxThatCannotOpen)
{
    ftdi->serials = QStringList{QStringLiteral("S")};
    ftdi->failCall(QStringLiteral("baud"));
    FTDIBasedDMXDevice d(&wc, QStringLiteral("S"), ftdi);
    LogCapture log;
    QByteArray data(512, char(1));
    // The first write opens the port and fails at the baud rate; the second finds that failure and
    // does not open again, but still logs its own write error. Closing clears this state, so the
    // write after closeFtdiDevice opens anew.
    d.write(0, data.constData(), 512);
    d.write(0, data.constData(), 512);
    EXPECT_EQ(log.count("Connecting to Enttec Open DMX is failed."), 1);
    EXPECT_EQ(log.count("Writing to FTDI with error."), 2);
    EXPECT_EQ(ftdi->calls().filter("open").size(), 1) << "no second open";
    d.closeFtdiDevice();
    d.write(0, data.constData(), 512);
    EXPECT_EQ(ftdi->calls().filter("open").size(), 2);
}

TEST_F(DmxTest, EnttecProConversations)
{
    ftdi->serials = QStringList{QStringLiteral("PRO")};
    // The firmware version comes minor byte first, so 05 02 reads as 2.5; the last byte, 0x40, is
    // the rate of 64.
    const QByteArray params = QByteArray::fromHex("0502090140");
    struct Case
    {
        const char *name;
        int hardware;  // reply to label 14; -1: none
        bool failFirstRequest;
        bool foreignReplies;
        int port;
        QList<int> wantLabels; // after 3, 10, 14
    };
    const bool key = !FTDIBasedDMXDevice::proMk2Key().isEmpty();
    // Label 13 goes out just when the port-enable key is set; 193 follows either way.
    const QList<int> mk2 = key ? QList<int>{13, 193} : QList<int>{193};
    const Case cases[] = {
        {"version 1", 1, false, false, 0, {6}},
        {"version 2", 2, false, false, 0, mk2 + QList<int>{6}},
        {"no answer to 14", -1, false, false, 0, {6}},
        {"retried request and foreign replies", 1, true, true, 1, {138}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ftdi->clear();
        FTDIBasedDMXDevice d(&wc, QStringLiteral("PRO"), ftdi);
        d.setDeviceType(1);
        d.setPort(c.port);
        // Fails one write, so a request has to be sent again. The failed write is not among the
        // recorded ones, and the labels still read 3, 10, 14.
        if (c.failFirstRequest)
            ftdi->failCall(QStringLiteral("write"), 1);
        // Replies to other labels and two stray bytes come before the wanted answer, and the
        // reader has to skip them.
        if (c.foreignReplies)
            ftdi->queueReply(proReply(5, "xy") + QByteArray::fromHex("00ff") + proReply(7, "z"));
        // Queued in the order of the requests, and before the write, because the whole exchange
        // happens inside it.
        ftdi->queueReply(proReply(3, params));
        ftdi->queueReply(proReply(10, "1234"));
        // Without an answer to label 14 the device goes on as with version 1 and does not fail.
        if (c.hardware >= 0)
            ftdi->queueReply(proReply(14, QByteArray(1, char(c.hardware))));
        LogCapture log;
        QByteArray data(512, char(3));
        d.write(0, data.constData(), 512);
        EXPECT_TRUE(d.isOpen());
        EXPECT_EQ(d.proParameters(), params);
        EXPECT_EQ(log.count("Enttec DMX PRO Connected. FW ver. 2.5"), 1);
        EXPECT_EQ(log.count("\tBreak time: 196µs, MAB time: 10µs, send rate: 64 pkts/sec"), 1);
        QList<int> got = labels(ftdi->writes());
        ASSERT_GE(got.size(), 3);
        EXPECT_EQ(got.mid(0, 3), QList<int>({3, 10, 14}));
        EXPECT_EQ(got.mid(3), c.wantLabels);
        if (c.hardware == 2 && !key) {
            EXPECT_EQ(log.count("PRO Mk2 port-enable key is not set"), 1);
        }
        // The frame: header, 513 bytes, end byte.
        const QList<QByteArray> w = ftdi->writes();
        EXPECT_EQ(w[w.size() - 3], proMessage(c.port ? 138 : 6, QByteArray(513, 0)));
        EXPECT_EQ(w[w.size() - 2].size(), 513);
        EXPECT_EQ(w[w.size() - 2].mid(1), data);
        EXPECT_EQ(w.last().toHex(), QByteArray("e7"));
    }
}

TEST_F(DmxTest, EnttecProThatDoesNotAnswer)
{
    ftdi->serials = QStringList{QStringLiteral("PRO")};
    struct Case
    {
        const char *name;
        QByteArray replies;
        const char *log;
    } cases[] = {
        {"silent", QByteArray(), "Enttec DMX PRO device not found."},
        {"length 513", proReply(3, QByteArray(513, '\1')), "Enttec DMX PRO device not found."},
        {"bad end byte", proReply(3, "12345").replace(9, 1, "\x00"), "Enttec DMX PRO device not found."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ftdi->clear();
        FTDIBasedDMXDevice d(&wc, QStringLiteral("PRO"), ftdi);
        d.setDeviceType(1);
        ftdi->queueReply(c.replies);
        LogCapture log;
        const char one = 1;
        d.write(0, &one, 1);
        EXPECT_EQ(log.count(QString::fromLatin1(c.log)), 1);
        EXPECT_FALSE(d.isOpen());
        // The next write opens again.
        d.write(0, &one, 1);
        EXPECT_EQ(ftdi->calls().filter("open serial PRO").size(), 2);
    }
    // Three failed opens: nothing more is tried.
    ftdi->clear();
    ftdi->failCall(QStringLiteral("open"));
    FTDIBasedDMXDevice d(&wc, QStringLiteral("PRO"), ftdi);
    d.setDeviceType(1);
    const char one = 1;
    d.write(0, &one, 1);
    d.write(0, &one, 1);
    // The limit counts over both writes: three opens in total, and nothing is sent.
    EXPECT_EQ(ftdi->calls().filter("open").size(), 3);
    EXPECT_TRUE(ftdi->writes().isEmpty());
}

TEST_F(DmxTest, HolderSwitchesAndRestoresItsInterface)
{
    ftdi->serials = QStringList{QStringLiteral("FT1")};
    DMXDeviceController controller(&wc);
    controller.devicesWidget(nullptr);
    auto *holder = new DMXDeviceHolder(&wc, nullptr);
    controller.addDevice(holder);
    QComboBox *combo = holder->deviceCombo();
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Enttec compatible(FTDI based)"));
    QSignalSpy titles(holder, &DMXDeviceHolder::titleChanged);
    combo->setCurrentIndex(1);
    auto *ft = qobject_cast<FTDIBasedDMXDevice *>(holder->device());
    ASSERT_NE(ft, nullptr);
    EXPECT_EQ(titles.count(), 1);
    EXPECT_EQ(controller.boxOf(holder->id())->headerButton()->text(), QStringLiteral("Enttec compatible(FTDI based)"));
    // Its settings panel is shown: the Pro on port 2.
    const QList<QComboBox *> panelCombos = holder->panel()->findChildren<QComboBox *>();
    QComboBox *type = nullptr;
    for (QComboBox *c : panelCombos)
        if (c->count() == 2 && c->itemText(1) == QLatin1String("Enttec DMX Pro"))
            type = c;
    ASSERT_NE(type, nullptr);
    type->setCurrentIndex(1);
    EXPECT_EQ(ft->deviceType(), 1);
    ft->setPort(1);

    QByteArray saved;
    {
        QDataStream out(&saved, QIODevice::WriteOnly);
        controller.save(out);
    }
    // Changes the live settings after saving, so the values found below can come from the stream
    // alone.
    ft->setDeviceType(0);
    ft->setPort(0);
    QDataStream in(saved);
    controller.restore(in, 0x20301);
    EXPECT_TRUE(in.atEnd());
    ASSERT_EQ(controller.holders().size(), 1);
    DMXDeviceHolder *back = controller.holders().first();
    EXPECT_EQ(back->device(), ft) << "the manager's interface of that key";
    EXPECT_EQ(ft->deviceType(), 1);
    EXPECT_EQ(ft->port(), 1);
    EXPECT_EQ(back->deviceCombo()->currentIndex(), 1);

    // "None/Not found" lets it go.
    back->deviceCombo()->setCurrentIndex(0);
    EXPECT_EQ(back->device(), nullptr);
    EXPECT_EQ(controller.elementInfo(back->fixtureElement(back->fixtures().firstKey())), QString());
}
