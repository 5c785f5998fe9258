/*
 * Adds vector masks to slices by drawing, inserts points into existing mask outlines and deletes
 * selected ones. While drawing, presses collect points in map coordinates; finishFigure turns them
 * into slice units and appends a mask. Otherwise a mouse move over a mask edge notes the slice,
 * mask, edge and foot, and the next press hands them to insertPoint. Changes to the lists are made
 * under the render mutex, followed by new geometry, an undo request and rebuilt edit entries, in
 * that the canvas finds its control points by those entries. The tool supplies the buttons and
 * forwards them to its agent.
 */
#include "tools/masknewtool.h"

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "geometry/area.h"
#include "geometry/primitivecontour.h"
#include "geometry/vectormask.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "project/historystack.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/canvasgeometry.h"
#include "render/canvas/editset.h"
#include "core/workcontext.h"
#include "tools/toolscontroller.h"
#include "tools/toolsupport.h"

#include <QKeyEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QSet>
#include <algorithm>

using kovra::canvas::hiddenInEditor;
using kovra::tools::asSlice;
using kovra::tools::renderMutexOf;

namespace {

// Screen pixels.
constexpr double kEdgeReach = 14;
constexpr double kPointReach = 9;

// The slice's outline in the given map.
QPolygonF outlineOf(MapPrimitive *p, bool input)
{
    if (input)
        return p->inputPolygon();
    // An output contour of two points or fewer encloses nothing, so the output polygon stands in
    // for the hit tests.
    const QPolygonF contour = p->contour();
    return contour.size() > 2 ? contour : p->outputPolygon();
}

// Draws nothing itself: it sets a pen two units wide and no fill, and the caller then draws with
// them.
void drawPath(QPainter *painter, const QColor &color)
{
    QPen pen(color, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
}

} // namespace

// ---- agent ----

MaskNewAgent::MaskNewAgent(ToolsController *owner, MaskNewTool *tool) : controller(owner), tool(tool) {}

bool MaskNewAgent::inputMap() const
{
    Project *p = controller ? controller->project() : nullptr;
    return p && p->inputMode();
}

// Returns a pointer to the live list so that callers can append to it or replace its contents.
// Which list it is depends on the map shown at the time of the call.
QList<VectorMask *> *MaskNewAgent::masksOf(Area *area) const
{
    return inputMap() ? &area->inputVectorMasks() : &area->outputVectorMasks();
}

// Expects points in slice units, not map coordinates, and a slice that is set; both callers check
// the slice first.
void MaskNewAgent::appendMask(const QVector<QPointF> &unitPoints, bool inverted)
{
    auto *mask = new VectorMask(slice, inputMap() ? VectorMask::InputMap : VectorMask::OutputMap);
    for (const QPointF &p : unitPoints) {
        FigurePoint record(p, FigurePoint::Linear);
        // A straight edge needs only one outline step to the next point.
        record.segments = 1;
        mask->appendPoint(record);
    }
    if (inverted)
        mask->invertParameter()->setValue(true);
    // The mask is filled before the lock is taken, so holders of the mutex meet it complete or not
    // at all.
    QMutexLocker lock(renderMutexOf(controller));
    masksOf(slice)->append(mask);
}

// Takes the render mutex itself, so appendMask and insertPoint have let go of theirs before it
// runs. deleteSelectedPoints already holds the lock and makes the same two calls inline.
void MaskNewAgent::geometryChanged(Area *area)
{
    QMutexLocker lock(renderMutexOf(controller));
    area->invalidateGeometry();
    area->updateGeometry();
}

// The canvas's entries hold control points made from the masks, so they must be rebuilt after a
// mask or point comes or goes, and before setCurrentFigurePoint searches them.
void MaskNewAgent::resetEditEntries()
{
    if (Canvas *c = controller->canvas()) {
        c->resetEditEntries();
        c->rebuildEditEntries(inputMap());
    }
}

// Translates a mask index and point index into the canvas's own numbering. A negative figure
// index, which showLastMask passes for an empty list, changes nothing.
void MaskNewAgent::setCurrentFigurePoint(MapPrimitive *primitive, int pointIndex, int figureIndex)
{
    Canvas *c = controller->canvas();
    if (figureIndex < 0 || !c || !primitive)
        return;
    const int entryIndex = c->entryIndexOf(primitive->id());
    if (entryIndex < 0)
        return;
    CacheItem *entry = c->entries().at(entryIndex);
    for (int k = 0; k < entry->points.size(); ++k) {
        const ControlPoint &point = entry->points[k];
        if (point.contour == figureIndex && point.index == pointIndex) {
            // k counts the control points of the whole entry, which can span several contours, so
            // it may differ from pointIndex.
            c->setCurrentPoint(entry, false, k);
            return;
        }
    }
}

void MaskNewAgent::setAddButton(bool on)
{
    if (ButtonWidget *button = tool->addButton) {
        // toggled is emitted by hand after the state is set, and that runs addToggle. When the
        // settings bar has deleted the button, addToggle is called directly, so the mode works
        // without it.
        button->setPushed(on);
        emit button->toggled(on);
    } else {
        tool->addToggle(on);
    }
}

// The slice's last mask becomes the canvas's current figure.
void MaskNewAgent::showLastMask()
{
    // The order matters: geometry first, then the entries, then the lookup of the mask's first
    // point among those entries.
    geometryChanged(slice);
    resetEditEntries();
    setCurrentFigurePoint(slice, 0, int(masksOf(slice)->size()) - 1);
    if (Canvas *c = controller->canvas())
        c->pickPoint();
    controller->focusChanged();
}

void MaskNewAgent::addDefaultMask()
{
    if (!slice)
        return;
    // The corners of the slice's unit square, in order round the edge, so the figure starts out
    // covering the whole square. Its invert parameter is switched on.
    appendMask({{0, 1}, {1, 1}, {1, 0}, {0, 0}}, true);
    HistoryStack::demandState();
    showLastMask();
}

// Ends a drawing from a double press, the add button or Shift going off, or the tool being left.
// It does nothing when neither drawing nor add mode is on, so these ways can follow one another.
void MaskNewAgent::finishFigure()
{
    if ((!drawing && !addMode) || !slice)
        return;
    // A figure needs at least three points. One or two are thrown away, but the state below is
    // still reset.
    if (points.size() > 2) {
        QVector<QPointF> unit;
        // The points were collected in map coordinates; fromArea brings them into slice units, so
        // the mask follows the slice when its shape changes.
        for (const QPointF &p : qAsConst(points))
            unit.append(slice->fromArea(p, inputMap()));
        appendMask(unit, false);
    }
    drawing = false;
    HistoryStack::demandState();
    // A double press ends the figure without going through addToggle, so the flag has to be
    // cleared here too.
    if (Project *p = controller->project())
        p->setEditInProgress(false);
    points.clear();
    showLastMask();
}

void MaskNewAgent::deleteSelectedPoints()
{
    Canvas *c = controller->canvas();
    if (!c)
        return;
    // Slice, then mask index, then point indices. The selection is gathered completely before
    // anything is removed, because removal shifts the indices it refers to.
    QHash<Area *, QHash<int, QSet<int>>> chosen;
    for (const CanvasPointInfo &info : c->selectedPoints()) {
        Area *area = asSlice(info.primitive);
        // A negative contour marks a point that belongs to no mask.
        if (!area || hiddenInEditor(area) || info.contour < 0)
            continue;
        chosen[area][info.contour].insert(info.index);
    }
    QList<VectorMask *> dropped;
    for (auto it = chosen.cbegin(); it != chosen.cend(); ++it) {
        Area *area = it.key();
        QList<VectorMask *> *masks = masksOf(area);
        QMutexLocker lock(renderMutexOf(controller));
        QList<VectorMask *> kept;
        for (int k = 0; k < masks->size(); ++k) {
            VectorMask *mask = masks->at(k);
            const QSet<int> gone = it.value().value(k);
            // Runs from the end so that removals leave the lower indices valid. For points 1 and
            // 3, going upwards would turn 3 into 2 after the first removal.
            for (int i = int(mask->points.size()) - 1; i >= 0; --i)
                if (gone.contains(i)) {
                    mask->points.remove(i);
                    // The mask is itself a list of positions kept beside points, and the same
                    // index goes from both. It may be the shorter one, hence the test.
                    if (i < mask->size())
                        mask->remove(i);
                }
            // Fewer than three points enclose no area: a mask of four that loses two is dropped,
            // one that loses a single point stays.
            if (mask->points.size() > 2)
                kept.append(mask);
            else
                dropped.append(mask);
        }
        *masks = kept;
        // Still under the lock taken above, so the new list and its geometry change together.
        area->invalidateGeometry();
        area->updateGeometry();
    }
    // The parameter views may still show the dropped masks' parameters.
    for (VectorMask *mask : dropped)
        mask->deleteLater();
    HistoryStack::demandState();
    // The selection names points by indices that no longer fit, so it goes before the entries are
    // rebuilt.
    c->clearPointSelection();
    resetEditEntries();
    controller->focusChanged();
    c->refresh();
}

void MaskNewAgent::insertPoint()
{
    // Taken and cleared at once, so whichever way this returns the same hover cannot insert twice.
    const int maskIndex = insertMask;
    insertMask = -1;
    if (!slice)
        return;
    const bool input = inputMap();
    QList<VectorMask *> *masks = masksOf(slice);
    // Mapped outlines and masks are matched by index: outline k is the drawn form of mask k.
    const QList<PrimitiveContour *> &contours = input ? slice->mappedInputMasks() : slice->mappedOutputMasks();
    // The lists may have been rebuilt since the hover.
    if (maskIndex < 0 || maskIndex >= masks->size() || maskIndex >= contours.size())
        return;
    VectorMask *mask = masks->at(maskIndex);
    const PrimitiveContour &outline = *contours.at(maskIndex);
    const int n = outline.size();
    if (insertSegment < 0 || insertSegment >= n || outline.indices.size() != n || mask->points.isEmpty())
        return;
    // Maps an outline vertex to the figure point that made it. Vertices that only subdivide a
    // curve have no such point and give -1, as does an index outside the mask.
    const auto figureIndex = [&](int vertex) {
        const int i = outline.indices.at(vertex);
        return i >= 0 && i < mask->points.size() ? i : -1;
    };
    // insertPos is in map coordinates; only an absolute mask stores those as they are.
    FigurePoint record(mask->isAbsolute() ? insertPos : slice->fromArea(insertPos, input), FigurePoint::Linear);
    record.segments = 1;
    const int h = figureIndex(insertSegment);
    // The modulo closes the outline: the edge from vertex n - 1 ends at vertex 0.
    const int g = figureIndex((insertSegment + 1) % n);
    {
        QMutexLocker lock(renderMutexOf(controller));
        // A straight edge between two linear points needs only a new corner between them, in both
        // lists at the same index. After the last of four points, h is 3 and the corner goes in at
        // 4.
        if (h >= 0 && g >= 0 && mask->points[h].isLinear() && mask->points[g].isLinear()) {
            mask->insert(h + 1, record.position());
            mask->points.insert(h + 1, record);
        } else {
            // On a curve the edge is one small step of it. Walking back to the figure point that
            // starts the curve, and counting the steps, tells how far along the curve the edge
            // lies.
            int start = insertSegment;
            int steps = 0;
            while (start > 0 && figureIndex(start) < 0) {
                --start;
                ++steps;
            }
            // When the walk reaches vertex 0 without meeting a figure point, the curve is the
            // closing one, which starts at the last point.
            const int from = figureIndex(start) >= 0 ? figureIndex(start) : int(mask->points.size()) - 1;
            // At least 1, so the division below is defined. With 20 segments, 7 steps back and an
            // edge place of 0.5, t is 7.5 / 20 = 0.375.
            const int count = std::max(1, int(mask->points[from].segments));
            // The foot's place inside its own outline edge counts too, so the
            // split lands under the cursor rather than at the edge's start.
            const float t = std::clamp((float(steps) + float(insertEdgeT)) / float(count), 0.f, 1.f);
            // A point put into a curve gets opposed handles instead of becoming a corner.
            record.mode = FigurePoint::Bezier2;
            mask->insertPointAt(from, record, t);
        }
    }
    geometryChanged(slice);
    HistoryStack::demandState();
    resetEditEntries();
    if (Canvas *c = controller->canvas())
        c->pickPoint();
}

void MaskNewAgent::keyPressEventTopLayer(QKeyEvent *event, bool *acquire)
{
    // Holding Shift repeats the key press; without this test each repeat would toggle the add mode
    // again.
    if (event->isAutoRepeat())
        return;
    if (event->key() == Qt::Key_Escape) {
        *acquire = true;
        drawing = false;
        insertMask = -1;
        // With no points left, a later finishFigure adds no mask from the abandoned drawing.
        points.clear();
        if (Canvas *c = controller->canvas())
            c->refresh();
    } else if (event->key() == Qt::Key_Shift) {
        if (Canvas *c = controller->canvas())
            c->setCursorShape(Qt::PointingHandCursor);
        // The same path as pushing the add button; releasing Shift takes it back and finishes the
        // figure.
        setAddButton(true);
    }
}

void MaskNewAgent::keyReleaseEventTopLayer(QKeyEvent *event, bool *)
{
    if (!event->isAutoRepeat() && event->key() == Qt::Key_Shift)
        setAddButton(false);
}

void MaskNewAgent::mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    Canvas *c = controller->canvas();
    Project *p = controller->project();
    if (!c || !p)
        return;
    // buttons carries the keyboard modifiers along with the mouse buttons.
    const bool shift = buttons & Qt::ShiftModifier;
    // Once a figure has points, moves only pull its preview to the cursor, and no edge is looked
    // for.
    if ((shift || addMode) && !points.isEmpty()) {
        *acquire = true;
        cursorPos = pos;
        c->setCursorShape(Qt::PointingHandCursor);
        c->refresh();
        return;
    }
    const bool hadInsert = insertMask != -1;
    // The hover is found afresh on each move; hadInsert remembers whether an old marker has to be
    // wiped.
    insertMask = insertSegment = -1;
    const bool input = inputMap();
    const QPointF view = c->mapToView(pos);
    Element *current = p->currentElement();
    for (MapPrimitive *primitive : p->areas(false)) {
        Area *area = asSlice(primitive);
        // With solo edit on, only the current element's masks react.
        if (!area || hiddenInEditor(area) || (p->soloEdit() && primitive != current))
            continue;
        const QList<PrimitiveContour *> &contours = input ? area->mappedInputMasks() : area->mappedOutputMasks();
        for (int k = 0; k < contours.size(); ++k) {
            const PrimitiveContour &outline = *contours[k];
            // A copy in screen pixels, so the reach stays the same at any zoom while the outline
            // itself keeps its map coordinates.
            QVector<QPointF> screen = outline;
            c->mapToView(screen);
            int edge = -1;
            if (screen.size() < 2 || !nearestPolygonEdge(QPolygonF(screen), view, kEdgeReach, &edge))
                continue;
            const int n = screen.size();
            const QPointF a = screen[edge], d = screen[(edge + 1) % n] - a;
            const double len2 = QPointF::dotProduct(d, d);
            // The cursor's projection onto the edge: from (0, 0) along (100, 0), a cursor at (25,
            // 5) gives t = 2500 / 10000 = 0.25 and the foot (25, 0). An edge without length gets
            // -1 and fails the range test.
            const double t = len2 > 0 ? QPointF::dotProduct(view - a, d) / len2 : -1;
            if (t >= 0 && t <= 1 && outline.indices.size() == n) {
                const QPointF foot = a + d * t;
                // Finds the figure points on either side of the edge. With indices 0, -1, -1, 1
                // and edge 1, start is 0 and end is 3. The preset end of 0 covers a closing curve
                // that runs back to the first vertex.
                int start = n - 1;
                for (int j = edge; j >= 0; --j)
                    if (outline.indices[j] != -1) {
                        start = j;
                        break;
                    }
                int end = 0;
                for (int j = edge + 1; j < n; ++j)
                    if (outline.indices[j] != -1) {
                        end = j;
                        break;
                    }
                // The foot must keep its distance from both figure points, so that near them the
                // points can be grabbed instead of a new one being offered.
                if ((foot - screen[start]).manhattanLength() >= kEdgeReach &&
                    (foot - screen[end]).manhattanLength() >= kEdgeReach) {
                    c->setCursorShape(Qt::PointingHandCursor);
                    slice = area;
                    insertMask = k;
                    // Edge and place inside it are kept along with the position, because
                    // insertPoint needs them to split a curve.
                    insertSegment = edge;
                    insertEdgeT = t;
                    insertPos = c->mapFromView(foot);
                    *acquire = true;
                }
            }
            if (hadInsert || insertMask != -1)
                c->refresh();
            // The first outline with an edge in reach ends the search, even if its foot was too
            // close to a point.
            return;
        }
    }
    if (hadInsert)
        c->refresh();
}

