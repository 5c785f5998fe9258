/*
 * Bends the edges of a four-cornered mesh into cubic curves and writes the lofted points over the
 * grid it is given. Each corner has a touched flag and two offsets, kept as parameters: A leans
 * toward the next corner, B toward the previous one. process refreshes the offsets of untouched
 * corners, turns corners and offsets into nodes, then lofts them plainly or in perspective. Drags
 * come back through moveHandle as offsets from the outline's corners, and adjustHandles shares one
 * curved edge between two new shapes.
 */
#include "geometry/splineedgefx.h"
#include "geometry/area.h"
#include "geometry/mapprimitive.h"
#include "geometry/perspectivecorrector.h"
#include "params/parameter.h"
#include <cmath>

namespace {

constexpr int S = PrimitiveMesh::kStride;

// A static inside a function is built on first use, so the query can be installed whatever the
// order of static initialisation. All instances share it.
std::function<bool()> &inputEditingQuery()
{
    static std::function<bool()> query;
    return query;
}

} // namespace

const QString SplineEdgeFx::kTypeId = QStringLiteral("BEZIERROCESSOR");

SplineEdgeFx::SplineEdgeFx() : Processor(QStringLiteral("Spline"), kTypeId, 4)
{
    static const char *const parts[] = {"A x", "A y", "B x", "B y"};
    for (int c = 0; c < 4; ++c) {
        auto *t = new Parameter(QStringLiteral("p%1 touched").arg(c + 1), Parameter::TYPE_BOOL, false, false,
                                [](const QVariant &) {});
        m_touched[size_t(c)] = t;
        m_parameters << t;
        for (int k = 0; k < 4; ++k) {
            auto *v = new Parameter(QStringLiteral("p%1 %2").arg(c + 1).arg(QLatin1String(parts[k])),
                                    Parameter::TYPE_REAL, false, 0.5, [](const QVariant &) {});
            // Corner c owns values 4 * c to 4 * c + 3, as A x, A y, B x, B y, so corner 2 keeps
            // its B x at index 10. The accessors and moveHandle count on this layout.
            m_handleValues[size_t(4 * c + k)] = v;
            m_parameters << v;
        }
    }
}

void SplineEdgeFx::setInputEditingQuery(std::function<bool()> query)
{
    inputEditingQuery() = std::move(query);
}

bool SplineEdgeFx::isBypassed() const
{
    if (Processor::isBypassed())
        return true;
    for (Parameter *t : m_touched)
        if (t->toBool())
            return false;
    return true;
}

void SplineEdgeFx::setPrimitive(MapPrimitive *primitive)
{
    Processor::setPrimitive(primitive);
    resetHandles();
}

QPointF SplineEdgeFx::handleA(int c) const
{
    return {m_handleValues[size_t(4 * c)]->toDouble(), m_handleValues[size_t(4 * c + 1)]->toDouble()};
}

QPointF SplineEdgeFx::handleB(int c) const
{
    return {m_handleValues[size_t(4 * c + 2)]->toDouble(), m_handleValues[size_t(4 * c + 3)]->toDouble()};
}

void SplineEdgeFx::setHandleA(int c, QPointF offset)
{
    m_handleValues[size_t(4 * c)]->setValue(offset.x());
    m_handleValues[size_t(4 * c + 1)]->setValue(offset.y());
}

void SplineEdgeFx::setHandleB(int c, QPointF offset)
{
    m_handleValues[size_t(4 * c + 2)]->setValue(offset.x());
    m_handleValues[size_t(4 * c + 3)]->setValue(offset.y());
}

bool SplineEdgeFx::isTouched(int c) const
{
    return m_touched[size_t(c)]->toBool();
}

// While the flag is off, resetHandles may overwrite the corner's offsets, so code that stores
// offsets to keep must also switch it on.
void SplineEdgeFx::setTouched(int c, bool on)
{
    m_touched[size_t(c)]->setValue(on);
}

void SplineEdgeFx::resetHandles()
{
    if (!m_primitive || !m_primitive->mesh().built)
        return;
    const int n = MapPrimitive::gridSize(m_primitive->quality());
    const PrimitiveMesh &mesh = m_primitive->mesh();
    const QPointF corner[4] = {mesh.at(n, 0), mesh.at(n, n), mesh.at(0, n), mesh.at(0, 0)};
    for (int c = 0; c < 4; ++c) {
        if (isTouched(c))
            continue;
        const QPointF p = corner[c], next = corner[(c + 1) % 4], prev = corner[(c + 3) % 4];
        // Handles a third of the way to each neighbour give a straight edge. With p at (0, 0) and
        // next at (0.9, 0), A becomes about (0.3, 0), kept as an offset and not a position.
        setHandleA(c, (p + (next - p) * 0.3333333) - p);
        setHandleB(c, (p + (prev - p) * 0.3333333) - p);
    }
}

