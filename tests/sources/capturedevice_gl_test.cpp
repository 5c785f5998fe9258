// Device sources on real FFmpeg inputs: a listed device mapped to a lavfi
// graph, an MPEG-TS stream over UDP from ffmpeg and the X screen.
#include "support/xdisplay.h"
#include <gtest/gtest.h>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QUdpSocket>
#include <atomic>
#include <thread>

#include "params/parameter.h"
#include "platform/avplayer/avplayer.h"
#include "platform/avplayer/capturedevices.h"
#include "render/mediaclock.h"
#include "core/workcontext.h"
#include "sources/cameracapture2source.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/ffmpegdevicesource.h"
#include "sources/sourcesfactory.h"
#include "gltestsupport.h"
#include "sourcestestsupport.h"
#include "support/testutil.h"
#include "support/threadlogcapture.h"

using kovra::test::waitFor;

namespace {

// Real-time movie clocks, ticked as the controller's base clock ticks them.
class RealTimeClocks
{
public:
    RealTimeClocks() : m_thread([this] { run(); }) {}
    // The loop sees the flag after one sleep at the latest, so the join is short.
    ~RealTimeClocks()
    {
        m_stop = true;
        m_thread.join();
    }
    // Hands out a clock that is ticked from here but not owned. The detach callback takes the
    // pointer off the list and uses this object, so it must outlive the clocks.
    MediaClockBase *make()
    {
        auto *clock = new VSyncBasedClock();
        clock->setBaseRate(150.0);
        clock->setDetach([this](VSyncBasedClock *c) {
            QMutexLocker lock(&m_mutex);
            m_clocks.removeAll(c);
        });
        QMutexLocker lock(&m_mutex);
        m_clocks.append(clock);
        return clock;
    }

private:
    void run()
    {
        while (!m_stop) {
            {
                // Held through the whole round of ticks: a clock that detaches on another thread
                // waits until the round is over and is not ticked afterwards.
                QMutexLocker lock(&m_mutex);
                for (VSyncBasedClock *c : m_clocks)
                    if (c->state() == ClockAbstractBase::Running)
                        c->tick();
            }
            // 6667 microseconds is 1/150 s, matching the base rate given to the clocks. The sleep
            // is outside the lock so that make and detach can get in.
            QThread::usleep(6667);
        }
    }
    std::atomic<bool> m_stop{false};
    QMutex m_mutex;
    QList<VSyncBasedClock *> m_clocks;
    // Declared last, so the flag, mutex and list exist before the thread starts to use them.
    std::thread m_thread;
};

// Gives each test a work context, a source factory, ticking clocks and a fake device layer. The
// clock factory and the device layer are set for the whole process, so TearDown has to take them
// back.
class DeviceTest : public kovra::test::GLFixture
{
protected:
    void SetUp() override
    {
        // The base class goes first because the GL context is shared with the work context below.
        GLFixture::SetUp();
        work = std::make_unique<WorkContext>([](const QString &, const QVariant &f) { return f; });
        work->setSharedContext(&context);
        factory = std::make_unique<SourcesFactory>(work.get());
        work->setSourcesFactory(factory.get());
        MovieSourceFFmpeg::setClockFactory([this] { return clocks.make(); });
        layer = std::make_shared<kovra::av::FakeCaptureDeviceLayer>();
        kovra::av::setCaptureDeviceLayer(layer);
    }
    void TearDown() override
    {
        kovra::av::setCaptureDeviceLayer(nullptr);
        // The factory goes while the work context it was built on still exists, and before the
        // clock factory is cleared.
        factory.reset();
        MovieSourceFFmpeg::setClockFactory({});
        work.reset();
        GLFixture::TearDown();
    }
    // Sets the device and its options before load, which opens the input with them. It does not
    // wait for the result; callers poll isLoaded or isLoadFailed.
    FFmpegDeviceSource *open(const CapDeviceInfo &device, const QVariantHash &options = {})
    {
        auto *s = qobject_cast<FFmpegDeviceSource *>(
            factory->createSource(FFmpegDeviceSource::kSourceType, captureUrlText(device), QString()));
        s->setDevice(device);
        s->setOptions(options);
        s->setupGL(&context);
        s->load();
        return s;
    }
    // A Video4Linux2 device at `path` that the fake layer opens as `graph`.
    CapDeviceInfo grabber(const QString &path, const QString &graph)
    {
        layer->lavfiFor.insert(path, graph);
        CapDeviceInfo device;
        device.kind = CapDeviceInfo::Video4Linux2;
        device.name = "Fake grabber";
        device.path = path;
        device.frameRate = 25;
        return device;
    }
    // Size and rate match the lavfi graphs the tests map their grabbers to.
    static QVariantHash grabberOptions()
    {
        return {{"avformat", QVariantHash{{"video_size", "96x64"}, {"framerate", "25"}}}};
    }
    // The centre of the newest published picture; 0 before any.
    QRgb shown(FFmpegDeviceSource *s, double fx = 0.5, double fy = 0.5)
    {
        // Takes the newest picture first, so calling this repeatedly in waitFor moves through the
        // frames.
        s->takeNewFrame();
        const QSize size = s->frameSize();
        if (!s->currentTexture() || size.isEmpty())
            return 0;
        // fx and fy must stay below 1: a factor of 1 would address the column or row just past the
        // picture.
        return textureColour(s->currentTexture(), size.width(), size.height(), int(size.width() * fx),
                             int(size.height() * fy));
    }

