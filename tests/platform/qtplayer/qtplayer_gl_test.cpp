/*
 * Plays media files in a real QtPlayer and checks what reaches the frame handler, which runs in
 * the player's own thread. The handler paints each frame into a framebuffer, works out the frame
 * number from its colours and logs it with the start time and the mute state; the tests poll that
 * log from their own thread under a mutex. The tests load a file, wait for a signal, then play,
 * pause, seek or stop and wait for the log or the player state to follow. Teardown has to release
 * the framebuffer in the player thread before the player is destroyed.
 */
#include "platform/qtplayer/paintervideosurface.h"
#include "platform/qtplayer/qtplayer.h"
#include "../avplayer/media_fixture.h"
#include "support/testutil.h"

#include <QFile>
#include <QMutex>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using kovra::av::test::longClipNumber;
using kovra::av::test::longNumberedClip;
using kovra::test::waitFor;

namespace {

// Draws every frame in the player thread and keeps its number, and whether
// the media player was muted then.
struct FrameLog {
    // Guards `frames`, `muted` and `thread`, which the player thread writes while the test thread
    // reads.
    QMutex mutex;
    std::vector<std::pair<qint64, int>> frames; // start ms, number
    // Entry i belongs to frames[i]: both are appended under one lock.
    std::vector<bool> muted;
    QtPlayer *player = nullptr;
    QThread *thread = nullptr;
    // Read in the player thread without the lock, so it is set before playback starts.
    unsigned long drawMs = 0; // a slow draw, as on a loaded machine
    // Made at the first frame and reused at that size. It is created, used and reset in the player
    // thread.
    std::unique_ptr<QOpenGLFramebufferObject> fbo;

    QtPlayer::FrameHandler handler()
    {
        // Captures the log by pointer, so the log must outlive the handler's use by the player.
        return [this](QPainterVideoSurface *surface, qint64 start) {
            const QSize size = surface->frameSize();
            if (drawMs)
                QThread::msleep(drawMs);
            // Creating a framebuffer needs a current context, which the player thread has while it
            // calls the handler.
            if (!fbo)
                fbo = std::make_unique<QOpenGLFramebufferObject>(size);
            fbo->bind();
            QOpenGLContext::currentContext()->functions()->glViewport(0, 0, size.width(), size.height());
            surface->paint(nullptr, QRectF(QPointF(0, 0), size));
            const QImage image = fbo->toImage();
            fbo->release();
            // The number comes from the green level at two points of the middle row, a quarter and
            // three quarters across: x = 80 and x = 240 for a width of 320.
            const int y = size.height() / 2;
            const int number = longClipNumber(qGreen(image.pixel(size.width() / 4, y)),
                                              qGreen(image.pixel(size.width() * 3 / 4, y)));
            // Locked only after the drawing, so a slow draw does not hold up count() and last().
            QMutexLocker lock(&mutex);
            thread = QThread::currentThread();
            frames.emplace_back(start, number);
            muted.push_back(player && player->isOutputMuted());
        };
    }
    int count()
    {
        QMutexLocker lock(&mutex);
        return int(frames.size());
    }
    std::pair<qint64, int> last()
    {
        QMutexLocker lock(&mutex);
        // Start -1 and number -1 stand for an empty log.
        return frames.empty() ? std::make_pair(qint64(-1), -1) : frames.back();
    }
};

class QtPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        surface.create();
        ASSERT_TRUE(canvas.create());
        player = std::make_unique<QtPlayer>(&canvas);
        // Set before the handler is installed, because the handler reads it from the player
        // thread.
        log.player = player.get();
        // The framebuffer belongs to the player's context: it goes in the player thread.
        player->setFrameHandler(log.handler());
    }
    void TearDown() override
    {
        // The order matters. The empty handler keeps later frames from making a new framebuffer,
        // then the old one is deleted in the thread of the context, and only then does the player
        // go. The blocking call returns when the deletion is done; it would deadlock if the
        // context lived in the calling thread.
        player->setFrameHandler([this](QPainterVideoSurface *, qint64) {});
        QMetaObject::invokeMethod(player->context(), [this] { log.fbo.reset(); }, Qt::BlockingQueuedConnection);
        player.reset();
    }
    bool load(const QString &path)
    {
        // The spy is connected before setMedia(), so an early signal is not missed. Without the
        // signal the wait ends after 20 s and load() returns false.
        QSignalSpy loaded(player.get(), &QtPlayer::loaded);
        player->setMedia(path);
        return waitFor([&] { return loaded.count() > 0; }, 20000);
    }

    QOffscreenSurface surface;
    QOpenGLContext canvas;
    FrameLog log;
    std::unique_ptr<QtPlayer> player;
};

} // namespace

TEST_F(QtPlayerTest, RunsInItsOwnThreadWithASharedContext)
{
    EXPECT_EQ(player->thread()->objectName(), "QtPlayer");
    ASSERT_NE(player->context(), nullptr);
    EXPECT_TRUE(QOpenGLContext::areSharing(player->context(), &canvas));
    ASSERT_TRUE(load(longNumberedClip()));
    EXPECT_NEAR(player->duration(), 24000, 100);
    EXPECT_TRUE(player->hasVideo());
    EXPECT_FALSE(player->hasAudio());
    player->play();
    ASSERT_TRUE(waitFor([&] { return log.count() >= 5; }, 20000));
    // The player is still running and its handler goes on writing `thread`, so the read needs the
    // lock.
    QMutexLocker lock(&log.mutex);
    EXPECT_EQ(log.thread, player->thread());
}

