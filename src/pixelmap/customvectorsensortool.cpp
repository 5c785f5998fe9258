/*
 * Lets the user draw and reshape a custom vector sensor's figures with the mouse on the output
 * map. The tool owns one agent: toolbar slots set the agent's modes or change corners, while the
 * agent handles painting and mouse events. Outlines hold points in the sensor's unit square, and
 * buildHandles() turns them into a flat list of widget-pixel handles that painting, hit-testing
 * and dragging share. A move event picks the handle, figure or edge under the cursor, and the
 * press, drag and release that follow act on that pick. Edits set rebuildHandles so that prepare()
 * renews the list, and a stale record is caught by pointOf() until then.
 */
#include "pixelmap/customvectorsensortool.h"

#include <QMutexLocker>
#include <QPainter>
#include <cmath>

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "params/widgets/buttonwidget.h"
#include "pixelmap/customvectorsensor.h"
#include "project/historystack.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "core/workcontext.h"
#include "tools/toolscontroller.h"

namespace {

// Painting and edge hit-testing flatten curves with this same step count, so the line that reacts
// to the cursor is the line on screen.
constexpr int kSteps = CustomVectorSensor::kBezierSteps;
// Compared with |dx| + |dy|: an offset of (10, 5) gives 15 and hits, while (10, 10) gives 20 and
// misses.
constexpr double kHandleReach = 16; // Manhattan, widget pixels
constexpr double kEdgeReach = 14;
constexpr double kHandleLineGap = 8;

FigurePoint newPoint(QPointF unit)
{
    FigurePoint p(unit);
    p.segments = 1;
    return p;
}

// Guards positions that come back from toUnit(): one with an infinite or NaN coordinate is dropped
// instead of being stored in an outline.
bool finite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

} // namespace

// ---- agent ----

CustomVectorSensorAgent::CustomVectorSensorAgent(ToolsController *owner, CustomVectorSensorTool *t)
    : controller(owner), tool(t)
{
}

CustomVectorSensor *CustomVectorSensorAgent::sensor() const { return tool->sensor; }

bool CustomVectorSensorAgent::inputMode() const
{
    Project *p = controller ? controller->project() : nullptr;
    return p && p->inputMode();
}

// Goes from the unit square through the sensor's quad to output coordinates, then through the
// canvas to widget pixels. Without a canvas the output coordinates are returned unchanged.
QPointF CustomVectorSensorAgent::toWidget(QPointF unit) const
{
    Canvas *c = controller ? controller->canvas() : nullptr;
    const QPointF output = sensor()->toArea(unit, false);
    return c ? c->mapToView(output) : output;
}

// Expects output coordinates, not widget pixels. A widget position such as insertPoint has to pass
// through the canvas's mapFromView() first.
QPointF CustomVectorSensorAgent::toUnit(QPointF output) const { return sensor()->fromArea(output, false); }

void CustomVectorSensorAgent::refresh() const
{
    if (WorkContext *w = controller ? controller->workContext() : nullptr)
        w->updateCanvas();
}

// Index and address must both match. With figures A and B, removing A moves B to index 0: an old
// record of A (index 0) then finds B's address and yields null, and an old record of B (index 1)
// is out of range.
SensorFigure *CustomVectorSensorAgent::figureOf(const VectorHandle &h) const
{
    const QList<SensorFigure *> &figures = sensor()->figures();
    if (h.figureIndex < 0 || h.figureIndex >= figures.size() || figures.at(h.figureIndex) != h.figure)
        return nullptr;
    return figures.at(h.figureIndex);
}

// The result points into the outline itself, so writing through it edits the figure. Fetch it anew
// after points were added or removed, as it may no longer be valid.
FigurePoint *CustomVectorSensorAgent::pointOf(const VectorHandle &h) const
{
    SensorFigure *f = figureOf(h);
    if (!f || h.pointIndex < 0 || h.pointIndex >= f->outline.points.size() || h.pointIndex >= f->outline.size())
        return nullptr;
    return &f->outline.point(h.pointIndex);
}

