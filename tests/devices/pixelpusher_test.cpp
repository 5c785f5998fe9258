// PixelPusher output against a fake controller of the tests' own on
// loopback: discovery, the card thread's datagrams and pacing, expiry,
// packing through the correction chains, the stored block and the control
// addresses.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QUdpSocket>
#include <QtEndian>
#include <QDataStream>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSpinBox>
#include <QThread>
#include <QTreeWidget>
#include <QGridLayout>
#include <gtest/gtest.h>
#include <memory>

#include "app/startupvalues.h"
#include "devices/dmx/correction.h"
#include "devices/pixelpusher/cardthread.h"
#include "devices/pixelpusher/deviceregistry.h"
#include "devices/pixelpusher/pixelpusher.h"
#include "devices/pixelpusher/pixelpusherdevicescontroller.h"
#include "devices/pixelpusher/pusherstrip.h"
#include "devices/pixelpusher/scenethread.h"
#include "devices/pixelpusher/stripsettings.h"
#include "fakepixelpusher.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slidebox.h"
#include "params/widgets/slider.h"
#include "pixelmap/pixelmaptestsupport.h"
#include "support/testutil.h"
#include "support/threadlogcapture.h"

using namespace kovra::test;
using Clock = std::chrono::steady_clock;

namespace {

// Takes a whole announcement from a throwaway fake, cuts the payload to payloadSize, and lets fill
// edit it in place. The payload starts behind the 24-byte header, so fill counts its offsets from
// there and must stay below payloadSize.
QByteArray datagramOf(int payloadSize, const std::function<void(uchar *)> &fill = {})
{
    FakePixelPusher fake;
    fake.setup.payloadSize = payloadSize;
    QByteArray d = fake.announcement();
    if (fill)
        fill(reinterpret_cast<uchar *>(d.data()) + 24);
    return d;
}

// Runs a raw datagram through the same two steps a test needs for a usable record: the header
// parse, then construction and initPusher(), which has to come before the strips are read. A
// header that does not parse gives null, so callers that expect a record assert on it first.
std::unique_ptr<PixelPusher> recordOf(const QByteArray &datagram)
{
    DeviceHeader header;
    if (!DeviceHeader::parse(datagram, header))
        return nullptr;
    auto r = std::make_unique<PixelPusher>(header.payload, header);
    r->initPusher();
    return r;
}

// The values are listed in the order they go out on the wire, not as red, green, blue. The cast
// through quint8 keeps the bit pattern of values above 127 where char is signed.
QByteArray rgb(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(quint8(v)));
    return out;
}

} // namespace

TEST(PixelPusherRecordTest, HeaderAndPayloadTable)
{
    FakePixelPusher fake;
    DeviceHeader h;
    // 23 bytes is one short of a header, so parsing has to refuse it rather than read past the
    // end.
    EXPECT_FALSE(DeviceHeader::parse(QByteArray(23, '\0'), h));
    ASSERT_TRUE(DeviceHeader::parse(fake.announcement(), h));
    EXPECT_EQ(h.macText, QStringLiteral("d8-80-39-01-aa-0f"));
    EXPECT_EQ(h.ipAddress, 0x7F000001u);
    EXPECT_TRUE(h.toString().contains(QStringLiteral("IP(127.0.0.1), ")));
    EXPECT_TRUE(h.toString().startsWith(QString(QChar(2)) + QStringLiteral(": MAC(d8-80-39-01-aa-0f), ")));

    struct Case
    {
        int payload;
        int port;
        int effective;
        bool flag0;
    };
    const quint16 dataPort = fake.dataPort();
    // Payload lengths decide which trailing fields exist. With 28 bytes there is no port and 9798
    // is used, with 29 only the port's low byte is there, with 30 the whole port, and with 38 the
    // strip flags as well.
    const Case cases[] = {{28, 9798, 9798, false}, {29, dataPort & 0xFF, dataPort & 0xFF, false},
                          {30, dataPort, dataPort, false}, {38, dataPort, dataPort, true}};
    for (const Case &c : cases) {
        fake.setup.payloadSize = c.payload;
        auto r = recordOf(fake.announcement());
        ASSERT_TRUE(r);
        EXPECT_EQ(int(r->port), c.port) << c.payload;
        EXPECT_EQ(r->effectivePort(), c.effective) << c.payload;
        EXPECT_EQ(r->stripFlags[0], c.flag0) << c.payload;
        EXPECT_EQ(r->stripFlags[7], c.flag0);
        EXPECT_EQ(r->stripCount(), 8);
        EXPECT_EQ(r->stripPixelCount(3), 4);
        // Strips run from 0 to 7, so index 8 is one past the end and reports no pixels.
        EXPECT_EQ(r->stripPixelCount(8), 0);
    }
    // Bytes 28 and 29 are the port, low byte first: 0x00, 0x80 reads as 0x8000, which is -32768 in
    // a signed 16-bit field. The record keeps that value, while effectivePort() answers 9897 for
    // it, not the 9798 of a payload without a port.
    auto negative = recordOf(datagramOf(30, [](uchar *p) { p[28] = 0x00, p[29] = 0x80; }));
    EXPECT_EQ(int(negative->port), -32768);
    EXPECT_EQ(negative->effectivePort(), 9897);

    // Only pacing values changed: the same setup. A new strip length is not.
    auto a = recordOf(fake.announcement());
    fake.setup.powerTotal = 77;
    fake.setup.deltaSequence = 3;
    auto b = recordOf(fake.announcement());
    EXPECT_TRUE(a->sameSetup(b.get()));
    EXPECT_FALSE(a->sameSetup(nullptr));
    fake.setup.pixelsPerStrip = 6;
    auto c = recordOf(fake.announcement());
    EXPECT_FALSE(a->sameSetup(c.get()));
    PusherStrip *before = a->strip(0);
    // updateFrom() takes over the longer strips and raises changedFlag. The record object stays,
    // but strip pointers fetched before this call must not be used after it, so strip(0) is asked
    // for again.
    a->updateFrom(*c);
    EXPECT_TRUE(a->changedFlag);
    EXPECT_EQ(a->stripPixelCount(0), 6);
    EXPECT_NE(a->strip(0), nullptr);
    (void)before;

    // The throttle grows only while autothrottle is on; never below 0.
    a->raiseThrottleDelay(6);
    EXPECT_EQ(a->extraDelay(), 0);
    a->autothrottle = true;
    a->raiseThrottleDelay(6);
    EXPECT_EQ(a->extraDelay(), 6);
    a->lowerThrottleDelay(10);
    EXPECT_EQ(a->extraDelay(), 0);
}

// What a discovery datagram may make the record hold: eight strips, and as
// many pixels a strip as one datagram carries at six bytes a pixel.
TEST(PixelPusherRecordTest, ClampedAnnouncementsTable)
{
    struct Case
    {
        int strips, pixels;
        int keptStrips, keptPixels;
        bool clamped;
    };
    // The datagram also carries a 4-byte counter and a strip index byte, so at six bytes a pixel
    // the limit cannot exceed (65507 - 5) / 6 = 10917 for the size check below to hold.
    const int most = PixelPusher::kMaxPixelsPerStrip;
    // Both sides of each limit are here: 8 strips pass and 9 are cut, most pixels pass and most +
    // 1 are cut. Zero strips is a valid announcement, so it is not marked as clamped, and strip 0
    // then has no pixels whatever length was announced.
    const Case cases[] = {
        {8, 480, 8, 480, false},      {0, 480, 0, 0, false},        {9, 480, 8, 480, true},
        {255, 65535, 8, most, true},  {1, most, 1, most, false},    {1, most + 1, 1, most, true},
    };
    for (const Case &c : cases) {
        // Payload byte 0 is the strip count and bytes 2 and 3 are the pixels per strip, low byte
        // first. The count is a single byte, which is why the table stops at 255 strips.
        auto r = recordOf(datagramOf(38, [&](uchar *p) {
            p[0] = uchar(c.strips);
            qToLittleEndian<quint16>(quint16(c.pixels), p + 2);
        }));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->stripCount(), c.keptStrips) << c.strips << " x " << c.pixels;
        EXPECT_EQ(r->stripPixelCount(0), c.keptPixels) << c.strips << " x " << c.pixels;
        EXPECT_EQ(r->clamped, c.clamped) << c.strips << " x " << c.pixels;
    }
    // The largest strip still fits one datagram with its counter and index.
    EXPECT_LE(4 + 1 + 6 * most, 65507);
    // A clamped announcement is the same setup as its clamped self.
    FakePixelPusher fake;
    QByteArray announced = fake.announcement();
    // Byte 24 is the first payload byte, the strip count. 200 and 201 are both cut to 8, and
    // sameSetup() must compare the cut values, or a changing excess would count as a new layout.
    announced[24] = char(200);
    auto a = recordOf(announced);
    announced[24] = char(201);
    auto b = recordOf(announced);
    EXPECT_TRUE(a->sameSetup(b.get()));
}

