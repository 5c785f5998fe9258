// The SMPTE input decoding libltc-made timecode, and the three timecode
// triggers following it: reach, track, detect and lost.
#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTest>
#include <QRandomGenerator>
#include <cmath>

#include "ltcsignal.h"
#include "schedulertestsupport.h"
#include "scheduler/schedulerdevice.h"
#include "scheduler/smptedevice.h"
#include "scheduler/taskrule.h"
#include "scheduler/tasktrigger.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

constexpr int kRate = 48000;

void feed(SMPTEDevice &input, const QVector<qint16> &samples)
{
    // In pieces as an audio input hands them over.
    for (int at = 0; at < samples.size(); at += 4800)
        input.writeSamples(samples.constData() + at, qMin(4800, samples.size() - at));
}

QTime tc(int h, int m, int s, int ms = 0)
{
    return QTime(h, m, s, ms);
}

struct SmpteTest : ::testing::Test
{
    SmpteTest() : scheduler({}, {&input})
    {
        input.setFrameRate(25);
        scheduler.setEnabled(true);
        scheduler.addTask();
        rule = scheduler.rules().last();
    }
    template <typename T> T *trigger(const char *spec, const QTime &at)
    {
        auto *t = qobject_cast<T *>(scheduler.buildTaskTrigger(QString::fromLatin1(spec), rule));
        EXPECT_NE(t, nullptr);
        t->setValue(at);
        t->applyValue();
        return t;
    }

    SMPTEDevice input{QStringLiteral("SMPTE 1")};
    SchedulerDevice scheduler;
    TaskRule *rule = nullptr;
};

} // namespace

TEST_F(SmpteTest, DecodesTimecodeAndLosesItAfterAGap)
{
    QSignalSpy frames(&input, &SMPTEDevice::newFrame), states(&input, &SMPTEDevice::stateChanged);
    feed(input, ltcSignal(tc(10, 0, 0), 50));
    EXPECT_EQ(input.state(), SMPTEDevice::Detected);
    EXPECT_EQ(states.count(), 1);
    // The first frame only starts the signal; the last one is complete
    // with the samples that follow it.
    EXPECT_EQ(frames.count(), 48);
    EXPECT_EQ(input.currentTime().time(), tc(10, 0, 1, 920));
    EXPECT_EQ(input.currentTime().date(), QDate::currentDate());

    // Jumps are followed as decoded; the offset shifts the time.
    input.setTimeOffset(500);
    feed(input, ltcSignal(tc(11, 30, 0), 10));
    EXPECT_EQ(input.currentTime().time(), tc(11, 30, 0, 820));
    input.setTimeOffset(-100);
    feed(input, ltcSignal(tc(9, 0, 0), 5));
    EXPECT_EQ(input.currentTime().time(), tc(9, 0, 0, 20));
    EXPECT_EQ(states.count(), 1);

    ASSERT_TRUE(waitFor([&] { return input.state() == SMPTEDevice::NoSignal; }, 20000));
    EXPECT_EQ(states.count(), 2);
}

TEST_F(SmpteTest, SilenceNoiseAndMusicDecodeNothing)
{
    QSignalSpy frames(&input, &SMPTEDevice::newFrame), states(&input, &SMPTEDevice::stateChanged);
    const int n = kRate * 3;
    QVector<qint16> silence(n, 0), noise(n), music(n);
    QRandomGenerator random(41);
    for (int i = 0; i < n; ++i) {
        noise[i] = qint16(int(random.bounded(60000)) - 30000);
        const double t = double(i) / kRate;
        music[i] = qint16(9000 * (std::sin(2 * M_PI * 440 * t) + std::sin(2 * M_PI * 1250 * t)
                                  + 0.5 * std::sin(2 * M_PI * 2000 * t + std::sin(t * 7))));
    }
    for (const QVector<qint16> *s : {&silence, &noise, &music})
        feed(input, *s);
    EXPECT_EQ(frames.count(), 0);
    EXPECT_EQ(states.count(), 0);
    EXPECT_EQ(input.state(), SMPTEDevice::NoSignal);
}

