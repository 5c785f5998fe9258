#include "render/canvas/vertexsnapper.h"

#include "project/project.h"
#include "render/canvas/editset.h"

#include <QVector>

namespace {

constexpr double kThird = 1.0 / 3;
constexpr double kTwoThirds = 2.0 / 3;

void addAll(QSet<QPointF> &set, std::initializer_list<QPointF> points)
{
    for (const QPointF &p : points)
        set.insert(p);
}

} // namespace

void VertexSnapper::rebuild()
{
    targetPoints.clear();
    addAll(targetPoints, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    // Equal borders are not added twice; the set is never emptied.
    targetEdges.insert(QLineF(0, 0, 1, 0));
    targetEdges.insert(QLineF(1, 0, 1, 1));
    targetEdges.insert(QLineF(1, 1, 0, 1));
    targetEdges.insert(QLineF(0, 1, 0, 0));
    if (!m_project)
        return;
    const bool halves = m_project->part2Rules();
    if (halves)
        addAll(targetPoints, {{0, 0.5}, {1, 0.5}, {0.5, 0}, {0.5, 1}, {0.5, 0.5}});
    if (m_project->part3Rules()) {
        addAll(targetPoints, {{kThird, 0}, {kThird, 1}, {kTwoThirds, 0}, {kTwoThirds, 1}, {0, kThird}, {1, kThird},
                              {0, kTwoThirds}, {1, kTwoThirds}, {kThird, kThird}, {kTwoThirds, kThird},
                              {kTwoThirds, kTwoThirds}, {kThird, kTwoThirds}});
        if (halves)
            addAll(targetPoints, {{kThird, 0.5}, {kTwoThirds, 0.5}, {0.5, kThird}, {0.5, kTwoThirds}});
    }
    if (m_project->part4Rules()) {
        addAll(targetPoints, {{0.25, 0}, {0.25, 1}, {0.75, 0}, {0.75, 1}, {0, 0.25}, {1, 0.25}, {0, 0.75},
                              {1, 0.75}, {0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}});
        if (halves)
            addAll(targetPoints, {{0.25, 0.5}, {0.75, 0.5}, {0.5, 0.25}, {0.5, 0.75}});
    }
}

QPointF VertexSnapper::snapOffset(QPointF delta, int entryIndex) const
{
    const QPointF none(kNoneX, kNoneY);
    if (!m_points)
        return none;
    // The dragged points: selection and hover list, each reference once.
    QSet<quint64> seen;
    QSet<QPointF> draggedFrom;
    QVector<QPointF> moved;
    const int refs = m_points->selected.size() + m_points->picked.size();
    seen.reserve(refs);
    draggedFrom.reserve(refs);
    moved.reserve(refs);
    const auto take = [&](const PointRef *r) {
        if (r->entry < 0 || r->entry >= m_points->entries.size() || (entryIndex != -1 && r->entry != entryIndex))
            return;
        const quint64 key = (quint64(quint32(r->entry)) << 33) | (quint64(r->edge) << 32) | quint32(r->index);
        if (seen.contains(key))
            return;
        seen.insert(key);
        const CacheItem *e = m_points->entries[r->entry];
        if (r->index < 0 || r->index >= e->points.size())
            return;
        const ControlPoint &c = e->points[r->index];
        moved.append(c.position + c.dragOffset + delta);
        draggedFrom.insert(c.position);
    };
    for (const PointRef *r : m_points->selected)
        take(r);
    for (const PointRef *r : m_points->picked)
        take(r);
    if (moved.isEmpty())
        return none;
    // Plain scan over every pair; lengths compare in single precision, and a
    // later candidate wins only when strictly shorter.
    float best = 0;
    QPointF result = none;
    bool found = false;
    const auto scan = [&](const QPointF &t) {
        for (const QPointF &n : qAsConst(moved)) {
            const QPointF d = t - n;
            const float length = float(d.x() * d.x() + d.y() * d.y());
            if (!found || length < best) {
                best = length;
                result = d;
                found = true;
            }
        }
    };
    // Nothing snaps to itself or to a point that moves with it: every
    // point at a dragged point's position is left out (one lookup each);
    // the fixed targets always count.
    // A few dragged points are found faster by comparing than by hashing.
    const QList<QPointF> few = draggedFrom.size() <= 16 ? draggedFrom.values() : QList<QPointF>();
    for (const QPointF &t : m_points->pointPositions)
        if (few.isEmpty() ? !draggedFrom.contains(t) : !few.contains(t))
            scan(t);
    for (const QPointF &t : targetPoints)
        scan(t);
    return result;
}
