/*
 * Edits a figure made of straight and Bezier points, flattens it into a contour and streams its
 * points. The figure keeps two lists in step, its own polygon positions and the full records in
 * points, so whatever adds, moves or clears an entry must do so in both. Flattening goes from
 * toPolygon through evaluateSegment, which takes its sample count from segmentCount and its
 * weights from a table built once. Records are stored as fixed-size little-endian blocks.
 */
#include "geometry/vectorfigure.h"
#include "core/msglog.h"
#include <QByteArray>
#include <QDataStream>
#include <QLineF>
#include <QtEndian>
#include <cmath>
#include <cstring>

namespace kovra {
namespace {

// The bits go through an integer so that the byte order is the same on every machine; memcpy
// avoids aliasing trouble.
void putDouble(char *at, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    qToLittleEndian(bits, at);
}

double getDouble(const char *at)
{
    const quint64 bits = qFromLittleEndian<quint64>(at);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

struct BasisHolder
{
    BezierBasisTable table;
    BasisHolder()
    {
        std::memset(table, 0, sizeof table);
        const double fact[4] = {1, 1, 2, 6};
        for (int n = 0; n <= kMaxBezierSegments; ++n) {
            const double s = n > 0 ? 1.0 / n : 0.0;
            for (int i = 0;; ++i) {
                // The half step of slack keeps rounding from losing the last sample. For n = 4, i
                // = 4 gives 1.0, below 1.125, and i = 5 gives 1.25 and stops.
                double t = i * s;
                if (n == 0 ? i > 0 : !(t < 1.0 + s / 2))
                    break;
                if (t > 1.0)
                    t = 1.0;
                const int k = int(std::floor(n * t + 0.5));
                // The factor comes to 1, 3, 3, 1 for j = 0 to 3. At t = 0.5 the four weights are
                // 0.125, 0.375, 0.375 and 0.125, which sum to 1.
                for (int j = 0; j < 4; ++j)
                    table[j][k][n] = 6.0 / (fact[j] * fact[3 - j]) * std::pow(t, j) * std::pow(1.0 - t, 3 - j);
            }
        }
    }
};

QPointF lerp(QPointF a, QPointF b, double t) { return a + (b - a) * t; }

} // namespace

const BezierBasisTable &bezierBasisTable()
{
    static const BasisHolder holder;
    return holder.table;
}

void initBezierBasisTable() { (void)bezierBasisTable(); }

} // namespace kovra

using kovra::bezierBasisTable;
using kovra::BezierBasisTable;
using kovra::kMaxBezierSegments;
using kovra::getDouble;
using kovra::lerp;
using kovra::putDouble;

QByteArray FigurePoint::toBytes() const
{
    // Zeroed first, so the bytes between the fields, such as 20 to 23, are the same in every
    // record.
    char d[kSize] = {};
    putDouble(d + 0, x);
    putDouble(d + 8, y);
    qToLittleEndian<qint32>(mode, d + 16);
    putDouble(d + 24, inX);
    putDouble(d + 32, inY);
    putDouble(d + 40, outX);
    putDouble(d + 48, outY);
    qToLittleEndian<qint32>(segments, d + 56);
    return QByteArray(d, kSize);
}

bool FigurePoint::fromBytes(const QByteArray &bytes, FigurePoint *out)
{
    if (bytes.size() != kSize || !out)
        return false;
    const char *d = bytes.constData();
    out->x = getDouble(d + 0);
    out->y = getDouble(d + 8);
    out->mode = qFromLittleEndian<qint32>(d + 16);
    out->reserved0 = 0;
    out->inX = getDouble(d + 24);
    out->inY = getDouble(d + 32);
    out->outX = getDouble(d + 40);
    out->outY = getDouble(d + 48);
    out->segments = qFromLittleEndian<qint32>(d + 56);
    out->reserved1 = 0;
    return true;
}

FigurePoint VectorFigure::pointWrapped(int index) const
{
    const int n = points.size();
    if (n == 0)
        return FigurePoint();
    // In C++ the remainder keeps the sign of the index: -1 % 4 is -1, which becomes 3.
    const int i = index % n;
    return points.at(i < 0 ? i + n : i);
}

void VectorFigure::appendPoint(const FigurePoint &p)
{
    append(p.position());
    points.append(p);
}

// Inserts after index; in an empty figure the index is ignored and the point appended. For a
// Bezier point the neighbours' handles are shortened to keep the curve's shape, which holds only
// if the caller's position lies on the curve at t. With x values 0, 0, 8, 8 and t = 0.25, q0, q1,
// q2 are 0, 2, 8 and the new handles 0.5 and 3.5.
void VectorFigure::insertPointAt(int index, FigurePoint p, double t)
{
    const int n = points.size();
    if (n == 0 || index < 0 || index >= n) {
        if (n == 0)
            appendPoint(p);
        return;
    }
    const int next = (index + 1) % n;
    if (p.mode == FigurePoint::Bezier || p.mode == FigurePoint::Bezier2) {
        FigurePoint &a = points[index];
        const QPointF p0 = a.position();
        const QPointF p1 = a.isLinear() ? p0 : a.outHandle();
        const FigurePoint &b = points.at(next);
        const QPointF p3 = b.position();
        const QPointF p2 = b.isLinear() ? p3 : b.inHandle();
        const QPointF q0 = lerp(p0, p1, t), q1 = lerp(p1, p2, t), q2 = lerp(p2, p3, t);
        a.setOutHandle(q0);
        points[next].setInHandle(q2);
        p.setInHandle(lerp(q0, q1, t));
        p.setOutHandle(lerp(q1, q2, t));
    }
    insert(index + 1, p.position());
    points.insert(index + 1, p);
}

// Replaces the whole record, handles and mode included, and not just the position.
void VectorFigure::setPointPosition(int index, const FigurePoint &record)
{
    if (index < 0 || index >= points.size())
        return;
    (*this)[index] = record.position();
    points[index] = record;
}

void VectorFigure::smoothPoint(int index, int mode)
{
    const int n = points.size();
    if (index < 0 || index >= n)
        return;
    FigurePoint &p = points[index];
    const QPointF pos = p.position();
    const QPointF prev = points.at((index + n - 1) % n).position();
    const QPointF next = points.at((index + 1) % n).position();
    const QPointF thirdIn = pos + 0.33 * (prev - pos);
    const QPointF thirdOut = pos + 0.33 * (next - pos);
    if (mode == FigurePoint::Bezier && p.isLinear()) {
        p.setInHandle(thirdIn);
        p.setOutHandle(thirdOut);
    } else if (mode == FigurePoint::Bezier2) {
        QLineF l1(pos, p.isLinear() ? thirdIn : p.inHandle());
        QLineF l2(pos, p.isLinear() ? thirdOut : p.outHandle());
        // Turns both handles by the same amount until they point opposite ways, keeping their
        // lengths. At 90 degrees apart x is 45, so one turns back 45 and the other on 45, which
        // makes 180.
        const double x = (180.0 - l1.angleTo(l2)) / 2.0;
        l1.setAngle(l1.angle() - x);
        l2.setAngle(l2.angle() + x);
        p.setInHandle(l1.p2());
        p.setOutHandle(l2.p2());
    }
    // Set last, so that the isLinear tests above see the point as it was.
    p.mode = mode;
}

// A negative subdivisions picks the count from the straight distance between the points: 0.5 gives
// 25 + 6 = 31. An explicit 0 is raised to 1.
int VectorFigure::segmentCount(const FigurePoint &a, const FigurePoint &b, int subdivisions)
{
    int m = subdivisions;
    if (m < 0) {
        const float dx = float(b.x - a.x), dy = float(b.y - a.y);
        const float d = std::sqrt(dx * dx + dy * dy) / 0.02f + 6.0f;
        // Also keeps a huge or not-a-number length from overflowing the cast.
        m = d < float(kMaxBezierSegments) ? int(d) : kMaxBezierSegments;
    }
    // The basis table has rows for 1..64 sub-segments only.
    return qBound(1, m, kMaxBezierSegments);
}

// A linear end uses its own position as its control point. The count used is noted in a.segments,
// except for a straight pair, which returns early with its two ends.
QVector<QPointF> VectorFigure::evaluateSegment(FigurePoint &a, const FigurePoint &b, int subdivisions)
{
    if (a.isLinear() && b.isLinear())
        return {a.position(), b.position()};
    const QPointF p[4] = {a.position(), a.isLinear() ? a.position() : a.outHandle(),
                          b.isLinear() ? b.position() : b.inHandle(), b.position()};
    const int m = segmentCount(a, b, subdivisions);
    const BezierBasisTable &w = bezierBasisTable();
    QVector<QPointF> out(m + 1);
    for (int k = 0; k <= m; ++k) {
        const double w0 = w[0][k][m], w1 = w[1][k][m], w2 = w[2][k][m], w3 = w[3][k][m];
        out[k] = QPointF(w0 * p[0].x() + w1 * p[1].x() + w2 * p[2].x() + w3 * p[3].x(),
                         w0 * p[0].y() + w1 * p[1].y() + w2 * p[2].y() + w3 * p[3].y());
    }
    a.segments = m;
    return out;
}

PrimitiveContour VectorFigure::toPolygon(int subdivisions, bool invert, bool closed)
{
    PrimitiveContour c;
    c.flag = invert ? 1 : 0;
    const int n = points.size();
    if (n == 0)
        return c;
    c.append(points.at(0).position());
    c.indices.append(0);
    // The segment's first point is skipped because it is already in the contour. Points between
    // the ends get index -1, so indices stays parallel to the contour and tells figure points from
    // samples.
    auto addSegment = [&](int from, int to, bool withEnd) {
        const QVector<QPointF> seg = evaluateSegment(points[from], points.at(to), subdivisions);
        for (int k = 1; k + 1 < seg.size(); ++k) {
            c.append(seg.at(k));
            c.indices.append(-1);
        }
        if (withEnd) {
            c.append(seg.last());
            c.indices.append(to);
        }
    };
    for (int i = 1; i < n; ++i)
        addSegment(i - 1, i, true);
    // The closing segment leaves out its end, since point 0 already opens the contour.
    if (closed && n > 1)
        addSegment(n - 1, 0, false);
    return c;
}

void VectorFigure::writePoints(QDataStream &stream) const
{
    stream << qint32(points.size());
    for (const FigurePoint &p : points)
        stream << p.toBytes();
}

// Replaces the present points. A broken stream ends the loop and keeps what was read so far; a
// block of the wrong size is skipped, so the figure may hold fewer points than the stored count.
void VectorFigure::readPoints(QDataStream &stream)
{
    clear();
    points.clear();
    qint32 count = 0;
    stream >> count;
    for (qint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QByteArray block;
        stream >> block;
        if (stream.status() != QDataStream::Ok)
            break;
        FigurePoint p;
        if (!FigurePoint::fromBytes(block, &p)) {
            kWarn() << "VectorFigure::readPoints - point record of" << block.size() << "bytes skipped";
            continue;
        }
        appendPoint(p);
    }
}
