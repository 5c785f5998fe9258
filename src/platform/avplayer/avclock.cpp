/*
 * Keeps a playback time and lets a thread wait until it reaches a given value. The time is a base
 * plus an offset, and while running also the timer's elapsed seconds times the speed. Changes of
 * speed or pause state first fold the elapsed part into the base, so the time does not leap.
 * jump() and stopSync() raise a hold that the next waitUntil() consumes.
 */
#include "platform/avplayer/avclock.h"

#include <QDeadlineTimer>

namespace kovra::av {

void SystemClock::setPosition(double offset)
{
    QMutexLocker lock(&m_mutex);
    m_offset = offset;
}

double SystemClock::speed() const
{
    QMutexLocker lock(&m_mutex);
    return m_speed;
}

void SystemClock::setSpeed(double speed)
{
    QMutexLocker lock(&m_mutex);
    if (speed == m_speed || speed <= 0.0)
        return;
    // Without this, a new speed would also apply to time already run: 4 s after base 10, going
    // from speed 1 to 2 would leap from 14 to 18.
    rebase(valueLocked());
    m_speed = speed;
}

void SystemClock::init(double) {}

bool SystemClock::stateFlagA() const
{
    QMutexLocker lock(&m_mutex);
    return m_hold;
}

bool SystemClock::stateFlagB() const
{
    QMutexLocker lock(&m_mutex);
    return m_hold || m_jumped;
}

// The caller must hold m_mutex, here and in rebase().
double SystemClock::valueLocked() const
{
    double v = m_base;
    if (m_state == Running)
        v += m_timer.nsecsElapsed() / 1e9 * m_speed;
    return v + m_offset;
}

void SystemClock::rebase(double value)
{
    // The offset is taken off because valueLocked() adds it again.
    m_base = value - m_offset;
    m_timer.restart();
}

double SystemClock::value(bool) const
{
    QMutexLocker lock(&m_mutex);
    return valueLocked();
}

void SystemClock::updateExternalTime(double seconds)
{
    QMutexLocker lock(&m_mutex);
    rebase(seconds);
    m_changed.wakeAll();
}

int SystemClock::waitUntil(double time)
{
    QMutexLocker lock(&m_mutex);
    QDeadlineTimer limit(1000);
    for (;;) {
        const double now = valueLocked();
        // Tested before the time, so a hold ends the wait at once, whatever time was asked for.
        if (m_hold) {
            m_hold = false;
            const bool jumped = m_jumped;
            m_jumped = false;
            return jumped ? LateOrJumped : OnTime;
        }
        // A clock that is not running does not wait; more than one second past the target counts
        // as late.
        if (m_state != Running || now >= time)
            return now - time > 1.0 ? LateOrJumped : OnTime;
        if (limit.hasExpired())
            return TimedOut;
        // Clock time is converted to real time: 0.1 s at speed 2 is 50 ms, cut to 10 ms so that
        // changes made without a wake-up are soon seen.
        const double waitMs = (time - now) / m_speed * 1000.0;
        m_changed.wait(&m_mutex, qBound(1, int(waitMs + 0.5), 10));
    }
}

void SystemClock::start()
{
    QMutexLocker lock(&m_mutex);
    m_state = Running;
    m_offset = 0.0;
    rebase(0.0);
    m_changed.wakeAll();
}

void SystemClock::stop()
{
    QMutexLocker lock(&m_mutex);
    m_state = Stopped;
    m_base = 0.0;
    m_hold = m_jumped = false;
    m_changed.wakeAll();
}

void SystemClock::pause(bool paused)
{
    QMutexLocker lock(&m_mutex);
    if (m_state == Stopped || paused == (m_state == Paused))
        return;
    // Read before the state changes; once paused, the time run since the last rebase would no
    // longer count.
    const double v = valueLocked();
    m_state = paused ? Paused : Running;
    rebase(v);
    m_changed.wakeAll();
}

void SystemClock::jump(double time)
{
    QMutexLocker lock(&m_mutex);
    rebase(time);
    m_hold = m_jumped = true;
    m_changed.wakeAll();
}

void SystemClock::stopSync()
{
    QMutexLocker lock(&m_mutex);
    m_hold = true;
    m_jumped = false;
    m_changed.wakeAll();
}

void SystemClock::startSync()
{
    QMutexLocker lock(&m_mutex);
    m_hold = false;
    m_changed.wakeAll();
}

} // namespace kovra::av
