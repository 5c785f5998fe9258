/*
 * Lets the pointer move, scale and turn the selected points inside a frame drawn on the canvas.
 * rebuild() reads the selection into entries and a bounding frame, both in view pixels. Hovering
 * then picks a handle, pressing stores the starting state, and dragging turns the pointer's travel
 * into scale factors or an angle that applyTransform() writes to the points. Releasing hands the
 * change to the canvas and rebuilds again. A set dirty flag means the entries are outdated;
 * painting and anchorChanged() rebuild before they use them.
 */
#include "tools/transformagent.h"

#include "app/style/theme.h"
#include "geometry/area.h"
#include "geometry/mapprimitive.h"
#include "geometry/primitivecontour.h"
#include "geometry/vectormask.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/canvasgeometry.h"
#include "core/workcontext.h"
#include "tools/toolscontroller.h"
#include "tools/transformtool.h"

#include <QLineF>
#include <QPainter>
#include <QSet>
#include <QVector2D>
#include <cmath>

namespace {

// These bits are tested in the buttons argument of a drag, which therefore carries the held keys
// as well as the mouse buttons.
constexpr int kShift = 0x02000000;
constexpr int kAlt = 0x08000000;
constexpr double kHalf = 12; // half a handle's 24-pixel square

// Reference point of each handle on the frame, and the vector from it to
// the middle of the handle's icon.
enum Ref { Top, Right, Bottom, Left, Anchor, TopRight, TopLeft, BottomLeft, BottomRight };
struct HandleSpec
{
    Ref ref;
    QPointF offset;
    // Index into the images of icon(), so it must lie between 0 and 5.
    int icon;
};
// A row's position is the handle number that the drag code tests, so rows cannot be reordered
// alone. Handle 9, for example, has its middle 12 pixels right of and above the top-right corner
// and covers 0 to 24 pixels outwards. Rotation handle 5 sits at 36 and covers 24 to 48, so the two
// squares do not overlap.
const HandleSpec kHandles[TransformAgent::HandleCount] = {
    {Top, {0, -12}, 0},        {Right, {12, 0}, 1},         {Bottom, {0, 12}, 0},        {Left, {-12, 0}, 1},
    {Anchor, {0, 0}, 2},       {TopRight, {36, -36}, 3},    {TopLeft, {-36, -36}, 3},    {BottomLeft, {-36, 36}, 3},
    {BottomRight, {36, 36}, 3}, {TopRight, {12, -12}, 4},   {TopLeft, {-12, -12}, 5},    {BottomLeft, {-12, 12}, 4},
    {BottomRight, {12, 12}, 5}};

const QImage &icon(int i)
{
    // The images are loaded once, at the first call, and the returned reference stays valid
    // afterwards.
    static const QImage images[6] = {QImage(QStringLiteral(":/img/images/updown_arr_green.png")),
                                     QImage(QStringLiteral(":/img/images/leftright_arr_green.png")),
                                     QImage(QStringLiteral(":/img/images/anchor_green.png")),
                                     QImage(QStringLiteral(":/img/images/rotate_green.png")),
                                     QImage(QStringLiteral(":/img/images/diag_arr_geen.png")),
                                     QImage(QStringLiteral(":/img/images/diag2_arr_geen.png"))};
    return images[i];
}

// Counter-clockwise on screen (view y points down).
QPointF turned(QPointF v, double degrees)
{
    const double a = degrees * M_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    // With v = (1, 0) and 90 degrees this gives (0, -1), which is up on the screen.
    // QLineF::angleTo counts in the same direction, so its result can be passed in unchanged.
    return QPointF(v.x() * c + v.y() * s, -v.x() * s + v.y() * c);
}

// Moves single edges instead of using QRectF::united, which ignores a rectangle of zero width and
// height and so could not take in a bare point.
void grow(QRectF &rect, QPointF p)
{
    rect.setLeft(std::min(rect.left(), p.x()));
    rect.setRight(std::max(rect.right(), p.x()));
    rect.setTop(std::min(rect.top(), p.y()));
    rect.setBottom(std::max(rect.bottom(), p.y()));
}

} // namespace

TransformAgent::TransformAgent(ToolsController *controller, TransformTool *tool) : controller(controller), tool(tool)
{
    // The anchor and the snap points are both handed over in view pixels, so these distances do
    // not depend on the zoom.
    snapper.vertexThreshold = 16.0;
    snapper.edgeThreshold = 10.0;
}

