// The running editor drives a PixelPusher of the test's own: the
// pixel-mapping window's "PixelPusher" toggle makes the controller, the
// announcing device shows in its panel, a hovered strip button lights its
// strip, a bound strip gets every frame, and the OSC input mutes, scales
// and pauses the output.
#include "mainwindowfixture.h"
#include "pixelprojecttestsupport.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "devices/pixelpusher/pixelpusher.h"
#include "devices/pixelpusher/pixelpusherdevicescontroller.h"
#include "artnetnetns.h"
#include "devices/pixelpusher/deviceregistry.h"
#include "devices/pixelpusher/scenethread.h"
#include "fakepixelpusher.h"
#include "floodsupport.h"
#include "outputs/pixeldestination.h"
#include "params/widgets/buttonwidget.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/sensor.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

bool oscsend(quint16 port, const QString &address, const QString &type = QString(), const QString &value = QString())
{
    QStringList args{QStringLiteral("127.0.0.1"), QString::number(port), address};
    if (!type.isEmpty())
        args << type << value;
    return QProcess::execute(QStringLiteral("oscsend"), args) == 0;
}

void requestFrame()
{
    if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
        clock->requestFrame();
}

// Strip 0's bytes in the newest datagram that carries it.
QByteArray lastStrip0(const FakePixelPusher &fake, int stripBytes)
{
    const QList<FakePixelPusher::Datagram> all = fake.datagrams();
    for (int i = all.size() - 1; i >= 0; --i)
        for (const auto &s : all[i].strips(stripBytes))
            if (s.first == 0)
                return s.second;
    return QByteArray();
}

bool allPixels(const QByteArray &strip, int r, int b, int g, int slack = 0)
{
    if (strip.isEmpty())
        return false;
    for (int i = 0; i + 2 < strip.size(); i += 3)
        if (std::abs(quint8(strip[i]) - r) > slack || std::abs(quint8(strip[i + 1]) - b) > slack ||
            std::abs(quint8(strip[i + 2]) - g) > slack)
            return false;
    return true;
}

// The newest datagrams carry all eight strips blank: a whole blank frame
// has arrived.
bool blankFrameArrived(const FakePixelPusher &fake, int stripBytes)
{
    const QList<FakePixelPusher::Datagram> all = fake.datagrams();
    QSet<int> blank;
    for (int i = all.size() - 1; i >= 0 && i >= all.size() - 4; --i)
        for (const auto &s : all[i].strips(stripBytes)) {
            if (s.second != QByteArray(stripBytes, '\0'))
                return false;
            blank.insert(s.first);
        }
    return blank.size() == 8;
}

// A sensor project opened in the shown window, "PixelPusher" toggled on.
void openPixelPusherPanel(MainWindowTest &t, PixelMappingForm *&form, PixelPusherDevicesController *&pusher)
{
    const QString file = t.dir.filePath(QStringLiteral("pusher.kva"));
    ASSERT_TRUE(writeSensorProject(file, t.dir.path(), QColor(200, 40, 10), QRectF(0.1, 0.1, 0.8, 0.8)));
    t.make(QString(), file);
    t.window->show();
    ASSERT_TRUE(waitFor([&] { return t.window->isInitCompleted() && t.project()->loadedFileName() == file; }, 30000));
    form = t.window->pixelDestination()->form();
    ASSERT_TRUE(waitFor([&] { return form->isVisible() && form->viewIds().size() == 1; }, 10000));
    ButtonWidget *toggle = featureToggle(form, QStringLiteral("PixelPusher"));
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, toggle->rect().center());
    ASSERT_TRUE(waitFor([&] { return !form->devicesView()->controllers().isEmpty(); }, 5000));
    pusher = dynamic_cast<PixelPusherDevicesController *>(form->devicesView()->controllers().first());
    ASSERT_NE(pusher, nullptr);
}

} // namespace