// Signals only on a real change. beginDrawing(), cancelMode() and selectFigure() assign
// currentFigure themselves and emit without this comparison.
void CustomVectorSensorAgent::setCurrent(int figure)
{
    if (figure == currentFigure)
        return;
    currentFigure = figure;
    emit tool->currentFugureChanged();
}

// Lists each point first and then its bezier handles, which a linear point lacks. The first point
// of an open figure gets no incoming handle and the last no outgoing one, so three curved points
// give 7 records when open and 9 when closed.
void CustomVectorSensorAgent::buildHandles()
{
    handles.clear();
    CustomVectorSensor *s = sensor();
    // A locked sensor gets an empty list, which leaves no handle to hit, paint or drag.
    if (s->isLocked()) {
        activeHandle = -1;
        return;
    }
    const QList<SensorFigure *> &figures = s->figures();
    for (int fi = 0; fi < figures.size(); ++fi) {
        SensorFigure *f = figures.at(fi);
        const int n = f->outline.points.size();
        for (int i = 0; i < n; ++i) {
            const FigurePoint &p = f->outline.points.at(i);
            VectorHandle h;
            h.figureIndex = fi;
            h.pointIndex = i;
            h.figure = f;
            // The same record is appended again for the bezier handles below with just kind and
            // widgetPosition changed, so they inherit this anchor and press position.
            h.widgetPosition = h.anchorPosition = toWidget(p.position());
            h.pressPosition = p.position();
            handles.append(h);
            if (p.mode == FigurePoint::Linear)
                continue;
            if (i > 0 || f->closed) {
                h.kind = 1;
                h.widgetPosition = toWidget(p.inHandle());
                handles.append(h);
            }
            if (i < n - 1 || f->closed) {
                h.kind = 2;
                h.widgetPosition = toWidget(p.outHandle());
                handles.append(h);
            }
        }
    }
    // The index is kept where it still fits. Dragging a bezier handle asks for rebuilds, and as
    // the order of records depends on figures and points alone, the index goes on naming the
    // dragged handle.
    if (activeHandle >= handles.size())
        activeHandle = -1;
}

// Event handlers merely set the flag, so several edits before the next call cost one rebuild.
void CustomVectorSensorAgent::prepare()
{
    if (!rebuildHandles)
        return;
    rebuildHandles = false;
    buildHandles();
}

void CustomVectorSensorAgent::paintTopLayer(QPainter *painter)
{
    if (inputMode())
        return;
    using namespace kovra::theme;
    // toWidget() already yields view coordinates, so the painter's own transform has to be off
    // while these shapes are drawn; restore() brings it back.
    painter->save();
    painter->resetTransform();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QList<SensorFigure *> &figures = sensor()->figures();
    for (int fi = 0; fi < figures.size(); ++fi) {
        SensorFigure *f = figures.at(fi);
        if (f->outline.isEmpty())
            continue;
        // Lines are taken from the live outline and not from the handle list, so they follow an
        // edit even before the list is rebuilt.
        QPolygonF line = f->outline.toPolygon(kSteps, false, f->closed);
        for (QPointF &p : line)
            p = toWidget(p);
        painter->setPen(QPen(fi == currentFigure ? Selected : White, 2));
        painter->setBrush(Qt::NoBrush);
        if (f->closed)
            painter->drawPolygon(line);
        else
            painter->drawPolyline(line);
    }
    for (int i = 0; i < handles.size(); ++i) {
        const VectorHandle &h = handles.at(i);
        // A record whose figure or point has gone since the last rebuild is skipped.
        if (!pointOf(h))
            continue;
        QPointF dot = h.widgetPosition;
        if (h.kind != 0) {
            // While a figure is being drawn, the handle dots collapse onto their point and get no
            // connecting line.
            if (drawingMode) {
                dot = h.anchorPosition;
            } else {
                const QPointF d = h.widgetPosition - h.anchorPosition;
                const double length = std::hypot(d.x(), d.y());
                // The line starts 8 pixels out, at the rim of an idle dot: for a length of 20 it
                // begins at 8 / 20 = 0.4 of the way. The test also keeps a zero length out of the
                // division.
                if (length > kHandleLineGap) {
                    painter->setPen(QPen(Activepoint, 1));
                    painter->drawLine(h.anchorPosition + d * (kHandleLineGap / length), h.widgetPosition);
                }
            }
        }
        painter->setPen(Qt::NoPen);
        painter->setBrush(h.kind == 0 ? Selected : Activepoint);
        const double r = i == activeHandle ? 12 : 8;
        painter->drawEllipse(dot, r, r);
    }
    // Both indexes are set together by a move in adding mode that finds an edge within reach, and
    // the plus marks where a click would put the new point.
    if (insertFigure >= 0 && insertAfter >= 0) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Selected);
        painter->drawEllipse(insertPoint, 9, 9);
        painter->setPen(QPen(White, 2));
        painter->drawLine(insertPoint - QPointF(3, 0), insertPoint + QPointF(3, 0));
        painter->drawLine(insertPoint - QPointF(0, 3), insertPoint + QPointF(0, 3));
    }
    painter->setPen(White);
    for (SensorFigure *f : figures)
        if (!f->outline.isEmpty())
            painter->drawText(toWidget(f->outline.at(0)) + QPointF(-6, 22), f->name);
    painter->restore();
}

