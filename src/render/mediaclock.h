#pragma once
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QWaitCondition>
#include <atomic>
#include <functional>

#include "platform/avplayer/avclock.h"
#include "render/precisetimer.h"

class QThread;

// Signals every media clock gives.
class ClockAbstractBase : public QObject
{
    Q_OBJECT
public:
    enum State { Running = 0, Paused = 1, Stopped = 2 };
    enum SyncMode { Internal = 0, External = 1 };

    int state() const { return m_state; }
    int syncMode() const { return m_syncMode; }

signals:
    void updated(double value);
    void paused();
    void resumed();
    void started();
    void stoped();

protected:
    std::atomic<int> m_state{Stopped};
    std::atomic<int> m_syncMode{Internal};
};

// What the movie and audio master clocks share: the value follows real
// time times speed (internal sync) or an external reference (external
// sync), with pause, seek, hold and a bounded wait.
class MediaClockBase : public ClockAbstractBase, public kovra::av::AVClock
{
    Q_OBJECT
public:
    // A reference older than this returns the clock to internal sync.
    static constexpr qint64 kExternalTimeout = 10000000; // microseconds

    explicit MediaClockBase(kovra::MicrosClock clock);

    void setPosition(double offset) override;
    double speed() const override;
    // Keeps the value continuous; negative or non-finite speeds are ignored.
    void setSpeed(double speed) override;
    bool stateFlagA() const override;
    bool stateFlagB() const override;
    double value(bool extrapolate = true) const override;
    void updateExternalTime(double seconds) override;
    void jump(double time) override;
    void stopSync() override;
    void startSync() override;

    int correctionCount() const { return m_correctionCount; }

protected:
    // The step a jump goes back so the frame at the target is drawn.
    virtual double jumpStep() const = 0;
    // Tick counter after an offset change.
    virtual void positionChanged() {}

    void setCurrent(double v);
    void setCurrentLocked(double v);
    // The internal value: timebase plus real time times speed since then.
    double internalValueLocked() const;
    double externalValueLocked() const;
    // Restarts the internal timebase at `value`, paused when the clock is.
    void rebaseLocked(double value);
    // Falls back to internal sync from where the external reference left
    // the clock; true when it did.
    bool dropStaleExternalLocked();
    // Lands a pending jump on the tick grid of `period`, the timebase paused
    // there when the clock is; returns the landed value.
    double applyJumpLocked(double period, qint64 *ticks);
    void pauseTimers();
    void resumeTimers(bool restartExternal);
    int releaseLocked();
    int finishWaitLocked(double a, double x);

    double m_speed = 1.0;
    double m_position = 0.0;
    double m_offset = 0.0;
    double m_externalTime = 0.0;
    double m_timebase = 0.0; // internal value when timer A last restarted
    std::atomic<bool> m_hold{false}; // released under the read lock by waiters
    bool m_jumped = false;
    bool m_jumpPending = false;
    double m_jumpTarget = 0.0;
    int m_correctionCount = 0;
    kovra::PreciseTimer m_timebaseTimer; // A
    kovra::PreciseTimer m_updateTimer;   // B
    kovra::PreciseTimer m_externalTimer; // C
    QWaitCondition m_changed;
    mutable QReadWriteLock m_lock;
    QMutex m_mutex;
};

// The movie clock, advanced by the base clock ticks of the controller.
class VSyncBasedClock : public MediaClockBase
{
    Q_OBJECT
public:
    explicit VSyncBasedClock(kovra::MicrosClock clock = kovra::preciseTimeMicroseconds);
    ~VSyncBasedClock() override;

    void setBaseRate(double rate);
    double baseRate() const;
    double clockRate() const;

    void init(double rate) override;
    int waitUntil(double time) override;
    void start() override;
    void stop() override;
    void pause(bool paused) override;
    void tick() override;

    // Called first thing in the destructor, so the owner of the tick list
    // drops the clock before any part of it is gone.
    void setDetach(std::function<void(VSyncBasedClock *)> detach);

protected:
    double jumpStep() const override { return m_clockPeriod; }
    void positionChanged() override;

private:
    double m_clockRate = 0.0;
    double m_clockPeriod = 0.0;
    double m_baseRate = 0.0;
    double m_basePeriod = 0.0;
    qint64 m_baseTicks = 0;
    std::function<void(VSyncBasedClock *)> m_detach;
};

// The audio clock, with a thread of its own ("Clock") ticking at its rate.
class TimeBasedClock : public MediaClockBase
{
    Q_OBJECT
public:
    static constexpr qint64 kUnitsPerMs = 65536;
    static constexpr qint64 kUnitsPerSecond = 65536000;
    static constexpr double kMinSleepMs = 5.0;
    static constexpr double kMaxSleepMs = 1000.0;
    static constexpr int kCorrectionTicks = 30;

    explicit TimeBasedClock(int syncMode = Internal,
                            kovra::MicrosClock clock = kovra::preciseTimeMicroseconds);
    ~TimeBasedClock() override;

    void init(double rate) override;
    int waitUntil(double time) override;
    void start() override;
    void stop() override;
    void pause(bool paused) override;
    void tick() override;

    double tickInterval() const;
    double tickPeriod() const;
    qint64 tickCounter() const;
    // What the thread sleeps after a tick, in milliseconds.
    static double sleepMs(double tickInterval);

protected:
    double jumpStep() const override { return m_tickInterval / 1000.0; }
    void positionChanged() override;

private:
    void restartTimebaseLocked();
    void threadLoop();

    double m_tickPeriod = 0.04;
    double m_tickInterval = 40.0;
    double m_rate = 0.0;
    qint64 m_tickCounter = 0;
    bool m_extrapolateWhileWaiting = true;
    QWaitCondition m_threadWake;
    QMutex m_threadMutex;
    QThread *m_thread = nullptr;
    std::atomic<bool> m_loopStarted{false};
};
