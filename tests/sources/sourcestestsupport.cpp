/*
 * Lets a caller write to a stream over a byte array, its version pinned before the first write,
 * and returns the bytes.
 */
#include "sourcestestsupport.h"

#include <QDataStream>

#include "core/datastream.h"

namespace kovra::test {

QByteArray streamBytes(const std::function<void(QDataStream &)> &write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    pinStreamVersion(out);
    write(out);
    return bytes;
}

} // namespace kovra::test
