#pragma once
#include <QHash>
#include <QString>

// Decides which refusals of outside input get a log line: one a second per
// sender and a few a second in all, so that a flood writes a line a second
// instead of one a datagram. Remembers a bounded number of senders.
class SenderLogLimiter
{
public:
    explicit SenderLogLimiter(int maxSenders = 256, int linesPerSecond = 16, qint64 periodMs = 1000)
        : m_maxSenders(maxSenders), m_linesPerSecond(linesPerSecond), m_periodMs(periodMs)
    {
    }

    // True when a line about `sender` may be written at `nowMs`; `heldBack`
    // then gets the refusals of that sender not logged since its last line.
    bool allow(const QString &sender, qint64 nowMs, int *heldBack = nullptr)
    {
        auto it = m_senders.find(sender);
        if (it != m_senders.end() && nowMs - it->lastLine < m_periodMs) {
            ++it->heldBack;
            return false;
        }
        if (nowMs - m_windowStart >= m_periodMs) {
            m_windowStart = nowMs;
            m_linesInWindow = 0;
        }
        if (m_linesInWindow >= m_linesPerSecond) {
            if (it != m_senders.end())
                ++it->heldBack;
            return false;
        }
        if (it == m_senders.end()) {
            if (m_senders.size() >= m_maxSenders)
                forgetOldest();
            it = m_senders.insert(sender, Entry{});
        }
        if (heldBack)
            *heldBack = it->heldBack;
        it->heldBack = 0;
        it->lastLine = nowMs;
        ++m_linesInWindow;
        return true;
    }

private:
    struct Entry {
        qint64 lastLine = 0;
        int heldBack = 0;
    };

    void forgetOldest()
    {
        auto oldest = m_senders.begin();
        for (auto it = m_senders.begin(); it != m_senders.end(); ++it)
            if (it->lastLine < oldest->lastLine)
                oldest = it;
        m_senders.erase(oldest);
    }

    int m_maxSenders;
    int m_linesPerSecond;
    qint64 m_periodMs;
    qint64 m_windowStart = 0;
    int m_linesInWindow = 0;
    QHash<QString, Entry> m_senders;
};
