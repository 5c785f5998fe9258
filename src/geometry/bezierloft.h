#pragma once
#include <QPointF>
#include <QSizeF>
#include <QtGlobal>
#include <functional>

// A curve node as the edge splines and warp patches use it; handles are
// absolute positions.
struct BezierNode
{
    QPointF point;
    qint32 hasHandles = 1;
    QPointF handleIn;
    QPointF handleOut;
    qint32 smooth = 1;
};

namespace kovra {

// The curve first -> second sampled at min(segments, 64) + 1 points into
// `out`; a straight pair of nodes gives two points. Returns the count.
int sampleBezierEdge(const BezierNode &first, const BezierNode &second, int segments, QPointF *out);
// Cubic (a, b, c, d) at segments + 1 uniform parameter steps.
void sampleCubic(QPointF a, QPointF b, QPointF c, QPointF d, int segments, QPointF *out);

// Surface lofted between the curves N0 -> N1 (row cnt) and N2 -> N3 (row 0)
// over len x cnt cells, written to out[row * stride + column].
void loftPlain(const BezierNode nodes[4], int len, int cnt, QPointF *out, int stride);
// The same evaluated in pixels of `size`, each curve resampled evenly by arc
// length.
void loftPixels(const BezierNode nodes[4], int len, int cnt, QSizeF size, QPointF *out, int stride);

// t' = k t / ((k - 1) t + 1).
double perspectiveRemap(double t, double k);

// Unit-square mapping of the slice's output quad, for the perspective loft.
struct QuadMapping
{
    std::function<QPointF(QPointF)> toArea;
    std::function<QPointF(QPointF)> fromArea;
};
void loftPerspective(const BezierNode nodes[4], int len, int cnt, QPointF v1, QPointF v2,
                     const QuadMapping &quad, QPointF *out, int stride);

} // namespace kovra