Canvas *TransformAgent::canvas() const
{
    return controller ? controller->canvas() : nullptr;
}

// The anchor is stored as an offset from the centre of the points, in canvas coordinates, and
// converted at each call. It therefore stays with the points when the view is zoomed or panned.
QPointF TransformAgent::anchorView() const
{
    Canvas *c = canvas();
    return c ? c->mapToView(centre + anchorOffset) : QPointF();
}

// The handle must be 0 to 12, because it indexes the table directly; NoHandle and MoveHandle have
// no row there. The anchor's place does not depend on the rectangle passed in.
QPointF TransformAgent::handleReference(int handle, const QRectF &r) const
{
    const QPointF mid = r.center();
    switch (kHandles[handle].ref) {
    case Top: return QPointF(mid.x(), r.top());
    case Right: return QPointF(r.right(), mid.y());
    case Bottom: return QPointF(mid.x(), r.bottom());
    case Left: return QPointF(r.left(), mid.y());
    case Anchor: return anchorView();
    case TopRight: return r.topRight();
    case TopLeft: return r.topLeft();
    case BottomLeft: return r.bottomLeft();
    case BottomRight: return r.bottomRight();
    }
    return mid;
}

// For handle 9 the offset (12, -12) less (12, 12) gives (0, -24), so the square stands on the
// frame's top-right corner.
QPointF TransformAgent::hitSquareOrigin(int handle) const
{
    return handleReference(handle, bound) + kHandles[handle].offset - QPointF(kHalf, kHalf);
}

// Scales first and turns second, as applyTransform() does, so the drawn frame stays on the points
// during a drag. In another order the two would drift apart once both factors differ and the angle
// is not zero.
QPointF TransformAgent::frameMap(QPointF view) const
{
    const QPointF a = anchorView();
    const QPointF scaled((view.x() - a.x()) * scaleX, (view.y() - a.y()) * scaleY);
    return a + turned(scaled, angle);
}

// Adds the handles that the element's processor chain reports for one point, or for the whole
// element when point and mask are both -1. They become entries but widen neither the frame nor the
// set of snap points.
void TransformAgent::addProcessorHandles(MapPrimitive *element, int point, int mask, bool input)
{
    // The processors' handles (spline edges) live in the output map.
    if (input)
        return;
    Canvas *c = canvas();
    auto *chain = dynamic_cast<Processor *>(element->chain());
    if (!chain || !c)
        return;
    for (ProcessorHandle *h : chain->handles(point, mask)) {
        if (!h || !h->owner)
            continue;
        bool known = false;
        // A handle can be reported for a selected point and again for the whole element. Owner,
        // parameter index and element together identify it, so that it is entered once.
        for (const TransformEntry &e : qAsConst(entries))
            known = known || (e.processorHandle && e.handle.owner == h->owner &&
                              e.handle.parameterIndex == h->parameterIndex && e.element == element);
        if (known)
            continue;
        TransformEntry e;
        e.position = c->mapToView(h->position);
        e.handleIn = e.handleOut = e.position;
        e.pointIndex = h->corner;
        e.element = element;
        e.inputMap = input;
        e.processorHandle = true;
        e.handle = *h;
        entries.append(e);
    }
    // Only a request for the whole element goes down into its child primitives; a point index has
    // no meaning for a child.
    if (point == -1 && mask == -1)
        for (Element *child : element->childElements())
            if (child && child->isKind(KindPrimitive))
                addProcessorHandles(static_cast<MapPrimitive *>(child), -1, -1, input);
}

