/*
 * Sets the width of the soft edges of slices, either by dragging handles on the canvas or through
 * four percent parameters. The agent builds one handle per edge of the current slice and looks for
 * a neighbouring slice's edge beside it; hovering chooses a handle and a mode, and the drag turns
 * pointer distance into a width. The tool finds or creates the slices' blend processors, copies
 * their widths into the parameters and announces changes through the work context. Both ways of
 * editing write to the same processors, so a flag keeps copied values from coming back as edits.
 */
#include "tools/blendtool.h"

#include "app/style/theme.h"
#include "geometry/area.h"
#include "geometry/blendprocessor.h"
#include "geometry/processor.h"
#include "params/parameter.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/canvasgeometry.h"
#include "core/workcontext.h"
#include "tools/toolscontroller.h"

#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QVector2D>

using kovra::canvas::hiddenInEditor;

namespace {

// Screen pixels.
constexpr double kHandleRadius = 12;
// Measured on screen, so whether two edges with a small gap count as neighbours depends on the
// zoom.
constexpr double kNeighbourReach = 3;

// The kind is checked before the static cast; null and other elements give null.
Area *asSlice(Element *element)
{
    return element && element->isKind(KindSlice) ? static_cast<Area *>(element) : nullptr;
}

// The distance from p to the segment a-b, the foot clamped to its ends.
double distanceToSide(QPointF p, QPointF a, QPointF b)
{
    const QVector2D pa(p - a), ba(b - a);
    // This is the squared length. For p = (3, 4), a = (0, 0), b = (10, 0) it is 100 and t is 30 /
    // 100 = 0.3, so the distance is 4. A side of length 0 gets t = 0 and is measured as the point
    // a.
    const float length = QVector2D::dotProduct(ba, ba);
    const float t = length > 0 ? qBound(0.0f, QVector2D::dotProduct(pa, ba) / length, 1.0f) : 0.0f;
    return double((pa - ba * t).length());
}

} // namespace

// ---- agent ----

BlendAgent::BlendAgent(ToolsController *owner, BlendTool *blendTool) : controller(owner), tool(blendTool) {}

// Without a project the output map is assumed.
bool BlendAgent::inputMode() const
{
    Project *p = controller ? controller->project() : nullptr;
    return p && p->inputMode();
}

// Edges are numbered 0 top, 1 right, 2 bottom, 3 left. The list stays empty without a canvas or a
// visible current slice, and a triangle has no edge 2.
void BlendAgent::buildHandles()
{
    handles.clear();
    Canvas *c = controller->canvas();
    Area *slice = tool->currentSlice();
    if (!c || !slice || hiddenInEditor(slice))
        return;
    const bool triangle = slice->cornerCount() == 3;
    if (inputMode()) {
        QPolygonF outline = slice->inputPolygon();
        if (outline.size() < slice->cornerCount())
            return;
        if (triangle)
            outline << outline[2];
        // Wraps the outline so that i + 1 needs no modulo. A triangle becomes 0, 1, 2, 2, 0, 1:
        // pair 2 is the empty side skipped below, and pair 3 runs from point 2 back to point 0.
        outline << outline[0] << outline[1];
        for (int i = 0; i < 4; ++i) {
            if (triangle && i == 2)
                continue;
            BlendHandle h;
            h.area = slice;
            h.edge = i;
            h.position = c->mapToView((outline[i] + outline[i + 1]) / 2);
            h.line = QLineF(c->mapToView(outline[i]), c->mapToView(outline[i + 1]));
            findNeighbourEdge(h, kNeighbourReach);
            handles.append(h);
        }
        return;
    }
    const PrimitiveMesh &mesh = slice->mesh();
    const int n = MapPrimitive::gridSize(slice->quality()) + 1;
    // The middle mesh point of a side: a grid size of 8 gives n = 9 and m = 4, so the top handle
    // sits at row 8, column 4.
    const int m = n / 2;
    auto at = [&](int row, int column) { return c->mapToView(mesh.at(row, column)); };
    struct Place
    {
        int edge;
        QPointF position;
        QPointF from, to;
    };
    // `from` and `to` are the mesh points on either side of the middle, so the arrow follows the
    // local direction of a curved edge.
    QList<Place> places = {{0, at(n - 1, m), at(n - 1, m - 1), at(n - 1, m + 1)},
                           {1, at(m, n - 1), at(m + 1, n - 1), at(m - 1, n - 1)}};
    if (!triangle)
        places.append({2, at(0, m), at(0, m + 1), at(0, m - 1)});
    places.append({3, at(m, 0), at(m - 1, 0), at(m + 1, 0)});
    for (const Place &place : qAsConst(places)) {
        BlendHandle h;
        h.area = slice;
        h.edge = place.edge;
        h.position = place.position;
        h.line = QLineF(place.from, place.to);
        findNeighbourEdge(h, kNeighbourReach);
        handles.append(h);
    }
}

