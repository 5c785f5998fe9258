#pragma once
#include <QMatrix4x4>
#include <QRectF>
#include <memory>

class QOpenGLContext;

namespace kovra::av {

class VideoFrame;

// Draws decoded frames with the GPU into whatever framebuffer is bound:
// planar and semi-planar YUV through a shader (BT.601/709/2020, limited or
// full range, chroma taken from the co-sited sample as FFmpeg's converter
// does), every other format converted to RGBA first. Hardware frames are
// downloaded. Create, use and destroy it with its context current.
class OpenGLVideo
{
public:
    OpenGLVideo();
    ~OpenGLVideo();
    OpenGLVideo(const OpenGLVideo &) = delete;
    OpenGLVideo &operator=(const OpenGLVideo &) = delete;

    void setOpenGLContext(QOpenGLContext *context);
    // The drawing area in target pixels (usually the viewport).
    void setProjectionMatrixToRect(const QRectF &rect);
    void setCurrentFrame(const VideoFrame &frame);
    // Draws `roi` of the frame (frame pixels; empty: all of it) into
    // `target` (projection pixels; empty: all of it), top row at the top,
    // with `transform` applied afterwards. False when nothing was drawn.
    bool render(const QRectF &target = QRectF(), const QRectF &roi = QRectF(),
                const QMatrix4x4 &transform = QMatrix4x4());

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kovra::av
