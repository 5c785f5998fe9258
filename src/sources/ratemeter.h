#pragma once
#include "core/intervalclock.h"

namespace kovra {

// Frames per second of one source over its last 30 intervals. The clock
// starts with the meter, so the first tick measures from creation.
class RateMeter
{
public:
    static constexpr int kWindow = 30;

    explicit RateMeter(MicrosClock clock = monotonicMicros);

    void tick();
    double rate() const { return m_rate; }
    int count() const { return m_intervals.count(); }
    IntervalClock &clock() { return m_clock; }

private:
    IntervalClock m_clock;
    SlidingWindow<qint64> m_intervals{kWindow};
    double m_rate = 0;
};

} // namespace kovra
