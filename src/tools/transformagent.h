#pragma once
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>

#include "geometry/processor.h"
#include "params/widgets/pointsnapper.h"
#include "tools/quietagent.h"

class Canvas;
class MapPrimitive;
class ToolsController;
class TransformTool;

// One point or handle that the transform moves. Positions are view pixels
// as captured at the last rebuild.
struct TransformEntry
{
    QPointF position;
    QPointF handleIn;
    QPointF handleOut;
    int pointIndex = 0;
    int maskIndex = -1;
    MapPrimitive *element = nullptr;
    bool inputMap = false;
    bool processorHandle = false;
    ProcessorHandle handle;
};

// The canvas side of the transform tool: a frame with thirteen handles
// around the taken points (0-3 edge scales, 4 the anchor, 5-8 rotation,
// 9-12 corner scales) and a move by dragging inside the frame (15).
class TransformAgent : public QuietToolAgent
{
public:
    enum { NoHandle = -1, AnchorHandle = 4, MoveHandle = 15, HandleCount = 13 };

    TransformAgent(ToolsController *controller, TransformTool *tool);

    void paintTopLayer(QPainter *painter) override;
    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire) override;
    void mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire) override;

    void rebuild();
    // The anchor selector: 1-9 place the anchor on the frame, 0 ("Custom") nothing.
    void anchorChanged(int index);
    // The anchor in view pixels.
    QPointF anchorView() const;
    // A point of the frame as it is drawn now (scaled and turned about the anchor).
    QPointF frameMap(QPointF view) const;
    // Top-left corner of a handle's 24 x 24 hit square on the unscaled frame.
    QPointF hitSquareOrigin(int handle) const;

    ToolsController *controller;
    TransformTool *tool;
    int activeHandle = NoHandle;
    QRectF bound;
    QRectF pressBound;
    QPointF centre;
    QPointF pressAnchorOffset;
    QPointF pressCentre;
    QPointF anchorOffset;
    double scaleX = 1.0;
    double scaleY = 1.0;
    double angle = 0;
    double pressAngle = 0;
    QPointF pressPos;
    PointSnapper snapper{{}, {}};
    QList<TransformEntry> entries;
    bool dirty = true;

private:
    Canvas *canvas() const;
    void applyTransform();
    QList<MapPrimitive *> touchedElements() const;
    void addProcessorHandles(MapPrimitive *element, int point, int mask, bool input);
    QPointF handleReference(int handle, const QRectF &rect) const;
};
