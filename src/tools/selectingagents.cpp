/*
 * Turns a press, drag and release into a selection of points, by rectangle or by lasso. A press
 * claims the gesture and sets active; drag, release and painting do nothing unless it is set, so a
 * press left to the canvas starts no selection. The release clears active and passes the finished
 * shape to the canvas.
 */
#include "tools/selectingagents.h"

#include "app/style/theme.h"
#include "render/canvas/canvas.h"
#include "tools/toolscontroller.h"

#include <QPainter>

namespace {

// A press on a point under the cursor is the canvas's: it drags that point.
bool pointerOnPoint(Canvas *canvas)
{
    return canvas && !canvas->editSet().picked.isEmpty();
}

void setFramePen(QPainter *painter)
{
    // Width 0 makes the pen cosmetic: the frame stays one pixel wide at whatever scale the painter
    // has.
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(QBrush(kovra::theme::UIText), 0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
}

} // namespace

void BoxSelectingAgent::mousePressEventTopLayer(QPointF pos, int, bool *acquire)
{
    Canvas *canvas = controller->canvas();
    if (!canvas || pointerOnPoint(canvas))
        return;
    active = true;
    start = pos;
    size = QPointF();
    *acquire = true;
}

void BoxSelectingAgent::mouseDragEventTopLayer(QPointF delta, int, bool *acquire)
{
    if (!active)
        return;
    // The delta counts from the press, so it replaces the size: start (10, 10) and delta (5, 3)
    // put the far corner at (15, 13).
    size = delta;
    *acquire = true;
}

void BoxSelectingAgent::mouseReleaseEventTopLayer(QPointF, int buttons, bool *acquire)
{
    if (!active)
        return;
    *acquire = true;
    // Cleared before the canvas check, so that the gesture ends even without a canvas.
    active = false;
    Canvas *canvas = controller->canvas();
    if (!canvas)
        return;
    if (!(buttons & Qt::ShiftModifier))
        canvas->clearPointSelection();
    canvas->selectPointsInRect(QRectF(start, start + size));
}

void BoxSelectingAgent::paintTopLayer(QPainter *painter)
{
    if (!active)
        return;
    painter->save();
    setFramePen(painter);
    painter->drawRect(QRectF(start, start + size));
    painter->restore();
}

void PolySelectingAgent::mousePressEventTopLayer(QPointF pos, int, bool *acquire)
{
    Canvas *canvas = controller->canvas();
    if (!canvas || pointerOnPoint(canvas))
        return;
    start = pos;
    polygon.append(pos);
    active = true;
    *acquire = true;
}

void PolySelectingAgent::mouseDragEventTopLayer(QPointF delta, int, bool *acquire)
{
    if (!active)
        return;
    polygon.append(start + delta);
    *acquire = true;
}

void PolySelectingAgent::mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire)
{
    if (!active)
        return;
    *acquire = true;
    active = false;
    polygon.append(pos);
    polygon.append(polygon.first());
    if (Canvas *canvas = controller->canvas()) {
        if (!(buttons & Qt::ShiftModifier))
            canvas->clearPointSelection();
        canvas->selectPointsInPolygon(QPolygonF(polygon));
    }
    // The press only appends, so the points must go here, or the next lasso would begin with them.
    polygon.clear();
}

void PolySelectingAgent::paintTopLayer(QPainter *painter)
{
    if (!active)
        return;
    painter->save();
    setFramePen(painter);
    painter->drawPolygon(polygon);
    painter->restore();
}
