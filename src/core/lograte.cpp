#include "core/lograte.h"

namespace kovra {

namespace {
constexpr qint64 kPeriodMicros = 1000000;
const QString kManySources = QStringLiteral("(more sources)");
} // namespace

LogRate::LogRate(MicrosClock clock, int maxSources) : m_clock(std::move(clock)), m_maxSources(qMax(1, maxSources)) {}

bool LogRate::allow(const QString &source, int *dropped)
{
    QMutexLocker lock(&m_lock);
    const qint64 now = m_clock();
    auto it = m_sources.find(source);
    if (it == m_sources.end()) {
        if (m_sources.size() >= m_maxSources) {
            for (auto old = m_sources.begin(); old != m_sources.end();) {
                if (now - old->last >= kPeriodMicros)
                    old = m_sources.erase(old);
                else
                    ++old;
            }
        }
        const QString &key = m_sources.size() >= m_maxSources ? kManySources : source;
        it = m_sources.find(key);
        if (it == m_sources.end()) {
            if (dropped)
                *dropped = 0;
            m_sources.insert(key, Entry{now, 0});
            return true;
        }
    }
    if (now - it->last < kPeriodMicros) {
        ++it->dropped;
        return false;
    }
    if (dropped)
        *dropped = it->dropped;
    it->last = now;
    it->dropped = 0;
    return true;
}

} // namespace kovra
