/*
 * Plays generated clips through the player against a hand-driven clock and checks the sound that
 * reaches a recording sink. Most cases follow one path: wire clock, renderer and sink into the
 * player, set the file, play, move the clock in small steps, then compare the recorded seconds
 * with the clock. Sound is measured as a count of samples, so a test can bound it from below, for
 * sound that lags, and from above, for sound that runs ahead. Waits have to process events,
 * because the player works while the test thread looks on.
 */
#include "platform/avplayer/audiosink.h"
#include "platform/avplayer/avplayer.h"
#include "media_fixture.h"
#include "support/testutil.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kovra::av;
using namespace kovra::av::test;
using kovra::test::waitFor;
// Decoding and resampling threads fall far behind on a loaded machine.
constexpr int kBusyMachineMs = 20000;

namespace {

// Plays instantly: everything written counts as heard.
class RecordingSink : public AudioSink
{
public:
    // Keeps the format, since write() gets a bare frame count and seconds() needs both values to
    // turn samples into time.
    bool open(int sampleRate, int channels) override
    {
        QMutexLocker lock(&mutex);
        rate = sampleRate;
        this->channels = channels;
        return true;
    }
    void close() override {}
    int write(const qint16 *samples, int frames) override
    {
        // Guards the vector against seconds() and peak(), which the test thread calls while
        // playback goes on; an insert may move the storage.
        QMutexLocker lock(&mutex);
        // Samples are interleaved, so the pointer range is frames times channels: 100 stereo
        // frames append 200 values.
        this->samples.insert(this->samples.end(), samples, samples + frames * channels);
        return frames;
    }
    // Nothing is reported as queued, which fits write() taking the full count at once.
    int pendingFrames() const override { return 0; }
    double seconds() const
    {
        QMutexLocker lock(&mutex);
        // Before open() the rate is 0, and the check avoids dividing by it. With 4000 mono samples
        // at 8000 Hz this gives 0.5.
        return rate ? double(samples.size()) / channels / rate : 0.0;
    }
    int peak() const
    {
        QMutexLocker lock(&mutex);
        int p = 0;
        for (qint16 s : samples)
            p = std::max(p, std::abs(int(s)));
        return p;
    }

    mutable QMutex mutex;
    int rate = 0;
    int channels = 0;
    std::vector<qint16> samples;
};

// Moves the clock in 20 ms steps and processes events for about 5 ms after each, so playback sees
// time pass instead of one jump. From 0.0 to 1.0 that is about 50 steps.
void advance(ManualClock &clock, double from, double to)
{
    for (double t = from; t < to; t += 0.02) {
        clock.set(t);
        waitFor([] { return false; }, 5);
    }
    // Repeated addition of 0.02 drifts and the loop stops short of the end, so the exact end time
    // is set here.
    clock.set(to);
}

class SoundTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        player.setMasterClock(&clock);
        player.setRenderer(&renderer);
        player.setAudioSink(&sink);
        player.setFile(numberedClipWithSound());
    }
    ManualClock clock;
    RecordingRenderer renderer;
    RecordingSink sink;
    // Declared last so that it is destroyed first, while the clock, renderer and sink it was given
    // still exist.
    AVPlayer player;
};

} // namespace

TEST_F(SoundTest, ReportsTheSoundTrack)
{
    // The spy must exist before play(), or a quick load could signal unseen.
    QSignalSpy loaded(&player, &AVPlayer::loaded);
    player.setAutoStart(false);
    player.play();
    ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }));
    const Statistics s = player.statistics();
    EXPECT_TRUE(s.audio.present);
    EXPECT_EQ(s.audio.codec, "pcm_s16le");
    EXPECT_EQ(s.audio.sampleRate, 8000);
    EXPECT_EQ(s.audio.channels, 1);
    EXPECT_EQ(s.audioStreamCount, 1);
}

