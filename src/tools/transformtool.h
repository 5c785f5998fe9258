#pragma once
#include "tools/basetool.h"

class SelectorParameter;
class TransformAgent;

// Moves, scales and rotates a group of selected points around an anchor;
// by default all points of the current slice.
class TransformTool : public BaseTool
{
    Q_OBJECT
public:
    TransformTool();
    ~TransformTool() override;

    void init(ToolsController *controller) override;
    IToolAgent *currentAgent() override;
    int modeMask() override { return -1; }
    bool acceptsPrimitive(Element *element) override;
    void activate() override;
    void deactivate() override;
    QList<Parameter *> parameters() override;

    TransformAgent *agent = nullptr;
    SelectorParameter *anchor = nullptr;

public slots:
    void changeCurPrim();
    void reinitBound();

private:
    // Selects the group to transform when fewer than two points are selected.
    void selectGroup();
    friend class TransformAgent;
    void connectReinitOnChange();
};
