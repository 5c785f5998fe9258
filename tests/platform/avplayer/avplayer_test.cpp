/*
 * Drives the player and the frame extractor over generated clips and checks which frames appear,
 * when, and which signals report it. The numbered clip has 100 frames at 25 fps, so frame n starts
 * at n times 40 ms and a shown number can be compared directly with the clock. Most player tests
 * set a manual clock, wait for an expected frame, then keep processing events a little longer to
 * catch a frame that should not come. Clock, renderer and file are set before play(), which starts
 * the loading. The extractor tests use the signals and the global thread pool instead of a clock.
 */
#include "platform/avplayer/avplayer.h"
#include "platform/avplayer/videoframeextractor.h"
#include "media_fixture.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <limits>

using namespace kovra::av;
using namespace kovra::av::test;
using kovra::test::waitFor;

namespace {

// Keeps processing events for `ms` so that a wrong frame would show up.
void settle(int ms = 150)
{
    // The condition is never true, so the wait runs its full time; its result means nothing and is
    // dropped.
    waitFor([] { return false; }, ms);
}

// Gives each test a player with the numbered clip set but not yet loaded, so a test can still
// change options, repeat or file before play().
class PlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clip = numberedClip();
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so a clip that could not
        // be made fails here and not as a timeout later.
        ASSERT_TRUE(QFile::exists(clip));
        player.setMasterClock(&clock);
        player.setRenderer(&renderer);
        player.setFile(clip);
    }
    // Loads paused, with the first frame shown.
    void loadPaused()
    {
        // Must come before play(), or the player would start running once loaded.
        player.setAutoStart(false);
        QSignalSpy loaded(&player, &AVPlayer::loaded);
        player.play();
        ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }));
        // Loading alone is not relied on to show a picture; this asks for frame 0, so callers
        // start from a known position.
        player.playNextFrame();
        ASSERT_TRUE(waitFor([&] { return renderer.last() == 0; }));
    }

    QString clip;
    ManualClock clock;
    RecordingRenderer renderer;
    // Last member, hence destroyed first, before the clock and renderer it refers to.
    AVPlayer player;
};

} // namespace

TEST_F(PlayerTest, ReportsWhatTheMediaIs)
{
    QSignalSpy loaded(&player, &AVPlayer::loaded);
    player.setVideoDecoderPriority({"VAAPI", "DXVA", "FFmpeg"});
    // Nested by consumer: the inner hash under "avcodec" is the part meant for the decoder.
    player.setOptionsForVideoCodec({{"avcodec", QVariantHash{{"threads", 2u}}}});
    player.setAutoStart(false);
    player.play();
    ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }));
    const Statistics s = player.statistics();
    EXPECT_EQ(s.video.width, 64);
    EXPECT_EQ(s.video.height, 48);
    EXPECT_DOUBLE_EQ(s.video.frameRate, 25.0);
    EXPECT_EQ(s.video.codec, "h264");
    EXPECT_EQ(s.video.pixelFormat, "yuv420p");
    EXPECT_FALSE(s.video.hasAlpha);
    // No GPU here: VA-API gives way to software decoding.
    EXPECT_EQ(s.video.decoder, "FFmpeg");
    EXPECT_EQ(s.durationMs, 4000);
    EXPECT_TRUE(s.seekable);
    EXPECT_EQ(s.audioStreamCount, 0);
    EXPECT_TRUE(player.isSeekable());
    // With no stop position set, it equals the duration: 100 frames of 40 ms.
    EXPECT_EQ(player.stopPosition(), 4000);
}

