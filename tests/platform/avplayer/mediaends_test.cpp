// How the player ends media that end badly: a clip of one frame, data that
// stops before its index's end (and a file that is still being written),
// links that never answer or go quiet. Each end is reported once, with one
// log line naming the medium.
#include "platform/avplayer/avplayer.h"
#include "media_fixture.h"
#include "sources/mediamaking.h"
#include "support/testutil.h"
#include "support/threadlogcapture.h"

#include <QDateTime>
#include <QDir>
#include <QHostAddress>
#include <QUdpSocket>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace kovra::av;
using namespace kovra::av::test;
using namespace kovra::test::mediaends;
using kovra::test::ThreadLogCapture;
using kovra::test::waitFor;

namespace {

void settle(int ms) { waitFor([] { return false; }, ms); }

// A loopback UDP port nobody had a moment ago; 0 when none could be bound.
quint16 unusedUdpPort()
{
    QUdpSocket socket;
    return socket.bind(QHostAddress(QHostAddress::LocalHost), 0) ? socket.localPort() : 0;
}

// numberedClip() with its index in front, so that a cut copy still opens.
QString faststartClip()
{
    const QString path = QDir(mediaDir()).filePath(QStringLiteral("numbered_faststart.mp4"));
    if (!QFile::exists(path))
        runFFmpeg({"-i", numberedClip(), "-c", "copy", "-movflags", "+faststart", path});
    return path;
}

bool setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

struct EndsTest : ::testing::Test
{
    ManualClock clock;
    RecordingRenderer renderer;
    AVPlayer player;
    MediaMaker media{mediaDir()};

    void SetUp() override
    {
        player.setMasterClock(&clock);
        player.setRenderer(&renderer);
    }
    // Runs the clock to `seconds` in steps a player can follow.
    void runClockTo(double seconds, const std::function<bool()> &until = {})
    {
        for (double t = clock.value(); t < seconds && !(until && until()); t += 0.1) {
            clock.set(t);
            settle(10);
        }
        clock.set(seconds);
    }
};

} // namespace

// A clip of one frame, started after it was loaded paused, reaches its end
// once and, paused there, stays quiet.
TEST(PlayerEnds, OneFrameClipEndsOnceStarted)
{
    const QString one = QDir(mediaDir()).filePath(QStringLiteral("one_end.mp4"));
    if (!QFile::exists(one)) {
        ASSERT_TRUE(runFFmpeg({"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=25", "-frames:v", "1", "-c:v",
                               "libx264", "-pix_fmt", "yuv420p", one}));
    }
    // The player's own clock: it only runs once something starts it.
    RecordingRenderer renderer;
    AVPlayer player;
    player.setRenderer(&renderer);
    player.setFile(one);
    player.setAutoStart(false);
    player.setRepeat(-1);
    int stops = 0;
    QObject::connect(&player, &AVPlayer::stopPositionReached, &player, [&] {
        ++stops;
        player.pause(true); // as a clip that ends in its deck
    }, Qt::DirectConnection);
    QSignalSpy loaded(&player, &AVPlayer::loaded);
    player.play();
    ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }));
    player.playNextFrame();
    ASSERT_TRUE(waitFor([&] { return renderer.count() > 0; }));
    settle(200);
    EXPECT_EQ(stops, 0);
    player.pause(false);
    ASSERT_TRUE(waitFor([&] { return stops == 1; }, 5000));
    const int shown = renderer.count();
    settle(500);
    EXPECT_EQ(stops, 1);
    EXPECT_LE(renderer.count(), shown + 1);
}

