/*
 * Lets the user bend a slice with warp operations: points, lines and rectangles whose handles are
 * moved from origin to target. Four agents, indexed by mode, take the canvas input, while the
 * parameters edit the operation picked out by currentOperation and currentHandle. An edit writes
 * to that operation, then notifySlice() rebuilds the slice mesh under the render mutex and
 * republishes the overlay. Operations live in a WarpProcessor on the slice's processor chain and
 * are looked up afresh on each use. While m_syncing is set, parameter callbacks return early, so
 * showing a value does not write it back.
 */
#include "tools/warptool.h"

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "geometry/area.h"
#include "geometry/processor.h"
#include "geometry/warpoperation.h"
#include "geometry/warpprocessor.h"
#include "params/selectorparameter.h"
#include "params/widgets/buttonwidget.h"
#include "tools/toolspanelwidget.h"
#include "project/historystack.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "core/workcontext.h"
#include "tools/toolscontroller.h"

#include <QMessageBox>
#include <QMutexLocker>
#include <cmath>

namespace {

Area *asSlice(Element *element)
{
    // The kind test is what makes the static_cast valid; a null element or another kind gives
    // null, which callers treat as having nothing to warp.
    return element && element->isKind(KindSlice) ? static_cast<Area *>(element) : nullptr;
}

} // namespace

WarpTool::WarpTool()
    : BaseTool(tr("Warp"), QStringLiteral("WARP"), QImage(QStringLiteral(":/img/images/warp_btn_icon.png")))
{
    methodParameter = new SelectorParameter(tr("Math method"), true, 1,
                                            {tr("Simple spline method"), tr("Advanced method")},
                                            [this](const QVariant &v) { methodChanged(v.toInt()); });
    methodParameter->setGroupStart(true);
    methodParameter->setGroupTitle(tr("Warp"));
    nearHandleParameter =
        new Parameter(tr("Smoothness near handle"), Parameter::TYPE_REAL, true, 1.0, [this](const QVariant &v) {
            WarpOperation *op = currentOp();
            if (m_syncing || !op)
                return;
            // The one value goes to every handle of the operation. selectOperation() reads it back
            // from the first handle alone, relying on them all being equal.
            for (WarpHandle *h : op->handles())
                h->handleTension = v.toDouble();
            HistoryStack::demandState();
            notifySlice();
        });
    nearEdgeParameter =
        new Parameter(tr("Smoothness near edge"), Parameter::TYPE_REAL, true, 1.0, [this](const QVariant &v) {
            WarpOperation *op = currentOp();
            if (m_syncing || !op)
                return;
            op->setTension(v.toDouble());
            HistoryStack::demandState();
            notifySlice();
        });
    // Changes nothing in the warp, so it demands no history state and passes meshOnly on to the
    // slice's notification.
    showRulesParameter = new Parameter(tr("Show bezier rules"), Parameter::TYPE_BOOL, true, false,
                                       [this](const QVariant &) { notifySlice(true); });
    auto offset = [this](const char *name) {
        auto *p = new Parameter(tr(name), Parameter::TYPE_INT, true, 0, [this](const QVariant &) { offsetChanged(); });
        p->setMinimum(-256);
        p->setMaximum(256);
        // Stays read-only until updateOffsetParameters() finds a single handle to describe.
        p->setReadOnly(true);
        return p;
    };
    offsetXParameter = offset("Offset X");
    offsetXParameter->setGroupStart(true);
    offsetXParameter->setGroupTitle(tr("Current point offset"));
    offsetYParameter = offset("Offset Y");
    // The tool becomes parent of the parameters, which is why the destructor deletes only the
    // agents.
    for (Parameter *p : {static_cast<Parameter *>(methodParameter), nearHandleParameter, nearEdgeParameter,
                         showRulesParameter, offsetXParameter, offsetYParameter})
        p->setParent(this);
}

WarpTool::~WarpTool()
{
    for (BaseWarpAgent *a : agents)
        delete a;
}

