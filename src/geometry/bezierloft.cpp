/*
 * Samples cubic Bezier curves and fills a grid of points between two opposite ones: directly,
 * evenly by pixel length, or with spacing corrected for perspective. Each loft samples both edges
 * first, then builds one crossing cubic per column, from the second edge to the first, and writes
 * its points row by row through the stride. The scratch arrays hold 65 points, so len and cnt must
 * lie between 1 and 64.
 */
#include "geometry/bezierloft.h"
#include <QLineF>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kovra {

namespace {

constexpr int kMaxSegments = 64;

double dist(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Resamples a polyline to `count` points evenly spaced by arc length.
void resample(const QPointF *in, int inCount, int count, QPointF *out)
{
    std::vector<double> acc(size_t(inCount), 0.0);
    for (int i = 1; i < inCount; ++i)
        acc[size_t(i)] = acc[size_t(i - 1)] + dist(in[i - 1], in[i]);
    const double total = acc.back();
    out[0] = in[0];
    int seg = 1;
    // Since `at` only grows, seg never has to step back. With running lengths 0, 1, 4 and count 3,
    // the middle point has at = 2, seg stops at 2 and t = (2 - 1) / 3, a third into the second
    // segment.
    for (int j = 1; j < count - 1; ++j) {
        const double at = total * j / (count - 1);
        while (seg < inCount - 1 && acc[size_t(seg)] < at)
            ++seg;
        const double len = acc[size_t(seg)] - acc[size_t(seg - 1)];
        // Coinciding points give a segment of length zero; t = 0 then avoids dividing by it.
        const double t = len > 0 ? (at - acc[size_t(seg - 1)]) / len : 0.0;
        out[j] = in[seg - 1] + (in[seg] - in[seg - 1]) * t;
    }
    out[count - 1] = in[inCount - 1];
}

// Handle offsets relative to their nodes, taken from the handles the two edge curves leave unused.
// They steer the crossing curves: d0 and d1 where these end, d3 and d2 where they start.
struct Directions
{
    QPointF d0, d1, d2, d3;
};

Directions directions(const BezierNode n[4])
{
    return {n[0].handleIn - n[0].point, n[1].handleOut - n[1].point, n[2].handleIn - n[2].point,
            n[3].handleOut - n[3].point};
}

QPointF scaled(QPointF p, QSizeF s)
{
    return {p.x() * s.width(), p.y() * s.height()};
}

} // namespace

void sampleCubic(QPointF a, QPointF b, QPointF c, QPointF d, int segments, QPointF *out)
{
    for (int k = 0; k <= segments; ++k) {
        const double t = double(k) / segments, u = 1 - t;
        out[k] = a * (u * u * u) + b * (3 * u * u * t) + c * (3 * u * t * t) + d * (t * t * t);
    }
}

int sampleBezierEdge(const BezierNode &first, const BezierNode &second, int segments, QPointF *out)
{
    // True when either node has handles. A node without them lends its own point as the control
    // point.
    if (first.hasHandles || first.hasHandles != second.hasHandles) {
        const int n = std::min(segments, kMaxSegments);
        const QPointF b = first.hasHandles ? first.handleOut : first.point;
        const QPointF c = second.hasHandles ? second.handleIn : second.point;
        sampleCubic(first.point, b, c, second.point, n, out);
        return n + 1;
    }
    out[0] = first.point;
    out[1] = second.point;
    return 2;
}

void loftPlain(const BezierNode nodes[4], int len, int cnt, QPointF *out, int stride)
{
    QPointF edge0[kMaxSegments + 1], edge2[kMaxSegments + 1], cross[kMaxSegments + 1];
    sampleCubic(nodes[0].point, nodes[0].handleOut, nodes[1].handleIn, nodes[1].point, len, edge0);
    sampleCubic(nodes[2].point, nodes[2].handleOut, nodes[3].handleIn, nodes[3].point, len, edge2);
    const Directions d = directions(nodes);
    for (int i = 0; i <= len; ++i) {
        const double s = double(i) / len;
        // The two edges run in opposite directions, so edge2 is read backwards: column 0 joins N3
        // to N0 and column len joins N2 to N1. The handle offsets are blended by s in the same
        // pairing.
        const QPointF r = edge2[len - i], o = edge0[i];
        sampleCubic(r, r + d.d3 + (d.d2 - d.d3) * s, o + d.d0 + (d.d1 - d.d0) * s, o, cnt, cross);
        for (int k = 0; k <= cnt; ++k)
            out[k * stride + i] = cross[k];
    }
}

void loftPixels(const BezierNode nodes[4], int len, int cnt, QSizeF size, QPointF *out, int stride)
{
    BezierNode px[4];
    for (int i = 0; i < 4; ++i) {
        px[i] = nodes[i];
        px[i].point = scaled(nodes[i].point, size);
        px[i].handleIn = scaled(nodes[i].handleIn, size);
        px[i].handleOut = scaled(nodes[i].handleOut, size);
    }
    // Equal parameter steps are not equal distances, so each curve is first sampled at 64 steps
    // and then resampled. This is done in pixels because lengths in normalised coordinates would
    // be distorted on a non-square target.
    QPointF dense[kMaxSegments + 1], edge0[kMaxSegments + 1], edge2[kMaxSegments + 1], cross[kMaxSegments + 1];
    sampleCubic(px[0].point, px[0].handleOut, px[1].handleIn, px[1].point, kMaxSegments, dense);
    resample(dense, kMaxSegments + 1, len + 1, edge0);
    sampleCubic(px[2].point, px[2].handleOut, px[3].handleIn, px[3].point, kMaxSegments, dense);
    resample(dense, kMaxSegments + 1, len + 1, edge2);
    const Directions d = directions(px);
    // A zero dimension has already scaled its coordinates to 0; dividing by 1 keeps them 0 instead
    // of producing NaN.
    const double w = size.width() != 0 ? size.width() : 1, h = size.height() != 0 ? size.height() : 1;
    for (int i = 0; i <= len; ++i) {
        const double s = double(i) / len;
        const QPointF r = edge2[len - i], o = edge0[i];
        sampleCubic(r, r + d.d3 + (d.d2 - d.d3) * s, o + d.d0 + (d.d1 - d.d0) * s, o, kMaxSegments, dense);
        resample(dense, kMaxSegments + 1, cnt + 1, cross);
        for (int k = 0; k <= cnt; ++k)
            out[k * stride + i] = QPointF(cross[k].x() / w, cross[k].y() / h);
    }
}

double perspectiveRemap(double t, double k)
{
    if (k == 1.0)
        return t;
    // Keeps 0 and 1 fixed and shifts what lies between: k = 2 takes 0.5 to 1 / 1.5, about 0.67.
    // Using 1 / k undoes it.
    const double den = (k - 1) * t + 1;
    return den != 0 ? k * t / den : t;
}

void loftPerspective(const BezierNode nodes[4], int len, int cnt, QPointF v1, QPointF v2,
                     const QuadMapping &quad, QPointF *out, int stride)
{
    // Distance ratios from v1 to the ends of each edge say how strongly that edge is
    // foreshortened. A zero denominator gives 1, which perspectiveRemap treats as no change.
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 1.0; };
    const double e = ratio(dist(v1, nodes[1].point), dist(v1, nodes[0].point));
    const double f = ratio(dist(v1, nodes[2].point), dist(v1, nodes[3].point));
    QPointF edge0[kMaxSegments + 1], edge2[kMaxSegments + 1], cross[kMaxSegments + 1];
    sampleCubic(nodes[0].point, nodes[0].handleOut, nodes[1].handleIn, nodes[1].point, len, edge0);
    sampleCubic(nodes[2].point, nodes[2].handleOut, nodes[3].handleIn, nodes[3].point, len, edge2);
    // Slides a point along x of the unit square while its y stays. The remap counts from the x = 1
    // side, so x = 0.5 with k = 2 becomes 1 - 0.67 = 0.33.
    const auto moveAlong = [&quad](QPointF &p, double k) {
        QPointF uv = quad.fromArea(p);
        uv.setX(1 - perspectiveRemap(1 - uv.x(), k));
        p = quad.toArea(uv);
    };
    for (int i = 0; i <= len; ++i) {
        moveAlong(edge0[i], e);
        moveAlong(edge2[i], f);
    }
    const Directions d = directions(nodes);
    for (int j = 0; j <= len; ++j) {
        const double x = 1 - double(j) / len;
        const QPointF r = edge2[len - j], o = edge0[j];
        // The offsets are blended with the remapped column position, not the plain j / len, so
        // that they match the edge points moved above.
        sampleCubic(r, r + d.d3 + (d.d2 - d.d3) * (1 - perspectiveRemap(x, f)),
                    o + d.d0 + (d.d1 - d.d0) * (1 - perspectiveRemap(x, e)), o, cnt, cross);
        // The same correction across the rows, with a ratio for each column because the distances
        // to v2 differ from column to column.
        const double k = ratio(dist(v2, r), dist(v2, o));
        for (int row = 0; row <= cnt; ++row) {
            QPointF uv = quad.fromArea(cross[row]);
            uv.setY(perspectiveRemap(uv.y(), k));
            out[row * stride + j] = quad.toArea(uv);
        }
    }
}

} // namespace kovra
