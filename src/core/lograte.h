#pragma once
#include "core/intervalclock.h"

#include <QHash>
#include <QMutex>
#include <QString>

namespace kovra {

// At most one log line a second per source, so that a flood of refused input
// cannot write the log full. The table of sources is bounded: past its size,
// new sources share one entry.
class LogRate
{
public:
    explicit LogRate(MicrosClock clock = monotonicMicros, int maxSources = 1024);

    // Whether `source` may write its line now; `dropped` gets the lines it
    // held back since its last one.
    bool allow(const QString &source, int *dropped = nullptr);

private:
    struct Entry
    {
        qint64 last = 0;
        int dropped = 0;
    };
    MicrosClock m_clock;
    int m_maxSources;
    QMutex m_lock;
    QHash<QString, Entry> m_sources;
};

} // namespace kovra
