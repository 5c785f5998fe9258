#include "core/lograte.h"

namespace kovra {

LogRate::LogRate(qint64 intervalMs, int maxKeys) : m_intervalMs(intervalMs), m_maxKeys(maxKeys)
{
    m_clock.start();
}

bool LogRate::allow(const QString &key, int *heldBack)
{
    QMutexLocker lock(&m_lock);
    const qint64 now = m_clock.elapsed();
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        if (m_entries.size() >= m_maxKeys) {
            auto stalest = m_entries.begin();
            for (auto e = m_entries.begin(); e != m_entries.end(); ++e)
                if (e->lastMs < stalest->lastMs)
                    stalest = e;
            m_entries.erase(stalest);
        }
        m_entries.insert(key, Entry{now, 0});
        if (heldBack)
            *heldBack = 0;
        return true;
    }
    if (now - it->lastMs < m_intervalMs) {
        ++it->heldBack;
        return false;
    }
    if (heldBack)
        *heldBack = it->heldBack;
    *it = Entry{now, 0};
    return true;
}

QHash<QString, int> LogRate::takeDue()
{
    QMutexLocker lock(&m_lock);
    const qint64 now = m_clock.elapsed();
    QHash<QString, int> due;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (now - it->lastMs < m_intervalMs) {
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

} // namespace kovra