TEST_F(SmpteTest, ReachFiresAtTheSetTimeAndAJumpPastItOnlyActivatesATrack)
{
    auto *reach = trigger<SMPTETimeReachTrigger>("SMPTETimeReachTrigger@1", tc(10, 0, 5));
    QSignalSpy reached(reach, &TaskTriggerBase::triggered);
    // Up to 1.5 s before: nothing armed.
    feed(input, ltcSignal(tc(10, 0, 0), 88));
    // The last second and on: fires once at the set time.
    feed(input, ltcSignal(tc(10, 0, 3, 520), 50));
    ASSERT_TRUE(waitFor([&] { return reached.count() == 1; }, 20000));

    // A jump past a set time: no reach, but a track activates on the first
    // frame after it and reports from the set time on.
    auto *late = trigger<SMPTETimeReachTrigger>("SMPTETimeReachTrigger@1", tc(10, 1, 0));
    auto *track = trigger<SMPTETimecodeTrigger>("SMPTETimecodeTrigger@1", tc(10, 1, 0));
    QSignalSpy lateFired(late, &TaskTriggerBase::triggered), activated(track, &TaskTriggerBase::activated),
        positions(track, &TaskTriggerBase::track);
    feed(input, ltcSignal(tc(10, 0, 30), 20));
    EXPECT_EQ(activated.count(), 0);
    feed(input, ltcSignal(tc(10, 1, 2), 10));
    EXPECT_EQ(activated.count(), 1);
    ASSERT_GE(positions.count(), 9);
    EXPECT_EQ(positions.first().at(0).toLongLong(), 2000);
    EXPECT_EQ(positions.last().at(0).toLongLong(), 2000 + 40 * (positions.count() - 1));
    EXPECT_TRUE(track->isReached());
    QTest::qWait(1200);
    EXPECT_EQ(lateFired.count(), 0);
    EXPECT_EQ(reached.count(), 1);
}

TEST_F(SmpteTest, TrackActivatesJustAfterTheSetTimeAndFollowsTheSignal)
{
    LogLines log;
    auto *track = trigger<SMPTETimecodeTrigger>("SMPTETimecodeTrigger@1", tc(10, 0, 2));
    auto *detect = scheduler.buildTaskTrigger("SMPTEStartStopTrigger@1:start", rule);
    auto *lost = scheduler.buildTaskTrigger("SMPTEStartStopTrigger@1:stop", rule);
    QSignalSpy activated(track, &TaskTriggerBase::activated), deactivated(track, &TaskTriggerBase::deactivated),
        positions(track, &TaskTriggerBase::track), detected(detect, &TaskTriggerBase::triggered),
        lostFired(lost, &TaskTriggerBase::triggered);

    // Up to 10:00:01.960: the timer runs out 5 ms after the set time.
    feed(input, ltcSignal(tc(10, 0, 0), 50));
    EXPECT_EQ(detected.count(), 1);
    EXPECT_EQ(activated.count(), 0);
    ASSERT_TRUE(waitFor([&] { return activated.count() == 1; }, 20000));
    EXPECT_TRUE(track->isActive());

    // Lost: inactive with its log line; back: active again.
    ASSERT_TRUE(waitFor([&] { return lostFired.count() == 1; }, 20000));
    EXPECT_EQ(deactivated.count(), 1);
    EXPECT_FALSE(track->isActive());
    EXPECT_EQ(log.count(QStringLiteral("SMPTE signal is lost.")), 1);
    feed(input, ltcSignal(tc(10, 0, 4), 5));
    EXPECT_EQ(detected.count(), 2);
    EXPECT_EQ(activated.count(), 2);
    EXPECT_EQ(positions.last().at(0).toLongLong(), 2120);

    // Reset: back to waiting; a state change no longer activates.
    track->resetState();
    EXPECT_EQ(deactivated.count(), 2);
    EXPECT_FALSE(track->isReached());
    ASSERT_TRUE(waitFor([&] { return input.state() == SMPTEDevice::NoSignal; }, 20000));
    feed(input, ltcSignal(tc(9, 0, 0), 5));
    EXPECT_EQ(activated.count(), 2);
}