// Reads the frame and the entries anew from the canvas selection. Without a usable point the frame
// stays null, and the paint and mouse handlers take that as nothing to do.
void TransformAgent::rebuild()
{
    Canvas *c = canvas();
    Project *p = controller ? controller->project() : nullptr;
    entries.clear();
    bound = QRectF();
    if (!c || !p) {
        dirty = false;
        return;
    }
    const bool input = p->inputMode();
    // An empty selection has to give an empty frame, so the canvas is asked for points only when
    // something is selected.
    const QList<CanvasPointInfo> selected =
        c->editSet().selected.isEmpty() ? QList<CanvasPointInfo>() : c->selectedPoints();
    QSet<QPointF> taken;
    QList<MapPrimitive *> withPoints;
    bool first = true;
    for (const CanvasPointInfo &info : selected) {
        MapPrimitive *element = info.primitive;
        if (!element || kovra::canvas::hiddenInEditor(element) || info.index < 0 || element->isLocked())
            continue;
        TransformEntry e;
        e.pointIndex = info.index;
        e.maskIndex = info.contour;
        e.element = element;
        e.inputMap = input;
        // A contour index of 0 or more names a mask of a slice, and the point index then counts
        // within that mask. A negative one means a corner of the element itself. Indexes beyond
        // the lists are skipped.
        if (info.contour >= 0) {
            if (!element->isKind(KindSlice))
                continue;
            auto *area = static_cast<Area *>(element);
            const QList<VectorMask *> &masks = input ? area->inputVectorMasks() : area->outputVectorMasks();
            if (info.contour >= masks.size() || info.index >= masks[info.contour]->points.size())
                continue;
            const VectorMask *mask = masks[info.contour];
            const FigurePoint &fp = mask->points[info.index];
            QPointF position = fp.position();
            // A linear point has no curve handles of its own, so both are put on the point and
            // travel with it through the transform.
            QPointF in = fp.mode != FigurePoint::Linear ? fp.inHandle() : position;
            QPointF out = fp.mode != FigurePoint::Linear ? fp.outHandle() : position;
            // Masks that are not absolute store their points relative to the slice. They are
            // brought to canvas coordinates here, and applyTransform() converts them back with
            // fromArea().
            if (!mask->isAbsolute()) {
                position = element->toArea(position, input);
                in = element->toArea(in, input);
                out = element->toArea(out, input);
            }
            e.position = c->mapToView(position);
            e.handleIn = c->mapToView(in);
            e.handleOut = c->mapToView(out);
        } else {
            // A triangle's fourth corner is never moved.
            if (element->cornerCount() == 3 && info.index == 3)
                continue;
            const QPolygonF polygon = input ? element->inputPolygon() : element->outputPolygon();
            if (info.index >= polygon.size())
                continue;
            e.position = e.handleIn = e.handleOut = c->mapToView(polygon[info.index]);
        }
        taken.insert(e.position);
        if (first) {
            // The tiny size keeps the rectangle from being null. With a zero size a single
            // selected point would look like an empty selection to the handlers.
            bound = QRectF(e.position, QSizeF(1e-7, 1e-7));
            first = false;
        } else {
            grow(bound, e.position);
        }
        entries.append(e);
        if (!withPoints.contains(element))
            withPoints.append(element);
        addProcessorHandles(element, info.index, info.contour, input);
    }
    // Runs after the loop, so handles already entered for a selected point are recognised and not
    // added again.
    if (p->editMode() == 0)
        for (MapPrimitive *element : qAsConst(withPoints))
            addProcessorHandles(element, -1, -1, input);

    // The anchor snaps to the taken points and to nine points of the frame.
    snapper.snapPoints = taken;
    if (!first) {
        const QRectF &b = bound;
        for (const QPointF &q : {b.center(), b.topLeft(), b.topRight(), b.bottomRight(), b.bottomLeft(),
                                 QPointF(b.center().x(), b.top()), QPointF(b.center().x(), b.bottom()),
                                 QPointF(b.left(), b.center().y()), QPointF(b.right(), b.center().y())})
            snapper.snapPoints.insert(q);
    }
    // The old centre is needed to hold the anchor still: with centre 100 and offset 20 the anchor
    // is at 120, and if the centre moves to 110 the offset becomes 10.
    const QPointF oldCentre = centre;
    centre = first ? QPointF() : c->mapFromView(bound.center());
    // After a scale or turn the anchor keeps its place; after a move it
    // goes with the points.
    if (activeHandle != NoHandle && activeHandle != AnchorHandle && activeHandle != MoveHandle)
        anchorOffset = oldCentre + anchorOffset - centre;
    if (first)
        bound = QRectF();
    // The entries now hold the transformed positions, so the factors start again from neutral.
    // Keeping them would draw the frame transformed a second time.
    scaleX = scaleY = 1;
    angle = 0;
    dirty = false;
}

