// The canvas side of the warp tool: moving operations, handles, rules and
// the selected area, and making point, line and rectangle operations.
#include "app/style/theme.h"
#include "geometry/area.h"
#include "geometry/warpoperation.h"
#include "geometry/warpprocessor.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "project/historystack.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/canvasgeometry.h"
#include "core/workcontext.h"
#include "tools/toolscontroller.h"
#include "tools/warptool.h"

#include <QKeyEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QtMath>
#include <cmath>
#include <functional>

using kovra::canvas::hiddenInEditor;

namespace {

// View pixels.
constexpr double kHandleReach = 16;
constexpr double kEdgeReach = 7;
// An arrow key moves by this distance on the screen, so the step in the map is finer when zoomed
// in.
constexpr double kArrowStep = 2;

double segmentDistance(QPointF p, QPointF a, QPointF b)
{
    const QPointF d = b - a;
    const double l2 = QPointF::dotProduct(d, d);
    // The projection is held within the segment, so beyond an end the distance to that end counts.
    // From (13, 4) to the segment (0, 0)-(10, 0), 1.3 becomes 1 and the distance is 5. A segment
    // of no length is treated as its first point.
    const double t = l2 > 0 ? qBound(0.0, QPointF::dotProduct(p - a, d) / l2, 1.0) : 0.0;
    return QLineF(p, a + t * d).length();
}

bool finitePoint(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

QColor half(QColor c)
{
    c.setAlpha(c.alpha() / 2);
    return c;
}

// A line's segment or a rectangle's four edges between the targets, in
// view pixels; none for a point.
QList<QLineF> targetEdges(const QList<WarpHandle *> &handles, const std::function<QPointF(QPointF)> &view)
{
    QList<QLineF> edges;
    const int count = int(handles.size());
    if (count < 2)
        return edges;
    // Two handles share a single edge, and wrapping round would list it twice. With four, the last
    // edge leads from handle 3 back to handle 0.
    for (int k = 0; k < (count == 2 ? 1 : count); ++k)
        edges << QLineF(view(handles[k]->target), view(handles[(k + 1) % count]->target));
    return edges;
}

// Guards the operation list, which the render thread reads. The result may be null, which
// QMutexLocker accepts and then locks nothing.
QMutex *renderMutexOf(ToolsController *controller)
{
    WorkContext *context = controller ? controller->workContext() : nullptr;
    return context ? context->renderMutex() : nullptr;
}

} // namespace

BaseWarpAgent::BaseWarpAgent(ToolsController *owner, WarpTool *warpTool) : tool(warpTool), controller(owner)
{
    resetState();
}

// A hidden slice counts as none for the pointer and for painting. The key handler passes true and
// so works on a hidden slice as well.
Area *BaseWarpAgent::slice(bool evenHidden) const
{
    Area *s = tool->currentSlice();
    if (!s || (!evenHidden && hiddenInEditor(s)))
        return nullptr;
    return s;
}

// A node of (-1, -1) means that the pointer has not been located yet. Zero grid columns never
// match the real count, so the next paint loads the selected area from the current operation.
void BaseWarpAgent::resetState()
{
    nearestNode = QPoint(-1, -1);
    gridColumns = 0;
    hovering = dragging = false;
    hoveredOperation = -1;
    hoveredHandle = 0;
    hoveredRule = -1;
}

// Takes out only an operation still being made between two clicks; with none pending, the finished
// operations stay untouched. The project's edit-in-progress state ends in either case.
void BaseWarpAgent::removeCurrentOperation()
{
    resetState();
    if (pendingOperation) {
        if (WarpProcessor *w = tool->warpProcessor()) {
            WarpMatrixParameter *matrix = w->warpMatrix();
            // The operation is looked up by its pointer, because its place in the list was not
            // stored. It may be gone already, and then nothing is removed.
            const int index = int(matrix->operations().indexOf(pendingOperation));
            if (index >= 0) {
                QMutexLocker lock(renderMutexOf(controller));
                matrix->removeOperation(index);
            }
            const int count = int(matrix->operations().size());
            // A selection beyond the shortened list moves to the last operation, or to -1 when the
            // list is empty.
            if (tool->currentOperation >= count)
                tool->selectOperation(count - 1, 0);
        }
    }
    pendingOperation = nullptr;
    if (Project *p = controller->project())
        p->setEditInProgress(false);
}

// Here n is the number of nodes along a side, one more than the grid size. The mesh is addressed
// by row and column, while the result has the column in x and the row in y.
QPoint BaseWarpAgent::findNearestGridNode(const Area *slice, QPointF p, int n)
{
    QPoint best(0, 0);
    double bestDistance = 10000000;
    const PrimitiveMesh &mesh = slice->mesh();
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n; ++column) {
            const QPointF d = mesh.at(row, column) - p;
            const double d2 = d.x() * d.x() + d.y() * d.y();
            // The strict comparison keeps the first of equally near nodes. A node whose position
            // is not a number fails it and is not chosen.
            if (d2 < bestDistance) {
                bestDistance = d2;
                best = QPoint(column, row);
            }
        }
    return best;
}

