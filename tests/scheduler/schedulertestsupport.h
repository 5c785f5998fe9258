#pragma once
// Log lines kept for the scheduler tests, and a clock the schedules read.
#include <QDateTime>
#include <QMutex>
#include <QStringList>

#include "support/loglines.h"

namespace kovra::test {

// The schedules' clock while it lives.
class FakeClock
{
public:
    explicit FakeClock(const QDateTime &start);
    ~FakeClock();
    void set(const QDateTime &t) { m_now = t; }
    void advance(qint64 ms) { m_now = m_now.addMSecs(ms); }
    QDateTime now() const { return m_now; }

private:
    QDateTime m_now;
};

} // namespace kovra::test
