#pragma once
#include <QtGlobal>
#include <QVector>
#include <functional>

namespace kovra {

// Microseconds on the monotonic clock; replaceable so that tests run on
// fake time.
using MicrosClock = std::function<qint64()>;
qint64 monotonicMicros();

// Time between ticks, with an optional pending stop time and a paused amount
// that the next tick subtracts.
class IntervalClock
{
public:
    explicit IntervalClock(MicrosClock clock = monotonicMicros);

    void start();
    bool isStarted() const { return m_started; }
    // Interval since the previous tick (0 for the first tick of a clock that
    // was never started); the clock restarts at now.
    qint64 tick();
    void setStopTime(qint64 micros) { m_stopTime = micros; }
    void addPaused(qint64 micros) { m_paused += micros; }
    qint64 lastTick() const { return m_last; }
    qint64 now() const { return m_clock(); }
    void setClock(MicrosClock clock) { m_clock = std::move(clock); }

private:
    MicrosClock m_clock;
    qint64 m_last = 0;
    qint64 m_stopTime = -1;
    qint64 m_paused = 0;
    bool m_started = false;
};

// The last `capacity` values with their running sum, so that a mean costs
// no pass over the history.
template <typename T>
class SlidingWindow
{
public:
    explicit SlidingWindow(int capacity) : m_capacity(capacity) { m_values.reserve(capacity); }

    void add(T value)
    {
        if (m_values.size() >= m_capacity) {
            m_sum -= m_values[m_head];
            m_values[m_head] = value;
            m_head = (m_head + 1) % m_capacity;
        } else {
            m_values.append(value);
        }
        m_sum += value;
    }
    int count() const { return m_values.size(); }
    T sum() const { return m_sum; }
    double mean() const { return m_values.isEmpty() ? 0.0 : double(m_sum) / m_values.size(); }
    // Oldest first.
    QVector<T> values() const
    {
        QVector<T> out;
        out.reserve(m_values.size());
        for (int i = 0; i < m_values.size(); ++i)
            out.append(m_values[(m_head + i) % m_values.size()]);
        return out;
    }
    void clear()
    {
        m_values.clear();
        m_head = 0;
        m_sum = T();
    }

private:
    QVector<T> m_values;
    int m_capacity;
    int m_head = 0;
    T m_sum = T();
};

// Ticks per second from a window of intervals in microseconds; 0 while the
// intervals add up to nothing.
inline double ratePerSecond(const SlidingWindow<qint64> &intervals)
{
    const double mean = intervals.mean();
    return mean > 0.0 ? 1000000.0 / mean : 0.0;
}

} // namespace kovra