// Hit-tests nothing itself: it relies on the activeHandle and hoveredFigure left by the last move,
// and prepares the start position that a drag builds on.
void CustomVectorSensorAgent::mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    if (inputMode() || !(buttons & Qt::LeftButton))
        return;
    if (activeHandle >= 0 && activeHandle < handles.size()) {
        const VectorHandle &h = handles.at(activeHandle);
        if (const FigurePoint *p = pointOf(h)) {
            *acquire = true;
            QPointF grabbed = p->position();
            if (h.kind == 1 && p->mode != FigurePoint::Linear)
                grabbed = p->inHandle();
            else if (h.kind == 2 && p->mode != FigurePoint::Linear)
                grabbed = p->outHandle();
            // Keeps the handle's own position instead of the cursor's, so grabbing a dot off its
            // centre doesn't make it jump when the drag begins.
            pressPoint = sensor()->toArea(grabbed, false);
            setCurrent(h.figureIndex);
        } else {
            activeHandle = -1;
        }
    }
    // In these modes the press is just claimed; the new figure or point is made on release.
    if (addingMode || drawingMode) {
        *acquire = true;
        return;
    }
    if (activeHandle < 0 && hoveredFigure >= 0 && hoveredFigure < sensor()->figures().size()) {
        *acquire = true;
        setCurrent(hoveredFigure);
        pressPoint = pos;
        const SensorFigure *f = sensor()->figures().at(hoveredFigure);
        // Notes where the figure's points are now, since a drag of the whole figure computes each
        // target from pressPosition.
        for (VectorHandle &h : handles)
            if (h.figure == f && h.pointIndex < f->outline.size())
                h.pressPosition = f->outline.at(h.pointIndex);
    }
}

void CustomVectorSensorAgent::mouseDblPressEventTopLayer(QPointF, int buttons, bool *acquire)
{
    if (inputMode() || !(buttons & Qt::LeftButton))
        return;
    if (drawingMode) {
        // The order matters: cancelMode() looks at addingMode first, so if the flag were set
        // before the call, that call would clear it and leave the drawing mode on. Ending one
        // figure this way leaves the tool ready to start the next.
        cancelMode();
        addingMode = true;
        rebuildHandles = true;
        *acquire = true;
        refresh();
    } else if (addingMode) {
        if (tool->addButton)
            tool->addButton->click();
        else
            cancelMode();
        refresh();
        *acquire = true;
    } else if (activeHandle >= 0 && activeHandle < handles.size()) {
        const VectorHandle h = handles.at(activeHandle);
        if (pointOf(h))
            sensor()->removeFigurePoint(h.figureIndex, h.pointIndex);
        activeHandle = -1;
        hoveredFigure = -1;
        if (currentFigure >= sensor()->figures().size())
            setCurrent(-1);
        // Points after the removed one have moved down by one (point 3 is now point 2), so the
        // records are renumbered at once instead of waiting for prepare().
        buildHandles();
        rebuildHandles = true;
        HistoryStack::demandState();
        *acquire = true;
        refresh();
    }
}