TEST(PixelPusherRecordTest, BasePauseTable)
{
    struct Case
    {
        quint32 period;
        float multiplier;
        qint64 pause;
    };
    // The period is divided by 1000 and then scaled: 8000 gives 8, 99999 gives 100, and 9000 at
    // 0.5 comes to 4.5 and gives 4. The rows for 1000 and 100000 both give the default of 4, so
    // the two bounds are outside the usable range. A period of 0 takes that default too, and its
    // multiplier of 2 makes it 8.
    const Case cases[] = {{1000, 1.0f, 4}, {100000, 1.0f, 4}, {1500, 1.0f, 2}, {8000, 1.0f, 8},
                          {9000, 0.5f, 4}, {0, 2.0f, 8},     {99999, 1.0f, 100}};
    for (const Case &c : cases)
        EXPECT_EQ(CardThread::basePauseFor(c.period, c.multiplier), c.pause) << c.period << " " << c.multiplier;
}

TEST(PixelPusherRecordTest, PackingTable)
{
    FakePixelPusher fake;
    auto r = recordOf(fake.announcement());
    PusherStrip *s = r->strip(0);
    // Sets type and brightness, fills the whole strip and returns the first pixel's bytes only.
    // Types of up to three channels take 3 bytes a pixel and larger ones 6, whether or not six
    // channels are in use.
    const auto pack = [&](const char *type, QRgb colour, float brightness = 1.0f) {
        s->pixelType = PixelType::fromString(QString::fromLatin1(type));
        s->brightness = brightness;
        s->fill(colour);
        return s->packBytes().left(s->pixelType.channelCount <= 3 ? 3 : 6);
    };
    // Three-channel pixels go out with the last two codes swapped: red 16, green 32, blue 48 leave
    // as 16, 48, 32. The expected bytes in the tests below follow this order.
    EXPECT_EQ(pack("RGB", qRgb(16, 32, 48)), rgb({16, 48, 32}));
    // 255 x 0.5 is 127.5 and the fraction is dropped, not rounded up.
    EXPECT_EQ(pack("RGB", qRgb(255, 0, 0), 0.5f), rgb({127, 0, 0}));
    EXPECT_EQ(pack("RGB", qRgb(255, 255, 255), 0.0f), rgb({0, 0, 0}));
    // White comes in addition to the colour: grey 128 keeps 128 on red, green and blue and gets
    // 128 on the fourth code. The two codes the type lacks are sent as zeros to fill the six
    // bytes.
    EXPECT_EQ(pack("RGBW", qRgb(128, 128, 128)), rgb({128, 128, 128, 128, 0, 0}));
    EXPECT_EQ(pack("RGBW", qRgb(0, 0, 0)), rgb({0, 0, 0, 0, 0, 0}));
    // Six codes c0..c5 go out as c0, c2, c1, c3, c5, c4.
    EXPECT_EQ(pack("RGBWLA", qRgba(10, 20, 30, 40)), rgb({10, 30, 20, 6, 40, 18}));
    // The codes are 255, 0 and 128 in channel order, and the swap of the last two applies here as
    // well, so 128 is sent before 0.
    EXPECT_EQ(pack("9-5", qRgb(1, 2, 3)), rgb({255, 128, 0}));
    // Packing clears the mark, which is how an unchanged strip can be left out of the next frame.
    EXPECT_FALSE(s->dirty);
    // A type without channels still takes three bytes a pixel.
    s->pixelType = PixelType();
    // Four pixels at three bytes each make the 12 zero bytes, so the datagram layout holds even
    // without a usable type.
    EXPECT_EQ(s->packBytes(), QByteArray(12, '\0'));

    // Writes out of range change nothing and still mark the strip.
    s->pixelType = PixelType::fromString(QStringLiteral("RGB"));
    // Filling and packing first leaves the strip black and unmarked, so the mark checked after the
    // next write can only come from that write.
    s->fill(0);
    s->packBytes();
    // The strip has pixels 0 to 3, so a write that starts at 4 lies wholly outside it.
    s->setPixels(4, {qRgb(1, 1, 1)});
    EXPECT_TRUE(s->dirty);
    s->setPixel(qRgb(1, 1, 1), 9);
    EXPECT_EQ(s->packBytes(), QByteArray(12, '\0'));
    // Three pixels written at index 2 of a four-pixel strip: the first two land on pixels 2 and 3,
    // the third is dropped, and the strip does not grow.
    s->setPixels(2, {qRgb(9, 9, 9), qRgb(9, 9, 9), qRgb(9, 9, 9)});
    EXPECT_EQ(s->packBytes(), QByteArray(6, '\0') + rgb({9, 9, 9, 9, 9, 9}));
}

// A controller on a discovery port of the test's own, with a clock it sets.
struct PusherTest : ::testing::Test
{
    ProjectFixture fx;
    // A free port for each test keeps its controller from hearing announcements meant for other
    // tests or for real devices on the usual port.
    quint16 discoveryPort = freeLoopbackUdpPort();
    // The clock function in setup() holds its own share, so it stays valid independently of the
    // fixture. The value is atomic because a test may move the time while another thread reads it.
    std::shared_ptr<std::atomic<qint64>> clockMs = std::make_shared<std::atomic<qint64>>(1000000);
    FakePixelPusher fake;
    std::unique_ptr<PixelPusherDevicesController> controller;