void WarpTool::init(ToolsController *owner)
{
    BaseTool::init(owner);
    // Makes a repeated init() free the earlier agents. The entries dangle after this loop, so all
    // four must be reassigned straight away.
    for (BaseWarpAgent *&a : agents)
        delete a;
    // The slot order is the mode number: 0 moves existing elements, 1 adds points, 2 lines and 3
    // rectangles. The toggle slots pass these same numbers to setMode(), so both must change
    // together.
    agents[0] = new BaseWarpAgent(owner, this);
    agents[1] = new PointWarpAgent(owner, this);
    agents[2] = new LineWarpAgent(owner, this);
    agents[3] = new RectWarpAgent(owner, this);
}

IToolAgent *WarpTool::currentAgent()
{
    return agents[qBound(0, mode, 3)];
}

bool WarpTool::acceptsPrimitive(Element *element)
{
    return element && (element->kindFlags() & KindSlice);
}

Area *WarpTool::currentSlice() const
{
    Project *p = project();
    return p ? asSlice(p->currentElement()) : nullptr;
}

// Fetches the slice's warp processor and adds one to the chain if it has none, so even a plain
// query can alter the slice. Null means there is no slice, no chain, or the clone failed. Adding
// takes the render mutex, so call this before locking that mutex yourself, as removeCurrent() and
// resetToggle() do.
WarpProcessor *WarpTool::warpProcessor() const
{
    Area *slice = currentSlice();
    Computer *chain = slice ? slice->computer() : nullptr;
    if (!chain)
        return nullptr;
    if (Processor *p = chain->processor(WarpProcessor::kTypeId))
        return static_cast<WarpProcessor *>(p);
    Processor *made = cloneProcessor(WarpProcessor::kTypeId);
    if (!made)
        return nullptr;
    // A QMutexLocker given null locks nothing, so the code also runs without a work context.
    QMutexLocker lock(workContext ? workContext->renderMutex() : nullptr);
    chain->addProcessor(made);
    return static_cast<WarpProcessor *>(made);
}

QList<WarpOperation *> WarpTool::operations() const
{
    WarpProcessor *w = warpProcessor();
    return w ? w->warpMatrix()->operations() : QList<WarpOperation *>();
}

WarpOperation *WarpTool::currentOp() const
{
    const QList<WarpOperation *> ops = operations();
    // The index is checked against the present list on every call, so a stale currentOperation
    // yields null and not a wrong or freed operation.
    return currentOperation >= 0 && currentOperation < ops.size() ? ops[currentOperation] : nullptr;
}

int WarpTool::gridSize() const
{
    Area *slice = currentSlice();
    // Cells along one side of the mesh, so nodes run from 0 to this value inclusive. 16 is the
    // fallback when no slice is current.
    return slice ? MapPrimitive::gridSize(slice->quality()) : 16;
}

// True while the active agent holds an operation that is not finished yet. removeCurrent() and
// resetToggle() refuse to act during that time.
bool WarpTool::creating() const
{
    const BaseWarpAgent *a = agents[qBound(0, mode, 3)];
    return a && a->pendingOperation;
}

void WarpTool::notifySlice(bool meshOnly)
{
    Area *slice = currentSlice();
    if (!slice)
        return;
    {
        // The lock covers only the rebuild. It must be released before publishOverlay(), which
        // reaches warpProcessor(), and that may take the same mutex.
        QMutexLocker lock(workContext ? workContext->renderMutex() : nullptr);
        slice->invalidateGeometry();
        slice->updateGeometry();
    }
    slice->notifyChanged(meshOnly);
    publishOverlay();
}

