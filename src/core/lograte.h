#pragma once
#include "core/intervalclock.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <functional>

namespace kovra {

// One log line per interval and key (a sender, a device, a source), so that a
// flood of refused input cannot write the log full; the lines held back in
// between are counted, so the next line that passes can say how many there
// were. Safe from any thread. The table of keys is bounded: once it is full
// of keys heard within the interval, new keys share one entry. With
// `maxLinesPerInterval` above 0, that many lines pass per interval in all.
class LogRate
{
public:
    explicit LogRate(qint64 intervalMs = 1000, int maxKeys = 256, MicrosClock clock = monotonicMicros,
                     int maxLinesPerInterval = 0);

    // True when a line for `key` may be written now; `*heldBack` then gets
    // the number of lines refused for it since the last one that passed.
    bool allow(const QString &key, int *heldBack = nullptr);
    // Keys with lines held back whose interval is over, with their counts;
    // they count as logged now (for a summary written by a timer).
    QHash<QString, int> takeDue();

private:
    struct Entry
    {
        qint64 last = 0;
        int heldBack = 0;
    };
    const qint64 m_intervalMicros;
    const int m_maxKeys;
    MicrosClock m_clock;
    const int m_maxLines;
    qint64 m_windowStart = 0;
    int m_linesInWindow = 0;
    QMutex m_lock;
    QHash<QString, Entry> m_entries;
};

// Writes `line()` as a warning when `rate` lets a line for `key` through,
// with the number held back since the last one; `line` is made only then.
// True when the line was written.
bool warnRated(LogRate &rate, const QString &key, const std::function<QString()> &line);
// The same as an ordinary message line: for the trace of something that may
// repeat many times a second (a clip of one frame that loops).
bool msgRated(LogRate &rate, const QString &key, const std::function<QString()> &line);

} // namespace kovra