    DiscoverySetup setup() const
    {
        DiscoverySetup s;
        s.bindAddress = QHostAddress(QHostAddress::LocalHost);
        s.port = discoveryPort;
        auto clock = clockMs;
        s.clock = [clock] { return clock->load(); };
        // Expiry passes run every 50 ms of real time, but the age they judge comes from the clock
        // above. A test can therefore let half a minute pass by adding to clockMs and waiting for
        // a pass or two.
        s.expiryIntervalMs = 50;
        s.pollIntervalMs = 5;
        return s;
    }
    PixelPusherDevicesController *make()
    {
        controller = std::make_unique<PixelPusherDevicesController>(&fx.wc, setup());
        // The panel is built at once because attach() waits for the device's box, and many tests
        // read the panel's widgets. The returned widget is not needed here.
        controller->devicesWidget(nullptr);
        return controller.get();
    }
    void TearDown() override
    {
        // The fake is silenced first, and the controller then goes while the project fixture it
        // was built on still exists.
        fake.silent();
        controller.reset();
    }
    // Announces until the controller attached the fake with `strips` pixels a strip.
    PixelPusherDevice *attach(FakePixelPusher &f, int pixels = -1)
    {
        // Without a length the one the fake announces is expected. Tests that change the layout
        // pass the new length, so a device still on its old strips does not count as attached.
        const int want = pixels < 0 ? f.setup.pixelsPerStrip : pixels;
        PixelPusherDevice *found = nullptr;
        DeviceHeader header;
        DeviceHeader::parse(f.announcement(), header);
        waitFor(
            [&] {
                // Announcing again on each poll means that a lost datagram, or one that came too
                // early, does not fail the test. Announcements therefore repeat, and tests that
                // count log lines or signals rely on repeats having no effect.
                f.announce(discoveryPort);
                // The device list is read under the controller's lock. A match needs the record
                // with the wanted length, its box, a sender in the scene thread and an active card
                // thread; with less than that, a frame written straight afterwards might have
                // nobody to send it.
                QMutexLocker lock(&controller->lock());
                for (PixelPusherDevice *d : controller->devices())
                    if (d->pusher && d->pusher->macText() == header.macText && d->pusher->stripPixelCount(0) == want &&
                        d->deviceBox && controller->registry()->sceneThread()->sender(header.macText) &&
                        d->pusher->senderActive)
                        found = d;
                return found != nullptr;
            },
            10000);
        // Null after ten seconds without a match, so callers assert on the result before using it.
        return found;
    }
    // Maps sample i to pixel i. The strip number counts from 0, the pixel offset keeps its
    // default, and the controller is left unset; tests that compare controllers fill it in
    // themselves.
    static PixelMappingElement element(PixelPusherDevice *d, int strip, int pixels)
    {
        PixelMappingElement e;
        e.deviceId = d->id;
        e.elementId = strip;
        e.pixelCount = pixels;
        for (int i = 0; i < pixels; ++i) {
            e.sampleIndexes << i;
            e.pixelIndexes << i;
        }
        return e;
    }
    // One frame of the given strips, each all of one colour.
    void frame(PixelPusherDevice *d, const QList<int> &strips, QRgb colour, int pixels = 4)
    {
        // Waits until the controller takes pixels for the first strip, so the list must not be
        // empty. An assertion that fails here leaves only this helper: the calling test goes on
        // and sees the missing frame in its own checks.
        ASSERT_TRUE(waitFor([&] { return controller->acceptsElement(element(d, strips.first(), pixels)); }, 5000));
        // Writes belong between beginFrame() and endFrame(). The card thread is woken at the end,
        // so the strips of one call go out as one frame.
        controller->beginFrame();
        for (int s : strips)
            controller->writePixels(QVector<QRgb>(pixels, colour), element(d, s, pixels));
        controller->endFrame();
    }
    // Drives a control address the way an incoming message would, through the item registered for
    // it. It returns nothing because the fatal assertion inside needs a void function.
    void osc(const QString &address, const QVariantList &arguments)
    {
        OperatedItem *item = controller->operatedItem(address);
        ASSERT_NE(item, nullptr) << address.toStdString();
        item->setWork(address, arguments);
        // The change may reach its receiver through queued calls. Running the event loop once and
        // then delivering the remaining queued calls makes the new value readable as soon as this
        // helper returns.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
};

TEST_F(PusherTest, DiscoveryRefreshesRebuildsAndLimitsPower)
{
    make();
    // Short datagrams and other kinds change nothing.
    ThreadLogCapture log;
    QByteArray header = fake.announcement().left(24);
    QByteArray shortPayload = fake.announcement().left(24 + 27);
    QByteArray other = fake.announcement();
    // Byte 10 of the header is the device kind, and 3 is not a PixelPusher. The first MAC byte is
    // changed as well, so this datagram cannot be taken for the fake itself.
    other[10] = 3;
    other[0] = char(0x11);
    QUdpSocket sender;
    ASSERT_TRUE(waitFor(
        [&] {
            // The odd kind is sent last in each round. Once its log line appears, the bare header
            // and the payload of 27 bytes, one short of the smallest, have been delivered before
            // it, and the empty registry then speaks for all three.
            for (const QByteArray &d : {header, shortPayload, other})
                sender.writeDatagram(d, QHostAddress::LocalHost, discoveryPort);
            return log.count(QStringLiteral("Ignoring non-PixelPusher discovery packet from ")) > 0;
        },
        5000));
    EXPECT_TRUE(controller->registry()->pushers().isEmpty());

    fake.setup.powerTotal = 800;
    PixelPusherDevice *d = attach(fake);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(controller->summaryLabel()->text(), QStringLiteral("PixelPusher devices: 1"));
    PixelPusher *record = d->pusher;
    EXPECT_EQ(d->id, PixelPusherDevicesController::deviceIdOf(record, 0));
    // attach() may have announced many times, yet the device is logged as new just once.
    EXPECT_EQ(log.count(QStringLiteral("New PixelPusher device - MAC:d8-80-39-01-aa-0f ctrl: 0 grp: 0")), 1);

    // Pacing values only: refreshed in place, the strips kept.
    PusherStrip *strip = record->strip(0);
    fake.setup.deltaSequence = 2;
    fake.setup.updatePeriod = 9000;
    ASSERT_TRUE(waitFor(
        [&] {
            fake.announce(discoveryPort);
            return record->updatePeriod == 9000;
        },
        5000));
    // The same strip pointer shows that the strips were not rebuilt, so their pixels and
    // correction chains are untouched.
    EXPECT_EQ(record->strip(0), strip);
    EXPECT_FALSE(record->changedFlag);

    // A second controller of 800 under a limit of 1000.
    FakePixelPusher second;
    // Devices are told apart by MAC, so a different last byte is enough to make this a second one
    // on the same loopback address.
    second.setup.mac[5] = 0x10;
    second.setup.powerTotal = 800;
    second.setup.group = 1;
    PixelPusherDevice *d2 = attach(second);
    ASSERT_NE(d2, nullptr);
    controller->registry()->setPowerLimit(1000);
    // The two controllers announce 800 each, 1600 together, and the limit is 1000: 1000 / 1600 =
    // 0.625.
    EXPECT_DOUBLE_EQ(controller->registry()->powerScale.load(), 0.625);
    // 0.5 of the strips' full power; 1.0 lifts the limit.
    controller->applyPowerLimit(0.5);
    // Full power is counted as 255 for each of three colours, 765 a pixel: 2 controllers x 8
    // strips x 4 pixels x 765 = 48960, and half of that is 24480.
    EXPECT_EQ(controller->registry()->powerLimit.load(), 2 * 8 * 4 * 765 / 2);
    controller->applyPowerLimit(1.0);
    // -1 stands for no limit, and the scale has to return to 1.0 with it, or the output would stay
    // dimmed after the limit is lifted.
    EXPECT_EQ(controller->registry()->powerLimit.load(), -1);
    EXPECT_DOUBLE_EQ(controller->registry()->powerScale.load(), 1.0);

    // A new strip length rebuilds the strips and the sender; the box stays.
    fake.setup.pixelsPerStrip = 6;
    // Passing 6 makes the wait last until the rebuilt strips have a running card thread again. The
    // device and its record are the ones from before, which the next check confirms.
    ASSERT_NE(attach(fake, 6), nullptr);
    EXPECT_EQ(d->pusher, record);
    EXPECT_EQ(record->stripPixelCount(0), 6);
    // The new strips have their correction chains again.
    ASSERT_TRUE(waitFor([&] { return d->attachedPixels == 6; }, 5000));
    {
        // The card thread works on the same strips, so their chains are read with the strip lock
        // held.
        QMutexLocker lock(&record->stripLock);
        // The 6 counts the correction tables in the red chain; it has nothing to do with the six
        // pixels of the new layout.
        EXPECT_EQ(record->strip(7)->redChain.tables().size(), 6);
    }
    EXPECT_EQ(controller->registry()->pushers().size(), 2);
    // Two devices, two lines: a rebuilt layout is not reported as a new device.
    EXPECT_EQ(log.count(QStringLiteral("New PixelPusher device")), 2);
}

TEST_F(PusherTest, CardThreadPacksAndPacesDatagrams)
{
    make();
    PixelPusherDevice *d = attach(fake);
    ASSERT_NE(d, nullptr);
    // Bytes of one strip in a datagram without its index byte: four pixels at three bytes each.
    // The fake needs this length to split a datagram into strips.
    const int s = 4 * 3;

    // Eight changed strips at two a datagram: four datagrams 8 ms apart.
    frame(d, {0, 1, 2, 3, 4, 5, 6, 7}, qRgb(10, 20, 30));
    ASSERT_TRUE(waitFor([&] { return fake.count() >= 4; }, 5000));
    // Accepting the element again shows that the card thread has finished the frame. Only then
    // does the exact count of datagrams below mean anything, as a surplus one would have been sent
    // by now.
    ASSERT_TRUE(waitFor([&] { return controller->acceptsElement(element(d, 0, 4)); }, 5000));
    QList<FakePixelPusher::Datagram> got = fake.datagrams();
    ASSERT_EQ(got.size(), 4);
    for (int i = 0; i < 4; ++i) {
        // A 4-byte counter, then two strips of one index byte and 12 bytes of pixels: 4 + 2 x 13 =
        // 30.
        EXPECT_EQ(got[i].bytes.size(), 4 + 2 * (1 + s));
        EXPECT_EQ(got[i].counter(), quint32(i));
        const auto strips = got[i].strips(s);
        ASSERT_EQ(strips.size(), 2);
        EXPECT_EQ(strips[0].first, 2 * i);
        EXPECT_EQ(strips[1].first, 2 * i + 1);
        EXPECT_EQ(strips[0].second, rgb({10, 30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20}));
    }
    // Paced by the sender; a loaded machine can hand one datagram to the
    // socket late, so the span of all three pauses is what is checked.
    EXPECT_GE(got[3].arrival - got[0].arrival, std::chrono::milliseconds(16));
    // The pause in force is 8 ms, so three pauses make 24 ms. The span above asks for 16, which
    // leaves 8 ms for a first datagram that arrived late.
    EXPECT_EQ(d->pusher->currentDelay.load(), 8);

    // Only strip 5 changed, four a datagram: one datagram of strip 5.
    fake.clear();
    // Strips per packet is a pacing value: it is taken over in the running record without a new
    // layout, so the same card thread carries on.
    fake.setup.maxStripsPerPacket = 4;
    ASSERT_TRUE(waitFor(
        [&] {
            fake.announce(discoveryPort);
            return d->pusher->maxStripsPerPacket == 4;
        },
        5000));
    frame(d, {5}, qRgb(1, 2, 3));
    ASSERT_TRUE(waitFor([&] { return fake.count() >= 1; }, 5000));
    ASSERT_TRUE(waitFor([&] { return controller->acceptsElement(element(d, 5, 4)); }, 5000));
    got = fake.datagrams();
    ASSERT_EQ(got.size(), 1);
    // The first frame used counters 0 to 3. Going on with 4 shows that neither the change of
    // strips per packet nor the new frame restarted the numbering.
    EXPECT_EQ(got[0].counter(), 4u);
    ASSERT_EQ(got[0].strips(s).size(), 1);
    EXPECT_EQ(got[0].strips(s)[0].first, 5);

    // No element written: the card thread is not woken.
    fake.clear();
    controller->beginFrame();
    controller->endFrame();
    EXPECT_FALSE(d->pusher->dataReady);

    // Muted, the blank strips go out once and frames change no strip.
    osc(QStringLiteral("/kovra/pixelpusher/mute"), {1});
    EXPECT_TRUE(controller->isPaused());
    // A blank strip counts 1 and a lit one 100, so a sum of 8 means eight blank strips and nothing
    // else. A single lit strip takes the sum past 8 for good, and the wait below fails.
    const auto blanked = [&] {
        int strips = 0;
        for (const auto &g : fake.datagrams())
            for (const auto &strip : g.strips(s))
                strips += strip.second == QByteArray(s, '\0') ? 1 : 100;
        return strips;
    };
    // The wait also needs dataReady to be cleared, as a flag left from the blanking frame would
    // spoil the last check of this test.
    ASSERT_TRUE(waitFor([&] { return blanked() == 8 && !d->pusher->dataReady; }, 5000)) << blanked();
    controller->beginFrame();
    // This write arrives while muted. It must not mark the strip, so endFrame() finds nothing to
    // send.
    controller->writePixels(QVector<QRgb>(4, qRgb(9, 9, 9)), element(d, 0, 4));
    controller->endFrame();
    EXPECT_FALSE(d->pusher->dataReady);
}

// Twelve strips announced: the record keeps the eight a controller drives,
// and zero strips per packet sends one strip a datagram.
TEST_F(PusherTest, ZeroStripsPerPacketAndMoreThanEightStrips)
{
    fake.setup.strips = 12;
    fake.setup.maxStripsPerPacket = 0;
    fake.setup.updatePeriod = 0;
    make();
    PixelPusherDevice *d = attach(fake);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->stripCount, 8);
    EXPECT_EQ(controller->elements().size(), 8);
    PixelPusher *r = d->pusher;
    ASSERT_EQ(r->stripCount(), 8);
    EXPECT_EQ(r->strip(8), nullptr);
    // Filling the strips directly goes around the controller's frame calls, so the test has to
    // wake the card thread itself. Grey level i marks strip i for the check at the end.
    for (int i = 0; i < 8; ++i)
        r->strip(i)->fill(qRgb(i, i, i));
    {
        // The flag is set and the condition signalled under the lock the condition belongs to.
        // Without it the wake could fall between the card thread's look at the flag and its wait,
        // and be lost.
        QMutexLocker lock(&r->conditionLock);
        r->dataReady = true;
        r->frameCondition.wakeAll();
    }
    ASSERT_TRUE(waitFor([&] { return fake.count() >= 8; }, 5000));
    // The condition is never true, so this just lets 200 ms pass. A ninth datagram would have time
    // to arrive before the exact count is checked.
    waitFor([] { return false; }, 200);
    const QList<FakePixelPusher::Datagram> got = fake.datagrams();
    ASSERT_EQ(got.size(), 8);
    for (int i = 0; i < 8; ++i) {
        // The 12 is the byte length of one strip, 4 pixels x 3, and not the number of strips
        // announced.
        ASSERT_EQ(got[i].strips(12).size(), 1);
        EXPECT_EQ(got[i].strips(12)[0].first, i);
        EXPECT_EQ(quint8(got[i].strips(12)[0].second[0]), i);
    }
}