// The codec options reach the decoder: FFmpeg runs the threads asked for.
TEST(PlayerThreads, DecoderOpensWithTheRequestedThreadCount)
{
    const QString clip = numberedClip();
    // The first and last rows both expect one thread: with no option, and with a thread count
    // filed under "avformat", which must not leak into the decoder.
    struct Case
    {
        const char *name;
        QVariantHash options;
        int threads;
    } cases[] = {
        {"no option", {}, 1},
        {"one thread", {{"avcodec", QVariantHash{{"threads", 1u}}}}, 1},
        {"two threads", {{"avcodec", QVariantHash{{"threads", 2u}}}}, 2},
        {"three threads", {{"avcodec", QVariantHash{{"threads", 3u}}}}, 3},
        {"options of another consumer", {{"avformat", QVariantHash{{"threads", 3u}}}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        RecordingRenderer renderer;
        AVPlayer player;
        player.setMasterClock(&clock);
        player.setRenderer(&renderer);
        player.setFile(clip);
        // Set before play(), since the decoder is opened during loading and its thread count is
        // read right after.
        player.setOptionsForVideoCodec(c.options);
        player.setAutoStart(false);
        QSignalSpy loaded(&player, &AVPlayer::loaded);
        player.play();
        ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }));
        EXPECT_EQ(player.statistics().video.threads, c.threads);
    }
}

TEST_F(PlayerTest, FramesFollowTheMasterClock)
{
    QSignalSpy started(&player, &AVPlayer::started);
    player.play();
    ASSERT_TRUE(waitFor([&] { return started.count() == 1 && renderer.last() == 0; }));
    // The clock has not moved, so frame 1 must not appear however long the player runs.
    settle();
    EXPECT_EQ(renderer.last(), 0);
    // A clock that moves in small steps shows every frame as it falls due.
    for (double t = 0.01; t < 0.5; t += 0.01) {
        clock.set(t);
        waitFor([] { return false; }, 5);
    }
    clock.set(0.5); // frame 12 starts at 0.48 s, frame 13 at 0.52 s
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 12; }));
    settle();
    EXPECT_EQ(renderer.last(), 12);
    // Frames 0 to 12, each once: the comparison fails on a skipped frame as well as on a repeated
    // one.
    std::vector<int> expected(13);
    for (int i = 0; i < 13; ++i)
        expected[i] = i;
    EXPECT_EQ(renderer.numbers(), expected);
    // The position is the start of the shown frame, 12 times 40 ms, and not the clock's 500 ms.
    EXPECT_EQ(player.position(), 480);
    // A clock far ahead: late frames are skipped to catch up, in order.
    clock.set(2.0);
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 50; }));
    settle();
    EXPECT_EQ(renderer.last(), 50);
    const std::vector<int> shown = renderer.numbers();
    // Which frames were skipped depends on machine speed, so only their order is checked.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(player.position(), 2000);
}

TEST_F(PlayerTest, PausedPlayerWaitsWhateverTheClock)
{
    player.play();
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 0; }));
    player.pause(true);
    EXPECT_TRUE(player.isPaused());
    clock.set(2.0);
    settle();
    EXPECT_EQ(renderer.last(), 0);
    player.pause(false);
    // Time that passed on the clock during the pause counts: playback goes straight to frame 50,
    // due at 2.0 s, instead of going on from frame 1.
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 50; }));
}

TEST_F(PlayerTest, SeekAndStepLandOnTheFrame)
{
    loadPaused();
    // Rows run in order on one player, and each step starts where the one before ended: stepping
    // forward from 25 gives 26. A seek picks the nearest frame, 1010 ms giving 25, and a target
    // beyond the end gives the last one. The seek to 480 ms only sets up the unnamed step back
    // after it.
    const struct {
        const char *what;
        std::function<void(AVPlayer &)> act;
        int frame;
    } steps[] = {
        {"seek to a frame between key frames", [](AVPlayer &p) { p.seek(2000); }, 50},
        {"seek to the nearest frame", [](AVPlayer &p) { p.seek(1010); }, 25},
        {"step forward", [](AVPlayer &p) { p.stepForward(); }, 26},
        {"step forward again", [](AVPlayer &p) { p.stepForward(); }, 27},
        {"step backward", [](AVPlayer &p) { p.stepBackward(); }, 26},
        {"step backward over a key frame", [](AVPlayer &p) { p.seek(480); }, 12},
        {"", [](AVPlayer &p) { p.stepBackward(); }, 11},
        {"seek beyond the end", [](AVPlayer &p) { p.seek(9000); }, 99},
        {"seek to the start", [](AVPlayer &p) { p.seek(0); }, 0},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        // Empties the record so that the comparison below sees this step's frames alone.
        renderer.clear();
        s.act(player);
        // Both conditions are needed: a frame must have been shown, and the seek must be over
        // before the next step acts.
        ASSERT_TRUE(waitFor([&] { return renderer.count() > 0 && !player.isSeeking(); }));
        settle(60);
        // Exactly one frame may appear. Frames decoded on the way to the target, from the key
        // frame before it, must not be shown.
        EXPECT_EQ(renderer.numbers(), std::vector<int>{s.frame});
        EXPECT_TRUE(player.isPaused());
        // After the seek to 9000 ms the position is 3960, the start of frame 99, not the time
        // asked for.
        EXPECT_EQ(player.position(), std::min(s.frame * 40, 3960));
    }
}

