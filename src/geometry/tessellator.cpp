/*
 * Cuts a polygon into trapezoids from top to bottom and stores them as quads of floats. The base
 * class rounds the points to fixed point, sorts the edges by their upper end and keeps a list of
 * those active at the current y. Within each band it walks the edges from left to right, counts
 * itself in and out of the shape, and passes each inside span to addTrapezoid. The array class
 * then has corners work out where the span's edges meet the band's limits, and appends the result
 * to its buffer.
 */
#include "geometry/tessellator.h"
#include "core/msglog.h"
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kovra {

// y may lie between fixed-point steps, as for a band's middle. The edge must not be horizontal, or
// this divides by zero.
double QTessellator::Edge::xAt(double y, const Vertex *v) const
{
    const Vertex &a = v[top];
    const Vertex &b = v[bottom];
    return a.x + double(b.x - a.x) * (y - a.y) / double(b.y - a.y);
}

QRectF QTessellator::tessellate(const QPointF *points, int count)
{
    if (!points || count <= 0)
        return QRectF();

    std::vector<Vertex> vertices(static_cast<size_t>(count));
    Q27Dot5 minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < count; ++i) {
        Vertex &v = vertices[size_t(i)];
        // The conversion cuts toward zero: 1.99 * 32 = 63.68 becomes 63. The bounds are taken from
        // these cut values.
        v.x = toFixed(points[i].x());
        v.y = toFixed(points[i].y());
        if (i == 0 || v.x < minX) minX = v.x;
        if (i == 0 || v.x > maxX) maxX = v.x;
        if (i == 0 || v.y < minY) minY = v.y;
        if (i == 0 || v.y > maxY) maxY = v.y;
    }
    const QRectF bounds(minX / 32.0, minY / 32.0, (maxX - minX) / 32.0, (maxY - minY) / 32.0);
    const Vertex *v = vertices.data();

    // Horizontal edges bound no band of their own.
    std::vector<Edge> edges;
    std::vector<Q27Dot5> ys;
    edges.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const int j = (i + 1) % count;
        // This also drops the zero-length closing edge that arises when the last point repeats the
        // first.
        if (v[i].y == v[j].y)
            continue;
        if (v[i].y < v[j].y)
            edges.push_back({i, j, 1});
        else
            edges.push_back({j, i, -1});
        ys.push_back(v[i].y);
        ys.push_back(v[j].y);
    }
    if (edges.empty())
        return bounds;
    std::sort(edges.begin(), edges.end(),
              [v](const Edge &a, const Edge &b) { return v[a.top].y < v[b.top].y; });
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    std::vector<const Edge *> active;
    struct Sample
    {
        const Edge *edge;
        double top, bottom, mid;
    };
    std::vector<Sample> band;
    size_t nextEdge = 0;
    size_t k = 0;
    Q27Dot5 y = ys[0];
    while (k + 1 < ys.size()) {
        Q27Dot5 yb = ys[k + 1];

        active.erase(std::remove_if(active.begin(), active.end(),
                                    [&](const Edge *e) { return v[e->bottom].y <= y; }),
                     active.end());
        // Edges are sorted by their top, so nextEdge moves forward only and each edge is looked at
        // once. The pointers stay valid because edges no longer grows.
        while (nextEdge < edges.size() && v[edges[nextEdge].top].y <= y) {
            if (v[edges[nextEdge].bottom].y > y)
                active.push_back(&edges[nextEdge]);
            ++nextEdge;
        }

        band.clear();
        for (const Edge *e : active)
            band.push_back({e, e->xAt(y, v), e->xAt(yb, v), 0.0});
        // Edges leaving the same vertex tie at the top, so their bottom position decides.
        std::sort(band.begin(), band.end(), [](const Sample &a, const Sample &b) {
            return a.top < b.top || (a.top == b.top && a.bottom < b.bottom);
        });

        // The first crossing of two neighbours ends the band there, so that
        // the order of the edges is the same all through each band.
        for (size_t i = 0; i + 1 < band.size(); ++i) {
            const double d0 = band[i + 1].top - band[i].top;
            const double d1 = band[i + 1].bottom - band[i].bottom;
            if (d1 >= 0 || d0 < 0)
                continue;
            // The gap between neighbours shrinks linearly from d0 to d1. With y = 0, yb = 64, d0 =
            // 10 and d1 = -30, t is 0.25 and the band ends at 16.
            const double t = d0 / (d0 - d1);
            Q27Dot5 yc = y + Q27Dot5(double(yb - y) * t + 0.5);
            // A band must be at least one unit high, or the loop would never advance.
            if (yc <= y)
                yc = y + 1;
            if (yc < yb)
                yb = yc;
        }

        const double mid = (double(y) + double(yb)) * 0.5;
        for (Sample &s : band) {
            s.top = s.edge->xAt(y, v);
            s.bottom = s.edge->xAt(yb, v);
            s.mid = s.edge->xAt(mid, v);
        }
        // Edges that meet at a band's end have the same x there, so the order is taken from the
        // middle.
        std::sort(band.begin(), band.end(),
                  [](const Sample &a, const Sample &b) { return a.mid < b.mid; });

        int inside = 0;
        const Sample *left = nullptr;
        for (const Sample &s : band) {
            // Two nested squares running the same way count 1, 2, 1, 0 from left to right.
            // Non-zero winding makes that one span; odd-even makes two, with a hole between them.
            const bool wasInside = m_winding ? inside != 0 : (inside & 1) != 0;
            inside += m_winding ? s.edge->dir : 1;
            const bool isInside = m_winding ? inside != 0 : (inside & 1) != 0;
            if (!wasInside && isInside) {
                left = &s;
            } else if (wasInside && !isInside && left) {
                if (left->top != s.top || left->bottom != s.bottom) {
                    // The pointers name the ends of whole edges, not the cut corners, and lead
                    // into the local vertices, so addTrapezoid must not keep them.
                    Trapezoid trap{y,
                                   yb,
                                   &v[left->edge->top],
                                   &v[left->edge->bottom],
                                   &v[s.edge->top],
                                   &v[s.edge->bottom]};
                    addTrapezoid(&trap);
                }
                left = nullptr;
            }
        }

        y = yb;
        // After a band cut short at a crossing, k stays put and the rest of the interval is
        // handled next.
        if (y == ys[k + 1])
            ++k;
    }
    return bounds;
}

