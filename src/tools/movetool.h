#pragma once
#include "tools/basetool.h"

class BoxSelectingAgent;
class PolySelectingAgent;

// The default tool: the canvas's own point picking and dragging in the
// normal mode, a rubber band or a lasso in the other two.
class MoveTool : public BaseTool
{
    Q_OBJECT
public:
    MoveTool();
    ~MoveTool() override;

    void init(ToolsController *controller) override;
    IToolAgent *currentAgent() override;
    int modeMask() override { return -1; }
    bool acceptsPrimitive(Element *) override { return true; }
    QList<QWidget *> settingsWidgets() override;

    BoxSelectingAgent *boxAgent = nullptr;
    PolySelectingAgent *polyAgent = nullptr;
    // 0 normal, 1 rectangle, 2 free.
    int selectMode = 0;

public slots:
    void normalToggle(bool on);
    void selectToggle(bool on);
    void select2Toggle(bool on);
};