TEST_F(PlayerTest, EndOfClipIsReportedAndTheLastFrameHeld)
{
    QSignalSpy stopReached(&player, &AVPlayer::stopPositionReached);
    // Zero repeats, so reaching the stop position ends playback instead of wrapping.
    player.setRepeat(0);
    player.play();
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 0; }));
    // Within frame 99, which runs from 3.96 s to 4.0 s.
    clock.set(3.99);
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 99; }));
    settle();
    EXPECT_EQ(stopReached.count(), 0); // the last frame lasts until 4.0 s
    clock.set(4.0);
    ASSERT_TRUE(waitFor([&] { return stopReached.count() == 1; }));
    // The end also pauses the player, without a call to pause().
    EXPECT_TRUE(player.isEnded());
    EXPECT_TRUE(player.isPaused());
    settle();
    EXPECT_EQ(renderer.last(), 99);
}

TEST_F(PlayerTest, StopPositionWrapsToTheStartPosition)
{
    QSignalSpy startReached(&player, &AVPlayer::startPositionReached);
    QSignalSpy stopReached(&player, &AVPlayer::stopPositionReached);
    player.setRepeat(-1);
    // The range from 400 to 1000 ms covers frames 10 to 24; frame 25 starts at the stop position
    // itself and is left out.
    player.setStartPosition(400);
    player.setStopPosition(1000);
    player.play();
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 0; }));
    // The first frame shown is 0 even with a start position set, so the test seeks into the range
    // itself.
    player.seek(400);
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 10; }));
    renderer.clear();
    // Frame 24 is due at 0.96 s and lasts until 1.0 s, so the stop must not be reported yet.
    clock.set(0.96);
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 24; }));
    settle();
    EXPECT_EQ(stopReached.count(), 0);
    clock.set(1.0);
    // Wraps: frame 10 again, and the start is reported once it is shown.
    ASSERT_TRUE(waitFor([&] { return startReached.count() == 1; }));
    EXPECT_EQ(stopReached.count(), 1);
    EXPECT_EQ(renderer.last(), 10);
    // The record was cleared after the seek, so this covers the run up to the stop and the wrap.
    for (int n : renderer.numbers())
        EXPECT_LT(n, 25);
    EXPECT_FALSE(player.isPaused());
    // Adds to whatever the clock reads after the wrap: 0.2 s is five frames, from 10 to 15.
    clock.set(clock.value() + 0.2);
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 15; }));
}

TEST_F(PlayerTest, OnceStopPausesInTheDecoderThreadOnTheLastFrame)
{
    // The way a clip that plays once holds its last picture: pause directly
    // when the end is reported, before anything else is shown.
    std::vector<int> shownAtStop;
    // With a direct connection the slot runs in the emitting thread, before the emit returns. A
    // queued one would run later in the test thread, when the player could already have wrapped.
    QObject::connect(&player, &AVPlayer::stopPositionReached, &player, [&] {
        // Copied before pausing, so it holds what was on screen at the moment of the stop.
        shownAtStop = renderer.numbers();
        player.pause(true);
    }, Qt::DirectConnection);
    QSignalSpy startReached(&player, &AVPlayer::startPositionReached);
    player.setRepeat(-1);
    player.play();
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 0; }));
    // Frame 95 starts at 3800 ms, which leaves a short run to the end.
    player.seek(3800);
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 95; }));
    clock.set(4.5);
    ASSERT_TRUE(waitFor([&] { return startReached.count() == 1; }));
    // Must be fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(shownAtStop.empty());
    EXPECT_EQ(shownAtStop.back(), 99) << ::testing::PrintToString(renderer.numbers());
    EXPECT_TRUE(player.isPaused());
    // The wrap shows the start frame, then nothing moves while paused.
    EXPECT_EQ(renderer.last(), 0);
    clock.set(6.0);
    settle();
    EXPECT_EQ(renderer.last(), 0);
}

