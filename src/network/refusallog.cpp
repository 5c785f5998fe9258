/*
 * Rate-limits warnings about refused input per sender key and counts those written.
 */
#include "network/refusallog.h"

namespace kovra::net {

// LogRate gets the clock's milliseconds times 1000: 1500 becomes 1500000.
RefusalLog::RefusalLog(Clock clock, int intervalMs, int maxSenders)
    : m_rate(intervalMs, maxSenders, [clock = std::move(clock)] { return clock() * 1000; })
{
}

void RefusalLog::refuse(quint32 senderKey, const QString &sender, const std::function<QString()> &what)
{
    if (warnRated(m_rate, QString::number(senderKey),
                  [&] { return QStringLiteral("Refused %1 from %2").arg(what(), sender); }))
        ++m_lines;
}

} // namespace kovra::net
