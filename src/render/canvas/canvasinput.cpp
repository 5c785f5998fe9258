// Keyboard, mouse, wheel and gesture input of the canvas; the point drag and
// the commits back to the primitives.
#include "render/canvas/canvas.h"

#include "geometry/area.h"
#include "geometry/mapprimitive.h"
#include "geometry/vectormask.h"
#include "params/parameter.h"
#include "project/historystack.h"
#include "project/project.h"
#include "render/canvas/canvasgeometry.h"
#include "render/canvas/glcanvas.h"
#include "core/workcontext.h"

#include <QCoreApplication>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPinchGesture>
#include <QWheelEvent>
#include <cmath>
#include <functional>

namespace {

// Turns keyboard, mouse, wheel and pinch events into selections, point moves, pans and zooms. Key,
// button, move and wheel events are offered to the top layer through signals with a consumed flag,
// mostly before the canvas acts on them itself. A left drag runs from the press through dragStep
// and dragPoints to the release: movePoints writes unclamped positions into the primitives on the
// way, and finishPointEdit clamps and announces them at the end. Arrow keys use the same two ends.
// PointRefs hold positions in the entries list, so the code that follows them checks their ranges
// first.
constexpr int kThrottleMs = 30;

// The values index m_arrowKeys and kPan, so the rows of kPan have to keep this order.
enum Arrow { Left, Right, Up, Down };

int arrowOf(int key)
{
    switch (key) {
    case Qt::Key_Left: return Left;
    case Qt::Key_Right: return Right;
    case Qt::Key_Up: return Up;
    case Qt::Key_Down: return Down;
    default: return -1;
    }
}

void suspendHistory(bool on)
{
    if (HistoryStack *history = HistoryStack::instance())
        history->setSuspended(on);
}

double manhattan(QPointF p)
{
    return std::abs(p.x()) + std::abs(p.y());
}

} // namespace

// ---- point drag and commits ----

QList<PointRef> Canvas::pointsToMove() const
{
    // Returns the selected points followed by the picked ones that are not selected. They are
    // copies, so the caller can go on using them after the selection lists are cleared. Picked
    // points are compared with the selected part only, not with each other.
    QList<PointRef> refs;
    refs.reserve(m_current.selected.size() + m_current.picked.size());
    for (const PointRef *r : m_current.selected)
        refs.append(*r);
    const int selected = refs.size();
    for (const PointRef *r : m_current.picked) {
        bool known = false;
        for (int i = 0; i < selected && !known; ++i)
            known = refs[i] == *r;
        if (!known)
            refs.append(*r);
    }
    return refs;
}

// Takes one step of a drag, with delta in canvas units. Without a snap in force, a correction
// under 10 view pixels, counted as |x| + |y|, is added and the snap begins: at a scale of 500,
// (0.01, 0.005) counts 7.5 and is taken. noSnap drops a snap in force and moves freely. With no
// picked point the step pans the view instead.
void Canvas::dragPoints(QPointF delta, bool currentOnly, bool noSnap)
{
    if (noSnap) {
        m_snapped = false;
    } else if (!m_snapped) {
        Element *current = m_project ? m_project->currentElement() : nullptr;
        const int only = currentOnly && current ? entryIndexOf(current->id()) : -1;
        const QPointF correction = m_current.snapper.snapOffset(delta, only);
        if (manhattan(QPointF(correction.x() * m_xScale, correction.y() * m_yScale)) < 10) {
            m_snapReference = m_pointer;
            delta += correction;
            m_snapped = true;
        }
    } else {
        // While snapped, the points stay put until the pointer is more than 14 view pixels from
        // where the snap began. The steps swallowed here are not lost: m_lastDrag is left alone,
        // so the step that breaks free covers the whole distance.
        const QPointF moved = m_pointer - m_snapReference;
        if (manhattan(QPointF(moved.x() * m_xScale, moved.y() * m_yScale)) <= 14)
            return;
        m_snapped = false;
    }
    m_movedDuringDrag = true;
    if (m_current.picked.isEmpty()) {
        // The view moves with the pointer, so the canvas position under it becomes m_lastDrag
        // again. That is why m_lastDrag is not advanced here; doing so would make the next step
        // count this pan backwards.
        setOffset(m_offset + QPointF(delta.x() * m_xScale, delta.y() * m_yScale));
        recomputeEntryGeometry();
        return;
    }
    const QList<PointRef> refs = pointsToMove();
    movePoints(refs, delta, currentOnly);
    foldDragOffsets(refs);
    m_lastDrag = m_pointer;
}

