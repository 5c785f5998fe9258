#pragma once
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSize>

#include "project/explorer/explorerviews.h"

class BaseRender;
class MapPrimitive;
class QOpenGLFramebufferObject;
class QOpenGLWidget;
class QPixmap;
class QScreen;
class WorkContext;

// Silhouettes of shapes for the project explorer: drawn off-screen in the
// canvas's GL context at four times the icon's device pixel size and scaled
// down smoothly, which anti-aliases them without multisampling. Each element
// keeps its icon until its geometry changes.
class AreaIconEngine : public QObject, public ExplorerIcons
{
    Q_OBJECT
public:
    static constexpr int kIconSize = 38; // device-independent pixels
    static constexpr int kOversample = 4;

    // Registers itself with the work context (WorkContext::iconEngine) and
    // leaves it again when destroyed.
    explicit AreaIconEngine(WorkContext *context, QObject *parent = nullptr);
    ~AreaIconEngine() override;

    // Once the canvas has its GL context (WorkContext::canvasGLWidget).
    // Before it every icon is the empty one.
    void initializeGL();

    // 38 x ratio x 4 per side, ratio being that of the canvas's window.
    QSize renderSize() const;
    // The delivered picture: the render size over 4, rounded.
    QSize iconPixelSize() const;

    // The shape's stored icon, rendered when it has none; the empty icon for
    // no shape, a shape without geometry or no GL.
    QIcon icon(MapPrimitive *shape) override;
    // Null when it cannot render; opaque black when the shape has no mesh.
    QPixmap renderPixmap(MapPrimitive *shape);
    // Draws the shape's mesh in the current colour into the bound target.
    bool drawShapeMesh(MapPrimitive *shape);

    // Null until initializeGL.
    QOpenGLFramebufferObject *framebuffer() const { return m_framebuffer; }

private:
    void onScreenChanged(QScreen *screen);
    void makeFramebuffer();
    qreal pixelRatio() const;

    QPointer<WorkContext> m_workContext;
    BaseRender *m_renderer = nullptr;
    QIcon m_emptyIcon;
    QOpenGLFramebufferObject *m_framebuffer = nullptr;
    QPointer<QOpenGLWidget> m_canvasWidget;
};
