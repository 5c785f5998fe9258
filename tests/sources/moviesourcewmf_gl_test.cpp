/*
 * Runs the system player's movie source on generated clips with a real GL context: preview,
 * seeking, a start during loading, mute and failing files. The numbered clip carries its frame
 * number in the green values of its left and right halves, so reading back two pixels tells which
 * frame is up. A frame lasts 40 ms, which turns positions into expected numbers. The player works
 * asynchronously, so the tests load a source and then poll its state with waitFor.
 */
#include <gtest/gtest.h>
#include <QTest>

#include "../platform/avplayer/media_fixture.h"
#include "platform/qtplayer/qtplayer.h"
#include "core/workcontext.h"
#include "sources/movieparameter.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/moviesourcewmf.h"
#include "sources/sourcesfactory.h"
#include "gltestsupport.h"
#include "support/testutil.h"

using kovra::av::test::longClipNumber;
using kovra::av::test::longNumberedClip;
using kovra::test::waitFor;

namespace {

// The size of the clip's pictures, needed both to read textures back and to check frameSize.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

class SystemMovieTest : public kovra::test::GLFixture
{
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, because work holds a pointer to the base's
        // GL context.
        GLFixture::SetUp();
        work = std::make_unique<WorkContext>([](const QString &, const QVariant &f) { return f; });
        work->setSharedContext(&context);
        // Collects failure texts so that a test can count them. The callback captures this, so
        // TearDown has to remove it before the fixture goes away.
        BaseMovieSource::setFailureNotice([this](QWidget *, const QString &, const QString &text) { notices << text; });
    }
    void TearDown() override
    {
        // The mute test leaves a callback that refers to one of its local variables; it must not
        // be called after that test.
        MovieSourceFFmpeg::setProjectAudio({}, nullptr);
        BaseMovieSource::setFailureNotice({});
        work.reset();
        GLFixture::TearDown();
    }

    // The range is set before loading. A stop of -1 leaves the end open, and after loading it
    // reads as the media's duration.
    std::unique_ptr<MovieSourceWMF> make(qint64 start = 0, qint64 stop = -1)
    {
        auto source = std::make_unique<MovieSourceWMF>(work.get(), longNumberedClip(), QString());
        source->movieParameter()->setStartPosition(start);
        source->movieParameter()->setStopPosition(stop);
        return source;
    }
    bool ready(MovieSourceWMF &s)
    {
        // Loaded is not enough, since the preview still moves the player to the middle and back.
        // isLoaded is asked first so that qtPlayer() is not followed while there is no player.
        return waitFor([&] { return s.isLoaded() && !s.isPreviewPending() && !s.qtPlayer()->isSeeking(); }, 20000);
    }
    // The frame number of the newest published picture; -1 before any.
    int shown(MovieSourceWMF &s)
    {
        // Takes over the newest picture first; otherwise currentTexture could still be the one
        // before it.
        s.takeNewFrame();
        const uint t = s.currentTexture();
        if (!t)
            return -1;
        // Samples the centre of each half, x = 16 and x = 48 at y = 24, well away from the border
        // between them.
        const QRgb left = textureColour(t, kWidth, kHeight, kWidth / 4, kHeight / 2);
        const QRgb right = textureColour(t, kWidth, kHeight, kWidth * 3 / 4, kHeight / 2);
        return qAlpha(left) == 255 ? longClipNumber(qGreen(left), qGreen(right)) : -1;
    }

    std::unique_ptr<WorkContext> work;
    QStringList notices;
};

} // namespace

