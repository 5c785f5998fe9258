/*
 * Measures the time between ticks, less pauses and any overrun past a stop time.
 */
#include "core/intervalclock.h"

#include <chrono>

namespace kovra {

qint64 monotonicMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

IntervalClock::IntervalClock(MicrosClock clock)
    : m_clock(std::move(clock))
{
}

void IntervalClock::start()
{
    m_last = m_clock();
    m_stopTime = -1;
    m_paused = 0;
    m_started = true;
}

qint64 IntervalClock::tick()
{
    const qint64 now = m_clock();
    qint64 interval = 0;
    if (m_started) {
        const qint64 end = m_stopTime >= 0 ? m_stopTime : now;
        // Last tick 1000, stop time 5000 and paused 500 give 3500, however late this tick comes.
        interval = end - m_last - m_paused;
    }
    m_stopTime = -1;
    m_paused = 0;
    m_started = true;
    // The next interval starts now, not at the stop time.
    m_last = now;
    return interval;
}

} // namespace kovra