void Canvas::foldDragOffsets(const QList<PointRef> &refs)
{
    // Each step starts from where the last one left the points.
    for (const PointRef &r : refs) {
        if (r.entry < 0 || r.entry >= m_current.entries.size())
            continue;
        CacheItem *e = m_current.entries[r.entry];
        if (r.index < 0 || r.index >= e->points.size())
            continue;
        ControlPoint &c = e->points[r.index];
        c.position += c.dragOffset;
        c.dragOffset = QPointF();
    }
    // The snapper keys the moving points by where they are now, so that
    // they never snap back to where the drag started.
    rebuildPointHash();
}

// Offsets the points by delta from their stored positions and writes the result into corner
// parameters and mask points. delta replaces an earlier offset and does not add to it, so a caller
// either folds after each step or passes the running total. Locked and hidden primitives are left
// out, and nothing is clamped here.
void Canvas::movePoints(const QList<PointRef> &refs, QPointF delta, bool currentOnly)
{
    Element *current = m_project ? m_project->currentElement() : nullptr;
    QSet<qint64> moved;
    QList<int> noted;
    for (const PointRef &r : refs) {
        if (r.entry < 0 || r.entry >= m_current.entries.size())
            continue;
        CacheItem *e = m_current.entries[r.entry];
        if ((currentOnly && e->primitive != current) || r.index < 0 || r.index >= e->points.size() ||
            !e->primitive || e->primitive->isLocked() || kovra::canvas::hiddenInEditor(e->primitive))
            continue;
        e->points[r.index].dragOffset = delta;
        // Packs primitive and point into one key: id 3, index 2 gives 196610. Keys stay distinct
        // as long as an index is below 65536, and the 64-bit type keeps the product from
        // overflowing.
        moved.insert(qint64(e->primitive->id()) * 65536 + r.index);
        if (!noted.contains(r.entry))
            noted.append(r.entry);
    }
    const bool input = inputMap();
    QVector<Element *> changed;
    QVector<QPointF> positions;
    for (int i : noted) {
        CacheItem *e = m_current.entries[i];
        MapPrimitive *p = e->primitive;
        const qint64 base = qint64(p->id()) * 65536;
        e->pointPositions(positions);
        if (p->isKind(KindSlice)) {
            auto *area = static_cast<Area *>(p);
            // The entry lists its corners first and then the points of each mask in turn, so k
            // runs on across the masks: with 4 corners and a first mask of 3 points, the second
            // mask starts at 7. Points that are not moved still have to advance k.
            int k = e->cornerCount;
            for (VectorMask *mask : input ? area->inputVectorMasks() : area->outputVectorMasks()) {
                for (int j = 0; j < mask->points.size(); ++j, ++k) {
                    if (k >= positions.size() || !moved.contains(base + k))
                        continue;
                    QPointF target = positions[k];
                    if (!mask->isAbsolute())
                        target = p->fromArea(target, input);
                    FigurePoint fp = mask->points[j];
                    // Both handles shift with the point, so the curve keeps its shape around it.
                    const QPointF shift = target - fp.position();
                    fp.setPosition(target);
                    fp.setInHandle(fp.inHandle() + shift);
                    fp.setOutHandle(fp.outHandle() + shift);
                    mask->setPointPosition(j, fp);
                    m_entriesDirty = true;
                }
            }
        }
        MapPrimitive *parent = p->parentElement();
        const QList<Parameter *> &params = input ? p->inputCornerParameters() : p->outputCornerParameters();
        for (int j = 0; j < e->cornerCount && j < positions.size(); ++j) {
            if (!moved.contains(base + j))
                continue;
            QPointF target = positions[j];
            if (parent)
                target = parent->fromArea(target, input);
            // Parameters come in x, y pairs, so corner 2 uses 4 and 5. value() gives null past the
            // end of the list, which skips a corner without parameters. For a child the target has
            // been turned into its parent's coordinates first.
            if (Parameter *x = params.value(2 * j))
                x->setNormalizedValue(target.x());
            if (Parameter *y = params.value(2 * j + 1))
                y->setNormalizedValue(target.y());
        }
        p->invalidateGeometry();
        if (!changed.contains(p))
            changed.append(p);
    }
    for (const PointRef &r : refs)
        if (r.entry >= 0 && r.entry < m_current.entries.size() && m_current.entries[r.entry]->drawable)
            computeEntryGeometry(m_current.entries[r.entry]);
    if (m_context && !changed.isEmpty())
        emit m_context->elementsChanging(changed);
}