    // Declared before the other members and thus destroyed after them, as clocks call back into
    // it.
    RealTimeClocks clocks;
    std::unique_ptr<WorkContext> work;
    std::unique_ptr<SourcesFactory> factory;
    std::shared_ptr<kovra::av::FakeCaptureDeviceLayer> layer;
};

// Compares each channel alone and ignores alpha. The tolerance absorbs rounding in colour
// conversion: an expected 0x30 (48) accepts 36 to 60.
bool near(QRgb a, QRgb b, int tolerance = 12)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
           && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

TEST_F(DeviceTest, ListedDeviceOpensPlaysAndStaysLiveOrFails)
{
    const CapDeviceInfo device = grabber("/dev/video7", "color=c=0x3080F0:s=96x64:r=25");
    FFmpegDeviceSource *s = open(device, grabberOptions());
    ASSERT_TRUE(waitFor([&] { return s->isLoaded(); }, 10000));
    EXPECT_TRUE(waitFor([&] { return s->isPlaying(); }, 5000)); // starts itself
    EXPECT_TRUE(waitFor([&] { return near(shown(s), qRgb(0x30, 0x80, 0xF0)); }, 10000)) << std::hex << shown(s);
    EXPECT_EQ(s->frameSize(), QSize(96, 64));
    EXPECT_FALSE(s->isSeekable());
    EXPECT_FALSE(s->isBufferTimerActive()); // a device buffers by packets
    EXPECT_TRUE(s->infoText().contains(QStringLiteral("Video4Linux2[FFmpeg] rawvideo 96x64"))) << s->infoText().toStdString();
    EXPECT_FALSE(s->preview().isNull());

    // A device that cannot be opened ends in a load failure, and a later
    // start does nothing.
    CapDeviceInfo gone = device;
    // The fake layer has no graph under this path, so the open fails.
    gone.path = "/dev/video-vanished";
    FFmpegDeviceSource *failed = open(gone);
    ASSERT_TRUE(waitFor([&] { return failed->isLoadFailed(); }, 10000));
    failed->start(ActionReason::User);
    EXPECT_FALSE(failed->isPlaying());
}

// A live input whose data ends in a deck ends its clip, so that the deck
// goes on; when the deck comes back to it, it opens the input again.
TEST_F(DeviceTest, LiveDataThatEndsLetsTheDeckGoOnAndOpensAgainOnTheNextStart)
{
    MixerSource::registerKinds(); // decks
    // Counts the reload messages, which tell a reopened input from one that merely kept playing.
    kovra::test::ThreadLogCapture log;
    // d=1 ends the graph after one second, which stands for live data running out.
    FFmpegDeviceSource *live = open(grabber("/dev/video8", "color=c=0x3080F0:s=96x64:r=25:d=1"), grabberOptions());
    ASSERT_TRUE(waitFor([&] { return live->isLoaded(); }, 10000));
    auto *deck = static_cast<DeckSource *>(factory->createSource(AreaSource::TypeDeck, QString(), QString()));
    ASSERT_NE(deck, nullptr);
    AreaSource *other = factory->createAndLoad(8, QStringLiteral("COLORGEN"), QString());
    ASSERT_NE(other, nullptr);
    deck->addSource(live);
    deck->addSource(other);
    live->setBehaviorAtEnd(AreaSource::ToNext);
    other->setBehaviorAtEnd(AreaSource::OnceStop);
    deck->start(ActionReason::User);
    ASSERT_TRUE(waitFor([&] { return deck->currentSource() == other; }, 15000)) << log.all().toStdString();
    EXPECT_FALSE(live->isPlaying());
    // The first pass plays the input that open had already loaded, so nothing is loaded again.
    EXPECT_EQ(log.count(QStringLiteral("Movie loading again")), 0);
    // Back to it: it opens once more, plays, and its end hands over again.
    deck->cueSource(live, ActionReason::User);
    // Checked without waiting: the reload has to be logged inside cueSource itself.
    EXPECT_EQ(log.count(QStringLiteral("Movie loading again")), 1);
    ASSERT_TRUE(waitFor([&] { return live->isLoaded() && live->isPlaying(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return deck->currentSource() == other; }, 15000)) << log.all().toStdString();
    // Running out a second time must not open the input again; only a new start does.
    EXPECT_EQ(log.count(QStringLiteral("Movie loading again")), 1);
    factory->removeSource(deck);
}

TEST_F(DeviceTest, NetworkStreamIsBufferedByTimeAndKeepsItsCacheValue)
{
    // Binding to port 0 lets the system pick a free port. The probe closes when the lambda
    // returns, so the port can be bound again; 0 reports a failure.
    const quint16 port = [] {
        QUdpSocket probe;
        return probe.bind(QHostAddress(QHostAddress::LocalHost), 0) ? probe.localPort() : quint16(0);
    }();
    ASSERT_NE(port, 0);
    const QString link = QStringLiteral("udp://127.0.0.1:%1").arg(port);
    QProcess sender;
    // -re sends at playing speed. A key frame every 5 pictures (0.2 s at 25 per second) lets a
    // receiver that joins late start decoding soon, and 1316 bytes hold seven transport packets of
    // 188.
    sender.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                            "testsrc2=s=160x120:r=25", "-t", "60", "-c:v", "mpeg2video", "-q:v", "2", "-g", "5",
                            "-f", "mpegts", link + "?pkt_size=1316"});
    ASSERT_TRUE(sender.waitForStarted());
    CapDeviceInfo stream;
    stream.kind = CapDeviceInfo::NetworkStream;
    stream.name = link;
    stream.cacheMs = 1000;
    FFmpegDeviceSource *s = open(stream, {{"avformat", QVariantHash{{"overrun_nonfatal", "1"}, {"fifo_size", "8192"}}}});
    ASSERT_TRUE(waitFor([&] { return s->isLoaded(); }, 20000)) << "failed: " << s->isLoadFailed();
    EXPECT_TRUE(s->isBufferTimerActive());
    EXPECT_TRUE(s->cacheParameter()->isVisible());
    EXPECT_TRUE(s->cacheValueParameter()->isVisible());
    // The value parameter holds twice the cache time: 1000 ms shows as 2000, which is also the
    // maximum of the cache parameter.
    EXPECT_EQ(s->cacheValueParameter()->toInt(), 2000);
    EXPECT_DOUBLE_EQ(s->cacheParameter()->maximum().toDouble(), 2000.0);
    // testsrc2 has a bright picture with coloured bars: not black.
    EXPECT_TRUE(waitFor([&] {
        const QRgb c = shown(s, 0.5, 0.8);
        return qRed(c) + qGreen(c) + qBlue(c) > 150;
    }, 15000));
    EXPECT_EQ(s->frameSize(), QSize(160, 120));
    // An odd value is halved in whole numbers: 3001 becomes 1500 ms, and the maximum follows as 2
    // x 1500 = 3000.
    s->cacheValueParameter()->setValue(3001);
    EXPECT_TRUE(waitFor([&] { return s->device().cacheMs == 1500.0f; }, 2000));
    EXPECT_DOUBLE_EQ(s->cacheParameter()->maximum().toDouble(), 3000.0);
    // The source closes its input while the sender is still running.
    s->unload();
    sender.kill();
    sender.waitForFinished();

