/*
 * Maps points between the unit square and a four-cornered shape, in both directions. quadToArea
 * intersects two lines laid across the quad, and quadFromArea undoes this by solving a quadratic
 * for each coordinate. Both pass their corners through completedQuad first, so they can work on
 * four points whatever they are given.
 */
#include "geometry/quadmap.h"

#include <QDebug>
#include <cmath>

#include "core/msglog.h"

namespace kovra {

namespace {

constexpr float kTolerance = 1e-6f;

struct V
{
    float x, y;
};
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y}; }
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y}; }
V operator*(V a, float s) { return {a.x * s, a.y * s}; }
V toV(QPointF p) { return {float(p.x()), float(p.y())}; }

bool coincide(V a, V b) { return std::fabs(a.x - b.x) < kTolerance && std::fabs(a.y - b.y) < kTolerance; }

} // namespace

QPolygonF completedQuad(const QPolygonF &corners)
{
    QPolygonF q = corners;
    if (q.size() == 3)
        q.append(q[0] + q[2] - q[1]);
    // Two corners get the last one repeated and an empty polygon becomes four origins, so callers
    // may index q[0] to q[3] unchecked.
    while (q.size() < 4)
        q.append(q.isEmpty() ? QPointF() : q.last());
    return q;
}

QPointF quadToArea(QPointF uv, const QPolygonF &corners)
{
    const QPolygonF q = completedQuad(corners);
    const V q0 = toV(q[0]), q1 = toV(q[1]), q2 = toV(q[2]), q3 = toV(q[3]);
    const float u = float(uv.x()), v = float(uv.y());
    const V L = q3 + (q0 - q3) * v;
    const V R = q2 + (q1 - q2) * v;
    const V B = q3 + (q2 - q3) * u;
    const V T = q0 + (q1 - q0) * u;
    if (coincide(L, R))
        return QPointF(L.x, L.y);
    const V lr = L - R;
    const V bt = B - T;
    const float n = lr.x * bt.y - lr.y * bt.x;
    if (!coincide(B, T) && !(n < kTolerance)) {
        // Cross products give the step s along the B-T line that meets the L-R line. On the unit
        // square, uv (0.25, 0.5) gives n = 1 and s = -0.5, so r = (0.25, 0) + (0, -1) * -0.5 =
        // (0.25, 0.5).
        const float s = ((B.x - L.x) * lr.y - (B.y - L.y) * lr.x) / n;
        const V r = B + bt * s;
        return QPointF(r.x, r.y);
    }
    return QPointF(B.x, B.y);
}

namespace {

// One coordinate of the inverse: the root of A t^2 + B t + C = 0.
double solve(double a, double b, double c, bool positiveRoot, const char *warning)
{
    if (std::fabs(a) >= 1e-6) {
        // The clamp keeps sqrt from returning NaN when the discriminant drops below zero; the
        // result is then -b / 2a.
        const double s = std::sqrt(std::max(0.0, b * b - 4 * a * c));
        return ((positiveRoot ? s : -s) - b) / (2 * a);
    }
    if (std::fabs(b) < 1e-6) {
        kMsg() << warning;
        return 0;
    }
    return -c / b;
}

} // namespace

QPointF quadFromArea(QPointF p, const QPolygonF &corners, bool clockwise)
{
    const QPolygonF q = completedQuad(corners);
    const QPointF q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    const QPointF e = q3 - q2 + q1 - q0;
    const QPointF d30 = q3 - q0, d23 = q2 - q3, pr = p - q3;
    // Crossing both sides of pr + v * d30 = u * (d23 + v * e) removes u and leaves a quadratic in
    // v. Corners (0, 1), (2, 1), (1, 0), (0, 0) with p = (0.75, 0.5) give a = -1, b = -0.5, c =
    // 0.5, and the clockwise root is (-1.5 + 0.5) / -2 = 0.5.
    const double a = d30.y() * e.x() - d30.x() * e.y();
    const double b = d23.x() * d30.y() + pr.y() * e.x() - d23.y() * d30.x() - pr.x() * e.y();
    const double c = d23.x() * pr.y() - pr.x() * d23.y();
    const double v = solve(a, b, c, !clockwise, "Area::fromArea: Warning ty! A==0 and B==0");

    const QPointF f = q3 - q0 + q1 - q2;
    const QPointF d32 = q3 - q2, d03 = q0 - q3;
    const double a2 = d32.y() * f.x() - d32.x() * f.y();
    const double b2 = d03.x() * d32.y() + pr.y() * f.x() - d03.y() * d32.x() - pr.x() * f.y();
    const double c2 = d03.x() * pr.y() - pr.x() * d03.y();
    const double u = solve(a2, b2, c2, clockwise, "Area::fromArea: Warning tx! A==0 and B==0");
    return QPointF(u, v);
}

bool isClockwise(const QPolygonF &corners)
{
    const int n = corners.size();
    if (n < 3)
        return true;
    // Ties between equal x go to corner 0, then 3, 1, 2.
    const int order[] = {0, 3, 1, 2};
    int best = -1;
    for (int idx : order) {
        if (idx >= n)
            continue;
        if (best < 0 || corners[idx].x() < corners[best].x())
            best = idx;
    }
    const QPointF V = corners[best];
    const QPointF N = corners[(best + 1) % n];
    const QPointF P = corners[(best + n - 1) % n];
    // A quad cannot bend inwards at its leftmost corner, so the sign of this one turn gives the
    // winding even for a concave quad.
    return (P.y() - V.y()) * (N.x() - V.x()) - (N.y() - V.y()) * (P.x() - V.x()) < 0;
}

} // namespace kovra
