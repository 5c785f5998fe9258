/*
 * Checks the sizes a QDataStream claims against the bytes really left, before Qt allocates or
 * loops on them. countFits() and readCount() judge one count. variantFits() judges a whole
 * QVariant: it peeks at plain ones and sends the rest through a trial walk, in which walkVariant()
 * and walkValue() call each other down the nesting, then seeks back so the caller can read the
 * value for real. readPlainVariant() is a shortcut that decodes a few simple kinds straight from
 * the device.
 */
#include "core/streamcount.h"

#include <QIODevice>
#include <QtEndian>
#include <QMetaType>
#include <QString>
#include <cstring>

namespace kovra {

namespace {

// Bounds the recursion, so deeply nested data cannot exhaust the stack. The outermost variant is
// depth 0; one at depth 65 is refused before its header is read.
constexpr int kMaxVariantDepth = 64;
constexpr qint64 kMinVariant = 5; // type id and null flag

bool walkVariant(QDataStream &s, int depth);

bool walkStrings(QDataStream &s, bool bytes)
{
    quint32 n = 0;
    // Each text or byte array takes at least its 4-byte length, even when null, so a count of 1000
    // needs 4000 bytes left.
    if (!readCount(s, n, 4))
        return false;
    for (quint32 i = 0; i < n && s.status() == QDataStream::Ok; ++i) {
        if (bytes) {
            QByteArray b;
            s >> b;
        } else {
            QString t;
            s >> t;
        }
    }
    return s.status() == QDataStream::Ok;
}

// Moves the stream past one value of the given type. False may leave the stream status Ok, as for
// a refused type, so the caller must go by the result; variantFits() turns it into a stream error.
bool walkValue(QDataStream &s, int type, int depth)
{
    quint32 n = 0;
    switch (type) {
    case QMetaType::QVariantList:
        if (!readCount(s, n, kMinVariant))
            return false;
        for (quint32 i = 0; i < n; ++i)
            if (!walkVariant(s, depth + 1))
                return false;
        return true;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        // An entry takes at least 9 bytes: the key's 4-byte length and the 5-byte header of its
        // value.
        if (!readCount(s, n, 4 + kMinVariant))
            return false;
        for (quint32 i = 0; i < n; ++i) {
            QString key;
            s >> key;
            if (s.status() != QDataStream::Ok || !walkVariant(s, depth + 1))
                return false;
        }
        return true;
    case QMetaType::QVariant:
        return walkVariant(s, depth + 1);
    case QMetaType::QStringList:
        return walkStrings(s, false);
    case QMetaType::QByteArrayList:
        return walkStrings(s, true);
    case QMetaType::QPolygon:
    case QMetaType::QPolygonF: {
        const int point = type == QMetaType::QPolygon ? 8 : 16;
        if (!readCount(s, n, point))
            return false;
        // The points hold no counts of their own, so they are skipped unread. Three QPolygon
        // points must skip exactly 24 bytes; fewer means the data ended early.
        return s.skipRawData(int(n) * point) == int(n) * point;
    }
    case QMetaType::UnknownType:
        return true; // an invalid variant carries no value
    // Fixed-size values, and texts that Qt reads in bounded steps. Any other
    // kind may hold a count that Qt trusts (brushes, pens, easing curves,
    // images, ...): saved values never need them, so they are refused.
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QUuid:
    case QMetaType::QUrl:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QColor:
    case QMetaType::QVector2D:
    case QMetaType::QVector3D:
    case QMetaType::QVector4D:
    case QMetaType::QMatrix4x4:
    case QMetaType::QTransform:
    case QMetaType::QQuaternion:
        break;
    default:
        return false;
    }
    if (!QMetaType::isRegistered(type))
        return false;
    // The value is built only to let its own stream operator move past the bytes, and is destroyed
    // whether or not that worked.
    void *value = QMetaType::create(type);
    if (!value)
        return false;
    const bool ok = QMetaType::load(s, type, value);
    QMetaType::destroy(type, value);
    // load() can answer true though the stream ran short, so the status is checked as well.
    return ok && s.status() == QDataStream::Ok;
}

bool walkVariant(QDataStream &s, int depth)
{
    if (depth > kMaxVariantDepth)
        return false;
    quint32 type = 0;
    qint8 isNull = 0;
    s >> type >> isNull;
    // The null flag is read only to get past it: a null variant of a valid type still has its
    // value behind the header.
    return s.status() == QDataStream::Ok && walkValue(s, int(type), depth);
}

} // namespace

bool countFits(QDataStream &stream, quint32 count, qint64 minBytesPerItem)
{
    if (stream.status() != QDataStream::Ok)
        return false;
    QIODevice *dev = stream.device();
    if (!dev) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    // A sequential device has no meaningful size or position, so only what has already arrived
    // counts.
    const qint64 left = dev->isSequential() ? dev->bytesAvailable() : dev->size() - dev->pos();
    // Widened before multiplying: a count of 0xFFFFFFFF at 9 bytes each needs 38654705655 bytes,
    // which would wrap in 32 bits. A negative minimum counts as 0, and then any count fits.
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
        // A caller that loops on the count without looking at the result then does nothing.
        count = 0;
        return false;
    }
    return true;
}