// A file whose data stops at 40 % of what its index lists ends there: the
// last frame it has is held, the end is reported, and one line names the
// file and where it stopped, however often the clip wraps over it.
TEST_F(EndsTest, DataThatStopsShortEndsTheClipWithOneLine)
{
    const QString cut = media.cutInData(faststartClip(), QStringLiteral("cut40_old.mp4"), 0.4);
    ASSERT_FALSE(cut.isEmpty());
    ASSERT_TRUE(setModified(cut, QDateTime::currentDateTime().addSecs(-60)));
    ThreadLogCapture log;
    QSignalSpy stopReached(&player, &AVPlayer::stopPositionReached);
    QSignalSpy startReached(&player, &AVPlayer::startPositionReached);
    player.setFile(cut);
    player.setRepeat(-1);
    player.play();
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 0; }));
    EXPECT_EQ(player.duration(), 4000) << "the index still lists every frame";
    runClockTo(4.0, [&] { return stopReached.count() > 0; });
    ASSERT_TRUE(waitFor([&] { return stopReached.count() == 1; }, 5000)) << log.all().toStdString();
    // The frames it has, then the wrap to the first.
    const std::vector<int> shown = renderer.numbers();
    const int furthest = *std::max_element(shown.begin(), shown.end());
    EXPECT_GT(furthest, 5) << ::testing::PrintToString(shown);
    EXPECT_LT(furthest, 60) << ::testing::PrintToString(shown);
    EXPECT_EQ(log.count(QStringLiteral("Media %1 ends short at ").arg(cut)), 1) << log.all().toStdString();
    EXPECT_EQ(log.count(QStringLiteral(" of 4.00 s: end of data")), 1) << log.all().toStdString();
    // Round after round over the same cut: still one line.
    ASSERT_TRUE(waitFor([&] { return startReached.count() == 1; }));
    clock.set(0.0);
    runClockTo(4.0, [&] { return stopReached.count() > 1; });
    ASSERT_TRUE(waitFor([&] { return stopReached.count() == 2; }, 5000));
    EXPECT_EQ(log.count(QStringLiteral("ends short")), 1) << log.all().toStdString();
}

// A file cut short that is still being written is not damaged: its end
// waits while the data keeps coming and the clip plays on to its real end.
TEST_F(EndsTest, FileStillGrowingPlaysOnToItsEnd)
{
    QByteArray bytes;
    const QPair<qint64, qint64> mdat = MediaMaker::topBox(faststartClip(), "mdat", &bytes);
    ASSERT_GT(mdat.second, 0);
    // The index and the first frames, as a copy in progress leaves it.
    const int written = int(mdat.first + mdat.second / 2);
    const QString growing = media.writeBytes(QStringLiteral("growing.mp4"), bytes.left(written));
    ASSERT_FALSE(growing.isEmpty());
    ThreadLogCapture log;
    QSignalSpy stopReached(&player, &AVPlayer::stopPositionReached);
    player.setFile(growing);
    player.setRepeat(0);
    player.play();
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 0; }));
    runClockTo(2.0);
    settle(300);
    const int before = renderer.last();
    EXPECT_LT(before, 99);
    EXPECT_EQ(stopReached.count(), 0) << "waits for more data";
    // The writer goes on in pieces, well within the quiet bound.
    QFile out(growing);
    ASSERT_TRUE(out.open(QIODevice::Append));
    const int piece = std::max(1, (bytes.size() - written) / 6);
    for (int at = written; at < bytes.size(); at += piece) {
        settle(300);
        out.write(bytes.mid(at, piece));
        out.flush();
        runClockTo(clock.value() + 0.3);
    }
    out.close();
    runClockTo(4.0, [&] { return stopReached.count() > 0; });
    ASSERT_TRUE(waitFor([&] { return stopReached.count() == 1; }, 10000)) << log.all().toStdString();
    EXPECT_EQ(renderer.last(), 99);
    EXPECT_EQ(log.count(QStringLiteral("ends short")), 0) << log.all().toStdString();
}

// A file emptied in place while it plays: the wrap at its end finds no
// frame to land on, and lands all the same on the last picture, so that a
// deck waiting for the start position to end the clip goes on.
TEST_F(EndsTest, WrapThatFindsNoFrameStillReachesTheStart)
{
    // Moving pictures: its start is soon out of the reader's buffer.
    const QString ts = QDir(mediaDir()).filePath(QStringLiteral("emptied.ts"));
    QFile::remove(ts);
    ASSERT_TRUE(runFFmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=10", "-c:v", "libx264", "-pix_fmt",
                           "yuv420p", "-g", "25", "-f", "mpegts", ts}));
    ThreadLogCapture log;
    QSignalSpy startReached(&player, &AVPlayer::startPositionReached);
    int stops = 0;
    QObject::connect(&player, &AVPlayer::stopPositionReached, &player, [&] {
        ++stops;
        player.pause(true); // as a clip that ends in its deck
    }, Qt::DirectConnection);
    player.setFile(ts);
    player.setRepeat(-1);
    player.play();
    ASSERT_TRUE(waitFor([&] { return renderer.count() > 0; }));
    ASSERT_TRUE(player.isSeekable());
    // Played past what the reader still buffers of the start.
    runClockTo(3.0);
    ASSERT_TRUE(QFile::resize(ts, 0));
    runClockTo(10.5, [&] { return stops > 0; });
    ASSERT_TRUE(waitFor([&] { return stops == 1; }, 10000)) << log.all().toStdString();
    EXPECT_TRUE(waitFor([&] { return startReached.count() == 1; }, 5000)) << log.all().toStdString();
    EXPECT_FALSE(player.isSeeking());
    settle(300);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(startReached.count(), 1);
}

