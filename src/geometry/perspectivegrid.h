#pragma once
#include <QPointF>

namespace kovra {

constexpr int kGridStride = 65;
constexpr int kGridPoints = kGridStride * kGridStride;

// Crossing of the infinite lines a1-a2 and b1-b2; false when parallel.
// ta and tb (optional) receive the positions along a1->a2 and b1->b2.
bool intersectLines(QPointF a1, QPointF a2, QPointF b1, QPointF b2, QPointF *out,
                    double *ta = nullptr, double *tb = nullptr);

// The perspective-correct grid of the quad P0..P3 (P0 at row n column 0, P1
// at (n, n), P2 at (0, n), P3 at (0, 0)), n a power of two up to 64, written
// into a 65-stride grid. Every point but the four corners is written;
// false (grid partly written) when a sub-quad is not convex.
struct PerspectiveGrid
{
    QPointF vanishingRow;
    QPointF vanishingColumn;
    bool build(QPointF p0, QPointF p1, QPointF p2, QPointF p3, int n, QPointF *cache);

private:
    bool subdivide(QPointF *cache, int r, int c, int h, QPointF q0, QPointF q1, QPointF q2, QPointF q3);
};

} // namespace kovra
