#pragma once
#include <QDataStream>
#include <QHash>
#include <QString>
#include <QVariant>

namespace kovra {

// Checks a count just read from a stream against the bytes still left on its
// device, taking at least `minBytesPerItem` per item. A count that cannot fit
// (or a stream already failed) marks the stream ReadCorruptData and answers
// false, so that no reader allocates or loops for a forged count.
bool countFits(QDataStream &stream, quint32 count, qint64 minBytesPerItem);

// Reads a quint32 count and checks it with countFits; false on any failure.
bool readCount(QDataStream &stream, quint32 &count, qint64 minBytesPerItem);

// Checks the QVariant that comes next on a random-access stream before it is
// read: every list or map count in it must fit the bytes left, and kinds whose
// Qt reader sizes itself from an unchecked count (brushes, pens, palettes,
// images, icons, text formats, user types) are refused. The stream is left
// where it was; a refusal marks it ReadCorruptData. Qt's own reader reserves
// a list by its count, so a forged count would otherwise allocate gigabytes.
bool variantFits(QDataStream &stream);

// Reads the QVariant that comes next when it is a plain, non-null flag, int,
// unsigned int or double that is all there, in one read; the value is what
// Qt's reader gives. Anything else leaves the stream untouched and answers
// false, for the checked path (variantFits, then Qt's reader).
bool readPlainVariant(QDataStream &stream, QVariant &value);

// A string-to-variant hash as QDataStream writes it, read with its count and
// every value checked first. Adds to `hash`; false at the first failure.
bool readVariantHash(QDataStream &stream, QHash<QString, QVariant> *hash);

} // namespace kovra