TEST_F(PusherTest, SilenceExpiresTheBoxAndKeepsTheSettings)
{
    make();
    PixelPusherDevice *d = attach(fake);
    ASSERT_NE(d, nullptr);
    const quint32 id = d->id;
    // Strips count from 1 in control addresses and from 0 in the device, so strip2 is strips[1].
    osc(QStringLiteral("/kovra/pixelpusher/group0/controler0/strip2/gamma"), {2.0});
    EXPECT_DOUBLE_EQ(d->strips[1].gamma, 2.0);
    // Kept for comparison: the table must be the same object after the device has gone and come
    // back, as the new strips' chains are to go on using it.
    CorrectionTable *table = d->strips[1].gammaTable;
    QSignalSpy removed(controller->registry(), &DeviceRegistry::removeDevice);
    // Datagrams arrive in order: once this one is in, none is pending.
    fake.setup.powerTotal = 4242;
    fake.announce(discoveryPort);
    ASSERT_TRUE(waitFor([&] { return d->pusher->powerTotal == 4242; }, 5000));

    // 29 s of silence keep it; past 30 s it goes within the next pass.
    clockMs->fetch_add(29000);
    QElapsedTimer quiet;
    quiet.start();
    // 300 ms of real time covers several expiry passes, so the device has been looked at with an
    // age of 29 s and kept.
    waitFor([&] { return quiet.elapsed() > 300; }, 1000);
    EXPECT_EQ(removed.count(), 0);
    // 29 s and 2 s make 31 s, just past the limit, with no announcement in between.
    clockMs->fetch_add(2000);
    ASSERT_TRUE(waitFor([&] { return d->pusher == nullptr; }, 5000));
    EXPECT_EQ(removed.count(), 1);
    // The device entry with its settings outlives the network record: only pusher and the box go,
    // and the entry is still found by its id. Code that uses a device must therefore expect pusher
    // to be null.
    EXPECT_EQ(controller->device(id), d);
    EXPECT_TRUE(d->deviceBox.isNull());
    EXPECT_EQ(controller->elements().size(), 8);
    EXPECT_FALSE(controller->isElementAvailable(element(d, 0, 4)));
    EXPECT_FALSE(controller->acceptsElement(element(d, 0, 4)));
    EXPECT_EQ(controller->elementInfo(element(d, 0, 4)), QStringLiteral("PixelPusher device not found."));
    EXPECT_EQ(controller->summaryLabel()->text(), QStringLiteral("PixelPusher devices: ..."));
    EXPECT_EQ(controller->registry()->sceneThread()->senderCount(), 0);
    // An offline device's address still changes its settings.
    osc(QStringLiteral("/kovra/pixelpusher/group0/controler0/whitelevel"), {0.5});
    // 0.5 x 255 = 127.5, cut to 127. The value is stored although there is no record to pass it on
    // to.
    EXPECT_EQ(d->whiteLevel, 127);

    // Back on the network: the same record, its settings and tables.
    PixelPusherDevice *again = attach(fake);
    // The returning announcement is matched to the stored entry by its id, so no second device is
    // created and the settings apply again.
    EXPECT_EQ(again, d);
    EXPECT_DOUBLE_EQ(d->strips[1].gamma, 2.0);
    EXPECT_EQ(d->strips[1].gammaTable, table);
    EXPECT_TRUE(controller->isElementAvailable(element(d, 0, 4)));
}

