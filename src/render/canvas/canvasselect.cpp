// Hit testing and the point selection of the canvas.
#include "render/canvas/canvas.h"

#include "geometry/area.h"
#include "geometry/mapprimitive.h"
#include "geometry/primitivecontour.h"
#include "project/project.h"
#include "render/canvas/canvasgeometry.h"

#include <cmath>

using kovra::canvas::distanceToSegment;
using kovra::canvas::hiddenInEditor;

namespace {

// Finds the control points and edges under the pointer and turns them, or whole areas and
// elements, into the canvas's point selection. Picking fills m_current.picked, while the selection
// methods edit m_current.selected; both lists own small refs that name an entry and a point by
// index. Edits that end in selectionEdited() are then carried over to the primitives' own selected
// flags by updateSelection(). Because refs are plain indices, selectedPoints() and
// selectedPrimitives() check their ranges before using them.
constexpr double kPointTolerance = 16;
constexpr double kEdgeTolerance = 12;

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

// Even-odd test over the closed ring of corners: counts the edges to the right of p, and an odd
// count means inside. With no corners the loop does not run and the answer is false.
bool pointInEntry(const QVector<ControlPoint> &points, int cornerCount, QPointF p)
{
    const int n = std::min(cornerCount, int(points.size()));
    int crossings = 0;
    for (int i = 0; i < n; ++i) {
        QPointF a = points[i].position;
        QPointF b = points[(i + 1) % n].position;
        if (a.y() > b.y() || (a.y() == b.y() && a.x() > b.x()))
            std::swap(a, b);
        // Each edge runs from its lower to its higher y and owns only its upper end, so a vertex
        // shared by two edges is not counted twice. For an edge from y 0 to y 1, p.y = 1 counts
        // and p.y = 0 does not. Horizontal edges drop out here.
        if (!(p.y() > a.y() && p.y() <= b.y()))
            continue;
        // Positive when p lies left of the edge: for the edge (1,0)-(1,1) and p = (0.5,0.5) it is
        // 0.5, while the edge (0,0)-(0,1) gives -0.5 and is not counted.
        const double area = (b.x() - a.x()) * (p.y() - a.y()) - (p.x() - a.x()) * (b.y() - a.y());
        if (area > 1e-9)
            ++crossings;
    }
    return crossings % 2 == 1;
}

// Measures the distance to each edge of the closed polygon, where edge i runs from vertex i to the
// next one and the last edge returns to vertex 0. The limit is exclusive, and on a tie the lower
// index stays. A non-null index receives -1 when nothing is near enough.
bool nearestPolygonEdge(const QPolygonF &polygon, QPointF point, double maxDistance, int *index)
{
    float best = 10000000.f;
    int found = -1;
    const int n = polygon.size();
    for (int i = 0; i < n; ++i) {
        const float ax = float(polygon[i].x()), ay = float(polygon[i].y());
        const float bx = float(polygon[(i + 1) % n].x()), by = float(polygon[(i + 1) % n].y());
        const float ex = bx - ax, ey = by - ay;
        const float px = float(point.x()) - ax, py = float(point.y()) - ay;
        const float dot = ex * px + ey * py;
        const float len2 = ex * ex + ey * ey;
        float nx = ax, ny = ay;
        // A zero-length edge has dot and len2 both 0 and lands here, which keeps the division
        // below from ever seeing a zero length.
        if (dot >= len2) {
            nx = bx;
            ny = by;
        } else if (dot > 0) {
            nx = ax + ex * (dot / len2);
            ny = ay + ey * (dot / len2);
        }
        const float d = std::hypot(float(point.x()) - nx, float(point.y()) - ny);
        if (d < maxDistance && d < best) {
            best = d;
            found = i;
        }
    }
    if (index)
        *index = found;
    return found >= 0;
}

// Gives -1 only for certain when there are no entries; without a current primitive it falls back
// to entry 0, so a valid index does not prove that the project has a current element.
int Canvas::currentEntryIndex() const
{
    if (m_current.entries.isEmpty())
        return -1;
    Element *current = m_project ? m_project->currentElement() : nullptr;
    if (!current || !current->isKind(KindPrimitive))
        return 0;
    return entryIndexOf(current->id());
}

CacheItem *Canvas::currentEntry() const
{
    const int i = currentEntryIndex();
    return i >= 0 ? m_current.entries[i] : nullptr;
}

// Returns a default info when the current point's indices are out of range; selectedPoints() tells
// that case by the null primitive. The kind is set to -1 rather than taken from the point.
CanvasPointInfo Canvas::currentPointInfo() const
{
    CanvasPointInfo info;
    const PointRef &cp = m_current.currentPoint;
    if (cp.entry < 0 || cp.entry >= m_current.entries.size())
        return info;
    const CacheItem *e = m_current.entries[cp.entry];
    if (cp.index < 0 || cp.index >= e->points.size())
        return info;
    info.primitive = e->primitive;
    info.contour = e->points[cp.index].contour;
    info.index = e->points[cp.index].index;
    info.kind = -1;
    return info;
}

// An entry that is not in the list is stored as -1, which the readers of the current point treat
// as no point.
void Canvas::setCurrentPoint(CacheItem *entry, bool edge, int index)
{
    m_current.currentPoint = PointRef{int(m_current.entries.indexOf(entry)), edge, index};
}

// Judges by the points' selected flags, not by m_current.selected, so the flags must be up to date
// before the call. An entry without corners counts as fully selected.
bool Canvas::isEntryFullySelected(int entryIndex) const
{
    if (entryIndex < 0 || entryIndex >= m_current.entries.size())
        return false;
    const CacheItem *e = m_current.entries[entryIndex];
    const int n = std::min(e->cornerCount, int(e->points.size()));
    for (int i = 0; i < n; ++i)
        if (!e->points[i].selected)
            return false;
    return true;
}

// Both the edge and the point are converted to view coordinates first, so the tolerance stays the
// same on screen at any zoom.
bool Canvas::isNearEdge(QPointF a, QPointF b, QPointF point) const
{
    return distanceToSegment(mapToView(point), mapToView(a), mapToView(b)) < kEdgeTolerance;
}

// ---- picking ----

void Canvas::pickPoint()
{
    clearRefs(m_current.picked);
    const int current = currentEntryIndex();
    if (current >= 0 && m_project) {
        if (m_project->editMode() == 1) {
            const QPointF view = mapToView(m_pointer);
            const bool solo = m_project->soloEdit();
            // In solo editing only the current entry passes, so both the point search and the
            // outline search below are confined to it.
            const auto passes = [&](int i) {
                const CacheItem *e = m_current.entries[i];
                return e->primitive && !e->primitive->isLocked() && !hiddenInEditor(e->primitive) &&
                       (!solo || i == current);
            };
            for (int i = 0; i < m_current.entries.size(); ++i) {
                if (!passes(i))
                    continue;
                CacheItem *e = m_current.entries[i];
                bool hit = false;
                bool skipping = false;
                int skipContour = 0;
                // Contour points follow the corners in the list. Once one is hit, the rest of its
                // contour is skipped, but the next contour is still searched, so one entry can
                // yield a point from each of several contours.
                for (int k = e->cornerCount; k < e->points.size(); ++k) {
                    const ControlPoint &c = e->points[k];
                    if (skipping && c.contour == skipContour)
                        continue;
                    // The drag offset is added so that a point is hit where it is shown during a
                    // drag, not where it started.
                    if (distance(mapToView(c.position + c.dragOffset), view) < kPointTolerance) {
                        m_current.addPicked(e, false, k);
                        skipping = true;
                        skipContour = c.contour;
                        hit = true;
                    }
                }
                if (solo && hit)
                    break;
            }
            // Only when no point was hit do the outlines of slices count; being near an outline
            // picks all the points of that contour.
            if (m_current.picked.isEmpty()) {
                const bool input = inputMap();
                for (int i = 0; i < m_current.entries.size(); ++i) {
                    if (!passes(i) || !m_current.entries[i]->primitive->isKind(KindSlice))
                        continue;
                    CacheItem *e = m_current.entries[i];
                    auto *area = static_cast<Area *>(e->primitive);
                    const QList<PrimitiveContour *> &contours =
                        input ? area->mappedInputMasks() : area->mappedOutputMasks();
                    for (int n = 0; n < contours.size(); ++n) {
                        QVector<QPointF> outline(contours[n]->begin(), contours[n]->end());
                        mapToView(outline);
                        if (!nearestPolygonEdge(QPolygonF(outline), view, kEdgeTolerance))
                            continue;
                        // Relies on a point's contour number being the position of its outline in
                        // the mask list just walked.
                        for (int k = e->cornerCount; k < e->points.size(); ++k)
                            if (e->points[k].contour == n)
                                m_current.addPicked(e, false, k);
                    }
                }
            }
        } else if (m_project->soloEdit()) {
            pickInEntry(current);
        } else if (pickInEntry(current)) {
            // The current entry goes first and can end the search by returning false. Otherwise
            // the others are tried in list order, so corners of several entries that lie on the
            // same spot are picked together.
            for (int i = 0; i < m_current.entries.size(); ++i)
                if (i != current && !pickInEntry(i))
                    break;
        }
    }
    rebuildPointIndex();
}

// Returns whether the search may go on to other entries, not whether something was hit: an entry
// that cannot be picked, a miss and a corner or edge hit all give true. Only a hit on the label
// gives false.
bool Canvas::pickInEntry(int entryIndex)
{
    if (entryIndex < 0 || entryIndex >= m_current.entries.size())
        return true;
    CacheItem *e = m_current.entries[entryIndex];
    if (!e->editable || !e->drawable || !e->primitive || e->primitive->isLocked() || !e->shownIn(inputMap()) ||
        !m_handlesVisible)
        return true;
    const QPointF view = mapToView(m_pointer);
    // Capped at 4 because the entry's corners array holds four positions.
    const int n = std::min({e->cornerCount, int(e->points.size()), 4});
    // Far from the corners' box nothing of the entry can be hit: every
    // tolerance is 16 px at most, and the label reaches its radius.
    double left = 1e300, right = -1e300, top = 1e300, bottom = -1e300;
    // With no corners the box stays inverted, so the range check below turns the entry away.
    for (int i = 0; i < n; ++i) {
        left = std::min(left, e->corners[i].x());
        right = std::max(right, e->corners[i].x());
        top = std::min(top, e->corners[i].y());
        bottom = std::max(bottom, e->corners[i].y());
    }
    const double reach = std::max(kPointTolerance, e->centerGripRadius);
    if (view.x() < left - reach || view.x() > right + reach || view.y() < top - reach || view.y() > bottom + reach)
        return true;
    if (m_project && m_project->showLabels() && !m_project->manyElements() &&
        distance(view, e->centerGrip) < e->centerGripRadius) {
        // The label stands for the whole entry, so all its corners are picked, and false keeps
        // entries beneath it from being picked too.
        for (int i = 0; i < n; ++i)
            m_current.addPicked(e, false, i);
        return false;
    }
    for (int i = 0; i < n; ++i) {
        if (distance(view, e->corners[i]) < kPointTolerance) {
            m_current.addPicked(e, false, i);
            return true;
        }
        const int next = (i + 1) % n;
        // The start corner has already been ruled out above. If the pointer is within reach of the
        // end corner, the edge is passed over so that the corner itself can win in the next round.
        if (distanceToSegment(view, e->corners[i], e->corners[next]) < kEdgeTolerance &&
            distance(view, e->corners[next]) >= kPointTolerance) {
            // The edge ref names only its start corner, so the end corner is added as a point of
            // its own; for edge 3 of 4 that is corner 0.
            m_current.addPicked(e, true, i);
            m_current.addPicked(e, false, next);
            return true;
        }
    }
    return true;
}

// ---- selection ----

bool Canvas::entryTakesPart(int i) const
{
    // Indexes without a check, so i must be a valid entry index. Only children of the edited group
    // take part, and in solo editing only the current one of them.
    const CacheItem *e = m_current.entries[i];
    if (!e->primitive || e->primitive->parentId() != m_editedGroup)
        return false;
    return !(m_project && m_project->soloEdit() && i != currentEntryIndex());
}

// Appends a new ref owned by the list, without looking for an equal one already there.
void Canvas::addSelected(int entry, bool edge, int index)
{
    m_current.selected.append(new PointRef{entry, edge, index});
}

// The order matters: updateSelection() reads the points' selected flags, while the edits before
// this call change only the list of refs.
void Canvas::selectionEdited()
{
    rebuildPointHash();
    updateSelection();
}

void Canvas::selectAllPoints()
{
    const bool masks = m_project && m_project->editMode() == 1;
    for (int i = 0; i < m_current.entries.size(); ++i) {
        const CacheItem *e = m_current.entries[i];
        if (!e->primitive || e->primitive->parentId() != m_editedGroup)
            continue;
        // In edit mode 1 the contour points of the current element are taken, otherwise the
        // corners. Kinds are bits, so a mask of 3 would let both Corner (1) and ContourPoint (2)
        // through.
        if (masks) {
            if (e->primitive != m_project->currentElement())
                continue;
            for (int k = e->cornerCount; k < e->points.size(); ++k)
                if (e->points[k].kind & m_selectableKinds)
                    addSelected(i, false, k);
        } else {
            if (m_project && m_project->soloEdit() && i != currentEntryIndex())
                continue;
            for (int k = 0; k < e->cornerCount && k < e->points.size(); ++k)
                if (e->points[k].kind & m_selectableKinds)
                    addSelected(i, false, k);
        }
    }
    selectionEdited();
}

// Adds every selectable point of the taking-part entries that `inside` accepts.
template <typename Inside>
static void selectWhere(Canvas *canvas, EditSet &set, int kinds, Inside inside)
{
    for (int i = 0; i < set.entries.size(); ++i) {
        if (!canvas->entryTakesPart(i))
            continue;
        const CacheItem *e = set.entries[i];
        // Tests the stored position without the drag offset, and adds to the selection without
        // clearing it.
        for (int k = 0; k < e->points.size(); ++k)
            if ((e->points[k].kind & kinds) && inside(e->points[k].position))
                set.selected.append(new PointRef{i, false, k});
    }
}

void Canvas::selectPointsInRect(const QRectF &rect)
{
    // A rectangle without area leaves the selection as it is. Negative sizes, from dragging left
    // or up, pass this check and are normalized next.
    if (rect.width() == 0 || rect.height() == 0)
        return;
    const QRectF r = rect.normalized();
    selectWhere(this, m_current, m_selectableKinds, [&r](QPointF p) {
        return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
    });
    selectionEdited();
}

void Canvas::selectPointsInPolygon(const QPolygonF &polygon)
{
    // A closed triangle has four points when its first is repeated at the end; anything shorter
    // selects nothing.
    if (polygon.size() < 4)
        return;
    selectWhere(this, m_current, m_selectableKinds,
                [&polygon](QPointF p) { return polygon.containsPoint(p, Qt::WindingFill); });
    selectionEdited();
}

// Works in the opposite direction to updateSelection(): here the primitives' selected flags are
// the input and the corner refs follow them, so the flags are not written back and the signal is
// emitted directly.
void Canvas::selectPointsOfElements(const QList<Element *> &elements)
{
    for (int i = 0; i < m_current.entries.size(); ++i) {
        const CacheItem *e = m_current.entries[i];
        if (!e->primitive || !elements.contains(e->primitive))
            continue;
        const int n = std::min(e->cornerCount, int(e->points.size()));
        if (e->primitive->isSelected()) {
            for (int k = 0; k < n; ++k)
                addSelected(i, false, k);
        } else {
            // Walks backwards so that removing a ref does not shift those still to be visited.
            for (int s = m_current.selected.size() - 1; s >= 0; --s) {
                const PointRef *r = m_current.selected[s];
                if (r->entry == i && !r->edge && r->index < n)
                    delete m_current.selected.takeAt(s);
            }
        }
    }
    rebuildPointHash();
    emit selectionChanged();
}

// Makes a primitive selected exactly when its entry is fully selected, and moves the current
// element on when it is itself only partly selected. Suppose A is current with 3 of 4 corners
// selected while B and C are full: A loses its flag, B becomes current and C is flagged selected.
// The signal goes out once, and only if something changed.
void Canvas::updateSelection()
{
    if (!m_project)
        return;
    Element *current = m_project->currentElement();
    bool currentPartly = false;
    for (int i = 0; i < m_current.entries.size() && !currentPartly; ++i)
        currentPartly = current && m_current.entries[i]->primitive == current && !isEntryFullySelected(i);
    bool changed = false;
    bool madeCurrent = false;
    for (int i = 0; i < m_current.entries.size(); ++i) {
        MapPrimitive *p = m_current.entries[i]->primitive;
        if (!p)
            continue;
        const bool full = isEntryFullySelected(i);
        // Only the first full entry takes over. Since this resets the other flags, later full
        // entries are set again by the comparison below; entries before it were not full and need
        // nothing more.
        if (full && currentPartly && !madeCurrent) {
            madeCurrent = true;
            if (Element *target = m_project->element(p->id()); target && target != current) {
                // Sets every selected flag to "is current" and announces it.
                m_project->setCurrentElementById(target->id());
                changed = true;
            }
            continue;
        }
        if (p->isSelected() != full) {
            p->setSelected(full);
            emit p->selectedChanged();
            changed = true;
        }
    }
    if (changed)
        emit selectionChanged();
}

// Replaces the selection with the current entry's corners, whatever kinds are selectable. Acts
// only in edit mode 0 and while the selection is not locked.
void Canvas::selectCurrentPrimitivePoints()
{
    if (!m_project || m_project->editMode() != 0 || m_selectionLock)
        return;
    clearRefs(m_current.selected);
    const int i = currentEntryIndex();
    if (i >= 0) {
        const CacheItem *e = m_current.entries[i];
        for (int k = 0; k < e->cornerCount && k < e->points.size(); ++k)
            addSelected(i, false, k);
    }
    selectionEdited();
}

// Widens the current point to its whole contour. The indices are checked before the old selection
// is cleared, so an invalid current point leaves it intact.
void Canvas::selectPointGroup()
{
    if (!m_project || m_project->editMode() != 1 || m_selectionLock)
        return;
    const PointRef cp = m_current.currentPoint;
    if (cp.entry < 0 || cp.entry >= m_current.entries.size())
        return;
    const CacheItem *e = m_current.entries[cp.entry];
    if (cp.index < 0 || cp.index >= e->points.size())
        return;
    const int contour = e->points[cp.index].contour;
    clearRefs(m_current.selected);
    for (int k = 0; k < e->points.size(); ++k)
        if (e->points[k].contour == contour)
            addSelected(cp.entry, false, k);
    selectionEdited();
}

void Canvas::clearPointSelection()
{
    if (m_selectionLock)
        return;
    clearRefs(m_current.selected);
    selectionEdited();
}

// Removes at most one ref per call. For an edge, indexOfSelected() may find a ref to one of its
// end corners instead of the edge itself. The primitives' selected flags are not updated here.
void Canvas::toggleCurrentPoint()
{
    const PointRef cp = m_current.currentPoint;
    if (cp.entry >= 0) {
        const int found = m_current.indexOfSelected(cp);
        if (found >= 0)
            delete m_current.selected.takeAt(found);
        else
            addSelected(cp.entry, cp.edge, cp.index);
    }
    rebuildPointHash();
}

// Without toggle the picked refs replace the selection; with it each picked ref flips. Selected
// points 0 and 1 with picked 1 and 2 become 0 and 2. Refs match only when entry, edge flag and
// index are all equal.
void Canvas::mergePickedIntoSelection(bool toggle)
{
    if (!toggle) {
        clearRefs(m_current.selected);
        // Copied rather than shared, because each list deletes its own refs.
        for (const PointRef *r : m_current.picked)
            m_current.selected.append(new PointRef(*r));
    } else {
        for (const PointRef *r : QList<PointRef *>(m_current.picked)) {
            bool removed = false;
            for (int s = m_current.selected.size() - 1; s >= 0; --s)
                if (*m_current.selected[s] == *r) {
                    delete m_current.selected.takeAt(s);
                    removed = true;
                }
            if (!removed)
                m_current.selected.append(new PointRef(*r));
        }
    }
    rebuildPointHash();
}

QList<CanvasPointInfo> Canvas::selectedPoints() const
{
    QList<CanvasPointInfo> out;
    for (const PointRef *r : m_current.selected) {
        if (r->entry < 0 || r->entry >= m_current.entries.size())
            continue;
        const CacheItem *e = m_current.entries[r->entry];
        if (r->index < 0 || r->index >= e->points.size())
            continue;
        const ControlPoint &c = e->points[r->index];
        out.append(CanvasPointInfo{e->primitive, c.contour, c.index, c.kind});
    }
    // With nothing usable selected, the current point stands in, recognizable by its kind of -1.
    if (out.isEmpty() && m_current.currentPoint.entry >= 0) {
        const CanvasPointInfo info = currentPointInfo();
        if (info.primitive)
            out.append(info);
    }
    return out;
}

// With anyPoint one valid ref is enough; otherwise every corner of the entry must be named by some
// ref.
QSet<MapPrimitive *> Canvas::selectedPrimitives(bool anyPoint) const
{
    QSet<MapPrimitive *> out;
    QHash<int, QSet<int>> corners;
    for (const PointRef *r : m_current.selected) {
        if (r->entry < 0 || r->entry >= m_current.entries.size())
            continue;
        const CacheItem *e = m_current.entries[r->entry];
        if (!e->primitive || r->index < 0 || r->index >= e->points.size())
            continue;
        if (anyPoint)
            out.insert(e->primitive);
        else if (r->index < e->cornerCount)
            corners[r->entry].insert(r->index);
    }
    // The sets count each corner once, so refs to 0, 1, 1 and 3 make three corners, and an entry
    // with four is left out.
    for (auto it = corners.begin(); it != corners.end(); ++it)
        if (it.value().size() >= m_current.entries[it.key()]->cornerCount)
            out.insert(m_current.entries[it.key()]->primitive);
    return out;
}
