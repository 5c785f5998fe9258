/*
 * Provides what the editing tools share: the panel button, the filling of the settings bar and the
 * parameter list. init stores the controller, its work context and the settings layout; until then
 * the canvas and project lookups give null. Toggling the button on fills the bar, makes the tool
 * current and activates it; toggling it off deactivates it and empties the bar. Most virtual
 * methods do nothing here or return empty values for subclasses to replace.
 */
#include "tools/basetool.h"

#include "geometry/area.h"
#include "geometry/element.h"
#include "geometry/vectormask.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "project/historystack.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "core/workcontext.h"
#include "tools/toolscontroller.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLayoutItem>

namespace {

// The notice by which guide elements make themselves known to their window.
constexpr int kGuideElementEvent = 2243;

} // namespace

BaseTool::BaseTool(const QString &title, const QString &id, const QImage &icon)
    : id(id), title(title), icon(icon)
{
}

BaseTool::~BaseTool() = default;

// Null before init and also when the context's canvas is not a Canvas.
Canvas *BaseTool::canvas() const
{
    return workContext ? qobject_cast<Canvas *>(workContext->canvas()) : nullptr;
}

Project *BaseTool::project() const
{
    return workContext ? workContext->project() : nullptr;
}

ButtonWidget *BaseTool::createButton()
{
    auto *button = new ButtonWidget(title, nullptr, icon, QImage(), QImage(), nullptr);
    button->captionAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    button->iconAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    button->setFixedWidth(buttonWidth);
    button->setStatusTip(statusTip);
    connect(button, &ButtonWidget::toggled, this, &BaseTool::buttonToggle);
    return button;
}

void BaseTool::clearSettingsBar()
{
    if (!settingsBar)
        return;
    // takeAt gives up ownership of the item, and deleting an item does not delete its widget, so
    // both are deleted. A spacer's widget is null, which delete accepts.
    while (QLayoutItem *item = settingsBar->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

void BaseTool::buttonToggle(bool on)
{
    if (on) {
        clearSettingsBar();
        if (settingsBar) {
            for (QWidget *w : settingsWidgets()) {
                if (!w) {
                    settingsBar->addSpacing(4);
                    continue;
                }
                settingsBar->addWidget(w);
                w->setProperty("GUIDE_ELM_ID", QStringLiteral("GUIDE_TOOL_SETTINGS_BAR"));
                QEvent notice{QEvent::Type(kGuideElementEvent)};
                // Sent after addWidget, once the widget has its place in the bar and window() can
                // find the enclosing window. sendEvent returns after delivery, so the event can
                // live on the stack.
                QCoreApplication::sendEvent(w->window(), &notice);
            }
            settingsBar->setSpacing(2);
        }
        // The tool becomes current before activate runs; parameterValueChange ignores tools that
        // are not current.
        if (controller)
            controller->setCurrentTool(this);
        active = true;
        activate();
    } else {
        active = false;
        deactivate();
        clearSettingsBar();
    }
}

// Connections made by listen stay when the user changes tools, so a change is dropped unless this
// tool is current.
void BaseTool::parameterValueChange()
{
    Project *p = project();
    Element *current = p ? p->currentElement() : nullptr;
    if (!current || !controller || controller->currentTool() != this)
        return;
    current->invalidateGeometry();
    if (Canvas *c = canvas())
        c->refresh();
    HistoryStack::demandState();
}

void BaseTool::init(ToolsController *owner)
{
    controller = owner;
    workContext = owner ? owner->workContext() : nullptr;
    settingsBar = owner ? owner->settingsLayout() : nullptr;
}

IToolAgent *BaseTool::currentAgent()
{
    return nullptr;
}

int BaseTool::modeMask()
{
    return 0;
}

bool BaseTool::acceptsPrimitive(Element *)
{
    return false;
}

void BaseTool::activate() {}

void BaseTool::deactivate() {}

QList<QWidget *> BaseTool::settingsWidgets()
{
    return {};
}

void BaseTool::listen(Parameter *parameter)
{
    connect(parameter, &Parameter::valueChange, this, &BaseTool::parameterValueChange, Qt::UniqueConnection);
}

// Lists the current element's parameters, then, in edit mode 1 with a mask point current, that
// mask's two switches. Each one is also connected through listen.
QList<Parameter *> BaseTool::parameters()
{
    QList<Parameter *> list;
    Project *p = project();
    Element *current = p ? p->currentElement() : nullptr;
    if (!current)
        return list;
    if (QList<Parameter *> *own = current->parameters())
        for (Parameter *param : *own) {
            listen(param);
            list.append(param);
        }
    Canvas *c = canvas();
    if (p->editMode() != 1 || id == QLatin1String("IMAGEMASK") || !c)
        return list;
    const CanvasPointInfo point = c->currentPointInfo();
    if (point.contour < 0 || !point.primitive || !point.primitive->isKind(KindSlice))
        return list;
    auto *area = static_cast<Area *>(point.primitive);
    // The input and output maps keep separate masks, so the contour number is looked up in the
    // list of the map being edited.
    const QList<VectorMask *> &masks = p->inputMode() ? area->inputVectorMasks() : area->outputVectorMasks();
    if (masks.isEmpty())
        return list;
    // A contour number past the end falls back to the first mask: 3 with two masks gives masks[0].
    VectorMask *mask = point.contour < masks.size() ? masks[point.contour] : masks.first();
    for (Parameter *param : {mask->invertParameter(), mask->absoluteParameter()}) {
        listen(param);
        list.append(param);
    }
    return list;
}
