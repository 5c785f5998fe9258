/*
 * Turns output settings into compact byte records and back, and decides whether a network node
 * shows its output. Each encoder has a decoder that reads the same fields in the same order, and
 * all of them set up their stream through one helper, so field order, widths and stream settings
 * must change on both sides together. Decoders judge a record by the stream's status after
 * reading.
 */
#include "outputs/displayrecords.h"

#include "core/datastream.h"

#include <QDataStream>

namespace kovra {

// These strings name entries in stored data; with a changed string, an entry saved earlier is no
// longer found.
const char *const kDisplayKey = "DISP";
const char *const kMultiDisplayKey = "MDISP";
const char *const kCurrentDestinationKey = "CURDST";
const char *const kSlaveResolutionKey = "RESSLV";

namespace {

// Used by the decoders too, despite its name: version and byte order must match in both
// directions.
QDataStream &writer(QDataStream &out)
{
    pinStreamVersion(out);
    out.setByteOrder(QDataStream::BigEndian);
    return out;
}

bool readRects(QDataStream &in, QList<QRect> &rects)
{
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count < 0)
        return false;
    // Sixteen bytes a rectangle: a count beyond the data is a broken record.
    if (qint64(count) * 16 > in.device()->bytesAvailable())
        return false;
    QList<QRect> out;
    out.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        QRect r;
        in >> r;
        out.append(r);
    }
    if (in.status() != QDataStream::Ok)
        return false;
    // Assigned only after a complete read, so a failure leaves the caller's list as it was.
    rects = out;
    return true;
}

} // namespace

QByteArray encodeSlaveResolution(const QSize &size)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    writer(out) << qint32(size.width()) << qint32(size.height());
    return bytes;
}

QSize decodeSlaveResolution(const QByteArray &bytes)
{
    QDataStream in(bytes);
    writer(in);
    qint32 w = -1, h = -1;
    in >> w >> h;
    // Short input gives the invalid QSize(), the same value a stored -1 x -1 would give.
    return in.status() == QDataStream::Ok ? QSize(w, h) : QSize();
}

QByteArray encodeDisplayPlacement(const DisplayPlacement &placement)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // 17 bytes: 16 for the rectangle and one for the flag.
    writer(out) << placement.geometry << quint8(placement.fullScreen ? 1 : 0);
    return bytes;
}

bool decodeDisplayPlacement(const QByteArray &bytes, DisplayPlacement &out)
{
    QDataStream in(bytes);
    writer(in);
    QRect r;
    quint8 full = 0;
    in >> r >> full;
    // On failure `out` keeps its earlier values.
    if (in.status() != QDataStream::Ok)
        return false;
    out.geometry = r;
    out.fullScreen = full != 0;
    return true;
}

QByteArray encodeScreenRects(const QList<QRect> &rects)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The count leads, so two rectangles take 4 + 2 * 16 = 36 bytes.
    writer(out) << qint32(rects.size());
    for (const QRect &r : rects)
        out << r;
    return bytes;
}

QList<QRect> decodeScreenRects(const QByteArray &bytes)
{
    QDataStream in(bytes);
    writer(in);
    QList<QRect> rects;
    // A broken record gives an empty list, which the caller cannot tell from a stored empty one.
    readRects(in, rects);
    return rects;
}

QByteArray encodeDisplaysData(const QUuid &projectId, const QList<QRect> &screens)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    writer(out) << kDisplaysDataVersion << projectId << qint32(screens.size());
    for (const QRect &r : screens)
        out << r;
    return bytes;
}

bool decodeDisplaysData(const QByteArray &bytes, QUuid &projectId, QList<QRect> &screens)
{
    QDataStream in(bytes);
    writer(in);
    qint32 version = 0;
    QUuid id;
    in >> version >> id;
    if (in.status() != QDataStream::Ok)
        return false;
    // Set before the rectangles are read: when the list is broken the result is false, yet the id
    // is already replaced and `screens` is emptied.
    projectId = id;
    QList<QRect> rects;
    const bool ok = readRects(in, rects);
    screens = rects;
    return ok;
}

// Without networking the output is always shown. A master hides it while any snapshot is current;
// a slave shows it only while the current snapshot is its own entityId, so a slave with id A is
// dark when B is current. A node that is both must pass both tests.
bool outputShownForNode(const OutputNetworkState &network, const QUuid &currentSnapshot)
{
    if (!network.enabled)
        return true;
    if (network.master && !currentSnapshot.isNull())
        return false;
    if (network.slave && currentSnapshot != network.entityId)
        return false;
    return true;
}

} // namespace kovra
