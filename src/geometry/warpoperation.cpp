/*
 * Deforms a slice's grid by lofting bezier patches around handles that are dragged from an origin
 * to a target. A call to apply turns the area into grid bounds in a Context, and evaluate in the
 * subclass snaps handles to grid nodes and splits the area into patches. Each patch writes
 * displacements into a separate field, which apply adds to the grid at the end, so all patches of
 * one operation see the same unmoved grid. Patches also write handle positions back for drawing.
 * Reading and saving share one fixed order of values.
 */
#include "geometry/warpoperation.h"
#include <QDataStream>
#include <QDebug>
#include <QtMath>
#include <cmath>
#include <vector>
#include "geometry/area.h"
#include "geometry/bezierloft.h"
#include "geometry/mapprimitive.h"
#include "core/msglog.h"
#include "geometry/objectfactory.h"

namespace {

// Row stride of the grid arrays. It stays the same for every segment count n, so node (r, c) is at
// r * S + c.
constexpr int S = PrimitiveMesh::kStride;

int roundNode(double v)
{
    // Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2, where std::round would
    // give -3.
    return int(std::floor(v + 0.5));
}

double length(QPointF p)
{
    return std::hypot(p.x(), p.y());
}

QPointF mul(QPointF p, QSizeF s)
{
    return {p.x() * s.width(), p.y() * s.height()};
}

QPointF div(QPointF p, QSizeF s)
{
    return {p.x() / s.width(), p.y() / s.height()};
}

} // namespace

// Stored tangent angles turn counter-clockwise with y pointing up; QLineF
// angles are measured with y pointing down and would turn them the other way.
QPointF scaleRotatePoint(QPointF from, QPointF to, double factor, double angle)
{
    const QPointF d = to - from;
    if (d.isNull())
        return from;
    // For example, from (0, 0), to (1, 0), factor 2 and angle 90 give (0, 2).
    const double a = qDegreesToRadians(angle);
    const double c = std::cos(a) * factor, s = std::sin(a) * factor;
    return from + QPointF(d.x() * c - d.y() * s, d.x() * s + d.y() * c);
}

// The names must equal the className() of each type, since WarpMatrixParameter stores that and
// passes it to the factory on loading.
void registerWarpOperationClasses(ObjectFactory *factory)
{
    factory->registerClass(QStringLiteral("PointWarpOperation"), PointWarpOperation::staticMetaObject);
    factory->registerClass(QStringLiteral("LineWarpOperation"), LineWarpOperation::staticMetaObject);
    factory->registerClass(QStringLiteral("RectWarpOperation"), RectWarpOperation::staticMetaObject);
}

// Stream --------------------------------------------------------------------

void WarpOperation::save(QDataStream &stream) const
{
    // The number of handles is not written, because the class fixes it. Tangents follow all handle
    // records rather than sitting inside them, so data without tangents has the same beginning.
    QList<WarpHandle *> hs = const_cast<WarpOperation *>(this)->handles();
    stream << m_area;
    for (const WarpHandle *h : hs)
        stream << h->origin << h->target << h->handleTension;
    for (const WarpHandle *h : hs)
        for (const QPointF &t : h->tangents)
            stream << t;
    stream << qint32(m_mode) << m_tension;
}

void WarpOperation::read(QDataStream &stream, quint32 version)
{
    const QList<WarpHandle *> hs = handles();
    stream >> m_area;
    for (WarpHandle *h : hs)
        stream >> h->origin >> h->target >> h->handleTension;
    // Older data ends after the handle records; tangents then stay zero, and mode and tension keep
    // their member defaults.
    if (version > kWarpTangentsVersion) {
        for (WarpHandle *h : hs)
            for (QPointF &t : h->tangents)
                stream >> t;
        qint32 mode = 1;
        stream >> mode >> m_tension;
        m_mode = mode;
    }
    dropNonFiniteValues();
}

