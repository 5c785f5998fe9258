#pragma once
#include "network/netprotocol.h"

#include <QByteArray>
#include <QMap>
#include <QVector>

#include <map>

namespace kovra::net {

// One incoming acknowledged message being put together from its fragments.
class InputAssembly {
public:
    enum class Result { Stored, Repeat, Invalid };

    // What the bookkeeping of one stored fragment and of one gap takes
    // beside the fragment's bytes (map nodes, array headers, allocator).
    static constexpr quint64 kFragmentCost = 96;
    static constexpr quint64 kGapCost = 48;

    InputAssembly() = default;
    InputAssembly(quint32 messageId, quint32 totalSize, quint16 fragmentSize);

    // Stores the fragment's bytes when its whole interval is still missing;
    // a repeat of bytes already held leaves everything as it is. Every
    // fragment but the message's last is a whole fragment, as senders cut
    // them: a shorter one is invalid.
    Result add(quint32 fragmentIndex, const char *bytes, quint32 length);

    bool complete() const { return m_missing.empty(); }
    quint32 messageId() const { return m_messageId; }
    quint32 totalSize() const { return m_totalSize; }
    quint16 fragmentSize() const { return m_fragmentSize; }
    // The whole message once complete: put together from the fragments.
    QByteArray data() const;
    // Payload bytes of the fragments that arrived, never the size the
    // sender claims.
    quint64 heldBytes() const { return m_heldBytes; }
    // What the assembly takes in memory: the payload and its bookkeeping.
    quint64 memoryBytes() const
    {
        return m_heldBytes + kFragmentCost * quint64(m_fragments.size()) + kGapCost * quint64(m_missing.size());
    }
    int storedFragments() const { return m_fragments.size(); }
    QVector<ByteRange> missing() const;

    // The answer to the sender: complete, or the first eight missing ranges.
    Reply reply(const QUuid &self) const;

    qint64 lastFragmentMs = 0; // monotonic time of the last stored fragment

private:
    quint32 m_messageId = 0;
    quint32 m_totalSize = 0;
    quint16 m_fragmentSize = 0;
    QMap<quint32, QByteArray> m_fragments; // by fragment index
    quint64 m_heldBytes = 0;
    // Gaps by offset, to their end: a cut is a lookup, not a shift of all
    // the gaps behind it.
    std::map<quint32, quint32> m_missing;
};

// Which node a datagram of a command may come from.
struct SenderView {
    bool known = false;      // the sender announced itself
    quint32 flags = 0;       // flags of its last announce
    bool inSlaveTable = false;
};

// Whether a complete message from `sender` is delivered: every message of a
// node heard announcing reaches its command's receivers, which check their
// own peers; a watchdog also takes nodes it never heard (under a bare record).
bool acceptsMessage(quint32 ownFlags, const QUuid &attachedMaster, const QUuid &sender,
                    const SenderView &view, quint16 code);

// Whether the controller itself acts on an attach, detach or departure
// before delivering it: attach only from a node announcing the master role
// and detach only from the attached master, both on a node that is no
// master; a departure from any sender it holds a record of.
bool handlesControlCommand(quint32 ownFlags, const QUuid &attachedMaster, const QUuid &sender,
                           const SenderView &view, quint16 code);

} // namespace kovra::net
