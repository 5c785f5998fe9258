/*
 * Times repeated stretches of work and keeps their totals, history and drift against a budget
 * behind one mutex. start() opens a stretch; measure() and finish() both close it and begin the
 * next, and finish() goes on to file a sample and a percentage. The frame rate has its own
 * interval clock, ticked by tickRate() or, with rate tracking on, by each measurement.
 */
#include "core/performancetimer.h"

#include <QMutexLocker>
#include <climits>
#include <cmath>
#include <cstdio>

namespace kovra {

PerformanceTimer::PerformanceTimer(const QString &name, MicrosClock clock)
    : m_name(name)
    , m_stretch(clock)
    , m_rateClock(clock)
    , m_min(INT_MAX)
{
    // A first measurement without start() thus counts from construction.
    m_stretch.start();
}

bool PerformanceTimer::isEnabled() const { QMutexLocker l(&m_mutex); return m_enabled; }
void PerformanceTimer::setEnabled(bool on) { QMutexLocker l(&m_mutex); m_enabled = on; }
bool PerformanceTimer::printsMeasurements() const { QMutexLocker l(&m_mutex); return m_print; }
void PerformanceTimer::setPrintsMeasurements(bool on) { QMutexLocker l(&m_mutex); m_print = on; }
bool PerformanceTimer::tracksRate() const { QMutexLocker l(&m_mutex); return m_rate; }
void PerformanceTimer::setTracksRate(bool on) { QMutexLocker l(&m_mutex); m_rate = on; }

void PerformanceTimer::start()
{
    QMutexLocker l(&m_mutex);
    m_stretch.start();
}

qint64 PerformanceTimer::measure(qint64 *time)
{
    QMutexLocker l(&m_mutex);
    return measureLocked(time);
}

// The caller holds m_mutex. It is not recursive, so finish() would deadlock if it called measure()
// instead.
qint64 PerformanceTimer::measureLocked(qint64 *time)
{
    const qint64 elapsed = m_stretch.tick();
    if (time)
        *time = m_stretch.lastTick();
    m_total += elapsed;
    ++m_count;
    m_max = qMax(m_max, elapsed);
    m_min = qMin(m_min, elapsed);
    if (m_print) {
        std::printf("%s", qPrintable(QStringLiteral("Performance for %1 = %2\n").arg(m_name).arg(elapsed)));
        std::fflush(stdout);
    }
    // Fills the same window as tickRate(), so a frame both measured and ticked by hand counts as
    // two intervals.
    if (m_rate) {
        m_intervals.add(m_rateClock.tick());
        m_rateValue = ratePerSecond(m_intervals);
    }
    return elapsed;
}

void PerformanceTimer::finish(double budgetMs)
{
    QMutexLocker l(&m_mutex);
    // Leaves the stretch running, so unless start() is called, the first finish() after switching
    // on again also covers the time spent off.
    if (!m_enabled)
        return;
    m_budget = budgetMs;
    qint64 time = 0;
    const qint64 elapsed = measureLocked(&time);
    // Only finish() moves m_previous, so the change is against the last finish(), not the last
    // measure(). The first one compares with 0 and counts its whole time as a rise.
    const qint64 change = elapsed - m_previous;
    m_previous = elapsed;
    m_samples.append({time, elapsed / 1000.0, change / 1000.0});
    if (m_samples.size() > kMaxSamples)
        m_samples.removeFirst();
    // A zero or broken budget gives no percentage rather than infinities.
    if (!(budgetMs > 0) || !std::isfinite(budgetMs))
        return;
    // With a budget of 16 ms, going from 4000 to 6000 microseconds is a change of 2 ms, or 12.5
    // percent; falling back to 5000 gives -6.25, kept as 6.25 in the falling window.
    const double percent = (change / 1000.0) * 100.0 / budgetMs;
    if (percent >= 0)
        m_rising.add(percent);
    else
        m_falling.add(-percent);
}

void PerformanceTimer::tickRate()
{
    QMutexLocker l(&m_mutex);
    m_intervals.add(m_rateClock.tick());
    m_rateValue = ratePerSecond(m_intervals);
}

qint64 PerformanceTimer::sinceLastRateTick() const
{
    QMutexLocker l(&m_mutex);
    return m_rateClock.now() - m_rateClock.lastTick();
}

void PerformanceTimer::resetRate()
{
    QMutexLocker l(&m_mutex);
    m_intervals.clear();
    m_rateValue = 0;
}

void PerformanceTimer::setClock(MicrosClock clock)
{
    QMutexLocker l(&m_mutex);
    m_stretch.setClock(clock);
    // The copy has to come first, as the move may leave `clock` empty.
    m_rateClock.setClock(std::move(clock));
}

double PerformanceTimer::rate() const { QMutexLocker l(&m_mutex); return m_rateValue; }
double PerformanceTimer::budget() const { QMutexLocker l(&m_mutex); return m_budget; }
qint64 PerformanceTimer::total() const { QMutexLocker l(&m_mutex); return m_total; }
qint64 PerformanceTimer::count() const { QMutexLocker l(&m_mutex); return m_count; }
qint64 PerformanceTimer::minimum() const { QMutexLocker l(&m_mutex); return m_min; }
qint64 PerformanceTimer::maximum() const { QMutexLocker l(&m_mutex); return m_max; }

double PerformanceTimer::average() const
{
    QMutexLocker l(&m_mutex);
    return m_count > 0 ? double(m_total) / m_count : 0.0;
}

// Leaves m_previous, the samples, the deviations and the rate alone. Until the next measurement
// minimum() reads INT_MAX.
void PerformanceTimer::resetStatistics()
{
    QMutexLocker l(&m_mutex);
    m_count = 0;
    m_max = 0;
    m_total = 0;
    m_min = INT_MAX;
}

QVector<PerformanceSample> PerformanceTimer::samples() const { QMutexLocker l(&m_mutex); return m_samples; }
QVector<double> PerformanceTimer::risingDeviations() const { QMutexLocker l(&m_mutex); return m_rising.values(); }
double PerformanceTimer::risingSum() const { QMutexLocker l(&m_mutex); return m_rising.sum(); }
QVector<double> PerformanceTimer::fallingDeviations() const { QMutexLocker l(&m_mutex); return m_falling.values(); }
double PerformanceTimer::fallingSum() const { QMutexLocker l(&m_mutex); return m_falling.sum(); }

} // namespace kovra