// A damaged file may hold values that are not numbers: they would spread
// through the grid and be saved again.
void WarpOperation::dropNonFiniteValues()
{
    const auto finite = [](QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); };
    bool dropped = false;
    const QRectF a = m_area;
    if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(a.width()) || !std::isfinite(a.height())) {
        m_area = QRectF(0, 0, 1, 1);
        dropped = true;
    }
    if (!std::isfinite(m_tension)) {
        m_tension = 1.0;
        dropped = true;
    }
    for (WarpHandle *h : handles()) {
        // The origin is repaired before the target, so the target can fall back on a finite
        // origin. A handle with one bad end ends up with no displacement.
        if (!finite(h->origin)) {
            h->origin = finite(h->target) ? h->target : QPointF();
            dropped = true;
        }
        if (!finite(h->target)) {
            h->target = h->origin;
            dropped = true;
        }
        if (!std::isfinite(h->handleTension)) {
            h->handleTension = 1.0;
            dropped = true;
        }
        for (QPointF &t : h->tangents)
            if (!finite(t)) {
                t = QPointF();
                dropped = true;
            }
    }
    if (dropped)
        kWarn() << "Warp operation: values that are not finite numbers are reset";
}

// The read call belongs in the subclass constructors: it uses the virtual handles(), which is pure
// in the base, and m_handles is already constructed by this point.
PointWarpOperation::PointWarpOperation(QDataStream &stream, quint32 version) { read(stream, version); }
LineWarpOperation::LineWarpOperation(QDataStream &stream, quint32 version) { read(stream, version); }
RectWarpOperation::RectWarpOperation(QDataStream &stream, quint32 version) { read(stream, version); }

// Evaluation ----------------------------------------------------------------

QPointF WarpOperation::Context::nodeOf(const WarpHandle &h, int &row, int &col) const
{
    // Searches the grid as it stands, including what earlier operations did to it. The strict
    // comparison keeps the first node in row order on a tie, and node (0, 0) is the result if no
    // distance qualifies.
    const QPointF p = slice->toArea(h.origin, false);
    double best = 10000000.0;
    row = col = 0;
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c) {
            const QPointF d = grid[r * S + c] - p;
            const double d2 = d.x() * d.x() + d.y() * d.y();
            if (d2 < best) {
                best = d2;
                row = r;
                col = c;
            }
        }
    return grid[row * S + col];
}

QPointF WarpOperation::Context::displacement(const WarpHandle &h) const
{
    return slice->toArea(h.target, false) - slice->toArea(h.origin, false);
}

WarpOperation::Corner WarpOperation::moving(WarpHandle *h, int row, int col, const Context &ctx) const
{
    Corner c;
    c.row = row;
    c.col = col;
    c.displacement = ctx.displacement(*h);
    for (int i = 0; i < 4; ++i)
        c.tangents[i] = h->tangents[i];
    c.tension = h->handleTension;
    // The handle pointer lets patch report the final node and tangent positions back to the
    // handle.
    c.handle = h;
    return c;
}

QRect WarpOperation::gridRect(int n) const
{
    // Built from two corner points, so right() and bottom() are node indices and width() is one
    // more than the segments spanned. With n = 8, an area from 0.25 to 0.75 gives 2 to 6, and
    // setAreaFromGrid turns that back into 0.25 to 0.75.
    return QRect(QPoint(roundNode(m_area.left() * n), roundNode(m_area.top() * n)),
                 QPoint(roundNode((m_area.x() + m_area.width()) * n), roundNode((m_area.y() + m_area.height()) * n)));
}

void WarpOperation::setAreaFromGrid(const QRect &rect, int n)
{
    if (n <= 0)
        return;
    m_area = QRectF(QPointF(double(rect.left()) / n, double(rect.top()) / n),
                    QPointF(double(rect.right()) / n, double(rect.bottom()) / n));
    qDebug() << "QRect:" << rect << " size:" << n << " bottom:" << rect.bottom();
    qDebug() << "QRectF:" << m_area;
}

void WarpOperation::apply(MapPrimitive *slice)
{
    // The grid is the slice's own mesh: apply outside a chain run edits it in place.
    apply(slice, const_cast<QPointF *>(slice->mesh().grid.data()));
}