    // Caching off: by packets, no cache parameters.
    CapDeviceInfo off = stream;
    off.cacheMs = -1;
    // This source is not loaded; the visibility follows from setDevice alone.
    FFmpegDeviceSource plain(work.get(), link, QString());
    plain.setDevice(off);
    EXPECT_FALSE(plain.cacheParameter()->isVisible());
}

// An X server of the test's own: other tests' windows share the test's
// display, and painting its root would reach them.
class OwnXServer
{
public:
    bool start()
    {
        if (m_reservation.number() < 0)
            return false;
        // With -displayfd 1 the server writes its display number to standard output once it
        // accepts clients. -noreset keeps the painted root after xsetroot, the only client so far,
        // has disconnected.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(m_reservation.number()), "-displayfd", "1",
                                                "-screen", "0", "640x480x24", "-noreset", "-nolisten", "tcp"});
        // Also ends when the server exits early; the line read below is then empty and start fails
        // without using up the timeout.
        if (!waitFor([&] { return m_server.canReadLine() || m_server.state() == QProcess::NotRunning; }, 10000))
            return false;
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty())
            return false;
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
        return true;
    }
    ~OwnXServer()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
    }
    QString display() const { return m_display; }

private:
    // Declared before the process, so the display number is given back only after the server is
    // gone.
    kovra::test::DisplayReservation m_reservation;
    QProcess m_server;
    QString m_display;
};