void MaskNewAgent::mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    Canvas *c = controller->canvas();
    Project *p = controller->project();
    if (!c || !p)
        return;
    // Moves while drawing are the agent's, so the canvas did not pick under
    // the cursor since.
    if (drawing)
        c->pickPoint();
    // Pressing on an existing point in add mode leaves the mode, and the figure drawn so far is
    // finished through the button.
    if (addMode && c->editSet().picked.size() > 0) {
        setAddButton(false);
        addMode = false;
    }
    if (insertMask != -1) {
        insertPoint();
        // The canvas holds the history while the button is down.
        insertedInPress = true;
        return;
    }
    const bool shift = buttons & Qt::ShiftModifier;
    // Drawing needs Shift or the add mode and a press that picked nothing.
    if (!(shift || addMode) || c->editSet().picked.size() > 0)
        return;
    // Only the first press chooses the slice; later ones add to the same figure, even outside its
    // outline.
    if (!drawing) {
        const bool input = inputMap();
        Area *current = asSlice(p->currentElement());
        slice = nullptr;
        const auto take = [&](Area *area) {
            slice = area;
            points.clear();
            drawing = true;
        };
        // The current slice comes first if the press lies inside it, and in solo edit wherever the
        // press lies.
        if (current && (p->soloEdit() || outlineOf(current, input).containsPoint(pos, Qt::WindingFill))) {
            take(current);
        } else {
            // There is no early exit, so of several slices under the cursor the last in the list
            // is taken. Outside them all, the current slice serves.
            for (MapPrimitive *primitive : p->areas(false)) {
                Area *area = asSlice(primitive);
                if (area && !hiddenInEditor(area) && outlineOf(area, input).containsPoint(pos, Qt::WindingFill))
                    take(area);
            }
            if (!slice && current)
                take(current);
        }
    }
    if (drawing && slice) {
        // Kept in map coordinates until finishFigure converts them, so the preview can be drawn
        // directly.
        points.append(pos);
        *acquire = true;
        c->refresh();
    }
}

