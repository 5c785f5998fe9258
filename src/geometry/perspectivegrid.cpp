/*
 * Fills a quad's grid by repeated halving. The diagonals of a quad cross at its perspective
 * centre, and lines from there to the two vanishing points cut its sides at their perspective
 * midpoints; the four smaller quads that result are treated the same way.
 */
#include "geometry/perspectivegrid.h"
#include <cmath>

namespace kovra {

namespace {

double cross(QPointF a, QPointF b) { return a.x() * b.y() - a.y() * b.x(); }

// A point 1e50 away along from->to stands in for the vanishing point of
// parallel lines.
QPointF farAlong(QPointF from, QPointF to)
{
    const QPointF d = to - from;
    const double len = std::hypot(d.x(), d.y());
    if (len == 0)
        return from;
    return from + d * (1e50 / len);
}

} // namespace

bool intersectLines(QPointF a1, QPointF a2, QPointF b1, QPointF b2, QPointF *out, double *ta, double *tb)
{
    const QPointF da = a2 - a1, db = b2 - b1;
    const double den = cross(da, db);
    if (den == 0 || !std::isfinite(den))
        return false;
    const QPointF ab = b1 - a1;
    // For (0, 0)-(2, 2) and (2, 0)-(0, 2), den is 8 and the cross product 4, so t is 0.5 and the
    // crossing (1, 1).
    const double t = cross(ab, db) / den;
    if (ta)
        *ta = t;
    if (tb)
        *tb = cross(ab, da) / den;
    *out = a1 + da * t;
    return true;
}

bool PerspectiveGrid::build(QPointF p0, QPointF p1, QPointF p2, QPointF p3, int n, QPointF *cache)
{
    if (!intersectLines(p0, p1, p3, p2, &vanishingRow))
        vanishingRow = farAlong(p0, p1);
    if (!intersectLines(p0, p3, p1, p2, &vanishingColumn))
        vanishingColumn = farAlong(p0, p3);
    // subdivide takes (0, 0) as not yet computed, so points of an earlier build have to go.
    for (int i = 0; i < kGridPoints; ++i)
        cache[i] = QPointF(0, 0);
    if (n < 2 || n > kGridStride - 1)
        return false;
    const int h = n / 2;
    return subdivide(cache, h, h, h, p0, p1, p2, p3);
}

bool PerspectiveGrid::subdivide(QPointF *cache, int r, int c, int h, QPointF q0, QPointF q1, QPointF q2, QPointF q3)
{
    QPointF centre;
    double t = 0, s = 0;
    // The diagonals of a convex quad cross within both, so a position outside 0 to 1 means the
    // quad is folded or concave.
    if (!intersectLines(q0, q2, q1, q3, &centre, &t, &s) || t < 0 || t > 1 || s < 0 || s > 1)
        return false;
    cache[r * kGridStride + c] = centre;

    auto side = [&](int row, int col, QPointF vanishing, QPointF e1, QPointF e2, QPointF *out) {
        QPointF &slot = cache[row * kGridStride + col];
        // Neighbouring quads share side points; the first one there computes the point and the
        // next reuses it.
        if (slot.x() == 0 && slot.y() == 0) { // exactly unset, not fuzzily
            if (!intersectLines(centre, vanishing, e1, e2, &slot))
                return false;
        }
        *out = slot;
        return true;
    };
    QPointF bottom, top, left, right;
    if (!side(r + h, c, vanishingColumn, q0, q1, &bottom) || !side(r - h, c, vanishingColumn, q3, q2, &top) ||
        !side(r, c - h, vanishingRow, q0, q3, &left) || !side(r, c + h, vanishingRow, q1, q2, &right))
        return false;

    // With n = 8, h runs 4, 2, 1; at 1 the centre and sides were the quad's last free points.
    if (h < 2)
        return true;
    const int g = h / 2;
    return subdivide(cache, r + g, c - g, g, q0, bottom, centre, left) &&
           subdivide(cache, r + g, c + g, g, bottom, q1, right, centre) &&
           subdivide(cache, r - g, c + g, g, centre, right, q2, top) &&
           subdivide(cache, r - g, c - g, g, left, centre, top, q3);
}

} // namespace kovra
