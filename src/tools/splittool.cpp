/*
 * Turns a line dragged on the canvas into a cut. Press, drag and release keep the line in start
 * and end, and the release hands it to splitSlices, or to splitCurrentSliceMasks in mask editing
 * mode. splitSlices picks the candidates; split then cuts one slice, calling itself with a carried
 * line for the other map before it sets the corners of its own. New slices gather in createdSlices
 * and join the project once the candidates are done. History is suspended during the edit, and a
 * state is demanded after it.
 */
#include "tools/splittool.h"

#include "app/style/theme.h"
#include "geometry/area.h"
#include "geometry/processor.h"
#include "params/parameter.h"
#include "tools/toolspanelwidget.h"
#include "project/historystack.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/editset.h"
#include "core/workcontext.h"
#include "tools/splitgeometry.h"
#include "tools/toolscontroller.h"

#include <QMessageBox>
#include <QMutexLocker>
#include <QPainter>
#include <QScopedPointer>

using namespace kovra::split;

// Unlike rectangleWarned, which splitSlices clears for each drawn line, this flag is cleared only
// by SplitTool::init.
bool SplitAgent::processorsWarned = false;

namespace {

// Gives null without a controller or context. QMutexLocker takes a null mutex and then does
// nothing, so callers lock without a check.
QMutex *renderMutexOf(ToolsController *controller)
{
    WorkContext *context = controller ? controller->workContext() : nullptr;
    return context ? context->renderMutex() : nullptr;
}

Area *asSlice(Element *element)
{
    // The kind is tested first because static_cast itself checks nothing; null input gives null.
    return element && element->isKind(KindSlice) ? static_cast<Area *>(element) : nullptr;
}

void setPiece(MapPrimitive *slice, const QVector<QPointF> &corners, bool input)
{
    // Read before setCornerCount, because the question is whether the old parameters were
    // normalized. Going from 4 to 5 corners sets the ranges again, going from 4 to 4 skips that.
    const QList<Parameter *> &params = slice->inputCornerParameters();
    const bool ranged = !params.isEmpty() && params.first()->isNormalized();
    const int before = slice->cornerCount();
    slice->setCornerCount(int(corners.size()));
    // New corner parameters take the ranges the old ones had.
    if (slice->cornerCount() != before && ranged)
        if (Area *area = asSlice(slice))
            slice->setCornerRanges(area->targetSize());
    // The positions come last, once the count and the ranges fit the new outline.
    SplitAgent::setCornersInParent(slice, corners, input);
}

} // namespace

// ---- agent ----

SplitAgent::SplitAgent(ToolsController *owner) : controller(owner) {}

bool SplitAgent::inputMode() const
{
    Project *p = controller ? controller->project() : nullptr;
    return p && p->inputMode();
}

void SplitAgent::constrain()
{
    if (!shiftHeld)
        return;
    // The longer extent wins: start (0.2, 0.2) and end (0.6, 0.3) differ by 0.4 and 0.1, so end
    // becomes (0.6, 0.2). Equal extents give a vertical line.
    if (qAbs(end.x() - start.x()) > qAbs(end.y() - start.y()))
        end.setY(start.y());
    else
        end.setX(start.x());
}

void SplitAgent::mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    drawing = true;
    shiftHeld = buttons & Qt::ShiftModifier;
    // The line starts with no length, so a paint before the first drag has valid ends.
    start = end = pos;
    *acquire = true;
}

void SplitAgent::mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire)
{
    if (!drawing)
        return;
    shiftHeld = buttons & Qt::ShiftModifier;
    // The end is rebuilt from start, so delta has to be the whole way from the press. A constraint
    // from an earlier drag therefore leaves no trace once Shift is released.
    end = start + delta;
    constrain();
    *acquire = true;
    if (Canvas *c = controller->canvas())
        c->update();
}

void SplitAgent::mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    if (!drawing)
        return;
    shiftHeld = buttons & Qt::ShiftModifier;
    // The release position replaces the constrained end of the last drag, so the constraint has to
    // be applied again.
    end = pos;
    constrain();
    *acquire = true;
    // Cleared before the cut, because the cut may open a message box whose event loop lets the
    // canvas repaint; paintTopLayer then no longer draws the line.
    drawing = false;
    Project *p = controller->project();
    if (!p)
        return;
    if (p->editMode() == 1)
        splitCurrentSliceMasks();
    else
        splitSlices();
}

