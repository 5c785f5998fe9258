/*
 * Keeps media time in seconds for playback and lets other threads sleep until the clock reaches a
 * given time. Two clocks share one base: the first advances when tick() is called from outside,
 * the second runs its own thread that ticks at a steered pace. Both read an internal timebase or,
 * once updateExternalTime() has been called, an outside reference, and return to the timebase when
 * that reference goes quiet. jump() sets a provisional position and wakes the waiters; the next
 * tick() settles it on a whole tick. Methods ending in Locked expect the caller to hold m_lock.
 */
#include "render/mediaclock.h"

#include "core/lograte.h"
#include "core/msglog.h"

#include <QElapsedTimer>
#include <QThread>
#include <cmath>

using kovra::PreciseTimer;

namespace {

// NaN and infinity fail the first test, zero and negative rates the second. Callers take 1.0 /
// rate as a period and later divide by it.
bool validRate(double r) { return std::isfinite(r) && r > 0.0; }

// A clock jumps and syncs on every round of a looping clip: a clip of one
// frame would write its trace many times a second.
kovra::LogRate &clockTraceRate()
{
    static kovra::LogRate rate(1000);
    return rate;
}

// The object's address is part of the key, so the traces of two clocks, or of a jump and a sync,
// are told apart.
QString clockKey(const void *clock, const char *what)
{
    return QString::number(quintptr(clock), 16) + QLatin1String(what);
}

// A speed of 0 holds the clock; it must not stretch an interval to infinity.
double perSpeed(double value, double speed) { return speed > 0.0 ? value / speed : value; }

} // namespace

// The clock is copied twice and moved only into the last timer. Members are initialised in
// declaration order, so m_externalTimer has to stay declared after the other two.
MediaClockBase::MediaClockBase(kovra::MicrosClock clock)
    : m_timebaseTimer(clock), m_updateTimer(clock), m_externalTimer(std::move(clock))
{
}

// m_position is left alone, so value() shifts at once by the change in offset; positionChanged()
// then recounts the ticks from the new sum.
void MediaClockBase::setPosition(double offset)
{
    QWriteLocker lock(&m_lock);
    m_offset = offset;
    positionChanged();
}

double MediaClockBase::speed() const
{
    QReadLocker lock(&m_lock);
    return m_speed;
}

void MediaClockBase::setSpeed(double speed)
{
    if (!std::isfinite(speed) || speed < 0.0) {
        kWarn() << "Clock: ignored speed" << speed;
        return;
    }
    QWriteLocker lock(&m_lock);
    if (speed == m_speed)
        return;
    // Carry the value over at the old speed, then let it run at the new one.
    const bool paused = m_state == Paused;
    // With a timebase of 10 s and 2 s elapsed at speed 1, the timebase becomes 12. One second
    // later at speed 2 the value is 14; without the rebase the new speed would also apply to the 2
    // s already run.
    rebaseLocked(internalValueLocked());
    if (m_state == Running)
        m_position += m_updateTimer.elapsed() * m_speed / 1000000.0;
    m_updateTimer.setElapsed(0, paused);
    m_speed = speed;
}

bool MediaClockBase::stateFlagA() const
{
    QReadLocker lock(&m_lock);
    return m_hold;
}

bool MediaClockBase::stateFlagB() const
{
    QReadLocker lock(&m_lock);
    return m_jumped || m_hold;
}

double MediaClockBase::value(bool extrapolate) const
{
    QReadLocker lock(&m_lock);
    double v = m_offset + m_position;
    if (extrapolate && m_state == Running)
        v += m_updateTimer.elapsed() * m_speed / 1000000.0;
    return v;
}

void MediaClockBase::updateExternalTime(double seconds)
{
    QWriteLocker lock(&m_lock);
    m_externalTime = seconds;
    m_syncMode = External;
    m_externalTimer.setElapsed(0, m_state == Paused);
}

void MediaClockBase::jump(double time)
{
    kovra::msgRated(clockTraceRate(), clockKey(this, "jump"),
                    [time] { return QStringLiteral("Clock: jump to  %1").arg(time); });
    QWriteLocker lock(&m_lock);
    m_jumpTarget = time;
    // Provisional until tick() applies m_jumpTarget. The hold lets a waiter go straight away, and
    // m_jumped makes its result LateOrJumped.
    m_position = time - jumpStep();
    m_hold = true;
    m_jumped = m_jumpPending = true;
    m_changed.wakeAll();
}

