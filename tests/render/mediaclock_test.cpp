/*
 * Checks the two playback clocks, VSyncBasedClock and TimeBasedClock, against simulated time. Most
 * tests advance a FakeTime and then call tick(), so the clock value can be compared with exact
 * arithmetic instead of real delays. Reading value(false) gives the position as of the last tick,
 * while value(true) also extrapolates to the present moment. The tests cover speed changes, jumps,
 * pausing, loss of an external reference, rejected rates and the results of waitUntil(). Tests
 * that wait or use threads measure real elapsed time, so their limits are kept loose.
 */
#include "render/mediaclock.h"

#include "clocktestsupport.h"

#include <QElapsedTimer>
#include <cmath>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

using kovra::av::AVClock;

namespace {

// One step at the 150 Hz base rate set in SetUp, about 6.7 ms. It is the tolerance after a jump,
// where the landing point may be off by up to one step.
constexpr double kBaseStep = 1.0 / 150.0;

struct MovieClock : ::testing::Test
{
    // Must stay declared before clock: members are initialised in declaration order, and clock's
    // initialiser calls time.clock().
    FakeTime time;
    VSyncBasedClock clock{time.clock()};
    void SetUp() override { clock.setBaseRate(150.0); }
    // Time moves first, then the tick picks it up; in the reverse order value(false) would lag by
    // the whole step.
    void run(double seconds)
    {
        time.advanceSeconds(seconds);
        clock.tick();
    }
};

} // namespace

TEST_F(MovieClock, SpeedChangesKeepTheValueContinuous)
{
    // Each stretch counts at the speed then in force: 2 s at 1x gives 2, 1 s at 2x gives 4, 2 s at
    // 0.5x gives 5, 3 s at 0 adds nothing, and 1 s at 1x gives 6.
    clock.start();
    run(2.0);
    EXPECT_NEAR(clock.value(false), 2.0, 1e-6);
    clock.setSpeed(2.0);
    clock.tick();
    EXPECT_NEAR(clock.value(false), 2.0, 1e-6);
    run(1.0);
    EXPECT_NEAR(clock.value(false), 4.0, 1e-6);
    clock.setSpeed(0.5);
    run(2.0);
    EXPECT_NEAR(clock.value(false), 5.0, 1e-6);
    // Speed 0 holds the clock where it is.
    clock.setSpeed(0.0);
    run(3.0);
    EXPECT_NEAR(clock.value(true), 5.0, 1e-6);
    clock.setSpeed(-1.0); // ignored
    // The rejected -1 leaves the earlier speed of 0 in place rather than falling back to 1.
    EXPECT_DOUBLE_EQ(clock.speed(), 0.0);
    clock.setSpeed(1.0);
    run(1.0);
    EXPECT_NEAR(clock.value(false), 6.0, 1e-6);
}

TEST_F(MovieClock, ExtrapolatedValueIsContinuousAcrossASpeedChange)
{
    clock.start();
    run(1.0);
    time.advanceSeconds(0.5); // no tick: only extrapolation moves it
    EXPECT_NEAR(clock.value(true), 1.5, 1e-6);
    // The 0.5 s already extrapolated must be kept at the old speed. Applying 3x to it would make
    // the value leap from 1.5 to 2.5; only the next 0.5 s counts triple, giving 3.0.
    clock.setSpeed(3.0);
    EXPECT_NEAR(clock.value(true), 1.5, 1e-6);
    time.advanceSeconds(0.5);
    EXPECT_NEAR(clock.value(true), 3.0, 1e-6);
}

TEST_F(MovieClock, JumpWhilePausedAppliesOnTheNextTickAndHolds)
{
    clock.start();
    run(1.0);
    clock.pause(true);
    EXPECT_EQ(clock.state(), ClockAbstractBase::Paused);
    clock.jump(10.0);
    EXPECT_TRUE(clock.stateFlagA());
    // Until a tick applies the jump, the clock reads 1/30 s short of the target, here about 9.967.
    EXPECT_NEAR(clock.value(false), 10.0 - 1.0 / 30.0, 1e-9);
    run(5.0); // paused: the jump lands, time does not move the clock
    EXPECT_NEAR(clock.value(false), 10.0, kBaseStep);
    run(5.0);
    EXPECT_NEAR(clock.value(false), 10.0, kBaseStep);
    clock.pause(false);
    run(1.0);
    EXPECT_NEAR(clock.value(false), 11.0, kBaseStep);
    clock.startSync();
    EXPECT_FALSE(clock.stateFlagB());
}