TEST_F(MainWindowTest, PixelPusherPanelAndAddressesDriveADevice)
{
    FakePixelPusher fake;
    fake.setup.pixelsPerStrip = 64;
    fake.setup.maxStripsPerPacket = 2;
    fake.setup.updatePeriod = 2000;
    fake.startAnnouncing(7331, 500);
    const int stripBytes = 64 * 3;

    // "PixelPusher" on makes the controller; the announcing device shows.
    PixelMappingForm *form = nullptr;
    PixelPusherDevicesController *pusher = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPixelPusherPanel(*this, form, pusher));
    ASSERT_EQ(form->devicesView()->controllers().size(), 1);
    EXPECT_EQ(pusher->controllerType(), 1);
    ASSERT_TRUE(waitFor([&] { return pusher->summaryLabel()->text() == QLatin1String("PixelPusher devices: 1"); },
                        10000));
    PixelPusherDevice *device = pusher->devices().first();
    ASSERT_NE(device->pusher, nullptr);
    EXPECT_EQ(device->pusher->macText(), QStringLiteral("d8-80-39-01-aa-0f"));
    ButtonWidget *strip1 = device->strips[0].button;
    ASSERT_NE(strip1, nullptr);
    ASSERT_TRUE(waitFor([&] { return strip1->isVisible() && device->pusher->senderActive; }, 10000));

    // Hovering strip 1's button lights its strip: red, then blue.
    fake.clear();
    QTest::mouseMove(strip1, strip1->rect().center());
    QByteArray marker = QByteArray::fromRawData("\xff\x00\x00", 3);
    for (int i = 1; i < 64; ++i)
        marker += QByteArray::fromRawData("\x00\xff\x00", 3);
    ASSERT_TRUE(waitFor([&] { return lastStrip0(fake, stripBytes) == marker; }, 5000));
    QTest::mouseMove(form, QPoint(2, 2));
    ASSERT_TRUE(waitFor([&] { return allPixels(lastStrip0(fake, stripBytes), 0, 0, 0); }, 5000));
    pusher->endScanning();

    // Clicking it makes its strip the current element; bound to the
    // matrix sensor's view state it gets the slice's colour every frame.
    strip1->click();
    EXPECT_EQ(form->devicesView()->currentElement().deviceId, qint64(device->id));
    const QList<Sensor *> sensors = PixelMappingForm::collectSensors(project());
    ASSERT_EQ(sensors.size(), 1);
    PixelMappingElement element = form->devicesView()->currentElement();
    ASSERT_EQ(element.pixelCount, 64);
    for (int i = 0; i < 64; ++i) {
        element.sampleIndexes << i;
        element.pixelIndexes << i;
    }
    form->viewState(sensors.first()->id())->addElement(element);
    ASSERT_TRUE(waitFor(
        [&] {
            requestFrame();
            return allPixels(lastStrip0(fake, stripBytes), 200, 10, 40, 2);
        },
        20000))
        << hex(lastStrip0(fake, stripBytes).left(6)).toStdString();
    const QByteArray full = lastStrip0(fake, stripBytes);

    // Identified by group and controller the device takes the id 0: the
    // bound element moves with it and the frames go on.
    pusher->identTypeBox()->setCurrentIndex(2);
    EXPECT_EQ(device->id, 0u);
    const QList<PixelMappingElement> bound = form->viewState(sensors.first()->id())->elementList();
    ASSERT_EQ(bound.size(), 1);
    EXPECT_EQ(bound.first().deviceId, 0);
    fake.clear();
    ASSERT_TRUE(waitFor(
        [&] {
            requestFrame();
            return lastStrip0(fake, stripBytes) == full;
        },
        10000));

    // "/kovra/pixelpusher/mute": the strips blank, then nothing is sent.
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/pixelpusher/mute")));
    ASSERT_TRUE(waitFor([&] { return pusher->isPaused(); }, 5000));
    ASSERT_TRUE(waitFor([&] { return blankFrameArrived(fake, stripBytes); }, 5000));
    fake.clear();
    QElapsedTimer quiet;
    quiet.start();
    waitFor(
        [&] {
            requestFrame();
            return quiet.elapsed() > 1000;
        },
        2000);
    EXPECT_EQ(fake.count(), 0);
    // Again: the frames flow again.
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/pixelpusher/mute")));
    ASSERT_TRUE(waitFor(
        [&] {
            requestFrame();
            return lastStrip0(fake, stripBytes) == full;
        },
        10000));

    // "/kovra/pixelpusher/whitelevel" 0.5: every byte v becomes v x 127 / 255.
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/pixelpusher/whitelevel"), QStringLiteral("f"),
                        QStringLiteral("0.5")));
    QByteArray scaled = full;
    for (char &c : scaled)
        c = char(quint8(c) * 127 / 255);
    ASSERT_TRUE(waitFor(
        [&] {
            requestFrame();
            return lastStrip0(fake, stripBytes) == scaled;
        },
        10000))
        << hex(lastStrip0(fake, stripBytes).left(6)).toStdString() << " " << hex(scaled.left(6)).toStdString();
    EXPECT_EQ(pusher->whiteLevel(), 127);

    // "readyforreset" 3: blank at once, frames again after 3 s.
    QElapsedTimer reset;
    reset.start();
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/pixelpusher/readyforreset"), QStringLiteral("i"),
                        QStringLiteral("3")));
    ASSERT_TRUE(waitFor([&] { return allPixels(lastStrip0(fake, stripBytes), 0, 0, 0); }, 2000));
    EXPECT_LT(reset.elapsed(), 2500);
    ASSERT_TRUE(waitFor(
        [&] {
            requestFrame();
            return lastStrip0(fake, stripBytes) == scaled;
        },
        10000));
    EXPECT_GE(reset.elapsed(), 2990);
    fake.silent();
}

