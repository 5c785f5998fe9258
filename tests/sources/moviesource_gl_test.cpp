/*
 * Plays real movie files, made by ffmpeg, through the FFmpeg movie source and checks the textures
 * it hands to the render loop. The main test movie carries its frame number in its brightness, so
 * reading one pixel tells which frame is shown. Movie clocks take their time from a driver that
 * moves only as far as a test allows, which makes "frame 12 at 0.50 s" exact although decoding
 * runs on other threads. Tests therefore start a movie, grant time, and wait until the picture
 * settles. Later tests add decks, mixers, sync devices, refused addresses and a second rendering
 * thread.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QMutex>
#include <QOffscreenSurface>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "../platform/avplayer/media_fixture.h"
#include "app/startupvalues.h"
#include "params/parameter.h"
#include "platform/avplayer/avplayer.h"
#include "render/mediaclock.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/movieparameter.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/sourcesfactory.h"
#include "sources/syncitems.h"
#include "gltestsupport.h"
#include "sourcestestsupport.h"
#include "support/testutil.h"

using kovra::av::test::mediaDir;
using kovra::av::test::runFFmpeg;
using kovra::test::waitFor;

namespace {

constexpr int kWidth = 63; // odd, and an odd chroma width
constexpr int kHeight = 48;

// 25 fps, 100 frames (4 s), yuv420p, every frame a key frame; frame N has
// luma 16 + 2N everywhere.
QString numberedMovie()
{
    // The movie is made once and then reused from the media folder. FFV1 is lossless, so the
    // brightness survives encoding exactly, and with key frames throughout a seek can land on any
    // frame.
    const QString path = mediaDir() + "/movie_numbered.mkv";
    if (!QFile::exists(path))
        runFFmpeg({"-f", "lavfi", "-i",
                   QString("color=c=black:s=64x48:r=25:d=4,scale=%1:%2,format=yuv420p,geq=lum='16+2*N':cb=128:cr=128")
                       .arg(kWidth)
                       .arg(kHeight),
                   "-c:v", "ffv1", "-g", "1", path});
    return path;
}

// Fake time for the movie clocks: moves at real-time pace, but only as far as
// the budget the test gives, and ticks the clock like the controller's base
// clock does.
class ClockDriver
{
public:
    // The thread starts inside the initialiser, before the constructor's body. That works because
    // m_thread is declared last, so the mutex, the counters and the list already exist when run()
    // first uses them.
    ClockDriver()
        : m_thread([this] { run(); })
    {
    }
    // The thread must have ended before the members go, since run() uses the mutex and the list
    // until its last pass.
    ~ClockDriver()
    {
        m_stop = true;
        m_thread.join();
    }
    // Makes a clock that reads the driver's time and enters it in the list that run() ticks. The
    // newest clock also becomes the one that value() and running() report on, so in a test with
    // several movies these two speak for the last clock made.
    MediaClockBase *make()
    {
        auto *clock = new VSyncBasedClock([this] { return m_now.load(); });
        // 150 ticks per second fit the driver's pace: one pass moves the time by 6667
        // microseconds, which is 1/150 s.
        clock->setBaseRate(150.0);
        // The clock reports that it is going away, and the driver forgets it under the mutex.
        // Without this, run() would go on ticking a deleted clock.
        clock->setDetach([this](VSyncBasedClock *c) {
            QMutexLocker lock(&m_mutex);
            m_clocks.removeAll(c);
            if (m_clock == c)
                m_clock = nullptr;
        });
        QMutexLocker lock(&m_mutex);
        m_clock = clock;
        m_clocks << clock;
        return clock;
    }
    // Adds to the time that may still pass; it does not move the clock itself. For 0.5 s the
    // budget grows by 500000 microseconds, which run() uses up in 75 passes, the last one a little
    // shorter.
    void advance(double seconds) { m_budget += qint64(seconds * 1e6); }
    // Gives -1 when no clock exists, a value that no check of a position can mistake for a real
    // time.
    double value()
    {
        QMutexLocker lock(&m_mutex);
        return m_clock ? m_clock->value(false) : -1.0;
    }
    bool running()
    {
        QMutexLocker lock(&m_mutex);
        return m_clock && m_clock->state() == ClockAbstractBase::Running;
    }

private:
    // Time passes only while at least one clock is running, so budget granted to a stopped movie
    // stays unused and the picture has to stand still. With the budget used up, running clocks are
    // still ticked, but at an unchanged time.
    void run()
    {
        while (!m_stop) {
            {
                QMutexLocker lock(&m_mutex);
                bool moved = false;
                for (VSyncBasedClock *c : qAsConst(m_clocks)) {
                    if (c->state() != ClockAbstractBase::Running)
                        continue;
                    // The time moves once per pass, however many clocks run. Otherwise two playing
                    // movies would use up the budget twice as fast and see different times.
                    if (!moved) {
                        const qint64 step = qMin<qint64>(m_budget, 6667);
                        m_budget -= step;
                        m_now += step;
                        moved = true;
                    }
                    c->tick();
                }
            }
            // Sleeps outside the lock, so that clocks can be made, detached and read between two
            // passes.
            QThread::usleep(6667);
        }
    }

    // The time and the budget are counted in microseconds. They are atomic because the clocks and
    // the tests use them from other threads without taking the mutex.
    std::atomic<qint64> m_now{1000000000};
    std::atomic<qint64> m_budget{0};
    std::atomic<bool> m_stop{false};
    QMutex m_mutex;
    VSyncBasedClock *m_clock = nullptr; // the newest: what value() and running() read
    QList<VSyncBasedClock *> m_clocks;
    std::thread m_thread;
};

// A deck with fixed answers: no current or next clip, no crossfade and a full fader. A movie owned
// by it behaves as a clip in a deck, while nothing from a playlist gets into the result.
class TestDeck : public DeckSource
{
public:
    using DeckSource::DeckSource;
    QString displayName() const override { return QStringLiteral("Deck"); }
    QString typeName() const override { return QStringLiteral("Deck"); }
    AreaSource *currentSource() const override { return nullptr; }
    AreaSource *nextSource() const override { return nullptr; }
    float crossfadeProgress() const override { return 0; }
    float deckFaderValue() const override { return 1; }
    int levelMode() const override { return 0; }
};

// A mixer of two decks with the values the movie's volume reads.
class TestMixer : public MixerSource
{
public:
    // The link starts switched off and the fields below are plain values, so a test sets a mix
    // directly. Changing them sends no signal; a test has to make the movie work out its volume
    // again.
    TestMixer(WorkContext *context, DeckSource *a, DeckSource *b)
        : MixerSource(context, QStringLiteral("Mixer"), QString()), a(a), b(b)
        , link(QStringLiteral("Link to sound volume"), Parameter::TYPE_BOOL, true, false, {})
    {
    }
    QString displayName() const override { return QStringLiteral("Mixer"); }
    QString typeName() const override { return QStringLiteral("Mixer"); }
    QList<Parameter *> parameters() override { return {&link}; }
    DeckSource *deckA() const override { return a; }
    DeckSource *deckB() const override { return b; }
    bool hasSourceA() const override { return showsA; }
    bool hasSourceB() const override { return true; }
    double crossfader() const override { return fader; }
    double level() const override { return mixLevel; }
    double opacity() const override { return 1.0; }

    DeckSource *a;
    DeckSource *b;
    Parameter link;
    bool showsA = true;
    double fader = 0.0;
    double mixLevel = 1.0;
};

// Gives each test a work context that shares the fixture's GL context, a clock driver, and a list
// of the failure messages that would otherwise be shown to the user.
class MovieTest : public kovra::test::GLFixture
{
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        work = std::make_unique<WorkContext>([](const QString &, const QVariant &f) { return f; });
        work->setSharedContext(&context);
        // The clock factory and the failure notice are static and so outlive the test. Both
        // capture this fixture, which is why TearDown has to empty them.
        MovieSourceFFmpeg::setClockFactory([this] { return clocks.make(); });
        BaseMovieSource::setFailureNotice([this](QWidget *, const QString &title, const QString &text) {
            notices << title + QLatin1Char('|') + text;
        });
    }
    void TearDown() override
    {
        MovieSourceFFmpeg::setClockFactory({});
        BaseMovieSource::setFailureNotice({});
        // The work context goes first because it holds a pointer to the GL context that the base
        // fixture then tears down.
        work.reset();
        GLFixture::TearDown();
    }

    // The range is set before load, so the first frame that comes is already the one at the start
    // position. A stop of -1 stands for the end of the file. The wait covers the first frame too,
    // since being loaded does not yet mean that there is a picture.
    std::unique_ptr<MovieSourceFFmpeg> loaded(const QString &path, qint64 start = 0, qint64 stop = -1)
    {
        auto source = std::make_unique<MovieSourceFFmpeg>(work.get(), path, QString());
        source->movieParameter()->setStartPosition(start);
        source->movieParameter()->setStopPosition(stop);
        source->load();
        // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(waitFor([&] { return source->isLoaded() && source->isFirstFrameReady(); }, 10000));
        return source;
    }

    // The frame number of the newest published picture, taken the way the
    // render loop takes it; -1 before any.
    int shown(MovieSourceFFmpeg &s)
    {
        // Moves the source on to its newest finished frame. Without this call currentTexture would
        // go on naming the frame taken before.
        s.takeNewFrame();
        const uint t = s.currentTexture();
        if (!t)
            return -1;
        const QRgb c = textureColour(t, kWidth, kHeight, kWidth / 2, kHeight / 2);
        if (qAlpha(c) != 255)
            return -1; // cleared, nothing drawn yet
        // Turns the brightness back into the frame number. Frame 50 has luma 116, which is (116 -
        // 16) * 255 / 219 = 116 in green, and 116 * 219 / 510 = 49.8 rounds to 50. Being off by
        // one in green moves the result by 0.43, which rounding mostly absorbs.
        return qRound(qGreen(c) * 219.0 / 510.0);
    }
    // Waits until frame `n` is shown, then checks that nothing else comes.
    void expectSettlesOn(MovieSourceFFmpeg &s, int n)
    {
        EXPECT_TRUE(waitFor([&] { return shown(s) == n; }, 10000)) << "shows " << shown(s);
        // The pause gives a wrong later frame time to appear. A check straight after the wait
        // would also pass while the picture is just running through frame n.
        QTest::qWait(300);
        EXPECT_EQ(shown(s), n);
    }

    std::unique_ptr<WorkContext> work;
    ClockDriver clocks;
    QStringList notices;
};

} // namespace

TEST_F(MovieTest, LoadedMovieShowsItsFirstFrameAndFollowsTheMasterClock)
{
    auto movie = loaded(numberedMovie());
    // The odd width must come through unchanged. The duration of 4000 ms is 100 frames of 40 ms.
    EXPECT_EQ(movie->frameSize(), QSize(kWidth, kHeight));
    EXPECT_EQ(movie->mediaDuration(), 4000);
    EXPECT_EQ(movie->movieParameter()->stopPosition(), 4000); // -1 became the duration
    EXPECT_FLOAT_EQ(movie->frameRate(), 25.0f);
    EXPECT_TRUE(movie->isHandOffOn());
    expectSettlesOn(*movie, 0);
    EXPECT_TRUE(movie->player()->isPaused());
    EXPECT_FALSE(movie->isPlaying());
    EXPECT_FALSE(clocks.running());
    // The preview comes from the middle of the clip.
    ASSERT_TRUE(waitFor([&] { return !movie->isPreviewPending(); }, 10000));
    const QImage preview = movie->largePreview().toImage();
    ASSERT_FALSE(preview.isNull());
    EXPECT_LE(preview.width(), BaseMovieSource::kPreviewWidth);
    EXPECT_EQ(preview.height(), BaseMovieSource::kPreviewHeight);
    // The brightness of the preview's middle pixel is read with the same formula as a shown frame:
    // the middle of 100 frames is frame 50.
    EXPECT_EQ(qRound(qGreen(preview.pixel(preview.width() / 2, preview.height() / 2)) * 219.0 / 510.0), 50);

    movie->start(ActionReason::Auto);
    ASSERT_TRUE(waitFor([&] { return clocks.running(); }));
    EXPECT_TRUE(movie->isPlaying());
    // Frame 12 lasts from 0.48 s to 0.52 s of the clock.
    clocks.advance(0.50);
    expectSettlesOn(*movie, 12);
    // The clock now stands at 1.5 s, inside frame 37, which lasts from 1.48 s to 1.52 s. The
    // position reported is the frame's own start, 37 * 40 = 1480 ms, and not the clock's 1500.
    clocks.advance(1.0);
    expectSettlesOn(*movie, 37);
    EXPECT_NEAR(clocks.value(), 1.5, 0.01);
    EXPECT_EQ(movie->position(), 1480);

    // "From last position": stopping keeps the place.
    movie->stop(ActionReason::Auto);
    EXPECT_FALSE(movie->isPlaying());
    // Grants another second although the movie is stopped. A clock that was still running would
    // use it and the picture would move on from frame 37.
    clocks.advance(1.0);
    expectSettlesOn(*movie, 37);
}

TEST_F(MovieTest, StartAskedWhileLoadingRunsAfterTheFirstFrame)
{
    auto movie = std::make_unique<MovieSourceFFmpeg>(work.get(), numberedMovie(), QString());
    movie->load();
    // The start is remembered until the first frame is ready. When it is carried out, its reason
    // is Mixer and not the Auto given here, as the check of startReason below shows.
    movie->start(ActionReason::Auto); // nothing is loaded yet
    EXPECT_FALSE(movie->isPlaying());
    ASSERT_TRUE(waitFor([&] { return movie->isPlaying(); }, 10000));
    EXPECT_EQ(movie->startReason(), ActionReason::Mixer);
    // 0.22 s lies in the middle of frame 5, from 0.20 s to 0.24 s, well away from both edges.
    clocks.advance(0.22);
    expectSettlesOn(*movie, 5);
}

// While the movie plays, every picture the render loop takes is newer than
// the one before and is the picture of the time the hand-off gives it.
TEST_F(MovieTest, HandedOverFramesComeInOrderWithTheirTimes)
{
    auto movie = loaded(numberedMovie());
    expectSettlesOn(*movie, 0);
    movie->start(ActionReason::Auto);
    ASSERT_TRUE(waitFor([&] { return clocks.running(); }));
    // Enough time to pass frame 45, which begins at 1.8 s and ends the loop below.
    clocks.advance(1.9);
    std::vector<int> seen;
    EXPECT_TRUE(waitFor([&] {
        const int n = shown(*movie);
        const qint64 at = movie->frameTimeOf(movie->currentTexture());
        // The loop asks more often than frames come, so a frame seen again is skipped. Each new
        // one must carry the time n * 40 ms, which ties the texture to its own timestamp and not
        // to that of a neighbour.
        if (n >= 0 && (seen.empty() || seen.back() != n)) {
            EXPECT_EQ(at, n * 40) << "frame " << n;
            seen.push_back(n);
        }
        return n >= 45;
    }, 20000));
    // Frames may be missed between two polls, so the test asks for order and for more than five
    // different frames, not for an unbroken row.
    ASSERT_GT(seen.size(), 5u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(MovieTest, RangeRepeatsFromStartToStopWithoutADeck)
{
    // Plays the second from 1000 to 2000 ms, so the first picture is frame 25.
    auto movie = loaded(numberedMovie(), 1000, 2000);
    expectSettlesOn(*movie, 25);
    QMutex mutex;
    std::vector<qint64> positions;
    // The direct connection runs the lambda on the thread that emits the signal, at the moment of
    // the change. A queued one would need this thread's event loop and could come late. This is
    // why the list has a mutex.
    QObject::connect(movie->player(), &kovra::av::AVPlayer::positionChanged, movie->player(),
                     [&](qint64 ms) {
                         QMutexLocker lock(&mutex);
                         positions.push_back(ms);
                     },
                     Qt::DirectConnection);
    movie->start(ActionReason::Auto);
    ASSERT_TRUE(waitFor([&] { return clocks.running(); }));
    clocks.advance(10.0);
    // Waits for a step backwards in the positions and then until the second round has reached 1400
    // ms. By then the turn is complete, and the next one is still 600 ms away.
    auto wrapped = [&] {
        QMutexLocker lock(&mutex);
        for (size_t i = 1; i < positions.size(); ++i)
            if (positions[i] < positions[i - 1])
                return positions.back() >= 1400;
        return false;
    };
    ASSERT_TRUE(waitFor(wrapped, 15000));
    // Held to the end of the test, so the player cannot add positions while the list is being
    // checked.
    QMutexLocker lock(&mutex);
    int wraps = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        EXPECT_GE(positions[i], 1000);
        EXPECT_LT(positions[i], 2000);
        if (i > 0 && positions[i] < positions[i - 1]) {
            ++wraps;
            // The stop position itself is not played: the last frame before 2000 ms starts at
            // 1960, and the one after it is the start frame at 1000.
            EXPECT_EQ(positions[i - 1], 1960);
            EXPECT_EQ(positions[i], 1000);
        }
    }
    EXPECT_EQ(wraps, 1);
    EXPECT_TRUE(movie->isPlaying());
}

TEST_F(MovieTest, SeekAndStepLandOnTheirFrames)
{
    auto movie = loaded(numberedMovie());
    expectSettlesOn(*movie, 0);
    // The steps build on one another, so their order matters: the single steps count from the seek
    // to 2000 ms, which is frame 50. The seek by percent takes a quarter of 4000 ms, which is 1000
    // ms or frame 25.
    const struct {
        const char *what;
        std::function<void(MovieSourceFFmpeg &)> act;
        int frame;
    } steps[] = {
        {"seek 2000", [](MovieSourceFFmpeg &m) { m.seek(2000); }, 50},
        {"step forward", [](MovieSourceFFmpeg &m) { m.stepForward(); }, 51},
        {"step forward again", [](MovieSourceFFmpeg &m) { m.stepForward(); }, 52},
        {"step backward", [](MovieSourceFFmpeg &m) { m.stepBackward(); }, 51},
        {"seek 25 %", [](MovieSourceFFmpeg &m) { m.seekPercent(25.0f); }, 25},
        {"seek 3000", [](MovieSourceFFmpeg &m) { m.seek(3000); }, 75},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        s.act(*movie);
        expectSettlesOn(*movie, s.frame);
        EXPECT_EQ(movie->position(), s.frame * 40);
    }
    // None of these actions may start the movie.
    EXPECT_FALSE(movie->isPlaying());
}

TEST_F(MovieTest, OnceStopInADeckHoldsTheLastFrame)
{
    TestDeck deck(work.get(), QStringLiteral("DECK"), QString());
    auto movie = loaded(numberedMovie(), 0, 1000);
    movie->setOwnerGroup(&deck);
    movie->setBehaviorAtEnd(AreaSource::OnceStop);
    expectSettlesOn(*movie, 0);
    movie->start(ActionReason::Auto);
    ASSERT_TRUE(waitFor([&] { return clocks.running(); }));
    // More time than the range of one second needs, so a movie that failed to stop would run past
    // frame 24.
    clocks.advance(1.5);
    // The qualified call asks AreaSource's own playing state and bypasses an override in the movie
    // class. The lock is awaited as well, because the picture is held by the lock and not by the
    // player.
    ASSERT_TRUE(waitFor([&] { return !movie->AreaSource::isPlaying() && movie->isLastFrameLocked(); }, 10000));
    // The player went back to the start, but the picture and the time stand.
    expectSettlesOn(*movie, 24);
    // Source and player disagree here on purpose: the source reports the held frame, 24 * 40 = 960
    // ms, while the player is already paused at 0, ready for the next start.
    EXPECT_EQ(movie->position(), 960);
    EXPECT_EQ(movie->player()->position(), 0);
    EXPECT_TRUE(movie->player()->isPaused());
    // Letting go shows what was drawn meanwhile: the start frame.
    movie->unlockLastFrame(false);
    expectSettlesOn(*movie, 0);
    EXPECT_EQ(movie->position(), 0);
    movie->setOwnerGroup(nullptr);
}

// A movie clip of a real deck: at its stop position the deck moves on to
// the next clip, which "Once (stop)" then holds.
TEST_F(MovieTest, EndOfAMovieClipMovesTheDeckOn)
{
    DeckSource deck(work.get(), QString(), QString());
    auto first = loaded(numberedMovie(), 0, 1000);
    auto second = loaded(numberedMovie(), 2000, 2400);
    first->setBehaviorAtEnd(AreaSource::ToNext);
    second->setBehaviorAtEnd(AreaSource::OnceStop);
    QStringList events;
    // Writes the clips' signals as short words: "s0:1" means that clip 0 started with reason 1,
    // and "x0:0" that it stopped with reason 0. One list for both clips keeps the order between
    // them.
    for (auto *clip : {first.get(), second.get()}) {
        const QString n = clip == first.get() ? QStringLiteral("0") : QStringLiteral("1");
        QObject::connect(clip, &AreaSource::started, [&events, n](ActionReason::Type r) {
            events << QStringLiteral("s%1:%2").arg(n).arg(int(r));
        });
        QObject::connect(clip, &AreaSource::stopped, [&events, n](ActionReason::Type r) {
            events << QStringLiteral("x%1:%2").arg(n).arg(int(r));
        });
        clip->addReference(); // the test's own: the deck's release must not delete it
        deck.addSource(clip);
    }
    EXPECT_EQ(deck.playDuration(), 1000 + 400);
    deck.start(ActionReason::User);
    ASSERT_TRUE(first->isPlaying());
    // 1.2 s is more than the first clip's second, so its end is passed for certain and the deck
    // has to move on by itself.
    clocks.advance(1.2);
    ASSERT_TRUE(waitFor([&] { return deck.currentIndex() == 1 && second->isPlaying(); }, 10000))
        << events.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(first->AreaSource::isPlaying());
    // The first clip stops before the second starts, and each event comes exactly once. The start
    // by the user has another reason than the two changes that the deck makes.
    EXPECT_EQ(events, QStringList({"s0:1", "x0:0", "s1:0"}));
    clocks.advance(1.0);
    ASSERT_TRUE(waitFor([&] { return !second->AreaSource::isPlaying(); }, 10000))
        << events.join(QLatin1Char(' ')).toStdString();
    // The second clip stops after its 400 ms without moving the deck on: the index stays at 1.
    EXPECT_EQ(deck.currentIndex(), 1);
    EXPECT_EQ(events.last(), QStringLiteral("x1:0"));
    // The deck lets go of its clips while they are still alive. The unique_ptrs delete them before
    // the deck, which was made first, is destroyed.
    deck.clearPlaylist();
}

// Two movie clips of a deck crossfade: the second starts silent at the
// first's crossfade start, the two levels follow the progress, and one
// switch ends it without restarting the clip that came in. The first clip's
// last frame comes before the crossfade's end, so the deck may move on while
// that clip waits at its end; it stops all the same.
TEST_F(MovieTest, MovieClipsOfADeckCrossfade)
{
    DeckSource deck(work.get(), QString(), QString());
    auto first = loaded(numberedMovie(), 0, 1000);
    auto second = loaded(numberedMovie(), 2000, 3000);
    first->setBehaviorAtEnd(AreaSource::ToNext);
    second->setBehaviorAtEnd(AreaSource::OnceStop);
    first->crossfadeParameter()->setValue(0.4);
    for (auto *clip : {first.get(), second.get()}) {
        clip->addReference(); // the test's own: the deck's release must not delete it
        deck.addSource(clip);
    }
    // The crossfade of 0.4 s is taken from the end of the first clip: 1000 - 400 = 600 ms.
    EXPECT_EQ(deck.entries()[0].crossfadeStart, 600);
    QSignalSpy changes(&deck, &DeckSource::currentIndexChanged);
    deck.start(ActionReason::User);
    ASSERT_TRUE(first->isPlaying());
    // Drops changes that belong to the start, so that the count at the end covers the crossfade
    // alone.
    changes.clear();
    // 0.8 s is 200 ms into the crossfade of 400 ms, so the progress comes to about 0.5. The wait
    // asks for 0.2 only to be sure that the crossfade is on its way.
    clocks.advance(0.8);
    ASSERT_TRUE(waitFor([&] { return deck.crossfadeProgress() > 0.2f && second->AreaSource::isPlaying(); }, 10000))
        << deck.crossfadeProgress();
    EXPECT_EQ(deck.currentIndex(), 0);
    EXPECT_NEAR(second->volumeLevel(), deck.crossfadeProgress(), 1e-4);
    // The two levels must add up to 1 at whatever progress the test happens to catch.
    EXPECT_NEAR(first->volumeLevel() + second->volumeLevel(), 1.0, 1e-4);
    const qint64 secondAt = second->playPosition();
    clocks.advance(0.5);
    ASSERT_TRUE(waitFor([&] { return deck.currentIndex() == 1 && !first->AreaSource::isPlaying(); }, 10000));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(deck.crossfadeProgress(), 0.0f);
    EXPECT_EQ(second->volumeLevel(), 1.0f);
    EXPECT_TRUE(second->AreaSource::isPlaying());
    // A clip started anew at the switch would be back at its beginning, below the position noted
    // during the crossfade.
    EXPECT_GE(second->playPosition(), secondAt);
    deck.clearPlaylist();
}

TEST_F(MovieTest, StoppingOnAirFromTheBeginningFreezesTheLastPicture)
{
    auto movie = loaded(numberedMovie());
    movie->setResumeMode(BaseMovieSource::FromBeginning);
    // Being on the air is what makes the stop hold the picture; with the resume mode "from
    // beginning" the player itself goes back to the start.
    movie->goToAir(true);
    movie->start(ActionReason::Auto);
    ASSERT_TRUE(waitFor([&] { return clocks.running(); }));
    // 0.42 s is the middle of frame 10, which starts at 400 ms, the position that is still
    // reported after the stop.
    clocks.advance(0.42);
    expectSettlesOn(*movie, 10);
    movie->stop(ActionReason::Auto);
    // The player is back at the start; the output keeps frame 10.
    ASSERT_TRUE(waitFor([&] { return movie->player()->position() == 0; }));
    expectSettlesOn(*movie, 10);
    EXPECT_EQ(movie->position(), 400);
    movie->start(ActionReason::Auto);
    // The new start lets go of the held picture. No further time has been granted, so the movie
    // stays on frame 0.
    expectSettlesOn(*movie, 0);
}

// Pictures of an odd width, in each kind of YUV the upload converts, tall
// enough to be converted in bands: what FFmpeg's own conversion gives.
TEST_F(MovieTest, OddWidthYuvFramesMatchFFmpegsOwnConversion)
{
    // The taller cases are there for the conversion in bands, and the kinds differ in chroma size,
    // value range and colour matrix. With a width of 63 the last chroma column of a 4:2:0 or 4:2:2
    // picture covers a single pixel column.
    const struct {
        const char *format;
        const char *colorspace; // tagged in the file; empty: untagged (BT.601)
        int height;
    } cases[] = {
        {"yuv420p", "", kHeight},
        {"yuv420p", "", 256},
        {"yuv420p", "bt709", 256},
        {"yuvj422p", "", 256},
        {"yuv444p", "", 256},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.colorspace + " " + std::to_string(c.height));
        const int h = c.height;
        const QString clip = mediaDir() + QString("/movie_testsrc_%1_%2_%3.mkv").arg(c.format, c.colorspace).arg(h);
        QString graph = QString("testsrc2=s=64x%1:r=25:d=0.4,scale=%2:%1,format=%3").arg(h).arg(kWidth).arg(c.format);
        // The tag tells a reader which matrix to use. Both the movie source and the reference
        // conversion read it from the same file.
        if (*c.colorspace)
            graph += QString(",setparams=colorspace=%1:color_primaries=%1:color_trc=%1").arg(c.colorspace);
        ASSERT_TRUE(runFFmpeg({"-f", "lavfi", "-i", graph, "-c:v", "ffv1", "-g", "1", clip}));
        QByteArray reference;
        // Lets ffmpeg convert the first frame to plain RGB on its standard output. The rows come
        // without padding, so the size must be exactly 63 * h * 3 bytes.
        ASSERT_TRUE(runFFmpeg({"-i", clip, "-frames:v", "1", "-vf", "format=rgb24", "-f", "rawvideo", "-"},
                              &reference));
        ASSERT_EQ(reference.size(), kWidth * h * 3);
        auto movie = loaded(clip);
        // A texture can exist before it has been drawn to. Its alpha is 255 only once a picture is
        // in it.
        ASSERT_TRUE(waitFor([&] {
            movie->takeNewFrame();
            return movie->currentTexture() && qAlpha(textureColour(movie->currentTexture(), kWidth, h, 0, 0)) == 255;
        }));
        QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
        // A texture cannot be read directly in OpenGL ES, so it is attached to a framebuffer for
        // glReadPixels. The framebuffer is deleted in each round; the texture still belongs to the
        // movie.
        GLuint fbo = 0;
        gl->glGenFramebuffers(1, &fbo);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, movie->currentTexture(), 0);
        ASSERT_EQ(gl->glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        std::vector<uchar> rgba(size_t(kWidth) * h * 4);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl->glReadPixels(0, 0, kWidth, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl->glDeleteFramebuffers(1, &fbo);
        EXPECT_FALSE(movie->isVerticallyFlipped());
        // The texture holds the picture bottom row first, as images are uploaded.
        int worst = 0;
        qint64 sum = 0;
        for (int y = 0; y < h; ++y) {
            // Row y from the top of the reference is row h - 1 - y of the texture: for a height of
            // 48, the top row is compared with row 47.
            const uchar *ours = rgba.data() + size_t(h - 1 - y) * kWidth * 4;
            const uchar *theirs = reinterpret_cast<const uchar *>(reference.constData()) + y * kWidth * 3;
            for (int x = 0; x < kWidth; ++x) {
                for (int ch = 0; ch < 3; ++ch) {
                    const int d = std::abs(int(ours[x * 4 + ch]) - int(theirs[x * 3 + ch]));
                    worst = std::max(worst, d);
                    sum += d;
                }
                ASSERT_EQ(ours[x * 4 + 3], 255) << x << "," << y;
            }
        }
        // The two conversions round differently, so a single value may be off by up to 4. The mean
        // below 1 catches a shift of the whole picture, which the limit for the worst value alone
        // would let pass.
        EXPECT_LE(worst, 4);
        EXPECT_LT(double(sum) / (kWidth * h * 3), 1.0);
    }
}

TEST_F(MovieTest, BrokenMediaIsReportedAndShowsTheDefaultPicture)
{
    auto factory = std::make_unique<SourcesFactory>(work.get());
    work->setSourcesFactory(factory.get());
    // The default picture needs its texture before the first failure, since the failed sources are
    // expected to show that very texture.
    factory->defaultSource()->setupGL(&context);
    const uint defaultTexture = factory->defaultSource()->texture();
    ASSERT_NE(defaultTexture, 0u);
    const QString corrupt = mediaDir() + "/movie_corrupt.mp4";
    {
        QFile f(corrupt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is given because the text begins with zero bytes; without it the QByteArray
        // would end at the first one. Repeating the text makes a file that begins like an MP4 but
        // holds no media.
        f.write(QByteArray("\0\0\0\x18" "ftypmp42 this is no movie at all", 36).repeated(20));
    }
    const QString truncated = mediaDir() + "/movie_truncated.mp4";
    {
        QFile src(kovra::av::test::numberedClip());
        ASSERT_TRUE(src.open(QIODevice::ReadOnly));
        QFile f(truncated);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(src.read(src.size() / 3)); // its index is at the end
    }
    const struct {
        const char *what;
        QString path;
        SourcesFactory::Options options;
        bool notice; // missing files and live inputs fail quietly
    } cases[] = {
        {"missing", mediaDir() + "/no such movie.mp4", {}, false},
        {"corrupt", corrupt, {}, true},
        {"truncated", truncated, {}, true},
        {"live input", QStringLiteral("avdevice://nosuchformat:x"), {{QStringLiteral("NOFILE"), true}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        notices.clear();
        AreaSource *s = factory->createAndLoad(MovieSourceFFmpeg::kSourceType, c.path, QString(), c.options);
        ASSERT_NE(s, nullptr);
        auto *movie = static_cast<MovieSourceFFmpeg *>(s);
        // Loading fails in the background, so the source is returned first and the failure is
        // awaited. The short pause after it lets a notice arrive, or a wrong one show up.
        ASSERT_TRUE(waitFor([&] { return movie->isLoadFailed(); }, 10000));
        QTest::qWait(50);
        EXPECT_FALSE(movie->isLoaded());
        EXPECT_EQ(movie->player(), nullptr);
        EXPECT_EQ(movie->texture(), defaultTexture);
        if (c.notice)
            EXPECT_EQ(notices, QStringList{"Source|The file [" + c.path + "] loading is failed"});
        else
            EXPECT_TRUE(notices.isEmpty());
        // Only a file that does not exist counts as missing. A damaged file or a device that
        // cannot be opened has failed but is not missing.
        EXPECT_EQ(movie->isMissing(), QString(c.what) == "missing");
        delete movie;
    }
    factory.reset();
    work->setSourcesFactory(nullptr);
}

namespace {
// The log's lines, from any thread (the player logs on its own).
QMutex logMutex;
// Null while no test is collecting. The handler checks it under the mutex, so lines that come
// before or after the test are dropped.
QStringList *logLines = nullptr;
// Qt calls this handler on whichever thread writes the line. The list is touched only under the
// mutex, here and in the test.
void collectLog(QtMsgType, const QMessageLogContext &, const QString &text)
{
    QMutexLocker lock(&logMutex);
    if (logLines)
        *logLines << text;
}
} // namespace

// Addresses and options as a project file brings them: media opens, anything
// that would make FFmpeg read other files or load code is refused.
TEST_F(MovieTest, AddressesFromOutsideOpenOnlyMedia)
{
    auto factory = std::make_unique<SourcesFactory>(work.get());
    work->setSourcesFactory(factory.get());
    factory->defaultSource()->setupGL(&context);
    const uint defaultTexture = factory->defaultSource()->texture();
    const QString movie = numberedMovie();
    // Marks an address that does not name a file on disk, as a live input in a project does.
    const SourcesFactory::Options live{{QStringLiteral("NOFILE"), true}};
    const struct {
        const char *what;
        QString url;
        SourcesFactory::Options options;
        QVariantHash format;
        bool opens;
    } cases[] = {
        {"movie file", movie, {}, {}, true},
        {"file URL", "file://" + movie, live, {}, true},
        {"generator", "avdevice://lavfi:testsrc2=size=64x32:rate=25,scale=63:31", live, {}, true},
        {"network link options", movie, {}, {{"overrun_nonfatal", "1"}, {"fifo_size", "8192"}}, true},
        // Each of these opens the movie, or tries to, without the checks.
        {"movie filter", "avdevice://lavfi:movie=" + movie, live, {}, false},
        {"movie filter on any file", "avdevice://lavfi:movie=/etc/passwd", live, {}, false},
        {"ladspa filter", "avdevice://lavfi:sine,ladspa=file=/usr/lib/ladspa/amp.so", live, {}, false},
        {"unknown device kind", "avdevice://matroska:" + movie, live, {}, false},
        {"concat protocol", "concat:" + movie + "|" + movie, live, {}, false},
        {"subfile protocol", "subfile,,start,0,end,0,,:" + movie, live, {}, false},
        {"disallowed option", movie, {}, {{"protocol_whitelist", "file,concat"}}, false},
    };
    QStringList lines;
    {
        QMutexLocker lock(&logMutex);
        logLines = &lines;
    }
    // Installed after logLines points to the list, so no line is lost. The previous handler is
    // kept to be put back at the end.
    const QtMessageHandler previous = qInstallMessageHandler(collectLog);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            QMutexLocker lock(&logMutex);
            lines.clear();
        }
        // Created without loading, because the format options have to be in place before load
        // looks at them.
        AreaSource *s = factory->createSource(MovieSourceFFmpeg::kSourceType, c.url, QString(), c.options);
        ASSERT_NE(s, nullptr);
        auto *source = static_cast<MovieSourceFFmpeg *>(s);
        if (!c.format.isEmpty())
            source->setOptions({{QStringLiteral("avformat"), c.format}});
        source->load();
        // Waits for either outcome, so a case that goes the wrong way fails at the checks below
        // and not after a timeout.
        ASSERT_TRUE(waitFor([&] { return source->isLoadFailed() || source->isFirstFrameReady(); }, 10000));
        QTest::qWait(50);
        QStringList refusals;
        {
            QMutexLocker lock(&logMutex);
            refusals = lines.filter(QStringLiteral("is refused"));
        }
        if (c.opens) {
            // An accepted address must also leave no refusal in the log, so a warning about an
            // address that opens anyway would be noticed.
            EXPECT_TRUE(source->isLoaded());
            EXPECT_NE(source->player(), nullptr);
            EXPECT_TRUE(refusals.isEmpty()) << refusals.join('\n').toStdString();
        } else {
            EXPECT_TRUE(source->isLoadFailed());
            EXPECT_EQ(source->player(), nullptr);
            EXPECT_EQ(source->texture(), defaultTexture);
            // A failed load alone would not be enough, since a wrong address can also fail inside
            // FFmpeg. The line in the log shows that the address was turned down by the check, and
            // it has to name the address in full.
            EXPECT_TRUE(!refusals.isEmpty() && refusals.first().startsWith("Media " + c.url + " is refused: "))
                << refusals.join('\n').toStdString();
        }
        delete source;
    }
    // The handler is taken out before logLines is cleared, and both happen while the list is still
    // in scope.
    qInstallMessageHandler(previous);
    {
        QMutexLocker lock(&logMutex);
        logLines = nullptr;
    }
    factory.reset();
    work->setSourcesFactory(nullptr);
}

TEST_F(MovieTest, DecoderRunsTheConfiguredThreadCount)
{
    // The setting is a global of the program, so it is put back for the tests that follow.
    const qint32 saved = kovra::decoderThreadCount;
    const int ideal = QThread::idealThreadCount();
    for (const qint32 setting : {1, 2, 3, -1}) {
        SCOPED_TRACE(setting);
        kovra::decoderThreadCount = setting;
        auto movie = loaded(numberedMovie());
        ASSERT_NE(movie->player(), nullptr);
        // The expected number comes from the same function that the player's options come from,
        // because it depends on the machine's processors. A missing entry counts as one thread.
        const int expected =
            MovieSourceFFmpeg::codecOptions(ideal, setting).value(QStringLiteral("threads"), 1).toInt();
        EXPECT_EQ(movie->player()->statistics().video.threads, expected);
        // On a machine with more processors than the setting asks for, the number must be the
        // setting itself. This keeps the test from merely comparing the function with itself.
        if (setting > 0 && ideal > setting)
            EXPECT_EQ(movie->player()->statistics().video.threads, setting);
    }
    kovra::decoderThreadCount = saved;
}

TEST_F(MovieTest, VolumeFollowsTheMovieTheProjectTheDeckAndItsMixers)
{
    auto factory = std::make_unique<SourcesFactory>(work.get());
    work->setSourcesFactory(factory.get());
    double projectVolume = 1.0;
    // The hook is static and captures a local variable by reference, so it is emptied at the end
    // of the test before that variable is gone.
    MovieSourceFFmpeg::setProjectAudio([&] { return projectVolume; }, nullptr);
    auto movie = loaded(kovra::av::test::numberedClipWithSound());
    ASSERT_TRUE(movie->player()->statistics().audio.present);
    TestDeck deck(work.get(), QStringLiteral("deck"), QString());
    TestDeck other(work.get(), QStringLiteral("other"), QString());

    // The expected volume is the product of movie volume, project volume, deck level and, when
    // linked, the mix. Input A at fader 0.25 and level 0.8 gives 0.75 * 0.8 = 0.6. Input B with
    // the project at 0.5 gives 0.5 * 0.25 * 0.8 = 0.1. Without the link a deck that is shown keeps
    // its full volume, and one that is hidden gets 0.
    struct Case
    {
        const char *name;
        float movieVolume;
        double project;
        bool inDeck;
        float level;
        int mixers; // 0: none; 1: the deck is input A; 2: input B
        bool shown, link;
        double fader, mixLevel;
        float expected;
    } cases[] = {
        {"alone, full", 100, 1.0, false, 1, 0, true, false, 0, 1, 1.0f},
        {"alone, half of 80 %", 50, 0.8, false, 1, 0, true, false, 0, 1, 0.4f},
        {"project muted", 100, 0.0, false, 1, 0, true, false, 0, 1, 0.0f},
        {"deck level", 80, 1.0, true, 0.5f, 0, true, false, 0, 1, 0.4f},
        {"mixer hides the deck", 80, 1.0, true, 1, 1, false, true, 0, 1, 0.0f},
        {"mixer A, linked", 100, 1.0, true, 1, 1, true, true, 0.25, 0.8, 0.6f},
        {"mixer A, not linked", 100, 1.0, true, 1, 1, true, false, 0.25, 0.8, 1.0f},
        {"mixer B, linked", 100, 0.5, true, 1, 2, true, true, 0.25, 0.8, 0.1f},
        {"mixer B at its far end", 100, 1.0, true, 1, 2, false, true, 0.0, 1, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        projectVolume = c.project;
        movie->setOwnerGroup(c.inDeck ? &deck : nullptr);
        std::unique_ptr<TestMixer> mixer;
        if (c.mixers) {
            // The deck under test is put on one side and an uninvolved deck on the other, so the
            // same fader value can be checked from both ends.
            mixer = c.mixers == 1 ? std::make_unique<TestMixer>(work.get(), &deck, &other)
                                  : std::make_unique<TestMixer>(work.get(), &other, &deck);
            mixer->showsA = c.shown;
            mixer->link.setValue(c.link);
            mixer->fader = c.fader;
            mixer->mixLevel = c.mixLevel;
            // The movie finds the mixers of its deck through the factory, so the mixer has to be
            // registered there. It is taken out again before the unique_ptr deletes it.
            factory->addSource(mixer.get());
        }
        movie->movieParameter()->setVolume(c.movieVolume);
        // Setting the level puts the volume again.
        movie->setVolumeLevel(c.level);
        EXPECT_NEAR(movie->player()->volume(), c.expected, 1e-5);
        if (mixer)
            factory->removeSource(mixer.get());
    }
    // A change of the movie's own volume reaches the player by itself.
    movie->setOwnerGroup(nullptr);
    projectVolume = 1.0;
    // Here no level is set afterwards: the change of the parameter alone has to reach the player.
    movie->movieParameter()->setVolume(30);
    EXPECT_NEAR(movie->player()->volume(), 0.3f, 1e-5);
    MovieSourceFFmpeg::setProjectAudio({}, nullptr);
    movie.reset();
    factory.reset();
    work->setSourcesFactory(nullptr);
}

// Two movies on channel 1: the lead's item speaks for the master, the
// follower corrects its drift and carries out the commands.
TEST_F(MovieTest, FollowerCorrectsDriftAndCarriesOutTheLeadsCommands)
{
    // The follower plays a copy, so the two movies have different paths but the same numbered
    // frames.
    const QString copy = mediaDir() + "/movie_numbered_copy.mkv";
    if (!QFile::exists(copy))
        ASSERT_TRUE(QFile::copy(numberedMovie(), copy));
    // Both devices are on channel 1; the last argument makes the first one the master and the
    // second a follower.
    kovra::test::TestSyncDevice masterDevice(1, true, true);
    kovra::test::TestSyncDevice followerDevice(1, true, false);
    kovra::test::SyncTestDeck deck(work.get(), QStringLiteral("deck"), QString());
    auto lead = loaded(numberedMovie());
    auto follower = loaded(copy);
    follower->setOwnerGroup(&deck);
    ASSERT_NE(qobject_cast<VideoFFmpegSyncItem *>(lead->attachSyncDevice(&masterDevice)), nullptr);
    ASSERT_NE(follower->attachSyncDevice(&followerDevice), nullptr);
    EXPECT_EQ(lead->syncItem()->sourceRate(), 25.0);
    EXPECT_EQ(follower->syncItem()->sourceDuration(), 4000);
    // Sits on the follower's device and notes the packets that arrive there, so the test can check
    // what the lead sent apart from what the follower did.
    auto *spy = new kovra::test::SpyItem(&followerDevice);
    QMutex seekMutex;
    std::vector<qint64> seeks;
    // Counts the seeks that the player really finished. The direct connection notes them on the
    // emitting thread, hence the mutex in the two readers below.
    QObject::connect(follower->player(), &kovra::av::AVPlayer::seekFinished, follower->player(),
                     [&](qint64 ms) {
                         QMutexLocker lock(&seekMutex);
                         seeks.push_back(ms);
                     },
                     Qt::DirectConnection);
    auto seekCount = [&] {
        QMutexLocker lock(&seekMutex);
        return seeks.size();
    };
    auto lastSeek = [&] {
        QMutexLocker lock(&seekMutex);
        return seeks.empty() ? -1 : seeks.back();
    };
    auto send = [&](int command, qint64 position) { lead->syncItem()->sendCommand(command, 0, position); };
    // Leaves time for seeks under way to finish. No clock time is granted until the last block, so
    // even a playing follower keeps its position and d stays valid when the report is sent.
    auto settledPosition = [&] {
        QTest::qWait(300);
        return follower->playPosition();
    };

    {
        SCOPED_TRACE("playing: 800 ms off is left alone, 1200 ms off is re-positioned");
        follower->start(ActionReason::Auto);
        ASSERT_TRUE(follower->isPlaying());
        qint64 d = settledPosition();
        // While playing, a difference of 800 ms is tolerated, because a seek would be visible. At
        // 1200 ms the follower has to jump. The tolerance of 40 ms in the check is one frame.
        send(SyncPacket::TICK, d + 800);
        QTest::qWait(300);
        EXPECT_EQ(seekCount(), 0u);
        d = settledPosition();
        send(SyncPacket::TICK, d + 1200);
        ASSERT_TRUE(waitFor([&] { return seekCount() == 1; }, 5000));
        EXPECT_NEAR(lastSeek(), d + 1200, 40);
    }
    {
        SCOPED_TRACE("stopped: 800 ms off seeks, and starts as the deck's current clip");
        follower->stop(ActionReason::Auto);
        ASSERT_FALSE(follower->isPlaying());
        qint64 d = settledPosition();
        // A stopped follower follows the same 800 ms by a seek. It stays stopped because the deck
        // does not name it as the current clip; once it does, the next report also starts it.
        send(SyncPacket::TICK, d - 800);
        ASSERT_TRUE(waitFor([&] { return seekCount() == 2; }, 5000));
        EXPECT_NEAR(lastSeek(), d - 800, 40);
        EXPECT_FALSE(follower->isPlaying());
        deck.current = follower.get();
        d = settledPosition();
        send(SyncPacket::TICK, d + 800);
        ASSERT_TRUE(waitFor([&] { return seekCount() == 3 && follower->isPlaying(); }, 5000));
        EXPECT_EQ(follower->startReason(), ActionReason::Sync);
        deck.current = nullptr;
        follower->stop(ActionReason::Auto);
    }
    {
        SCOPED_TRACE("Repeat folds a report past the end; other behaviours skip it but run the command");
        follower->seek(3000);
        ASSERT_TRUE(waitFor([&] { return seekCount() == 4; }, 5000));
        follower->setBehaviorAtEnd(AreaSource::Repeat);
        // The report lies at 9000 ms in a clip of 4000 ms. Repeat folds it to 9000 - 2 * 4000 =
        // 1000 ms, and the follower seeks there.
        send(SyncPacket::TICK, 2 * 4000 + 1000);
        ASSERT_TRUE(waitFor([&] { return seekCount() == 5; }, 5000));
        EXPECT_EQ(lastSeek(), 1000);
        follower->setBehaviorAtEnd(AreaSource::ToNext);
        // Without Repeat a position of 9000 ms has no place in the clip, so no seek follows. The
        // START in the same packet is still carried out.
        lead->syncItem()->sendCommand(SyncPacket::START, 0, 2 * 4000 + 1000);
        EXPECT_TRUE(follower->isPlaying());
        QTest::qWait(300);
        EXPECT_EQ(seekCount(), 5u);
        follower->stop(ActionReason::Auto);
    }
    {
        SCOPED_TRACE("a zero-length Repeat clip takes a report without dividing by zero");
        follower->setBehaviorAtEnd(AreaSource::Repeat);
        // Stop equal to start makes the duration 0, the divisor when a Repeat clip folds a
        // position.
        follower->movieParameter()->setStopPosition(follower->movieParameter()->startPosition());
        EXPECT_EQ(follower->playDuration(), 0);
        QTest::qWait(300); // the range change may rewind the player
        // The count is taken after the pause, so a rewind caused by the new range is not blamed on
        // the two packets that follow.
        const size_t before = seekCount();
        send(SyncPacket::TICK, 1500);
        lead->syncItem()->sendCommand(SyncPacket::SETENDLOOP, 0, 1500);
        QTest::qWait(100);
        EXPECT_EQ(seekCount(), before);
        follower->movieParameter()->setStopPosition(4000);
        follower->setBehaviorAtEnd(AreaSource::ToNext);
    }
    {
        SCOPED_TRACE("transport commands reach the follower");
        // Forgets the packets of the blocks above, so that the list compared at the end holds this
        // block's commands alone.
        spy->packets.clear();
        lead->seek(2000);
        // Each transport action is awaited on the follower's picture before the next is sent, so a
        // step starts from the frame that the previous command reached.
        expectSettlesOn(*follower, 50);
        lead->stepForward();
        expectSettlesOn(*follower, 51);
        lead->stepBackward();
        expectSettlesOn(*follower, 50);
        lead->toStart(ActionReason::Auto);
        expectSettlesOn(*follower, 0);
        lead->start(ActionReason::User);
        EXPECT_TRUE(follower->isPlaying());
        lead->pause();
        EXPECT_FALSE(follower->isPlaying());
        lead->unpause();
        EXPECT_TRUE(follower->isPlaying());
        // Some actions send two packets: a start by the user is START and SETENDLOOP, a pause is
        // PAUSE and STOP, and an unpause is RESUME and START. The order is part of what a follower
        // relies on.
        const std::vector<int> expected = {SyncPacket::SEEK,        SyncPacket::STEPFORWARD, SyncPacket::STEPBACKWARD,
                                           SyncPacket::TOBEGIN,     SyncPacket::START,       SyncPacket::SETENDLOOP,
                                           SyncPacket::PAUSE,       SyncPacket::STOP,        SyncPacket::RESUME,
                                           SyncPacket::START};
        EXPECT_EQ(spy->commands(), expected);
    }
    {
        SCOPED_TRACE("a playing master reports its position on its clock's ticks");
        spy->packets.clear();
        // The first time granted in this test. The lead's clock moves, and its ticks make the
        // master report its position.
        clocks.advance(0.5);
        // commands(true) counts the position reports as well, so it is longer than commands() as
        // soon as one TICK has arrived.
        ASSERT_TRUE(waitFor([&] { return spy->commands(true).size() > spy->commands().size(); }, 5000));
        for (const SyncPacket &p : spy->packets)
            if (p.command == SyncPacket::TICK) {
                EXPECT_GE(p.position, 0);
                EXPECT_LE(p.position, 4000);
            }
    }
    follower->setOwnerGroup(nullptr);
}

// The codec options of a deck's movie clip reach the sound's decoder as
// well as the picture's: FLAC decodes on as many threads as they ask for.
TEST_F(MovieTest, ClipCodecOptionsReachTheAudioDecoder)
{
    const QString path = mediaDir() + "/numbered_flac.mkv";
    if (!QFile::exists(path)) {
        // The picture is copied without a new encoding, and a FLAC sound track is added, a codec
        // whose decoder can run on several threads.
        ASSERT_TRUE(kovra::av::test::runFFmpeg(
            {"-i", numberedMovie(), "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=4", "-map",
             "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "flac", path}));
    }
    DeckSource deck(work.get(), QString(), QString());
    for (const int threads : {2, 3}) {
        SCOPED_TRACE(threads);
        auto clip = std::make_unique<MovieSourceFFmpeg>(work.get(), path, QString());
        // The options are set before load, because a decoder takes its thread count when it is
        // opened. Two different counts show that the number is passed on and is not a default.
        clip->setOptions({{QStringLiteral("avcodec"), QVariantHash{{QStringLiteral("threads"), threads}}}});
        clip->addReference(); // the test's own: the deck's release must not delete it
        deck.addSource(clip.get());
        clip->load();
        ASSERT_TRUE(waitFor([&] { return clip->isLoaded() && clip->isFirstFrameReady(); }, 10000));
        ASSERT_TRUE(clip->player()->statistics().audio.present);
        // The sound's decoder may open later than the first picture appears, so its thread count
        // is awaited; 0 means that it is not known yet.
        EXPECT_TRUE(waitFor([&] { return clip->player()->statistics().audio.threads > 0; }, 10000));
        EXPECT_EQ(clip->player()->statistics().audio.threads, threads);
        EXPECT_EQ(clip->player()->statistics().video.threads, threads);
        // The deck must let go of the clip before the unique_ptr deletes it at the end of the
        // round.
        deck.clearPlaylist();
    }
}

namespace {

// The render loop's side of the hand-off on a thread and context of its
// own: under the render mutex it takes each source's newest frame and
// samples it with a draw, the way slices do.
class SamplingRenderer
{
public:
    // The surface is created here and not in run(), because Qt requires a QOffscreenSurface to be
    // created on the GUI thread. The thread starts last, when everything it reads is in place.
    SamplingRenderer(QOpenGLContext *share, QMutex *renderMutex, QList<MovieSourceFFmpeg *> *sources)
        : m_share(share), m_mutex(renderMutex), m_sources(sources)
    {
        m_surface.setFormat(share->format());
        m_surface.create();
        m_thread = QThread::create([this] { run(); });
        m_thread->start();
    }
    // Waits for the loop to end before the members go. The list and the mutex belong to the caller
    // and must still exist at this point.
    ~SamplingRenderer()
    {
        m_stop = true;
        m_thread->wait();
        delete m_thread;
    }
    int samples() const { return m_samples; }
    bool failed() const { return m_failed; }

private:
    void run()
    {
        // The context is made on this thread because a QOpenGLContext can be made current only on
        // the thread it belongs to. Sharing with the fixture's context makes the movies' textures
        // usable here.
        QOpenGLContext context;
        context.setShareContext(m_share);
        context.setFormat(m_share->format());
        if (!context.create() || !context.makeCurrent(&m_surface)) {
            // Failures are only noted, since this thread is not the test's own; the test reads the
            // flag after each round.
            m_failed = true;
            return;
        }
        QOpenGLFunctions *gl = context.functions();
        QOpenGLShaderProgram program;
        program.addShaderFromSourceCode(QOpenGLShader::Vertex,
                                        "attribute vec2 p; varying vec2 t; void main() { t = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }");
        program.addShaderFromSourceCode(QOpenGLShader::Fragment,
                                        "uniform sampler2D s; varying vec2 t; void main() { gl_FragColor = texture2D(s, t); }");
        if (!program.link()) {
            m_failed = true;
            return;
        }
        // The draws go to a small texture of the renderer's own, because the point is the sampling
        // and nobody looks at the result.
        GLuint target = 0, fbo = 0;
        gl->glGenTextures(1, &target);
        gl->glBindTexture(GL_TEXTURE_2D, target);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl->glGenFramebuffers(1, &fbo);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        gl->glViewport(0, 0, 256, 256);
        program.bind();
        program.setUniformValue("s", 0);
        // The corners of a strip that fills the target. The program keeps only a pointer to this
        // array, so it has to live as long as the draw loop.
        const GLfloat quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
        program.enableAttributeArray("p");
        program.setAttributeArray("p", quad, 2);
        while (!m_stop) {
            {
                // Held for the whole pass over the list. A source that the test takes out under
                // the same mutex is thus no longer in use here and can be destroyed.
                QMutexLocker lock(m_mutex);
                for (MovieSourceFFmpeg *s : qAsConst(*m_sources)) {
                    // Taking the frame, drawing with it and finishRender belong together: between
                    // the first and the last call the renderer is using the texture, and the
                    // decoder must not draw into it.
                    s->beginMasterRender();
                    const GLuint t = s->currentTexture();
                    if (!t)
                        continue;
                    gl->glBindTexture(GL_TEXTURE_2D, t);
                    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
                    gl->glBindTexture(GL_TEXTURE_2D, 0);
                    s->finishRender();
                    ++m_samples;
                }
            }
            // As a swap would: the frame's draws are carried out before the next.
            gl->glFlush();
            // Sleeps without the mutex, so that the test's thread gets its turn to change the
            // list.
            QThread::usleep(2000);
        }
        // The GL objects are deleted while the context is still current; after doneCurrent these
        // calls would have no context to act on.
        program.release();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl->glDeleteFramebuffers(1, &fbo);
        gl->glDeleteTextures(1, &target);
        context.doneCurrent();
    }

    QOpenGLContext *m_share;
    QMutex *m_mutex;
    QList<MovieSourceFFmpeg *> *m_sources;
    QOffscreenSurface m_surface;
    QThread *m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_samples{0};
};

// Clips of other codecs and sizes, so that decoders of different picture
// sizes and formats share the GL objects' names.
QString stressClip(int kind)
{
    // The kind from 0 to 2 picks name, codec and size together, so the three arrays must keep the
    // same order. An existing file is used again.
    const QString names[3] = {"stress_h264.mp4", "stress_mjpeg.avi", "stress_vp9.webm"};
    const QString path = mediaDir() + "/" + names[kind];
    if (QFile::exists(path))
        return path;
    const QStringList codec[3] = {{"-c:v", "libx264", "-pix_fmt", "yuv420p"},
                                  {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"},
                                  {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-pix_fmt", "yuv420p"}};
    const QString sizes[3] = {"96x64", "80x48", "48x32"};
    runFFmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=s=" + sizes[kind] + ":r=25:d=2"} + codec[kind] + QStringList{path});
    return path;
}

} // namespace

// Movie sources loaded, played and destroyed over and over while another
// thread's context samples their frames: the decoders' GL objects come and
// go in the namespace that all contexts share.
TEST_F(MovieTest, SourcesComeAndGoWhileTheRendererSamplesThem)
{
    const QStringList clips = {numberedMovie(), stressClip(0), stressClip(1), stressClip(2)};
    // stressClip does not report a failed ffmpeg run, for example when an encoder is lacking, so
    // the files themselves are checked first.
    for (const QString &c : clips)
        ASSERT_TRUE(QFile::exists(c)) << c.toStdString();
    // Declared before the renderer, so it is destroyed after it: the renderer's thread has ended
    // by the time the list goes.
    QList<MovieSourceFFmpeg *> live;
    SamplingRenderer renderer(&context, work->renderMutex(), &live);
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<MovieSourceFFmpeg>> sources;
        for (int i = 0; i < 3; ++i) {
            // Moves on by one clip per round: round 0 plays clips 0, 1 and 2, round 1 plays 1, 2
            // and 3. Sources of different sizes and codecs thus follow one another.
            sources.push_back(std::make_unique<MovieSourceFFmpeg>(work.get(), clips[(round + i) % clips.size()], QString()));
            sources.back()->load();
            sources.back()->start(ActionReason::Auto);
            // The source joins the list while it is still loading, so the renderer also meets it
            // before it has a texture.
            QMutexLocker lock(work->renderMutex());
            live << sources.back().get();
        }
        const int before = renderer.samples();
        clocks.advance(0.4);
        EXPECT_TRUE(waitFor([&] {
            for (auto &s : sources)
                if (!s->isFirstFrameReady())
                    return false;
            // More than six further samples are asked for, so the renderer has really drawn during
            // this round and not only in an earlier one.
            return renderer.samples() > before + 6;
        }, 20000));
        // Gone in the order opposite to their making, half of them while
        // their decoders still run.
        while (!sources.empty()) {
            {
                QMutexLocker lock(work->renderMutex());
                // Out of the list first, under the mutex, and destroyed after that without it. The
                // order ensures that the renderer holds no pointer to a source that is going away,
                // and a destructor that waits for other threads does not block the rendering.
                live.removeAll(sources.back().get());
            }
            sources.pop_back();
        }
        ASSERT_FALSE(renderer.failed());
    }
    // Twelve rounds with more than six samples each must give more than 72 in total.
    EXPECT_GT(renderer.samples(), kRounds * 6);
}