// Links that never answer fail to load once the open timeout has passed;
// a stream that goes quiet ends after the read timeout with one line.
TEST(PlayerEnds, DeadLinksFailWithinTheOpenTimeout)
{
    SilentServer silent;
    ASSERT_TRUE(silent.listen());
    const quint16 quietPort = unusedUdpPort();
    ASSERT_NE(quietPort, 0);
    const QStringList links{QStringLiteral("udp://127.0.0.1:%1").arg(quietPort),
                            QStringLiteral("http://127.0.0.1:%1/live.ts").arg(silent.port())};
    for (const QString &link : links) {
        SCOPED_TRACE(link.toStdString());
        ThreadLogCapture log;
        AVPlayer player;
        player.setFile(link);
        player.setOpenTimeout(1500);
        player.setReadTimeout(1000);
        QSignalSpy failed(&player, &AVPlayer::loadFailed);
        QElapsedTimer t;
        t.start();
        player.play();
        ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }, 10000));
        EXPECT_GE(t.elapsed(), 1400);
        EXPECT_LT(t.elapsed(), 6000);
        EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("no answer within 1.5 s"));
        EXPECT_EQ(log.count(QStringLiteral("Media %1 failed to load: no answer within 1.5 s").arg(link)), 1)
            << log.all().toStdString();
    }
}

TEST(PlayerEnds, StreamThatGoesQuietEndsAfterTheReadTimeout)
{
    if (!missingEncoder({QStringLiteral("mpeg2video")}).isEmpty())
        GTEST_SKIP() << "ffmpeg has no mpeg2video encoder";
    const quint16 port = unusedUdpPort();
    ASSERT_NE(port, 0);
    UdpSender sender;
    ASSERT_TRUE(sender.start(port, Qt::green));
    ThreadLogCapture log;
    RecordingRenderer renderer;
    AVPlayer player;
    player.setRenderer(&renderer);
    const QString link = QStringLiteral("udp://127.0.0.1:%1").arg(port);
    player.setFile(link);
    player.setOptionsForFormat({{"avformat", QVariantHash{{"overrun_nonfatal", "1"}, {"fifo_size", "8192"}}}});
    player.setReadTimeout(1000);
    QSignalSpy stopReached(&player, &AVPlayer::stopPositionReached);
    player.play();
    ASSERT_TRUE(waitFor([&] { return renderer.count() > 5; }, 20000)) << log.all().toStdString();
    sender.stop();
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(waitFor([&] { return stopReached.count() == 1; }, 10000)) << log.all().toStdString();
    EXPECT_LT(t.elapsed(), 6000);
    EXPECT_EQ(log.count(QStringLiteral("Media %1 ends short at ").arg(link)), 1) << log.all().toStdString();
    EXPECT_EQ(log.count(QStringLiteral(": no data for 1 s")), 1) << log.all().toStdString();
    EXPECT_TRUE(player.isEnded());
}

// Data that stays damaged (packets that decode to nothing but errors) for
// longer than the bound ends the clip with one line, as the end of the data
// would; a short damaged stretch plays through (DamagedMiddlePlaysOnToTheEnd).
TEST_F(EndsTest, DecodeErrorsThatGoOnEndTheClip)
{
    QByteArray bytes;
    const QPair<qint64, qint64> mdat = MediaMaker::topBox(longNumberedClip(), "mdat", &bytes);
    ASSERT_GT(mdat.second, 0);
    // From a quarter of the media data to its end: noise.
    for (qint64 i = mdat.first + 8 + mdat.second / 4; i < mdat.first + mdat.second; ++i)
        bytes[int(i)] = char((i * 7919) >> 3);
    const QString damaged = media.writeBytes(QStringLiteral("damaged_long.mp4"), bytes);
    ASSERT_FALSE(damaged.isEmpty());
    ThreadLogCapture log;
    QSignalSpy stopReached(&player, &AVPlayer::stopPositionReached);
    player.setFile(damaged);
    player.setRepeat(0);
    player.play();
    ASSERT_TRUE(waitFor([&] { return player.isLoaded(); }));
    runClockTo(24.0, [&] { return stopReached.count() > 0; });
    ASSERT_TRUE(waitFor([&] { return stopReached.count() == 1; }, 10000)) << log.all().toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Media %1 ends short at ").arg(damaged)), 1) << log.all().toStdString();
    EXPECT_EQ(log.count(QStringLiteral(": decode errors for 5 s")), 1) << log.all().toStdString();
    EXPECT_LT(player.position(), 20000);
}