QOpenGLTessellator2::Corners QOpenGLTessellator2::corners(const Trapezoid &trapezoid)
{
    constexpr double u = 0.03125;
    Corners c;
    c.top = double(trapezoid.top) * u;
    c.bottom = double(trapezoid.bottom) * u;
    auto edge = [&](const Vertex *a, const Vertex *b, double &topX, double &bottomX) {
        const double x0 = double(a->x) * u, y0 = double(a->y) * u;
        const double x1 = double(b->x) * u, y1 = double(b->y) * u;
        // The minus sign in the slope cancels with y0 - c.top below. An edge from (0, 0) to (2, 4)
        // gives m = -0.5, and at a top of 1 x is 0 - 0.5 * (0 - 1) = 0.5.
        const double m = (x1 - x0) / (y0 - y1);
        topX = x0 + m * (y0 - c.top);
        bottomX = x0 + m * (y0 - c.bottom);
    };
    edge(trapezoid.topLeft, trapezoid.bottomLeft, c.topLeftX, c.bottomLeftX);
    edge(trapezoid.topRight, trapezoid.bottomRight, c.topRightX, c.bottomRightX);
    return c;
}

QOpenGLTrapezoidToArrayTessellator2::~QOpenGLTrapezoidToArrayTessellator2()
{
    std::free(m_vertices);
}

void QOpenGLTrapezoidToArrayTessellator2::tessellate(const QPointF *points, int count, bool winding)
{
    m_size = 0;
    setWinding(winding);
    m_bounds = QTessellator::tessellate(points, count);
}

void QOpenGLTrapezoidToArrayTessellator2::addTrapezoid(Trapezoid *trapezoid)
{
    if (!m_ok)
        return;
    // An empty buffer grows to 512 floats at once. After 41 quads m_size is 492, above 488, so the
    // next quad triples it to 1536. Growth may move the block, which makes earlier results of
    // vertices() stale.
    if (m_size > m_allocated - 24) {
        const int grown = m_allocated * 3 >= 512 ? m_allocated * 3 : 512;
        void *block = std::realloc(m_vertices, size_t(grown) * sizeof(float));
        // A failed realloc leaves the old block alive, so m_vertices is replaced only after the
        // test.
        if (!block) {
            kWarn() << "Tessellator: out of memory for" << grown << "floats; mask quads are incomplete";
            m_ok = false;
            return;
        }
        m_vertices = static_cast<float *>(block);
        m_allocated = grown;
    }
    const Corners c = corners(*trapezoid);
    float *out = m_vertices + m_size;
    const float top = float(c.top), bottom = float(c.bottom);
    out[0] = float(c.topLeftX);     out[1] = top;     out[2] = float(c.topLeftZ);
    out[3] = float(c.topRightX);    out[4] = top;     out[5] = float(c.topRightZ);
    out[6] = float(c.bottomRightX); out[7] = bottom;  out[8] = float(c.bottomRightZ);
    out[9] = float(c.bottomLeftX);  out[10] = bottom; out[11] = float(c.bottomLeftZ);
    m_size += 12;
}

} // namespace kovra