std::array<QPointF, 4> SplineEdgeFx::outlineCorners() const
{
    // value() yields (0, 0) for missing points, so a short outline still fills the array. A
    // triangle repeats its third corner as the fourth.
    const QPolygonF outline = m_primitive ? m_primitive->outputPolygon() : QPolygonF();
    std::array<QPointF, 4> c{};
    for (int i = 0; i < 4; ++i)
        c[size_t(i)] = outline.value(i);
    if (outline.size() == 3)
        c[3] = outline.value(2);
    return c;
}

void SplineEdgeFx::buildNodes(BezierNode nodes[4]) const
{
    const std::array<QPointF, 4> corner = outlineCorners();
    for (int c = 0; c < 4; ++c) {
        nodes[c].point = corner[size_t(c)];
        nodes[c].handleIn = corner[size_t(c)] + handleB(c);
        nodes[c].handleOut = corner[size_t(c)] + handleA(c);
    }
}

// A negative corner selects all corners. The pointers lead into m_handleStore, which the next call
// overwrites, so callers must neither delete them nor rely on them after that.
QList<ProcessorHandle *> SplineEdgeFx::handles(int corner, int kind)
{
    QList<ProcessorHandle *> list;
    if (kind >= 0 || !m_primitive)
        return list;
    const std::array<QPointF, 4> pos = outlineCorners();
    const int count = std::min(4, m_primitive->cornerCount());
    for (int c = 0; c < count; ++c) {
        if (corner >= 0 && c != corner)
            continue;
        ProcessorHandle &a = m_handleStore[size_t(2 * c)], &b = m_handleStore[size_t(2 * c + 1)];
        a = {this, pos[size_t(c)] + handleA(c), 4 * c, c};
        b = {this, pos[size_t(c)] + handleB(c), 4 * c + 2, c};
        list << &a << &b;
    }
    return list;
}

void SplineEdgeFx::moveHandle(const ProcessorHandle &handle, QPointF position)
{
    // Calling an empty std::function throws, so the query is tested first.
    if (inputEditingQuery() && inputEditingQuery()())
        return;
    const int i = handle.parameterIndex;
    if (i < 0 || i + 1 >= int(m_handleValues.size()))
        return;
    const QPointF offset = position - outlineCorners()[size_t(i / 4)];
    m_handleValues[size_t(i)]->setValue(offset.x());
    m_handleValues[size_t(i + 1)]->setValue(offset.y());
}

void SplineEdgeFx::process(QPointF *grid)
{
    if (!m_primitive)
        return;
    const int n = MapPrimitive::gridSize(m_primitive->quality());
    // Has to run before buildNodes, which reads the offsets: the mesh may have changed since
    // untouched corners were last measured.
    resetHandles();
    BezierNode nodes[4];
    buildNodes(nodes);
    bool touched = false;
    for (int c = 0; c < 4; ++c)
        touched = touched || isTouched(c);
    if (!touched)
        return;
    // Made on first use, as the perspective corrector's.
    if (m_cache.empty())
        m_cache.resize(PrimitiveMesh::kPoints);
    auto *slice = qobject_cast<Area *>(m_primitive);
    PerspectiveCorrector *pc = slice ? slice->perspectiveCorrector() : nullptr;
    if (!pc || pc->isBypassed() || pc->isSkipped()) {
        kovra::loftPlain(nodes, n, n, m_cache.data(), S);
    } else {
        MapPrimitive *p = m_primitive;
        const kovra::QuadMapping quad{[p](QPointF uv) { return p->toArea(uv, false); },
                                      [p](QPointF pt) { return p->fromArea(pt, false); }};
        kovra::loftPerspective(nodes, n, n, pc->vanishingRow(), pc->vanishingColumn(), quad, m_cache.data(), S);
    }
    // The whole cache is copied, so the grid needs room for kPoints points.
    std::copy(m_cache.begin(), m_cache.end(), grid);
}