// A device that expires while its card thread sleeps between datagrams:
// the main thread goes on at once, the thread and then the record are freed
// when the thread has ended.
TEST_F(PusherTest, ExpiryDoesNotWaitForTheCardThread)
{
    make();
    PixelPusherDevice *d = attach(fake);
    ASSERT_NE(d, nullptr);
    PixelPusher *r = d->pusher;
    SceneThread *scene = controller->registry()->sceneThread();
    ASSERT_TRUE(waitFor([&] { return r->senderActive > 0; }, 5000));
    // Three more seconds between datagrams. After the first of the four datagrams this frame
    // needs, the card thread is certain to be asleep when the device expires.
    scene->setPauseAddition(3000);
    for (int i = 0; i < r->stripCount(); ++i)
        r->strip(i)->fill(qRgb(9, 9, 9));
    {
        QMutexLocker lock(&r->conditionLock);
        r->dataReady = true;
        r->frameCondition.wakeAll();
    }
    ASSERT_TRUE(waitFor([&] { return fake.count() >= 1; }, 5000));
    QElapsedTimer held;
    held.start();
    // Expires the device directly instead of moving the clock, so that the time measured is that
    // of this call alone.
    controller->registry()->expireDevice(r->macText());
    // Well below the pause of over three seconds, so a call that joined the sleeping thread would
    // fail here.
    EXPECT_LT(held.elapsed(), 500);
    const int sent = fake.count();
    EXPECT_EQ(scene->senderCount(), 0);
    // The sender is no longer active but is kept in the retiring list while its thread runs. The
    // thread still uses the record, so the record may be freed only after it.
    EXPECT_EQ(scene->retiringCount(), 1);
    // The controller lets the record go; it stays until its thread ended.
    ASSERT_TRUE(waitFor([&] { return d->pusher == nullptr; }, 5000));
    // The controller has already dropped its pointer while the thread is still retiring: the two
    // events are separate, and the device reads as offline first.
    EXPECT_EQ(scene->retiringCount(), 1);
    ASSERT_TRUE(waitFor([&] { return scene->retiringCount() == 0; }, 10000));
    // Cancelled, it sent no more of its frame.
    EXPECT_EQ(fake.count(), sent);
}

TEST_F(PusherTest, HoverRightAfterALayoutChangeReturns)
{
    make();
    PixelPusherDevice *d = attach(fake);
    ASSERT_NE(d, nullptr);
    PixelPusher *r = d->pusher;

    // The new layout ends the card thread; its successor comes with the
    // next queued update, which runs only once the main thread is free.
    fake.setup.pixelsPerStrip = 6;
    fake.announce(discoveryPort);
    QElapsedTimer t;
    t.start();
    // This loop sleeps and does not process events. Handling them would let the queued update
    // start the successor, and the gap without a card thread, which this test is about, would be
    // over before it is used.
    while (r->senderActive && t.elapsed() < 5000) {
        // Once the new layout has been taken in, further announcements would add nothing, so they
        // stop when changedFlag is set.
        if (!r->changedFlag)
            fake.announce(discoveryPort);
        QThread::msleep(5);
    }
    ASSERT_FALSE(r->senderActive);
    controller->beginFrame();
    controller->writePixels(QVector<QRgb>(6, qRgb(1, 1, 1)), element(d, 0, 6));
    controller->endFrame();
    // No thread is there to take the frame, so the flag stays set. A highlight that waited for it
    // without a limit would block the main thread, which is the one that has to start the
    // successor.
    ASSERT_TRUE(r->dataReady);
    fake.clear();
    t.restart();
    controller->highlightElement(element(d, 2, 6), -1);
    EXPECT_LT(t.elapsed(), 1500);
    EXPECT_TRUE(controller->isPaused());

    // The successor sends the marker: the first pixel red, the rest blue.
    const QByteArray marker = rgb({255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0});
    // On the wire red is 255, 0, 0, but blue is 0, 255, 0, since blue is sent before green. The
    // marker is one red pixel and five blue ones, 18 bytes in all.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto &g : fake.datagrams())
                for (const auto &s : g.strips(18))
                    if (s.first == 2 && s.second == marker)
                        return true;
            return false;
        },
        10000));
    // Two seconds later the output is the frames' again.
    ASSERT_TRUE(waitFor([&] { return !controller->isPaused(); }, 5000));
}

TEST_F(PusherTest, HighlightsMarkTheElementAndItsPixel)
{
    fake.setup.pixelsPerStrip = 8;
    make();
    PixelPusherDevice *d = attach(fake);
    ASSERT_NE(d, nullptr);
    PixelPusher *r = d->pusher;
    for (int i = 0; i < 8; ++i)
        r->strip(i)->fill(qRgb(7, 7, 7));
    PixelMappingElement e = element(d, 1, 5);
    // Offset 3 with five pixels covers pixels 3 to 7, exactly to the end of the eight-pixel strip.
    e.pixelOffset = 3;
    // A pixel index of -1 marks the whole element, its first pixel red and the rest blue.
    controller->highlightElement(e, -1);
    QVector<QRgb> s1, s0;
    {
        // The pixels are copied under the strip lock and checked afterwards, so the card thread is
        // not held up by the assertions.
        QMutexLocker lock(&r->stripLock);
        s1 = r->strip(1)->pixels;
        s0 = r->strip(0)->pixels;
    }
    EXPECT_EQ(s1[3], 0xFFFF0000u);
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(s1[i], 0xFF0000FFu) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s1[i], 0u) << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s0[i], 0u) << i;
    // On strip 0 the blanking covers as many pixels as the element has, five from the strip's
    // start, so pixel 5 still shows the old colour.
    EXPECT_EQ(s0[5], qRgb(7, 7, 7));
    EXPECT_EQ(controller->highlightTimer().remainingTime() > 0, true);

    // One pixel, past the strip's end: its last pixel.
    e.pixelCount = 6;
    // Pixel 10 of an element that starts at 3 would be pixel 13. The strip ends at 7, so the
    // marker is put on pixel 7 instead of being lost.
    controller->highlightElement(e, 10);
    {
        QMutexLocker lock(&r->stripLock);
        s1 = r->strip(1)->pixels;
    }
    EXPECT_EQ(s1, QVector<QRgb>({0, 0, 0, 0, 0, 0, 0, 0xFFFF0000u}));
    // The text counts from 1: element 1 is strip 2 and offset 3 is start 4. An offset of 0 is left
    // out, as the next check shows.
    EXPECT_EQ(controller->elementInfo(e), QStringLiteral("PixelPusher [0:0] strip 2, start with 4"));
    e.pixelOffset = 0;
    EXPECT_EQ(controller->elementInfo(e), QStringLiteral("PixelPusher [0:0] strip 2"));
    e.elementId = 9;
    EXPECT_EQ(controller->elementInfo(e), QStringLiteral("PixelPusher [0:0] strip 10 is not found"));
    // Ends the highlight at once, without waiting for its timer.
    controller->endScanning();
    EXPECT_FALSE(controller->isPaused());
}

