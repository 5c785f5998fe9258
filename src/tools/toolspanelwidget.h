#pragma once
#include <QWidget>

#include "params/operatemodule.h"

class FlowLayout;
class Project;
class ToggleButtonWidget;

// Switches the project's map mode (input/output) and edit mode
// (slices/masks) from buttons, keys and OSC, and holds the tool buttons.
class ToolsPanelWidget : public QWidget, public OperateModule
{
    Q_OBJECT
public:
    ToolsPanelWidget(QWidget *parent, Project *project);
    ~ToolsPanelWidget() override;

    void addToolWidget(QWidget *widget);
    void relayout();

    Project *project = nullptr;
    FlowLayout *toolLayout = nullptr;
    ToggleButtonWidget *mapModeToggle = nullptr;
    ToggleButtonWidget *editModeToggle = nullptr;

public slots:
    void inputToggle(bool on);
    void modeToggle(bool on);
};
