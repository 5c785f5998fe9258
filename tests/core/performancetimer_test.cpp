/*
 * Drives PerformanceTimer from a clock that is moved by hand, so the expected durations are exact
 * and no test sleeps. A test moves the clock forward, closes the interval with measure() or
 * finish(), then reads the results. measure() feeds the totals, the extremes and the rate, while
 * finish() takes a budget in milliseconds and feeds the samples and deviations. The clock counts
 * microseconds, so a step of 10000 is a duration of 10 ms.
 */
#include <gtest/gtest.h>

#include "core/intervalclock.h"
#include "core/performancetimer.h"

using kovra::PerformanceTimer;

namespace {

struct FakeClock
{
    qint64 now = 0;
    // The returned function captures this, so the clock must outlive the timer and stay at its
    // address. Declaring the clock before the timer gives that order of destruction.
    kovra::MicrosClock fn()
    {
        return [this] { return now; };
    }
};

} // namespace

TEST(PerformanceTimer, MeasureKeepsTotalsAndExtremes)
{
    FakeClock clock;
    PerformanceTimer t("Canvas render", clock.fn());
    EXPECT_EQ(t.average(), 0.0); // no division by an empty count
    for (qint64 d : {300, 100, 200}) {
        t.start();
        clock.now += d;
        qint64 at = -1;
        EXPECT_EQ(t.measure(&at), d);
        EXPECT_EQ(at, clock.now);
    }
    EXPECT_EQ(t.count(), 3);
    EXPECT_EQ(t.total(), 600);
    EXPECT_EQ(t.minimum(), 100);
    EXPECT_EQ(t.maximum(), 300);
    EXPECT_DOUBLE_EQ(t.average(), 200.0);
    t.resetStatistics();
    EXPECT_EQ(t.count(), 0);
    EXPECT_EQ(t.maximum(), 0);
    // An empty minimum reads INT_MAX, not 0, so check count() before using it.
    EXPECT_EQ(t.minimum(), INT_MAX);
    EXPECT_EQ(t.average(), 0.0);
}

TEST(PerformanceTimer, FinishRecordsSamplesAndDeviations)
{
    FakeClock clock;
    PerformanceTimer t("Deck 1 decode", clock.fn());
    // Durations 10 ms, 15 ms, 12 ms against a 20 ms budget.
    for (qint64 d : {10000, 15000, 12000}) {
        // No start() is needed here: each finish() measures from the one before, and the first
        // from clock value 0.
        clock.now += d;
        t.finish(20.0);
    }
    const auto samples = t.samples();
    ASSERT_EQ(samples.size(), 3);
    EXPECT_DOUBLE_EQ(samples[1].durationMs, 15.0);
    EXPECT_DOUBLE_EQ(samples[1].changeMs, 5.0);
    EXPECT_DOUBLE_EQ(samples[2].changeMs, -3.0);
    EXPECT_EQ(samples[2].time, 37000);
    EXPECT_DOUBLE_EQ(t.budget(), 20.0);
    // +50 % (first, against 0), +25 %, then a fall of 15 %.
    EXPECT_EQ(t.risingDeviations(), (QVector<double>{50.0, 25.0}));
    EXPECT_DOUBLE_EQ(t.risingSum(), 75.0);
    EXPECT_EQ(t.fallingDeviations(), (QVector<double>{15.0}));
}

TEST(PerformanceTimer, WindowsAreBounded)
{
    FakeClock clock;
    PerformanceTimer t("Finish render", clock.fn());
    for (int i = 0; i < 1100; ++i) {
        clock.now += 1000 + (i % 2) * 500;
        t.finish(10.0);
    }
    EXPECT_EQ(t.samples().size(), PerformanceTimer::kMaxSamples);
    // Each change is 0.5 ms of a 10 ms budget: 5 %, alternately up and down.
    EXPECT_EQ(t.risingDeviations().size(), PerformanceTimer::kDeviationWindow);
    EXPECT_EQ(t.fallingDeviations().size(), PerformanceTimer::kDeviationWindow);
    EXPECT_NEAR(t.risingSum(), 300.0, 1e-9);
    EXPECT_NEAR(t.fallingSum(), 300.0, 1e-9);
}

TEST(PerformanceTimer, DisabledFinishRecordsNothing)
{
    FakeClock clock;
    PerformanceTimer t("QML render", clock.fn());
    t.setEnabled(false);
    clock.now += 500;
    t.finish(16.0);
    EXPECT_TRUE(t.samples().isEmpty());
    EXPECT_EQ(t.count(), 0);
    // A disabled finish() drops its budget too, so 16.0 does not show up here.
    EXPECT_EQ(t.budget(), 0.0);
}

TEST(PerformanceTimer, ZeroBudgetGivesNoPercentage)
{
    FakeClock clock;
    PerformanceTimer t("Base clock", clock.fn());
    clock.now += 500;
    t.finish(0.0);
    EXPECT_EQ(t.samples().size(), 1);
    EXPECT_TRUE(t.risingDeviations().isEmpty());
}

TEST(PerformanceTimer, RateFromMeasurementIntervals)
{
    FakeClock clock;
    PerformanceTimer t("Project render", clock.fn());
    EXPECT_EQ(t.rate(), 0.0);
    t.setTracksRate(true);
    for (int i = 0; i < 5; ++i) {
        clock.now += 20000; // 50 per second
        t.measure();
    }
    // The first interval counts from a clock that was never started: 0.
    EXPECT_NEAR(t.rate(), 1e6 / (4 * 20000 / 5.0), 1e-6);
    // Until now four intervals of 20000 and one of 0 gave a mean of 16000, or 62.5 per second.
    // These ticks push the 0 out of the averaged intervals.
    for (int i = 0; i < 200; ++i) {
        clock.now += 20000;
        t.measure();
    }
    EXPECT_NEAR(t.rate(), 50.0, 1e-9);
}

TEST(PerformanceTimer, StallTimeAndRateResetFollowTheRateClock)
{
    FakeClock clock;
    clock.now = 1000000;
    PerformanceTimer t("Screen wait VSync");
    t.setClock(clock.fn());
    t.setTracksRate(true);
    for (int i = 0; i < 10; ++i) {
        clock.now += 16000;
        t.measure();
    }
    ASSERT_GT(t.rate(), 0.0);
    clock.now += 333001;
    EXPECT_EQ(t.sinceLastRateTick(), 333001);
    t.resetRate();
    EXPECT_EQ(t.rate(), 0.0);
    // The reset forgets the frames, not when the last one came.
    EXPECT_EQ(t.sinceLastRateTick(), 333001);
    clock.now += 16000;
    t.measure();
    EXPECT_EQ(t.sinceLastRateTick(), 0);
    // 349001 is 333001 + 16000: the first interval after the reset starts at the last tick before
    // it.
    EXPECT_NEAR(t.rate(), 1e6 / 349001.0, 1e-9);
}