// Gives the drawn end of rule k in canvas coordinates. The tangent point is stretched and turned
// about the node, then shifted by as much as the target lies away from the node, so the rule
// starts at the target.
QPointF BaseWarpAgent::ruleEnd(const Area *slice, const WarpHandle &h, int k)
{
    const double s = h.handleTension;
    const QPointF b = slice->toArea(h.nodeView, false);
    const QPointF a = slice->toArea(h.tangentView[k], false);
    const QPointF t = slice->toArea(h.target, false);
    // The stored adjustment is multiplied by the tension: at tension 0.5, an x of 0.4 stretches
    // the rule by 1 + 0.2 = 1.2, and a y of 60 turns it by 30 degrees.
    const QPointF e = scaleRotatePoint(b, a, 1 + s * h.tangents[k].x(), s * h.tangents[k].y());
    return t - b + e;
}

// The indexes are clamped to the grid, so a node outside it, such as (-1, -1), yields a border
// node.
QPointF BaseWarpAgent::nodePosition(QPoint node) const
{
    Area *s = tool->currentSlice();
    const int n = tool->gridSize();
    return s ? s->mesh().at(qBound(0, node.y(), n), qBound(0, node.x(), n)) : QPointF();
}

// Finds what lies under the pointer and leaves it in the hover fields, which the press, drag and
// double-click handlers use without testing again. A locked slice gets no hover, so nothing on it
// can be grabbed.
void BaseWarpAgent::mouseMoveEventTopLayer(QPointF pos, int, bool *acquire)
{
    hovering = false;
    hoveredOperation = -1;
    hoveredHandle = 0;
    hoveredRule = -1;
    hoveredCorner = -1;
    Area *s = slice();
    Canvas *c = controller->canvas();
    if (!s || !c || s->isLocked())
        return;
    pointerView = c->mapToView(pos);
    nearestNode = findNearestGridNode(s, pos, tool->gridSize() + 1);
    const QList<WarpOperation *> ops = tool->operations();
    const bool rules = tool->showRulesParameter->toBool();
    auto view = [&](QPointF unit) { return c->mapToView(s->toArea(unit, false)); };
    for (int i = 0; i < ops.size(); ++i) {
        const QList<WarpHandle *> handles = ops[i]->handles();
        bool hit = false;
        for (int j = 0; j < handles.size() && !hit; ++j) {
            // A target is tested before the rules of the same handle, and rules count only for the
            // current operation, the one whose rules are drawn.
            if (QLineF(view(handles[j]->target), pointerView).length() < kHandleReach) {
                hoveredOperation = i;
                hoveredHandle = j;
                hoveredRule = -1;
                hit = true;
            } else if (rules && i == tool->currentOperation) {
                for (int k = 0; k < 4; ++k)
                    if (QLineF(c->mapToView(ruleEnd(s, *handles[j], k)), pointerView).length() < kHandleReach) {
                        hoveredOperation = i;
                        hoveredHandle = j;
                        hoveredRule = k;
                        hit = true;
                        break;
                    }
            }
        }
        // A handle hit does not end the search: a later operation is painted above this one and
        // may take the hover over. Edges are no longer tested once something has been hit.
        if (hoveredOperation >= 0)
            continue;
        const QList<QLineF> edges = targetEdges(handles, view);
        for (const QLineF &e : qAsConst(edges))
            if (segmentDistance(pointerView, e.p1(), e.p2()) < kEdgeReach) {
                hoveredOperation = i;
                hoveredHandle = kWhole;
                break;
            }
        if (hoveredOperation >= 0)
            break;
    }
    // The corners run clockwise from the top left of the rectangle. The corner drag sets the
    // rectangle's corners by these same numbers.
    const QRect r = tool->selectedArea;
    const QPoint corners[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
    for (int k = 0; k < 4; ++k)
        if (QLineF(c->mapToView(nodePosition(corners[k])), pointerView).length() < kHandleReach) {
            hoveredCorner = k;
            break;
        }
    if (hoveredOperation < 0 && hoveredCorner < 0) {
        c->setCursorShape(Qt::ArrowCursor);
    } else {
        hovering = true;
        c->setCursorShape(Qt::PointingHandCursor);
        tool->setSelectedArea(tool->selectedArea);
    }
    // The hover and the pointer's node show on the outputs too.
    tool->publishOverlay();
    *acquire = true;
}

// Grabs whatever the last mouse move found. Without a hover nothing is claimed, which leaves room
// for the derived agents to make a new operation.
void BaseWarpAgent::mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    if (!(buttons & Qt::LeftButton) || !slice())
        return;
    // Stored before the hover test because a new point operation is dragged on from this same
    // press and needs the starting place.
    pressPos = pos;
    if (!hovering)
        return;
    dragging = true;
    *acquire = true;
    if (hoveredOperation >= 0) {
        tool->selectOperation(hoveredOperation, hoveredHandle);
        // The targets at the press are the base for dragging the whole operation, so each event
        // adds the full travel to them and not to already shifted values.
        startTargets.clear();
        if (WarpOperation *op = tool->currentOp())
            for (WarpHandle *h : op->handles())
                startTargets << h->target;
    }
}

