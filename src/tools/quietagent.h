/*
 * Gives agent events empty bodies, so that a subclass overrides just the few it needs.
 */
#pragma once
#include "tools/toolagent.h"

// An agent that leaves every event to the canvas; agents override only
// what they handle.
class QuietToolAgent : public IToolAgent
{
public:
    void prepare() override {}
    void paintDownLayer(QPainter *) override {}
    void paintTopLayer(QPainter *) override {}
    void reserved() override {}
    // The acquire flag stays as the caller set it, so an event that a subclass does not override
    // is not claimed here.
    void keyPressEventTopLayer(QKeyEvent *, bool *) override {}
    void keyReleaseEventTopLayer(QKeyEvent *, bool *) override {}
    void mousePressEventTopLayer(QPointF, int, bool *) override {}
    void mouseDblPressEventTopLayer(QPointF, int, bool *) override {}
    void mouseMoveEventTopLayer(QPointF, int, bool *) override {}
    void mouseDragEventTopLayer(QPointF, int, bool *) override {}
    void mouseReleaseEventTopLayer(QPointF, int, bool *) override {}
    void mouseWheelEventTopLayer(double, int, bool *) override {}
};
