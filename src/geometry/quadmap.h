#pragma once
#include <QPointF>
#include <QPolygonF>

namespace kovra {

// Mapping between the unit square and a shape's corner quad (corner 0 at
// (0, 1), 1 at (1, 1), 2 at (1, 0), 3 at (0, 0)). A triangle q0, q1, q2 is
// completed with q3 = q0 + q2 - q1.
QPolygonF completedQuad(const QPolygonF &corners);

// The point of the quad at unit-square position uv (single precision, as the
// shapes were always mapped).
QPointF quadToArea(QPointF uv, const QPolygonF &corners);

// The inverse; `clockwise` (the winding of the shape's output outline) picks
// the root of the quadratic.
QPointF quadFromArea(QPointF p, const QPolygonF &corners, bool clockwise);

// Winding of an outline from its leftmost corner (ties: 0, 3, 1, 2).
bool isClockwise(const QPolygonF &corners);

} // namespace kovra
