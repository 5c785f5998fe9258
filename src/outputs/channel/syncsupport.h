#pragma once
#include <QString>
#include <atomic>
#include <memory>

namespace kovra::platform {
class SharedBlock;
}

// The turn record of one channel ("STATE_" + name: turn, writer present,
// reader present) and the switch block whose lock makes a hand-over atomic.
// Lock order: switch before state.
class SyncSupport
{
public:
    enum Role { Reader = 0, Writer = 1 };
    enum Word { Turn = 0, WriterPresent = 1, ReaderPresent = 2 };

    explicit SyncSupport(const QString &name);
    ~SyncSupport();

    QString name() const { return m_name; }
    Role role() const { return m_role; }
    void setRole(Role role) { m_role = role; }

    // Own presence word := 1 (the writer also takes the turn); returns
    // whether the record could be locked.
    bool markPresent();
    void markAbsent();
    // Hands the turn to the other side and waits until it comes back (true);
    // false when a side is absent or leaves, a lock fails or `stop` is set.
    // Hands over only a turn this side holds (the writer's from its start). The reader marks itself present in the same step, so a
    // chunk the writer offered before the reader came is never taken as read.
    bool exchangeTurn(const std::atomic_bool &stop);
    // Copy of the three words; false when the record is unusable.
    bool readState(qint32 words[3]);
    void close();

private:
    bool stateUsable() const;

    QString m_name;
    Role m_role = Reader;
    bool m_started = false;
    bool m_holdsTurn = false;
    std::unique_ptr<kovra::platform::SharedBlock> m_switch;
    std::unique_ptr<kovra::platform::SharedBlock> m_state;
};

// Attaches to `block`, else creates it with `size` bytes; logs as the channel
// does. True when the block is usable.
bool joinSharedBlock(kovra::platform::SharedBlock &block, int size, const char *attachLog, const char *createLog);