// The flags go along with the offsets; without them the copy's next resetHandles could replace the
// bent corners.
Processor *SplineEdgeFx::clone() const
{
    auto *copy = new SplineEdgeFx;
    for (size_t i = 0; i < m_handleValues.size(); ++i)
        copy->m_handleValues[i]->copyFrom(*m_handleValues[i]);
    for (size_t i = 0; i < m_touched.size(); ++i)
        copy->m_touched[i]->copyFrom(*m_touched[i]);
    copyBaseTo(copy);
    return copy;
}

// Projects the point onto the edge's segments in turn, and the first one that takes the projection
// decides. With a total length of 4, 2 already passed and the point halfway along a segment of
// length 1, the result is 2.5 / 4 = 0.625.
double SplineEdgeFx::edgePosition(int c, QPointF point) const
{
    if (!m_primitive)
        return 0;
    const PrimitiveContour &outline = m_primitive->contour();
    const int n = MapPrimitive::gridSize(m_primitive->quality());
    if (outline.size() != 4 * n)
        return 0;
    const int e = (c + 3) % 4;
    QVector<QPointF> edge;
    // Edge e starts at contour point e * n. With n = 8 and c = 0, e is 3 and the points run from
    // 24 to 32, where the modulo turns 32 into 0.
    for (int j = 0; j <= n; ++j)
        edge << outline[(e * n + j) % (4 * n)];
    double total = 0;
    for (int j = 1; j <= n; ++j)
        total += std::hypot(edge[j].x() - edge[j - 1].x(), edge[j].y() - edge[j - 1].y());
    if (total <= 0)
        return 0;
    double before = 0;
    for (int j = 1; j <= n; ++j) {
        const QPointF a = edge[j - 1], d = edge[j] - a;
        const double len2 = d.x() * d.x() + d.y() * d.y();
        const double len = std::sqrt(len2);
        if (len2 > 0) {
            const QPointF r = point - a;
            const double t = (r.x() * d.x() + r.y() * d.y()) / len2;
            if (t >= 0 && t < 1)
                return (before + t * len) / total;
        }
        before += len;
    }
    // Beyond the last segment's end: the edge's end.
    return 1;
}

void SplineEdgeFx::adjustHandles(const QPair<MapPrimitive *, MapPrimitive *> &shapes, int, int c, QPointF point)
{
    if (c < 0 || c > 3 || !m_primitive || !shapes.first || !shapes.second)
        return;
    const int e = (c + 3) % 4;
    if (!isTouched(e) && !isTouched(c))
        return;
    const double m = edgePosition(c, point);
    const std::array<QPointF, 4> corner = outlineCorners();
    const QPointF P = corner[size_t(e)], A = P + handleA(e), Q = corner[size_t(c)], B = Q + handleB(c);
    // De Casteljau's split: P (0, 0), A (0, 4), B (4, 4), Q (4, 0) and m = 0.5 give L1 (0, 2), L3
    // (4, 2), M1 (1, 3) and M2 (3, 3). The first shape takes L1 and M1, the second M2 and L3.
    const QPointF L1 = P + (A - P) * m, L2 = A + (B - A) * m, L3 = B + (Q - B) * m;
    const QPointF M1 = L1 + (L2 - L1) * m, M2 = L2 + (L3 - L2) * m;

    auto splineOf = [](MapPrimitive *shape) -> SplineEdgeFx * {
        auto *chain = dynamic_cast<Computer *>(shape->chain());
        return chain ? qobject_cast<SplineEdgeFx *>(chain->processor(kTypeId)) : nullptr;
    };
    shapes.first->updateGeometry();
    shapes.second->updateGeometry();
    if (SplineEdgeFx *first = splineOf(shapes.first)) {
        // In the first shape c is the corner at the cut. Clearing its flag lets resetHandles lay
        // its other handle plainly along the cut; setting both flags then protects the offsets
        // written below.
        first->setTouched(c, false);
        first->resetHandles();
        first->setTouched(c, true);
        first->setTouched(e, true);
        const std::array<QPointF, 4> own = first->outlineCorners();
        first->setHandleB(c, M1 - own[size_t(c)]);
        first->setHandleA(e, L1 - own[size_t(e)]);
    }
    if (SplineEdgeFx *second = splineOf(shapes.second)) {
        // In the second shape the corner at the cut is e, so the roles swap.
        second->setTouched(e, false);
        second->resetHandles();
        second->setTouched(e, true);
        second->setTouched(c, true);
        const std::array<QPointF, 4> own = second->outlineCorners();
        second->setHandleA(e, M2 - own[size_t(e)]);
        second->setHandleB(c, L3 - own[size_t(c)]);
    }
    shapes.first->invalidateGeometry();
    shapes.second->invalidateGeometry();
}
