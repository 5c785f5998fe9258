#include "core/streamcount.h"

#include <QIODevice>

namespace kovra {

bool countFits(QDataStream &stream, quint32 count, qint64 minBytesPerItem)
{
    if (stream.status() != QDataStream::Ok)
        return false;
    QIODevice *dev = stream.device();
    if (!dev) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    const qint64 left = dev->isSequential() ? dev->bytesAvailable() : dev->size() - dev->pos();
    const qint64 need = qint64(count) * qMax<qint64>(minBytesPerItem, 0);
    if (need > left) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

bool readCount(QDataStream &stream, quint32 &count, qint64 minBytesPerItem)
{
    count = 0;
    stream >> count;
    if (!countFits(stream, count, minBytesPerItem)) {
        count = 0;
        return false;
    }
    return true;
}

} // namespace kovra