// Other indexes are ignored, 0 among them, so choosing it leaves the anchor where it is.
void TransformAgent::anchorChanged(int index)
{
    if (index < 1 || index > 9)
        return;
    Canvas *c = canvas();
    if (!c)
        return;
    if (dirty)
        rebuild();
    if (bound.isNull() || entries.isEmpty())
        return;
    const QRectF &b = bound;
    const QPointF mid = b.center();
    // The order must match the options of the tool's anchor selector after its first one: centre,
    // the four corners clockwise from the top left, then the middles of top, bottom, left and
    // right.
    const QPointF places[9] = {mid,
                               b.topLeft(),
                               b.topRight(),
                               b.bottomRight(),
                               b.bottomLeft(),
                               QPointF(mid.x(), b.top()),
                               QPointF(mid.x(), b.bottom()),
                               QPointF(b.left(), mid.y()),
                               QPointF(b.right(), mid.y())};
    anchorOffset = c->mapFromView(places[index - 1]) - centre;
    if (WorkContext *w = controller->workContext())
        w->updateCanvas();
}

// An outdated frame is rebuilt here, so several change notices between two paints cost one
// rebuild. The painter's transform is reset because the frame is already in view pixels.
void TransformAgent::paintTopLayer(QPainter *painter)
{
    if (dirty)
        rebuild();
    if (bound.isNull() || entries.isEmpty())
        return;
    painter->save();
    painter->resetTransform();
    const QPolygonF frame({frameMap(bound.topLeft()), frameMap(bound.topRight()), frameMap(bound.bottomRight()),
                           frameMap(bound.bottomLeft())});
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(kovra::theme::Selected, 1.5));
    painter->drawPolygon(frame);
    for (int i = 0; i < HandleCount; ++i) {
        // The offset is turned but not scaled, so the handles keep their distance from the frame
        // however far it is stretched. The icons themselves are drawn upright.
        const QPointF middle = frameMap(handleReference(i, bound)) + turned(kHandles[i].offset, angle);
        painter->drawImage(middle - QPointF(kHalf, kHalf), icon(kHandles[i].icon));
    }
    painter->restore();
}

void TransformAgent::mouseMoveEventTopLayer(QPointF pos, int, bool *acquire)
{
    Canvas *c = canvas();
    if (!c || bound.isNull() || entries.isEmpty())
        return;
    activeHandle = NoHandle;
    const QPointF q = c->mapToView(pos);
    // The first handle that contains the pointer wins, so on a small frame with overlapping
    // squares the lower number is taken. The inside of the frame counts only when no handle was
    // hit.
    for (int i = 0; i < HandleCount && activeHandle == NoHandle; ++i)
        if (QRectF(hitSquareOrigin(i), QSizeF(2 * kHalf, 2 * kHalf)).contains(q))
            activeHandle = i;
    if (activeHandle == NoHandle && bound.contains(q))
        activeHandle = MoveHandle;
    if (activeHandle != NoHandle) {
        *acquire = true;
        c->setCursorShape(Qt::PointingHandCursor);
    }
    // Near a mask outline's vertex the canvas's own hover does not run.
    Project *p = controller->project();
    if (!p)
        return;
    const bool input = p->inputMode();
    for (MapPrimitive *primitive : p->primitives(false)) {
        if (!primitive->isKind(KindSlice) || kovra::canvas::hiddenInEditor(primitive))
            continue;
        auto *area = static_cast<Area *>(primitive);
        for (const PrimitiveContour *contour : input ? area->mappedInputMasks() : area->mappedOutputMasks())
            for (const QPointF &v : *contour) {
                const QPointF d = c->mapToView(v) - q;
                if (std::hypot(d.x(), d.y()) < 14) {
                    *acquire = true;
                    c->setCursorShape(Qt::PointingHandCursor);
                    return;
                }
            }
    }
}

// Relies on the hover before it: the handle found by the last mouse move is the one pressed. With
// none active the press is left to others.
void TransformAgent::mousePressEventTopLayer(QPointF pos, int, bool *acquire)
{
    Canvas *c = canvas();
    if (!c || bound.isNull() || entries.isEmpty() || activeHandle < 0)
        return;
    *acquire = true;
    // The starting state must be read after this call, which takes the points' current positions
    // and returns the scale to 1 and the angle to 0.
    rebuild();
    pressAngle = angle;
    pressPos = c->mapToView(pos);
    pressBound = bound;
    pressAnchorOffset = anchorOffset;
    pressCentre = centre;
    // The drag's own notices must not rebuild the frame under it.
    if (WorkContext *w = controller->workContext())
        QObject::disconnect(w, &WorkContext::elementsChanged, tool, &TransformTool::reinitBound);
}

