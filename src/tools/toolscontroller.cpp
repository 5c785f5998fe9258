/*
 * Links the canvas and the project to the editing tools. The constructor connects their signals,
 * and createTools then fills the panel and makes the default tool current. Mode changes decide
 * which buttons are visible, selection changes which are enabled, and both fall back to the
 * default tool when the current one does not fit. Canvas events are passed to the agent of
 * m_currentTool, which answers through the acquire flag.
 */
#include "tools/toolscontroller.h"

#include "geometry/element.h"
#include "geometry/mapprimitive.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/parametersview.h"
#include "tools/toolspanelwidget.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "core/workcontext.h"
#include "tools/areabeziertool.h"
#include "tools/basetool.h"
#include "tools/blendtool.h"
#include "tools/colortool.h"
#include "tools/imagemasktool.h"
#include "tools/maskbeziertool.h"
#include "tools/masknewtool.h"
#include "tools/movetool.h"
#include "tools/splittool.h"
#include "tools/toolagent.h"
#include "tools/transformtool.h"
#include "tools/warptool.h"

#include <algorithm>

// The panel becomes the QObject parent, so it deletes the controller along with its other
// children.
ToolsController::ToolsController(WorkContext *context, ToolsPanelWidget *panel, QHBoxLayout *settingsLayout,
                                 ParametersView *toolParameters, ParametersView *inputParameters,
                                 ParametersView *outputParameters)
    : QObject(panel), m_workContext(context), m_toolsPanel(panel), m_settingsLayout(settingsLayout),
      m_toolParametersView(toolParameters), m_inputParametersView(inputParameters),
      m_outputParametersView(outputParameters)
{
    // The canvas and the project have to exist by now: the connections are made only here.
    if (Canvas *c = canvas()) {
        // Queued, so this refresh runs from the event loop, after the canvas has finished its own
        // handling. The project's currentPrimitiveChanged below is direct, and the views are
        // filled before that emit returns.
        connect(c, &Canvas::focusChanged, this, &ToolsController::focusChanged, Qt::QueuedConnection);
        // Direct: the agent's answer must be in the acquire flag when the
        // canvas's emit returns.
        const auto direct = Qt::DirectConnection;
        connect(c, &Canvas::preparePaint, this, &ToolsController::prepare, direct);
        connect(c, &Canvas::paintDownLayer, this, &ToolsController::paintDownLayer, direct);
        connect(c, &Canvas::paintTopLayer, this, &ToolsController::paintTopLayer, direct);
        connect(c, &Canvas::keyPressEventTopLayer, this, &ToolsController::keyPressEventTopLayer, direct);
        connect(c, &Canvas::keyReleaseEventTopLayer, this, &ToolsController::keyReleaseEventTopLayer, direct);
        connect(c, &Canvas::mouseMoveEventTopLayer, this, &ToolsController::mouseMoveEventTopLayer, direct);
        connect(c, &Canvas::mouseDragEventTopLayer, this, &ToolsController::mouseDragEventTopLayer, direct);
        connect(c, &Canvas::mousePressEventTopLayer, this, &ToolsController::mousePressEventTopLayer, direct);
        connect(c, &Canvas::mouseDblPressEventTopLayer, this, &ToolsController::mouseDblPressEventTopLayer, direct);
        connect(c, &Canvas::mouseReleaseEventTopLayer, this, &ToolsController::mouseReleaseEventTopLayer, direct);
        connect(c, &Canvas::mouseWheelEventTopLayer, this, &ToolsController::mouseWheelEventTopLayer, direct);
    }
    if (Project *p = project()) {
        connect(p, &Project::editModeChanged, this, &ToolsController::projectToolModeChanged);
        connect(p, &Project::inputModeChanged, this, &ToolsController::projectToolModeChanged);
        connect(p, &Project::currentPrimitiveChanged, this, &ToolsController::focusChanged, Qt::DirectConnection);
        connect(p, &Project::projectChanged, this, &ToolsController::projectChanged);
    }
}

ToolsController::~ToolsController()
{
    // Only the buttons are deleted by hand. Tools parented to the controller go afterwards, when
    // QObject deletes its children.
    qDeleteAll(m_toolButtons);
    m_toolButtons.clear();
}

Canvas *ToolsController::canvas() const
{
    // Gives null for a missing context and also for a canvas of another type, so callers test the
    // result.
    return m_workContext ? qobject_cast<Canvas *>(m_workContext->canvas()) : nullptr;
}

Project *ToolsController::project() const
{
    return m_workContext ? m_workContext->project() : nullptr;
}

// Searches in the order of adding and returns the first match, or null for an unknown id.
BaseTool *ToolsController::tool(const QString &id) const
{
    for (BaseTool *t : m_order)
        if (t->id == id)
            return t;
    return nullptr;
}

