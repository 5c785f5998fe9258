#pragma once
#include <QOpenGLContext>

class QOffscreenSurface;

// An OpenGL context with an off-screen surface of its own, for threads that
// draw without a window (media players, network readers). Made in the GUI
// thread, where the surface must be created; the context may then move.
class GLContextWithSurface : public QOpenGLContext
{
public:
    explicit GLContextWithSurface(const QSurfaceFormat &format, QObject *parent = nullptr);
    // The surface goes through the event loop of the thread it was made in.
    ~GLContextWithSurface() override;

    QOffscreenSurface *surface() const { return m_surface; }
    // Current on its own surface.
    bool makeCurrent();

private:
    QOffscreenSurface *m_surface;
};