TEST_F(PusherTest, CorrectionChainsThroughTheController)
{
    make();
    PixelPusherDevice *d = attach(fake);
    ASSERT_NE(d, nullptr);
    PixelPusher *r = d->pusher;
    // Packs directly, with no frame and no card thread, so the result shows the correction chains
    // alone. The bytes come back as red, blue, green.
    const auto packed = [&](int strip, QRgb colour) {
        r->strip(strip)->fill(colour);
        return r->strip(strip)->packBytes().left(3);
    };
    // Defaults: every chain is the identity.
    for (int v = 0; v < 256; v += 5)
        ASSERT_EQ(packed(0, qRgb(v, 255 - v, v / 2)), rgb({v, v / 2, 255 - v})) << v;

    // Controller gamma 2, strip 1's white level 128 through its dialog.
    osc(QStringLiteral("/kovra/pixelpusher/gamma"), {2.0});
    StripSettings *dialog = controller->stripSettings();
    dialog->setStrip(0, d);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Settings of PP: d8-80-39-01-aa-0f / Strip №1"));
    dialog->whiteLevelSlider()->setValue(128);
    // The dialog reacts to value_change, so the test emits it after setting the value, as a move
    // by the user would.
    emit dialog->whiteLevelSlider()->value_change(dialog->whiteLevelSlider());
    EXPECT_EQ(d->strips[0].whiteLevel, 128);
    // A separate table with the same gamma supplies the expected values, so the check covers how
    // the chain is put together and not the gamma curve itself.
    CorrectionTable gamma2;
    gamma2.setGamma(2.0);
    for (int v = 0; v < 256; v += 5) {
        // Gamma comes first and the white level scales its result with integer division. For v =
        // 255 that is 255 x 128 / 255 = 128; strip 1 kept its full white level and so shows g
        // unchanged.
        const int g = gamma2.at(v);
        ASSERT_EQ(packed(0, qRgb(v, v, v)), rgb({g * 128 / 255, g * 128 / 255, g * 128 / 255})) << v;
        ASSERT_EQ(packed(1, qRgb(v, v, v)), rgb({g, g, g})) << v;
    }

    // Logarithmic correction on changes every chain; off restores exactly.
    const QByteArray before = packed(1, qRgb(100, 150, 200));
    controller->setLogarithmicCorrection(true);
    EXPECT_NE(packed(1, qRgb(100, 150, 200)), before);
    controller->setLogarithmicCorrection(false);
    EXPECT_EQ(packed(1, qRgb(100, 150, 200)), before);

    // Correction off (a camera scan): raw values.
    controller->setCorrectionEnabled(false);
    // Controller gamma 2 and the strip's white level of 128 are still set, yet the colour comes
    // out unchanged apart from the byte order: switching correction off bypasses the whole chain.
    EXPECT_EQ(packed(0, qRgb(100, 150, 200)), rgb({100, 200, 150}));
    controller->setCorrectionEnabled(true);

    // The dialog's start and length, as editing finishes.
    QSignalSpy chosen(controller.get(), &PixelDeviceController::choicedDevice);
    // The box counts pixels from 1, so a start of 1 is the pixel offset 0 checked below.
    dialog->startBox()->setValue(1);
    emit dialog->startBox()->editingFinished();
    ASSERT_EQ(chosen.count(), 1);
    const auto e = chosen.takeFirst().first().value<PixelMappingElement>();
    EXPECT_EQ(e.pixelOffset, 0);
    EXPECT_EQ(e.elementId, 0);
    EXPECT_EQ(e.deviceId, qint64(d->id));
    EXPECT_EQ(e.controller, controller.get());
}

TEST_F(PusherTest, ControlAddressesLimitTheirValues)
{
    make();
    QMap<QString, OperatedItem *> items = controller->operatedItems();
    for (const char *a : {"autothrottle", "logCorrection", "powerlimit", "whitelevel", "gamma", "gamma/r", "gamma/g",
                          "gamma/b", "readyforreset", "mute"})
        EXPECT_TRUE(items.contains(QStringLiteral("/kovra/pixelpusher/") + QLatin1String(a))) << a;
    EXPECT_EQ(items.value(QStringLiteral("/kovra/pixelpusher/gamma/r"))->helpTemplate(),
              QStringLiteral("%ADDR% f, from 0.1 to 3.0 gamma value for red channel"));
    EXPECT_EQ(controller->rootAddresses(), QStringList{QStringLiteral("/kovra/pixelpusher")});

    struct Case
    {
        const char *address;
        QVariantList arguments;
        // Evaluated after the address has been worked, so it reads the controller's state at that
        // moment.
        std::function<bool()> holds;
    };
    // The rows run in order and share one controller. Out-of-range values are limited: white level
    // 7.0 to 255, gamma 20 to 10, channel gamma 9 to 3, power limit -3 to 0. The lower gamma limit
    // is a float, hence double(0.01f), which differs from 0.01. Mute without an argument toggles,
    // so its first row pauses and its second resumes; an argument of 5 leaves it off. The last row
    // keeps the controller paused, so a row that needs it running has to come before.
    const Case cases[] = {
        {"/kovra/pixelpusher/whitelevel", {0.5},
         [&] { return controller->whiteLevel() == 127 && controller->whiteLevelSlider()->value == 127; }},
        {"/kovra/pixelpusher/whitelevel", {7.0}, [&] { return controller->whiteLevel() == 255; }},
        {"/kovra/pixelpusher/gamma", {20.0}, [&] { return controller->gamma() == 10.0; }},
        {"/kovra/pixelpusher/gamma", {0.0}, [&] { return controller->gamma() == double(0.01f); }},
        {"/kovra/pixelpusher/gamma/g", {9.0}, [&] { return controller->channelGamma(1) == 3.0; }},
        {"/kovra/pixelpusher/gamma/b", {}, [&] { return controller->channelGamma(2) == 1.0; }},
        {"/kovra/pixelpusher/autothrottle", {}, [&] { return controller->autothrottleBox()->isChecked(); }},
        {"/kovra/pixelpusher/autothrottle", {-1}, [&] { return !controller->autothrottleBox()->isChecked(); }},
        {"/kovra/pixelpusher/logCorrection", {1}, [&] { return controller->logCorrectionBox()->isChecked(); }},
        {"/kovra/pixelpusher/mute", {}, [&] { return controller->isPaused(); }},
        {"/kovra/pixelpusher/mute", {}, [&] { return !controller->isPaused(); }},
        {"/kovra/pixelpusher/mute", {5}, [&] { return !controller->isPaused(); }},
        {"/kovra/pixelpusher/powerlimit", {-3.0}, [&] { return controller->powerLimitSlider()->value == 0.0; }},
        {"/kovra/pixelpusher/readyforreset", {3},
         [&] { return controller->isPaused() && controller->highlightTimer().remainingTime() > 2000; }},
    };
    for (const Case &c : cases) {
        osc(QString::fromLatin1(c.address), c.arguments);
        EXPECT_TRUE(c.holds()) << c.address;
    }
}

TEST_F(PusherTest, IdentificationTypesAndACollidingChange)
{
    make();
    fake.setup.group = 1;
    fake.setup.controller = 3;
    PixelPusherDevice *d = attach(fake);
    ASSERT_NE(d, nullptr);
    // Identification 2 builds the id from the numbers: group x 65536 + controller, here 65536 + 3
    // = 65539. Identification 1 takes the IP address as it is.
    EXPECT_EQ(PixelPusherDevicesController::deviceIdOf(d->pusher, 2), 1u * 65536 + 3);
    EXPECT_EQ(PixelPusherDevicesController::deviceIdOf(d->pusher, 1), 0x7F000001u);
    // Identification 0 is a hash of the MAC text: multiply by 31, add the next character, and let
    // the unsigned 32-bit value wrap. Stored projects refer to devices by this id, so the formula
    // has to stay as it is.
    quint32 h = 0;
    for (char c : QByteArray("d8-80-39-01-aa-0f"))
        h = h * 31 + quint8(c);
    EXPECT_EQ(d->id, h);

    QSignalSpy moved(controller.get(), &PixelDeviceController::changedIdOfDevice);
    controller->identTypeBox()->setCurrentIndex(2);
    EXPECT_EQ(controller->identType(), 2);
    EXPECT_EQ(d->id, 65539u);
    ASSERT_EQ(moved.count(), 1);
    // The signal carries the ids as int, so a hash above 0x7FFFFFFF arrives negative; the expected
    // value is cast the same way.
    EXPECT_EQ(moved.first().at(0).toInt(), int(h));
    EXPECT_EQ(moved.first().at(1).toInt(), 65539);
    EXPECT_EQ(controller->device(65539), d);

    // A second device of the same numbers: by IP both are 127.0.0.1.
    FakePixelPusher second;
    second.setup.mac[5] = 0x20;
    second.setup.group = 1;
    second.setup.controller = 4;
    PixelPusherDevice *d2 = attach(second);
    ASSERT_NE(d2, nullptr);
    d2->strips[0].gamma = 1.5;
    moved.clear();
    ThreadLogCapture log;
    controller->identTypeBox()->setCurrentIndex(1);
    EXPECT_EQ(log.count(QStringLiteral("Wrong changing of id's of pixelpusher devices.")), 1);
    EXPECT_EQ(controller->identType(), 2);
    EXPECT_EQ(controller->identTypeBox()->currentIndex(), 2);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(controller->device(65539), d);
    EXPECT_EQ(controller->device(65540), d2);
    EXPECT_EQ(controller->devices().size(), 2);

    // Element ids follow a rename; another controller's binding with the
    // same number stays.
    PixelMappingElement e = element(d, 0, 4);
    e.controller = controller.get();
    PixelMappingElement foreign = e;
    // The least a controller class needs to be created. None of its methods do anything, since
    // just its address matters, as the controller of another binding.
    struct OtherKind : PixelDeviceController {
        using PixelDeviceController::PixelDeviceController;
        void writePixels(const QVector<QRgb> &, const PixelMappingElement &) override {}
        QWidget *devicesWidget(QWidget *) override { return nullptr; }
        QWidget *elementsWidget(QWidget *, PixelMappingElement &) override { return nullptr; }
        void highlightElement(const PixelMappingElement &, int) override {}
        void clearHighlight(const PixelMappingElement &) override {}
    } otherKind(&fx.wc);
    foreign.controller = &otherKind;
    // An element is renamed only if both its controller and its device id match. Ids are unique
    // within one controller, so comparing the id alone would redirect the other controller's
    // binding.
    const QList<PixelMappingElement> renamed = controller->replaceElementIds({e, foreign}, 65539, 7);
    EXPECT_EQ(renamed.at(0).deviceId, 7);
    EXPECT_EQ(renamed.at(1).deviceId, 65539);
}

