/*
 * Works out how a line divides a slice and carries that division between the input and output
 * maps. walkOutline shares the corners between two parts at the crossings, and piecesOf turns a
 * walk with two crossings into corner sets for the kept and new slices. carried and carriedLine
 * then place the crossings and the line in the other map. They rely on edge k running from entry k
 * to entry k + 1 of cornerTable.
 */
#include "tools/splitgeometry.h"

#include "geometry/mapprimitive.h"

#include <QtMath>

namespace kovra::split {

// The tolerance scales with the values: near 1000 it is about 0.01, while 0 matches only 0.
bool fuzzySame(QPointF a, QPointF b)
{
    return qFuzzyCompare(float(a.x()), float(b.x())) && qFuzzyCompare(float(a.y()), float(b.y()));
}

bool nearSame(QPointF a, QPointF b)
{
    return qAbs(a.x() - b.x()) <= 1e-12 && qAbs(a.y() - b.y()) <= 1e-12;
}

bool crossing(QPointF a, QPointF b, const QLineF &line, QPointF *at, bool fuzzyEnd)
{
    QPointF x;
    if (fuzzySame(a, line.p1()) || fuzzySame(a, line.p2()))
        x = a;
    else if (QLineF(a, b).intersects(line, &x) != QLineF::BoundedIntersection)
        return false;
    const bool endsOnLine = fuzzyEnd ? fuzzySame(b, line.p1()) || fuzzySame(b, line.p2())
                                     : nearSame(b, line.p1()) || nearSame(b, line.p2());
    if (endsOnLine)
        return false;
    *at = x;
    return true;
}

bool CrossingLog::isRepeat(QPointF at, bool lastSegment) const
{
    constexpr double kSame = 1e-9;
    auto same = [](QPointF a, QPointF b) { return qAbs(a.x() - b.x()) <= kSame && qAbs(a.y() - b.y()) <= kSame; };
    // The first crossing is compared just on the last segment, where the closed walk returns to
    // its start.
    return m_count > 0 && (same(at, m_last) || (lastSegment && same(at, m_first)));
}

void CrossingLog::add(QPointF at)
{
    if (m_count++ == 0)
        m_first = at;
    m_last = at;
}

QPolygonF outlineOf(const MapPrimitive *slice, bool input)
{
    if (input)
        return slice->inputPolygon();
    const QPolygonF &contour = slice->contour();
    // Two points or fewer enclose nothing, so the corner polygon serves instead.
    return contour.size() > 2 ? contour : slice->outputPolygon();
}

// Five entries in both cases keep edge + 1 in range for edges 0 to 3. value() gives (0, 0) for a
// missing corner.
QVector<QPointF> cornerTable(const MapPrimitive *slice, bool input)
{
    const QPolygonF c = input ? slice->inputPolygon() : slice->outputPolygon();
    if (slice->cornerCount() == 3)
        return {c.value(0), c.value(1), c.value(2), c.value(0), c.value(1)};
    return {c.value(0), c.value(1), c.value(2), c.value(3), c.value(0)};
}

namespace {

QVector<QPolygonF> outlineEdges(const MapPrimitive *slice, bool input)
{
    const int corners = slice->cornerCount();
    if (input) {
        QVector<QPolygonF> edges;
        const QPolygonF c = slice->inputPolygon();
        for (int k = 0; k < corners; ++k)
            edges.append(QPolygonF(QVector<QPointF>{c.value(k), c.value((k + 1) % corners)}));
        return edges;
    }
    // Row 0 of the mesh is the bottom one.
    const PrimitiveMesh &mesh = slice->mesh();
    const int n = MapPrimitive::gridSize(slice->quality());
    // The runs go round the border, each quad run ending on the grid point where the next begins.
    // Their order fixes the edge numbers; a triangle leaves out the bottom run.
    QPolygonF top, right, bottom, left;
    for (int j = 0; j <= n; ++j)
        top << mesh.at(n, j);
    for (int i = n; i >= 0; --i)
        right << mesh.at(i, n);
    for (int j = n; j >= 0; --j)
        bottom << mesh.at(0, j);
    for (int i = 0; i <= n; ++i)
        left << mesh.at(i, 0);
    if (corners == 3)
        return {top, right, left};
    return {top, right, bottom, left};
}

} // namespace

OutlineWalk walkOutline(const MapPrimitive *slice, bool input, const QLineF &line)
{
    OutlineWalk w;
    int current = 0;
    CrossingLog log;
    const QVector<QPolygonF> edges = outlineEdges(slice, input);
    for (int k = 0; k < edges.size(); ++k) {
        const QPolygonF &edge = edges[k];
        if (edge.isEmpty())
            continue;
        // Just the first point of an edge is stored, so the parts hold corners and crossings but
        // no inner mesh points. A quad cut through edges 0 and 2 gives c0, x, y, c3 in part 0 and
        // x, c1, c2, y in part 1.
        w.parts[current] << edge.first();
        for (int j = 0; j + 1 < edge.size(); ++j) {
            QPointF x;
            if (!crossing(edge[j], edge[j + 1], line, &x, false) ||
                log.isRepeat(x, k + 1 == edges.size() && j + 2 == edge.size()))
                continue;
            log.add(x);
            w.parts[current] << x;
            current ^= 1;
            w.parts[current] << x;
            if (w.crossings < 2) {
                // Both parts have received the crossing by now, so it is the last point of part 0
                // whether the walk leaves or enters that part. In the example above the indices
                // are 1 and 2.
                w.index[w.crossings] = int(w.parts[0].size()) - 1;
                w.edge[w.crossings] = k;
                w.at[w.crossings] = x;
            }
            ++w.crossings;
            break;
        }
    }
    return w;
}

CutPieces piecesOf(const OutlineWalk &w)
{
    CutPieces pieces;
    if (w.crossings != 2)
        return pieces;
    const QVector<QPointF> &p = w.parts[0], &q = w.parts[1];
    const int n0 = int(p.size()), n1 = int(q.size());
    // A quad cut through opposite edges leaves 4 and 4 points; a triangle cut through two edges
    // leaves 3 and 4, in either order.
    if ((n0 == 4 && n1 == 4) || (n0 == 3 && n1 == 4) || (n0 == 4 && n1 == 3)) {
        pieces.newSlices = 1;
        pieces.cut = p;
        pieces.a = q;
    } else if (n0 == 3 && n1 == 5) {
        // The five-cornered piece is divided along its diagonal q1-q3.
        pieces.newSlices = 2;
        pieces.cut = p;
        pieces.a = {q[0], q[1], q[3], q[4]};
        pieces.b = {q[1], q[2], q[3]};
        pieces.diagonal = QLineF(q[1], q[3]);
        pieces.quadIsA = true;
    } else if (n0 == 5 && n1 == 3) {
        // The two repeated points let the indices run past the end. With corner c3 cut off, p is
        // c0, c1, c2, x, y and the indices are 3 and 4, so cut becomes c2, x, y, c0 and b becomes
        // c2, c0, c1.
        const QVector<QPointF> c = p + QVector<QPointF>{p[0], p[1]};
        const int i0 = w.index[0], i1 = w.index[1];
        if (i0 < 1 || i1 + 2 >= c.size())
            return pieces;
        pieces.newSlices = 2;
        pieces.cut = {c[i0 - 1], c[i0], c[i1], c[i1 + 1]};
        pieces.a = q;
        pieces.b = {c[i0 - 1], c[i1 + 1], c[i1 + 2]};
        pieces.diagonal = QLineF(c[i0 - 1], c[i1 + 1]);
    }
    return pieces;
}

QPointF carried(const QVector<QPointF> &from, const QVector<QPointF> &to, int edge, QPointF at, double *fraction)
{
    if (fraction)
        *fraction = 0.5;
    if (edge < 0 || edge + 1 >= from.size() || edge + 1 >= to.size())
        return at;
    const double length = QLineF(from[edge], from[edge + 1]).length();
    // A crossing at (1, 0) on an edge from (0, 0) to (4, 0) has t = 0.25; on a target edge from
    // (0, 0) to (0, 8) it lands at (0, 2).
    const double t = length > 0 ? QLineF(from[edge], at).length() / length : 0.0;
    if (fraction)
        *fraction = t;
    return to[edge] + t * (to[edge + 1] - to[edge]);
}

QLineF carriedLine(QPointF x0, double t0, QPointF x1, double t1)
{
    constexpr double kOnCorner = 1e-9;
    auto atCorner = [](double t) { return t < kOnCorner || t > 1 - kOnCorner; };
    const QPointF d = x1 - x0;
    // Crossings at (0, 0) and (100, 0), both inside their edges, give a line from -0.1 to 100.1 in
    // x; with t0 = 0 it starts at exactly 0.
    return QLineF(atCorner(t0) ? x0 : x0 - 0.001 * d, atCorner(t1) ? x1 : x0 + 1.001 * d);
}

double polygonArea(const QPolygonF &polygon)
{
    QPolygonF p = polygon;
    if (!p.isEmpty() && !p.isClosed())
        p << p.first();
    double sum = 0;
    // Each term is twice the signed area between an edge and the y axis. The sign of the sum
    // depends on the winding, which qAbs drops.
    for (int i = 0; i + 1 < p.size(); ++i)
        sum += (p[i].y() - p[i + 1].y()) * (p[i + 1].x() + p[i].x());
    return qAbs(sum) / 2;
}

} // namespace kovra::split