void WarpTool::publishOverlay()
{
    Project *p = project();
    if (!p)
        return;
    QVector<OverlayItem> items;
    Area *s = currentSlice();
    // Without a slice the list stays empty and is still published, which wipes the previous
    // slice's graphics.
    if (s && gridSize() > 0) {
        using namespace kovra::theme;
        const auto light = [](const QColor &c) { return kovra::theme::lighter(c, 150); };
        const auto map = [&](QPointF unit) { return s->toArea(unit, false); };
        const BaseWarpAgent *a = agents[qBound(0, mode, 3)];
        const QList<WarpOperation *> ops = operations();
        for (int i = 0; i < ops.size(); ++i) {
            const QList<WarpHandle *> handles = ops[i]->handles();
            const QColor c = light(i == currentOperation ? Selected : Activepoint);
            // A line has two handles, a rectangle four; a point draws none.
            const int edges = handles.size() == 2 ? 1 : handles.size() == 4 ? 4 : 0;
            for (int k = 0; k < edges; ++k)
                items.append({3, map(handles[k]->target), map(handles[(k + 1) % handles.size()]->target), c});
            for (int j = 0; j < handles.size(); ++j) {
                // kWhole stands for the entire operation, so all its handles light up together,
                // both here and for hovering below.
                const bool current =
                    i == currentOperation && (j == currentHandle || currentHandle == BaseWarpAgent::kWhole);
                QColor dot = light(current ? Selected : Activepoint);
                const bool hovered = a && i == a->hoveredOperation &&
                                     (j == a->hoveredHandle || a->hoveredHandle == BaseWarpAgent::kWhole);
                dot.setAlpha(hovered ? 255 : 220);
                items.append({1, map(handles[j]->target), QPointF(1, 1), dot});
            }
        }
        for (int k = 0; k + 1 < selectedOutline.size(); ++k)
            items.append({3, selectedOutline[k], selectedOutline[k + 1], QColor(Selected)});
        const int n = gridSize();
        const PrimitiveMesh &mesh = s->mesh();
        // Points hold x as column and y as row, while the mesh takes row first. Clamping keeps the
        // lookup inside the mesh: with n = 16, point (20, -3) reads row 0, column 16.
        const auto node = [&](QPoint at) { return mesh.at(qBound(0, at.y(), n), qBound(0, at.x(), n)); };
        const auto finite = [](QPointF q) { return std::isfinite(q.x()) && std::isfinite(q.y()); };
        const QRect r = selectedArea;
        // Clockwise from the top left; hoveredCorner is compared with this index, so the agents'
        // corner numbering has to match.
        const QPoint corners[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
        for (int k = 0; k < 4; ++k)
            items.append({1, node(corners[k]), QPointF(0.75, 0.75),
                          light(a && a->hoveredCorner == k ? Selected : Activepoint)});
        const QRect area = r.normalized();
        // Marks the row and column through the node nearest the pointer, but only while that node
        // lies inside the selected area. Nodes with non-finite coordinates are left out of the two
        // dotted lines.
        if (a && area.contains(a->nearestNode)) {
            const QPoint nearest = a->nearestNode;
            for (int row = area.top(); row < area.bottom(); ++row)
                if (finite(node({nearest.x(), row})))
                    items.append({4, node({nearest.x(), row}), QPointF(0.2, 0.2), QColor(Qt::white)});
            for (int column = area.left(); column < area.right(); ++column)
                if (finite(node({column, nearest.y()})))
                    items.append({4, node({column, nearest.y()}), QPointF(0.2, 0.2), QColor(Qt::white)});
            items.append({4, node(nearest), QPointF(0.4, 0.4), light(Selected)});
        }
    }
    p->setOverlayGraphics(items);
}

void WarpTool::activate()
{
    Project *p = project();
    if (!p)
        return;
    // The connections are kept so that deactivate() can cut exactly these, and a later activation
    // does not connect the slots twice.
    m_connections << connect(p, &Project::projectChanged, this, &WarpTool::areasChanged)
                  << connect(p, &Project::currentPrimitiveChanged, this, &WarpTool::areasChanged);
    if (workContext)
        m_connections << connect(workContext, &WorkContext::elementsChanging, this, &WarpTool::areasChanged);
    if (Area *slice = currentSlice()) {
        // Called for its side effect: the slice has a warp processor from here on.
        warpProcessor();
        {
            QMutexLocker lock(workContext ? workContext->renderMutex() : nullptr);
            slice->updateGeometry();
        }
        WarpOperation *op = currentOp();
        setSelectedArea(op ? op->gridRect(gridSize()) : QRect());
        // With nothing selected this also hides the offset fields and resets the indices.
        if (!op)
            selectOperation(-1, 0);
    }
    if (Canvas *c = canvas())
        c->setHandlesVisible(false);
}

void WarpTool::deactivate()
{
    for (const QMetaObject::Connection &c : qAsConst(m_connections))
        disconnect(c);
    m_connections.clear();
    // Drops an operation left half-made, so leaving the tool does not keep it in the slice.
    if (BaseWarpAgent *a = agents[qBound(0, mode, 3)])
        a->removeCurrentOperation();
    if (Canvas *c = canvas())
        c->setHandlesVisible(true);
    if (Project *p = project())
        p->setOverlayGraphics({});
}

QList<QWidget *> WarpTool::settingsWidgets()
{
    using Slot = void (WarpTool::*)(bool);
    static const struct
    {
        const char *icon;
        const char *tip;
        Slot slot;
    } kModes[] = {
        {":/img/images/selectNormal.png", "Move existent warping elements", &WarpTool::normalToggle},
        {":/img/images/warpPoint.png", "Add point handle for warping. Double click on point to reset",
         &WarpTool::pointToggle},
        {":/img/images/warpLine.png", "Add line segment handle for warping. Double click on point to reset",
         &WarpTool::lineToggle},
        {":/img/images/warpRect.png", "Add rectangular handle for warping. Double click on point to reset",
         &WarpTool::rectToggle},
    };
    const int group = ButtonWidget::newExclusiveGroup();
    QList<QWidget *> list;
    auto button = [](const char *icon, const char *tip, int colours) {
        auto *b = new ButtonWidget(QString(), nullptr, IconStylizer::icon(QString::fromLatin1(icon), colours));
        b->setFixedSize(46, 46);
        b->setStatusTip(tr(tip));
        return b;
    };
    for (const auto &m : kModes) {
        ButtonWidget *b = button(m.icon, m.tip, 1);
        b->setExclusiveGroup(group);
        connect(b, &ButtonWidget::toggled, this, m.slot);
        list.append(b);
    }
    moveButton = static_cast<ButtonWidget *>(list.first());
    // Null entries split the list into mode buttons, remove and reset; code walking the list must
    // allow for them.
    list.append(nullptr);
    ButtonWidget *remove = button(":/img/images/delete.png", "Remove the current warping element", 2);
    connect(remove, &ButtonWidget::clicked, this, &WarpTool::removeCurrent);
    list.append(remove);
    list.append(nullptr);
    ButtonWidget *reset = button(":/img/images/warpReset.png", "Remove all warping elements", 2);
    connect(reset, &ButtonWidget::toggled, this, &WarpTool::resetToggle);
    list.append(reset);
    // Every activation starts in move mode.
    moveButton->push();
    return list;
}

QList<Parameter *> WarpTool::parameters()
{
    QList<Parameter *> list = BaseTool::parameters();
    list << methodParameter << nearHandleParameter << nearEdgeParameter << showRulesParameter << offsetXParameter
         << offsetYParameter;
    return list;
}

void WarpTool::setMode(int newMode)
{
    // Must run before mode changes, because the agent is found through mode; afterwards the
    // pending operation of the old agent would be missed.
    if (BaseWarpAgent *a = agents[qBound(0, mode, 3)])
        a->removeCurrentOperation();
    mode = newMode;
    if (Canvas *c = canvas())
        c->update();
}

void WarpTool::normalToggle(bool state)
{
    if (state)
        setMode(0);
}

void WarpTool::pointToggle(bool state)
{
    if (state)
        setMode(1);
}

void WarpTool::lineToggle(bool state)
{
    if (state)
        setMode(2);
}

void WarpTool::rectToggle(bool state)
{
    if (state)
        setMode(3);
}

void WarpTool::areasChanged()
{
    Area *slice = currentSlice();
    // The signals can arrive when the tool is not active or no slice is selected; neither case
    // needs a refresh.
    if (!active || !slice)
        return;
    {
        QMutexLocker lock(workContext ? workContext->renderMutex() : nullptr);
        slice->updateGeometry();
    }
    if (BaseWarpAgent *a = agents[qBound(0, mode, 3)])
        a->removeCurrentOperation();
}

void WarpTool::removeCurrent()
{
    WarpProcessor *w = warpProcessor();
    if (currentOperation < 0 || creating() || !w)
        return;
    {
        QMutexLocker lock(workContext ? workContext->renderMutex() : nullptr);
        w->warpMatrix()->removeOperation(currentOperation);
    }
    const int count = int(w->warpMatrix()->operations().size());
    // Keeps the index, which now names the following operation, or steps back if the last one
    // went. Of three operations, removing index 2 selects 1, and removing index 0 selects the
    // former 1. Removing the only one gives -1, which clears the selection.
    selectOperation(currentOperation < count ? currentOperation : count - 1, 0);
    notifySlice();
}

void WarpTool::resetToggle(bool on)
{
    WarpProcessor *w = warpProcessor();
    // Only switching on counts; the button's return to off must not ask again.
    if (!on || creating() || !w)
        return;
    QWidget *parent = controller && controller->toolsPanel() ? controller->toolsPanel()->window() : nullptr;
    const auto answer = QMessageBox::warning(parent, tr("Warning!"), tr("Are you sure to remove all warp elements."),
                                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton);
    if (answer != QMessageBox::Ok)
        return;
    if (BaseWarpAgent *a = agents[qBound(0, mode, 3)])
        a->removeCurrentOperation();
    {
        QMutexLocker lock(workContext ? workContext->renderMutex() : nullptr);
        // The list is read again on each pass, since every removal shifts the remaining operations
        // down to index 0.
        while (!w->warpMatrix()->operations().isEmpty())
            w->warpMatrix()->removeOperation(0);
    }
    selectOperation(-1, 0);
    notifySlice();
}

// Makes one operation and handle current and loads their values into the parameters. Any index out
// of range, by custom -1, clears the selection and makes the whole grid the selected area.
void WarpTool::selectOperation(int index, int handle)
{
    currentHandle = handle;
    const QList<WarpOperation *> ops = operations();
    if (index < 0 || index >= ops.size()) {
        offsetXParameter->setVisible(false);
        offsetYParameter->setVisible(false);
        currentOperation = -1;
        setSelectedArea(QRect());
        return;
    }
    currentOperation = index;
    WarpOperation *op = ops[index];
    setSelectedArea(op->gridRect(gridSize()));
    // Without this guard, loading the fields would fire their callbacks, write the values back
    // into the operation and demand history states.
    m_syncing = true;
    methodParameter->setValue(op->mode());
    const QList<WarpHandle *> handles = op->handles();
    if (!handles.isEmpty())
        nearHandleParameter->setValue(handles.first()->handleTension);
    nearEdgeParameter->setValue(op->tension());
    m_syncing = false;
    // Method 0 does not let either smoothness value be edited; methodChanged() applies the same
    // rule.
    nearHandleParameter->setReadOnly(op->mode() == 0);
    nearEdgeParameter->setReadOnly(op->mode() == 0);
    offsetXParameter->setVisible(true);
    offsetYParameter->setVisible(true);
    // Called after the guard is lowered because it raises and clears m_syncing itself; inside the
    // guarded block it would end the guard too early.
    updateOffsetParameters();
}

void WarpTool::setSelectedArea(const QRect &area)
{
    Area *slice = currentSlice();
    const int n = gridSize();
    // A null or empty area means the whole grid. Built from two corner points, the rectangle has
    // right() and bottom() equal to n, so the last row and column of nodes are included.
    selectedArea = area.isNull() || area.isEmpty() ? QRect(QPoint(0, 0), QPoint(n, n)) : area;
    selectedOutline.clear();
    if (!slice)
        return;
    {
        QMutexLocker lock(workContext ? workContext->renderMutex() : nullptr);
        // The outline copies node positions from the mesh, so the mesh is rebuilt first.
        slice->invalidateGeometry();
        slice->updateGeometry();
    }
    const QRect r = selectedArea.normalized();
    const PrimitiveMesh &mesh = slice->mesh();
    auto node = [&](int column, int row) {
        return mesh.at(qBound(0, row, n), qBound(0, column, n));
    };
    // Walks the border clockwise, each side leaving its end node to the next. The last loop
    // includes the top row, which repeats the first node and closes the outline. For columns 0-2
    // and rows 0-1 the nodes are (0,0), (1,0), (2,0), (2,1), (1,1), (0,1), (0,0).
    for (int c = r.left(); c < r.right(); ++c)
        selectedOutline << node(c, r.top());
    for (int row = r.top(); row < r.bottom(); ++row)
        selectedOutline << node(r.right(), row);
    for (int c = r.right(); c > r.left(); --c)
        selectedOutline << node(c, r.bottom());
    for (int row = r.bottom(); row >= r.top(); --row)
        selectedOutline << node(r.left(), row);
    publishOverlay();
}

void WarpTool::updateOffsetParameters()
{
    WarpOperation *op = currentOp();
    Area *slice = currentSlice();
    Project *p = project();
    m_syncing = true;
    // An offset describes a single handle, so a whole operation or no selection shows zeros and
    // cannot be edited.
    if (currentHandle == BaseWarpAgent::kWhole || !op || !slice || !p) {
        offsetXParameter->setValue(0);
        offsetYParameter->setValue(0);
        offsetXParameter->setReadOnly(true);
        offsetYParameter->setReadOnly(true);
    } else if (WarpHandle *h = op->handles().value(currentHandle)) {
        // The offset is measured in area space and scaled to target pixels: a shift of 0.0625 at
        // width 1024 shows as 64. Rounding affects only the display, since m_syncing stops the
        // rounded number from moving the handle.
        const QPointF d = slice->toArea(h->target, false) - slice->toArea(h->origin, false);
        const QSize size = p->targetSize();
        offsetXParameter->setValue(int(qRound(d.x() * size.width())));
        offsetYParameter->setValue(int(qRound(d.y() * size.height())));
        offsetXParameter->setReadOnly(false);
        offsetYParameter->setReadOnly(false);
    }
    m_syncing = false;
}

void WarpTool::methodChanged(int method)
{
    WarpOperation *op = currentOp();
    if (m_syncing || !op || method == op->mode())
        return;
    op->setMode(method);
    if (method != 0) {
        nearHandleParameter->setReadOnly(false);
        nearEdgeParameter->setReadOnly(false);
    } else {
        op->setTension(1);
        // Shows the reset values without the two smoothness callbacks running, so the method
        // change demands one history state and not three.
        m_syncing = true;
        nearHandleParameter->setValue(1.0);
        nearEdgeParameter->setValue(1.0);
        m_syncing = false;
        nearHandleParameter->setReadOnly(true);
        nearEdgeParameter->setReadOnly(true);
    }
    HistoryStack::demandState();
    notifySlice();
}

void WarpTool::offsetChanged()
{
    WarpOperation *op = currentOp();
    Area *slice = currentSlice();
    Project *p = project();
    if (m_syncing || !op || !slice || !p || currentHandle == BaseWarpAgent::kWhole)
        return;
    // QList::value() returns null for an index out of range, and the check below catches it.
    WarpHandle *h = op->handles().value(currentHandle);
    const QSize size = p->targetSize();
    if (!h || size.isEmpty())
        return;
    // The reverse of updateOffsetParameters(): 64 pixels at width 1024 give 0.0625. The cast to
    // double prevents integer division, which would turn that into 0, and the size check above
    // rules out dividing by zero.
    const QPointF shift(offsetXParameter->toInt() / double(size.width()),
                        offsetYParameter->toInt() / double(size.height()));
    // Counts from the origin and not from the current target, so entering the same offset twice
    // leaves the handle in the same place. The sum is made in area space and then converted back
    // to the handle's own coordinates.
    h->target = slice->fromArea(slice->toArea(h->origin, false) + shift, false);
    HistoryStack::demandState();
    notifySlice();
}