// Recomputes the whole hover state from nothing. Handles come first, and edges are searched only
// when no handle is within reach and no figure is being drawn.
void CustomVectorSensorAgent::mouseMoveEventTopLayer(QPointF pos, int, bool *acquire)
{
    if (inputMode())
        return;
    Canvas *c = controller ? controller->canvas() : nullptr;
    const QPointF view = c ? c->mapToView(pos) : pos;
    activeHandle = -1;
    hoveredFigure = -1;
    // The first match in list order wins, not the nearest. A point precedes its own bezier
    // handles, so where both are within reach the point is taken.
    for (int i = 0; i < handles.size(); ++i)
        if ((handles.at(i).widgetPosition - view).manhattanLength() < kHandleReach && pointOf(handles.at(i))) {
            activeHandle = i;
            *acquire = true;
            if (c)
                c->setCursorShape(Qt::PointingHandCursor);
            break;
        }
    insertPoint = QPointF();
    insertFigure = insertAfter = -1;
    if (activeHandle >= 0 || drawingMode)
        return;
    double best = 1e12;
    const QList<SensorFigure *> &figures = sensor()->figures();
    for (int fi = 0; fi < figures.size(); ++fi) {
        SensorFigure *f = figures.at(fi);
        if (f->outline.size() < 2)
            continue;
        PrimitiveContour line = f->outline.toPolygon(kSteps, false, f->closed);
        // The contour is measured in widget pixels, which keeps kEdgeReach the same distance on
        // screen at any zoom.
        QPolygonF widget(line.size());
        for (int k = 0; k < line.size(); ++k)
            widget[k] = toWidget(line.at(k));
        int edge = -1;
        if (!nearestPolygonEdge(widget, view, kEdgeReach, &edge) || edge < 0)
            continue;
        // The modulo closes the ring: with 5 vertices, edge 4 runs from vertex 4 back to vertex 0.
        const QPointF a = widget.at(edge), b = widget.at((edge + 1) % widget.size());
        const QPointF ab = b - a;
        const double length2 = QPointF::dotProduct(ab, ab);
        // Coinciding ends would make the division below divide by zero.
        if (length2 <= 0)
            continue;
        // Projects the cursor onto the edge. For a = (0, 0), b = (10, 0) and the cursor at (4, 3),
        // t is 40 / 100 = 0.4, the candidate (4, 0) and the distance 3. A projection beyond either
        // end is refused.
        const double t = QPointF::dotProduct(view - a, ab) / length2;
        if (t < 0 || t > 1)
            continue;
        const QPointF candidate = a + t * ab;
        const double distance = std::hypot(candidate.x() - view.x(), candidate.y() - view.y());
        // Written as a negation so that a NaN distance is refused too. On a tie the earlier figure
        // stays.
        if (!(distance < best))
            continue;
        best = distance;
        if (addingMode) {
            insertPoint = candidate;
            insertFigure = fi;
            insertAfter = 0;
            // An edge of the flattened curve may start between two drawn points, so this walks
            // back to the nearest vertex that carries a point index. With indices 0, -1, -1, 1 and
            // edge 2 it passes two negatives and gives 0.
            for (int k = edge; k >= 0; --k)
                if (k < line.indices.size() && line.indices.at(k) >= 0) {
                    insertAfter = line.indices.at(k);
                    break;
                }
        } else {
            hoveredFigure = fi;
        }
        *acquire = true;
        if (c)
            c->setCursorShape(Qt::PointingHandCursor);
    }
}

