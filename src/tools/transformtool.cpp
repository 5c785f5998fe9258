/*
 * Connects the transform agent to the project and the canvas and decides which points it works on.
 * Activation selects a group, has the agent build its frame, locks the selection and hides the
 * canvas's own handles; deactivation undoes the lock and the hiding. While active, a change of
 * primitive, edit mode or history selects a new group, and other changes only mark the frame as
 * outdated.
 */
#include "tools/transformtool.h"

#include "geometry/element.h"
#include "params/selectorparameter.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "core/workcontext.h"
#include "tools/transformagent.h"

TransformTool::TransformTool()
    : BaseTool(tr("Transform"), QStringLiteral("TRANSFORM"), QImage(QStringLiteral(":/img/images/trans_btn_icon.png")))
{
    statusTip = tr("Tool for transforming(moving, scaling, rotation) a group of selected points. By default it is "
                   "all points of the current slice.");
    anchor = new SelectorParameter(tr("Anchor position:"), true, 1,
                                   {tr("Custom"), tr("Center"), tr("Top-left"), tr("Top-right"), tr("Bottom-right"),
                                    tr("Bottom-left"), tr("Top-center"), tr("Bottom-center"), tr("Left-center"),
                                    tr("Right-center")},
                                   [this](const QVariant &value) {
                                       // The selector exists before init() has made an agent, so a
                                       // change may arrive while there is none.
                                       if (agent)
                                           agent->anchorChanged(value.toInt());
                                   });
    anchor->setParent(this);
    anchor->setGroupStart(true);
    anchor->setGroupTitle(tr("Anchor:"));
}

TransformTool::~TransformTool()
{
    // The agent is owned here; currentAgent() only lends it out.
    delete agent;
}

void TransformTool::init(ToolsController *owner)
{
    BaseTool::init(owner);
    // A repeated init() replaces the agent, which belongs to one controller for its whole life.
    delete agent;
    agent = new TransformAgent(owner, this);
}

IToolAgent *TransformTool::currentAgent()
{
    return agent;
}

bool TransformTool::acceptsPrimitive(Element *element)
{
    Project *p = project();
    if (!element || !p)
        return false;
    return p->inputMode() ? element->isEditableInInput() : element->isEditableInOutput();
}

// A selection of two or more points is left as it is. Otherwise the canvas's point group is tried
// first and all points of the current primitive second.
void TransformTool::selectGroup()
{
    Canvas *c = canvas();
    if (!c)
        return;
    if (c->editSet().selected.size() < 2)
        c->selectPointGroup();
    // Without a current primitive the canvas would take its first entry.
    Element *current = project() ? project()->currentElement() : nullptr;
    if (c->editSet().selected.size() < 2 && current && current->isKind(KindPrimitive))
        c->selectCurrentPrimitivePoints();
}

void TransformTool::activate()
{
    Canvas *c = canvas();
    Project *p = project();
    if (!c || !p || !agent)
        return;
    agent->anchorOffset = QPointF();
    // A handle left from the last drag would carry the old anchor over.
    agent->activeHandle = TransformAgent::NoHandle;
    // The group has to be selected before the lock is set, and rebuild() has to follow, since it
    // reads that selection.
    selectGroup();
    agent->rebuild();
    c->setSelectionLock(true);
    c->setHandlesVisible(false);
    // Unique: clicking the current tool's button activates it again.
    const auto direct = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
    // Queued slots run when control returns to the event loop, after the code that sent the signal
    // has finished its own changes.
    const auto queued = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(p, &Project::currentPrimitiveChanged, this, &TransformTool::changeCurPrim, direct);
    connect(p, &Project::editModeChanged, this, &TransformTool::changeCurPrim, queued);
    connect(p, &Project::historyRestored, this, &TransformTool::changeCurPrim, queued);
    connect(p, &Project::inputModeChanged, this, &TransformTool::reinitBound, queued);
    connectReinitOnChange();
    connect(c, &Canvas::selectionChanged, this, &TransformTool::reinitBound, queued);
    connect(c, &Canvas::movedWorkZone, this, &TransformTool::reinitBound, queued);
}

// Kept apart from activate() because the agent removes this one connection for the length of a
// drag and calls this at the release.
void TransformTool::connectReinitOnChange()
{
    if (workContext)
        connect(workContext, &WorkContext::elementsChanged, this, &TransformTool::reinitBound,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
}

void TransformTool::deactivate()
{
    // The null signal and slot stand for all of them, so connections added in activate() need no
    // matching line here.
    if (workContext)
        disconnect(workContext, nullptr, this, nullptr);
    if (Project *p = project())
        disconnect(p, nullptr, this, nullptr);
    if (Canvas *c = canvas()) {
        disconnect(c, nullptr, this, nullptr);
        c->setSelectionLock(false);
        c->setHandlesVisible(true);
    }
}

QList<Parameter *> TransformTool::parameters()
{
    QList<Parameter *> list = BaseTool::parameters();
    list.append(anchor);
    return list;
}

void TransformTool::changeCurPrim()
{
    Canvas *c = canvas();
    if (!c || !agent)
        return;
    // The lock must be open while the selection is replaced, and it is closed again before the
    // frame is built.
    c->setSelectionLock(false);
    c->clearPointSelection();
    selectGroup();
    c->setSelectionLock(true);
    agent->rebuild();
    // Comes after rebuild(), which may itself adjust the offset when a scale or turn handle is
    // still active. The anchor ends on the new centre.
    agent->anchorOffset = QPointF();
}

// Only marks the frame and asks for a repaint; the agent reads the points again when it paints.
void TransformTool::reinitBound()
{
    if (agent)
        agent->dirty = true;
    if (workContext)
        workContext->updateCanvas();
}
