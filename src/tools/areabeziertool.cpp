/*
 * Lets the user bend slice edges by dragging handles at the mesh corners, kept as offsets from
 * each corner in the slice's spline processor. Preparing a frame rebuilds the handle list, adding
 * a processor to slices that lack one, and publishes the handles as overlay items. Painting,
 * hovering and dragging then refer to that list by index: hovering finds up to two handles, a
 * press makes them the selection, a drag writes their offsets, and a release commits the slices
 * and recomputes the splines. The list holds view coordinates, while offsets and overlay items are
 * in map coordinates.
 */
#include "tools/areabeziertool.h"

#include "app/style/theme.h"
#include "geometry/mapprimitive.h"
#include "geometry/processor.h"
#include "geometry/splineedgefx.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/canvasgeometry.h"
#include "core/workcontext.h"
#include "tools/toolscontroller.h"
#include "tools/toolsupport.h"

#include <QKeyEvent>
#include <QMutexLocker>
#include <QPainter>
#include <cmath>

using kovra::canvas::hiddenInEditor;
using kovra::tools::isFinite;
using kovra::tools::renderMutexOf;


namespace {

// Screen pixels.
constexpr double kHandleReach = 14;
// The key handler divides this by the canvas scale, so at a scale of 4 one press moves a handle by
// 0.5 map units.
constexpr double kKeyStep = 2;

// Corners 1..4 of the slice's output mesh grid (row 0 at the bottom).
bool meshCorners(const MapPrimitive *slice, QPointF out[4])
{
    // The order is top left, top right, bottom right, bottom left: a 5 by 5 mesh is read at (4,0),
    // (4,4), (0,4) and (0,0).
    const PrimitiveMesh &mesh = slice->mesh();
    QPolygonF polygon;
    if (mesh.built && mesh.rows > 1 && mesh.columns > 1) {
        const int r = mesh.rows - 1, c = mesh.columns - 1;
        polygon << mesh.at(r, 0) << mesh.at(r, c) << mesh.at(0, c) << mesh.at(0, 0);
    } else {
        // Until the mesh is built the output polygon stands in; a triangle repeats its third
        // point, so corners 2 and 3 coincide.
        polygon = slice->outputPolygon();
        if (polygon.size() == 3)
            polygon << polygon[2];
    }
    if (polygon.size() < 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        // A failure here can leave `out` partly written, so callers must not read it after false.
        if (!isFinite(polygon[i]))
            return false;
        out[i] = polygon[i];
    }
    return true;
}

QPen handlePen(const QColor &color)
{
    return QPen(color, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

} // namespace

// ---- agent ----

AreaBezierAgent::AreaBezierAgent(ToolsController *owner, AreaBezierTool *tool) : controller(owner), tool(tool) {}

// Without a project, or with few elements, each handle passes; otherwise the handle must belong to
// the current element.
bool AreaBezierAgent::shown(const BezierHandle &handle) const
{
    Project *p = controller->project();
    return !p || !p->manyElements() || handle.slice == p->currentElement();
}

// Starts from an empty list each time. Selection and hover are plain indices, so they keep meaning
// the same handles only while the slices, their order and their handle counts stay the same.
void AreaBezierAgent::rebuildHandles()
{
    handles.clear();
    Project *p = controller->project();
    Canvas *c = controller->canvas();
    if (!p || !c)
        return;
    for (MapPrimitive *slice : p->areas(false)) {
        if (hiddenInEditor(slice))
            continue;
        SplineEdgeFx *fx = AreaBezierTool::splineOf(slice);
        if (!fx) {
            // A slice whose chain is not a Computer, or for which no prototype is registered, gets
            // no handles.
            auto *chain = dynamic_cast<Computer *>(slice->chain());
            Processor *made = chain && hasProcessorPrototype(SplineEdgeFx::kTypeId)
                                  ? cloneProcessor(SplineEdgeFx::kTypeId)
                                  : nullptr;
            if (!made)
                continue;
            {
                // The render thread walks the chain.
                QMutexLocker lock(renderMutexOf(controller));
                chain->addProcessor(made);
                made->setPrimitive(slice);
                slice->invalidateGeometry();
            }
            // Looked up again instead of casting `made`, so the class is checked before use.
            fx = AreaBezierTool::splineOf(slice);
            if (!fx)
                continue;
        }
        QPointF corners[4];
        if (!meshCorners(slice, corners))
            continue;
        const bool triangle = slice->cornerCount() == 3;
        for (int j = 0; j < 4; ++j) {
            const QPointF corner = c->mapToView(corners[j]);
            for (int side = 0; side < 2; ++side) {
                // A triangle has no edge between corners 2 and 3, so A of corner 2 and B of corner
                // 3 are left out: six handles instead of eight.
                if (triangle && ((side == 0 && j == 2) || (side == 1 && j == 3)))
                    continue;
                const QPointF offset = side == 0 ? fx->handleA(j) : fx->handleB(j);
                // The offset is added in map coordinates, before the conversion, so the handle
                // follows zoom and pan.
                const QPointF at = c->mapToView(corners[j] + offset);
                if (!isFinite(at) || !isFinite(corner))
                    continue;
                BezierHandle h;
                // Corner 2, side B gives 4 * 2 + 2 = 10: its x offset is value 10 and its y offset
                // value 11.
                h.paramIndex = 4 * j + 2 * side;
                h.slice = slice;
                h.handlePos = at;
                h.cornerPos = corner;
                h.touched = fx->isTouched(j);
                handles.append(h);
            }
        }
    }
    // An index into the old list that the new one lacks names nothing.
    for (int *index : {&selectedA, &selectedB, &hoveredA, &hoveredB})
        if (!valid(*index))
            *index = -1;
}

// Reads the list as it stands, so rebuildHandles must run first. Each shown handle gives two
// items, the line from its corner and the dot at its end, converted back to map coordinates.
void AreaBezierAgent::publishOverlay()
{
    Project *p = controller->project();
    Canvas *c = controller->canvas();
    if (!p || !c)
        return;
    QVector<OverlayItem> items;
    items.reserve(handles.size() * 2);
    for (int i = 0; i < handles.size(); ++i) {
        const BezierHandle &h = handles[i];
        if (!shown(h))
            continue;
        const bool selected = i == selectedA || i == selectedB;
        const bool hovered = i == hoveredA || i == hoveredB;
        QColor line = selected ? QColor(250, 250, 250, 255) : QColor(160, 160, 160, 255);
        if (!h.touched)
            line = kovra::theme::darker(line, 200);
        items.append({3, c->mapFromView(h.cornerPos), c->mapFromView(h.handlePos), line});
        QColor dot = kovra::theme::lighter(selected ? kovra::theme::Selected : kovra::theme::Activepoint, 150);
        dot.setAlpha(hovered ? 255 : 220);
        items.append({1, c->mapFromView(h.handlePos), QPointF(1, 1), dot});
    }
    p->setOverlayGraphics(items);
}

void AreaBezierAgent::prepare()
{
    rebuildHandles();
    publishOverlay();
}

void AreaBezierAgent::paintTopLayer(QPainter *painter)
{
    if (handles.isEmpty())
        return;
    painter->save();
    // Handle positions are already view pixels; with the canvas transform still set they would be
    // scaled twice.
    painter->resetTransform();
    const QColor active = kovra::theme::Activepoint;
    const QPen touchedPen = handlePen(active), untouchedPen = handlePen(kovra::theme::darker(active, 200));
    for (int i = 0; i < handles.size(); ++i) {
        const BezierHandle &h = handles[i];
        if (!shown(h))
            continue;
        const bool selected = i == selectedA || i == selectedB;
        const bool hovered = i == hoveredA || i == hoveredB;
        painter->setPen(h.touched ? touchedPen : untouchedPen);
        painter->setBrush(h.touched ? active : kovra::theme::darker(active, 200));
        QPointF from = h.cornerPos;
        if (!h.touched) {
            const QPointF d = h.handlePos - h.cornerPos;
            const double length = std::hypot(d.x(), d.y());
            // The line of an untouched corner starts 10 pixels away from it: for d = (30, 40) the
            // length is 50 and the start moves by (6, 8). A handle lying on its corner has length
            // 0 and must not be divided by.
            if (length > 0)
                from += d * (10 / length);
        }
        painter->drawLine(from, h.handlePos);
        painter->setPen(Qt::NoPen);
        // Hover wins over selection; a handle with neither is drawn at half opacity.
        painter->setBrush(hovered ? kovra::theme::Selected : selected ? active : withAlpha(active, active.alpha() / 2));
        const double radius = selected ? 14 : 10;
        painter->drawEllipse(h.handlePos, radius, radius);
        QColor text = kovra::theme::UIText;
        if (!hovered && !selected)
            text.setAlpha(text.alpha() / 2);
        painter->setBrush(text);
        painter->drawEllipse(h.handlePos, 4, 4);
    }
    painter->restore();
}

// Stores the target as an offset from the corner recorded in the list, so the list must match the
// current geometry. Returns false and changes nothing for a bad index, a locked slice, a missing
// processor or canvas, or a target that is not finite.
bool AreaBezierAgent::moveHandle(int index, QPointF target)
{
    if (!valid(index))
        return false;
    const BezierHandle &h = handles[index];
    MapPrimitive *slice = h.slice;
    Canvas *c = controller->canvas();
    SplineEdgeFx *fx = slice ? AreaBezierTool::splineOf(slice) : nullptr;
    if (!fx || !c || slice->isLocked() || !isFinite(target))
        return false;
    const QPointF corner = c->mapFromView(h.cornerPos);
    const int cornerIndex = h.paramIndex / 4;
    // The mark belongs to the corner, so its A and B handles both count as touched.
    fx->setTouched(cornerIndex, true);
    // With the corner at (100, 50) and the target at (130, 40) the stored pair is 30 and -10.
    fx->handleValue(h.paramIndex)->setValue(target.x() - corner.x());
    fx->handleValue(h.paramIndex + 1)->setValue(target.y() - corner.y());
    {
        // The mesh is rebuilt under the render mutex, which is released before the change is
        // announced below.
        QMutexLocker lock(renderMutexOf(controller));
        slice->invalidateGeometry();
        slice->updateGeometry();
    }
    if (WorkContext *w = controller->workContext()) {
        w->updateCanvas();
        w->doElementChanging(slice);
    }
    return true;
}

// Both hovered handles are sent to the same target, which keeps handles of adjoining slices
// together. A lock on the first one's slice stops the whole move. The list keeps its old positions
// until the next rebuild.
void AreaBezierAgent::moveHandles(QPointF target, int buttons)
{
    if (!valid(hoveredA))
        return;
    MapPrimitive *first = handles[hoveredA].slice;
    if (!first || first->isLocked())
        return;
    moveHandle(hoveredA, target);
    Project *p = controller->project();
    // The key handler passes 0 for `buttons`, so there only solo editing separates the pair.
    const bool apart = (p && p->soloEdit()) || (buttons & Qt::AltModifier);
    if (valid(hoveredB) && !apart)
        moveHandle(hoveredB, target);
}

void AreaBezierAgent::mouseMoveEventTopLayer(QPointF pos, int, bool *acquire)
{
    Canvas *c = controller->canvas();
    if (!c)
        return;
    const QPointF view = c->mapToView(pos);
    const int oldA = hoveredA, oldB = hoveredB;
    hoveredA = hoveredB = -1;
    for (int i = 0; i < handles.size(); ++i) {
        // The reach is a Manhattan distance: 8 across and 5 down is 13 and hits, 8 and 6 is 14 and
        // misses.
        if ((handles[i].handlePos - view).manhattanLength() >= kHandleReach)
            continue;
        *acquire = true;
        c->setCursorShape(Qt::PointingHandCursor);
        // The first two hits in list order are taken, not the nearest two.
        if (hoveredA == -1) {
            hoveredA = i;
        } else {
            hoveredB = i;
            break;
        }
    }
    if (oldA != hoveredA || oldB != hoveredB)
        c->refresh();
}

// Relies on the hover found by the last mouse move. Pressing a lone handle also clears selectedB,
// since hoveredB is -1 then.
void AreaBezierAgent::mousePressEventTopLayer(QPointF pos, int, bool *acquire)
{
    if (!valid(hoveredA))
        return;
    *acquire = true;
    selectedA = hoveredA;
    selectedB = hoveredB;
    // The pointer's place is kept, not the handle's, so the first drag step brings the handle
    // under the pointer.
    grabPoint = pos;
}

void AreaBezierAgent::mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire)
{
    if (!valid(hoveredA))
        return;
    // grabPoint stays fixed during the drag, so `delta` has to be the whole way since the press.
    moveHandles(grabPoint + delta, buttons);
    *acquire = true;
}

void AreaBezierAgent::mouseReleaseEventTopLayer(QPointF, int, bool *)
{
    Canvas *c = controller->canvas();
    if (c) {
        QList<MapPrimitive *> done;
        for (int index : {hoveredA, hoveredB}) {
            // Both handles may lie on one slice, which is then committed once.
            if (!valid(index) || !handles[index].slice || done.contains(handles[index].slice))
                continue;
            done.append(handles[index].slice);
            c->commitPrimitiveChange(handles[index].slice);
        }
    }
    tool->recomputeSplines();
}

void AreaBezierAgent::keyPressEventTopLayer(QKeyEvent *event, bool *acquire)
{
    Canvas *c = controller->canvas();
    if (!c)
        return;
    QPointF step;
    switch (event->key()) {
    case Qt::Key_Right: step = {kKeyStep, 0}; break;
    case Qt::Key_Left: step = {-kKeyStep, 0}; break;
    // View y grows downwards, so up is negative.
    case Qt::Key_Up: step = {0, -kKeyStep}; break;
    case Qt::Key_Down: step = {0, kKeyStep}; break;
    default: return;
    }
    *acquire = true;
    // The scales are divisors below. The arrow key counts as taken even when nothing can move.
    if (handles.isEmpty() || c->xScale() == 0 || c->yScale() == 0)
        return;
    if (!valid(selectedA)) {
        selectedA = 0;
        selectedB = -1;
    }
    // moveHandles works on the hovered pair, so the selection is copied there first.
    hoveredA = selectedA;
    hoveredB = valid(selectedB) ? selectedB : -1;
    grabPoint = c->mapFromView(handles[selectedA].handlePos);
    moveHandles(grabPoint + QPointF(step.x() / c->xScale(), step.y() / c->yScale()), 0);
    // The next key press starts from where this one left the handles.
    rebuildHandles();
}

// ---- tool ----

AreaBezierTool::AreaBezierTool()
    : BaseTool(tr("Bezier"), QStringLiteral("AREABEZIER"), QImage(QStringLiteral(":/img/images/bezier_btn_icon.png")))
{
}

AreaBezierTool::~AreaBezierTool()
{
    delete agent;
}

// May run again: the former agent is deleted and the new one bound to the given controller.
void AreaBezierTool::init(ToolsController *owner)
{
    BaseTool::init(owner);
    delete agent;
    agent = new AreaBezierAgent(owner, this);
}

IToolAgent *AreaBezierTool::currentAgent()
{
    return agent;
}

bool AreaBezierTool::acceptsPrimitive(Element *element)
{
    return element && element->isKind(KindSlice) && element->objectType() != ObjectTypeKinectSlice;
}

// Gives null for a null slice, a chain that is not a Computer, or a processor of another class; it
// does not create one, unlike rebuildHandles.
SplineEdgeFx *AreaBezierTool::splineOf(MapPrimitive *slice)
{
    auto *chain = slice ? dynamic_cast<Computer *>(slice->chain()) : nullptr;
    return chain ? qobject_cast<SplineEdgeFx *>(chain->processor(SplineEdgeFx::kTypeId)) : nullptr;
}

void AreaBezierTool::recomputeSplines()
{
    Project *p = project();
    if (!p)
        return;
    for (MapPrimitive *slice : p->areas(false))
        if (SplineEdgeFx *fx = splineOf(slice))
            fx->resetHandles();
}

void AreaBezierTool::activate()
{
    recomputeSplines();
}

// The overlay is stored in the project and would stay visible after the tool is left.
void AreaBezierTool::deactivate()
{
    if (Project *p = project())
        p->setOverlayGraphics({});
}

QList<QWidget *> AreaBezierTool::settingsWidgets()
{
    auto *reset = new ButtonWidget(tr("Reset"), nullptr, QImage(), QImage(), QImage());
    reset->setFixedSize(46, 46);
    reset->setStatusTip(tr("Reset all selected points to non-bezier state."));
    connect(reset, &ButtonWidget::toggled, this, &AreaBezierTool::resetToggle);
    return {static_cast<QWidget *>(reset)};
}

// Works on the points selected in the canvas, not on the agent's selected handles, and ignores
// whether the button went on or off.
void AreaBezierTool::resetToggle(bool)
{
    Canvas *c = canvas();
    if (!c)
        return;
    QMutex *mutex = workContext ? workContext->renderMutex() : nullptr;
    for (const CanvasPointInfo &info : c->selectedPoints()) {
        MapPrimitive *slice = info.primitive;
        SplineEdgeFx *fx = splineOf(slice);
        // Points with a contour number belong to no slice corner; just corners 0 to 3 have
        // handles.
        if (!fx || info.contour >= 0 || info.index < 0 || info.index > 3)
            continue;
        fx->setTouched(info.index, false);
        // A triangle's third corner stands for both corner 2 and corner 3, so both marks are
        // cleared.
        if (slice->cornerCount() == 3 && info.index == 2)
            fx->setTouched(3, false);
        {
            QMutexLocker lock(mutex);
            slice->invalidateGeometry();
            slice->updateGeometry();
        }
        fx->resetHandles();
    }
    c->refresh();
}