void MaskNewAgent::mouseDblPressEventTopLayer(QPointF pos, int, bool *acquire)
{
    if (drawing || addMode) {
        finishFigure();
        *acquire = true;
        return;
    }
    Canvas *c = controller->canvas();
    if (!c)
        return;
    const bool input = inputMap();
    const QPointF view = c->mapToView(pos);
    // Outside drawing, a double press on a selected mask point deletes the whole selection, not
    // just that point.
    for (const CanvasPointInfo &info : c->selectedPoints()) {
        Area *area = asSlice(info.primitive);
        if (!area || hiddenInEditor(area) || info.contour < 0)
            continue;
        const QList<PrimitiveContour *> &contours = input ? area->mappedInputMasks() : area->mappedOutputMasks();
        if (info.contour >= contours.size())
            continue;
        // The outline vertex that the selected figure point made.
        const PrimitiveContour &outline = *contours[info.contour];
        // Curves add vertices to the outline, so a point's index is not its vertex number: with
        // indices 0, -1, -1, 1, point 1 is vertex 3.
        const int vertex = outline.indices.indexOf(info.index);
        if (vertex < 0 || vertex >= outline.size())
            continue;
        if ((c->mapToView(outline[vertex]) - view).manhattanLength() < kPointReach) {
            deleteSelectedPoints();
            *acquire = true;
            return;
        }
    }
}