void CustomVectorSensorAgent::mouseDragEventTopLayer(QPointF delta, int, bool *acquire)
{
    CustomVectorSensor *s = sensor();
    if (s->isLocked())
        return;
    // Outlines are written under the render mutex. Without a work context this is null, and
    // QMutexLocker then does nothing.
    QMutex *mutex = controller && controller->workContext() ? controller->workContext()->renderMutex() : nullptr;
    if (activeHandle < 0 || activeHandle >= handles.size()) {
        if (hoveredFigure >= 0 && hoveredFigure < s->figures().size()) {
            SensorFigure *f = s->figures().at(hoveredFigure);
            bool moved = false;
            for (const VectorHandle &h : qAsConst(handles)) {
                // Point records suffice here, because both bezier handles of a point are shifted
                // along with it below.
                if (h.kind != 0 || figureOf(h) != f || !pointOf(h))
                    continue;
                // The delta is in output coordinates, so the start goes from the unit square to
                // the output, is moved there and is mapped back.
                const QPointF target = toUnit(s->toArea(h.pressPosition, false) + delta);
                if (!finite(target))
                    continue;
                QMutexLocker lock(mutex);
                FigurePoint &p = f->outline.point(h.pointIndex);
                // Must be taken before setPosition() overwrites the old position; the handles move
                // by the same offset and so keep their place relative to the point.
                const QPointF d = target - p.position();
                p.setPosition(target);
                p.setInHandle(p.inHandle() + d);
                p.setOutHandle(p.outHandle() + d);
                f->outline.setPointPosition(h.pointIndex, p);
                moved = true;
            }
            if (moved) {
                HistoryStack::demandState();
                rebuildHandles = true;
            }
            *acquire = true;
            s->invalidateGeometry();
        } else if (drawingMode) {
            *acquire = true;
        }
        refresh();
        return;
    }
    VectorHandle &h = handles[activeHandle];
    FigurePoint *p = pointOf(h);
    const QPointF target = toUnit(pressPoint + delta);
    if (p && finite(target)) {
        SensorFigure *f = figureOf(h);
        QMutexLocker lock(mutex);
        if (h.kind == 0) {
            const QPointF d = target - p->position();
            p->setPosition(target);
            p->setInHandle(p->inHandle() + d);
            p->setOutHandle(p->outHandle() + d);
            f->outline.setPointPosition(h.pointIndex, *p);
            const QPointF widget = toWidget(target);
            // Updates the point's own records, up to three of them, in place. That spares a
            // rebuild here, unlike in the bezier branch, which requests one.
            for (VectorHandle &other : handles)
                if (other.figure == h.figure && other.pointIndex == h.pointIndex) {
                    other.anchorPosition = widget;
                    other.widgetPosition =
                        toWidget(other.kind == 0 ? target : other.kind == 1 ? p->inHandle() : p->outHandle());
                }
        } else {
            const bool incoming = h.kind == 1;
            if (incoming)
                p->setInHandle(target);
            else
                p->setOutHandle(target);
            // Keeps the two handles on one straight line through the point while the opposite one
            // keeps its length. With the target at (0.3, 0.4) from the centre, reach is 0.5; an
            // opposite handle of length 0.1 is scaled by 0.2 and lands at (-0.06, -0.08).
            if (p->mode == FigurePoint::Bezier2) {
                const QPointF centre = p->position();
                const QPointF toTarget = target - centre;
                const double reach = std::hypot(toTarget.x(), toTarget.y());
                const QPointF other = (incoming ? p->outHandle() : p->inHandle()) - centre;
                // A handle dropped onto its point has no direction, so the opposite one stays
                // where it is.
                if (reach > 1e-12) {
                    const QPointF swung = centre - toTarget * (std::hypot(other.x(), other.y()) / reach);
                    if (incoming)
                        p->setOutHandle(swung);
                    else
                        p->setInHandle(swung);
                }
            }
            rebuildHandles = true;
        }
        HistoryStack::demandState();
    }
    *acquire = true;
    s->invalidateGeometry();
    refresh();
}

