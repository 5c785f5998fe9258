#pragma once
#include <QThread>
#include <QtGlobal>
#include <atomic>
#include <functional>

#include "core/intervalclock.h"

namespace kovra {

// Microseconds on the monotonic clock. Seconds and nanoseconds are scaled
// apart, so the value stays exact for centuries of uptime.
qint64 preciseTimeMicroseconds();

// Sleeps for a duration in 100-ns units on the monotonic clock. False when
// nothing was slept: a zero or negative duration, or a failing sleep.
bool sleepPrecise(qint64 duration100ns);

// Pausable stopwatch in microseconds; not synchronised, each owner guards
// it. The time source is replaceable so that tests run on fake time.
class PreciseTimer
{
public:
    explicit PreciseTimer(MicrosClock clock = preciseTimeMicroseconds);

    void restart();
    // Back to never started.
    void reset() { m_start = m_pauseStart = m_pausedTotal = 0; }
    void resume();
    void pause();
    qint64 elapsed() const;
    qint64 lap();
    // Makes elapsed() read `micros` from now on, paused or running.
    void setElapsed(qint64 micros, bool paused);

    bool isStarted() const { return m_start != 0; }
    bool isPaused() const { return m_pauseStart != 0; }
    qint64 now() const { return m_clock(); }

private:
    MicrosClock m_clock;
    qint64 m_start = 0;
    qint64 m_pauseStart = 0;
    qint64 m_pausedTotal = 0;
};

// The next sleep of the base clock: a quarter of the last period's error
// comes off it. Kept within [kMinSleep, 2 x target] so that a slow tick or a
// stall never leaves the thread without a sleep, nor makes it sleep long.
struct DriftCorrection
{
    static constexpr qint64 kMinSleep = 5000; // 0.5 ms in 100-ns units
    static qint64 next(qint64 interval, qint64 measuredMicros, qint64 target);
};

// The base clock thread ("BsClck"): calls one tick function at 150 Hz and
// corrects its own sleep for drift.
class SyncGenerator : public QThread
{
    Q_OBJECT
public:
    static constexpr qint64 kTargetPeriod = 66667; // 100-ns units: 150 Hz

    using TickFunction = std::function<void()>;
    SyncGenerator(TickFunction tick, TickFunction waitFunction);
    ~SyncGenerator() override;

    // Sets the stop flag; the owner then waits for the thread.
    void requestStop() { m_stop = true; }
    qint64 interval() const { return m_interval; }

protected:
    void run() override;

private:
    TickFunction m_tick;
    TickFunction m_waitFunction; // kept for the owner; the loop does not call it
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_interval{kTargetPeriod};
    const qint64 m_target = kTargetPeriod;
    PreciseTimer m_timer;
};

} // namespace kovra
