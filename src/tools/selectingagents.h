#pragma once
#include <QPointF>
#include <QPolygonF>

#include "tools/quietagent.h"

class ToolsController;

// Rubber-band selection: a press on empty canvas starts a rectangle, the
// release selects the control points inside it (Shift adds to the selection).
class BoxSelectingAgent : public QuietToolAgent
{
public:
    explicit BoxSelectingAgent(ToolsController *controller) : controller(controller) {}

    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire) override;
    void mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void paintTopLayer(QPainter *painter) override;

    ToolsController *controller;
    bool active = false;
    QPointF start;
    QPointF size;
};

// Lasso selection: one point per delivered drag event, closed at the release.
class PolySelectingAgent : public QuietToolAgent
{
public:
    explicit PolySelectingAgent(ToolsController *controller) : controller(controller) {}

    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire) override;
    void mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void paintTopLayer(QPainter *painter) override;

    ToolsController *controller;
    bool active = false;
    QPointF start;
    QPolygonF polygon;
};
