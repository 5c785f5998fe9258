/*
 * Ties a context to a hidden surface and unbinds it, if current, before the surface goes. The
 * constructor creates the surface but not the context, so create() has to follow before
 * makeCurrent() can succeed.
 */
#include "platform/glcontext/glcontextwithsurface.h"

#include <QOffscreenSurface>

GLContextWithSurface::GLContextWithSurface(const QSurfaceFormat &format, QObject *parent)
    : QOpenGLContext(parent), m_surface(new QOffscreenSurface())
{
    m_surface->setFormat(format);
    m_surface->create();
    // What the platform gave, which may differ from what was asked.
    setFormat(m_surface->format());
}

GLContextWithSurface::~GLContextWithSurface()
{
    if (QOpenGLContext::currentContext() == this)
        doneCurrent();
    m_surface->deleteLater();
}

bool GLContextWithSurface::makeCurrent()
{
    return QOpenGLContext::makeCurrent(m_surface);
}