void MaskNewAgent::mouseReleaseEventTopLayer(QPointF, int, bool *acquire)
{
    if (insertMask != -1 && slice) {
        insertMask = -1;
        HistoryStack::demandState();
    }
    // The undo point of an insertion: the canvas requests it for an
    // acquired release.
    if (insertedInPress) {
        insertedInPress = false;
        *acquire = true;
    }
}

void MaskNewAgent::paintTopLayer(QPainter *painter)
{
    Canvas *c = controller->canvas();
    if (!slice || !c)
        return;
    painter->save();
    // Positions are mapped to the view one by one below, so the painter's own transform must not
    // apply again.
    painter->resetTransform();
    if ((drawing || addMode) && !points.isEmpty()) {
        drawPath(painter, kovra::theme::Selected);
        QPointF previous;
        for (int i = 0; i < points.size(); ++i) {
            const QPointF at = c->mapToView(points[i]);
            painter->drawEllipse(at, 9, 9);
            if (i > 0)
                painter->drawLine(previous, at);
            previous = at;
        }
        // From three points on, lines from the last point to the cursor and on to the first
        // preview the closed figure.
        if (points.size() > 2) {
            const QPointF cursor = c->mapToView(cursorPos);
            painter->drawLine(previous, cursor);
            painter->drawLine(c->mapToView(points.first()), cursor);
        }
    } else if (insertMask != -1) {
        const QPointF at = c->mapToView(insertPos);
        painter->setPen(Qt::NoPen);
        painter->setBrush(kovra::theme::Selected);
        painter->drawEllipse(at, 9, 9);
        // Only sets the pen for the two strokes of the plus sign, each six pixels long.
        drawPath(painter, kovra::theme::UIText);
        painter->drawLine(at + QPointF(0, -3), at + QPointF(0, 3));
        painter->drawLine(at + QPointF(-3, 0), at + QPointF(3, 0));
    }
    painter->restore();
}