void CustomVectorSensorAgent::mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    if (inputMode())
        return;
    CustomVectorSensor *s = sensor();
    if (buttons & Qt::RightButton) {
        if (drawingMode || addingMode) {
            // Goes through the pushed button where possible, so that toolbar and mode end
            // together: its toggled signal is connected to newFigure(), whose off branch calls
            // cancelMode().
            if (tool->addButton && tool->addButton->isPushed())
                tool->addButton->click();
            else
                cancelMode();
            refresh();
            *acquire = true;
        }
        return;
    }
    if (!(buttons & Qt::LeftButton))
        return;
    if (addingMode && activeHandle < 0) {
        if (insertFigure < 0 || insertAfter < 0) {
            if (!s->isLocked()) {
                {
                    // The inner block releases the mutex before beginDrawing() emits its signal.
                    QMutexLocker lock(controller && controller->workContext() ? controller->workContext()->renderMutex()
                                                                              : nullptr);
                    s->figures().append(new SensorFigure);
                }
                // The figure is still empty here. beginDrawing() turns drawingMode on, so the test
                // near the end of this same release adds the first point at the click.
                beginDrawing(s->figures().size() - 1);
            }
        } else {
            Canvas *c = controller ? controller->canvas() : nullptr;
            // insertPoint was stored in widget pixels, whereas pos is in output coordinates, hence
            // the extra mapping that the drawing branch below does without.
            const QPointF output = c ? c->mapFromView(insertPoint) : insertPoint;
            const QPointF unit = toUnit(output);
            const int figure = insertFigure, after = insertAfter;
            if (finite(unit))
                s->insertFigurePoint(figure, after, newPoint(unit));
            // Rebuilt now so that the new point's record can be found: a point inserted after
            // point 2 is point 3. It becomes the active handle without waiting for a move.
            buildHandles();
            activeHandle = -1;
            for (int i = 0; i < handles.size(); ++i)
                if (handles.at(i).figureIndex == figure && handles.at(i).pointIndex == after + 1 &&
                    handles.at(i).kind == 0) {
                    activeHandle = i;
                    if (const FigurePoint *p = pointOf(handles.at(i)))
                        pressPoint = s->toArea(p->position(), false);
                    break;
                }
            insertPoint = QPointF();
            insertFigure = insertAfter = -1;
            rebuildHandles = true;
            HistoryStack::demandState();
        }
        refresh();
        *acquire = true;
    }
    if (hoveredFigure >= 0 || activeHandle >= 0)
        rebuildHandles = true;
    if (drawingMode && activeHandle < 0) {
        const QPointF unit = toUnit(pos);
        // The figure being drawn may have been removed or shifted meanwhile, so its index and
        // address must both still agree before a point is added.
        if (finite(unit) && drawingFigure >= 0 && drawingFigure < s->figures().size() &&
            s->figures().at(drawingFigure) == drawingFigurePtr)
            s->addFigurePoint(drawingFigure, newPoint(unit));
        rebuildHandles = true;
        refresh();
        *acquire = true;
    } else if (activeHandle >= 0) {
        *acquire = true;
    }
}

// Takes over from adding mode and makes the figure current. It emits even if that index was
// current already, because the figure behind it may be a new one.
void CustomVectorSensorAgent::beginDrawing(int figure)
{
    for (VectorHandle &h : handles)
        h.pressPosition = QPointF();
    drawingFigure = figure;
    currentFigure = figure;
    addingMode = false;
    drawingMode = true;
    const QList<SensorFigure *> &figures = sensor()->figures();
    // An index out of range leaves null here, and the release handler then adds no points.
    drawingFigurePtr = figure >= 0 && figure < figures.size() ? figures.at(figure) : nullptr;
    refresh();
    emit tool->currentFugureChanged();
}