void MediaClockBase::stopSync()
{
    kMsg() << "Stop clock sync";
    QWriteLocker lock(&m_lock);
    m_hold = true;
    // With m_jumped cleared, the waiter that the hold lets go gets OnTime, unlike after jump().
    m_jumped = false;
    m_changed.wakeAll();
}

void MediaClockBase::startSync()
{
    kovra::msgRated(clockTraceRate(), clockKey(this, "sync"), [] { return QStringLiteral("Start clock sync"); });
    QWriteLocker lock(&m_lock);
    m_hold = false;
    m_changed.wakeAll();
}

void MediaClockBase::setCurrentLocked(double v)
{
    m_position = v;
    m_updateTimer.restart();
    // A published position ends the jump, so later waits compare times again instead of being kept
    // going by the flag.
    m_jumped = false;
    m_changed.wakeAll();
}

void MediaClockBase::setCurrent(double v)
{
    double out;
    {
        QWriteLocker lock(&m_lock);
        setCurrentLocked(v);
        out = m_offset + m_position;
    }
    // Emitted after the lock is released, so a directly connected slot can call value() or
    // setSpeed() on this clock.
    emit updated(out);
}

double MediaClockBase::internalValueLocked() const
{
    return m_timebase + m_timebaseTimer.elapsed() / 1000000.0 * m_speed;
}

double MediaClockBase::externalValueLocked() const
{
    return m_externalTime + m_externalTimer.elapsed() / 1000000.0;
}

void MediaClockBase::rebaseLocked(double value)
{
    m_timebase = value;
    m_timebaseTimer.setElapsed(0, m_state == Paused);
}

bool MediaClockBase::dropStaleExternalLocked()
{
    if (m_syncMode != External || m_externalTimer.elapsed() <= kExternalTimeout)
        return false;
    // Go on from where the reference had taken the clock, not from the
    // internal timebase, which may be far off by now.
    rebaseLocked(externalValueLocked());
    m_syncMode = Internal;
    return true;
}

void MediaClockBase::pauseTimers()
{
    QWriteLocker lock(&m_lock);
    m_timebaseTimer.pause();
    m_updateTimer.pause();
    m_externalTimer.pause();
}

// Restarting the external timer drops the time counted before the pause, so the reference goes on
// from its last reported value with a full timeout ahead. Otherwise the timer continues where it
// stopped, and one that was never started stays so.
void MediaClockBase::resumeTimers(bool restartExternal)
{
    QWriteLocker lock(&m_lock);
    m_timebaseTimer.resume();
    m_updateTimer.resume();
    if (restartExternal)
        m_externalTimer.restart();
    else if (m_externalTimer.isStarted())
        m_externalTimer.resume();
}

// Rounds the target down to a whole tick: a jump to 1.03 with a period of 0.04 gives tick 25 and
// returns 1.0. The external time keeps the exact 1.03.
double MediaClockBase::applyJumpLocked(double period, qint64 *ticks)
{
    m_externalTime = m_jumpTarget;
    if (m_externalTimer.isStarted())
        m_externalTimer.setElapsed(0, m_state == Paused);
    *ticks = qint64(std::floor(m_jumpTarget / period));
    const double t = *ticks * period;
    rebaseLocked(t);
    m_jumpPending = false;
    return t;
}

// Uses up the hold, so one hold releases one wait; m_jumped stays set until the next published
// position.
int MediaClockBase::releaseLocked()
{
    m_hold = false;
    return m_jumped ? LateOrJumped : OnTime;
}

int MediaClockBase::finishWaitLocked(double a, double x)
{
    if (m_hold)
        return releaseLocked();
    return a - x > 1.0 ? LateOrJumped : OnTime;
}

// ---------------------------------------------------------------------------

VSyncBasedClock::VSyncBasedClock(kovra::MicrosClock clock) : MediaClockBase(std::move(clock))
{
    init(30.0);
    setBaseRate(60.0);
}

VSyncBasedClock::~VSyncBasedClock()
{
    // Called while the object is still a complete VSyncBasedClock, so the callback may use the
    // pointer it receives.
    if (m_detach)
        m_detach(this);
}