// Neighbours are found on the input polygons in both maps.
void BlendAgent::findNeighbourEdge(BlendHandle &handle, double tolerance)
{
    Canvas *c = controller->canvas();
    // Cleared first, so each early return leaves the handle unlinked.
    handle.linked = false;
    if (!c || !handle.area)
        return;
    QPolygonF own = handle.area->inputPolygon();
    if (own.isEmpty())
        return;
    own << own.first();
    // A triangle's left edge is number 3 for the blend, but side 2 of its three-point polygon.
    const int side = handle.area->cornerCount() == 3 && handle.edge == 3 ? 2 : handle.edge;
    if (side + 1 >= own.size())
        return;
    const QPointF probe = c->mapToView((own[side] + own[side + 1]) / 2);
    const bool input = inputMode();
    for (Area *candidate : tool->slices()) {
        if (candidate == handle.area || hiddenInEditor(candidate))
            continue;
        // In the input map, slices of different sources do not lie on the same picture, so they
        // cannot be neighbours.
        if (input && candidate->source() != handle.area->source())
            continue;
        QPolygonF outline = candidate->inputPolygon();
        const int corners = qMin(candidate->cornerCount(), int(outline.size()));
        double best = 10000000;
        int bestSide = -1;
        for (int k = 0; k < corners; ++k) {
            const double d =
                distanceToSide(probe, c->mapToView(outline[k]), c->mapToView(outline[(k + 1) % corners]));
            // Keeps the nearest side within the tolerance; bestSide stays -1 when none is close
            // enough.
            if (d < tolerance && d < best) {
                best = d;
                bestSide = k;
            }
        }
        if (bestSide < 0)
            continue;
        // The first slice with a matching side wins, even if a later one is closer.
        handle.linked = true;
        handle.linkedArea = candidate;
        // The reverse of the numbering above: side 2 of a triangle is reported as edge 3.
        handle.linkedEdge = candidate->cornerCount() == 3 && bestSide == 2 ? 3 : bestSide;
        return;
    }
}

// Sets the mode that press, drag and release rely on: 0 for no handle, 1 for a single edge, 2 for
// a linked pair. It stays as it is until the next move.
void BlendAgent::mouseMoveEventTopLayer(QPointF pos, int, bool *acquire)
{
    mode = 0;
    hotIndex = -1;
    Canvas *c = controller->canvas();
    if (!c)
        return;
    // The handles of the slice as it is now, also before the first paint.
    buildHandles();
    const QPointF cursor = c->mapToView(pos);
    for (int i = 0; i < handles.size(); ++i) {
        const BlendHandle &h = handles[i];
        if (!h.area || h.area->isLocked())
            continue;
        // A Manhattan distance: 7 across and 4 down is 11 and hits, 7 and 5 is 12 and misses.
        if ((h.position - cursor).manhattanLength() >= kHandleRadius)
            continue;
        area = h.area;
        edge = h.edge;
        hotIndex = i;
        // A neighbour alone is not enough: the link switch must be on as well.
        if (h.linked && tool->link->toBool()) {
            mode = 2;
            linkedArea = h.linkedArea;
            linkedEdge = h.linkedEdge;
        } else {
            mode = 1;
        }
        break;
    }
    if (mode != 0) {
        *acquire = true;
        c->setCursorShape(Qt::PointingHandCursor);
    }
    // Repaints so that the highlight follows hotIndex, also when it has just been lost.
    c->update();
}

void BlendAgent::mousePressEventTopLayer(QPointF pos, int, bool *acquire)
{
    if (mode == 0)
        return;
    *acquire = true;
    pressPoint = pos;
}

// The width comes from the distance between the press point and the pointer, both converted by the
// slice. The former width plays no part and direction does not matter: converted points (0.5, 0.1)
// and (0.5, 0.4) give 0.3.
void BlendAgent::dragTo(QPointF point)
{
    if (!area)
        return;
    const bool input = inputMode();
    const QPointF a = area->fromArea(pressPoint, input);
    const QPointF b = area->fromArea(point, input);
    applyDraggedWidth(QLineF(a, b).length());
}

