/*
 * Rebuilds a message from fragments that may arrive in any order, and decides which senders a node
 * listens to. The constructor opens one gap over the whole message; add() cuts each stored
 * fragment out of the gaps, and missing() and reply() report what is left. The two functions at
 * the end keep no state.
 */
#include "network/netassembly.h"

#include "core/networkcommand.h"

#include <cstring>

namespace kovra::net {

InputAssembly::InputAssembly(quint32 messageId, quint32 totalSize, quint16 fragmentSize)
    : m_messageId(messageId), m_totalSize(totalSize), m_fragmentSize(fragmentSize)
{
    // A message of zero bytes gets no gap, so it counts as complete from the start.
    if (totalSize)
        m_missing.emplace(0, totalSize);
}

InputAssembly::Result InputAssembly::add(quint32 fragmentIndex, const char *bytes, quint32 length)
{
    // Computed in 64 bits: a huge index would wrap in 32 and could pass the end check below.
    const quint64 a = quint64(fragmentIndex) * m_fragmentSize;
    const quint64 end = a + length;
    if (length == 0 || m_fragmentSize == 0 || length > m_fragmentSize || end > totalSize())
        return Result::Invalid;
    // With 2500 bytes in fragments of 1000, index 2 must bring exactly 500.
    if (length != m_fragmentSize && end != totalSize())
        return Result::Invalid;
    // The gap starting at or before a.
    auto it = m_missing.upper_bound(quint32(a));
    // No gap starts at or before a, so its bytes are already held.
    if (it == m_missing.begin())
        return Result::Repeat;
    --it;
    // Copied because the erase below invalidates the iterator.
    const quint32 gapEnd = it->second;
    if (end > gapEnd)
        return Result::Repeat;
    m_fragments.insert(fragmentIndex, QByteArray(bytes, int(length)));
    m_heldBytes += length;
    // Cutting 1000-2000 out of the gap 0-3000 shortens it to 0-1000 and adds 2000-3000.
    if (it->first == a)
        m_missing.erase(it);
    else
        it->second = quint32(a);
    if (end < gapEnd)
        m_missing.emplace(quint32(end), gapEnd);
    return Result::Stored;
}

QVector<ByteRange> InputAssembly::missing() const
{
    QVector<ByteRange> out;
    out.reserve(int(m_missing.size()));
    for (const auto &[offset, end] : m_missing)
        out.append({offset, end - offset});
    return out;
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
    r.state = m_missing.empty() ? kReplyComplete : kReplyIncomplete;
    // The map is ordered, so the lowest gaps are reported first; unused ranges stay zero.
    int i = 0;
    for (auto it = m_missing.begin(); it != m_missing.end() && i < kReplyRangeCount; ++it, ++i)
        r.ranges[i] = {it->first, it->second - it->first};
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
        // Without the null check, a null sender would match when no master is attached.
        return !master && !attachedMaster.isNull() && sender == attachedMaster;
    case CmdGoingOffline:
        return true;
    default:
        return false;
    }
}

} // namespace kovra::net
