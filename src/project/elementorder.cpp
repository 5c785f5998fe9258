// Drawing order of the element tree and the structural moves: one place up
// or down, and the explorer's drops before, after and inside an element.

#include <QMutexLocker>
#include <QSet>
#include <algorithm>

#include "geometry/mapprimitive.h"
#include "project/project.h"

namespace {

// The group that holds `e`, or null for a top-level element.
Element *groupOf(const Project &project, const Element *e)
{
    return e->parentId() == -1 ? nullptr : project.element(e->parentId());
}

// True when `e` or one of its ancestors is among `ids`. A looped chain from
// a broken file ends at the first repeat.
bool insideDragged(const Project &project, const Element *e, const QList<int> &ids)
{
    QSet<int> seen;
    while (e && !seen.contains(e->id())) {
        if (ids.contains(e->id()))
            return true;
        seen.insert(e->id());
        e = groupOf(project, e);
    }
    return false;
}

} // namespace

QMutex *Project::renderMutex() const { return m_workContext ? m_workContext->renderMutex() : nullptr; }

void Project::updateOrder()
{
    QMutexLocker lock(renderMutex());
    if (m_workContext)
        m_workContext->setOrderChanged(true);

    // Equal keys (a drop gives all dragged elements one key) keep the order
    // they were drawn in; elements new to the top level follow by id.
    QHash<const Element *, int> drawnAt;
    int position = 0;
    for (const Element *e : qAsConst(m_order))
        drawnAt.insert(e, position++);
    QList<Element *> top;
    for (Element *e : qAsConst(m_elements))
        if (e->parentId() == -1)
            top.append(e);
    std::sort(top.begin(), top.end(), [&](const Element *a, const Element *b) {
        if (a->orderKey() != b->orderKey())
            return a->orderKey() < b->orderKey();
        const int pa = drawnAt.value(a, INT_MAX), pb = drawnAt.value(b, INT_MAX);
        if (pa != pb)
            return pa < pb;
        return a->id() < b->id();
    });

    // The table takes the renumbered keys, so that "last key + 10" always
    // lands on top.
    m_order.clear();
    int slice = 0;
    for (int j = 0; j < top.size(); ++j) {
        Element *e = top[j];
        if (e->isKind(KindSlice)) {
            numberSlice(e, slice);
            ++slice;
        }
        if (e->isKind(KindPrimitive))
            static_cast<MapPrimitive *>(e)->setCornerRanges(m_targetSize);
        e->setOrderKey(j * 100);
        m_order.insert(j * 100, e);
    }
}

void Project::appendOrdered(Element *element, QList<Element *> &out, int depth) const
{
    out.append(element);
    // A looped tree from a broken file ends at the first repeat.
    if (depth > m_elements.size())
        return;
    for (Element *child : element->sortedChildren())
        if (!out.contains(child))
            appendOrdered(child, out, depth + 1);
}

QList<Element *> Project::orderedElements(bool topLevelOnly) const
{
    QList<Element *> out;
    const QMultiMap<int, Element *> order = m_order;
    for (Element *e : order) {
        if (topLevelOnly)
            out.append(e);
        else
            appendOrdered(e, out, 0);
    }
    return out;
}

bool Project::moveAreaBy(int id, int step)
{
    Element *e = m_elements.value(id);
    if (!e)
        return true;
    if (e->parentId() != -1)
        return false;
    {
        QMutexLocker lock(renderMutex());
        // Top-level siblings only: a child of a group is not a neighbour of
        // a top-level element.
        const QList<Element *> list = orderedElements(true);
        const int i = list.indexOf(e);
        const int j = i + step;
        if (i < 0 || j < 0 || j >= list.size())
            return true;
        Element *neighbour = list.at(j);
        const int key = e->orderKey();
        e->setOrderKey(neighbour->orderKey());
        neighbour->setOrderKey(key);
        updateOrder();
        neighbour->invalidateGeometry();
        e->invalidateGeometry();
    }
    addHistoryState();
    emit projectChanged();
    return true;
}

void Project::moveAreaDown(int id) { moveAreaBy(id, -1); }

void Project::moveAreaUp(int id)
{
    if (!moveAreaBy(id, 1))
        emit projectChanged();
}

void Project::dropAfter(int targetId, int draggedId, const QList<int> &ids)
{
    if (Element *target = m_elements.value(targetId))
        moveElements(target->orderKey() - 1, target, draggedId, ids);
}

void Project::dropBefore(int targetId, int draggedId, const QList<int> &ids)
{
    if (Element *target = m_elements.value(targetId))
        moveElements(target->orderKey() + 1, target, draggedId, ids);
}

QList<Element *> Project::dropMovers(Element *target, int draggedId, const QList<int> &ids) const
{
    Element *dragged = m_elements.value(draggedId);
    if (!dragged || !target || insideDragged(*this, target, ids))
        return {};
    QList<Element *> movers;
    for (int i = ids.size() - 1; i >= 0; --i) {
        Element *e = m_elements.value(ids.at(i));
        if (e && e->parentId() == dragged->parentId() && e->id() != target->id() && !movers.contains(e))
            movers.append(e);
    }
    return movers;
}

void Project::moveElements(int newKey, Element *target, int draggedId, const QList<int> &ids)
{
    const QList<Element *> movers = dropMovers(target, draggedId, ids);
    if (movers.isEmpty())
        return;
    {
        QMutexLocker lock(renderMutex());
        Element *targetGroup = groupOf(*this, target);
        for (Element *m : movers) {
            Element *from = groupOf(*this, m);
            if (m->parentId() != target->parentId()) {
                if (from)
                    from->children().removeAll(m->id());
                m->setParentId(-1);
                if (targetGroup) {
                    targetGroup->children().append(m->id());
                    m->setParentId(targetGroup->id());
                }
            }
            m->setOrderKey(newKey);
            if (Element *group = groupOf(*this, m))
                group->renumberChildren();
            if (from && from != groupOf(*this, m))
                from->renumberChildren();
            m->invalidateGeometry();
        }
        target->invalidateGeometry();
        if (targetGroup)
            targetGroup->renumberChildren();
        updateOrder();
        updateSelectionFlags();
    }
    addHistoryState();
    emit projectChanged();
}

void Project::dropInside(int targetId, int draggedId, const QList<int> &ids)
{
    Element *target = m_elements.value(targetId);
    if (!target || !target->isKind(KindGroup))
        return;
    const QList<Element *> movers = dropMovers(target, draggedId, ids);
    if (movers.isEmpty())
        return;
    {
        QMutexLocker lock(renderMutex());
        for (Element *m : movers) {
            if (Element *from = groupOf(*this, m)) {
                from->children().removeAll(m->id());
                m->setParentId(-1);
                from->renumberChildren();
            }
            // One already inside moves to the end of the group.
            target->children().append(m->id());
            m->setParentId(target->id());
            m->setOrderKey(target->children().size() * 100);
            m->invalidateGeometry();
        }
        target->renumberChildren();
        target->invalidateGeometry();
        updateOrder();
        updateSelectionFlags();
    }
    addHistoryState();
    emit projectChanged();
}