void VSyncBasedClock::setDetach(std::function<void(VSyncBasedClock *)> detach)
{
    m_detach = std::move(detach);
}

void VSyncBasedClock::setBaseRate(double rate)
{
    if (!validRate(rate)) {
        kWarn() << "Clock: ignored base rate" << rate;
        return;
    }
    QWriteLocker lock(&m_lock);
    if (rate == m_baseRate)
        return;
    m_baseRate = rate;
    m_basePeriod = 1.0 / rate;
    positionChanged();
    kMsg() << "Base clock rate:" << rate;
}

double VSyncBasedClock::baseRate() const
{
    QReadLocker lock(&m_lock);
    return m_baseRate;
}

double VSyncBasedClock::clockRate() const
{
    QReadLocker lock(&m_lock);
    return m_clockRate;
}

void VSyncBasedClock::positionChanged()
{
    // At 60 ticks a second, a sum of 1.51 s is 90.6 periods and gives tick 90.
    if (m_basePeriod > 0.0)
        m_baseTicks = qint64(std::floor((m_offset + m_position) / m_basePeriod));
}

void VSyncBasedClock::init(double rate)
{
    if (!validRate(rate)) {
        kWarn() << "Clock: ignored rate" << rate;
        return;
    }
    QWriteLocker lock(&m_lock);
    if (rate == m_clockRate)
        return;
    m_clockRate = rate;
    m_clockPeriod = 1.0 / rate;
    kMsg() << "Clock rate init:" << m_clockPeriod;
}

void VSyncBasedClock::start()
{
    {
        QWriteLocker lock(&m_lock);
        m_state = Running;
        m_timebase = 0.0;
        m_timebaseTimer.restart();
        m_baseTicks = 0;
    }
    // The block above ends first because setCurrent() takes m_lock itself.
    setCurrent(0.0);
    emit started();
}

void VSyncBasedClock::stop()
{
    kMsg() << "Clock stopped!";
    m_state = Stopped;
    setCurrent(0.0);
    {
        QWriteLocker lock(&m_lock);
        m_timebaseTimer.reset();
        m_timebase = 0.0;
        m_baseTicks = 0;
    }
    emit stoped();
}

void VSyncBasedClock::pause(bool p)
{
    QMutexLocker guard(&m_mutex);
    // A stopped clock is not Paused, so pause(false) returns here and cannot start it.
    if (p == (m_state == Paused))
        return;
    m_state = p ? Paused : Running;
    if (p) {
        pauseTimers();
        {
            QWriteLocker lock(&m_lock);
            // Waiters wake to see that the clock no longer runs, rather than sleeping out their
            // 200 ms slice.
            m_changed.wakeAll();
        }
        kMsg() << "Pause clock";
        emit paused();
    } else {
        resumeTimers(true);
        kMsg() << "Resume clock";
        emit resumed();
    }
}

void VSyncBasedClock::tick()
{
    double out;
    {
        QWriteLocker lock(&m_lock);
        if (m_jumpPending) {
            setCurrentLocked(applyJumpLocked(m_basePeriod, &m_baseTicks) - m_offset);
        } else {
            if (dropStaleExternalLocked())
                kWarn() << "Clock lost external sync - switch to internal sync";
            const double v = m_syncMode == Internal ? internalValueLocked() : externalValueLocked();
            // value() adds the offset back: with v = 10 and an offset of 2, the stored position is
            // 8 and updated() reports 10.
            setCurrentLocked(v - m_offset);
        }
        out = m_offset + m_position;
    }
    emit updated(out);
}

// Holds a running clock's caller for nearly one more clock period: at 30 per second, a wait for
// 1.0 ends when the clock reaches about 1.033. After a jump's hold is used up, m_jumped keeps
// further waits going until tick() clears it, even if x has passed. The wait on m_changed gives up
// the lock, so tick() can write meanwhile.
int VSyncBasedClock::waitUntil(double x)
{
    QReadLocker lock(&m_lock);
    QElapsedTimer total;
    total.start();
    for (;;) {
        double a = m_position + m_offset;
        if (m_state == Running)
            a += m_updateTimer.elapsed() / 1000000.0 - m_clockPeriod * 0.98;
        if (!(x > a || m_jumped))
            return finishWaitLocked(a, x);
        if (m_state != Running)
            return finishWaitLocked(a, x);
        if (m_hold)
            return releaseLocked();
        m_changed.wait(&m_lock, 200);
        if (total.elapsed() > 1000)
            return TimedOut;
    }
}