// The travel is counted from the press. A hovered operation comes before a hovered corner when
// both lie under the pointer.
void BaseWarpAgent::mouseDragEventTopLayer(QPointF delta, int, bool *acquire)
{
    Area *s = slice();
    if (!dragging || !s)
        return;
    const QPointF at = pressPos + delta;
    WarpOperation *op = tool->currentOp();
    if (hoveredOperation >= 0 && op) {
        *acquire = true;
        const QList<WarpHandle *> handles = op->handles();
        if (tool->currentHandle == kWhole) {
            // The shift is taken between two converted points, so all targets move by the same
            // amount in the slice's own coordinates. The handles thereby keep their arrangement
            // there.
            const QPointF shift = s->fromArea(at, false) - s->fromArea(pressPos, false);
            for (int j = 0; j < handles.size() && j < startTargets.size(); ++j)
                handles[j]->target = startTargets[j] + shift;
        } else if (WarpHandle *h = handles.value(tool->currentHandle)) {
            if (hoveredRule < 0) {
                h->target = s->fromArea(at, false);
            } else {
                const QPointF b = s->toArea(h->nodeView, false);
                const QPointF t = s->toArea(h->target, false);
                const QPointF a = s->toArea(h->tangentView[hoveredRule], false);
                // Undoes what ruleEnd() does: m runs from the node to the unadjusted tangent
                // point, and w from the node to the pointer after the target's displacement is
                // taken off. Comparing the two gives stretch and turn.
                const QLineF m(b, a), w(b, at - (t - b));
                const double smooth = h->handleTension;
                // Without smoothness or a base line the rule keeps its
                // adjustment: no division by zero reaches the file.
                if (smooth != 0 && m.length() > 0) {
                    const double cross = m.dx() * w.dy() - m.dy() * w.dx();
                    const double dot = m.dx() * w.dx() + m.dy() * w.dy();
                    double angle = qRadiansToDegrees(std::atan2(cross, dot));
                    // Brings the angle into the range above -180 up to 180, so a small turn
                    // backwards is stored as a small negative value: -30 becomes 330 and then -30
                    // again.
                    if (angle < 0)
                        angle += 360;
                    if (angle > 180)
                        angle -= 360;
                    // Dividing by the tension balances the multiplication in ruleEnd(). A base of
                    // 40 pulled to 60 and turned by 30 degrees at tension 0.5 stores (1, 60),
                    // which is drawn as a stretch of 1.5 and a turn of 30.
                    const QPointF adjust((w.length() / m.length() - 1) / smooth, angle / smooth);
                    if (finitePoint(adjust))
                        h->tangents[hoveredRule] = adjust;
                }
            }
        }
        tool->updateOffsetParameters();
        HistoryStack::demandState();
        tool->notifySlice();
        return;
    }
    if (hoveredCorner >= 0) {
        *acquire = true;
        const QPoint node = findNearestGridNode(s, at, tool->gridSize() + 1);
        // The rectangle may turn inside out when a corner crosses the opposite one. It is kept
        // that way, so the dragged corner keeps its number, and is normalized only where it is
        // used as an area.
        QRect r = tool->selectedArea;
        switch (hoveredCorner) {
        case 0: r.setTopLeft(node); break;
        case 1: r.setTopRight(node); break;
        case 2: r.setBottomRight(node); break;
        default: r.setBottomLeft(node); break;
        }
        if (op) {
            // The area may not leave out a grid node nearest to one of the operation's origins. A
            // move that would do so is dropped, and the last accepted area stays.
            const QRect inside = r.normalized();
            for (WarpHandle *h : op->handles())
                if (!inside.contains(findNearestGridNode(s, s->toArea(h->origin, false), tool->gridSize() + 1)))
                    return;
            op->setAreaFromGrid(inside, tool->gridSize());
        }
        tool->setSelectedArea(r);
        HistoryStack::demandState();
        tool->notifySlice();
    }
}

