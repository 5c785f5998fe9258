#include "core/storeblock.h"

#include <QIODevice>

#include "core/datastream.h"
#include "core/msglog.h"

namespace kovra {

bool peekStoreBlock(QDataStream &stream)
{
    QIODevice *dev = stream.device();
    if (!dev)
        return false;
    const QByteArray head = dev->peek(4);
    if (head.size() < 4)
        return false;
    const quint32 marker = (quint32(quint8(head[0])) << 24) | (quint32(quint8(head[1])) << 16)
                           | (quint32(quint8(head[2])) << 8) | quint32(quint8(head[3]));
    return (marker >> 16) == kStoreBlockTag;
}

QByteArray readStoreBlock(QDataStream &stream, quint16 expectedId, bool &wrongId)
{
    wrongId = false;
    if (stream.status() != QDataStream::Ok)
        return QByteArray();
    quint32 marker = 0;
    stream >> marker;
    if (stream.status() != QDataStream::Ok)
        return QByteArray();
    const bool badMarker = (marker >> 16) != kStoreBlockTag;
    const bool badId = quint16(marker & 0xFFFF) != expectedId;
    if (badMarker)
        kCrit() << "It is wrong block marker";
    if (badId)
        kWarn() << "It is wrong block id";
    if (badMarker) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return QByteArray();
    }
    // Behind a good marker the length says where the block ends, so a block
    // of another id is read all the same.
    wrongId = badId;
    QByteArray content;
    stream >> content;
    if (stream.status() != QDataStream::Ok)
        return QByteArray();
    return content;
}

namespace {

detail::StoreBlockContent openForWrite(QDataStream *outer)
{
    *outer << storeBlockMarker(kStoreBlockId);
    return {new QByteArray, false};
}

detail::StoreBlockContent openForRead(QDataStream *outer)
{
    detail::StoreBlockContent c;
    QByteArray bytes = readStoreBlock(*outer, kStoreBlockId, c.wrongId);
    // A block behind a wrong marker is not trusted: it reads as empty.
    if (outer->status() != QDataStream::Ok)
        bytes.clear();
    c.content = new QByteArray(bytes);
    return c;
}

} // namespace

StoreBlock::StoreBlock(QDataStream *outer)
    : detail::StoreBlockContent(openForWrite(outer))
    , QDataStream(content, QIODevice::WriteOnly)
    , m_outer(outer)
    , m_armed(true)
{
    pinStreamVersion(*this);
}

StoreBlock::StoreBlock(QDataStream *outer, unsigned version)
    : detail::StoreBlockContent(openForRead(outer))
    , QDataStream(content, QIODevice::ReadOnly)
    , m_outer(outer)
    , m_version(version)
{
    pinStreamVersion(*this);
    // A block that could not be read must not look like an empty record.
    if (outer->status() != QDataStream::Ok)
        setStatus(QDataStream::ReadCorruptData);
}

StoreBlock::~StoreBlock()
{
    close();
}

void StoreBlock::close()
{
    if (!content)
        return;
    // Drops the buffer the base stream owns before its bytes go.
    setDevice(nullptr);
    // An empty record is a zero length, never the null-array length.
    if (m_armed)
        m_outer->writeBytes(content->constData(), uint(content->size()));
    m_armed = false;
    delete content;
    content = nullptr;
}

} // namespace kovra