// ---------------------------------------------------------------------------

TimeBasedClock::TimeBasedClock(int syncMode, kovra::MicrosClock clock)
    : MediaClockBase(std::move(clock))
{
    m_syncMode = syncMode;
    m_jumpTarget = -1.0;
    kMsg() << "Create clock with sync to " << syncMode;
    init(25.0);
    m_thread = QThread::create([this] { threadLoop(); });
    m_thread->setObjectName(QStringLiteral("Clock"));
}

TimeBasedClock::~TimeBasedClock()
{
    {
        QMutexLocker lock(&m_threadMutex);
        m_state = Stopped;
        m_threadWake.wakeAll();
    }
    // The thread's function uses this object, so it has to finish before the members are
    // destroyed.
    m_thread->wait();
    delete m_thread;
}

double TimeBasedClock::tickInterval() const
{
    QReadLocker lock(&m_lock);
    return m_tickInterval;
}

double TimeBasedClock::tickPeriod() const
{
    QReadLocker lock(&m_lock);
    return m_tickPeriod;
}

qint64 TimeBasedClock::tickCounter() const
{
    QReadLocker lock(&m_lock);
    return m_tickCounter;
}

double TimeBasedClock::sleepMs(double tickInterval)
{
    // Written as a negated comparison so that NaN also yields the minimum sleep.
    if (!(tickInterval >= kMinSleepMs))
        return kMinSleepMs;
    return std::min(tickInterval, kMaxSleepMs);
}

void TimeBasedClock::positionChanged()
{
    m_tickCounter = qint64(std::floor((m_offset + m_position) / m_tickPeriod));
}

void TimeBasedClock::restartTimebaseLocked()
{
    m_timebaseTimer.restart();
    m_timebase = 0.0;
    m_tickCounter = 0;
    kMsg() << "Clock tick period:" << perSpeed(m_tickPeriod * 1000.0, m_speed) << " ms";
}

void TimeBasedClock::init(double rate)
{
    if (!validRate(rate)) {
        kWarn() << "Clock: ignored rate" << rate;
        return;
    }
    QWriteLocker lock(&m_lock);
    if (rate == m_rate)
        return;
    m_rate = rate;
    m_tickPeriod = 1.0 / rate;
    m_tickInterval = perSpeed(1000.0 / rate, m_speed);
    kMsg() << "Clock init rate:" << m_tickPeriod << m_tickInterval;
    // A new rate counts from tick zero, since the old counter was in units of the old period.
    restartTimebaseLocked();
}

void TimeBasedClock::start()
{
    kMsg() << "TimeBasedClock started!!!!!!!!";
    {
        QWriteLocker lock(&m_lock);
        restartTimebaseLocked();
    }
    setCurrent(0.0);
    if (!m_thread->isRunning()) {
        m_loopStarted = false;
        m_thread->start(QThread::TimeCriticalPriority);
        // threadLoop() sets m_state to Paused on entry and would overwrite a Running set too
        // early, so wait for its flag, for about 2 s at the least before giving up.
        for (int i = 0; i < 1000 && !m_loopStarted; ++i)
            QThread::msleep(2);
    }
    {
        // Under the thread mutex, so the loop cannot miss the wake.
        QMutexLocker lock(&m_threadMutex);
        m_state = Running;
        m_threadWake.wakeAll();
    }
    emit started();
}

void TimeBasedClock::stop()
{
    kMsg() << "Clock stopped!";
    {
        QMutexLocker lock(&m_threadMutex);
        m_state = Stopped;
        m_threadWake.wakeAll();
    }
    setCurrent(0.0);
    {
        QWriteLocker lock(&m_lock);
        restartTimebaseLocked();
    }
    // A slot run directly from updated() may call stop() on the clock thread, which cannot wait
    // for its own end.
    if (m_thread->isRunning() && QThread::currentThread() != m_thread)
        m_thread->wait(500);
    emit stoped();
}

void TimeBasedClock::pause(bool p)
{
    QMutexLocker guard(&m_mutex);
    if (p == (m_state == Paused))
        return;
    {
        QMutexLocker lock(&m_threadMutex);
        m_state = p ? Paused : Running;
        m_threadWake.wakeAll();
    }
    if (p) {
        pauseTimers();
        emit paused();
    } else {
        resumeTimers(false);
        emit resumed();
    }
}