void BaseWarpAgent::mouseReleaseEventTopLayer(QPointF, int, bool *acquire)
{
    if (!dragging)
        return;
    dragging = false;
    *acquire = true;
    // The icons are refreshed once at the end of a drag and not at each step.
    if (WorkContext *w = controller->workContext())
        emit w->refreshIcons();
}

// Resets whatever was hit: a corner resets the area, a rule loses its adjustment, and a target
// returns to its origin, where it displaces nothing. On a whole operation all targets go back.
void BaseWarpAgent::mouseDblPressEventTopLayer(QPointF, int, bool *acquire)
{
    Area *s = slice();
    if (!s)
        return;
    // The press that comes before a double click has already selected the hovered operation, so
    // the current one is the one that was hit.
    WarpOperation *op = tool->currentOp();
    if (hoveredOperation < 0) {
        if (hoveredCorner >= 0) {
            // The operation then takes its area from the tool after this call and not the empty
            // rectangle passed in.
            tool->setSelectedArea(QRect());
            if (op)
                op->setAreaFromGrid(tool->selectedArea, tool->gridSize());
            *acquire = true;
            HistoryStack::demandState();
            tool->notifySlice();
        }
    } else if (hoveredRule >= 0 && op && hoveredHandle >= 0 && hoveredHandle != kWhole) {
        if (WarpHandle *h = op->handles().value(hoveredHandle))
            h->tangents[hoveredRule] = QPointF();
        HistoryStack::demandState();
        tool->notifySlice();
    } else if (op && tool->currentHandle >= 0) {
        const QList<WarpHandle *> handles = op->handles();
        for (int j = 0; j < handles.size(); ++j)
            if (tool->currentHandle == kWhole || j == tool->currentHandle)
                handles[j]->target = handles[j]->origin;
        HistoryStack::demandState();
        tool->notifySlice();
    }
    tool->updateOffsetParameters();
    *acquire = true;
}

