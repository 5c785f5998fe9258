/*
 * Provides monotonic time, a sleep that survives signals, a pausable stopwatch, and a thread that
 * ticks at a steady period. The thread times each round of tick plus sleep with the stopwatch and
 * feeds the result into its next sleep.
 */
#include "render/precisetimer.h"

#include "core/msglog.h"

#include <cerrno>
#include <ctime>

namespace kovra {

qint64 preciseTimeMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool sleepPrecise(qint64 duration100ns)
{
    if (duration100ns <= 0)
        return false;
    timespec ts{};
    ts.tv_sec = time_t(duration100ns / 10000000);
    ts.tv_nsec = long(duration100ns % 10000000) * 100;
    for (;;) {
        // The sleep is relative, and an interrupting signal leaves the remaining time in ts, so
        // the loop goes on with just the rest. The error is the return value, not errno.
        const int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts);
        if (rc == 0)
            return true;
        if (rc != EINTR)
            return false;
    }
}

PreciseTimer::PreciseTimer(MicrosClock clock) : m_clock(std::move(clock)) {}

void PreciseTimer::restart()
{
    m_pausedTotal = 0;
    m_pauseStart = 0;
    m_start = m_clock();
    // 0 means never started: a clock that reads 0 would lose the start.
    if (m_start == 0)
        m_start = -1;
}

void PreciseTimer::resume()
{
    if (m_start == 0) {
        restart();
    } else if (m_pauseStart != 0) {
        // Paused time is summed up here and taken off in elapsed(), so the start never moves.
        m_pausedTotal += m_clock() - m_pauseStart;
        m_pauseStart = 0;
    }
}

void PreciseTimer::pause()
{
    if (m_start != 0 && m_pauseStart == 0) {
        m_pauseStart = m_clock();
        if (m_pauseStart == 0)
            m_pauseStart = -1;
    }
}

qint64 PreciseTimer::elapsed() const
{
    if (m_start == 0)
        return 0;
    const qint64 end = m_pauseStart != 0 ? m_pauseStart : m_clock();
    return end - m_pausedTotal - m_start;
}

qint64 PreciseTimer::lap()
{
    const qint64 e = elapsed();
    restart();
    return e;
}

void PreciseTimer::setElapsed(qint64 micros, bool paused)
{
    qint64 now = m_clock();
    // 0 marks "never started" and "not paused": shift both off it together.
    if (now == 0 || now - micros == 0)
        now -= 1;
    m_pausedTotal = 0;
    m_start = now - micros;
    m_pauseStart = paused ? now : 0;
}

qint64 DriftCorrection::next(qint64 interval, qint64 measuredMicros, qint64 target)
{
    // Measured microseconds become 100-ns units first. With a target of 66667 and 7067 measured,
    // the error is 4003 and the next sleep gets 1000 units shorter.
    const qint64 next = interval - (measuredMicros * 10 - target) / 4;
    return qBound(kMinSleep, next, 2 * target);
}

SyncGenerator::SyncGenerator(TickFunction tick, TickFunction waitFunction)
    : m_tick(std::move(tick)), m_waitFunction(std::move(waitFunction))
{
    setObjectName(QStringLiteral("BsClck"));
    // Started last, since run() may use the members at once.
    start(QThread::TimeCriticalPriority);
}

SyncGenerator::~SyncGenerator()
{
    // A running thread must never be deleted.
    if (isRunning()) {
        m_stop = true;
        // Returns only after the current tick and sleep have ended.
        wait();
    }
}

void SyncGenerator::run()
{
    m_timer.restart();
    while (!m_stop) {
        m_tick();
        const qint64 interval = m_interval;
        if (!sleepPrecise(interval)) {
            // Without a sleep this time-critical thread would spin.
            QThread::usleep(quint64(qMax<qint64>(interval, DriftCorrection::kMinSleep) / 10));
        }
        // The lap spans tick and sleep together, so a slower tick shortens the sleep.
        m_interval = DriftCorrection::next(interval, m_timer.lap(), m_target);
    }
}

} // namespace kovra