void BlendAgent::mouseDragEventTopLayer(QPointF delta, int, bool *acquire)
{
    if (mode == 0)
        return;
    *acquire = true;
    // The press point is not moved along, so `delta` has to count from the press and not from the
    // last event.
    dragTo(pressPoint + delta);
}

void BlendAgent::mouseReleaseEventTopLayer(QPointF pos, int, bool *acquire)
{
    if (mode == 0)
        return;
    *acquire = true;
    dragTo(pos);
}

// Writes the width to the hovered edge and, in mode 2, to the linked one too. A dragged distance
// of 0.15 gives 0.3 on both edges of a pair, but 0.15 on a single edge.
void BlendAgent::applyDraggedWidth(double distance)
{
    BlendProcessor *own = area ? tool->blendProcessor(area) : nullptr;
    if (!own || !std::isfinite(distance))
        return;
    // A linked pair fades over the whole overlap each.
    const double width = mode == 2 ? 2 * distance : distance;
    QList<Area *> changed{area};
    own->width(edge)->setValue(width);
    area->invalidateGeometry();
    if (mode == 2 && linkedArea) {
        own->autoOverlap(edge)->setValue(true);
        if (BlendProcessor *theirs = tool->blendProcessor(linkedArea)) {
            theirs->width(linkedEdge)->setValue(width);
            theirs->autoOverlap(linkedEdge)->setValue(true);
            linkedArea->invalidateGeometry();
            changed.append(linkedArea);
        }
    } else {
        // A single edge keeps exactly the dragged width, so the automatic overlap is switched off.
        own->autoOverlap(edge)->setValue(false);
    }
    // The edge parameters are refreshed before the change is announced, so they already agree with
    // the processor.
    tool->syncEdgeParameters();
    tool->blendChanged(changed);
}

void BlendAgent::drawEdgeArrow(QPainter *painter, const QLineF &line, double size, bool linked)
{
    // For size 20 the shaft is 5 high and runs from -10 to 3.33, where the head starts and goes on
    // to 10. The linked form has a short shaft from 0, since it is drawn twice.
    const double h = size / 4;
    QPainterPath path;
    if (linked)
        path.addRect(QRectF(QPointF(0, -h / 2), QPointF(size / 6, h / 2)));
    else
        path.addRect(QRectF(QPointF(-size / 2, -h / 2), QPointF(-size / 2 + 4 * size / 6, h / 2)));
    QPolygonF head({QPointF(size / 6, -1.5 * h), QPointF(size / 2, 0), QPointF(size / 6, 1.5 * h)});
    path.addPolygon(head);
    path.closeSubpath();
    painter->save();
    painter->translate(line.center());
    // QLineF counts angles anticlockwise and the painter turns clockwise. A top edge drawn from
    // left to right has angle 0, so the arrow turns by 90 and points down into the slice.
    painter->rotate(90 - line.angle());
    painter->setPen(Qt::NoPen);
    painter->setBrush(kovra::theme::UIText);
    painter->drawPath(path);
    if (linked) {
        // The second half turn makes the arrow of a linked edge point both ways.
        painter->rotate(180);
        painter->drawPath(path);
    }
    painter->restore();
}

