/*
 * Sets up the GL widget's surface and hands each paint to the canvas while the context is valid.
 */
#include "render/canvas/glcanvas.h"

#include "render/canvas/canvas.h"

#include <QOpenGLContext>
#include <QSurfaceFormat>

GLCanvas::GLCanvas(Canvas *canvas) : QOpenGLWidget(canvas), m_canvas(canvas)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSamples(4);
    format.setSwapBehavior(QSurfaceFormat::SingleBuffer);
    format.setStencilBufferSize(0);
    format.setDepthBufferSize(0);
    format.setSwapInterval(0);
    // Has to happen before the widget creates its context.
    setFormat(format);
    // Mouse events go to the canvas beneath instead.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::WheelFocus);
    setAutoFillBackground(false);
    setAcceptDrops(true);
}

void GLCanvas::paintGL()
{
    if (context() && context()->isValid())
        m_canvas->paintView();
}
