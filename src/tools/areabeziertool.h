#pragma once
#include "tools/basetool.h"
#include "tools/quietagent.h"

#include <QList>
#include <QPointer>
#include <QPointF>

class AreaBezierTool;
class MapPrimitive;
class SplineEdgeFx;

// One draggable handle of a slice's curved edges.
struct BezierHandle
{
    // Index of the handle's x offset among the sixteen (corner k: A at 4k,
    // B at 4k + 2); the y offset follows.
    int paramIndex = 0;
    QPointer<MapPrimitive> slice;
    QPointF handlePos; // screen pixels
    QPointF cornerPos; // screen pixels
    bool touched = false;
};

// Shows and drags the A and B handles of every visible slice's curved
// edges in the output map; publishes them as the project's overlay.
class AreaBezierAgent : public QuietToolAgent
{
public:
    AreaBezierAgent(ToolsController *controller, AreaBezierTool *tool);

    void prepare() override;
    void paintTopLayer(QPainter *painter) override;
    void keyPressEventTopLayer(QKeyEvent *event, bool *acquire) override;
    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire) override;
    void mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire) override;

    void rebuildHandles();
    void publishOverlay();
    // Moves the hovered handle (and the second one, unless Alt or solo
    // editing) so that it lands on `target` (map coordinates).
    void moveHandles(QPointF target, int buttons);

    ToolsController *controller;
    AreaBezierTool *tool;
    QList<BezierHandle> handles;
    int selectedA = -1;
    int selectedB = -1;
    int hoveredA = -1;
    int hoveredB = -1;
    QPointF grabPoint;

private:
    bool moveHandle(int index, QPointF target);
    // Handles shown: all, or only the current slice's with many elements.
    bool shown(const BezierHandle &handle) const;
    bool valid(int index) const { return index >= 0 && index < handles.size(); }
};

class AreaBezierTool : public BaseTool
{
    Q_OBJECT
public:
    AreaBezierTool();
    ~AreaBezierTool() override;

    void init(ToolsController *controller) override;
    IToolAgent *currentAgent() override;
    // Output map, slice editing.
    int modeMask() override { return 2; }
    bool acceptsPrimitive(Element *element) override;
    void activate() override;
    void deactivate() override;
    QList<QWidget *> settingsWidgets() override;

    // Untouched corners of every slice get their handles back at one third
    // along their edges.
    void recomputeSplines();
    // The slice's spline processor; null when it has none.
    static SplineEdgeFx *splineOf(MapPrimitive *slice);

    AreaBezierAgent *agent = nullptr;

public slots:
    void resetToggle(bool on);
};
