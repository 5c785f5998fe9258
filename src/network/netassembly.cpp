#include "network/netassembly.h"

#include "network/networkcommand.h"

#include <algorithm>
#include <cstring>

namespace kovra::net {

InputAssembly::InputAssembly(quint32 messageId, quint32 totalSize, quint16 fragmentSize)
    : m_messageId(messageId), m_totalSize(totalSize), m_fragmentSize(fragmentSize)
{
    if (totalSize)
        m_missing.append({0, totalSize});
}

InputAssembly::Result InputAssembly::add(quint32 fragmentIndex, const char *bytes, quint32 length)
{
    const quint64 a = quint64(fragmentIndex) * m_fragmentSize;
    const quint64 end = a + length;
    if (length == 0 || m_fragmentSize == 0 || length > m_fragmentSize || end > totalSize())
        return Result::Invalid;
    // The last range starting at or before a.
    auto it = std::upper_bound(m_missing.begin(), m_missing.end(), a,
                               [](quint64 v, const ByteRange &r) { return v < r.offset; });
    if (it == m_missing.begin())
        return Result::Repeat;
    --it;
    const quint64 rEnd = quint64(it->offset) + it->length;
    if (end > rEnd)
        return Result::Repeat;
    m_fragments.insert(fragmentIndex, QByteArray(bytes, int(length)));
    m_heldBytes += length;
    const ByteRange before{it->offset, quint32(a - it->offset)};
    const ByteRange after{quint32(end), quint32(rEnd - end)};
    if (before.length && after.length) {
        *it = before;
        m_missing.insert(it + 1, after);
    } else if (before.length) {
        *it = before;
    } else if (after.length) {
        *it = after;
    } else {
        m_missing.erase(it);
    }
    return Result::Stored;
}

QByteArray InputAssembly::data() const
{
    QByteArray whole(int(m_totalSize), '\0');
    for (auto it = m_fragments.constBegin(); it != m_fragments.constEnd(); ++it)
        std::memcpy(whole.data() + quint64(it.key()) * m_fragmentSize, it->constData(), size_t(it->size()));
    return whole;
}

Reply InputAssembly::reply(const QUuid &self) const
{
    Reply r;
    r.sender = self;
    r.messageId = m_messageId;
    r.state = m_missing.isEmpty() ? kReplyComplete : kReplyIncomplete;
    for (int i = 0; i < kReplyRangeCount && i < m_missing.size(); ++i)
        r.ranges[i] = m_missing[i];
    return r;
}

bool acceptsMessage(quint32 ownFlags, const QUuid &, const QUuid &, const SenderView &view, quint16)
{
    return view.known || (ownFlags & kFlagWatchdog);
}

bool handlesControlCommand(quint32 ownFlags, const QUuid &attachedMaster, const QUuid &sender,
                           const SenderView &view, quint16 code)
{
    const bool master = ownFlags & kFlagMaster;
    switch (code) {
    case CmdAttachSlave:
        return !master && view.known && (view.flags & kFlagMaster);
    case CmdDetachSlave:
        return !master && !attachedMaster.isNull() && sender == attachedMaster;
    case CmdGoingOffline:
        return true;
    default:
        return false;
    }
}

} // namespace kovra::net
