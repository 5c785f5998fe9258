#pragma once
#include <QMutex>
#include <QString>
#include <QVector>

#include "core/intervalclock.h"

namespace kovra {

struct PerformanceSample
{
    qint64 time = 0;      // when it was measured, microseconds
    double durationMs = 0; // measured time
    double changeMs = 0;   // against the previous measured time
};

// One named stage of the frame: times each stretch, keeps totals, a sample
// history and how far each measurement moved against its budget. Finished
// on the render thread and on producer threads: every member is guarded.
class PerformanceTimer
{
public:
    static constexpr int kMaxSamples = 1000;
    static constexpr int kDeviationWindow = 60;
    static constexpr int kRateWindow = 120;

    explicit PerformanceTimer(const QString &name, MicrosClock clock = monotonicMicros);

    QString name() const { return m_name; }

    // While off, finish() records nothing (plain timers only measure).
    bool isEnabled() const;
    void setEnabled(bool on);
    bool printsMeasurements() const;
    void setPrintsMeasurements(bool on);
    bool tracksRate() const;
    void setTracksRate(bool on);

    // Restarts the measured stretch.
    void start();
    // Microseconds since the stretch started; restarts it. `time` receives
    // the moment of reading.
    qint64 measure(qint64 *time = nullptr);
    void finish(double budgetMs);
    void tickRate();
    // Microseconds since the last rate tick (the last frame counted).
    qint64 sinceLastRateTick() const;
    // Forgets the counted frames: the rate is 0 until frames come again.
    void resetRate();
    // Both interval clocks read this clock from now on (tests: fake time).
    void setClock(MicrosClock clock);

    double rate() const;
    double budget() const;
    qint64 total() const;
    qint64 count() const;
    qint64 minimum() const;
    qint64 maximum() const;
    // Mean of the measured times in microseconds; 0 before any measurement.
    double average() const;
    void resetStatistics();

    QVector<PerformanceSample> samples() const;
    QVector<double> risingDeviations() const;
    double risingSum() const;
    QVector<double> fallingDeviations() const;
    double fallingSum() const;

private:
    qint64 measureLocked(qint64 *time);

    const QString m_name;
    mutable QMutex m_mutex;
    bool m_enabled = true;
    bool m_print = false;
    bool m_rate = false;
    IntervalClock m_stretch;
    IntervalClock m_rateClock;
    qint64 m_total = 0;
    qint64 m_count = 0;
    qint64 m_min;
    qint64 m_max = 0;
    qint64 m_previous = 0;
    double m_budget = 0;
    QVector<PerformanceSample> m_samples;
    SlidingWindow<double> m_rising{kDeviationWindow};
    SlidingWindow<double> m_falling{kDeviationWindow};
    SlidingWindow<qint64> m_intervals{kRateWindow};
    double m_rateValue = 0;
};

} // namespace kovra
