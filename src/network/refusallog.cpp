#include "network/refusallog.h"

#include "core/msglog.h"

namespace kovra::net {

RefusalLog::RefusalLog(Clock clock, int intervalMs, int maxSenders)
    : m_clock(std::move(clock)), m_intervalMs(intervalMs), m_maxSenders(maxSenders)
{
}

void RefusalLog::refuse(quint32 senderKey, const QString &sender, const std::function<QString()> &what)
{
    const qint64 now = m_clock();
    auto it = m_senders.find(senderKey);
    if (it == m_senders.end()) {
        if (m_senders.size() >= m_maxSenders) {
            // A flood from many senders: forget the quiet ones first.
            for (auto e = m_senders.begin(); e != m_senders.end();) {
                if (now - e->lastMs >= m_intervalMs)
                    e = m_senders.erase(e);
                else
                    ++e;
            }
            if (m_senders.size() >= m_maxSenders)
                return;
        }
        it = m_senders.insert(senderKey, Entry{now - m_intervalMs, 0});
    }
    if (now - it->lastMs < m_intervalMs) {
        ++it->unlogged;
        return;
    }
    QString line = QStringLiteral("Refused %1 from %2").arg(what(), sender);
    if (it->unlogged)
        line += QStringLiteral(" (and %1 more from it since the last line)").arg(it->unlogged);
    kWarn().noquote() << line;
    ++m_lines;
    it->lastMs = now;
    it->unlogged = 0;
}

} // namespace kovra::net