// The bytes a plain number, flag or text after the variant header at `head`
// takes, when they are all there: Qt then reads it without trusting any count.
// -1 for every other kind, and when the bytes run short: the walk decides.
qint64 plainValueBytes(const QDataStream &stream, const char *head, qint64 peeked, qint64 left)
{
    auto word = [&stream](const char *at) {
        return stream.byteOrder() == QDataStream::BigEndian ? qFromBigEndian<quint32>(at)
                                                            : qFromLittleEndian<quint32>(at);
    };
    qint64 bytes = -1;
    switch (word(head)) {
    case QMetaType::Bool:
        bytes = 1;
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
        bytes = 4;
        break;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        bytes = 8;
        break;
    case QMetaType::Double:
        bytes = stream.floatingPointPrecision() == QDataStream::DoublePrecision ? 8 : 4;
        break;
    case QMetaType::QString: {
        if (peeked < kMinVariant + 4)
            return -1;
        // The length is in bytes of UTF-16, two per unit, so it must be even. A text of three
        // units has length 6 and takes 4 + 6 bytes, 15 with the variant header; an odd length is
        // left to the walk.
        const quint32 n = word(head + kMinVariant);
        if (n == 0xFFFFFFFFu)
            bytes = 4; // the null text
        else if (n % 2 == 0)
            bytes = 4 + qint64(n);
        break;
    }
    default:
        break;
    }
    return bytes >= 0 && kMinVariant + bytes <= left ? bytes : -1;
}

// On success the stream stands where it stood, ready for the real read; on failure it is marked
// ReadCorruptData. A sequential device is refused because the walk could not be undone on it.
bool variantFits(QDataStream &stream)
{
    if (stream.status() != QDataStream::Ok)
        return false;
    QIODevice *dev = stream.device();
    if (!dev || dev->isSequential()) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    // Most stored values are plain ones: their size shows in the first bytes,
    // so they need no trial read.
    char head[kMinVariant + 4];
    const qint64 peeked = dev->peek(head, sizeof head);
    if (peeked >= kMinVariant && plainValueBytes(stream, head, peeked, dev->size() - dev->pos()) >= 0)
        return true;
    const qint64 start = dev->pos();
    const bool ok = walkVariant(stream, 0);
    // The walk may have left an error, and setStatus() is ignored while one is set, so it is
    // cleared first. The seek below stands before the test of `ok` so that the position is
    // restored after a failed walk too.
    stream.resetStatus();
    if (!dev->seek(start) || !ok) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

// False with the stream status untouched means the caller may fall back to the full read: the
// bytes are only peeked at until the skip at the end. Streams older than Qt 5.0 are turned away
// because they number some types differently.
bool readPlainVariant(QDataStream &stream, QVariant &value)
{
    QIODevice *dev = stream.device();
    if (stream.status() != QDataStream::Ok || !dev || dev->isSequential() || stream.version() < QDataStream::Qt_5_0)
        return false;
    char bytes[kMinVariant + 8];
    const qint64 peeked = dev->peek(bytes, sizeof bytes);
    // A null variant still has a type and a value, but one rebuilt from the value would no longer
    // be null.
    if (peeked < kMinVariant || bytes[4] != 0)
        return false;
    const bool big = stream.byteOrder() == QDataStream::BigEndian;
    const char *v = bytes + kMinVariant;
    auto word = [big](const char *at) { return big ? qFromBigEndian<quint32>(at) : qFromLittleEndian<quint32>(at); };
    int size = 0;
    switch (word(bytes)) {
    case QMetaType::Bool:
        size = 1;
        if (peeked >= kMinVariant + size)
            value = QVariant(v[0] != 0);
        break;
    case QMetaType::Int:
        size = 4;
        if (peeked >= kMinVariant + size)
            value = QVariant(qint32(word(v)));
        break;
    case QMetaType::UInt:
        size = 4;
        if (peeked >= kMinVariant + size)
            value = QVariant(uint(word(v)));
        break;
    case QMetaType::Double:
        if (stream.floatingPointPrecision() == QDataStream::DoublePrecision) {
            size = 8;
            if (peeked >= kMinVariant + size) {
                const quint64 bits = big ? qFromBigEndian<quint64>(v) : qFromLittleEndian<quint64>(v);
                double d;
                std::memcpy(&d, &bits, sizeof d);
                value = QVariant(d);
            }
        } else {
            // A single-precision stream stores a double as a 4-byte float; it is widened again so
            // that the variant still holds a double.
            size = 4;
            if (peeked >= kMinVariant + size) {
                const quint32 bits = word(v);
                float f;
                std::memcpy(&f, &bits, sizeof f);
                value = QVariant(double(f));
            }
        }
        break;
    default:
        return false;
    }
    if (peeked < kMinVariant + size)
        return false;
    // The header and value are consumed together, for an Int 5 + 4 = 9 bytes.
    return dev->skip(kMinVariant + size) == kMinVariant + size;
}

// Adds to what `hash` already holds, and a repeated key keeps the last value. On failure the
// entries read so far stay in it, so the caller must heed the result.
bool readVariantHash(QDataStream &stream, QHash<QString, QVariant> *hash)
{
    quint32 count = 0;
    // A key and a value take at least 4 + 5 bytes.
    if (!readCount(stream, count, 4 + 5))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QString key;
        stream >> key;
        // The check has to come before the value is read, since Qt's own reading trusts the counts
        // inside it.
        if (stream.status() != QDataStream::Ok || !variantFits(stream))
            return false;
        QVariant value;
        stream >> value;
        if (stream.status() != QDataStream::Ok)
            return false;
        hash->insert(key, value);
    }
    return true;
}

} // namespace kovra