TEST_F(SoundTest, SoundFollowsTheMasterClock)
{
    player.play();
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 0; }));
    advance(clock, 0.0, 1.0);
    // Frame 25 of the 25 fps clip is due at 1.0 s. The sound may lag by 0.1 s, and the long limit
    // covers slow decoding.
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 25 && sink.seconds() >= 0.9; }, kBusyMachineMs));
    // Gives surplus sound time to arrive; checked at once, the upper bound could pass too early.
    waitFor([] { return false; }, 200);
    EXPECT_LT(sink.seconds(), 1.3); // nothing runs ahead of the clock
    EXPECT_EQ(sink.rate, 8000);
    EXPECT_EQ(sink.channels, 1);
    // Paused: no more sound whatever the clock does.
    player.pause(true);
    // Taken after the pause, so sound written before it took effect is part of the baseline.
    const double heard = sink.seconds();
    clock.set(2.0);
    waitFor([] { return false; }, 200);
    // Exact comparison works because equal sample counts give the same quotient; one extra sample
    // fails it.
    EXPECT_DOUBLE_EQ(sink.seconds(), heard);
}

TEST(Sound, VolumeScalesTheSamples)
{
    // Expected peaks scale linearly from 4096 at full volume: half gives 2048, zero gives silence.
    const struct {
        float volume;
        int peak;
    } cases[] = {{1.0f, 4096}, {0.5f, 2048}, {0.0f, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.volume);
        ManualClock clock;
        // A new sink for each volume, since peak() covers everything recorded and a louder earlier
        // case would hide a quieter one.
        RecordingSink sink;
        AVPlayer player;
        player.setMasterClock(&clock);
        player.setAudioSink(&sink);
        player.setVolume(c.volume);
        player.setFile(numberedClipWithSound());
        player.play();
        ASSERT_TRUE(waitFor([&] { return player.isLoaded(); }));
        advance(clock, 0.0, 0.5);
        ASSERT_TRUE(waitFor([&] { return sink.seconds() >= 0.4; }, kBusyMachineMs));
        // The margin of 40 is about one percent of the full peak.
        EXPECT_NEAR(sink.peak(), c.peak, 40);
    }
}

TEST(Sound, NoOutputDeviceStillPlaysThePicture)
{
    // This machine has no sound card: the system sink is missing or fails.
    ManualClock clock;
    RecordingRenderer renderer;
    AVPlayer player;
    player.setMasterClock(&clock);
    player.setRenderer(&renderer);
    player.setFile(numberedClipWithSound());
    player.play();
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 0; }));
    advance(clock, 0.0, 1.0);
    ASSERT_TRUE(waitFor([&] { return renderer.last() == 25; }));
}

TEST(Sound, SoundAlonePlaysOnTheClockAndRepeats)
{
    const QString path = mediaDir() + "/sound_only.wav";
    ASSERT_TRUE(runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2",
                           "-c:a", "pcm_s16le", path}));
    // With an output, and with none at all (this machine has no sound card).
    for (const bool withSink : {true, false}) {
        SCOPED_TRACE(withSink);
        ManualClock clock;
        RecordingSink sink;
        AVPlayer player;
        player.setMasterClock(&clock);
        if (withSink)
            player.setAudioSink(&sink);
        player.setRepeat(-1);
        player.setFile(path);
        // Both spies are in place before play(), so the counts below cover the whole run.
        QSignalSpy stops(&player, &AVPlayer::stopPositionReached);
        QSignalSpy starts(&player, &AVPlayer::startPositionReached);
        player.play();
        ASSERT_TRUE(waitFor([&] { return player.isLoaded(); }));
        const Statistics s = player.statistics();
        EXPECT_FALSE(s.video.present);
        EXPECT_TRUE(s.audio.present);
        EXPECT_EQ(player.duration(), 2000);
        // Nothing else starts the clock when there is no picture.
        ASSERT_TRUE(waitFor([&] { return clock.isRunning(); }));
        advance(clock, 0.0, 1.0);
        ASSERT_TRUE(waitFor([&] { return player.position() >= 950; }));
        waitFor([] { return false; }, 200);
        // The clock stands at 1.0 s, so 1010 leaves 10 ms of slack.
        EXPECT_LE(player.position(), 1010); // nothing runs ahead of the clock
        if (withSink) {
            EXPECT_GE(sink.seconds(), 0.9);
            EXPECT_LT(sink.seconds(), 1.3);
        }
        EXPECT_EQ(stops.count(), 0);
        // 0.1 s past the end of the 2 s file, which makes the endless repeat wrap.
        clock.set(2.1);
        ASSERT_TRUE(waitFor([&] { return stops.count() == 1 && starts.count() == 1; }));
        // A position near the start, not near 2000, shows that playback began again.
        EXPECT_LT(player.position(), 200);
        EXPECT_FALSE(player.isEnded());
    }
}
