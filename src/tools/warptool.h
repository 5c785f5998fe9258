#pragma once
#include "tools/basetool.h"
#include "tools/quietagent.h"

#include <QMetaObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QPolygonF>
#include <QRect>
#include <QVector>
#include <climits>

class Area;
class ButtonWidget;
class SelectorParameter;
class WarpOperation;
class WarpProcessor;
class WarpTool;
struct WarpHandle;

// Moves warp operations, their handles, their bezier rules and the corners
// of the selected grid area; the point, line and rectangle agents add the
// making of new operations.
class BaseWarpAgent : public QuietToolAgent
{
public:
    static constexpr int kWhole = INT_MAX;

    BaseWarpAgent(ToolsController *controller, WarpTool *tool);

    void paintTopLayer(QPainter *painter) override;
    void keyPressEventTopLayer(QKeyEvent *event, bool *acquire) override;
    void keyReleaseEventTopLayer(QKeyEvent *event, bool *acquire) override;
    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseDblPressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire) override;
    void mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    // Drops an operation still being made.
    virtual void removeCurrentOperation();

    // The node (column, row) nearest to p of the n x n nodes.
    static QPoint findNearestGridNode(const Area *slice, QPointF p, int n);
    // The end of rule k of a handle, in map coordinates.
    static QPointF ruleEnd(const Area *slice, const WarpHandle &h, int k);

    QPoint nearestNode{-1, -1};
    QPointF pressPos;
    QVector<QPointF> startTargets;
    QPointF pointerView;
    int hoveredOperation = -1;
    int hoveredHandle = 0;
    int hoveredRule = -1;
    int hoveredCorner = -1;
    bool hovering = false;
    bool dragging = false;
    WarpTool *tool;
    ToolsController *controller;
    int gridColumns = 0;
    WarpOperation *pendingOperation = nullptr;

protected:
    // The current slice when the agent may act on it.
    Area *slice(bool evenHidden = false) const;
    void resetState();
    // A creation press must lie in the selected outline (or the whole grid's).
    bool insideSelection(QPointF pos);
    void appendOperation(WarpOperation *operation, QPointF at);
    QPointF nodePosition(QPoint node) const;
    void paintHandles(QPainter *painter, Area *slice);
};

class PointWarpAgent : public BaseWarpAgent
{
public:
    using BaseWarpAgent::BaseWarpAgent;
    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
};

// An operation made by two clicks on grid nodes; while it is half made the
// project's edit-in-progress flag holds undo and redo.
class TwoClickWarpAgent : public BaseWarpAgent
{
public:
    using BaseWarpAgent::BaseWarpAgent;
    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void removeCurrentOperation() override;

    QPoint startNode;
    QPoint currentNode;
    bool creating = false;
    bool finished = false;

protected:
    // The new operation of a first click at pos.
    virtual WarpOperation *makeOperation(Area *slice, QPointF pos) = 0;
    // The second click; false when it makes no operation.
    virtual bool finish(Area *slice) = 0;
    virtual void followPointer() = 0;
};

class LineWarpAgent : public TwoClickWarpAgent
{
public:
    using TwoClickWarpAgent::TwoClickWarpAgent;
    void paintTopLayer(QPainter *painter) override;

protected:
    WarpOperation *makeOperation(Area *slice, QPointF pos) override;
    bool finish(Area *slice) override;
    void followPointer() override;
};

class RectWarpAgent : public TwoClickWarpAgent
{
public:
    using TwoClickWarpAgent::TwoClickWarpAgent;
    void paintTopLayer(QPainter *painter) override;

    QPoint corners[4];

protected:
    WarpOperation *makeOperation(Area *slice, QPointF pos) override;
    bool finish(Area *slice) override;
    void followPointer() override;
};

// Bends the output picture of the current slice with point, line and
// rectangle warp operations kept in the slice's warp processor.
class WarpTool : public BaseTool
{
    Q_OBJECT
public:
    WarpTool();
    ~WarpTool() override;

    void init(ToolsController *controller) override;
    IToolAgent *currentAgent() override;
    int modeMask() override { return 2; }
    bool acceptsPrimitive(Element *element) override;
    void activate() override;
    void deactivate() override;
    QList<QWidget *> settingsWidgets() override;
    QList<Parameter *> parameters() override;

    Area *currentSlice() const;
    WarpProcessor *warpProcessor() const;
    QList<WarpOperation *> operations() const;
    WarpOperation *currentOp() const;
    // Grid columns - 1 of the current slice.
    int gridSize() const;
    void selectOperation(int index, int handle);
    void setSelectedArea(const QRect &area);
    void updateOffsetParameters();
    // The operations applied to the grid again, and the change announced.
    void notifySlice(bool meshOnly = false);
    // The operations, the selected area and the pointer's grid node as the
    // project's overlay graphics, which the outputs and slaves draw.
    void publishOverlay();

    BaseWarpAgent *agents[4] = {};
    QPointer<ButtonWidget> moveButton;
    Parameter *nearHandleParameter = nullptr;
    Parameter *nearEdgeParameter = nullptr;
    Parameter *showRulesParameter = nullptr;
    SelectorParameter *methodParameter = nullptr;
    Parameter *offsetXParameter = nullptr;
    Parameter *offsetYParameter = nullptr;
    int mode = 0;
    QRect selectedArea;
    QPolygonF selectedOutline;
    int currentOperation = -1;
    int currentHandle = 0;

private slots:
    void normalToggle(bool state);
    void pointToggle(bool state);
    void lineToggle(bool state);
    void rectToggle(bool state);
    void resetToggle(bool on);
    void areasChanged();
    void removeCurrent();

private:
    void setMode(int newMode);
    bool creating() const;
    void methodChanged(int method);
    void offsetChanged();
    QList<QMetaObject::Connection> m_connections;
    // Set while the tool writes its own parameters.
    bool m_syncing = false;
};
