#pragma once
#include "tools/basetool.h"
#include "tools/quietagent.h"

#include <QLineF>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QPointF>

class Area;
class BlendProcessor;
class BlendTool;

// One edge handle of the current slice, in screen pixels.
struct BlendHandle
{
    QPointF position;
    int edge = 0;
    QLineF line;
    Area *area = nullptr;
    bool linked = false;
    Area *linkedArea = nullptr;
    int linkedEdge = -1;
};

// Drags the blend width of an edge of the current slice, and with "Link to
// neighbouring" the touching edge of a neighbour too.
class BlendAgent : public QuietToolAgent
{
public:
    BlendAgent(ToolsController *controller, BlendTool *tool);

    void paintTopLayer(QPainter *painter) override;
    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire) override;
    void mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire) override;

    void buildHandles();
    void findNeighbourEdge(BlendHandle &handle, double tolerance);
    void applyDraggedWidth(double distance);
    static void drawEdgeArrow(QPainter *painter, const QLineF &line, double size, bool linked);

    ToolsController *controller;
    BlendTool *tool;
    // 0 nothing hovered, 1 one edge, 2 a linked pair.
    int mode = 0;
    QPointer<Area> area;
    int edge = 0;
    QPointer<Area> linkedArea;
    int linkedEdge = -1;
    QPointF pressPoint;
    QList<BlendHandle> handles;
    int hotIndex = -1;

private:
    bool inputMode() const;
    void dragTo(QPointF point);
};

class BlendTool : public BaseTool
{
    Q_OBJECT
public:
    BlendTool();
    ~BlendTool() override;

    void init(ToolsController *controller) override;
    IToolAgent *currentAgent() override { return agent; }
    int modeMask() override { return 3; }
    bool acceptsPrimitive(Element *element) override;
    void activate() override;
    void deactivate() override;
    QList<Parameter *> parameters() override;

    void syncEdgeParameters();
    void setEdgeWidth(int edge, double width);
    void setAdjustingPattern(bool on);
    // The slice's blend processor, made from the registered one when missing.
    BlendProcessor *blendProcessor(Area *slice) const;
    // Every slice of the project, groups descended, in project order.
    QList<Area *> slices() const;
    Area *currentSlice() const;
    // Announces changed slices, as a drag or an edit of the panel does.
    void blendChanged(const QList<Area *> &changed);

    BlendAgent *agent = nullptr;
    Parameter *edges[4] = {};
    Parameter *link = nullptr;
    Parameter *pattern = nullptr;
    bool syncing = false;

public slots:
    void currentAreaChanged();
    void blendingGammaChangeSlot();
    void blendingCorrectionChangeSlot();
    void blendingCurvatureChangeSlot();

private:
    void passToSelected(int which);
    QMetaObject::Connection m_currentConnection;
    QMetaObject::Connection m_sizeConnection;
};