// Moves the selected points only, without the picked ones and without snapping. It does not
// commit: the corners stay unclamped until the edit is finished.
void Canvas::moveSelectedPoints(QPointF delta, bool currentOnly)
{
    QList<PointRef> refs;
    for (const PointRef *r : m_current.selected)
        refs.append(*r);
    movePoints(refs, delta, currentOnly);
    // The next delta counts from here, so the points keep this step.
    foldDragOffsets(refs);
    m_lastDrag = m_pointer;
}

void Canvas::commitPrimitiveChange(MapPrimitive *primitive)
{
    commitElementsChange({primitive});
}

// Ends an edit: corners are clamped here, and not during the drag, unless the project allows them
// outside. Null entries are dropped. Listeners get elementsChanged, where movePoints sends
// elementsChanging for each step.
void Canvas::commitElementsChange(const QVector<MapPrimitive *> &primitives)
{
    const bool input = inputMap();
    QVector<Element *> elements;
    for (MapPrimitive *p : primitives) {
        if (!p)
            continue;
        if (!m_project || !m_project->allowOutside()) {
            for (Parameter *param : input ? p->inputCornerParameters() : p->outputCornerParameters())
                param->clampValue();
            p->invalidateGeometry();
        }
        elements.append(p);
    }
    // A pan moves no points: no notice, no history point.
    if (m_context && !elements.isEmpty())
        emit m_context->elementsChanged(elements);
}

void Canvas::finishPointEdit(const QList<PointRef> &refs)
{
    // The primitives are gathered, each once, before the rebuild below, because the rebuild may
    // change what the entry indices in refs point at.
    QVector<MapPrimitive *> primitives;
    QSet<int> ids;
    for (const PointRef &r : refs) {
        if (r.entry < 0 || r.entry >= m_current.entries.size())
            continue;
        MapPrimitive *p = m_current.entries[r.entry]->primitive;
        if (p && !ids.contains(p->id())) {
            ids.insert(p->id());
            primitives.append(p);
        }
    }
    commitElementsChange(primitives);
    // The entries take the committed (maybe clamped) corners, without offsets.
    m_entriesDirty = true;
    if (!m_animating && m_project)
        rebuildEditEntries(m_project->inputMode());
}

// Grows or shrinks the current shape about the mean of its corners; factor is the change, not the
// size. Page Up passes 0.1 and Page Down -0.090909, which undo each other: a corner 0.2 from the
// centre goes to 0.22, and 0.22 * 0.909091 is 0.2 again.
void Canvas::scaleCurrentPrimitive(double factor)
{
    Element *current = m_project ? m_project->currentElement() : nullptr;
    if (!current || entryIndexOf(current->id()) < 0)
        return;
    auto *p = static_cast<MapPrimitive *>(current);
    if (p->isLocked())
        return;
    const bool input = inputMap();
    QVector<QPointF> polygon = input ? p->inputCorners() : p->outputCorners();
    if (polygon.isEmpty())
        return;
    QPointF centre;
    for (const QPointF &q : polygon)
        centre += q;
    centre /= polygon.size();
    for (QPointF &q : polygon)
        q += (q - centre) * factor;
    p->invalidateGeometry();
    if (input)
        p->setInputCornerParameters(polygon);
    else
        p->setOutputCornerParameters(polygon);
    if (!m_project->allowOutside())
        p->applyCornerParameters(input);
    if (m_context)
        emit m_context->elementsChanged({p});
    if (!m_animating)
        m_entriesDirty = true;
    if (m_context)
        m_context->updateCanvas();
}