void BaseWarpAgent::keyPressEventTopLayer(QKeyEvent *event, bool *acquire)
{
    Area *s = slice(true);
    Canvas *c = controller->canvas();
    if (!s || !c)
        return;
    const QList<WarpOperation *> ops = tool->operations();
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Comma || key == Qt::Key_Less || key == Qt::Key_Period ||
        key == Qt::Key_Greater) {
        int index = tool->currentOperation;
        int handle = tool->currentHandle;
        if (key == Qt::Key_Space) {
            WarpOperation *op = tool->currentOp();
            if (!op)
                return;
            const int count = int(op->handles().size());
            // Space steps through the handles and then to the whole operation: with two handles
            // the order is 0, 1, whole, 0.
            handle = handle == kWhole ? 0 : (handle + 1 >= count ? kWhole : handle + 1);
        } else {
            if (ops.isEmpty())
                return;
            const bool back = key == Qt::Key_Comma || key == Qt::Key_Less;
            const int n = int(ops.size());
            // Both directions wrap. With three operations, back from 0 leads to 2 and forward from
            // 2 to 0. Without a selection, back starts at the last and forward at the first.
            index = back ? (index <= 0 ? n - 1 : index - 1) : (index + 1 >= n || index < 0 ? 0 : index + 1);
            handle = kWhole;
        }
        tool->selectOperation(index, handle);
        // The hover follows the selection, so the chosen handle is highlighted and a press can
        // grab it before the mouse has moved.
        hoveredOperation = tool->currentOperation;
        hoveredHandle = tool->currentHandle;
        hoveredRule = -1;
        hovering = true;
        s->invalidateGeometry();
        c->update();
        return;
    }
    if (key == Qt::Key_Escape) {
        if (tool->moveButton)
            tool->moveButton->click();
        return;
    }
    QPointF step;
    switch (key) {
    case Qt::Key_Left: step = QPointF(-kArrowStep, 0); break;
    case Qt::Key_Right: step = QPointF(kArrowStep, 0); break;
    case Qt::Key_Up: step = QPointF(0, -kArrowStep); break;
    case Qt::Key_Down: step = QPointF(0, kArrowStep); break;
    default: return;
    }
    *acquire = true;
    // The step is given in view pixels. Taking the difference of two mapped points removes the
    // view's offset and leaves the scale: 2 pixels at scale 4 are half a unit.
    const QPointF origin = c->mapToView(QPointF());
    const QPointF offset = c->mapFromView(origin + step) - c->mapFromView(origin);
    tool->setSelectedArea(tool->selectedArea);
    // An arrow key is carried out as a very short drag, and the drag handler does nothing unless
    // this flag is set. The fields that a mouse press would fill are filled here first.
    dragging = true;
    if (WarpOperation *op = tool->currentOp()) {
        startTargets.clear();
        for (WarpHandle *h : op->handles())
            startTargets << h->target;
        if (tool->currentHandle != kWhole)
            if (WarpHandle *h = op->handles().value(tool->currentHandle))
                pressPos = s->toArea(h->target, false);
        hoveredOperation = tool->currentOperation;
        hoveredHandle = tool->currentHandle;
        // Without this a rule hovered earlier would be adjusted instead of the target being moved.
        hoveredRule = -1;
        hovering = true;
        bool dragAcquired = false;
        mouseDragEventTopLayer(offset, 0, &dragAcquired);
    }
    dragging = false;
    // Does the closing work that a mouse release would do, since no release follows the simulated
    // drag.
    if (WorkContext *w = controller->workContext()) {
        emit w->refreshIcons();
        w->doDeferredChanged(s->id());
    }
    tool->setSelectedArea(tool->selectedArea);
}

void BaseWarpAgent::keyReleaseEventTopLayer(QKeyEvent *, bool *acquire)
{
    *acquire = true;
}

// This test has a side effect: a point outside the selected area first resets that area and is
// then tested again. A click outside thus drops the selection and can still place an operation.
bool BaseWarpAgent::insideSelection(QPointF pos)
{
    if (tool->selectedOutline.containsPoint(pos, Qt::OddEvenFill))
        return true;
    tool->setSelectedArea(QRect());
    return tool->selectedOutline.containsPoint(pos, Qt::OddEvenFill);
}

// Takes over the operation. It goes into the warp matrix of the slice, or is deleted at once when
// there is no warp processor.
void BaseWarpAgent::appendOperation(WarpOperation *operation, QPointF)
{
    WarpProcessor *w = tool->warpProcessor();
    if (!w) {
        delete operation;
        return;
    }
    // Tension and area are set before the operation enters the list, so the render thread does not
    // meet it half prepared.
    for (WarpHandle *h : operation->handles())
        h->handleTension = tool->nearHandleParameter->toDouble();
    operation->setAreaFromGrid(tool->selectedArea.normalized(), tool->gridSize());
    {
        QMutexLocker lock(renderMutexOf(controller));
        w->warpMatrix()->operations().append(operation);
    }
    tool->selectOperation(int(w->warpMatrix()->operations().size()) - 1, 0);
}