TEST_F(SystemMovieTest, PreviewFromTheMiddleThenWaitsAtTheStart)
{
    MovieSourceWMF::registerKind();
    SourcesFactory factory(work.get());
    std::unique_ptr<AreaSource> made(factory.constructSource(MovieSourceWMF::kSourceType, longNumberedClip(), QString(), {}));
    ASSERT_NE(dynamic_cast<MovieSourceWMF *>(made.get()), nullptr);

    auto movie = make();
    movie->load();
    ASSERT_TRUE(ready(*movie));
    EXPECT_EQ(movie->decoderKind(), 1);
    EXPECT_NEAR(movie->mediaDuration(), 24000, 100);
    EXPECT_EQ(movie->movieParameter()->stopPosition(), movie->mediaDuration());
    const QImage preview = movie->largePreview().toImage();
    ASSERT_FALSE(preview.isNull());
    const int y = preview.height() / 2;
    // The middle of 24000 ms is 12000 ms, and 12000 / 40 = 300. One frame of tolerance allows for
    // the seek.
    EXPECT_NEAR(longClipNumber(qGreen(preview.pixel(preview.width() / 4, y)),
                               qGreen(preview.pixel(preview.width() * 3 / 4, y))),
                300, 1);
    // After the preview the source goes back to frame 0 and waits there without playing.
    EXPECT_TRUE(waitFor([&] { return shown(*movie) == 0; }, 10000)) << shown(*movie);
    EXPECT_EQ(movie->frameSize(), QSize(kWidth, kHeight));
    EXPECT_FALSE(movie->isPlaying());
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(SystemMovieTest, SeekPercentStartWhileLoadingAndMute)
{
    {
        SCOPED_TRACE("seekPercent 50 over 10000..20000 lands on 15000");
        auto movie = make(10000, 20000);
        movie->load();
        ASSERT_TRUE(ready(*movie));
        movie->seekPercent(50);
        // 10000 + 50 % of 10000 is 15000 ms, and 15000 / 40 = 375. The wait covers the picture as
        // well, since a finished seek may come before the new frame is published.
        ASSERT_TRUE(waitFor([&] { return !movie->qtPlayer()->isSeeking() && std::abs(shown(*movie) - 375) <= 1; }, 20000))
            << shown(*movie);
        EXPECT_NEAR(movie->position(), 15000, QtPlayer::kSeekToleranceMs);
        EXPECT_EQ(movie->qtPlayer()->state(), QtPlayer::Paused);
    }
    {
        SCOPED_TRACE("a start while loading waits, then starts at the start position");
        // 1000 ms is frame 25 of the clip.
        auto movie = make(1000);
        movie->load();
        movie->start(ActionReason::Auto);
        EXPECT_TRUE(movie->isStartPending());
        EXPECT_FALSE(movie->isPlaying());
        ASSERT_TRUE(waitFor([&] { return movie->isPlaying(); }, 20000));
        // Playing from frame 25 on; the preview's frame may still be up first.
        QList<int> seen;
        ASSERT_TRUE(waitFor([&] {
            seen << shown(*movie);
            // The upper bound keeps the preview's frame, about 300, from passing as playback.
            return seen.last() >= 25 && seen.last() < 60;
        }, 20000)) << seen.last();
        // A number from 0 to 24 would mean that something before the start position was shown; -1
        // only means no picture yet.
        for (int n : seen)
            EXPECT_TRUE(n < 0 || n >= 25) << n;
    }
    {
        SCOPED_TRACE("a muted project sends volume 0");
        double gain = 1.0;
        // The callback captures gain by reference and is asked again by each putVolume, so
        // changing the variable is enough to mute the project.
        MovieSourceFFmpeg::setProjectAudio([&] { return gain; }, nullptr);
        auto movie = make();
        movie->load();
        ASSERT_TRUE(ready(*movie));
        movie->putVolume();
        EXPECT_EQ(movie->qtPlayer()->volume(), 100);
        gain = 0.0;
        movie->putVolume();
        EXPECT_EQ(movie->qtPlayer()->volume(), 0);
        EXPECT_TRUE(movie->qtPlayer()->isMuted());
    }
}

TEST_F(SystemMovieTest, MissingAndNonMediaFiles)
{
    auto missing = std::make_unique<MovieSourceWMF>(work.get(), QStringLiteral("/nonexistent/clip.mp4"), QString());
    missing->load();
    // A path that does not exist fails inside load() itself, so nothing has to be waited for.
    EXPECT_EQ(missing->qtPlayer(), nullptr);
    EXPECT_TRUE(missing->isLoadFailed());

    const QString path = kovra::av::test::mediaDir() + "/text.mp4";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file exists and has a media name, so it gets past the check for a missing file and fails
    // later, while the player opens it.
    f.write(QByteArray(4096, 'x'));
    f.close();
    // A file that is no media, and one with neither video nor audio.
    for (const QString &file : {path, kovra::av::test::subtitlesOnlyFile()}) {
        SCOPED_TRACE(file.toStdString());
        notices.clear();
        auto bad = std::make_unique<MovieSourceWMF>(work.get(), file, QString());
        bad->load();
        ASSERT_TRUE(waitFor([&] { return bad->isLoadFailed(); }, 20000));
        // Gives a second notice time to arrive; the failure has to be reported exactly once.
        QTest::qWait(300);
        EXPECT_EQ(notices.count(), 1) << notices.join('\n').toStdString();
        EXPECT_EQ(bad->qtPlayer(), nullptr);
        EXPECT_FALSE(bad->isLoaded());
    }
}