TEST_F(PlayerTest, BrokenMediaFailsToLoad)
{
    const QString garbage = mediaDir() + "/garbage.mp4";
    {
        // The inner block closes the file, which flushes its data, before a player opens it.
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes follow from the index alone, so each run gets the same file: index 1 gives
        // 7919 >> 3 = 989, of which the low byte 221 is kept.
        QByteArray bytes(64 * 1024, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) >> 3);
        f.write(bytes);
    }
    const QString truncated = mediaDir() + "/truncated.mp4";
    {
        QFile src(numberedClip());
        ASSERT_TRUE(src.open(QIODevice::ReadOnly));
        QFile f(truncated);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(src.read(src.size() / 3)); // mp4 index at the end: cut off
    }
    // Four ways to fail: no file, no known container, a container without its index, and an
    // unknown device.
    const QStringList paths{mediaDir() + "/missing.mp4", garbage, truncated,
                            "avdevice://nosuchdevice:x"};
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        // A new player per path, so each count of 1 belongs to this path alone.
        AVPlayer p;
        QSignalSpy failed(&p, &AVPlayer::loadFailed);
        QSignalSpy loaded(&p, &AVPlayer::loaded);
        p.setFile(path);
        p.play();
        ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }));
        // The first argument of the signal is the message, which must say something.
        EXPECT_FALSE(failed.at(0).at(0).toString().isEmpty());
        EXPECT_EQ(loaded.count(), 0);
        EXPECT_FALSE(p.isLoaded());
    }
}

TEST_F(PlayerTest, DamagedMiddlePlaysOnToTheEnd)
{
    const QString damaged = mediaDir() + "/damaged.mp4";
    {
        QFile src(numberedClip());
        ASSERT_TRUE(src.open(QIODevice::ReadOnly));
        QByteArray bytes = src.readAll();
        // Overwrites the bytes from one third to one half of the file; at 6000 bytes that is 2000
        // to 2999. The index at the end stays intact, so the clip still loads.
        for (int i = bytes.size() / 3; i < bytes.size() / 2; ++i)
            bytes[i] = char(i * 31);
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QSignalSpy stopReached(&player, &AVPlayer::stopPositionReached);
    player.setFile(damaged);
    player.play();
    ASSERT_TRUE(waitFor([&] { return player.isLoaded(); }));
    // Stops early once the end is reported, since damaged data may change how playback gets there.
    for (double t = 0.0; t <= 4.0 && stopReached.count() == 0; t += 0.1) {
        clock.set(t);
        waitFor([] { return false; }, 10);
    }
    // The steps of 0.1 add up inexactly and may end just short of 4.0, so the stop time is set
    // exactly.
    clock.set(4.0);
    ASSERT_TRUE(waitFor([&] { return stopReached.count() == 1; }));
    // How many frames survive depends on the decoder, so any picture at all will do.
    EXPECT_GT(renderer.count(), 0);
}

TEST_F(PlayerTest, UnloadWhileWaitingForTheClockReturns)
{
    player.play();
    // Frame 0 is up and the clock stands still, so the player is now waiting for frame 1 to fall
    // due.
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 0; }));
    QElapsedTimer t;
    t.start();
    player.unload();
    // unload() has to break off that wait; if it waited for the clock to move, it would not return
    // here.
    EXPECT_LT(t.elapsed(), 500);
    EXPECT_FALSE(player.isLoaded());
    // And it plays again after a new load.
    renderer.clear();
    player.play();
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 0; }));
}