namespace {

// The editor inside a namespace of the test's own; the flood comes from the
// other end of the pair, the test's own device announces on loopback.
using PixelPusherFloodTest = InArtNetNamespaces<MainWindowTest>;

} // namespace

TEST_F(PixelPusherFloodTest, FloodsOfBeaconsLeaveTheEditorBoundedAndTheRealDeviceServed)
{
    FakePixelPusher fake;
    fake.setup.pixelsPerStrip = 64;
    fake.setup.group = 3;
    fake.setup.controller = 5;
    fake.startAnnouncing(7331, 500);
    const int stripBytes = 64 * 3;
    PixelMappingForm *form = nullptr;
    PixelPusherDevicesController *pusher = nullptr;
    ASSERT_NO_FATAL_FAILURE(openPixelPusherPanel(*this, form, pusher));
    const QString realMac = QStringLiteral("d8-80-39-01-aa-0f");
    DeviceRegistry *registry = pusher->registry();
    ASSERT_TRUE(waitFor([&] {
        ::PixelPusher *r = registry->pusher(realMac);
        return r && r->senderActive;
    }, 10000));

    const QStringList many = floodSources(64);
    addPeerAddresses(QStringList{"10.204.0.3", "10.204.0.4"} + many);

    const int threadsAtStart = threadCount();
    const QString one = QStringLiteral("10.204.0.3"), other = QStringLiteral("10.204.0.4");
    struct Case {
        const char *what;
        const char *kind;
        QString sources;
        double rate, seconds;
        int maxDevices;   // in the registry after it, the real one included
        qint64 maxGrownKb;
    };
    const Case cases[] = {
        {"a 62-byte beacon claiming 255 strips of 65535 pixels", "huge", one, 1, 1, 2, 4 * 1024},
        {"2000 beacons, a new MAC each, from one address", "macs", one, 1000, 2,
         1 + DiscoverThread::kMaxDevicesPerSender, 24 * 1024},
        {"one device flapping between two setups", "flap", other, 1000, 3, 2 + DiscoverThread::kMaxDevicesPerSender,
         16 * 1024},
        {"2000 beacons, a new MAC each, from 64 addresses", "macs", many.join(','), 1000, 2,
         DiscoverThread::kMaxDevices, 48 * 1024},
    };
    StallWatch watch;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RefusalLog refusals;
        const qint64 rssBefore = residentKb();
        const quint64 readBefore = registry->discoverThread()->datagramsRead();
        watch.restart();
        QString sent;
        ASSERT_TRUE(runPeer(oladNs, kFloodPeer,
                            {kOurIp, "7331", QString::number(c.rate), QString::number(c.seconds), c.kind, c.sources},
                            int(c.seconds * 1000) + 30000, &sent));
        waitFor([] { return false; }, 1000);
        const qint64 stall = watch.worstMs();
        const qint64 grownKb = residentKb() - rssBefore;
        const int devices = registry->pushers().size();
        std::printf("[ flood    ] %s: %s sent, %llu read, %lld ms worst stall, %lld kB grown, %d devices, "
                    "%d threads (%d at start), %d refusal lines\n",
                    c.what, qPrintable(sent),
                    static_cast<unsigned long long>(registry->discoverThread()->datagramsRead() - readBefore),
                    static_cast<long long>(stall), static_cast<long long>(grownKb), devices, threadCount(),
                    threadsAtStart, refusals.total());
        EXPECT_LE(devices, c.maxDevices);
        EXPECT_LT(stall, kMaxStallMs);
        EXPECT_LT(grownKb, c.maxGrownKb);
        // A card thread per device at most, beside those there at the start.
        ASSERT_TRUE(waitFor([&] { return registry->sceneThread()->retiringCount() == 0; }, 10000));
        EXPECT_LE(threadCount(), threadsAtStart + devices);
        EXPECT_GT(refusals.total(), 0);
        EXPECT_LE(refusals.worstPerSecond(), 1) << refusals.sample().join('\n').toStdString();
        ASSERT_NE(registry->pusher(realMac), nullptr);
        // The flapping device stays, remade at most once a second.
        if (std::strcmp(c.kind, "flap") == 0) {
            EXPECT_NE(registry->pusher(QStringLiteral("02-bb-00-00-00-02")), nullptr);
        }
        if (std::strcmp(c.kind, "huge") == 0) {
            ::PixelPusher *huge = registry->pusher(QStringLiteral("02-bb-00-00-00-01"));
            ASSERT_NE(huge, nullptr);
            EXPECT_EQ(huge->stripCount(), ::PixelPusher::kMaxStrips);
            EXPECT_EQ(huge->stripPixelCount(7), ::PixelPusher::kMaxPixelsPerStrip);
        }
    }

    // The made-up devices fall silent and expire; their threads end
    // without holding the main thread.
    watch.restart();
    ASSERT_TRUE(waitFor([&] { return registry->pushers().size() == 1; }, 60000));
    ASSERT_TRUE(waitFor([&] { return registry->sceneThread()->retiringCount() == 0; }, 10000));
    ASSERT_TRUE(waitFor([&] { return threadCount() <= threadsAtStart; }, 10000)) << threadCount();
    std::printf("[ flood    ] expiry: %lld ms worst stall\n", static_cast<long long>(watch.worstMs()));
    EXPECT_LT(watch.worstMs(), kMaxStallMs);

    // The made-up records with nothing of their own are forgotten beyond a
    // few, and their addresses with them.
    EXPECT_TRUE(waitFor([&] {
        return pusher->devices().size() <= 1 + PixelPusherDevicesController::kMaxOfflineDefaultDevices;
    }, 5000)) << pusher->devices().size();

    // The real device is still served: its address sets its white level,
    // its hovered strip lights.
    PixelPusherDevice *device = nullptr;
    for (PixelPusherDevice *d : pusher->devices())
        if (d->pusher && d->pusher->macText() == realMac)
            device = d;
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/pixelpusher/group3/controler5/whitelevel"), QStringLiteral("f"),
                        QStringLiteral("0.5")));
    ASSERT_TRUE(waitFor([&] { return device->whiteLevel == 127; }, 5000));
    ButtonWidget *strip1 = device->strips[0].button;
    ASSERT_NE(strip1, nullptr);
    ASSERT_TRUE(waitFor([&] { return strip1->isVisible(); }, 10000));
    fake.clear();
    QTest::mouseMove(strip1, strip1->rect().center());
    ASSERT_TRUE(waitFor([&] { return !lastStrip0(fake, stripBytes).isEmpty(); }, 5000));
    QTest::mouseMove(form, QPoint(2, 2));
    fake.silent();
}