void WarpOperation::apply(MapPrimitive *slice, QPointF *grid)
{
    if (!slice || !grid)
        return;
    // An Area supplies its current target size; for other slices the size last given to update
    // remains in use.
    if (auto *area = qobject_cast<Area *>(slice))
        m_size = area->targetSize();
    // Starts at zero, so nodes that no patch covers keep their position.
    std::vector<QPointF> field(static_cast<size_t>(PrimitiveMesh::kPoints));
    Context ctx;
    ctx.slice = slice;
    ctx.grid = grid;
    ctx.field = field.data();
    ctx.n = MapPrimitive::gridSize(slice->quality());
    const int n = ctx.n;
    // The bounds are clamped to the grid because patch uses them as array indices.
    ctx.left = qBound(0, roundNode(m_area.x() * n), n);
    ctx.top = qBound(0, roundNode(m_area.y() * n), n);
    ctx.right = qBound(0, roundNode((m_area.x() + m_area.width()) * n), n);
    ctx.bottom = qBound(0, roundNode((m_area.y() + m_area.height()) * n), n);
    evaluate(ctx);
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c)
            grid[r * S + c] += field[size_t(r * S + c)];
}

// Lofts one rectangle of nodes and stores how far the surface departs from the unmoved one.
// Corners come in the order bottom left, bottom right, top right, top left, where bottom is the
// larger row. An empty rectangle is skipped, which happens when a handle sits on the area's
// border.
void WarpOperation::patch(Context &ctx, int left, int top, int right, int bottom, Corner c[4]) const
{
    const int len = right - left, cnt = bottom - top;
    if (len <= 0 || cnt <= 0)
        return;
    const QSizeF size = m_size.isEmpty() ? QSizeF(1, 1) : QSizeF(m_size);
    const int rows[4] = {bottom, bottom, top, top}, cols[4] = {left, right, right, left};
    QPointF q[4];
    for (int k = 0; k < 4; ++k)
        q[k] = ctx.grid[rows[k] * S + cols[k]];
    // Neighbour and tangent direction of each node's incoming and outgoing
    // control point, as the loft reads them.
    const int inNext[4] = {3, 0, 1, 2}, inDir[4] = {2, 3, 0, 1};
    const int outNext[4] = {1, 2, 3, 0}, outDir[4] = {1, 2, 3, 0};
    // Places a control point on the line to the neighbour, then applies the handle's tangent. For
    // corner 0, the incoming one looks to corner 3 in direction 2 (-row) and the outgoing one to
    // corner 1 in direction 1 (+column).
    const auto control = [&](int k, int next, int dir) {
        const QPointF pp = mul(q[k], size), qp = mul(q[next], size);
        double frac = c[k].tension / 3.0;
        if (m_mode == 1) {
            const double plain = length(qp - pp);
            const double moved = length(mul(q[next] + c[next].displacement, size) - mul(q[k] + c[k].displacement, size));
            // Rescales the third to the distance after the move. With tension 1, corners 300 apart
            // that end up 450 apart give 1/3 * 1.5 = 0.5, so the arm is 150, a third of the new
            // distance. Coincident corners would divide by zero and keep the plain fraction.
            frac *= plain > 0 ? moved / plain : 1.0;
        }
        const QPointF cp = div(pp + (qp - pp) * frac, size);
        const QPointF t = c[k].tangents[dir];
        return scaleRotatePoint(q[k], cp, 1 + t.x() * c[k].tension, t.y() * c[k].tension);
    };
    BezierNode nodes[4];
    for (int k = 0; k < 4; ++k) {
        const QPointF d = c[k].displacement;
        nodes[k].point = q[k] + d;
        nodes[k].handleIn = control(k, inNext[k], inDir[k]) + d;
        nodes[k].handleOut = control(k, outNext[k], outDir[k]) + d;
    }
    std::vector<QPointF> surface(static_cast<size_t>(PrimitiveMesh::kPoints));
    if (m_mode == 1)
        kovra::loftPixels(nodes, len, cnt, size, surface.data(), S);
    else
        kovra::loftPlain(nodes, len, cnt, surface.data(), S);
    for (int k = 0; k <= cnt; ++k) {
        const double v = double(k) / cnt;
        // The reference is the bilinear blend of the four unmoved corners, with row 0 at the top
        // edge. Storing the difference from it lets apply add the warp on top of deformation
        // already in the grid.
        const QPointF l = q[3] + (q[0] - q[3]) * v, r = q[2] + (q[1] - q[2]) * v;
        for (int i = 0; i <= len; ++i) {
            const QPointF ref = l + (r - l) * (double(i) / len);
            const QPointF d = surface[size_t(k * S + i)] - ref;
            // Assigned rather than added, so nodes on an edge shared by two patches are not
            // displaced twice. A non-finite result becomes no displacement.
            ctx.field[(top + k) * S + left + i] = (std::isfinite(d.x()) && std::isfinite(d.y())) ? d : QPointF();
        }
    }
    for (int k = 0; k < 4; ++k) {
        WarpHandle *h = c[k].handle;
        if (!h)
            continue;
        h->nodeView = ctx.slice->fromArea(nodes[k].point, false);
        // One patch knows two of a handle's four directions; the neighbouring patches around the
        // same node fill in the others.
        h->tangentView[inDir[k]] = ctx.slice->fromArea(nodes[k].handleIn, false);
        h->tangentView[outDir[k]] = ctx.slice->fromArea(nodes[k].handleOut, false);
    }
}