TEST(Player, LiveInputPlaysToItsEnd)
{
    AVPlayer player;
    RecordingRenderer renderer;
    QSignalSpy loaded(&player, &AVPlayer::loaded);
    QSignalSpy stopReached(&player, &AVPlayer::stopPositionReached);
    // Half a second at 50 fps makes 25 frames. The scale filter gives an odd size, checked below
    // on the frame received.
    player.setFile("avdevice://lavfi:testsrc2=size=64x32:rate=50:duration=0.5,scale=65:33");
    player.setRenderer(&renderer);
    // Asks for endless repeat, yet an input that cannot seek has to end.
    player.setRepeat(-1);
    player.setBufferMode(AVPlayer::BufferMode::Packets);
    player.setBufferValue(1);
    player.setBufferMax(10);
    player.play();
    ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }));
    EXPECT_FALSE(player.isSeekable());
    EXPECT_LE(player.buffered(), 10);
    ASSERT_TRUE(waitFor([&] { return stopReached.count() == 1; }));
    EXPECT_TRUE(player.isEnded()); // nothing to wrap to
    EXPECT_EQ(renderer.lastFrame().size(), QSize(65, 33));
    // Up to five of the 25 frames may be dropped, as this player runs on its own clock.
    EXPECT_GE(renderer.count(), 20);
}

TEST(Player, OwnClockRunsInRealTimeTimesTheSpeed)
{
    // Frame 10 starts at 400 ms of media time, reached after 400 ms at speed 1 and 200 ms at speed
    // 2.
    const struct {
        double speed;
        qint64 dueMs; // frame 10
    } cases[] = {{1.0, 400}, {2.0, 200}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.speed);
        AVPlayer player;
        RecordingRenderer renderer;
        player.setFile(numberedClip());
        player.setRenderer(&renderer);
        player.setSpeed(c.speed);
        QElapsedTimer t;
        // Started before play(), so loading counts too; it can only lengthen the time and cannot
        // break the lower bound.
        t.start();
        player.play();
        // At least 10, since a slow machine may skip frame 10 itself.
        ASSERT_TRUE(waitFor([&] { return renderer.last() >= 10; }));
        EXPECT_GE(t.elapsed(), c.dueMs - 20);
        EXPECT_LT(t.elapsed(), c.dueMs + 1000);
    }
}

TEST(Player, ForcedFrameRateTimesFramesByTheirCount)
{
    // A 50 fps live input shown at 25 fps: frame n is due at n / 25 s.
    ManualClock clock;
    AVPlayer player;
    RecordingRenderer renderer;
    player.setMasterClock(&clock);
    player.setRenderer(&renderer);
    player.setFrameRate(25.0);
    player.setFile("avdevice://lavfi:testsrc2=size=64x32:rate=50:duration=2");
    player.play();
    ASSERT_TRUE(waitFor([&] { return renderer.count() == 1; }));
    for (double t = 0.0; t < 0.4; t += 0.01) {
        clock.set(t);
        waitFor([] { return false; }, 5);
    }
    clock.set(0.4);
    // Frames 0 to 10 are due by 0.4 s, which makes 11. At the input's own 50 fps it would be 21.
    ASSERT_TRUE(waitFor([&] { return renderer.count() == 11; }));
    settle();
    EXPECT_EQ(renderer.count(), 11);
    EXPECT_EQ(player.position(), 400);
}

TEST(FrameExtractor, TakesTheFrameAtThePosition)
{
    // The nearest frame is taken: 1990 ms is 49.75 frames and gives 50. Past the end, 10000 ms
    // gives the last frame.
    const struct {
        qint64 ms;
        int frame;
    } cases[] = {{0, 0}, {2000, 50}, {1990, 50}, {3960, 99}, {10000, 99}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ms);
        VideoFrameExtractor extractor;
        QSignalSpy extracted(&extractor, &VideoFrameExtractor::frameExtracted);
        extractor.setSource(numberedClip());
        // Setting the source and then the position is enough to start the work; this test does not
        // call extract().
        extractor.setPosition(c.ms);
        ASSERT_TRUE(waitFor([&] { return extracted.count() == 1; }));
        const VideoFrame frame = extracted.at(0).at(0).value<VideoFrame>();
        EXPECT_EQ(frameNumber(frame), c.frame);
        EXPECT_FALSE(frame.toImage().isNull());
    }
}