namespace {

// One strip as the stored block holds it, in the order white, gamma, length, start, type; the two
// last are absent in older layouts.
struct StoredStrip
{
    qint32 white;
    double gamma;
    qint32 length, start;
    QString type;
};

// A stored block in the layout of `version`.
QByteArray block(int version, qint32 ident, const QList<QPair<qint32, QList<StoredStrip>>> &devices,
                 qint32 stripCountOverride = -1, quint32 deviceCount = 0xFFFFFFFF)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The head is the same in each layout: two switches, the first of them autothrottle, then the
    // white level 200, the gamma 1.5 and three more gammas.
    out << true << false << qint32(200) << 1.5 << 1.25 << 1.0 << 0.75;
    if (version >= 0x20202)
        out << ident;
    // The two count parameters can announce more than follows: 0xFFFFFFFF for devices and a
    // negative number for strips mean the true count. Other values are written as given, while the
    // data behind them stays the same.
    out << (deviceCount == 0xFFFFFFFF ? qint32(devices.size()) : qint32(deviceCount));
    for (const auto &d : devices) {
        out << d.first << qint32(100);
        if (version >= 0x20204)
            out << 2.5f;
        out << (stripCountOverride >= 0 ? stripCountOverride : qint32(d.second.size()));
        for (const StoredStrip &s : d.second) {
            out << s.white << s.gamma << s.length;
            if (version >= 0x20102)
                out << s.start;
            // The start is there from 0x20102 on, but the type only in later versions, so this
            // comparison leaves 0x20102 itself out.
            if (version > 0x20102)
                out << PixelType::fromString(s.type);
        }
    }
    return bytes;
}

} // namespace

TEST_F(PusherTest, StoredBlockVersionsAndForgedCounts)
{
    make();
    const QList<StoredStrip> three = {{10, 1.1, 30, 3, QStringLiteral("GRB")},
                                      {20, 1.2, 40, 4, QStringLiteral("RGBW")},
                                      {30, 1.3, 50, 5, QStringLiteral("B")}};
    struct Case
    {
        int version;
        int ident;
        float gap;
        int start;
        QString type;
    };
    // Each version keeps what it lacks at its default.
    const Case cases[] = {{0x20101, 0, 1.0f, 0, QStringLiteral("RGB")},
                          {0x20102, 0, 1.0f, 3, QStringLiteral("RGB")},
                          {0x20202, 2, 1.0f, 3, QStringLiteral("GRB")},
                          {0x20204, 2, 2.5f, 3, QStringLiteral("GRB")},
                          {0x20301, 1, 2.5f, 3, QStringLiteral("GRB")}};
    quint32 id = 1000;
    for (const Case &c : cases) {
        // A new controller for each version, so a field the block lacks shows its default and not
        // what the row before restored.
        controller = std::make_unique<PixelPusherDevicesController>(&fx.wc, setup());
        controller->devicesWidget(nullptr);
        QByteArray bytes = block(c.version, c.ident, {{qint32(id), three}});
        QDataStream in(bytes);
        controller->restore(in, c.version);
        ASSERT_EQ(in.status(), QDataStream::Ok) << c.version;
        // Reading must stop exactly at the end of the block. A field too many or too few would
        // shift whatever follows it in a project.
        EXPECT_TRUE(in.atEnd()) << c.version;
        EXPECT_EQ(controller->identType(), c.ident) << c.version;
        EXPECT_EQ(controller->identTypeBox()->currentIndex(), c.ident) << c.version;
        EXPECT_EQ(controller->whiteLevel(), 200);
        EXPECT_EQ(controller->gamma(), 1.5);
        EXPECT_TRUE(controller->autothrottleBox()->isChecked());
        PixelPusherDevice *d = controller->device(id);
        ASSERT_NE(d, nullptr) << c.version;
        EXPECT_EQ(d->whiteLevel, 100);
        EXPECT_EQ(d->gapMultiplier, c.gap) << c.version;
        EXPECT_EQ(d->stripCount, 3);
        EXPECT_EQ(d->strips[1].whiteLevel, 20);
        EXPECT_EQ(d->strips[1].length, 40);
        EXPECT_EQ(d->strips[0].start, c.start) << c.version;
        EXPECT_EQ(d->strips[0].pixelType.toString(), c.type) << c.version;
        // Restoring creates the device entry without a record on the network; its strips can be
        // mapped all the same, as the three elements show.
        EXPECT_EQ(d->pusher, nullptr);
        EXPECT_EQ(controller->elements().size(), 3);
        EXPECT_FALSE(controller->isPaused());
    }

    // Devices of three and eight strips round-trip.
    controller = std::make_unique<PixelPusherDevicesController>(&fx.wc, setup());
    controller->devicesWidget(nullptr);
    QList<StoredStrip> eight;
    for (int i = 0; i < 8; ++i)
        eight << StoredStrip{i * 30, 0.5 + i * 0.25, 100 + i, i, i % 2 ? QStringLiteral("RGBW") : QStringLiteral("BGR")};
    const QByteArray original = block(0x20301, 0, {{5, three}, {6, eight}});
    {
        QDataStream in(original);
        controller->restore(in, 0x20301);
    }
    QByteArray saved;
    {
        QDataStream out(&saved, QIODevice::WriteOnly);
        controller->save(out);
    }
    // Comparing bytes covers each field, the order of devices and strips, and that saving uses the
    // 0x20301 layout. The hex form makes a difference readable in the failure message.
    EXPECT_EQ(hex(saved), hex(original));

    // A forged strip count of 9: the ninth is read and dropped, the next
    // device still reads.
    QList<StoredStrip> nine = eight;
    nine << StoredStrip{99, 9.0, 9, 9, QStringLiteral("W")};
    {
        controller = std::make_unique<PixelPusherDevicesController>(&fx.wc, setup());
        QByteArray bytes = block(0x20301, 0, {{7, nine}, {8, three}});
        QDataStream in(bytes);
        controller->restore(in, 0x20301);
        EXPECT_EQ(in.status(), QDataStream::Ok);
        ASSERT_NE(controller->device(7), nullptr);
        EXPECT_EQ(controller->device(7)->stripCount, 8);
        // The eighth strip was stored with 7 x 30 = 210. The ninth, with 99, must not overwrite
        // it.
        EXPECT_EQ(controller->device(7)->strips[7].whiteLevel, 210);
        ASSERT_NE(controller->device(8), nullptr);
        EXPECT_EQ(controller->device(8)->strips[2].whiteLevel, 30);
    }

    // Counts that cannot fit, and a block cut short, change nothing.
    const QByteArray forged[] = {block(0x20301, 0, {{9, three}}, -1, 100000),
                                 block(0x20301, 0, {{9, three}}, 1000000),
                                 block(0x20301, 0, {{9, three}}).left(80)};
    for (const QByteArray &bytes : forged) {
        controller = std::make_unique<PixelPusherDevicesController>(&fx.wc, setup());
        ThreadLogCapture log;
        QDataStream in(bytes);
        controller->restore(in, 0x20301);
        EXPECT_NE(in.status(), QDataStream::Ok);
        EXPECT_TRUE(controller->devices().isEmpty());
        // The head with its white level of 200 could be read in all three blocks. Finding the
        // default 255 shows that nothing is applied until the whole block has been read.
        EXPECT_EQ(controller->whiteLevel(), 255);
        EXPECT_EQ(log.count(QStringLiteral("PixelPusher settings in the project are damaged")), 1);
    }
}

