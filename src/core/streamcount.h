#pragma once
#include <QDataStream>

namespace kovra {

// Checks a count just read from a stream against the bytes still left on its
// device, taking at least `minBytesPerItem` per item. A count that cannot fit
// (or a stream already failed) marks the stream ReadCorruptData and answers
// false, so that no reader allocates or loops for a forged count.
bool countFits(QDataStream &stream, quint32 count, qint64 minBytesPerItem);

// Reads a quint32 count and checks it with countFits; false on any failure.
bool readCount(QDataStream &stream, quint32 &count, qint64 minBytesPerItem);

} // namespace kovra
