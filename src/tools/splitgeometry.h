#pragma once
// The plane geometry of cutting slices and masks along a line.
#include <QLineF>
#include <QPointF>
#include <QPolygonF>
#include <QVector>

class MapPrimitive;

namespace kovra::split {

// Each coordinate equal in single precision (relative tolerance 1e-5).
bool fuzzySame(QPointF a, QPointF b);
// Within 1e-12 in both coordinates.
bool nearSame(QPointF a, QPointF b);

// The crossing of segment a-b with the line: a itself when it is one of the
// line's ends, else their bounded intersection. None when b is one of the
// line's ends (the next segment finds it at its start); `fuzzyEnd` compares
// b as single-precision numbers, otherwise within 1e-12.
bool crossing(QPointF a, QPointF b, const QLineF &line, QPointF *at, bool fuzzyEnd);

// The slice's outline in the given map (the mesh border in the output map).
QPolygonF outlineOf(const MapPrimitive *slice, bool input);
// c0 c1 c2 c3 c0, or c0 c1 c2 c0 c1 for a triangle.
QVector<QPointF> cornerTable(const MapPrimitive *slice, bool input);

// The outline walked edge by edge, the points shared out between two parts
// at each crossing (at most one per edge).
struct OutlineWalk
{
    QVector<QPointF> parts[2];
    int crossings = 0;
    int index[2] = {-1, -1}; // where the crossings lie in part 0
    int edge[2] = {-1, -1};
    QPointF at[2];
};
OutlineWalk walkOutline(const MapPrimitive *slice, bool input, const QLineF &line);

// What a walk with two crossings cuts: the cut slice keeps `cut`, the new
// slices get a and (for a corner cut) b; none for other part sizes.
struct CutPieces
{
    int newSlices = 0;
    QVector<QPointF> cut, a, b;
    QLineF diagonal; // the corner cut's second division
    bool quadIsA = false;
};
CutPieces piecesOf(const OutlineWalk &walk);

// Where a crossing on edge `edge` of one map's corner table lies in the
// other: at the same fraction of the edge (0 on a zero-length edge).
QPointF carried(const QVector<QPointF> &from, const QVector<QPointF> &to, int edge, QPointF at,
                double *fraction = nullptr);
// The cut line in the other map through two carried crossings, lengthened
// a little so that it surely crosses that outline, except at an end that
// lies on a corner (fraction 0 or 1): there it must end on the corner, or
// both edges meeting at it would count a crossing.
QLineF carriedLine(QPointF x0, double t0, QPointF x1, double t1);

// The crossings of a closed walk: a line through a vertex meets the two
// segments that share it at one point, which counts once.
class CrossingLog
{
public:
    bool isRepeat(QPointF at, bool lastSegment) const;
    void add(QPointF at);

private:
    int m_count = 0;
    QPointF m_first;
    QPointF m_last;
};

// Absolute area, the polygon closed first.
double polygonArea(const QPolygonF &polygon);

} // namespace kovra::split