void Canvas::setCursorShape(int shape)
{
    // Saves a setCursor call on each mouse move. It works only while the shape is changed through
    // this method, as a direct setCursor would leave m_cursorShape out of date.
    if (shape == m_cursorShape)
        return;
    setCursor(Qt::CursorShape(shape));
    m_cursorShape = shape;
}

// ---- events ----

QPointF Canvas::eventPosition(QPointF widgetPosition) const
{
    return mapFromView(widgetPosition - QPointF(m_glCanvas->pos()));
}

bool Canvas::mouseGated() const
{
    return m_animating || !m_project || m_project->showMode() || m_project->isNetworkSlave();
}

// Refreshes the hover state when Ctrl goes down or up, as that changes who gets a move although
// the mouse stands still. Adding the GL canvas's position undoes the subtraction in eventPosition.
// The event carries no buttons, so it is handled as a hover, and the move throttle can drop it.
void Canvas::synthesiseMove(Qt::KeyboardModifiers modifiers)
{
    const QPointF view = mapToView(m_pointer) + QPointF(m_glCanvas->pos());
    QMouseEvent move(QEvent::MouseMove, QPointF(view.toPoint()), Qt::NoButton, Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(this, &move);
}

bool Canvas::event(QEvent *event)
{
    if (event->type() == QEvent::Gesture) {
        auto *gesture = static_cast<QGestureEvent *>(event);
        if (auto *pinch = static_cast<QPinchGesture *>(gesture->gesture(Qt::PinchGesture))) {
            zoom(pinch->scaleFactor(), true, true);
            gesture->accept();
        }
    }
    return QWidget::event(event);
}

void Canvas::enterEvent(QEvent *event)
{
    if (m_context && m_context->isGUISuspended())
        return;
    QWidget::enterEvent(event);
}

void Canvas::leaveEvent(QEvent *event)
{
    setCursorShape(Qt::ArrowCursor);
    QWidget::leaveEvent(event);
}

void Canvas::keyPressEvent(QKeyEvent *event)
{
    if (!m_project || m_project->showMode() || m_project->isNetworkSlave()) {
        QWidget::keyPressEvent(event);
        return;
    }
    bool consumed = false;
    emit keyPressEventTopLayer(event, &consumed);
    // Read before this press sets its own flag below, so that it tells whether a new nudge begins.
    const bool noArrowBefore = !(m_arrowKeys[0] || m_arrowKeys[1] || m_arrowKeys[2] || m_arrowKeys[3]);
    if (consumed) {
        if (m_context)
            m_context->updateCanvas();
        return;
    }
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int arrow = arrowOf(key);
    const QString text = event->text();
    bool panned = false;
    if (key == Qt::Key_Control) {
        synthesiseMove(event->modifiers());
    } else if (arrow >= 0 && ctrl) {
        static const QPointF kPan[4] = {{50, 0}, {-50, 0}, {0, 50}, {0, -50}};
        setOffset(m_offset + kPan[arrow]);
        panned = true;
    } else if (arrow >= 0) {
        m_arrowKeys[arrow] = true;
    } else if (key == Qt::Key_PageUp) {
        scaleCurrentPrimitive(0.1);
    } else if (key == Qt::Key_PageDown) {
        scaleCurrentPrimitive(-0.090909);
    } else if (event->matches(QKeySequence::ZoomIn) || text == QLatin1String("=") || text == QLatin1String("+")) {
        zoom(1, true, false);
    } else if (event->matches(QKeySequence::ZoomOut) || text == QLatin1String("-")) {
        zoom(-1, true, false);
    } else if (text == QLatin1String(",") || text == QLatin1String("<") || text == QLatin1String(".") ||
               text == QLatin1String(">")) {
        // Copied, because the selection calls below may change the original. The step wraps over
        // the corners only: with 4 corners, forward from 3 gives 0 and back from 0 gives 3. A
        // result still past the corners, when stepping from a mask point, also goes to 0.
        const PointRef cp = m_current.currentPoint;
        if (cp.entry >= 0 && cp.entry < m_current.entries.size()) {
            const int corners = m_current.entries[cp.entry]->cornerCount;
            const bool back = text == QLatin1String(",") || text == QLatin1String("<");
            int index = cp.index + (back ? -1 : 1);
            if (index < 0)
                index = corners - 1;
            else if (index >= corners)
                index = 0;
            clearRefs(m_current.selected);
            rebuildPointHash();
            m_current.currentPoint = PointRef{cp.entry, false, index};
            clearRefs(m_current.picked);
            rebuildPointIndex();
        }
    } else if (key == Qt::Key_Space) {
        if (!m_selectionLock) {
            toggleCurrentPoint();
            updateSelection();
        }
    } else if (key == Qt::Key_Escape) {
        clearRefs(m_current.selected);
        rebuildPointHash();
        updateSelection();
    } else if (key == Qt::Key_X) {
        m_lockX = true;
    } else if (key == Qt::Key_Y) {
        m_lockY = true;
    } else {
        QWidget::keyPressEvent(event);
        return;
    }

    const PointRef cp = m_current.currentPoint;
    if (arrow >= 0 && cp.entry >= 0 && cp.entry < m_current.entries.size()) {
        if (noArrowBefore)
            m_keyNudge = QPointF();
        const double step = (event->modifiers() & Qt::ShiftModifier) ? 8 : 1;
        // The nudge is the total since the first arrow went down. It is turned into view pixels,
        // stepped by 1 or 8 and mapped back, so a step looks the same at every zoom: at a scale of
        // 500 one pixel adds 0.002. Each held arrow counts, so two of them move diagonally. As
        // movePoints replaces the offset, the total is passed and nothing is folded.
        QPointF view = QPointF(m_keyNudge.x() * m_xScale, m_keyNudge.y() * m_yScale) + m_offset;
        if (m_arrowKeys[Left])
            view.rx() -= step;
        if (m_arrowKeys[Right])
            view.rx() += step;
        if (m_arrowKeys[Up])
            view.ry() -= step;
        if (m_arrowKeys[Down])
            view.ry() += step;
        m_keyNudge = mapFromView(view);
        // The release commits the selected points, so the current point has to be selected before
        // it is nudged.
        if (m_current.selected.isEmpty()) {
            addSelected(cp.entry, cp.edge, cp.index);
            rebuildPointHash();
        }
        QList<PointRef> refs;
        for (const PointRef *r : m_current.selected)
            refs.append(*r);
        movePoints(refs, m_keyNudge, ctrl);
    }
    if (panned) {
        Element *current = m_project->currentElement();
        if (current && current->isKind(KindPrimitive))
            current->invalidateGeometry();
        if (!m_animating)
            m_entriesDirty = true;
        recomputeEntryGeometry();
        pickPoint();
    }
    if (m_context)
        m_context->updateCanvas();
}

void Canvas::keyReleaseEvent(QKeyEvent *event)
{
    if (!m_project || m_project->showMode() || m_project->isNetworkSlave()) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    bool consumed = false;
    emit keyReleaseEventTopLayer(event, &consumed);
    if (!consumed) {
        const int key = event->key();
        const int arrow = arrowOf(key);
        if (key == Qt::Key_X) {
            m_lockX = false;
        } else if (key == Qt::Key_Y) {
            m_lockY = false;
        } else if (key == Qt::Key_Control) {
            synthesiseMove(event->modifiers());
        } else if (arrow >= 0) {
            // Auto-repeat also sends releases for a key that is still down. Taking them would
            // commit after each repeat and break one nudge into many edits.
            if (!event->isAutoRepeat()) {
                const bool wasHeld = m_arrowKeys[0] || m_arrowKeys[1] || m_arrowKeys[2] || m_arrowKeys[3];
                m_arrowKeys[arrow] = false;
                // Commits when the last held arrow goes up. wasHeld leaves out an arrow that set
                // no flag on its press, such as a Ctrl+arrow pan.
                if (wasHeld && !(m_arrowKeys[0] || m_arrowKeys[1] || m_arrowKeys[2] || m_arrowKeys[3])) {
                    QList<PointRef> refs;
                    for (const PointRef *r : m_current.selected)
                        refs.append(*r);
                    finishPointEdit(refs);
                    m_keyNudge = QPointF();
                }
            }
        } else {
            QWidget::keyReleaseEvent(event);
            return;
        }
    }
    if (m_context)
        m_context->updateCanvas();
}

void Canvas::mousePressEvent(QMouseEvent *event)
{
    if (mouseGated())
        return;
    // A press before the next frame picks from where the corners are now.
    if (entriesOutOfDate())
        rebuildEditEntries(inputMap());
    m_pointer = m_lastDrag = eventPosition(event->localPos());
    // In a read-only project this stays false, so later moves are handled as hovering and no drag
    // begins.
    m_mousePressed = !m_project->readOnly();
    m_movedDuringDrag = false;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // A drag is one undo point, whether a tool or the canvas runs it: the
    // release lifts this again.
    suspendHistory(true);
    if (!ctrl) {
        bool consumed = false;
        emit mousePressEventTopLayer(m_pointer, int(event->modifiers()) | int(event->buttons()), &consumed);
        if (consumed)
            return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    pickPoint();
    if (m_current.picked.isEmpty()) {
        if (!shift && !ctrl && !m_selectionLock) {
            clearRefs(m_current.selected);
            rebuildPointHash();
            updateSelection();
            update();
        }
        return;
    }
    // A press on an unselected point drops the old selection, so that the drag moves only what was
    // picked. A press on a selected point keeps it, and the whole selection moves along. With
    // several points picked, the first one decides.
    if (!shift && !m_selectionLock && m_current.indexOfSelected(*m_current.picked.first()) < 0) {
        clearRefs(m_current.selected);
        rebuildPointHash();
        updateSelection();
    }
    Element *current = m_project->currentElement();
    const int currentIndex = current ? entryIndexOf(current->id()) : -1;
    if (currentIndex >= 0) {
        for (const PointRef *r : m_current.picked)
            if (r->entry == currentIndex) {
                m_current.currentPoint = PointRef{r->entry, false, r->index};
                emit focusChanged();
                update();
                break;
            }
    }
    if (m_project->editMode() == 1) {
        if (m_current.currentPoint.entry < 0) {
            for (int i = 0; i < m_current.entries.size(); ++i) {
                const CacheItem *e = m_current.entries[i];
                if (e->points.size() > e->cornerCount) {
                    m_current.currentPoint = PointRef{i, false, e->cornerCount};
                    emit focusChanged();
                    update();
                }
            }
        } else {
            const QPointF view = mapToView(m_pointer);
            const bool input = inputMap();
            for (int i = 0; i < m_current.entries.size(); ++i) {
                const CacheItem *e = m_current.entries[i];
                if (!e->primitive || !e->primitive->isKind(KindSlice) || e->primitive->isHiddenInEditor())
                    continue;
                auto *area = static_cast<Area *>(e->primitive);
                const QList<PrimitiveContour *> &contours = input ? area->mappedInputMasks() : area->mappedOutputMasks();
                int found = -1;
                for (int n = 0; n < contours.size() && found < 0; ++n)
                    for (const QPointF &v : *contours[n]) {
                        // Measured in view pixels, so that the 12 pixel reach does not change with
                        // the zoom.
                        const QPointF d = mapToView(v) - view;
                        if (std::hypot(d.x(), d.y()) < 12) {
                            found = n;
                            break;
                        }
                    }
                if (found < 0)
                    continue;
                for (int k = e->cornerCount; k < e->points.size(); ++k) {
                    if (e->points[k].contour != found)
                        continue;
                    const PointRef &cp = m_current.currentPoint;
                    const int cpContour = cp.entry < m_current.entries.size() &&
                                                  cp.index < m_current.entries[cp.entry]->points.size()
                                              ? m_current.entries[cp.entry]->points[cp.index].contour
                                              : -1;
                    if (i != cp.entry && found != cpContour) {
                        m_current.currentPoint = PointRef{i, false, k};
                        emit focusChanged();
                        update();
                    }
                    break;
                }
                break;
            }
        }
    }
}

void Canvas::mouseMoveEvent(QMouseEvent *event)
{
    if (mouseGated())
        return;
    // A dropped move leaves m_pointer and m_lastDrag alone, so the next one handled covers its
    // distance too. The release makes up for moves dropped at the very end.
    if (m_moveThrottle.elapsed() < kThrottleMs)
        return;
    m_moveThrottle.restart();
    m_pointer = eventPosition(event->localPos());
    if (m_context) {
        m_context->updateCursorInNetwork();
        emit m_context->canvasCursorMoved(m_pointer);
    }
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int flags = int(event->modifiers()) | int(event->buttons());
    if (m_mousePressed && (event->buttons() & Qt::LeftButton)) {
        dragStep(flags, event->modifiers());
    } else {
        // Also lifts the suspension after a press whose release does not, as in a read-only
        // project, where m_mousePressed was never set.
        suspendHistory(false);
        bool consumed = false;
        if (!ctrl)
            emit mouseMoveEventTopLayer(m_pointer, flags, &consumed);
        if (!consumed) {
            pickPoint();
            setCursorShape(m_current.picked.isEmpty() ? Qt::SizeAllCursor : Qt::PointingHandCursor);
        }
    }
    update();
}

// The left drag's step from the last handled position to the pointer.
void Canvas::dragStep(int modifiersAndButtons, Qt::KeyboardModifiers modifiers)
{
    QPointF delta = m_pointer - m_lastDrag;
    if (m_lockX)
        delta.setY(0);
    if (m_lockY)
        delta.setX(0);
    const bool ctrl = modifiers & Qt::ControlModifier;
    bool consumed = false;
    // With Ctrl held the tools are passed over and the canvas drags the points itself. A consumed
    // step does not advance m_lastDrag here; unless the listener calls moveSelectedPoints, the
    // next delta is measured from the same start.
    if (!delta.isNull() && !ctrl)
        emit mouseDragEventTopLayer(delta, modifiersAndButtons, &consumed);
    if (!consumed)
        dragPoints(delta, ctrl, modifiers & Qt::AltModifier);
}

void Canvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (mouseGated())
        return;
    setFocus(Qt::OtherFocusReason);
    if (m_mousePressed && event->button() == Qt::LeftButton) {
        // The throttle may have dropped the drag's last moves: the drag
        // ends where the button is let go. (A pan keeps the point it holds
        // under the pointer, so only the step's start tells.)
        const QPointF released = eventPosition(event->localPos());
        if (released != m_lastDrag) {
            m_pointer = released;
            // buttons() no longer holds the button that was just let go, so it is added back and
            // listeners see this last step as part of the left drag.
            dragStep(int(event->modifiers()) | int(event->buttons() | Qt::LeftButton), event->modifiers());
        }
    }
    if (m_mousePressed) {
        m_mousePressed = false;
        // Comes before the commit below, so that history is running again when the finished edit
        // is announced.
        suspendHistory(false);
        bool consumed = false;
        if (!(event->modifiers() & Qt::ControlModifier))
            emit mouseReleaseEventTopLayer(m_pointer, int(event->modifiers()) | int(event->button()), &consumed);
        if (consumed) {
            HistoryStack::demandState();
        } else {
            // A drag commits its points, a click on a point updates the selection with it, and a
            // click on empty canvas clears the selection unless it is locked.
            if (m_movedDuringDrag) {
                finishPointEdit(pointsToMove());
            } else if (!m_current.picked.isEmpty()) {
                mergePickedIntoSelection(event->modifiers() & Qt::ShiftModifier);
                updateSelection();
            } else {
                if (!m_selectionLock) {
                    clearRefs(m_current.selected);
                    rebuildPointHash();
                }
                updateSelection();
            }
            // m_mousePressed is false by now, so this picks again and sets the cursor for the spot
            // where the button was let go.
            mouseMoveEvent(event);
        }
    }
    update();
}

void Canvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_animating || !m_project || m_project->showMode() || event->button() != Qt::LeftButton)
        return;
    const QPointF position = eventPosition(event->localPos());
    if (!(event->modifiers() & Qt::ControlModifier)) {
        bool consumed = false;
        emit mouseDblPressEventTopLayer(position, int(event->modifiers()) | int(event->buttons()), &consumed);
        if (consumed)
            return;
    }
    m_lastDrag = position;
    Element *current = m_project->currentElement();
    const int group = current ? current->parentId() : -1;
    const bool input = inputMap();
    // With a current element inside a group, only members of that group can be hit. Without a
    // group no parent is required, so entries at any level qualify.
    const auto skipped = [&](const CacheItem *e) {
        return !e->primitive || (group != -1 && e->primitive->parentId() != group) || !e->drawable ||
               !e->shownIn(input);
    };
    const QPointF view = mapToView(position);
    // Grips are compared in view pixels, while inShape works on the position in canvas units.
    const auto onGrip = [&](const CacheItem *e) {
        const QPointF d = view - e->centerGrip;
        return std::hypot(d.x(), d.y()) < e->centerGripRadius;
    };
    const auto inShape = [&](const CacheItem *e) { return pointInEntry(e->points, e->cornerCount, position); };
    // From the top down; when the current shape is hit, from just below it
    // and round to the top, so that repeated clicks walk down the stack.
    const int n = m_current.entries.size();
    const int currentIndex = current ? entryIndexOf(current->id()) : -1;
    const auto pass = [&](const std::function<bool(const CacheItem *)> &hit) {
        const bool fromCurrent = currentIndex >= 0 && !skipped(m_current.entries[currentIndex]) &&
                                 hit(m_current.entries[currentIndex]);
        const int start = fromCurrent ? currentIndex - 1 : n - 1;
        // Adding n before the second remainder keeps the index from going negative. With 5 entries
        // and the current one, 2, under the pointer, the order is 1, 0, 4, 3, 2, and the last is
        // then left out as the current element.
        for (int k = 0; k < n; ++k) {
            const CacheItem *e = m_current.entries[((start - k) % n + n) % n];
            if (!skipped(e) && e->primitive != current && hit(e))
                return e->primitive->id();
        }
        return -1;
    };
    // Grips win over shapes: the whole stack is tried for a grip before any outline is, and only
    // while labels are shown.
    int picked = m_project->showLabels() ? pass(onGrip) : -1;
    if (picked < 0)
        picked = pass(inShape);
    if (picked >= 0) {
        emit areaSelect(picked);
        return;
    }
    // No other member was hit, so a double click inside the group's outline selects the group
    // itself, one level up.
    if (group != -1) {
        const int g = entryIndexOf(group);
        if (g >= 0 && pointInEntry(m_current.entries[g]->points, m_current.entries[g]->cornerCount, position))
            emit areaSelect(group);
    }
}

void Canvas::wheelEvent(QWheelEvent *event)
{
    if (!m_project || m_project->showMode() || m_project->isNetworkSlave())
        return;
    // Synthesised events, such as a trackpad's scrolling, pan instead of zooming. Their pixel
    // delta goes straight into m_offset, which is in view pixels as well; an event without one is
    // ignored.
    if (event->source() != Qt::MouseEventNotSynthesized) {
        const QPoint pixels = event->pixelDelta();
        if (pixels.isNull())
            return;
        setOffset(m_offset + QPointF(pixels));
        recomputeEntryGeometry();
        if (m_context)
            m_context->updateCanvas();
        return;
    }
    bool consumed = false;
    emit mouseWheelEventTopLayer(event->angleDelta().y(), int(event->buttons()) | int(event->modifiers()), &consumed);
    if (consumed) {
        if (m_context)
            m_context->updateCanvas();
        return;
    }
    // Qt reports 120 for one notch of a common wheel, so 240 is two zoom steps and a finer wheel's
    // 60 is half a step.
    zoom(event->angleDelta().y() / 120.0, true, false);
}
