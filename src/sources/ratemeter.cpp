/*
 * Each tick stores the time since the previous one and recomputes the rate at once, so reading it
 * costs nothing.
 */
#include "sources/ratemeter.h"

namespace kovra {

RateMeter::RateMeter(MicrosClock clock)
    : m_clock(std::move(clock))
{
    m_clock.start();
}

void RateMeter::tick()
{
    m_intervals.add(m_clock.tick());
    m_rate = ratePerSecond(m_intervals);
}

} // namespace kovra
