/*
 * Lets two processes take turns on a channel by way of three shared words. Each side sets its role
 * and calls markPresent, then calls exchangeTurn for each chunk, and markAbsent when it leaves.
 * m_holdsTurn is this side's private note that the turn is its own to give, which the shared words
 * alone do not tell.
 */
#include "outputs/channel/syncsupport.h"

#include "core/msglog.h"
#include "platform/sharedblock.h"

#include <QThread>

using kovra::platform::SharedBlock;

namespace {
// Three qint32 words: turn, writer present, reader present.
constexpr int kStateBytes = 12;
constexpr int kSwitchBytes = 4;
} // namespace

bool joinSharedBlock(SharedBlock &block, int size, const char *attachLog, const char *createLog)
{
    // Attaching comes first because the other process may have made the block already.
    if (!block.attach(SharedBlock::ReadWrite)) {
        if (attachLog)
            kMsg().noquote() << attachLog << block.errorString();
        if (!block.create(size, SharedBlock::ReadWrite)) {
            kWarn().noquote() << createLog << block.errorString();
            return false;
        }
    }
    // An attached block has the size its creator chose. One too small is let go, so later
    // isAttached checks fail instead of reaching past its end.
    if (block.size() < size) {
        kWarn().noquote() << createLog << QStringLiteral("block %1 holds %2 bytes, %3 needed")
                                              .arg(block.key())
                                              .arg(block.size())
                                              .arg(size);
        block.detach();
        return false;
    }
    return true;
}

SyncSupport::SyncSupport(const QString &name)
    : m_name(name), m_switch(std::make_unique<SharedBlock>(QStringLiteral("SWITCH_") + name)),
      m_state(std::make_unique<SharedBlock>(QStringLiteral("STATE_") + name))
{
    kMsg().noquote() << "Sync support create for:[" + name + "]";
    joinSharedBlock(*m_switch, kSwitchBytes, "_syncObjectSwitch->attach not succsess:",
                    "_syncObjectSwitch->create failed:");
    joinSharedBlock(*m_state, kStateBytes, "_syncObjectState->attach not succsess:",
                    "_syncObjectState->create is failed:");
}

SyncSupport::~SyncSupport()
{
    close();
}

bool SyncSupport::stateUsable() const
{
    return m_state && m_state->isAttached() && m_state->size() >= kStateBytes;
}

bool SyncSupport::markPresent()
{
    if (!m_switch->lock())
        return false;
    bool done = false;
    if (stateUsable() && m_state->lock()) {
        auto *words = static_cast<qint32 *>(m_state->data());
        if (m_role == Writer) {
            words[WriterPresent] = 1;
            // A starting writer claims the turn whatever the word held before; a reader leaves it
            // alone and waits to be given it.
            words[Turn] = Writer;
            m_holdsTurn = true;
        } else {
            words[ReaderPresent] = 1;
        }
        m_state->unlock();
        m_started = true;
        done = true;
    }
    m_switch->unlock();
    return done;
}

void SyncSupport::markAbsent()
{
    // A side that never marked itself present must not clear a word it did not set.
    if (!m_started || !m_switch->lock())
        return;
    if (stateUsable() && m_state->lock()) {
        static_cast<qint32 *>(m_state->data())[m_role == Writer ? WriterPresent : ReaderPresent] = 0;
        m_state->unlock();
    }
    m_switch->unlock();
}

bool SyncSupport::exchangeTurn(const std::atomic_bool &stop)
{
    if (!m_switch->lock())
        return false;
    if (!stateUsable() || !m_state->lock()) {
        m_switch->unlock();
        return false;
    }
    auto *words = static_cast<qint32 *>(m_state->data());
    const bool both = words[WriterPresent] != 0 && words[ReaderPresent] != 0;
    // Only a turn this side holds is handed over: a reader back from an absent
    // writer has taken no chunk, and handing over would mark the writer's
    // next chunk as read before it was.
    if (m_holdsTurn) {
        // The turn is given away even when the partner is absent. A writer alone turns {1, 1, 0}
        // into {0, 1, 0} and gets false; a reader arriving later makes it {0, 1, 1} and its first
        // exchange succeeds at once.
        words[Turn] = m_role == Writer ? Reader : Writer;
        m_holdsTurn = false;
    }
    m_state->unlock();
    // Both locks are dropped before the wait, because the partner needs them to hand the turn
    // back.
    m_switch->unlock();
    if (!both)
        return false;
    for (;;) {
        if (!m_state->lock())
            return false;
        const bool left = words[WriterPresent] == 0 || words[ReaderPresent] == 0;
        const bool back = words[Turn] == m_role;
        m_state->unlock();
        // A partner that left handed nothing back: the window still holds the
        // last chunk, which must not be taken as a new one.
        if (left)
            return false;
        if (back) {
            m_holdsTurn = true;
            return true;
        }
        QThread::msleep(2);
        // Tested after the sleep, so a turn already back is still taken when a stop is requested.
        if (stop)
            return false;
    }
}

// The words are copied under one lock, so they belong to the same moment. On failure `out` is
// untouched.
bool SyncSupport::readState(qint32 out[3])
{
    if (!stateUsable() || !m_state->lock())
        return false;
    const auto *words = static_cast<const qint32 *>(m_state->constData());
    for (int i = 0; i < 3; ++i)
        out[i] = words[i];
    m_state->unlock();
    return true;
}

void SyncSupport::close()
{
    // A second call finds null pointers and does nothing, so the destructor can follow an explicit
    // close.
    if (m_switch)
        m_switch->detach();
    m_switch.reset();
    if (m_state)
        m_state->detach();
    m_state.reset();
}
