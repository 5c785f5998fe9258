/*
 * Shows the two handles of curved vector mask points in the current map, lets them be dragged, and
 * switches selected points between the corner modes. The agent keeps a flat list of handles in
 * screen pixels; a mouse move picks the hovered one, a press notes its place in map coordinates,
 * and drags feed moveHandle, which writes the point under the render mutex and invalidates the
 * slice's geometry. Hovering therefore has to come before pressing, and pressing before dragging.
 * The tool side mirrors the canvas's current point in three exclusive buttons, and their toggles
 * go back to the selected points through setCornerMode.
 */
#include "tools/maskbeziertool.h"

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "geometry/area.h"
#include "geometry/vectormask.h"
#include "params/widgets/buttonwidget.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/canvasgeometry.h"
#include "core/workcontext.h"
#include "tools/toolscontroller.h"
#include "tools/toolsupport.h"

#include <QMutexLocker>
#include <QPainter>
#include <cmath>

using kovra::canvas::hiddenInEditor;
using kovra::tools::asSlice;
using kovra::tools::isFinite;
using kovra::tools::renderMutexOf;

namespace {

// Screen pixels.
constexpr double kHandleReach = 8;
// The line to a handle starts this far from its point, leaving the point itself uncovered.
constexpr double kLineGap = 8;
// Mask units.
constexpr double kSamePoint = 1e-6;

// Returns the slice's live list, not a copy, so an index taken from it holds only until the list
// changes.
QList<VectorMask *> &masksOf(Area *area, bool input)
{
    return input ? area->inputVectorMasks() : area->outputVectorMasks();
}

} // namespace

// ---- agent ----

MaskBezierAgent::MaskBezierAgent(ToolsController *owner, MaskBezierTool *tool) : controller(owner), tool(tool) {}

// Without a project this answers false, which stands for the output map.
bool MaskBezierAgent::inputMap() const
{
    Project *p = controller->project();
    return p && p->inputMode();
}

// Resolves the stored indices anew at each use. A deleted slice, a mask index past the list or a
// point index past the mask gives null, so a handle with maskIndex 2 is dropped once only two
// masks remain.
VectorMask *MaskBezierAgent::maskOf(const MaskHandle &handle) const
{
    if (!handle.slice)
        return nullptr;
    const QList<VectorMask *> &masks = masksOf(handle.slice, inputMap());
    if (handle.maskIndex < 0 || handle.maskIndex >= masks.size())
        return nullptr;
    VectorMask *mask = masks[handle.maskIndex];
    return handle.pointIndex >= 0 && handle.pointIndex < mask->points.size() ? mask : nullptr;
}

// An absolute mask already stores its points in map coordinates; the others store them relative to
// the slice and go through toArea. moveHandle does the reverse with fromArea, and the two must
// stay in step.
QPointF MaskBezierAgent::toMap(const MaskHandle &handle, const VectorMask *mask, QPointF p) const
{
    return mask->isAbsolute() ? p : handle.slice->toArea(p, inputMap());
}

// Clears the list before the guard, so a missing project or canvas leaves no handles rather than
// old ones.
void MaskBezierAgent::rebuildHandles()
{
    handles.clear();
    Project *p = controller->project();
    Canvas *c = controller->canvas();
    if (!p || !c)
        return;
    const bool input = inputMap();
    for (MapPrimitive *primitive : p->areas(false)) {
        Area *area = asSlice(primitive);
        if (!area || hiddenInEditor(area))
            continue;
        const QList<VectorMask *> &masks = masksOf(area, input);
        for (int m = 0; m < masks.size(); ++m) {
            const VectorMask *mask = masks[m];
            for (int i = 0; i < mask->points.size(); ++i) {
                const FigurePoint &point = mask->points[i];
                // Linear points have no handles to show, so they take up no place in the list.
                if (point.isLinear())
                    continue;
                MaskHandle h;
                h.slice = area;
                h.maskIndex = m;
                h.pointIndex = i;
                h.pointPos = c->mapToView(toMap(h, mask, point.position()));
                const QPointF a = c->mapToView(toMap(h, mask, point.inHandle()));
                const QPointF b = c->mapToView(toMap(h, mask, point.outHandle()));
                // A degenerate quad or a damaged point gives no handle.
                if (!isFinite(h.pointPos) || !isFinite(a) || !isFinite(b))
                    continue;
                // One record is appended twice, first with the in handle, then with the out
                // handle. Both or neither go in, which keeps the parity that press and drag rely
                // on: the third curved point gets indices 4 and 5.
                h.handlePos = a;
                handles.append(h);
                h.handlePos = b;
                handles.append(h);
            }
        }
    }
    // The list may have become shorter than the hovered index. An index still inside it is kept,
    // so a rebuild does not by itself end a drag.
    if (hovered >= handles.size())
        hovered = -1;
}