namespace {

WarpOperation::Corner still(int row, int col, double tension)
{
    WarpOperation::Corner c;
    c.row = row;
    c.col = col;
    c.tension = tension;
    return c;
}

} // namespace

// Surrounds the inner corners with eight patches whose outer corners do not move, so the warp
// fades out towards the area's border. The corners must form an upright rectangle in grid nodes:
// the top middle patch, for instance, takes its lower edge from tl.row alone. The operation's
// tension applies to the still corners, while inner corners bring their own.
void WarpOperation::ninePatch(Context &ctx, Corner &bl, Corner &br, Corner &tr, Corner &tl) const
{
    const double t = m_tension;
    const int L = ctx.left, T = ctx.top, R = ctx.right, B = ctx.bottom;
    auto run = [&](int left, int top, int right, int bottom, Corner c0, Corner c1, Corner c2, Corner c3) {
        Corner c[4] = {c0, c1, c2, c3};
        patch(ctx, left, top, right, bottom, c);
    };
    run(L, bl.row, bl.col, B, still(B, L, t), still(B, bl.col, t), bl, still(bl.row, L, t));
    run(br.col, br.row, R, B, still(B, br.col, t), still(B, R, t), still(br.row, R, t), br);
    run(bl.col, bl.row, br.col, B, still(B, bl.col, t), still(B, br.col, t), br, bl);
    run(L, T, tl.col, tl.row, still(tl.row, L, t), tl, still(T, tl.col, t), still(T, L, t));
    run(L, tl.row, bl.col, bl.row, still(bl.row, L, t), bl, tl, still(tl.row, L, t));
    run(tr.col, T, R, tr.row, tr, still(tr.row, R, t), still(T, R, t), still(T, tr.col, t));
    run(tl.col, T, tr.col, tl.row, tl, tr, still(T, tr.col, t), still(T, tl.col, t));
    run(br.col, tr.row, R, br.row, br, still(br.row, R, t), still(tr.row, R, t), tr);
    run(tl.col, tl.row, br.col, br.row, bl, br, tr, tl);
}

// Splits the area into four patches that meet at the handle's node, with every other corner still.
void PointWarpOperation::evaluate(Context &ctx)
{
    int r = 0, c = 0;
    ctx.nodeOf(m_handles[0], r, c);
    const Corner m = moving(&m_handles[0], r, c, ctx);
    const double t = m_tension;
    const int L = ctx.left, T = ctx.top, R = ctx.right, B = ctx.bottom;
    Corner a[4] = {still(B, L, t), still(B, c, t), m, still(r, L, t)};
    patch(ctx, L, r, c, B, a);
    Corner b[4] = {still(B, c, t), still(B, R, t), still(r, R, t), m};
    patch(ctx, c, r, R, B, b);
    Corner d[4] = {still(r, L, t), m, still(T, c, t), still(T, L, t)};
    patch(ctx, L, T, c, r, d);
    Corner e[4] = {m, still(r, R, t), still(T, R, t), still(T, c, t)};
    patch(ctx, c, T, R, r, e);
}