void BaseWarpAgent::paintHandles(QPainter *painter, Area *s)
{
    Canvas *c = controller->canvas();
    auto view = [&](QPointF unit) { return c->mapToView(s->toArea(unit, false)); };
    const QColor selected = kovra::theme::Selected, active = kovra::theme::Activepoint, text = kovra::theme::UIText;
    const QList<WarpOperation *> ops = tool->operations();
    const bool rules = tool->showRulesParameter->toBool();
    for (int i = 0; i < ops.size(); ++i) {
        const QList<WarpHandle *> handles = ops[i]->handles();
        for (int j = 0; j < handles.size(); ++j) {
            const WarpHandle &h = *handles[j];
            const bool isSelected =
                i == tool->currentOperation && (j == tool->currentHandle || tool->currentHandle == kWhole);
            const bool isHovered = i == hoveredOperation && (j == hoveredHandle || hoveredHandle == kWhole);
            const QPointF target = view(h.target);
            if (isSelected) {
                painter->setPen(QPen(active, 1));
                painter->drawLine(target, view(h.origin));
            }
            painter->setPen(Qt::NoPen);
            // Hovering takes precedence over being selected, and the remaining handles are drawn
            // half transparent.
            painter->setBrush(isHovered ? selected : isSelected ? active : half(active));
            const double radius = isSelected ? 14 : 10;
            painter->drawEllipse(target, radius, radius);
            const QBrush inner = isHovered || isSelected ? QBrush(text) : QBrush(half(text));
            painter->setBrush(inner);
            painter->drawEllipse(target, 4, 4);
            // The rules are left out while an operation is still being made, as its handles do not
            // have their final places yet.
            if (rules && i == tool->currentOperation && !pendingOperation) {
                for (int k = 0; k < 4; ++k) {
                    const QPointF end = c->mapToView(ruleEnd(s, h, k));
                    if (!finitePoint(end))
                        continue;
                    QColor white(Qt::white);
                    white.setAlpha(isHovered && k == hoveredRule ? 255 : 128);
                    painter->setPen(QPen(white, 1));
                    painter->drawLine(target, end);
                    painter->setPen(Qt::NoPen);
                    painter->setBrush(inner);
                    painter->drawEllipse(end, 10, 10);
                }
            }
        }
        const QList<QLineF> edges = targetEdges(handles, view);
        const QColor colour = i == hoveredOperation && hoveredHandle == kWhole ? selected
                              : i == tool->currentOperation                     ? active
                                                                                : half(active);
        QPen pen(colour, 4);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        for (QLineF e : qAsConst(edges)) {
            // Edges stop 16 pixels short of both targets to keep clear of the handle circles, so
            // one of 80 pixels is drawn 48 long. At 32 or less nothing remains, and the test also
            // keeps a zero length out of the division below.
            if (e.length() <= 32)
                continue;
            const QPointF d = (e.p2() - e.p1()) * (16 / e.length());
            painter->drawLine(e.p1() + d, e.p2() - d);
        }
    }
}