// Handle positions are stored in screen pixels, so they go stale when the view or the points
// change and have to be computed again.
void MaskBezierAgent::prepare()
{
    rebuildHandles();
}

void MaskBezierAgent::paintTopLayer(QPainter *painter)
{
    if (handles.isEmpty())
        return;
    painter->save();
    // The stored positions are already screen pixels; the canvas transform would map them a second
    // time.
    painter->resetTransform();
    const QColor active = kovra::theme::Activepoint;
    const QPen pen(active, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    for (int i = 0; i < handles.size(); ++i) {
        const MaskHandle &h = handles[i];
        painter->setPen(pen);
        painter->setBrush(active);
        QPointF from = h.pointPos;
        const QPointF d = h.handlePos - h.pointPos;
        const double length = std::hypot(d.x(), d.y());
        // A handle lying on its point has length 0 and no direction, so the division is skipped.
        // With an offset of (30, 40) the length is 50, the factor 8 / 50 = 0.16, and the line
        // starts (4.8, 6.4) away from the point.
        if (length > 0)
            from += d * (kLineGap / length);
        painter->drawLine(from, h.handlePos);
        painter->setPen(Qt::NoPen);
        const double radius = i == hovered ? 12 : 8;
        painter->drawEllipse(h.handlePos, radius, radius);
    }
    painter->restore();
}

void MaskBezierAgent::mouseMoveEventTopLayer(QPointF pos, int, bool *acquire)
{
    Canvas *c = controller->canvas();
    if (!c)
        return;
    const QPointF view = c->mapToView(pos);
    // The former hover is remembered so that the canvas is redrawn only when the highlighted
    // handle changes.
    const int old = hovered;
    hovered = -1;
    // The first handle in reach wins, so of two overlapping ones the lower index is taken. The
    // distance is the sum of both axes: an offset of (5, 2) gives 7 and hits, (5, 4) gives 9 and
    // misses.
    for (int i = 0; i < handles.size(); ++i)
        if ((handles[i].handlePos - view).manhattanLength() < kHandleReach) {
            hovered = i;
            *acquire = true;
            c->setCursorShape(Qt::PointingHandCursor);
            break;
        }
    if (old != hovered)
        c->refresh();
}

void MaskBezierAgent::mousePressEventTopLayer(QPointF, int, bool *acquire)
{
    if (hovered < 0 || hovered >= handles.size())
        return;
    const MaskHandle &h = handles[hovered];
    VectorMask *mask = maskOf(h);
    if (!mask)
        return;
    *acquire = true;
    const FigurePoint &point = mask->points[h.pointIndex];
    // Reads the handle from the mask instead of using the stored screen position, since the drag
    // works in map coordinates. Odd indices are out handles.
    grabPoint = toMap(h, mask, hovered % 2 ? point.outHandle() : point.inHandle());
}

void MaskBezierAgent::mouseDragEventTopLayer(QPointF delta, int, bool *acquire)
{
    if (hovered < 0)
        return;
    // grabPoint stays where the press put it, so delta is taken as the whole offset since the
    // press and not as a step from the last event.
    moveHandle(grabPoint + delta);
    *acquire = true;
}

void MaskBezierAgent::mouseReleaseEventTopLayer(QPointF, int, bool *acquire)
{
    // Takes the release that ends a drag; the hover itself stays until the next mouse move.
    if (hovered != -1)
        *acquire = true;
}

void MaskBezierAgent::moveHandle(QPointF target)
{
    if (hovered < 0 || hovered >= handles.size())
        return;
    const MaskHandle &h = handles[hovered];
    VectorMask *mask = maskOf(h);
    Area *slice = h.slice;
    // The mask is tested first: maskOf gives null for a deleted slice, so the slice pointer is not
    // followed in that case. A locked slice keeps its points.
    if (!mask || slice->isLocked())
        return;
    // From here on target is in the mask's own coordinates, the ones the point stores. The finite
    // test comes after the conversion because a degenerate slice can spoil the result.
    if (!mask->isAbsolute())
        target = slice->fromArea(target, inputMap());
    if (!isFinite(target))
        return;
    {
        QMutexLocker lock(renderMutexOf(controller));
        FigurePoint &point = mask->point(h.pointIndex);
        const bool grabbedB = hovered % 2;
        if (grabbedB)
            point.setOutHandle(target);
        else
            point.setInHandle(target);
        // Opposed handles share a line but keep their own lengths. With the point at (0.5, 0.5),
        // the target at (0.8, 0.5) and the other handle at (0.5, 0.6), the lengths are 0.3 and
        // 0.1, so the other one swings to (0.4, 0.5).
        if (point.mode == FigurePoint::Bezier2) {
            const QPointF p = point.position();
            const QPointF other = grabbedB ? point.inHandle() : point.outHandle();
            const QPointF toTarget = target - p;
            const double reach = std::hypot(toTarget.x(), toTarget.y());
            // A handle dropped on its point gives no direction (the map
            // round trip leaves a rounding rest): the other stays.
            if (reach > kSamePoint) {
                const QPointF d = other - p;
                const QPointF swung = p - toTarget * (std::hypot(d.x(), d.y()) / reach);
                if (grabbedB)
                    point.setInHandle(swung);
                else
                    point.setOutHandle(swung);
            }
        }
        // Done under the same lock as the point change, so nobody holding the mutex meets moved
        // points with geometry still marked valid.
        slice->invalidateGeometry();
    }
    if (WorkContext *w = controller->workContext())
        w->updateCanvas();
}

// ---- tool ----

MaskBezierTool::MaskBezierTool()
    : BaseTool(tr("Bezier"), QStringLiteral("BEZIER"), QImage(QStringLiteral(":/img/images/bezier_btn_icon.png")))
{
}

MaskBezierTool::~MaskBezierTool()
{
    delete agent;
}

void MaskBezierTool::init(ToolsController *owner)
{
    BaseTool::init(owner);
    // The tool owns its agent, and a repeated init replaces it. The unique connection below
    // likewise keeps focusChanged from running twice per signal.
    delete agent;
    agent = new MaskBezierAgent(owner, this);
    if (Canvas *c = canvas())
        connect(c, &Canvas::focusChanged, this, &MaskBezierTool::focusChanged, Qt::UniqueConnection);
}

IToolAgent *MaskBezierTool::currentAgent()
{
    return agent;
}

bool MaskBezierTool::acceptsPrimitive(Element *element)
{
    return element && element->isKind(KindSlice);
}

void MaskBezierTool::activate()
{
    focusChanged();
}

QList<QWidget *> MaskBezierTool::settingsWidgets()
{
    using Slot = void (MaskBezierTool::*)(bool);
    // The row order matters: the buttons are assigned to the members by position after the loop.
    static const struct
    {
        const char *icon;
        Slot slot;
    } kButtons[] = {{":/img/images/linearCorner.png", &MaskBezierTool::linearToggle},
                    {":/img/images/bezier1.png", &MaskBezierTool::bezierToggle},
                    {":/img/images/bezier2.png", &MaskBezierTool::bezier2Toggle}};
    const int group = ButtonWidget::newExclusiveGroup();
    QList<QWidget *> list;
    QList<ButtonWidget *> buttons;
    for (const auto &b : kButtons) {
        auto *button = new ButtonWidget(QString(), nullptr, IconStylizer::icon(QString::fromLatin1(b.icon), 1));
        button->setFixedSize(46, 46);
        button->checkable = true;
        button->setExclusiveGroup(group);
        connect(button, &ButtonWidget::toggled, this, b.slot);
        list.append(button);
        buttons.append(button);
    }
    linearButton = buttons[0];
    bezier1Button = buttons[1];
    bezier2Button = buttons[2];
    // Fresh buttons start without a state, so the current point's mode is shown at once.
    focusChanged();
    return list;
}

void MaskBezierTool::linearToggle(bool on)
{
    // Only the button going on applies its mode; one that is released by its group must not.
    if (on)
        setCornerMode(FigurePoint::Linear);
}

void MaskBezierTool::bezierToggle(bool on)
{
    if (on)
        setCornerMode(FigurePoint::Bezier);
}

void MaskBezierTool::bezier2Toggle(bool on)
{
    if (on)
        setCornerMode(FigurePoint::Bezier2);
}

void MaskBezierTool::focusChanged()
{
    Canvas *c = canvas();
    Project *p = project();
    // The button pointers are null before settingsWidgets has run and again after the settings bar
    // has deleted its widgets.
    if (!active || !linearButton || !bezier1Button || !bezier2Button || !c || !p)
        return;
    const CanvasPointInfo info = c->currentPointInfo();
    Area *slice = asSlice(info.primitive);
    if (!slice) {
        currentSlice = nullptr;
        currentFigure = currentPoint = -1;
        return;
    }
    currentSlice = slice;
    currentFigure = info.contour;
    currentPoint = info.index;
    // The slice is remembered even when the current point belongs to no mask; the buttons then
    // keep what they showed.
    if (info.contour < 0)
        return;
    const QList<VectorMask *> &masks = masksOf(slice, p->inputMode());
    if (info.contour >= masks.size() || info.index < 0 || info.index >= masks[info.contour]->points.size())
        return;
    const int mode = masks[info.contour]->points[info.index].mode;
    ButtonWidget *shown = mode == FigurePoint::Bezier2 ? bezier2Button : mode == FigurePoint::Bezier ? bezier1Button
                                                                                                      : linearButton;
    // The group shows the mode without applying it.
    const QList<ButtonWidget *> all{linearButton, bezier1Button, bezier2Button};
    // click() would otherwise reach setCornerMode through toggled. With selected points of modes
    // 0, 1 and 2, merely making the last one current would turn all three into mode 2.
    for (ButtonWidget *b : all)
        b->blockSignals(true);
    if (!shown->isPushed())
        shown->click();
    for (ButtonWidget *b : all)
        b->blockSignals(false);
}

void MaskBezierTool::setCornerMode(int mode)
{
    Canvas *c = canvas();
    Project *p = project();
    if (!c || !p)
        return;
    // QMutexLocker accepts a null mutex and then locks nothing, so a missing work context needs no
    // branch of its own.
    QMutex *mutex = workContext ? workContext->renderMutex() : nullptr;
    for (const CanvasPointInfo &info : c->selectedPoints()) {
        Area *slice = asSlice(info.primitive);
        // A negative contour means that the point is not part of a mask.
        if (!slice || info.contour < 0)
            continue;
        const QList<VectorMask *> &masks = masksOf(slice, p->inputMode());
        // The canvas's reference may be older than the list.
        if (info.contour >= masks.size())
            continue;
        // Locked for one point at a time, so the mutex is free between points and during the final
        // refresh.
        QMutexLocker lock(mutex);
        masks[info.contour]->smoothPoint(info.index, mode);
        slice->invalidateGeometry();
    }
    c->refresh();
}