TEST_F(DeviceTest, ScreenGrabShowsThePaintedRoot)
{
    OwnXServer server;
    ASSERT_TRUE(server.start());
    ASSERT_EQ(QProcess::execute("xsetroot", {"-display", server.display(), "-solid", "#20C040"}), 0);
    // The grab opens the display the process names.
    const QByteArray ownDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", server.display().toLatin1());
    CapDeviceInfo screen;
    screen.kind = CapDeviceInfo::Screen;
    screen.name = "Display 1 [320x200]";
    screen.width = 320;
    screen.height = 200;
    // The capture settings of a screen: offsets become the grab origin.
    const QVariantHash options{{"framerate", "25"}, {"video_size", "320x200"}, {"offset_x", 16},
                               {"offset_y", 8}, {"draw_mouse", "1"}};
    // The 320x200 area at 16,8 ends at 336,208, well inside the 640x480 screen. The root has one
    // colour, so the picture check does not depend on the origin.
    FFmpegDeviceSource *s = open(screen, {{"avformat", options}});
    // Waits for either outcome, as the variable must stay changed until the open is over.
    const bool opened = waitFor([&] { return s->isLoaded() || s->isLoadFailed(); }, 10000);
    // Restored before the assertions: a failing ASSERT leaves the test at once, and later tests
    // would then look for a server that has ended.
    qputenv("DISPLAY", ownDisplay);
    ASSERT_TRUE(opened);
    ASSERT_FALSE(s->isLoadFailed());
    EXPECT_TRUE(waitFor([&] { return near(shown(s), qRgb(0x20, 0xC0, 0x40)); }, 10000)) << std::hex << shown(s);
    EXPECT_EQ(s->frameSize(), QSize(320, 200));
    s->unload();
}