// The travel is measured from the press, not from the previous event, and comes in canvas
// coordinates. A dragged edge's factor is therefore computed against the frame stored at the
// press.
void TransformAgent::mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire)
{
    Canvas *c = canvas();
    if (!c || bound.isNull() || entries.isEmpty())
        return;
    if (activeHandle == NoHandle) {
        dirty = true;
        return;
    }
    *acquire = true;
    WorkContext *w = controller->workContext();
    if (activeHandle == MoveHandle) {
        // The canvas moves the points itself here, so the entries are outdated and the frame is
        // read again at the next paint.
        c->moveSelectedPoints(delta, false);
        dirty = true;
        return;
    }
    if (activeHandle == AnchorHandle) {
        anchorOffset = delta + pressAnchorOffset;
        // Alt switches the snapping off. The snapper answers with a shift in view pixels, which is
        // divided by the canvas scale: 8 pixels at scale 2 move the anchor by 4 units.
        if (!(buttons & kAlt)) {
            const QVector2D snap = snapper.snap({anchorView()}, true);
            anchorOffset += QPointF(snap.x() / c->xScale(), snap.y() / c->yScale());
        }
        if (w)
            w->updateCanvas();
        // An anchor placed by hand no longer matches a named place, so the selector goes to 0,
        // which anchorChanged() ignores.
        if (tool && tool->anchor && tool->anchor->toInt() != 0)
            tool->anchor->setValue(0);
        return;
    }
    const QPointF dv(delta.x() * c->xScale(), delta.y() * c->yScale());
    const QPointF a = anchorView();
    const int h = activeHandle;
    const auto is = [h](std::initializer_list<int> set) { return std::find(set.begin(), set.end(), h) != set.end(); };
    // The handles that move the top edge. With the anchor 100 pixels below it, a drag of 50 pixels
    // upwards gives (100 + 50) / 100 = 1.5. The three blocks after this do the same for the right,
    // bottom and left edges, and a corner handle takes part in two of them.
    if (is({0, 9, 10})) {
        const double t = std::abs(a.y() - pressBound.top());
        // With the anchor on the dragged edge there is no distance to scale, and dividing by it
        // would fail, so the factor is left alone.
        if (t > 1e-5)
            scaleY = (t - dv.y()) / t;
    }
    if (is({1, 9, 12})) {
        const double r = std::abs(a.x() - pressBound.right());
        if (r > 1e-5)
            scaleX = (r + dv.x()) / r;
    }
    if (is({2, 11, 12})) {
        const double b = std::abs(pressBound.bottom() - a.y());
        if (b > 1e-5)
            scaleY = (b + dv.y()) / b;
    }
    if (is({3, 10, 11})) {
        const double l = std::abs(pressBound.left() - a.x());
        if (l > 1e-5)
            scaleX = (l - dv.x()) / l;
    }
    if (is({5, 6, 7, 8}))
        angle = QLineF(a, pressPos).angleTo(QLineF(a, pressPos + dv));
    if (!is({4, 5, 6, 7, 8})) {
        // Shift gives both axes the mean: a corner drag with 1.5 and 1.1 becomes 1.3 on each. With
        // Alt, a frame 200 wide and 100 high at a vertical factor of 1 gets a horizontal factor of
        // 0.5.
        if (buttons & kShift)
            scaleX = scaleY = (scaleX + scaleY) / 2;
        // Alt: the scaled frame becomes as wide as high.
        if ((buttons & kAlt) && bound.width() > 0)
            scaleX = bound.height() * scaleY / bound.width();
    }
    applyTransform();
}

