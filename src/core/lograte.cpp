/*
 * Decides whether a repeated log line may be written and counts the ones it refuses. The rated
 * writers ask allow first and build the text only after it agrees, adding the number held back.
 * takeDue serves callers that report those counts themselves. Both work on one table of entries
 * under one lock, and both reset a count when they let a line pass or report it.
 */
#include "core/lograte.h"

#include "core/msglog.h"

namespace kovra {

namespace {
const QString kManyKeys = QStringLiteral("(more sources)");
} // namespace

// m_windowStart is read from m_clock, so m_clock has to stay declared before it in the class.
LogRate::LogRate(qint64 intervalMs, int maxKeys, MicrosClock clock, int maxLinesPerInterval)
    : m_intervalMicros(intervalMs * 1000)
    , m_maxKeys(qMax(1, maxKeys))
    , m_clock(std::move(clock))
    , m_maxLines(maxLinesPerInterval)
    , m_windowStart(m_clock())
{
}

bool LogRate::allow(const QString &key, int *heldBack)
{
    QMutexLocker lock(&m_lock);
    const qint64 now = m_clock();
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        if (m_entries.size() >= m_maxKeys) {
            for (auto old = m_entries.begin(); old != m_entries.end();) {
                if (now - old->last >= m_intervalMicros)
                    old = m_entries.erase(old);
                else
                    ++old;
            }
        }
        // With maxKeys 256, a 257th live key falls to the shared entry, so the table holds 257
        // entries at most.
        const QString &shared = m_entries.size() >= m_maxKeys ? kManyKeys : key;
        it = m_entries.find(shared);
        // A new entry is dated one interval back, so that its first line passes the test below at
        // once.
        if (it == m_entries.end())
            it = m_entries.insert(shared, Entry{now - m_intervalMicros, 0});
    }
    if (now - it->last < m_intervalMicros) {
        ++it->heldBack;
        return false;
    }
    if (m_maxLines > 0) {
        if (now - m_windowStart >= m_intervalMicros) {
            m_windowStart = now;
            m_linesInWindow = 0;
        }
        // The key's own time stays unchanged here, so it can pass as soon as a new window opens.
        if (m_linesInWindow >= m_maxLines) {
            ++it->heldBack;
            return false;
        }
        ++m_linesInWindow;
    }
    if (heldBack)
        *heldBack = it->heldBack;
    *it = Entry{now, 0};
    return true;
}

QHash<QString, int> LogRate::takeDue()
{
    QMutexLocker lock(&m_lock);
    const qint64 now = m_clock();
    QHash<QString, int> due;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (now - it->last < m_intervalMicros) {
            ++it;
        } else if (it->heldBack > 0) {
            due.insert(it.key(), it->heldBack);
            *it = Entry{now, 0};
            ++it;
        } else {
            it = m_entries.erase(it); // quiet for a whole interval
        }
    }
    return due;
}

namespace {
bool writeRated(LogRate &rate, const QString &key, const std::function<QString()> &line, bool warning)
{
    int heldBack = 0;
    if (!rate.allow(key, &heldBack))
        return false;
    // allow has released its lock by now, so line() may itself use the same LogRate.
    QString text = line();
    if (heldBack > 0)
        text += QStringLiteral(" (and %1 more since the last line)").arg(heldBack);
    if (warning)
        kWarn().noquote() << text;
    else
        kMsg().noquote() << text;
    return true;
}
} // namespace

bool warnRated(LogRate &rate, const QString &key, const std::function<QString()> &line)
{
    return writeRated(rate, key, line, true);
}

bool msgRated(LogRate &rate, const QString &key, const std::function<QString()> &line)
{
    return writeRated(rate, key, line, false);
}

} // namespace kovra
