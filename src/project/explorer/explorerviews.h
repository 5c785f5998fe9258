#pragma once
#include <QIcon>
#include <QList>
#include <QRectF>
#include <functional>

class Element;
class MapPrimitive;

// What the project explorer asks of the canvas: its picked points follow
// the rows' selection, and an Alt-click zooms to a shape. The canvas
// implements it and tells of its own selection by `selectionChanged()`.
class ExplorerCanvas
{
public:
    virtual void selectPointsOfElements(const QList<Element *> &elements) = 0;
    virtual void clearPointSelection() = 0;
    virtual void updateSelection() = 0;
    virtual QRectF primitiveBoundingRect(MapPrimitive *primitive) const = 0;
    virtual void zoomToRect(const QRectF &rect, int marginPercent) = 0;

protected:
    ~ExplorerCanvas() = default;
};

// What an explorer row asks of the icon engine: the shape's picture.
class ExplorerIcons
{
public:
    virtual QIcon icon(MapPrimitive *shape) = 0;

protected:
    ~ExplorerIcons() = default;
};

class AreaIconEngine;
class WorkContext;

namespace kovra {

// The icon engine a context holds, as the rows see it; the main window,
// which makes the engine, installs it.
using ExplorerIconsView = std::function<ExplorerIcons *(AreaIconEngine *engine)>;
void setExplorerIconsView(ExplorerIconsView view);
// Null without an engine or a view.
ExplorerIcons *explorerIcons(WorkContext *context);

} // namespace kovra