TEST_F(PusherTest, RestoredSettingsReachALiveDevice)
{
    make();
    PixelPusherDevice *d = attach(fake);
    ASSERT_NE(d, nullptr);
    // The block uses the live device's own id, so restoring must update that entry in place. It
    // stores one strip for a device that has eight.
    QByteArray bytes = block(0x20301, 0, {{qint32(d->id), {{128, 1.0, 4, 0, QStringLiteral("RGB")}}}});
    QDataStream in(bytes);
    controller->restore(in, 0x20301);
    EXPECT_EQ(controller->device(d->id), d);
    EXPECT_EQ(d->stripCount, 1);
    // The stored gap of 2.5 reaches the running record, where it is multiplied by the program-wide
    // gap factor.
    EXPECT_FLOAT_EQ(d->pusher->pauseMultiplier.load(), kovra::interPacketGapMultiplier * 2.5f);
    // The restored strip white level 128 and device white level 100 with
    // the controller's 200 and gammas.
    PusherStrip *s = d->pusher->strip(0);
    s->fill(qRgb(255, 255, 255));
    // 255 through the gammas stays 255: 255 x 128 / 255 = 128, x 100 / 255
    // = 50, x 200 / 255 = 39.
    EXPECT_EQ(s->packBytes().left(3), rgb({39, 39, 39}));
}

TEST_F(PusherTest, PanelChooserAndGapSetting)
{
    make();
    fake.setup.group = 2;
    fake.setup.controller = 5;
    PixelPusherDevice *d = attach(fake);
    ASSERT_NE(d, nullptr);
    FakePixelPusher first;
    first.setup.mac[5] = 0x30;
    first.setup.group = 1;
    PixelPusherDevice *d1 = attach(first);
    ASSERT_NE(d1, nullptr);

    // Group boxes in ascending order, the device box titled by its number.
    EXPECT_EQ(d->deviceBox->headerButton()->text(), QStringLiteral("  Controller №5"));
    QStringList groups;
    // Looks at direct children only, so boxes inside the group boxes are not collected.
    for (SlideBox *b : controller->devicesPanel()->findChildren<SlideBox *>(QString(), Qt::FindDirectChildrenOnly))
        if (b->headerButton()->text().startsWith(QStringLiteral("Group")))
            groups << b->headerButton()->text();
    // Children are listed in the order they were created, and group 2 was attached first. The
    // order on screen comes from the layout, so it is compared separately by layout index.
    EXPECT_EQ(groups, QStringList({QStringLiteral("Group №2"), QStringLiteral("Group №1")}));
    auto *layout = qobject_cast<QVBoxLayout *>(controller->devicesPanel()->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_LT(layout->indexOf(d1->deviceBox->parentWidget()), layout->indexOf(d->deviceBox->parentWidget()));

    // Strip 6's button sits in row 3, column 2; its settings button below.
    ButtonWidget *sixth = d->strips[5].button;
    // The second item in the box's layout holds the grid of strip buttons; a change to the box's
    // structure has to be followed here.
    auto *grid = qobject_cast<QGridLayout *>(sixth->parentWidget()->layout()->itemAt(1)->layout());
    ASSERT_NE(grid, nullptr);
    int row = 0, column = 0, rs = 0, cs = 0;
    grid->getItemPosition(grid->indexOf(sixth), &row, &column, &rs, &cs);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(column, 2);
    EXPECT_NE(grid->itemAtPosition(4, 2), nullptr);
    EXPECT_TRUE(d->deviceBox->isExpanded());

    // Clicking a strip button names its element; hovering follows the
    // project's highlight setting.
    QSignalSpy chosen(controller.get(), &PixelDeviceController::choicedDevice);
    sixth->click();
    ASSERT_EQ(chosen.count(), 1);
    const auto e = chosen.takeFirst().first().value<PixelMappingElement>();
    EXPECT_EQ(e.elementId, 5);
    EXPECT_EQ(e.pixelCount, 4);
    ASSERT_FALSE(controller->isPaused());
    fx.project->properties().current()->values.insert(QStringLiteral("PIXMAP_FPS_HIGHLIGHT"), false);
    // Makes sure the value just inserted is the one looked up. The default passed is true, so
    // false can only come from the project.
    ASSERT_FALSE(fx.project->properties().boolValue(QStringLiteral("PIXMAP_FPS_HIGHLIGHT"), true));
    emit sixth->hovered(true);
    EXPECT_FALSE(controller->isPaused());
    fx.project->properties().current()->values.insert(QStringLiteral("PIXMAP_FPS_HIGHLIGHT"), true);
    emit sixth->hovered(true);
    EXPECT_TRUE(controller->isPaused());
    // Ends the highlight the hover started, so the rest of the test runs with normal output.
    controller->endScanning();

    // The gap slider sets the record's pause multiplier.
    d->gapSlider->setValue(0.5);
    emit d->gapSlider->value_change(d->gapSlider);
    EXPECT_FLOAT_EQ(d->gapMultiplier, 0.5f);
    EXPECT_FLOAT_EQ(d->pusher->pauseMultiplier.load(), kovra::interPacketGapMultiplier * 0.5f);

    // The chooser: an offline device's element has no current item; a
    // controller item takes the device, length and start, not the strip.
    PixelMappingElement offline;
    offline.deviceId = 12345;
    offline.elementId = 3;
    offline.pixelCount = 7;
    offline.pixelOffset = 2;
    // The chooser takes the element by reference and writes the user's choice into it. The element
    // must outlive the widget, which holds here because it is declared first.
    std::unique_ptr<QWidget> chooser(controller->elementsWidget(nullptr, offline));
    auto *tree = chooser->findChild<QTreeWidget *>();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->currentItem(), nullptr);
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Group 1"));
    // Groups are sorted, so the second top-level item is group 2, and its one child is the
    // controller numbered 5.
    QTreeWidgetItem *controllerItem = tree->topLevelItem(1)->child(0);
    EXPECT_EQ(controllerItem->text(0), QStringLiteral("Controller 5"));
    EXPECT_EQ(controllerItem->text(1), QStringLiteral("d8-80-39-01-aa-0f"));
    EXPECT_EQ(controllerItem->text(2), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(controllerItem->childCount(), 8);
    tree->setCurrentItem(controllerItem);
    EXPECT_EQ(offline.deviceId, qint64(d->id));
    // The strip number, length and start are still the 3, 7 and 2 set above: choosing a controller
    // replaces the device and the controller pointer and leaves these alone.
    EXPECT_EQ(offline.elementId, 3);
    EXPECT_EQ(offline.pixelCount, 7);
    EXPECT_EQ(offline.pixelOffset, 2);
    EXPECT_EQ(offline.controller, controller.get());
    // Strip items are in strip order from 0, so child 6 is element 6, shown to the user as Strip
    // 7.
    tree->setCurrentItem(controllerItem->child(6));
    EXPECT_EQ(offline.elementId, 6);
    // A new chooser for the same element starts on the strip it names, now that its device is
    // attached.
    std::unique_ptr<QWidget> again(controller->elementsWidget(nullptr, offline));
    EXPECT_EQ(again->findChild<QTreeWidget *>()->currentItem()->text(0), QStringLiteral("Strip 7"));
}