void SplitAgent::paintTopLayer(QPainter *painter)
{
    Canvas *c = controller->canvas();
    if (!drawing || !c)
        return;
    painter->save();
    // mapToView already gives view coordinates, so the painter's own transform must not be applied
    // on top; restore brings it back.
    painter->resetTransform();
    painter->setPen(QPen(kovra::theme::Selected, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->drawLine(c->mapToView(start), c->mapToView(end));
    painter->restore();
}

void SplitAgent::splitSlices()
{
    Project *p = controller->project();
    if (!p)
        return;
    const QLineF line(start, end);
    const bool input = p->inputMode();
    p->setHistorySuspended(true);
    // Corners are set map by map here; the linked edit would move the other map.
    const bool synchronized = p->syncIOEdit();
    p->setSyncIOEdit(false);
    rectangleWarned = false;
    createdSlices.clear();
    // Solo editing offers only the current element, without the reach test below.
    if (p->soloEdit()) {
        if (Area *a = asSlice(p->currentElement()))
            splitSliceIfFree(a, line);
    } else {
        QList<Element *> candidates;
        Element *current = p->currentElement();
        // A parent id of -1 means no group. Inside a group only the siblings are candidates,
        // otherwise the project's elements are.
        Element *group = current && current->parentId() != -1 ? p->element(current->parentId()) : nullptr;
        candidates = group ? group->childElements() : p->elements().values();
        // Normalized because the line may be drawn in any direction, and widened because a level
        // or upright line gives a rectangle without area, which intersects nothing. From (0.2,
        // 0.5) to (0.8, 0.5) it spans -0.8 to 1.8 and -0.5 to 1.5: a coarse filter, with the exact
        // test left to walkOutline.
        const QRectF reach = QRectF(start, end).normalized().adjusted(-1, -1, 1, 1);
        for (Element *e : qAsConst(candidates)) {
            Area *a = asSlice(e);
            if (!a)
                continue;
            const QPolygonF outline = outlineOf(a, input);
            if (outline.boundingRect().intersects(reach))
                splitSliceIfFree(a, line);
        }
    }
    p->setSyncIOEdit(synchronized);
    QList<MapPrimitive *> made;
    for (Area *a : qAsConst(createdSlices))
        made.append(a);
    createdSlices.clear();
    p->addPrimitives(made);
    p->setHistorySuspended(false);
    HistoryStack::demandState();
    // The cut changed slices and corners, so the canvas entries are built anew for the map being
    // edited.
    if (Canvas *c = controller->canvas()) {
        c->resetEditEntries();
        c->rebuildEditEntries(input);
        c->refresh();
    }
}

void SplitAgent::splitSliceIfFree(Area *slice, const QLineF &line)
{
    if (!slice || slice->isLocked())
        return;
    // A single processor that is not bypassed refuses the slice. Later refusals are silent, since
    // the message is shown only while processorsWarned is false.
    if (auto *chain = dynamic_cast<Computer *>(slice->chain())) {
        for (Processor *processor : chain->sequence()) {
            if (processor->isBypassed())
                continue;
            if (!processorsWarned) {
                processorsWarned = true;
                QWidget *parent = controller->toolsPanel() ? controller->toolsPanel()->window() : nullptr;
                QMessageBox::warning(parent, QObject::tr("Operation warning"),
                                     QObject::tr("Slice %1 splitting is not available.\nUse the Split tool before "
                                                 "'Blend', 'Bezier' and 'Warp'")
                                         .arg(slice->gridIndex() + 1),
                                     QMessageBox::Ok);
            }
            return;
        }
    }
    split(slice, nullptr, controller->project()->inputMode(), line);
}

void SplitAgent::split(Area *slice, QList<Area *> *targets, bool inputSide, const QLineF &line)
{
    QMutex *mutex = renderMutexOf(controller);
    if (!inputSide) {
        // The output walk follows the mesh border.
        QMutexLocker lock(mutex);
        slice->updateGeometry();
    }
    const QVector<QPointF> own = cornerTable(slice, inputSide);
    const QVector<QPointF> other = cornerTable(slice, !inputSide);
    const OutlineWalk walk = walkOutline(slice, inputSide, line);
    // Nothing has been cut yet. The test stands before the rectangle input warning, so a slice the
    // line does not cross twice gives no message.
    if (walk.crossings != 2)
        return;
    const bool top = !targets;
    if (slice->isRectangleInput()) {
        if (top && !rectangleWarned) {
            rectangleWarned = true;
            QMessageBox::warning(nullptr, QObject::tr("Warning"),
                                 QObject::tr("The slices with the option 'rectangle input' is not support a splitting."),
                                 QMessageBox::Ok);
        }
        return;
    }
    const CutPieces pieces = piecesOf(walk);
    if (!pieces.newSlices)
        return;
    const int sizes[2] = {int(walk.parts[0].size()), int(walk.parts[1].size())};
    QList<Area *> made;
    if (top) {
        // Kept for the nested call, which compares its own parts: 4 and 4 points here against 3
        // and 5 in the other map leave that map's corners uncut.
        m_topSizes[0] = sizes[0];
        m_topSizes[1] = sizes[1];
        // The copies are made before either map is cut, so they begin with the old corners of
        // both.
        for (int k = 0; k < pieces.newSlices; ++k) {
            auto *copy = new Area(*slice);
            made.append(copy);
            createdSlices.append(copy);
        }
        double t0 = 0, t1 = 0;
        // Each crossing is carried along its outline edge into the other map, and the two results
        // define the cut there. The tables were read before any corner moved.
        const QPointF x0 = carried(own, other, walk.edge[0], walk.at[0], &t0);
        const QPointF x1 = carried(own, other, walk.edge[1], walk.at[1], &t1);
        split(slice, &made, !inputSide, carriedLine(x0, t0, x1, t1));
        targets = &made;
    } else if (sizes[0] != m_topSizes[0] || sizes[1] != m_topSizes[1] || targets->size() != pieces.newSlices) {
        // Another case in this map: its corners stay as they were copied.
        return;
    }

    // The geometry the masks were made against.
    QScopedPointer<Area> before(new Area(*slice));
    Area *a = targets->value(0);
    // Null when the cut makes one new slice, since value() returns a default beyond the end.
    Area *b = targets->value(1);
    {
        // One lock covers all the pieces, so other holders of the mutex do not meet a half-set
        // cut.
        QMutexLocker lock(mutex);
        setPiece(slice, pieces.cut, inputSide);
        setPiece(a, pieces.a, inputSide);
        if (b)
            setPiece(b, pieces.b, inputSide);
    }
    if (!inputSide) {
        // A corner cut whose cut slice keeps the five-cornered part: the
        // masks of the part B takes stay with the cut slice until the
        // diagonal divides them.
        const QPolygonF keep = b && !pieces.quadIsA ? QPolygonF(walk.parts[0]) : QPolygonF();
        splitVectorMasks(slice, a, before.data(), line, false, keep);
        if (b) {
            Area *quad = pieces.quadIsA ? a : slice;
            // The first division shared the masks along the drawn line; this one hands b its share
            // across the diagonal. The order matters, as the quad must have its masks first.
            splitVectorMasks(quad, b, quad, pieces.diagonal, false);
            QMutexLocker lock(mutex);
            for (Area *piece : {a, b}) {
                piece->invalidateGeometry();
                piece->updateGeometry();
            }
        }
    } else if (sizes[0] == 4 && sizes[1] == 4) {
        // Input masks are divided only when both parts have four corners; a corner cut leaves them
        // as they are.
        splitVectorMasks(slice, a, before.data(), line, true);
    }
    QMutexLocker lock(mutex);
    // Reset by hand to delete the copy under the lock. Locals are destroyed in reverse order, so
    // otherwise the lock would be gone first.
    before.reset();
    slice->invalidateGeometry();
}

void SplitAgent::splitCurrentSliceMasks()
{
    Project *p = controller->project();
    Canvas *c = controller->canvas();
    if (!p || !c || !c->currentPointInfo().primitive)
        return;
    Area *slice = asSlice(p->currentElement());
    if (!slice || slice->isLocked())
        return;
    p->setHistorySuspended(true);
    // The slice is both giver and receiver, so the results stay with it; no earlier geometry is
    // passed because its corners do not change.
    splitVectorMasks(slice, slice, nullptr, QLineF(start, end), p->inputMode());
    p->setHistorySuspended(false);
    HistoryStack::demandState();
    c->resetEditEntries();
    c->rebuildEditEntries(p->inputMode());
    // The slice's first mask point stays current, so that the next line
    // cuts again without another tool to pick a point.
    const int entryIndex = c->entryIndexOf(slice->id());
    if (entryIndex >= 0) {
        CacheItem *entry = c->entries().at(entryIndex);
        for (int k = 0; k < entry->points.size(); ++k)
            if (entry->points[k].contour >= 0) {
                c->setCurrentPoint(entry, false, k);
                break;
            }
    }
    c->refresh();
}

// Takes map points and converts a copy of them when the slice has a parent. Polygon and corner
// parameters are set from the same list, so the two agree.
void SplitAgent::setCornersInParent(MapPrimitive *slice, const QVector<QPointF> &points, bool input)
{
    QVector<QPointF> corners = points;
    if (MapPrimitive *parent = slice->parentElement())
        for (QPointF &p : corners)
            p = parent->fromArea(p, input);
    if (input) {
        slice->setInputPolygon(corners);
        slice->setInputCornerParameters(corners);
    } else {
        slice->setOutputPolygon(corners);
        slice->setOutputCornerParameters(corners);
    }
}

// ---- tool ----

SplitTool::SplitTool() : BaseTool(tr("Split"), QStringLiteral("SPLIT"), QImage(QStringLiteral(":/img/split_btn_icon.png")))
{
    statusTip = tr("Tool for cutting slices and vector masks along a line.");
}

SplitTool::~SplitTool()
{
    delete agent;
}

void SplitTool::init(ToolsController *owner)
{
    BaseTool::init(owner);
    // Null on the first init, which delete accepts. A later init replaces the agent, so pointers
    // from currentAgent must not be kept across it.
    delete agent;
    agent = new SplitAgent(owner);
    SplitAgent::processorsWarned = false;
}

// ToolsController uses the answer to enable the button and to leave the tool when the selection no
// longer fits.
bool SplitTool::acceptsPrimitive(Element *element)
{
    return element && (element->kindFlags() & KindSlice) && element->objectType() != ObjectTypeKinectSlice;
}