// Computes each target from the position stored in its entry, not from the point's current place.
// Repeated calls during one drag thus replace the earlier result instead of adding to it.
void TransformAgent::applyTransform()
{
    Canvas *c = canvas();
    const QPointF a = anchorView();
    const double turn = angle - pressAngle;
    // Scaling and turning happen in view pixels, so a turn keeps its shape on the screen even
    // where the canvas scales x and y differently. The result goes back to canvas coordinates.
    const auto map = [&](QPointF view) {
        const QPointF scaled((view.x() - a.x()) * scaleX, (view.y() - a.y()) * scaleY);
        return c->mapFromView(a + turned(scaled, turn));
    };
    for (const TransformEntry &e : qAsConst(entries)) {
        MapPrimitive *element = e.element;
        const QPointF w = map(e.position);
        // A processor's handle has no corner parameters to write; its owner is told the new place
        // and decides what to change.
        if (e.processorHandle) {
            if (e.handle.owner)
                e.handle.owner->moveHandle(e.handle, w);
            continue;
        }
        if (e.maskIndex >= 0) {
            auto *area = static_cast<Area *>(element);
            QList<VectorMask *> &masks = e.inputMap ? area->inputVectorMasks() : area->outputVectorMasks();
            if (e.maskIndex >= masks.size() || e.pointIndex >= masks[e.maskIndex]->points.size())
                continue;
            VectorMask *mask = masks[e.maskIndex];
            // The reverse of the conversion in rebuild(): relative masks get their coordinates
            // back in the slice's own system.
            const auto stored = [&](QPointF work) { return mask->isAbsolute() ? work : element->fromArea(work, e.inputMap); };
            FigurePoint fp = mask->points[e.pointIndex];
            fp.setPosition(stored(w));
            fp.setInHandle(stored(map(e.handleIn)));
            fp.setOutHandle(stored(map(e.handleOut)));
            mask->setPointPosition(e.pointIndex, fp);
            element->invalidateGeometry();
            continue;
        }
        // Corners of an element inside a group are stored relative to that group, so the target is
        // converted before it is written.
        QPointF target = w;
        if (MapPrimitive *group = element->parentElement())
            target = group->fromArea(target, e.inputMap);
        const QList<Parameter *> &params =
            e.inputMap ? element->inputCornerParameters() : element->outputCornerParameters();
        // The coordinates lie in pairs, so corner 3 uses parameters 6 and 7. QList::value gives
        // null beyond the end, and such a coordinate is skipped.
        if (Parameter *x = params.value(2 * e.pointIndex))
            x->setNormalizedValue(target.x());
        if (Parameter *y = params.value(2 * e.pointIndex + 1))
            y->setNormalizedValue(target.y());
        element->invalidateGeometry();
    }
    QVector<Element *> touched;
    for (MapPrimitive *p : touchedElements())
        touched.append(p);
    if (WorkContext *w = controller->workContext()) {
        if (!touched.isEmpty())
            emit w->elementsChanging(touched);
    }
    // The canvas outlines follow the points.
    c->refresh();
}

// Lists an element once however many of its points are entered, in the order of the entries.
QList<MapPrimitive *> TransformAgent::touchedElements() const
{
    QList<MapPrimitive *> list;
    for (const TransformEntry &e : entries)
        if (e.element && !list.contains(e.element))
            list.append(e.element);
    return list;
}

void TransformAgent::mouseReleaseEventTopLayer(QPointF, int, bool *acquire)
{
    Canvas *c = canvas();
    if (!c || bound.isNull() || entries.isEmpty())
        return;
    if (activeHandle != NoHandle) {
        *acquire = true;
        if (activeHandle == MoveHandle) {
            // The canvas keeps pointers to its selected points; copies are passed on, so the list
            // does not depend on them.
            QList<PointRef> refs;
            for (const PointRef *r : c->editSet().selected)
                refs.append(*r);
            c->finishPointEdit(refs);
        } else {
            const QList<MapPrimitive *> touched = touchedElements();
            c->commitElementsChange(QVector<MapPrimitive *>(touched.begin(), touched.end()));
        }
        // Has to come before the rebuild() below, which reads the selected points back from the
        // canvas.
        if (Project *p = controller->project())
            c->rebuildEditEntries(p->inputMode());
        // Restores the connection that the press removed, but only while the tool is active,
        // because deactivate() has otherwise dropped it on purpose.
        if (tool && tool->active)
            tool->connectReinitOnChange();
    }
    // The active handle is still set at this point, and rebuild() needs it to hold the anchor in
    // place after a scale or turn.
    rebuild();
}
