/*
 * Checks timing code at two levels. The stopwatch, the drift correction and the blank deadlines
 * get their times as input, so they are compared with exact values. The clock, the sleep, the tick
 * thread and the blank wait run in real time and are held to a range, since the scheduler can
 * delay any thread.
 */
#include "platform/vblankwait.h"
#include "render/precisetimer.h"

#include "clocktestsupport.h"

#include <QElapsedTimer>
#include <atomic>
#include <gtest/gtest.h>

using namespace kovra;

TEST(PreciseTime, MatchesTheMonotonicClockInMicroseconds)
{
    // The reading under test is taken between two reference readings, so a delay between the calls
    // only widens the accepted range. The extra 1000 µs on each side lets the two sources differ
    // slightly.
    const qint64 a = monotonicMicros();
    const qint64 p = preciseTimeMicroseconds();
    const qint64 b = monotonicMicros();
    EXPECT_GE(p, a - 1000);
    EXPECT_LE(p, b + 1000);
}

TEST(PreciseTime, SleepSaysWhetherItSlept)
{
    struct Case
    {
        qint64 duration; // 100-ns units
        bool slept;
        // Least real time in µs: 500000 units of 100 ns are 50 ms, hence 50000. One unit is below
        // a microsecond, so its bound is 0, yet the call must still report a sleep.
        qint64 minMicros;
    } cases[] = {{0, false, 0}, {-20000, false, 0}, {500000, true, 50000}, {1, true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.duration);
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(sleepPrecise(c.duration), c.slept);
        EXPECT_GE(t.nsecsElapsed() / 1000, c.minMicros);
        // Far below the 50 ms sleep, with room for a busy machine.
        if (!c.slept) {
            EXPECT_LT(t.nsecsElapsed() / 1000, 20000);
        }
    }
}

TEST(PreciseTimerTest, StopwatchStates)
{
    FakeTime time;
    PreciseTimer t(time.clock());
    EXPECT_EQ(t.elapsed(), 0);
    t.pause(); // never started: nothing
    EXPECT_FALSE(t.isPaused());
    time.advance(100);
    EXPECT_EQ(t.elapsed(), 0);

    t.resume(); // never started: starts
    time.advance(100);
    EXPECT_EQ(t.elapsed(), 100);
    t.resume(); // running: nothing
    EXPECT_EQ(t.elapsed(), 100);

    t.pause();
    time.advance(50);
    t.pause(); // the first pause start holds
    time.advance(50);
    EXPECT_EQ(t.elapsed(), 100);
    // The whole pause of 100 is left out, so 10 more gives 110. Had the second pause moved the
    // pause start, only 50 would be left out and the result would be 160.
    t.resume();
    time.advance(10);
    EXPECT_EQ(t.elapsed(), 110);

    EXPECT_EQ(t.lap(), 110);
    time.advance(7);
    EXPECT_EQ(t.elapsed(), 7);

    // The second argument leaves the stopwatch paused at 1000: the next 500 do not count until
    // resume().
    t.setElapsed(1000, true);
    time.advance(500);
    EXPECT_EQ(t.elapsed(), 1000);
    t.resume();
    time.advance(5);
    EXPECT_EQ(t.elapsed(), 1005);

    PreciseTimer never(time.clock());
    // A lap on a stopwatch that never ran returns 0 but also starts it, which the 3 below shows.
    EXPECT_EQ(never.lap(), 0);
    time.advance(3);
    EXPECT_EQ(never.elapsed(), 3);
}

TEST(PreciseTimerTest, ClockReadingZeroStillCountsAsStarted)
{
    std::atomic<qint64> now{0};
    PreciseTimer t([&] { return now.load(); });
    t.restart();
    EXPECT_TRUE(t.isStarted());
    now = 40;
    // One more than the clock moved: a restart at reading 0 counts as if made at -1.
    EXPECT_EQ(t.elapsed(), 41);
}