TEST_F(MovieClock, JumpAtDoubleSpeedLandsOnTheTarget)
{
    clock.start();
    clock.setSpeed(2.0);
    run(1.0);
    clock.jump(20.0);
    // No time passes before this tick, so the target itself must not be scaled by the speed; only
    // the following second counts double, 20 to 22.
    clock.tick();
    EXPECT_NEAR(clock.value(false), 20.0, kBaseStep);
    run(1.0);
    EXPECT_NEAR(clock.value(false), 22.0, kBaseStep);
}

TEST_F(MovieClock, LostExternalSyncGoesOnFromTheReference)
{
    clock.start();
    run(1.0);
    clock.updateExternalTime(100.0);
    EXPECT_EQ(clock.syncMode(), ClockAbstractBase::External);
    run(2.0);
    EXPECT_NEAR(clock.value(false), 102.0, 1e-6);
    // The reference is now 2.0 + 8.5 = 10.5 s old, so the clock drops to internal sync. It carries
    // on from 100 + 10.5 and does not return to its own earlier count near 1.
    run(8.5); // 10.5 s without a new reference
    EXPECT_EQ(clock.syncMode(), ClockAbstractBase::Internal);
    EXPECT_NEAR(clock.value(false), 110.5, 1e-6);
    run(1.0);
    EXPECT_NEAR(clock.value(false), 111.5, 1e-6);
}

TEST_F(MovieClock, InvalidRatesAreIgnored)
{
    clock.init(25.0);
    clock.init(0.0);
    clock.init(-3.0);
    // Both the zero and the negative rate are dropped, so the last valid rate survives.
    EXPECT_DOUBLE_EQ(clock.clockRate(), 25.0);
    clock.setBaseRate(0.0);
    EXPECT_DOUBLE_EQ(clock.baseRate(), 150.0);
    clock.start();
    run(1.0);
    EXPECT_NEAR(clock.value(false), 1.0, 1e-6);
}

TEST_F(MovieClock, StopReleasesAndZeroes)
{
    clock.start();
    run(3.0);
    clock.stop();
    EXPECT_EQ(clock.state(), ClockAbstractBase::Stopped);
    EXPECT_DOUBLE_EQ(clock.value(true), 0.0);
}