void BaseWarpAgent::paintTopLayer(QPainter *painter)
{
    Area *s = slice();
    Canvas *c = controller->canvas();
    if (!s || !c)
        return;
    painter->save();
    painter->resetTransform();
    const int columns = tool->gridSize() + 1;
    // The selected area is counted in grid nodes, so after a change of grid size its numbers mean
    // other places. It is then loaded again from the current operation.
    if (columns != gridColumns) {
        gridColumns = columns;
        WarpOperation *op = tool->currentOp();
        tool->setSelectedArea(op ? op->gridRect(tool->gridSize()) : QRect());
    }
    const QColor selected = kovra::theme::Selected;
    painter->setPen(QPen(selected, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(Qt::NoBrush);
    const QPolygonF &outline = tool->selectedOutline;
    for (int k = 0; k + 1 < outline.size(); ++k)
        painter->drawLine(c->mapToView(outline[k]), c->mapToView(outline[k + 1]));
    const QRect r = tool->selectedArea;
    const QPoint corners[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
    painter->setPen(Qt::NoPen);
    for (int k = 0; k < 4; ++k) {
        painter->setBrush(k == hoveredCorner ? selected : half(kovra::theme::Activepoint));
        painter->drawEllipse(c->mapToView(nodePosition(corners[k])), 10, 10);
    }
    const QRect area = r.normalized();
    if (area.contains(nearestNode)) {
        painter->setPen(QPen(Qt::white, 1, Qt::DashDotLine));
        // QRect::bottom() is the last row inside the area, so stopping before it draws one segment
        // less than there are rows: rows 2 to 5 give three. The column loop works in the same way.
        for (int row = area.top(); row < area.bottom(); ++row) {
            const QPointF a = nodePosition({nearestNode.x(), row}), b = nodePosition({nearestNode.x(), row + 1});
            if (finitePoint(a) && finitePoint(b))
                painter->drawLine(c->mapToView(a), c->mapToView(b));
        }
        for (int column = area.left(); column < area.right(); ++column) {
            const QPointF a = nodePosition({column, nearestNode.y()}), b = nodePosition({column + 1, nearestNode.y()});
            if (finitePoint(a) && finitePoint(b))
                painter->drawLine(c->mapToView(a), c->mapToView(b));
        }
    }
    // Painted last, so the handles lie above the outline and the grid lines.
    paintHandles(painter, s);
    painter->restore();
}

// ---- point ----

void PointWarpAgent::mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    // The base goes first and grabs an existing handle if one is hovered; a new point is made only
    // when that did not happen.
    BaseWarpAgent::mousePressEventTopLayer(pos, buttons, acquire);
    Area *s = slice();
    // insideSelection() stands last because it can reset the selected area, which must not happen
    // for a press that is ignored anyway.
    if (hovering || !s || !(buttons & Qt::LeftButton) || !insideSelection(pos))
        return;
    auto *op = new PointWarpOperation;
    WarpHandle *h = op->handles().first();
    // With origin and target equal the new operation displaces nothing until it is dragged.
    h->origin = h->target = s->fromArea(pos, false);
    appendOperation(op, pos);
    tool->notifySlice();
    *acquire = true;
    // Lets the same press carry on as a drag of the new handle, without a release in between.
    hovering = dragging = true;
    hoveredOperation = tool->currentOperation;
    hoveredHandle = 0;
    HistoryStack::demandState();
    if (Canvas *c = controller->canvas())
        c->update();
}

// ---- two clicks ----

void TwoClickWarpAgent::removeCurrentOperation()
{
    // The base needs the pending operation to find it in the list and clears it itself; only the
    // click state is left to reset here.
    BaseWarpAgent::removeCurrentOperation();
    creating = finished = false;
    tool->setSelectedArea(tool->selectedArea);
}

void TwoClickWarpAgent::mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    BaseWarpAgent::mouseMoveEventTopLayer(pos, buttons, acquire);
    if (!creating || finished || !slice())
        return;
    currentNode = nearestNode;
    followPointer();
    *acquire = true;
}

// The first click adds an operation and leaves it pending; the second gives it its final shape
// through finish(). The project is marked as being edited in between.
void TwoClickWarpAgent::mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    Area *s = slice();
    // The second click is tested before the base handler runs, so a handle or edge lying under the
    // pointer cannot take it.
    if (creating && pendingOperation && s && (buttons & Qt::LeftButton)) {
        // finish() works on the pending operation, so the pointer is cleared only afterwards.
        const bool made = finish(s);
        creating = false;
        finished = true;
        pendingOperation = nullptr;
        if (Project *p = controller->project())
            p->setEditInProgress(false);
        tool->notifySlice();
        if (made) {
            hovering = true;
            hoveredOperation = tool->currentOperation;
            hoveredHandle = 1;
        }
        HistoryStack::demandState();
        *acquire = true;
        if (Canvas *c = controller->canvas())
            c->update();
        return;
    }
    BaseWarpAgent::mousePressEventTopLayer(pos, buttons, acquire);
    if (hovering || !s || !(buttons & Qt::LeftButton) || !insideSelection(pos))
        return;
    creating = true;
    finished = false;
    // After a reset no mouse move may have located a node yet; it is then searched from the place
    // of the press.
    startNode = currentNode = nearestNode.x() < 0 ? findNearestGridNode(s, pos, tool->gridSize() + 1) : nearestNode;
    followPointer();
    WarpOperation *op = makeOperation(s, pos);
    appendOperation(op, pos);
    pendingOperation = op;
    if (Project *p = controller->project())
        p->setEditInProgress(true);
    *acquire = true;
    if (Canvas *c = controller->canvas())
        c->update();
}

// ---- line ----

void LineWarpAgent::followPointer()
{
    // The line stays on a grid row or column.
    if (qAbs(currentNode.y() - startNode.y()) < qAbs(currentNode.x() - startNode.x()))
        currentNode.setY(startNode.y());
    else
        currentNode.setX(startNode.x());
}