TEST(DeviceMapping, ScreenGrabOpensX11AndLinksHidePasswords)
{
    kovra::av::InputSpec spec = kovra::av::parseInputUrl("avdevice://gdigrab:desktop");
    QVariantHash options{{"offset_x", 10}, {"offset_y", 20}, {"framerate", "30"}};
    // Replaces the format and URL and renames the two offsets to grab_x and grab_y; other options,
    // such as the frame rate, pass through.
    kovra::av::mapScreenGrab(&spec, &options);
    EXPECT_EQ(spec.format, QStringLiteral("x11grab"));
    EXPECT_EQ(spec.url, QString::fromLocal8Bit(qgetenv("DISPLAY")));
    EXPECT_EQ(options, (QVariantHash{{"grab_x", 10}, {"grab_y", 20}, {"framerate", "30"}}));
    // Only the password is masked. The user name stays, and a link without a login is unchanged.
    EXPECT_EQ(kovra::av::shownUrl("rtsp://u:p@h/x"), QStringLiteral("rtsp://u:***@h/x"));
    EXPECT_EQ(kovra::av::shownUrl("udp://127.0.0.1:1234"), QStringLiteral("udp://127.0.0.1:1234"));
}

// The camera's reading thread: made by the GL set-up, once; ended and freed
// by unload, after which a set-up opens the camera again. A camera that is
// not there delivers nothing and leaves the textures black.
TEST_F(DeviceTest, CameraThreadStartsOnceAndEndsOnUnload)
{
    // With no cameras listed the path has no description, so the display name ends after the
    // colon.
    CameraCapture2Source::setCameraLister([] { return QList<QPair<QByteArray, QString>>(); });
    CameraCapture2Source camera(work.get(), QString(), QString::fromLatin1(QByteArray("/dev/no-such-camera").toBase64()));
    EXPECT_EQ(camera.displayName(), QStringLiteral("Camera: "));
    EXPECT_FALSE(camera.isLoaded());
    // Stands for a slice that uses the camera; it is why the stop below does not close it.
    camera.addReference();
    camera.setupGL(&context);
    ASSERT_TRUE(camera.isLoaded());
    // Kept to show that a second set-up makes no new thread. The pointer is dead after unload.
    ReadFrameThread2 *thread = camera.readingThread();
    // The set-up returns before the thread has necessarily begun to read, hence the wait.
    EXPECT_TRUE(waitFor([&] { return thread->isReading(); }, 5000));
    EXPECT_TRUE(camera.isGLReady());
    EXPECT_TRUE(camera.isPlaying());
    EXPECT_EQ(thread->property("log_thread_name").toString(), QStringLiteral("Cptr"));
    camera.setupGL(&context);
    EXPECT_EQ(camera.readingThread(), thread);
    // Still used by a slice: stopping keeps the camera open.
    camera.stop(ActionReason::User);
    EXPECT_TRUE(camera.isLoaded());
    EXPECT_FALSE(camera.isPlaying());
    camera.unload();
    EXPECT_FALSE(camera.isLoaded());
    EXPECT_FALSE(camera.isGLReady());
    EXPECT_EQ(camera.currentTexture(), 0u);
    camera.setupGL(&context);
    EXPECT_TRUE(camera.isLoaded());
    camera.unload();
    // The lister is static and would otherwise stay in force for later tests.
    CameraCapture2Source::setCameraLister({});
}
