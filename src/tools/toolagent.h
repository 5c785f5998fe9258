#pragma once
#include <QPointF>

class QKeyEvent;
class QPainter;

// The canvas handler of a tool: receives the canvas's paint, key and mouse
// events while its tool is current. Positions are canvas map coordinates
// (the work zone is the unit square, y up); `buttons` holds the mouse
// buttons or'ed with the keyboard modifiers. A handler that consumes an
// event sets *acquire, and the canvas then skips its own handling.
class IToolAgent
{
public:
    virtual ~IToolAgent() = default;
    virtual void prepare() = 0;
    virtual void paintDownLayer(QPainter *painter) = 0;
    virtual void paintTopLayer(QPainter *painter) = 0;
    // Kept in its place among the operations; nobody calls it.
    virtual void reserved() = 0;
    virtual void keyPressEventTopLayer(QKeyEvent *event, bool *acquire) = 0;
    virtual void keyReleaseEventTopLayer(QKeyEvent *event, bool *acquire) = 0;
    virtual void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) = 0;
    virtual void mouseDblPressEventTopLayer(QPointF pos, int buttons, bool *acquire) = 0;
    virtual void mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire) = 0;
    virtual void mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire) = 0;
    virtual void mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire) = 0;
    virtual void mouseWheelEventTopLayer(double delta, int buttons, bool *acquire) = 0;
};
