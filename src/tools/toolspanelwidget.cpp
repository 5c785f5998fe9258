/*
 * Builds the tools panel: two mode switches above the flow of tool buttons. A toggle goes through
 * inputToggle or modeToggle to the project, whose change signals set the switch in return; both
 * slots stop when the project already has that mode, which ends the circle. Four operate addresses
 * move the same switches, so a command takes the same path as the user's toggle.
 */
#include "tools/toolspanelwidget.h"

#include <QKeySequence>
#include <QVBoxLayout>

#include "app/style/helplabel.h"
#include "params/widgets/flowlayout.h"
#include "params/widgets/togglebuttonwidget.h"
#include "project/project.h"

// The project must not be null: it is already read in the initializer list.
ToolsPanelWidget::ToolsPanelWidget(QWidget *parent, Project *p)
    : QWidget(parent)
    , OperateModule(p->workContext())
    , project(p)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    setContentsMargins(0, 0, 0, 0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    mapModeToggle = new ToggleButtonWidget(tr("&INPUT"), tr("&OUTPUT"), this,
                                           QImage(QStringLiteral(":/img/images/io_btn_icon.png")));
    // Set before the connections are made, so the starting position does not call back into the
    // project.
    mapModeToggle->setFirst(project->inputMode());
    mapModeToggle->setFirstShortcut(QKeySequence(Qt::Key_I));
    mapModeToggle->setSecondShortcut(QKeySequence(Qt::Key_O));
    mapModeToggle->setStatusTip(
        tr("To switch the editor to the output/input(UV) mode, shortcut 'O/I'"));
    connect(mapModeToggle, &ToggleButtonWidget::toggled, this, &ToolsPanelWidget::inputToggle);
    connect(project, &Project::inputModeChanged, mapModeToggle, &ToggleButtonWidget::setFirst);

    editModeToggle = new ToggleButtonWidget(tr("&SLICE"), tr("&MASK"), this,
                                            QImage(QStringLiteral(":/img/images/sm_btn_icon.png")));
    // Edit mode 0 is slices, the first position; mode 1 is masks.
    editModeToggle->setFirst(project->editMode() == 0);
    editModeToggle->setFirstShortcut(QKeySequence(Qt::Key_S));
    editModeToggle->setSecondShortcut(QKeySequence(Qt::Key_M));
    editModeToggle->setStatusTip(tr("To switch the editor to the slice/mask editor, shortcut 'S/M'"));
    connect(editModeToggle, &ToggleButtonWidget::toggled, this, &ToolsPanelWidget::modeToggle);
    connect(project, &Project::editModeChanged, editModeToggle, &ToggleButtonWidget::setFirst);

    toolLayout = new FlowLayout;
    toolLayout->setContentsMargins(0, 0, 0, 0);
    toolLayout->horizontalSpacing = 2;
    toolLayout->verticalSpacing = 2;
    // Two columns of tool buttons give the panel its width, and the mode
    // switches above take the same.
    toolLayout->setMinColumns(2);

    layout->addWidget(new kovra::HelpLabel(tr("MAP MODE"), this));
    layout->addWidget(mapModeToggle);
    layout->addWidget(new kovra::HelpLabel(tr("EDIT MODE"), this));
    layout->addWidget(editModeToggle);
    layout->addWidget(new kovra::HelpLabel(tr("TOOLS"), this));
    // The flow layout was made without a parent and is owned by the outer layout from here on.
    layout->addLayout(toolLayout);
    layout->addWidget(new kovra::HelpLabel(tr("PROPERTIES"), this));
    // Takes the spare height, so the widgets above stay together at the top.
    layout->addStretch(100);

    // Arguments are ignored: each address names its mode.
    auto item = [this](const char *address, ToggleButtonWidget *toggle, bool first,
                       const QString &help) {
        // The handler holds copies of toggle and first, because it runs long after this call has
        // returned.
        addOperatedItem(QString::fromLatin1(address), {},
                        [toggle, first](const QVariantList &) {
                            if (first)
                                toggle->selectFirst();
                            else
                                toggle->selectSecond();
                        },
                        help);
    };
    item("/kovra/canvas/mode/input", mapModeToggle, true,
         QStringLiteral("%ADDR% - switch to the input map editor."));
    item("/kovra/canvas/mode/output", mapModeToggle, false,
         QStringLiteral("%ADDR% - switch to the output map editor."));
    item("/kovra/canvas/mode/slice", editModeToggle, true,
         QStringLiteral("%ADDR% - switch to slice's editor."));
    item("/kovra/canvas/mode/mask", editModeToggle, false,
         QStringLiteral("%ADDR% - switch to mask's editor."));
}

ToolsPanelWidget::~ToolsPanelWidget() = default;

// Widgets keep the order of these calls, so the order in which tools are added is the order on
// screen.
void ToolsPanelWidget::addToolWidget(QWidget *widget)
{
    toolLayout->addWidget(widget);
}

void ToolsPanelWidget::relayout()
{
    // Places the buttons at once in the room they already have; the update after it asks the outer
    // layout to work out its sizes again.
    toolLayout->setGeometry(toolLayout->contentsRect());
    if (QLayout *l = layout())
        l->update();
}

void ToolsPanelWidget::inputToggle(bool on)
{
    if (on == project->inputMode())
        return;
    project->setInputMode(on);
}

void ToolsPanelWidget::modeToggle(bool on)
{
    // The switch's first position, true, means mode 0.
    const int mode = on ? 0 : 1;
    if (mode == project->editMode())
        return;
    project->setEditMode(mode);
    // Emitted after the mode is set, because ToolsController reads the mode back from the project.
    // It passes the switch position, which setFirst expects, not the mode number.
    emit project->editModeChanged(on);
}