// The result is tested against a tool's modeMask: input masks give 8, which a mask of 3 hides and
// SplitTool's -1 shows. Without a project the answer is 2, output slices.
int ToolsController::toolModeBit(const Project *p)
{
    const bool input = p && p->inputMode();
    const bool masks = p && p->editMode() == 1;
    if (masks)
        return input ? 8 : 4;
    return input ? 1 : 2;
}

void ToolsController::createTools()
{
    m_buttonGroup = ButtonWidget::newExclusiveGroup();
    // Button order: Select, Vector, Bitmap, Transform, Split, Bezier (slices),
    // Bezier (masks), Warp, Blend, Color.
    m_defaultTool = new MoveTool;
    addTool(m_defaultTool);
    addTool(new MaskNewTool);
    addTool(new ImageMaskTool);
    addTool(new TransformTool);
    addTool(new SplitTool);
    addTool(new AreaBezierTool);
    addTool(new MaskBezierTool);
    addTool(new WarpTool);
    addTool(new BlendTool);
    addTool(new ColorTool);
    // Sets the visibility of the new buttons before a tool is chosen.
    projectToolModeChanged();
    // Makes the default tool current directly, so the views are filled before the click that
    // follows.
    if (m_currentTool != m_defaultTool) {
        m_currentTool = m_defaultTool;
        focusChanged();
        emit currentToolChanged();
        if (Canvas *c = canvas())
            c->refresh();
    }
    clickDefaultTool();
}

void ToolsController::addTool(BaseTool *tool)
{
    if (!tool)
        return;
    if (!tool->parent())
        tool->setParent(this);
    // The tool gets its controller before its button is made and before its agent can be asked
    // for.
    tool->init(this);
    ButtonWidget *button = tool->createButton();
    button->setExclusiveGroup(m_buttonGroup);
    if (m_toolsPanel)
        m_toolsPanel->addToolWidget(button);
    // Adding a tool again replaces its button; m_order keeps the tool's first place and gains no
    // duplicate.
    if (ButtonWidget *old = m_toolButtons.value(tool))
        delete old;
    m_toolButtons.insert(tool, button);
    if (!m_order.contains(tool))
        m_order.append(tool);
    // One width for every tool button, so that they line up in columns: the
    // design's width, or the widest caption's in the font the editor has.
    int width = 0;
    // Goes over all buttons at each addition, because a wide newcomer also widens the earlier
    // ones. With a design width of 60 and captions needing 48 and 72, each button gets 72.
    for (auto it = m_toolButtons.cbegin(); it != m_toolButtons.cend(); ++it)
        width = std::max({width, it.key()->buttonWidth, it.value()->minimumSizeHint().width()});
    for (ButtonWidget *b : qAsConst(m_toolButtons))
        b->setFixedWidth(width);
}

void ToolsController::setCurrentTool(BaseTool *tool)
{
    if (tool == m_currentTool)
        return;
    // Set before focusChanged, which reads it. That call may click back to the default tool, so
    // listeners should ask currentTool() rather than assume the tool passed here.
    m_currentTool = tool;
    focusChanged();
    emit currentToolChanged();
    if (Canvas *c = canvas())
        c->refresh();
}

void ToolsController::clickDefaultTool()
{
    // Does nothing while the default tool has no button.
    if (ButtonWidget *b = m_toolButtons.value(m_defaultTool))
        b->click();
}

void ToolsController::resetToDefaultTool(bool resetMode)
{
    if (resetMode && m_toolsPanel) {
        // The arguments name the first position of each switch: false chooses output, true chooses
        // slices. The modes change before the test below, since a mode change can itself bring
        // back the default tool.
        m_toolsPanel->inputToggle(false);
        m_toolsPanel->modeToggle(true);
    }
    // A loaded project brings new elements: the views are filled for its
    // current one even when the default tool stays current.
    if (m_currentTool != m_defaultTool)
        clickDefaultTool();
    else
        focusChanged();
}

// The argument is ignored because the two signals that call this mean different things by it; both
// modes are read from the project instead.
void ToolsController::projectToolModeChanged(bool)
{
    const int bit = toolModeBit(project());
    for (auto it = m_toolButtons.cbegin(); it != m_toolButtons.cend(); ++it) {
        const bool shown = (it.key()->modeMask() & bit) != 0;
        static_cast<QWidget *>(it.value())->setVisible(shown);
        // The click happens while the map is being walked, so nothing it sets off may add or
        // remove a button.
        if (!shown && it.key() == m_currentTool)
            clickDefaultTool();
    }
    // A tool made current without a button of its own.
    if (m_currentTool && !m_toolButtons.contains(m_currentTool) && !(m_currentTool->modeMask() & bit))
        clickDefaultTool();
    if (m_toolsPanel) {
        // Hidden buttons leave gaps and shown ones need room, so the panel is laid out again.
        m_toolsPanel->updateGeometry();
        m_toolsPanel->relayout();
    }
}