void BlendAgent::paintTopLayer(QPainter *painter)
{
    Canvas *c = controller->canvas();
    if (!c)
        return;
    painter->save();
    painter->resetTransform();
    // Rebuilt at each paint so that the handles follow zooming and slice edits; hotIndex still
    // comes from the last mouse move.
    buildHandles();
    Area *current = tool->currentSlice();
    if (inputMode() && current) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QBrush(kovra::theme::Selected, Qt::Dense6Pattern));
        for (Area *slice : tool->slices()) {
            // Just the slices showing the current slice's source are drawn, as their zones share
            // one input picture.
            if (slice->source() != current->source() || hiddenInEditor(slice))
                continue;
            for (const QPolygonF &zone : slice->blendZones()[0]) {
                QVector<QPointF> screen(zone.begin(), zone.end());
                // Converts the points in place, which is why the zone is copied first.
                c->mapToView(screen);
                painter->drawPolygon(QPolygonF(screen), Qt::OddEvenFill);
            }
        }
    }
    QColor rim = kovra::theme::Activepoint;
    rim.setAlpha(128);
    for (int i = 0; i < handles.size(); ++i) {
        const BlendHandle &h = handles[i];
        painter->setBrush(i == hotIndex ? kovra::theme::Selected : kovra::theme::Activepoint);
        painter->setPen(QPen(rim, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->drawEllipse(h.position, kHandleRadius, kHandleRadius);
        drawEdgeArrow(painter, h.line, 20, h.linked);
    }
    painter->restore();
}

// ---- tool ----

BlendTool::BlendTool()
    : BaseTool(tr("Blend"), QStringLiteral("BLEND"), QImage(QStringLiteral(":/img/images/blend_btn_icon.png")))
{
    statusTip = tr("Tool for the soft-edge blending of the slices' edges.");
    static const char *const names[4] = {"Top", "Right", "Bottom", "Left"};
    for (int i = 0; i < 4; ++i) {
        // The parameters count in percent and the processor in fractions: 25 here is stored as
        // 0.25.
        edges[i] = new Parameter(QString::fromLatin1(names[i]), Parameter::TYPE_INT, true, 0,
                                 [this, i](const QVariant &v) { setEdgeWidth(i, v.toDouble() / 100); });
        edges[i]->setMaximum(100);
        // Parenting hands the parameters to the tool, which deletes them with itself.
        edges[i]->setParent(this);
    }
    edges[0]->setGroupStart(true);
    edges[0]->setGroupTitle(tr("Blend edges"));
    link = new Parameter(tr("Link to neighbouring"), Parameter::TYPE_BOOL, true, false, {});
    link->setGroupStart(true);
    link->setGroupTitle(tr("Blend adj."));
    pattern = new Parameter(tr("Adjusting pattern"), Parameter::TYPE_BOOL, true, false,
                            [this](const QVariant &v) { setAdjustingPattern(v.toBool()); });
    for (Parameter *p : {link, pattern}) {
        p->setParent(this);
        connect(p, &Parameter::valueChange, this, &BaseTool::parameterValueChange);
    }
}

BlendTool::~BlendTool()
{
    delete agent;
}

void BlendTool::init(ToolsController *owner)
{
    BaseTool::init(owner);
    delete agent;
    agent = new BlendAgent(owner, this);
}

bool BlendTool::acceptsPrimitive(Element *element)
{
    return element && (element->kindFlags() & KindSlice);
}

Area *BlendTool::currentSlice() const
{
    Project *p = project();
    return p ? asSlice(p->currentElement()) : nullptr;
}

// Keeps the project's element order, which also decides which neighbour findNeighbourEdge meets
// first.
QList<Area *> BlendTool::slices() const
{
    QList<Area *> out;
    if (Project *p = project())
        for (Element *e : p->orderedElements(false))
            if (Area *a = asSlice(e))
                out.append(a);
    return out;
}

// Returns the slice's blend processor and adds one when it is missing, so even a lookup can change
// the chain. Null means there is no slice, no chain or no prototype to clone.
BlendProcessor *BlendTool::blendProcessor(Area *slice) const
{
    Computer *chain = slice ? slice->computer() : nullptr;
    if (!chain)
        return nullptr;
    if (Processor *p = chain->processor(BlendProcessor::kTypeId))
        return static_cast<BlendProcessor *>(p);
    Processor *made = cloneProcessor(BlendProcessor::kTypeId);
    if (!made)
        return nullptr;
    // The render thread walks the chain.
    QMutexLocker lock(workContext ? workContext->renderMutex() : nullptr);
    chain->addProcessor(made);
    return static_cast<BlendProcessor *>(made);
}

void BlendTool::activate()
{
    syncEdgeParameters();
    if (Project *p = project()) {
        // The connections are kept so that deactivate can cut just these two.
        m_currentConnection = connect(p, &Project::currentPrimitiveChanged, this, &BlendTool::currentAreaChanged);
        m_sizeConnection = connect(p, &Project::targetSizeChanged, this, &BlendTool::currentAreaChanged);
    }
}

void BlendTool::deactivate()
{
    disconnect(m_currentConnection);
    disconnect(m_sizeConnection);
}

QList<Parameter *> BlendTool::parameters()
{
    QList<Parameter *> list = BaseTool::parameters();
    list << edges[0] << edges[1] << edges[2] << edges[3] << link << pattern;
    if (Area *slice = currentSlice())
        list << slice->blendParameter(1) << slice->blendParameter(0) << slice->blendParameter(2);
    // Its value reaches every slice again (slices added since have none).
    setAdjustingPattern(pattern->toBool());
    return list;
}

// Copies the current slice's widths into the edge parameters and connects its three blend
// parameters to the slots that pass them on to the selected slices.
void BlendTool::syncEdgeParameters()
{
    Area *slice = currentSlice();
    BlendProcessor *blend = slice ? blendProcessor(slice) : nullptr;
    if (!blend)
        return;
    // Setting an edge parameter leads to setEdgeWidth, which would write the rounded percentage
    // back (0.126 becomes 13, then 0.13) and switch off the automatic overlap.
    syncing = true;
    for (int i = 0; i < 4; ++i)
        edges[i]->setValue(int(qRound(blend->width(i)->toDouble() * 100)));
    // This method also runs during each drag step; a unique connection keeps the slots from being
    // called several times per change.
    connect(slice->blendParameter(0), &Parameter::valueChange, this, &BlendTool::blendingGammaChangeSlot,
            Qt::UniqueConnection);
    connect(slice->blendParameter(1), &Parameter::valueChange, this, &BlendTool::blendingCorrectionChangeSlot,
            Qt::UniqueConnection);
    connect(slice->blendParameter(2), &Parameter::valueChange, this, &BlendTool::blendingCurvatureChangeSlot,
            Qt::UniqueConnection);
    syncing = false;
}

// The former slice is not remembered, so the blend parameters of all slices are disconnected
// before the current one is connected. Otherwise a slice left behind would still pass its values
// on.
void BlendTool::currentAreaChanged()
{
    for (Area *slice : slices())
        for (int k = 0; k < 3; ++k)
            disconnect(slice->blendParameter(k), nullptr, this, nullptr);
    syncEdgeParameters();
}

// Handles an edge parameter set by the user. Unlike a drag, it gives a linked pair the entered
// width without doubling it.
void BlendTool::setEdgeWidth(int edge, double width)
{
    Area *slice = currentSlice();
    BlendProcessor *blend = slice && !syncing ? blendProcessor(slice) : nullptr;
    if (!blend)
        return;
    QList<Area *> changed{slice};
    blend->width(edge)->setValue(width);
    slice->invalidateGeometry();
    blend->autoOverlap(edge)->setValue(false);
    if (link->toBool() && agent) {
        // Neighbours come from the handles the agent built last; if none of them belongs to this
        // slice and edge, the edge is treated as unlinked.
        for (const BlendHandle &h : qAsConst(agent->handles)) {
            if (h.area != slice || h.edge != edge)
                continue;
            if (h.linked && h.linkedArea) {
                blend->autoOverlap(edge)->setValue(true);
                if (BlendProcessor *theirs = blendProcessor(h.linkedArea)) {
                    theirs->width(h.linkedEdge)->setValue(width);
                    theirs->autoOverlap(h.linkedEdge)->setValue(true);
                    h.linkedArea->invalidateGeometry();
                    if (!changed.contains(h.linkedArea))
                        changed.append(h.linkedArea);
                }
            }
            break;
        }
    }
    blendChanged(changed);
}

void BlendTool::blendChanged(const QList<Area *> &changed)
{
    if (!workContext)
        return;
    // The flag is set before the signal, so receivers already find the blend marked as changed.
    workContext->setBlendChanged(true);
    QVector<Element *> elements;
    for (Area *a : changed)
        elements.append(a);
    emit workContext->elementsChanging(elements);
    workContext->updateCanvas();
}

void BlendTool::setAdjustingPattern(bool on)
{
    for (Area *slice : slices())
        slice->setAdjustingPattern(on);
    if (workContext) {
        workContext->setBlendChanged(true);
        workContext->updateCanvas();
    }
}

// Copies the value of the parameter that sent the signal to each slice with a selected point. It
// needs sender(), so calling it directly, not through a signal, does nothing.
void BlendTool::passToSelected(int which)
{
    auto *from = qobject_cast<Parameter *>(sender());
    Canvas *c = canvas();
    if (!from || !c)
        return;
    const double value = from->toDouble();
    QSet<MapPrimitive *> done;
    for (const CanvasPointInfo &info : c->selectedPoints()) {
        Area *slice = asSlice(info.primitive);
        // A slice with several selected points appears several times, but is handled once.
        if (!slice || done.contains(slice))
            continue;
        done.insert(slice);
        Parameter *own = slice->blendParameter(which);
        if (!own)
            continue;
        // Without blocking, setting the value could emit valueChange and start this same slot
        // again.
        own->blockSignals(true);
        own->setValue(value);
        slice->storeBlendValues();
        own->blockSignals(false);
        slice->invalidateGeometry();
    }
}

// These indices must match the blendParameter numbers connected in syncEdgeParameters.
void BlendTool::blendingGammaChangeSlot() { passToSelected(0); }
void BlendTool::blendingCorrectionChangeSlot() { passToSelected(1); }
void BlendTool::blendingCurvatureChangeSlot() { passToSelected(2); }