// ---- tool ----

MaskNewTool::MaskNewTool()
    : BaseTool(tr("Vector"), QStringLiteral("MASKNEW"), QImage(QStringLiteral(":/img/images/edit_btn_icon.png")))
{
    statusTip = tr("Tool for adding and editing vector masks.");
}

MaskNewTool::~MaskNewTool()
{
    delete agent;
}

void MaskNewTool::init(ToolsController *owner)
{
    BaseTool::init(owner);
    // The tool owns the agent; a repeated init replaces it.
    delete agent;
    agent = new MaskNewAgent(owner, this);
}

IToolAgent *MaskNewTool::currentAgent()
{
    return agent;
}

bool MaskNewTool::acceptsPrimitive(Element *element)
{
    Area *area = asSlice(element);
    if (!area)
        return false;
    Project *p = project();
    // The condition covers both project and mode, so without a project the output test decides.
    return p && p->inputMode() ? area->acceptsMasksInInput() : area->acceptsMasksInOutput();
}

void MaskNewTool::activate()
{
    Project *p = project();
    // Uses the agent without a test, so init must have run. Dropping the add mode keeps an earlier
    // session's state from starting a figure.
    agent->slice = asSlice(p ? p->currentElement() : nullptr);
    agent->addMode = false;
}

void MaskNewTool::deactivate()
{
    // Leaving the tool keeps a figure of three or more points as a mask.
    agent->finishFigure();
}