void ToolsController::focusChanged()
{
    if (!m_currentTool)
        return;
    Project *p = project();
    Element *current = p ? p->currentElement() : nullptr;
    // Without a current element the buttons keep their enabled state, and the corner views below
    // receive empty lists.
    if (current) {
        for (auto it = m_toolButtons.cbegin(); it != m_toolButtons.cend(); ++it)
            it.value()->setEnabled(it.key()->acceptsPrimitive(current));
        if (!m_currentTool->acceptsPrimitive(current)) {
            // The switch to the default tool runs this again.
            if (m_currentTool != m_defaultTool)
                clickDefaultTool();
            return;
        }
    }
    // Parameters can be viewed but not edited on a locked element, or on any element while the
    // project is a network slave.
    const bool readOnly = (current && current->isLocked()) || (p && p->isNetworkSlave());
    if (m_toolParametersView)
        m_toolParametersView->setParameters(m_currentTool->parameters(), readOnly);
    QList<Parameter *> input, output;
    // The kind test guards the static_cast; other elements leave both lists empty, which clears
    // the corner views.
    if (current && current->isKind(KindPrimitive)) {
        auto *primitive = static_cast<MapPrimitive *>(current);
        input = primitive->inputCornerParameters();
        output = primitive->outputCornerParameters();
    }
    if (m_inputParametersView)
        m_inputParametersView->setParameters(input, readOnly);
    if (m_outputParametersView)
        m_outputParametersView->setParameters(output, readOnly);
}

void ToolsController::projectChanged()
{
    if (!m_currentTool)
        return;
    if (Canvas *c = canvas())
        c->refresh();
    Project *p = project();
    Element *current = p ? p->currentElement() : nullptr;
    // A tool that still fits stays current and is restarted, in this order so that it lets go of
    // its old state first. Otherwise the editor returns to output slices and the default tool.
    if (current && m_currentTool->acceptsPrimitive(current)) {
        // The tool rebuilds its state for the changed project.
        m_currentTool->deactivate();
        m_currentTool->activate();
        return;
    }
    if (m_toolsPanel) {
        m_toolsPanel->inputToggle(false);
        m_toolsPanel->modeToggle(true);
    }
    if (m_currentTool != m_defaultTool)
        clickDefaultTool();
}

// ---- forwarding ----

IToolAgent *ToolsController::agent() const
{
    // Asked anew for each event, so a tool that replaces its agent in init is followed without
    // further notice.
    return m_currentTool ? m_currentTool->currentAgent() : nullptr;
}

void ToolsController::prepare()
{
    if (IToolAgent *a = agent())
        a->prepare();
}

void ToolsController::paintDownLayer(QPainter *painter)
{
    if (IToolAgent *a = agent())
        a->paintDownLayer(painter);
}

void ToolsController::paintTopLayer(QPainter *painter)
{
    if (IToolAgent *a = agent())
        a->paintTopLayer(painter);
}

void ToolsController::keyPressEventTopLayer(QKeyEvent *event, bool *acquire)
{
    // Without an agent the flag stays untouched, and the canvas goes on with its own handling.
    if (IToolAgent *a = agent())
        a->keyPressEventTopLayer(event, acquire);
}

void ToolsController::keyReleaseEventTopLayer(QKeyEvent *event, bool *acquire)
{
    if (IToolAgent *a = agent())
        a->keyReleaseEventTopLayer(event, acquire);
}

void ToolsController::mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    if (IToolAgent *a = agent())
        a->mousePressEventTopLayer(pos, buttons, acquire);
}

void ToolsController::mouseDblPressEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    if (IToolAgent *a = agent())
        a->mouseDblPressEventTopLayer(pos, buttons, acquire);
}

void ToolsController::mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    if (IToolAgent *a = agent())
        a->mouseMoveEventTopLayer(pos, buttons, acquire);
}

// After a tool switch in the middle of a drag, the new agent may get drags without a press.
// SplitAgent ignores these through its drawing flag.
void ToolsController::mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire)
{
    if (IToolAgent *a = agent())
        a->mouseDragEventTopLayer(delta, buttons, acquire);
}

void ToolsController::mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    if (IToolAgent *a = agent())
        a->mouseReleaseEventTopLayer(pos, buttons, acquire);
}

void ToolsController::mouseWheelEventTopLayer(int value, int buttons, bool *acquire)
{
    // The agent interface takes a double; the value is passed on unscaled.
    if (IToolAgent *a = agent())
        a->mouseWheelEventTopLayer(double(value), buttons, acquire);
}