void RectWarpOperation::evaluate(Context &ctx)
{
    int r0 = 0, c0 = 0, r2 = 0, c2 = 0;
    // Handles 0 and 2 fix the rows and columns of the rectangle. Handles 1 and 3 take the
    // remaining two corners and contribute their displacement, tangents and tension, not a node
    // search of their own.
    ctx.nodeOf(m_handles[0], r0, c0);
    ctx.nodeOf(m_handles[2], r2, c2);
    Corner inner[4] = {moving(&m_handles[0], r0, c0, ctx), moving(&m_handles[1], r0, c2, ctx),
                       moving(&m_handles[2], r2, c2, ctx), moving(&m_handles[3], r2, c0, ctx)};
    const auto nearest = [&inner](int row, int col) {
        int best = 0;
        long bestD = -1;
        for (int k = 0; k < 4; ++k) {
            const long dr = inner[k].row - row, dc = inner[k].col - col;
            const long d = dr * dr + dc * dc;
            if (bestD < 0 || d <= bestD) {
                bestD = d;
                best = k;
            }
        }
        return best;
    };
    // Assigns handles to corners by position, since handle 0 need not be at the bottom left. With
    // nodes at rows 2 (handle 0) and 6, columns 2 (handle 0) and 6, in an area from 0 to 8, corner
    // (8, 0) is 8 from handle 3 and 40 from handle 0 in squared distance, so handle 3 becomes bl.
    // The later handle wins a tie.
    Corner bl = inner[nearest(ctx.bottom, ctx.left)], br = inner[nearest(ctx.bottom, ctx.right)];
    Corner tr = inner[nearest(ctx.top, ctx.right)], tl = inner[nearest(ctx.top, ctx.left)];
    ninePatch(ctx, bl, br, tr, tl);
}

void LineWarpOperation::evaluate(Context &ctx)
{
    int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    ctx.nodeOf(m_handles[0], r1, c1);
    ctx.nodeOf(m_handles[1], r2, c2);
    const int l = std::min(c1, c2), r = std::max(c1, c2), t = std::min(r1, r2), b = std::max(r1, r2);
    const double W = r - l + 1, H = b - t + 1;
    // Yields the moving corner if a handle's node is at this position and a still one otherwise.
    // Handles that share a row or column make all four corners moving.
    const auto make = [&](int row, int col, bool &isNode) {
        isNode = true;
        if (row == r1 && col == c1)
            return moving(&m_handles[0], row, col, ctx);
        if (row == r2 && col == c2)
            return moving(&m_handles[1], row, col, ctx);
        isNode = false;
        return still(row, col, 1.0);
    };
    bool nBL = false, nBR = false, nTR = false, nTL = false;
    Corner bl = make(b, l, nBL), br = make(b, r, nBR), tr = make(t, r, nTR), tl = make(t, l, nTL);
    // Falls linearly from the neighbour to zero at the grid rectangle's side;
    // a neighbour on that side already gives nothing.
    const auto falloff = [](double span, int distance) {
        // For example, handle rows 2 and 4 with the bottom at 8 give bl a factor of 1 - 2 / 6, or
        // two thirds of the displacement of tl before weighting.
        return distance != 0 ? 1.0 - span / std::abs(distance) : 0.0;
    };
    const double w4 = std::pow(W - 1, 4), h4 = std::pow(H - 1, 4);
    // Both spans zero means coincident nodes: weigh both neighbours alike.
    const double g = (w4 + h4) > 0 ? w4 / (h4 + w4) : 0.5;
    const Corner obl = bl, obr = br, otr = tr, otl = tl;
    // When a corner needs filling, the handles sit on the opposite diagonal, so both neighbours
    // used here are handle corners.
    if (!nBL)
        bl.displacement = g * otl.displacement * falloff(H - 1, ctx.bottom - otl.row) +
                          (1 - g) * obr.displacement * falloff(W - 1, ctx.left - obr.col);
    if (!nBR)
        br.displacement = g * otr.displacement * falloff(H - 1, ctx.bottom - otr.row) +
                          (1 - g) * obl.displacement * falloff(W - 1, ctx.right - obl.col);
    if (!nTR)
        tr.displacement = g * obr.displacement * falloff(H - 1, ctx.top - obr.row) +
                          (1 - g) * otl.displacement * falloff(W - 1, ctx.right - otl.col);
    if (!nTL)
        tl.displacement = g * obl.displacement * falloff(H - 1, ctx.top - obl.row) +
                          (1 - g) * otr.displacement * falloff(W - 1, ctx.left - otr.col);
    ninePatch(ctx, bl, br, tr, tl);
}
