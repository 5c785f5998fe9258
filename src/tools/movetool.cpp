/*
 * Switches point selection between three modes through an exclusive group of buttons. The toggle
 * slots write selectMode, and currentAgent reads it to hand out the rectangle agent, the lasso
 * agent or none. init must run before an agent is asked for, because both pointers are null until
 * then.
 */
#include "tools/movetool.h"

#include "app/style/iconstylizer.h"
#include "params/widgets/buttonwidget.h"
#include "tools/selectingagents.h"

MoveTool::MoveTool() : BaseTool(tr("Select"), QStringLiteral("SELECT"), QImage(QStringLiteral(":/img/move_btn_icon.png")))
{
}

MoveTool::~MoveTool()
{
    delete boxAgent;
    delete polyAgent;
}

void MoveTool::init(ToolsController *owner)
{
    BaseTool::init(owner);
    // A repeated init replaces agents built with the earlier controller; on the first call the
    // pointers are null and the deletes do nothing.
    delete boxAgent;
    delete polyAgent;
    boxAgent = new BoxSelectingAgent(owner);
    polyAgent = new PolySelectingAgent(owner);
}

IToolAgent *MoveTool::currentAgent()
{
    if (selectMode == 1)
        return boxAgent;
    if (selectMode == 2)
        return polyAgent;
    return nullptr;
}

QList<QWidget *> MoveTool::settingsWidgets()
{
    using Slot = void (MoveTool::*)(bool);
    static const struct
    {
        const char *icon;
        Slot slot;
    } kButtons[] = {{":/img/images/selectNormal.png", &MoveTool::normalToggle},
                    {":/img/images/selectRect.png", &MoveTool::selectToggle},
                    {":/img/images/selectFree.png", &MoveTool::select2Toggle}};
    const int group = ButtonWidget::newExclusiveGroup();
    QList<QWidget *> list;
    for (const auto &b : kButtons) {
        auto *button = new ButtonWidget(QString(), nullptr, IconStylizer::icon(QString::fromLatin1(b.icon), 1));
        button->setFixedSize(46, 46);
        button->setExclusiveGroup(group);
        connect(button, &ButtonWidget::toggled, this, b.slot);
        list.append(button);
    }
    // Every time the tool becomes current it starts in the normal mode.
    static_cast<ButtonWidget *>(list.first())->push();
    return list;
}

void MoveTool::normalToggle(bool on)
{
    // A toggle to off is ignored, so the button that loses the group cannot overwrite the mode set
    // by the one that gains it.
    if (on)
        selectMode = 0;
}

void MoveTool::selectToggle(bool on)
{
    if (on)
        selectMode = 1;
}

void MoveTool::select2Toggle(bool on)
{
    if (on)
        selectMode = 2;
}