void TimeBasedClock::tick()
{
    double out;
    {
        QWriteLocker lock(&m_lock);
        if (m_jumpPending) {
            applyJumpLocked(m_tickPeriod, &m_tickCounter);
        } else if (m_syncMode == Internal && !(m_speed > 0.0)) {
            // Held at speed 0: no tick is due, the thread keeps its pace.
            m_tickInterval = m_tickPeriod * 1000.0;
        } else {
            // Compares the time this tick should have with the time the source shows; a positive
            // error means that the counter is ahead.
            ++m_tickCounter;
            const qint64 ideal = qint64(m_tickPeriod * kUnitsPerSecond * m_tickCounter);
            dropStaleExternalLocked();
            qint64 actual;
            if (m_syncMode == Internal)
                actual = qint64(m_timebase * kUnitsPerSecond)
                    + qint64(double(m_timebaseTimer.elapsed() * kUnitsPerMs) * m_speed / 1000.0);
            else
                actual = qint64(m_externalTime * kUnitsPerSecond)
                    + m_externalTimer.elapsed() * kUnitsPerMs / 1000;
            qint64 error = ideal - actual;
            const qint64 p = qMax<qint64>(1, qint64(m_tickPeriod * kUnitsPerSecond));
            qint64 q = 0;
            if (std::llabs(error) > p) {
                // The quotient is whole ticks of error and the remainder keeps its sign: at a 40
                // ms period, -100 ms gives q = -2 and -20 ms left for steering the pace.
                q = error / p;
                error = error % p;
            }
            if (q != 0) {
                // The counter moves only after more than kCorrectionTicks bad ticks in a row, so a
                // single late wake-up does not make the time skip. With q = -2 it goes forward by
                // two.
                if (++m_correctionCount > kCorrectionTicks) {
                    m_tickCounter -= q;
                    kMsg() << "Clock: corrected ticks counter:" << m_tickCounter << " error was:" << q;
                    m_correctionCount = 0;
                }
            } else {
                m_correctionCount = 0;
            }
            // Takes out a quarter of the error per tick: 8 ms ahead at a 40 ms period sleeps 42
            // ms, 8 ms behind 38 ms. Speed 2 halves the result.
            m_tickInterval = perSpeed(double(p + error / 4) / kUnitsPerMs, m_speed);
        }
        setCurrentLocked(m_tickCounter * m_tickPeriod - m_offset);
        out = m_offset + m_position;
    }
    emit updated(out);
}

void TimeBasedClock::threadLoop()
{
    kMsg() << "TimeBasedClock is started";
    QMutexLocker lock(&m_threadMutex);
    m_state = Paused;
    m_loopStarted = true;
    while (m_state != Stopped) {
        if (m_state == Running) {
            // Unlocked while ticking and sleeping, so start(), stop() and pause() can change
            // m_state; the loop sees the change after the sleep.
            lock.unlock();
            tick();
            kovra::sleepPrecise(qint64(sleepMs(tickInterval()) * 10000));
            lock.relock();
        } else {
            m_threadWake.wait(&m_threadMutex);
        }
    }
    m_state = Stopped;
    kMsg() << "TimeBasedClock is stopped";
}

// Without extrapolation the time moves in whole ticks: at 25 per second, a wait for 0.1 ends on
// the tick that publishes 0.12. The 10 ms slices let an extrapolated time be checked between
// ticks, and a wait of a second returns TimedOut.
int TimeBasedClock::waitUntil(double x)
{
    QReadLocker lock(&m_lock);
    QElapsedTimer total;
    total.start();
    auto current = [this] {
        double a = m_position + m_offset;
        if (m_extrapolateWhileWaiting && m_state == Running)
            a += m_updateTimer.elapsed() * m_speed / 1000000.0;
        return a;
    };
    double a = current();
    for (;;) {
        if (!(x > a || m_jumped))
            return finishWaitLocked(a, x);
        if (m_state != Running)
            return finishWaitLocked(a, x);
        if (m_hold)
            return releaseLocked();
        m_changed.wait(&m_lock, 10);
        if (total.elapsed() >= 1000)
            return TimedOut;
        a = current();
    }
}