void CustomVectorSensorAgent::cancelMode()
{
    if (addingMode) {
        addingMode = false;
    } else if (drawingMode) {
        CustomVectorSensor *s = sensor();
        // Fewer than two points make no line, so such a figure is removed when drawing stops; one
        // with two or more is kept and stays current.
        if (currentFigure >= 0 && currentFigure < s->figures().size() &&
            s->figures().at(currentFigure)->outline.size() < 2) {
            s->removeFigure(currentFigure);
            s->invalidateGeometry();
            currentFigure = -1;
        }
        drawingMode = false;
        drawingFigure = -1;
        drawingFigurePtr = nullptr;
        rebuildHandles = true;
        refresh();
        emit tool->currentFugureChanged();
    }
    rebuildHandles = true;
}

// Leaves drawing mode without cancelMode()'s removal of a too short figure, and doesn't touch
// adding mode. The index is not checked: delFigure() passes -1 when no figure is left.
void CustomVectorSensorAgent::selectFigure(int figure)
{
    drawingMode = false;
    currentFigure = figure;
    drawingFigure = -1;
    drawingFigurePtr = nullptr;
    rebuildHandles = true;
    refresh();
    emit tool->currentFugureChanged();
}

// ---- tool ----

CustomVectorSensorTool::CustomVectorSensorTool(CustomVectorSensor *owner)
    : BaseTool(QString(), QString(), QImage()), sensor(owner)
{
}

CustomVectorSensorTool::~CustomVectorSensorTool()
{
    // The QPointer turns null if the controller is destroyed first, and the hand-over is then
    // skipped.
    if (ToolsController *tools = m_owner.data()) {
        if (tools->currentTool() == this) {
            buttonToggle(false);
            if (BaseTool *fallback = tools->defaultTool()) {
                fallback->buttonToggle(true);
                tools->setCurrentTool(fallback);
            }
        }
    }
    // Deleted last, because currentAgent() returns this pointer and the switch to the fallback
    // tool above may still need it.
    delete agent;
}

void CustomVectorSensorTool::init(ToolsController *owner)
{
    BaseTool::init(owner);
    m_owner = owner;
    // A repeated init() replaces the agent, so modes, handles and the current figure start afresh.
    delete agent;
    agent = new CustomVectorSensorAgent(owner, this);
}

IToolAgent *CustomVectorSensorTool::currentAgent() { return agent; }

bool CustomVectorSensorTool::acceptsPrimitive(Element *element)
{
    return element && element->objectType() == ObjectTypeCustomVectorSensor;
}

void CustomVectorSensorTool::activate()
{
    // The unique connection keeps repeated activation from running the slot several times per
    // signal. The direct call below brings the state up to date without waiting for a focus
    // change.
    if (Canvas *c = canvas())
        connect(c, &Canvas::focusChanged, this, &CustomVectorSensorTool::focusChanged, Qt::UniqueConnection);
    focusChanged();
}

void CustomVectorSensorTool::deactivate()
{
    if (Canvas *c = canvas())
        disconnect(c, nullptr, this, nullptr);
    // Ends an unfinished drawing, so that no figure with fewer than two points is left behind when
    // another tool takes over.
    if (agent)
        agent->cancelMode();
}

// Builds new buttons on every call. The QPointer members follow the latest set and turn null when
// those widgets are destroyed, which is why other methods test addButton before using it.
QList<QWidget *> CustomVectorSensorTool::settingsWidgets()
{
    const auto button = [](const char *icon, bool toggle) {
        auto *b = new ButtonWidget(QString(), nullptr, IconStylizer::icon(QString::fromLatin1(icon), 1));
        b->setFixedSize(46, 46);
        b->checkable = toggle;
        return b;
    };
    addButton = button(":/img/images/addFigure.png", true);
    addButton->setObjectName(QStringLiteral("addFigure"));
    connect(addButton, &ButtonWidget::toggled, this, &CustomVectorSensorTool::newFigure);
    deleteButton = button(":/img/images/delFigure.png", false);
    deleteButton->setObjectName(QStringLiteral("delFigure"));
    connect(deleteButton, &ButtonWidget::clicked, this, &CustomVectorSensorTool::delFigure);
    linearButton = button(":/img/images/linearCorner.png", false);
    linearButton->setObjectName(QStringLiteral("linearCorner"));
    connect(linearButton, &ButtonWidget::toggled, this, &CustomVectorSensorTool::linearToggle);
    bezierButton = button(":/img/images/bezier1.png", false);
    bezierButton->setObjectName(QStringLiteral("bezier1"));
    connect(bezierButton, &ButtonWidget::toggled, this, &CustomVectorSensorTool::bezierToggle);
    bezier2Button = button(":/img/images/bezier2.png", false);
    bezier2Button->setObjectName(QStringLiteral("bezier2"));
    connect(bezier2Button, &ButtonWidget::toggled, this, &CustomVectorSensorTool::bezier2Toggle);
    const QList<QWidget *> list{addButton, deleteButton, nullptr, linearButton, bezierButton, bezier2Button};
    focusChanged();
    return list;
}

