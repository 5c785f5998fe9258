#pragma once
#include "geometry/primitivecontour.h"
#include <QPointF>
#include <QPolygonF>
#include <QVector>
#include <cstddef>

class QDataStream;
class QByteArray;

// One point of a vector figure, stored raw (64 bytes, little-endian) in
// project data.
struct FigurePoint
{
    enum Mode : qint32 { Linear = 0, Bezier = 1, Bezier2 = 2 };

    double x = 0;
    double y = 0;
    qint32 mode = Linear;
    qint32 reserved0 = 0;
    double inX = 0; // incoming handle, towards the previous point
    double inY = 0;
    double outX = 0; // outgoing handle, towards the next point
    double outY = 0;
    qint32 segments = 0; // sub-segments of the segment starting here, last evaluation
    qint32 reserved1 = 0;

    FigurePoint() = default;
    explicit FigurePoint(QPointF p, qint32 m = Linear) : x(p.x()), y(p.y()), mode(m) {}

    QPointF position() const { return {x, y}; }
    QPointF inHandle() const { return {inX, inY}; }
    QPointF outHandle() const { return {outX, outY}; }
    void setPosition(QPointF p) { x = p.x(); y = p.y(); }
    void setInHandle(QPointF p) { inX = p.x(); inY = p.y(); }
    void setOutHandle(QPointF p) { outX = p.x(); outY = p.y(); }
    bool isLinear() const { return mode == Linear; }

    static constexpr int kSize = 64;
    QByteArray toBytes() const;
    // False when the block is not exactly kSize bytes.
    static bool fromBytes(const QByteArray &bytes, FigurePoint *out);
};
static_assert(sizeof(FigurePoint) == 64, "FigurePoint is a 64-byte stored record");
static_assert(offsetof(FigurePoint, mode) == 16 && offsetof(FigurePoint, inX) == 24 &&
                  offsetof(FigurePoint, outX) == 40 && offsetof(FigurePoint, segments) == 56,
              "FigurePoint field offsets are part of the stored record");

namespace kovra {

// Cubic Bernstein weights [basis 0..3][step k][segment count n], t = k / n.
constexpr int kMaxBezierSegments = 64;
using BezierBasisTable = double[4][kMaxBezierSegments + 1][kMaxBezierSegments + 1];
const BezierBasisTable &bezierBasisTable();
// Fills the table; done once at start-up (any first use also fills it).
void initBezierBasisTable();

} // namespace kovra

// A closed outline of points joined by straight or cubic segments: the point
// positions (the polygon) and one record per point.
class VectorFigure : public QPolygonF
{
public:
    VectorFigure() = default;

    QVector<FigurePoint> points;

    // Detaches the records first.
    FigurePoint &point(int index) { return points[index]; }
    // The record at index modulo the count; a default record for an empty figure.
    FigurePoint pointWrapped(int index) const;

    void appendPoint(const FigurePoint &p);
    void insertPointAt(int index, FigurePoint p, double t);
    void setPointPosition(int index, const FigurePoint &record);
    void smoothPoint(int index, int mode);

    PrimitiveContour toPolygon(int subdivisions, bool invert, bool closed);

    void readPoints(QDataStream &stream);
    void writePoints(QDataStream &stream) const;

    // Points of the segment a -> b; m = -1 picks the count from the length.
    // a keeps the count used.
    static QVector<QPointF> evaluateSegment(FigurePoint &a, const FigurePoint &b, int subdivisions);
    static int segmentCount(const FigurePoint &a, const FigurePoint &b, int subdivisions);
};