TEST(DriftCorrectionTest, QuarterOfTheErrorWithinBounds)
{
    const qint64 target = SyncGenerator::kTargetPeriod;
    struct Case
    {
        const char *name;
        // Intervals are in 100-ns units and measurements in µs, so a measurement is scaled by 10
        // first. For 7667 µs that is 76670, which is 10003 over the target; a quarter, 2500, comes
        // off and 64167 remains.
        qint64 interval;
        qint64 measuredMicros;
        qint64 expected;
    } cases[] = {
        {"on time", 66667, 6667, 66667 - (66670 - 66667) / 4},
        {"overslept 1 ms", 66667, 7667, 66667 - (76670 - 66667) / 4},
        {"woke early", 60000, 6000, 60000 + (66667 - 60000) / 4},
        // A tick slower than the period would drive the sleep to zero and
        // below, and the time-critical thread would spin.
        {"slow tick", 66667, 50000, DriftCorrection::kMinSleep},
        {"already at the floor", DriftCorrection::kMinSleep, 20000, DriftCorrection::kMinSleep},
        {"stalled clock", 66667, 0, 66667 + 66667 / 4},
        {"never above two periods", 2 * target, 0, 2 * target},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DriftCorrection::next(c.interval, c.measuredMicros, target), c.expected);
    }
}

TEST(SyncGeneratorTest, KeepsOneHundredFiftyHertzOnAverage)
{
    std::atomic<int> ticks{0};
    QElapsedTimer t;
    t.start();
    SyncGenerator gen([&] { ++ticks; }, [] {});
    EXPECT_EQ(gen.objectName(), QStringLiteral("BsClck"));
    QThread::msleep(1000);
    gen.requestStop();
    ASSERT_TRUE(gen.wait(1000));
    // The ticks are read after the thread has ended, and divided by the time really elapsed, so a
    // late wake-up of this thread does not distort the rate.
    const double rate = ticks * 1000.0 / t.elapsed();
    // The machine is shared with other builds: loose bounds around 150.
    EXPECT_GT(rate, 120.0);
    EXPECT_LT(rate, 165.0);
    EXPECT_GE(gen.interval(), DriftCorrection::kMinSleep);
}

TEST(SyncGeneratorTest, SlowTickStillSleepsBetweenTicks)
{
    std::atomic<int> ticks{0};
    // Each tick takes longer than the period; the sleep must not vanish.
    SyncGenerator gen([&] { ++ticks; QThread::usleep(8000); }, [] {});
    QThread::msleep(300);
    gen.requestStop();
    ASSERT_TRUE(gen.wait(1000));
    EXPECT_EQ(gen.interval(), DriftCorrection::kMinSleep);
    // At 8 ms a tick, 300 ms hold at most 37 whole ticks; two more allow for the edges.
    EXPECT_LE(ticks.load(), 300 / 8 + 2);
}

TEST(VBlankDeadline, StaysOnTheGridAndNeverInThePast)
{
    struct Case
    {
        const char *name;
        // The result is the first grid point strictly after now: from 1000 with now at 1399 it is
        // 1400, and with now exactly at 1100 it is 1200. Without a usable previous deadline, 0 or
        // far ahead, it is now plus one period.
        qint64 previous, now, period, expected;
    } cases[] = {
        {"first wait", 0, 1000, 100, 1100},
        {"on time", 1000, 1050, 100, 1100},
        {"late by one blank", 1000, 1150, 100, 1200},
        {"late by several", 1000, 1399, 100, 1400},
        {"exactly on a blank", 1000, 1100, 100, 1200},
        {"previous far ahead", 5000, 1000, 100, 1100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nextVBlankDeadline(c.previous, c.now, c.period), c.expected);
    }
}

TEST(VBlankWaitTest, TimerPacesAtTheRefreshRate)
{
    TimerVBlankWait wait(100.0);
    EXPECT_EQ(wait.method(), VBlankWait::Timer);
    // The first wait only sets the phase, so it is left out of the measurement. The 20 that follow
    // take about 200 ms at 100 Hz.
    wait.wait();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 20; ++i)
        wait.wait();
    EXPECT_GE(t.elapsed(), 180);
    EXPECT_LT(t.elapsed(), 400);

    wait.setRefreshRate(0.0); // nonsense rates fall back to 60 Hz
    EXPECT_DOUBLE_EQ(wait.refreshRate(), 60.0);
}

TEST(VBlankWaitTest, WithoutAGlxContextTheTimerIsChosen)
{
    auto wait = VBlankWait::create(75.0);
    EXPECT_EQ(wait->method(), VBlankWait::Timer);
    EXPECT_DOUBLE_EQ(wait->refreshRate(), 75.0);
}