void CustomVectorSensorTool::linearToggle(bool toggle)
{
    // The three corner slots react to switching on alone; the off signal of a button being left
    // changes nothing.
    if (toggle)
        setCornerMode(FigurePoint::Linear);
}

void CustomVectorSensorTool::bezierToggle(bool toggle)
{
    if (toggle)
        setCornerMode(FigurePoint::Bezier);
}

void CustomVectorSensorTool::bezier2Toggle(bool toggle)
{
    if (toggle)
        setCornerMode(FigurePoint::Bezier2);
}

void CustomVectorSensorTool::focusChanged()
{
    if (!active || !settingsBar || !agent)
        return;
    // A current index that no longer fits falls back to the first figure: with 2 figures left,
    // index 3 becomes 0. Without figures it stays as it is.
    if (!sensor->figures().isEmpty() && (agent->currentFigure < 0 || agent->currentFigure >= sensor->figures().size()))
        agent->currentFigure = 0;
    sensor->updateFigureParameters();
}

// Switching on merely arms adding mode. The next left release then inserts a point if an edge is
// within reach, or starts a new figure on a free spot.
void CustomVectorSensorTool::newFigure(bool toggle)
{
    if (!agent || sensor->isLocked())
        return;
    if (toggle) {
        agent->addingMode = true;
        agent->rebuildHandles = true;
    } else {
        agent->cancelMode();
    }
}

void CustomVectorSensorTool::delFigure()
{
    if (!agent || sensor->isLocked() || agent->currentFigure < 0 || agent->currentFigure >= sensor->figures().size())
        return;
    agent->rebuildHandles = true;
    // No record may name the figure once it is gone.
    agent->handles.clear();
    agent->activeHandle = -1;
    agent->hoveredFigure = -1;
    sensor->removeFigure(agent->currentFigure);
    sensor->invalidateGeometry();
    // With the add button pushed, the last figure becomes current, or -1 if none is left.
    // Otherwise the index stays and now names the figure that moved into the gap, or lies past the
    // end, so the signal is sent although the number is unchanged.
    if (addButton && addButton->isPushed())
        agent->selectFigure(sensor->figures().size() - 1);
    else
        emit currentFugureChanged();
    if (workContext)
        workContext->updateCanvas();
}

// Changes all points of the current figure, not just the active one. It finds them through the
// handle list, which buildHandles() leaves empty for a locked sensor.
void CustomVectorSensorTool::setCornerMode(int mode)
{
    if (!agent)
        return;
    QMutexLocker lock(workContext ? workContext->renderMutex() : nullptr);
    for (const VectorHandle &h : qAsConst(agent->handles)) {
        if (h.kind != 0 || h.figureIndex != agent->currentFigure)
            continue;
        SensorFigure *f = agent->figureOf(h);
        FigurePoint *p = agent->pointOf(h);
        // Points already in the wanted mode are left out, so their handles don't go through
        // smoothPoint() again.
        if (!f || !p || p->mode == mode)
            continue;
        f->outline.smoothPoint(h.pointIndex, mode);
        agent->rebuildHandles = true;
    }
    // Unlocked by hand so that the render mutex is not held during invalidateGeometry() and the
    // canvas update.
    lock.unlock();
    sensor->invalidateGeometry();
    if (workContext)
        workContext->updateCanvas();
}
