#include "network/refusallog.h"

#include "core/msglog.h"

namespace kovra::net {

RefusalLog::RefusalLog(Clock clock, int intervalMs, int maxSenders)
    : m_rate(intervalMs, maxSenders, [clock = std::move(clock)] { return clock() * 1000; })
{
}

void RefusalLog::refuse(quint32 senderKey, const QString &sender, const std::function<QString()> &what)
{
    int unlogged = 0;
    if (!m_rate.allow(QString::number(senderKey), &unlogged))
        return;
    QString line = QStringLiteral("Refused %1 from %2").arg(what(), sender);
    if (unlogged)
        line += QStringLiteral(" (and %1 more from it since the last line)").arg(unlogged);
    kWarn().noquote() << line;
    ++m_lines;
}

} // namespace kovra::net
