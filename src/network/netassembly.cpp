#include "network/netassembly.h"

#include "network/networkcommand.h"

#include <algorithm>
#include <cstring>

namespace kovra::net {

InputAssembly::InputAssembly(quint32 messageId, quint32 totalSize, quint16 fragmentSize)
    : m_messageId(messageId), m_fragmentSize(fragmentSize), m_data(int(totalSize), '\0')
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
    std::memcpy(m_data.data() + a, bytes, length);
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

bool acceptsMessage(quint32 ownFlags, const QUuid &attachedMaster, const QUuid &sender,
                    const SenderView &view, quint16 code)
{
    if (!view.known)
        return false;
    if (code == CmdGoingOffline)
        return true;
    if (ownFlags & kFlagWatchdog)
        return true;
    if (ownFlags & kFlagMaster)
        return view.inSlaveTable;
    if (code == CmdAttachSlave)
        return (view.flags & kFlagMaster) != 0;
    return !attachedMaster.isNull() && sender == attachedMaster;
}

} // namespace kovra::net
