#pragma once
#include "tools/basetool.h"
#include "tools/quietagent.h"

#include <QList>
#include <QPointer>
#include <QPointF>

class Area;
class MaskBezierTool;
class VectorMask;

// One handle of a curved mask point. The point is named by its mask's index
// in the slice's list and its own index: the lists may be rebuilt under it.
struct MaskHandle
{
    QPointer<Area> slice;
    int maskIndex = -1;
    int pointIndex = -1;
    QPointF handlePos; // screen pixels
    QPointF pointPos;  // screen pixels
};

// Shows and drags the bezier handles of the curved points of every visible
// slice's vector masks in the current map. Handles come in pairs: A at even,
// B at odd indices.
class MaskBezierAgent : public QuietToolAgent
{
public:
    MaskBezierAgent(ToolsController *controller, MaskBezierTool *tool);

    void prepare() override;
    void paintTopLayer(QPainter *painter) override;
    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire) override;
    void mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire) override;

    void rebuildHandles();
    // Puts the hovered handle on `target` (map coordinates); an opposed
    // point swings its other handle to the far side.
    void moveHandle(QPointF target);

    ToolsController *controller;
    MaskBezierTool *tool;
    QList<MaskHandle> handles;
    int hovered = -1;
    QPointF grabPoint;

private:
    bool inputMap() const;
    // The handle's mask, or null when the index no longer names one.
    VectorMask *maskOf(const MaskHandle &handle) const;
    // Mask coordinates to map coordinates and back.
    QPointF toMap(const MaskHandle &handle, const VectorMask *mask, QPointF p) const;
};

class MaskBezierTool : public BaseTool
{
    Q_OBJECT
public:
    MaskBezierTool();
    ~MaskBezierTool() override;

    void init(ToolsController *controller) override;
    IToolAgent *currentAgent() override;
    // Mask editing in either map.
    int modeMask() override { return 12; }
    bool acceptsPrimitive(Element *element) override;
    void activate() override;
    QList<QWidget *> settingsWidgets() override;

    // The mode for every selected mask point (the current one when none is
    // selected): 0 linear, 1 free handles, 2 opposed handles.
    void setCornerMode(int mode);

    MaskBezierAgent *agent = nullptr;
    // The settings bar deletes its widgets when the tool goes.
    QPointer<ButtonWidget> linearButton;
    QPointer<ButtonWidget> bezier1Button;
    QPointer<ButtonWidget> bezier2Button;
    // The canvas's current point as focusChanged last saw it.
    QPointer<Area> currentSlice;
    int currentFigure = -1;
    int currentPoint = -1;

public slots:
    void linearToggle(bool on);
    void bezierToggle(bool on);
    void bezier2Toggle(bool on);
    void focusChanged();
};
