/*
 * Finds the smallest shift that brings one of several dragged points onto a stored snap point or
 * segment. Each dragged point is measured against the vertices and, unless vertices alone are
 * wanted, against the segments. The shortest offset wins, and its kind picks the threshold that
 * snap holds it to.
 */
#include "params/widgets/pointsnapper.h"

#include <QHash>

namespace {

double squared(const QPointF &v)
{
    return v.x() * v.x() + v.y() * v.y();
}

// Nothing found: far enough never to pass a threshold.
const QPointF kNone(1e10, 1e10);

} // namespace

uint qHash(const QPointF &point, uint seed)
{
    return qHash(qMakePair(point.x(), point.y()), seed);
}

uint qHash(const QLineF &line, uint seed)
{
    return qHash(qMakePair(line.p1(), line.p2()), seed);
}

PointSnapper::PointSnapper(const QSet<QPointF> &points, const QSet<QLineF> &segments)
    : snapPoints(points)
    , snapSegments(segments)
{
}

QVector2D PointSnapper::nearestVertexOffset(const QPointF &p) const
{
    double best = 1e11;
    QPointF result = kNone;
    for (const QPointF &s : snapPoints) {
        const QPointF v = s - p;
        const double d = squared(v);
        if (d < best) {
            best = d;
            result = v;
        }
    }
    return QVector2D(result);
}

QVector2D PointSnapper::nearestEdgeOffset(const QPointF &p) const
{
    double best = 1e11;
    QPointF result = kNone;
    for (const QLineF &segment : snapSegments) {
        const QPointF a = segment.p1();
        const QPointF ab = segment.p2() - a;
        const double length = squared(ab);
        if (length <= 0)
            continue; // a point-like segment has no foot; its end snaps as a point
        const QPointF ap = p - a;
        // The foot of the perpendicular, as a fraction of the segment. From (0,0) to (10,0) with p
        // at (4,3), t is 40/100 = 0.4 and the offset is (0,-3). Outside 0..1 the foot lies off the
        // segment.
        const double t = (ab.x() * ap.x() + ab.y() * ap.y()) / length;
        if (t < 0 || t > 1)
            continue;
        const QPointF v = a + t * ab - p;
        const double d = squared(v);
        if (d < best) {
            best = d;
            result = v;
        }
    }
    return QVector2D(result);
}

QVector2D PointSnapper::nearestOffset(const QVector<QPointF> &points, bool verticesOnly,
                                      bool *vertexHit) const
{
    double best = 1e11;
    QVector2D result(1e10f, 1e9f);
    bool hit = true;
    for (const QPointF &p : points) {
        const QVector2D v = nearestVertexOffset(p);
        // A miss arrives as kNone, whose squared length of about 2e20 is above the starting 1e11,
        // so it cannot replace the result.
        if (best > v.lengthSquared()) {
            result = v;
            hit = true;
            best = v.lengthSquared();
        }
        if (!verticesOnly) {
            const QVector2D e = nearestEdgeOffset(p);
            // An edge must be strictly nearer, so on a tie the vertex stays.
            if (best > e.lengthSquared()) {
                result = e;
                hit = false;
                best = e.lengthSquared();
            }
        }
    }
    if (vertexHit)
        *vertexHit = hit;
    return result;
}

QVector2D PointSnapper::snap(const QVector<QPointF> &points, bool verticesOnly) const
{
    bool vertexHit = true;
    const QVector2D offset = nearestOffset(points, verticesOnly, &vertexHit);
    const double threshold = vertexHit ? vertexThreshold : edgeThreshold;
    // A zero vector means either that nothing was near enough or that a point already sits on its
    // target.
    return offset.length() < threshold ? offset : QVector2D();
}