QList<QWidget *> MaskNewTool::settingsWidgets()
{
    static const struct
    {
        const char *icon;
        int colorSet;
        const char *tip;
    } kButtons[] = {
        {":/img/images/addDefMask.png", 1, QT_TR_NOOP("Add default mask.")},
        {":/img/images/plusPoint.png", 1,
         QT_TR_NOOP("Start new mask figure. Use double mouse click to finish entering.")},
        {":/img/images/delPoint.png", 2, QT_TR_NOOP("Remove all selected points.")},
    };
    QList<ButtonWidget *> buttons;
    for (const auto &b : kButtons) {
        auto *button =
            new ButtonWidget(QString(), nullptr, IconStylizer::icon(QString::fromLatin1(b.icon), b.colorSet));
        button->setFixedSize(46, 46);
        // The table only marks the tips for translation; they are translated here, when the
        // buttons are made.
        button->setStatusTip(tr(b.tip));
        buttons.append(button);
    }
    defaultMaskButton = buttons[0];
    addButton = buttons[1];
    // Only the add button holds a state.
    addButton->checkable = true;
    connect(buttons[0], &ButtonWidget::clicked, this, &MaskNewTool::addDefaultMask);
    connect(buttons[1], &ButtonWidget::toggled, this, &MaskNewTool::addToggle);
    connect(buttons[2], &ButtonWidget::toggled, this, &MaskNewTool::deleteToggle);
    return {buttons[0], buttons[1], buttons[2]};
}

void MaskNewTool::addDefaultMask()
{
    agent->addDefaultMask();
}

void MaskNewTool::addToggle(bool on)
{
    // Set before finishFigure runs, so that on switching off only a drawing in progress makes it
    // act.
    agent->addMode = on;
    Project *p = project();
    if (on) {
        if (p)
            p->setEditInProgress(true);
        return;
    }
    agent->finishFigure();
    // Also when no figure was finished: a toggle without drawing must not
    // leave undo refused.
    if (p)
        p->setEditInProgress(false);
}

void MaskNewTool::deleteToggle(bool on)
{
    // Acts on the false signal alone, so a push that sends both true and false deletes once.
    if (!on)
        agent->deleteSelectedPoints();
}
