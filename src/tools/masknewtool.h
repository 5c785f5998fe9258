#pragma once
#include "tools/basetool.h"
#include "tools/quietagent.h"

#include <QList>
#include <QPointer>
#include <QPointF>

class Area;
class ButtonWidget;
class MapPrimitive;
class MaskNewTool;
class VectorMask;

// Adds the default mask, draws new masks point by point, inserts points on
// mask outlines and deletes selected mask points. The canvas itself selects
// and drags the points of existing masks.
class MaskNewAgent : public QuietToolAgent
{
public:
    MaskNewAgent(ToolsController *controller, MaskNewTool *tool);

    void paintTopLayer(QPainter *painter) override;
    void keyPressEventTopLayer(QKeyEvent *event, bool *acquire) override;
    void keyReleaseEventTopLayer(QKeyEvent *event, bool *acquire) override;
    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseDblPressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire) override;

    void addDefaultMask();
    void finishFigure();
    void deleteSelectedPoints();
    void insertPoint();

    ToolsController *controller;
    MaskNewTool *tool;
    QPointer<Area> slice;
    bool drawing = false;
    bool addMode = false;
    QList<QPointF> points;
    QPointF cursorPos;
    int insertMask = -1;
    int insertSegment = -1;
    QPointF insertPos;
    // Where insertPos lies on its outline edge (0..1).
    double insertEdgeT = 0;
    bool insertedInPress = false;

private:
    bool inputMap() const;
    QList<VectorMask *> *masksOf(Area *area) const;
    // The new mask joins the list under the render mutex: the render thread
    // walks the list.
    void appendMask(const QVector<QPointF> &unitPoints, bool inverted);
    void geometryChanged(Area *area);
    void resetEditEntries();
    void showLastMask();
    void setCurrentFigurePoint(MapPrimitive *primitive, int pointIndex, int figureIndex);
    void setAddButton(bool on);
};

class MaskNewTool : public BaseTool
{
    Q_OBJECT
public:
    MaskNewTool();
    ~MaskNewTool() override;

    void init(ToolsController *controller) override;
    IToolAgent *currentAgent() override;
    // Mask editing in either map.
    int modeMask() override { return 12; }
    bool acceptsPrimitive(Element *element) override;
    void activate() override;
    void deactivate() override;
    QList<QWidget *> settingsWidgets() override;

    MaskNewAgent *agent = nullptr;
    // The settings bar deletes its widgets when the tool goes.
    QPointer<ButtonWidget> addButton;
    QPointer<ButtonWidget> defaultMaskButton;

public slots:
    void deleteToggle(bool on);
    void addToggle(bool on);
    void addDefaultMask();
};