TEST(FrameExtractor, ReportsAFileItCannotRead)
{
    VideoFrameExtractor extractor;
    QSignalSpy failed(&extractor, &VideoFrameExtractor::error);
    extractor.setSource(mediaDir() + "/missing.mp4");
    // No position is set here, so the work is asked for explicitly.
    extractor.extract();
    ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }));
}

// Deleting the extractor gives up its work and drops a result that was
// ready but not yet delivered; kept alive, the same work is delivered.
TEST(FrameExtractor, DeletedWhileWorkingDropsTheResult)
{
    // The points at which the extractor is deleted: after delivery, during the work, and between
    // the end of the work and the delivery.
    enum When { Kept, WhileDecoding, ResultPending };
    const struct {
        const char *name;
        QString source;
        qint64 ms;
        When when;
    } cases[] = {
        {"kept", numberedClip(), 2000, Kept},
        // An endless source and a position it never reaches: only the
        // deletion can end the work.
        {"deleted while decoding", "avdevice://lavfi:testsrc2=size=64x32:rate=25",
         std::numeric_limits<qint64>::max() / 4, WhileDecoding},
        {"deleted with the result pending", numberedClip(), 2000, ResultPending},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Lives in the test thread, so a result sent from a pool thread waits in this thread's
        // event queue until events are processed.
        QObject receiver;
        int delivered = 0;
        // A plain pointer, because the moment of deletion is what the cases vary.
        auto *extractor = new VideoFrameExtractor;
        QObject::connect(extractor, &VideoFrameExtractor::frameExtracted, &receiver, [&] { ++delivered; });
        QObject::connect(extractor, &VideoFrameExtractor::error, &receiver, [&] { ++delivered; });
        extractor->setSource(c.source);
        extractor->setPosition(c.ms);
        if (c.when != WhileDecoding) {
            // The work ends on the pool; its result waits in the event queue.
            QThreadPool::globalInstance()->waitForDone();
        }
        if (c.when == Kept) {
            // Shows that the same work does deliver, so a count of 0 in the other cases comes from
            // the deletion.
            EXPECT_TRUE(waitFor([&] { return delivered == 1; }));
            delete extractor;
            continue;
        }
        delete extractor;
        // Nothing of the work is left running.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
        // Processes events, so a result still in the queue would be delivered and counted now.
        settle(300);
        EXPECT_EQ(delivered, 0);
    }
}

// A paused player whose clip ends where it stands (a clip of a single frame
// is always at its end) waits: it does not wrap and draw unpaced, round
// after round, until it runs again.
TEST(PlayerEnd, PausedAtTheEndOfAOneFrameClipItWaits)
{
    const QString one = QDir(mediaDir()).filePath(QStringLiteral("oneframe.mp4"));
    // Made once and reused when the file is already there.
    if (!QFile::exists(one))
        ASSERT_TRUE(runFFmpeg({"-y", "-f", "lavfi", "-i", "color=c=gray:s=64x48:r=25", "-frames:v", "1", "-c:v",
                               "libx264", "-pix_fmt", "yuv420p", one}));
    ManualClock clock;
    RecordingRenderer renderer;
    AVPlayer player;
    player.setMasterClock(&clock);
    player.setRenderer(&renderer);
    player.setFile(one);
    player.setRepeat(-1);
    QSignalSpy startReached(&player, &AVPlayer::startPositionReached);
    QSignalSpy loaded(&player, &AVPlayer::loaded);
    player.play();
    ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }));
    ASSERT_TRUE(waitFor([&] { return !renderer.numbers().empty(); }));
    player.pause(true);
    // Lets anything under way when the pause came finish before the baseline is taken.
    settle(100);
    const size_t shown = renderer.numbers().size();
    const int wraps = startReached.count();
    // Far past the single frame's 40 ms, so a player that ignored the pause would wrap again and
    // again.
    clock.set(5.0);
    settle(500);
    // One more frame and one more wrap are allowed, for a round already begun; a running loop
    // would give many in 500 ms.
    EXPECT_LE(renderer.numbers().size(), shown + 1);
    EXPECT_LE(startReached.count(), wraps + 1);
    player.pause(false);
    // Running again, the player wraps once more, so the pause held it back without ending
    // playback.
    EXPECT_TRUE(waitFor([&] { return startReached.count() > wraps; }));
}
