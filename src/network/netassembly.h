#pragma once
#include "network/netprotocol.h"

#include <QByteArray>
#include <QVector>

namespace kovra::net {

// One incoming acknowledged message being put together from its fragments.
class InputAssembly {
public:
    enum class Result { Stored, Repeat, Invalid };

    InputAssembly() = default;
    InputAssembly(quint32 messageId, quint32 totalSize, quint16 fragmentSize);

    // Stores the fragment's bytes when its whole interval is still missing;
    // a repeat of bytes already held leaves everything as it is.
    Result add(quint32 fragmentIndex, const char *bytes, quint32 length);

    bool complete() const { return m_missing.isEmpty(); }
    quint32 messageId() const { return m_messageId; }
    quint32 totalSize() const { return quint32(m_data.size()); }
    quint16 fragmentSize() const { return m_fragmentSize; }
    const QByteArray &data() const { return m_data; }
    const QVector<ByteRange> &missing() const { return m_missing; }

    // The answer to the sender: complete, or the first eight missing ranges.
    Reply reply(const QUuid &self) const;

    qint64 lastFragmentMs = 0; // monotonic time of the last stored fragment

private:
    quint32 m_messageId = 0;
    quint16 m_fragmentSize = 0;
    QByteArray m_data;
    QVector<ByteRange> m_missing;
};

// Which node a datagram of a command may come from.
struct SenderView {
    bool known = false;      // the sender announced itself
    quint32 flags = 0;       // flags of its last announce
    bool inSlaveTable = false;
};

// Whether a complete message from `sender` is handled and delivered: a slave
// takes commands only from the master it is attached to, an unattached node
// only attach requests from a master, a master only its slaves' messages and
// a watchdog those of nodes it knows from their announces. A departure notice
// only removes its sender and is taken from any known node.
bool acceptsMessage(quint32 ownFlags, const QUuid &attachedMaster, const QUuid &sender,
                    const SenderView &view, quint16 code);

} // namespace kovra::net
