#pragma once
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>

namespace kovra {

// One log line per interval and key (a sender, a device); the lines held
// back in between are counted, so the next line that passes can say how
// many there were. Safe from any thread; keeps at most `maxKeys` keys, the
// stalest dropped first, so a stream of new keys cannot grow it.
class LogRate
{
public:
    explicit LogRate(qint64 intervalMs = 1000, int maxKeys = 256);

    // True when a line for `key` may be written now; `*heldBack` then gets
    // the number of lines refused for it since the last one that passed.
    bool allow(const QString &key, int *heldBack = nullptr);
    // Keys with lines held back whose interval is over, with their counts;
    // they count as logged now (for a summary written by a timer).
    QHash<QString, int> takeDue();

private:
    struct Entry
    {
        qint64 lastMs = 0;
        int heldBack = 0;
    };
    const qint64 m_intervalMs;
    const int m_maxKeys;
    QMutex m_lock;
    QElapsedTimer m_clock;
    QHash<QString, Entry> m_entries;
};

} // namespace kovra
