#pragma once

class QOpenGLFramebufferObject;
class QWidget;

// The pixel-mapping window as its destination drives it; the pixel map
// implements it, above the outputs.
class PixelOutputForm
{
public:
    virtual ~PixelOutputForm() = default;

    virtual QWidget *formWidget() = 0;
    // Render thread, with the output's framebuffer object.
    virtual void processFrame(QOpenGLFramebufferObject *frame) = 0;
    virtual void ensureViewVisible(int id) = 0;
    // Hidden with the controllers' widgets.
    virtual void mhide() = 0;
};