// Both handles begin on the start node, so the line has no length until the second click.
WarpOperation *LineWarpAgent::makeOperation(Area *s, QPointF)
{
    auto *op = new LineWarpOperation;
    for (WarpHandle *h : op->handles())
        h->origin = h->target = s->fromArea(nodePosition(startNode), false);
    return op;
}

bool LineWarpAgent::finish(Area *s)
{
    WarpHandle *h = pendingOperation->handles().value(1);
    // The end node was already brought onto the start's row or column by followPointer(): from (2,
    // 3) a pointer at (6, 4) gives (6, 3). Handle 0 stays on the start node.
    h->origin = h->target = s->fromArea(nodePosition(currentNode), false);
    return true;
}

void LineWarpAgent::paintTopLayer(QPainter *painter)
{
    BaseWarpAgent::paintTopLayer(painter);
    Area *s = slice();
    Canvas *c = controller->canvas();
    if (!creating || !pendingOperation || !s || !c)
        return;
    painter->save();
    painter->resetTransform();
    painter->setPen(QPen(kovra::theme::Activepoint, 4));
    // The preview runs to the node under the pointer, because the second handle stays at the start
    // until finish().
    painter->drawLine(c->mapToView(s->toArea(pendingOperation->handles().first()->target, false)),
                      c->mapToView(nodePosition(currentNode)));
    painter->restore();
}

// ---- rectangle ----

void RectWarpAgent::followPointer()
{
    const int left = qMin(startNode.x(), currentNode.x()), right = qMax(startNode.x(), currentNode.x());
    const int low = qMin(startNode.y(), currentNode.y()), high = qMax(startNode.y(), currentNode.y());
    // The corners follow the outline, so the quad does not cross itself, and finish() gives corner
    // i to handle i. Clicks at (5, 2) and (1, 6) yield (1, 6), (5, 6), (5, 2) and (1, 2).
    corners[0] = QPoint(left, high);
    corners[1] = QPoint(right, high);
    corners[2] = QPoint(right, low);
    corners[3] = QPoint(left, low);
}

WarpOperation *RectWarpAgent::makeOperation(Area *s, QPointF pos)
{
    auto *op = new RectWarpOperation;
    // All four handles wait at the clicked point; finish() puts them on the grid nodes.
    for (WarpHandle *h : op->handles())
        h->origin = h->target = s->fromArea(pos, false);
    return op;
}

// Returns false when both clicks fall on one row or column. The pending operation is then taken
// out again, the last remaining one is selected, and the caller sets no hover.
bool RectWarpAgent::finish(Area *s)
{
    WarpProcessor *w = tool->warpProcessor();
    if (startNode.x() == currentNode.x() || startNode.y() == currentNode.y()) {
        // No area between the clicks: no rectangle.
        if (w) {
            const int index = int(w->warpMatrix()->operations().indexOf(pendingOperation));
            if (index >= 0) {
                QMutexLocker lock(renderMutexOf(controller));
                w->warpMatrix()->removeOperation(index);
            }
            tool->selectOperation(int(w->warpMatrix()->operations().size()) - 1, 0);
        }
        return false;
    }
    const QList<WarpHandle *> handles = pendingOperation->handles();
    for (int i = 0; i < 4 && i < handles.size(); ++i)
        handles[i]->origin = handles[i]->target = s->fromArea(nodePosition(corners[i]), false);
    // appendOperation() set the area at the first click; this takes the tool's area as it stands
    // at the second.
    pendingOperation->setAreaFromGrid(tool->selectedArea.normalized(), tool->gridSize());
    return true;
}

void RectWarpAgent::paintTopLayer(QPainter *painter)
{
    BaseWarpAgent::paintTopLayer(painter);
    Canvas *c = controller->canvas();
    if (!creating || !pendingOperation || !c)
        return;
    painter->save();
    painter->resetTransform();
    painter->setPen(QPen(kovra::theme::Activepoint, 4));
    painter->setBrush(Qt::NoBrush);
    QPolygonF quad;
    // Drawn from the corners that followPointer() keeps up to date, as the handles do not move
    // before the second click.
    for (const QPoint &corner : corners)
        quad << c->mapToView(nodePosition(corner));
    painter->drawPolygon(quad);
    painter->restore();
}