TEST_F(MovieClock, WaitUntilResults)
{
    struct Case
    {
        const char *name;
        std::function<void(VSyncBasedClock &, FakeTime &)> setUp;
        double target;
        int expected;
        // Expected stateFlagA() after the wait. A jump sets that flag, so the jumped case also
        // shows that waitUntil() clears it.
        bool holdAfter;
    } cases[] = {
        {"stopped clock, future time", [](VSyncBasedClock &, FakeTime &) {}, 5.0, AVClock::OnTime, false},
        {"passed by more than a second", [](VSyncBasedClock &c, FakeTime &t) {
             // The clock stands at 10, so 8.5 is 1.5 s past and counts as late, while 9.5 in the
             // next case is only 0.5 s past and still counts as on time.
             c.start(); t.advanceSeconds(10); c.tick(); }, 8.5, AVClock::LateOrJumped, false},
        {"just passed", [](VSyncBasedClock &c, FakeTime &t) {
             c.start(); t.advanceSeconds(10); c.tick(); }, 9.5, AVClock::OnTime, false},
        {"paused, future time", [](VSyncBasedClock &c, FakeTime &t) {
             c.start(); t.advanceSeconds(1); c.tick(); c.pause(true); }, 5.0, AVClock::OnTime, false},
        {"jumped: released as jumped", [](VSyncBasedClock &c, FakeTime &t) {
             c.start(); t.advanceSeconds(1); c.tick(); c.jump(30.0); }, 2.0, AVClock::LateOrJumped, false},
        {"held without a jump: released on time", [](VSyncBasedClock &c, FakeTime &t) {
             c.start(); t.advanceSeconds(1); c.tick(); c.stopSync(); }, 5.0, AVClock::OnTime, false},
        {"stopped while held: finish releases", [](VSyncBasedClock &c, FakeTime &) {
             c.stopSync(); }, 5.0, AVClock::OnTime, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTime t;
        VSyncBasedClock vc(t.clock());
        vc.setBaseRate(150.0);
        c.setUp(vc, t);
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_EQ(vc.waitUntil(c.target), c.expected);
        // None of these cases may block: each has to return at once instead of running into the
        // timeout of about a second.
        EXPECT_LT(elapsed.elapsed(), 100);
        EXPECT_EQ(vc.stateFlagA(), c.holdAfter);
    }
}

TEST_F(MovieClock, WaitUntilIsBoundedAndWokenByTicks)
{
    clock.start();
    run(1.0);
    QElapsedTimer t;
    t.start();
    // Simulated time stands still, so the clock stays at 1.0 and only the real-time limit can end
    // the wait.
    EXPECT_EQ(clock.waitUntil(3.0), AVClock::TimedOut); // nothing ticks
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_LT(t.elapsed(), 1500);

    // Each pass adds 0.1 s, so the clock climbs from 1.0 and reaches 2.5 at the 15th tick, after
    // roughly 75 ms of real time.
    std::thread ticker([this] {
        for (int i = 0; i < 20; ++i) {
            QThread::msleep(5);
            run(0.1);
        }
    });
    t.restart();
    EXPECT_EQ(clock.waitUntil(2.5), AVClock::OnTime);
    EXPECT_LT(t.elapsed(), 900);
    // The thread uses the fixture, so it has to finish before the test ends. EXPECT checks do not
    // return early, so this join is reached even when one fails.
    ticker.join();
}

TEST_F(MovieClock, StopReleasesAWaiter)
{
    clock.start();
    run(1.0);
    std::thread stopper([this] { QThread::msleep(50); clock.stop(); });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(clock.waitUntil(5.0), AVClock::OnTime);
    // Well below the one-second timeout, which shows that stop() after 50 ms ended the wait.
    EXPECT_LT(t.elapsed(), 600);
    stopper.join();
}

// ---------------------------------------------------------------------------

TEST(AudioClock, SleepIsBounded)
{
    struct Case
    {
        // Milliseconds, clamped to 5 through 1000. NaN fails every comparison, so it needs a
        // defined result too, and gets the lower bound.
        double interval, expected;
    } cases[] = {{2.0, 5.0}, {40.0, 40.0}, {1e12, 1000.0}, {qInf(), 1000.0}, {qQNaN(), 5.0}, {-4.0, 5.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interval);
        EXPECT_DOUBLE_EQ(TimeBasedClock::sleepMs(c.interval), c.expected);
    }
}

TEST(AudioClock, InitWithTheSameRateChangesNothing)
{
    FakeTime t;
    TimeBasedClock c(0, t.clock());
    t.advanceSeconds(0.4);
    c.tick();
    const qint64 ticks = c.tickCounter();
    // The clock already runs at 25, so this call must keep the tick count; the change to 50
    // restarts it at zero with a 1000 / 50 = 20 ms interval.
    c.init(25.0);
    EXPECT_EQ(c.tickCounter(), ticks);
    c.init(50.0);
    EXPECT_EQ(c.tickCounter(), 0);
    EXPECT_DOUBLE_EQ(c.tickInterval(), 20.0);
    c.init(0.0);
    EXPECT_DOUBLE_EQ(c.tickPeriod(), 0.02);
}

TEST(AudioClock, SpeedChangeNeedsNoWholeTickCorrection)
{
    FakeTime t;
    TimeBasedClock c(0, t.clock());
    for (int i = 0; i < 25; ++i) {
        // The unit is microseconds: 25 steps of 40 ms make exactly one second.
        t.advance(40000);
        c.tick();
    }
    EXPECT_NEAR(c.value(false), 1.0, 1e-9);
    EXPECT_NEAR(c.tickInterval(), 40.0, 0.01);
    // At 2x the real interval halves to 20 ms while each tick still adds 0.04 s of media time, so
    // 40 ticks add 1.6 s.
    c.setSpeed(2.0);
    for (int i = 0; i < 40; ++i) {
        t.advance(20000);
        c.tick();
    }
    // Exactly one tick per 20 ms of real time: no drift to correct.
    EXPECT_NEAR(c.value(false), 1.0 + 40 * 0.04, 1e-9);
    EXPECT_NEAR(c.tickInterval(), 20.0, 0.01);
    EXPECT_EQ(c.correctionCount(), 0);
}

TEST(AudioClock, SpeedZeroHoldsWithAFiniteInterval)
{
    FakeTime t;
    TimeBasedClock c(0, t.clock());
    for (int i = 0; i < 5; ++i) {
        t.advance(40000);
        c.tick();
    }
    c.setSpeed(0.0);
    for (int i = 0; i < 40; ++i) {
        t.advance(40000);
        c.tick();
    }
    EXPECT_NEAR(c.value(false), 0.2, 1e-9);
    EXPECT_TRUE(std::isfinite(c.tickInterval()));
    // Dividing the period by a speed of 0 would give infinity; the interval stays at the normal 40
    // ms instead.
    EXPECT_DOUBLE_EQ(TimeBasedClock::sleepMs(c.tickInterval()), 40.0);
    c.setSpeed(1.0);
    t.advance(40000);
    c.tick();
    // Only the one tick after resuming counts, 0.2 + 0.04; the 1.6 s spent at speed 0 is not made
    // up.
    EXPECT_NEAR(c.value(false), 0.24, 1e-9);
}

TEST(AudioClock, LostExternalSyncKeepsTheValue)
{
    FakeTime t;
    TimeBasedClock c(0, t.clock());
    c.updateExternalTime(50.0);
    // Follows the reference: whole-tick corrections after 30 ticks.
    for (int i = 0; i < 40; ++i) {
        t.advance(40000);
        c.tick();
    }
    EXPECT_NEAR(c.value(false), 50.0 + 1.6, 0.1);
    for (int i = 0; i < 260; ++i) { // past 10 s without a new reference
        t.advance(40000);
        c.tick();
    }
    EXPECT_EQ(c.syncMode(), ClockAbstractBase::Internal);
    const double before = c.value(false);
    t.advance(40000);
    c.tick();
    // The tight tolerance rules out a leap after the switch to internal sync: the next tick adds
    // just its 40 ms.
    EXPECT_NEAR(c.value(false) - before, 0.04, 1e-6);
    // 300 ticks of 40 ms are 12 s since the reference of 50. The wider margin leaves room for
    // corrections made in whole ticks.
    EXPECT_NEAR(before, 50.0 + 12.0, 0.1);
}

TEST(AudioClock, JumpWhilePausedLandsOnTheTarget)
{
    FakeTime t;
    TimeBasedClock c(0, t.clock());
    t.advance(400000);
    c.tick();
    c.pause(true);
    c.jump(7.0);
    c.tick();
    EXPECT_NEAR(c.value(false), 7.0, 0.04);
    // Three seconds pass while paused without a tick. They must not be counted on resuming, or the
    // value would end near 10 instead of 7.04.
    t.advanceSeconds(3);
    c.pause(false);
    t.advance(40000);
    c.tick();
    EXPECT_NEAR(c.value(false), 7.04, 0.04);
}

TEST(AudioClock, ThreadRunsAtTheRateAndStops)
{
    // No simulated clock is passed here, so the clock's own thread ticks in real time, every 10 ms
    // at the rate set below.
    TimeBasedClock c(0);
    c.init(100.0);
    c.start();
    EXPECT_EQ(c.state(), ClockAbstractBase::Running);
    QThread::msleep(300);
    // The wide margin absorbs thread start-up and scheduling delays.
    EXPECT_NEAR(c.value(false), 0.3, 0.12);
    const double v = c.value(true);
    EXPECT_EQ(c.waitUntil(v + 0.05), AVClock::OnTime);
    EXPECT_GE(c.value(true), v + 0.04);
    c.pause(true);
    const double held = c.value(true);
    QThread::msleep(50);
    // Exact equality holds only if pausing freezes the extrapolation as well as the ticks.
    EXPECT_DOUBLE_EQ(c.value(true), held);
    c.pause(false);
    c.stop();
    EXPECT_EQ(c.state(), ClockAbstractBase::Stopped);
    EXPECT_DOUBLE_EQ(c.value(true), 0.0);
}