// GStreamer waits 300 ms for a frame to be presented and ends the stream
// when the wait runs out in the middle of a draw.
TEST_F(QtPlayerTest, DrawsSlowerThanTheSinkWaitsKeepPlaying)
{
    log.drawMs = 450;
    QSignalSpy failed(player.get(), &QtPlayer::loadingFailed);
    ASSERT_TRUE(load(longNumberedClip()));
    player->play();
    // Six draws of 450 ms take at least 2.7 s, so playback has to outlast the sink's wait several
    // times.
    ASSERT_TRUE(waitFor([&] { return log.count() >= 6; }, 30000));
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(player->state(), QtPlayer::Playing);
    // Frames keep coming and move on.
    const auto [start, number] = log.last();
    // Waits for a later start time, as a repeated frame would raise the count too.
    ASSERT_TRUE(waitFor([&] { return log.last().first > start; }, 20000));
}

TEST_F(QtPlayerTest, PausedSeekShowsTheTargetAndPausesAgain)
{
    ASSERT_TRUE(load(longNumberedClip()));
    player->setVolume(100);
    player->pause();
    player->seek(1000);
    ASSERT_TRUE(waitFor([&] { return log.count() > 0 && !player->isSeeking(); }, 20000));
    EXPECT_FALSE(player->isOutputMuted());

    // 5 s ahead: the frames on the way play muted, the target is shown and
    // the player pauses there, its sound back.
    const int before = log.count();
    // `before` marks where the frames of this seek begin in the log.
    player->seek(6000);
    ASSERT_TRUE(waitFor([&] { return log.count() > before && !player->isSeeking(); }, 20000));
    EXPECT_EQ(player->state(), QtPlayer::Paused);
    const auto [start, number] = log.last();
    EXPECT_LE(std::llabs(start - 6000), QtPlayer::kSeekToleranceMs);
    // Frame 150 at 6000 ms means 25 frames a second; one frame either way is accepted.
    EXPECT_NEAR(number, 150, 1);
    {
        QMutexLocker lock(&log.mutex);
        // Includes the target frame, so the sound may come back only after that one is drawn.
        for (size_t i = size_t(before); i < log.muted.size(); ++i)
            EXPECT_TRUE(log.muted[i]) << "frame " << log.frames[i].second << " played aloud";
    }
    EXPECT_TRUE(waitFor([&] { return !player->isOutputMuted(); }));
    // Paused: no more frames come.
    const int seen = log.count();
    // A player still running would draw about seven frames in 300 ms.
    QThread::msleep(300);
    EXPECT_EQ(log.count(), seen);
}

TEST_F(QtPlayerTest, StopPositionEndsAndGoesBackToTheStart)
{
    ASSERT_TRUE(load(longNumberedClip()));
    QSignalSpy ended(player.get(), &QtPlayer::playingEnd);
    player->setStopPosition(600);
    player->play();
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }, 20000));
    const int at = log.count();
    ASSERT_TRUE(waitFor([&] { return log.count() > at + 2; }, 20000));
    // Frame 15 starts at 600 ms, so a lower number shows that playback went back and did not run
    // on past the stop position.
    EXPECT_LT(log.last().second, 15);
}

TEST_F(QtPlayerTest, NothingIsDrawnAfterStopUntilLoadedAgain)
{
    ASSERT_TRUE(load(longNumberedClip()));
    player->play();
    ASSERT_TRUE(waitFor([&] { return log.count() >= 3; }, 20000));
    player->stop();
    ASSERT_TRUE(waitFor([&] { return player->state() == QtPlayer::Stopped; }));
    // Counted only once the state is Stopped, as frames may still arrive while stop() takes
    // effect.
    const int seen = log.count();
    QThread::msleep(300);
    EXPECT_EQ(log.count(), seen);

    // Loaded again, it announces the media and draws from the start.
    ASSERT_TRUE(load(longNumberedClip()));
    player->play();
    ASSERT_TRUE(waitFor([&] { return log.count() >= seen + 3; }, 20000));
    // Below 50 means within the first two seconds of the clip.
    EXPECT_LT(log.last().second, 50);
}

// Sound alone is media too.
TEST_F(QtPlayerTest, AudioOnlyMediaLoads)
{
    const QString path = kovra::av::test::mediaDir() + "/tone.wav";
    ASSERT_TRUE(kovra::av::test::runFFmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2", "-c:a", "pcm_s16le", path}));
    QSignalSpy failed(player.get(), &QtPlayer::loadingFailed);
    ASSERT_TRUE(load(path));
    EXPECT_TRUE(player->hasAudio());
    EXPECT_FALSE(player->hasVideo());
    EXPECT_EQ(failed.count(), 0);
}

TEST_F(QtPlayerTest, BadMediaFailsOnce)
{
    const QString noise = kovra::av::test::mediaDir() + "/not_media.mp4";
    QFile f(noise);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    const QString subtitles = kovra::av::test::subtitlesOnlyFile();
    for (const QString &path : {noise, subtitles}) {
        SCOPED_TRACE(path.toStdString());
        QSignalSpy failed(player.get(), &QtPlayer::loadingFailed);
        QSignalSpy loaded(player.get(), &QtPlayer::loaded);
        player->setMedia(path);
        ASSERT_TRUE(waitFor([&] { return failed.count() > 0; }, 20000));
        // Gives a second failure time to arrive. msleep() runs no event loop, so processEvents()
        // then delivers the signals queued from other threads.
        QThread::msleep(300);
        QCoreApplication::processEvents();
        EXPECT_EQ(failed.count(), 1);
        EXPECT_EQ(loaded.count(), 0);
        player->unload();
    }
}
