#pragma once
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// A context current on the calling thread, for benches that draw or share
// with decoders; made in main so that it goes before the application object.
struct OffscreenGL
{
    OffscreenGL()
    {
        surface.setFormat(QSurfaceFormat::defaultFormat());
        surface.create();
        context.create();
        context.makeCurrent(&surface);
    }
    QOffscreenSurface surface;
    QOpenGLContext context;
};
