#pragma once
#include <QList>
#include <QPointF>
#include <QPointer>

#include "tools/basetool.h"
#include "tools/quietagent.h"

class CustomVectorSensor;
class CustomVectorSensorTool;
struct FigurePoint;
struct SensorFigure;

// One on-screen handle of a figure point: the point itself (kind 0) or one
// of its bezier handles (1 incoming, 2 outgoing). It names its point by
// indexes only, checked on every use, so a removed figure or point is never
// written through a stale record.
struct VectorHandle
{
    int pointIndex = -1;
    int figureIndex = -1;
    int kind = 0;
    const SensorFigure *figure = nullptr; // identity check only, never dereferenced
    QPointF widgetPosition;
    QPointF anchorPosition;
    QPointF pressPosition; // unit square, at the last press
};

// Draws and edits a custom vector sensor's figures on the output map.
class CustomVectorSensorAgent : public QuietToolAgent
{
public:
    CustomVectorSensorAgent(ToolsController *controller, CustomVectorSensorTool *tool);

    void prepare() override;
    void paintTopLayer(QPainter *painter) override;
    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseDblPressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire) override;
    void mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire) override;

    void beginDrawing(int figure);
    void cancelMode();
    void selectFigure(int figure);
    void buildHandles();
    // The handle's point, or null when its figure or point is gone.
    FigurePoint *pointOf(const VectorHandle &handle) const;
    SensorFigure *figureOf(const VectorHandle &handle) const;

    ToolsController *controller;
    CustomVectorSensorTool *tool;
    bool rebuildHandles = true;
    QList<VectorHandle> handles;
    int activeHandle = -1;
    int hoveredFigure = -1;
    int currentFigure = -1;
    QPointF pressPoint;
    QPointF insertPoint;
    int insertFigure = -1;
    int insertAfter = -1;
    bool addingMode = false;
    bool drawingMode = false;
    int drawingFigure = -1;
    const SensorFigure *drawingFigurePtr = nullptr;

private:
    CustomVectorSensor *sensor() const;
    bool inputMode() const;
    QPointF toWidget(QPointF unit) const;
    QPointF toUnit(QPointF output) const;
    void setCurrent(int figure);
    void refresh() const;
};

// The custom vector sensor's own tool: no button in the tools panel; its
// sensor brings it in while it is the current element.
class CustomVectorSensorTool : public BaseTool
{
    Q_OBJECT
public:
    explicit CustomVectorSensorTool(CustomVectorSensor *sensor);
    // Hands the canvas back to the default tool.
    ~CustomVectorSensorTool() override;

    void init(ToolsController *controller) override;
    IToolAgent *currentAgent() override;
    int modeMask() override { return 2; }
    bool acceptsPrimitive(Element *element) override;
    void activate() override;
    void deactivate() override;
    QList<QWidget *> settingsWidgets() override;

    void setCornerMode(int mode);

    CustomVectorSensor *sensor;
    CustomVectorSensorAgent *agent = nullptr;
    QPointer<ButtonWidget> addButton;
    QPointer<ButtonWidget> deleteButton;
    QPointer<ButtonWidget> linearButton;
    QPointer<ButtonWidget> bezierButton;
    QPointer<ButtonWidget> bezier2Button;

signals:
    void currentFugureChanged();

public slots:
    void linearToggle(bool toggle);
    void bezierToggle(bool toggle);
    void bezier2Toggle(bool toggle);
    void focusChanged();
    void newFigure(bool toggle);
    void delFigure();

private:
    QPointer<ToolsController> m_owner;
};
