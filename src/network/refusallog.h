#pragma once
#include "core/lograte.h"
#include <QHash>
#include <QString>
#include <functional>

namespace kovra::net {

// Refusals of outside input: one log line per sender at most every
// interval, the next one telling how many went unlogged in between.
class RefusalLog {
public:
    using Clock = std::function<qint64()>; // monotonic milliseconds
    explicit RefusalLog(Clock clock, int intervalMs = 1000, int maxSenders = 4096);

    // `sender` names where it came from (address and claimed identity);
    // `what` is asked for only when a line is written.
    void refuse(quint32 senderKey, const QString &sender, const std::function<QString()> &what);
    // Lines written and refusals left unlogged, for the tests.
    int linesWritten() const { return m_lines; }

private:
    LogRate m_rate;
    int m_lines = 0;
};

} // namespace kovra::net
