// The video surface's path for one 1920 x 1080 YUV420P frame (present, that
// is setCurrentFrame, plus paint) against three bare glTexImage2D uploads of
// the same planes and one textured draw. Run under X (Xvfb):
//   qtplayer_bench
// Compare the times of BM_SurfacePath and BM_BareUploads.
#include "platform/qtplayer/paintervideosurface.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// Times a video surface and a hand-written upload loop in the same offscreen context, both drawing
// the same plane bytes into one framebuffer object. The first benchmark to run builds that shared
// state through gl(), which leaves the context current for both; each then checks ok before
// touching anything else. Input is prepared outside the timed loops, and main() takes the GL
// objects apart at the end.
constexpr int kW = 1920, kH = 1080;

struct GL
{
    // Members are destroyed in reverse order, so the surface outlives the context made current on
    // it.
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    QByteArray planes;
    bool ok = false;

    GL()
    {
        surface.create();
        // On failure ok stays false, fbo stays null and planes stays empty.
        ok = context.create() && context.makeCurrent(&surface);
        if (!ok)
            return;
        fbo = std::make_unique<QOpenGLFramebufferObject>(kW, kH);
        // YUV420P needs one and a half bytes per pixel: 1920 * 1080 * 3 / 2 = 3110400.
        planes = QByteArray(kW * kH * 3 / 2, '\0');
        for (int i = 0; i < planes.size(); ++i)
            planes[i] = char(i * 7);
    }
};

// Made on first use, destroyed by main() while the application still runs.
std::unique_ptr<GL> theGL;

GL &gl()
{
    if (!theGL)
        theGL = std::make_unique<GL>();
    return *theGL;
}

void BM_SurfacePath(benchmark::State &state)
{
    GL &g = gl();
    if (!g.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    // The stride equals the width, so the rows have no padding and one memcpy fills all three
    // planes.
    QVideoFrame frame(g.planes.size(), QSize(kW, kH), kW, QVideoFrame::Format_YUV420P);
    frame.map(QAbstractVideoBuffer::WriteOnly);
    memcpy(frame.bits(), g.planes.constData(), size_t(g.planes.size()));
    frame.unmap();
    QPainterVideoSurface surface;
    surface.setGLContext(&g.context);
    surface.start(QVideoSurfaceFormat(QSize(kW, kH), QVideoFrame::Format_YUV420P));
    g.fbo->bind();
    QOpenGLFunctions *f = g.context.functions();
    f->glViewport(0, 0, kW, kH);
    for (auto _ : state) {
        surface.setReady(true); // as the player re-arms it after each frame
        surface.present(frame);
        surface.paint(nullptr, QRectF(0, 0, kW, kH));
        // Waits until GL has finished, so that the time covers the upload and draw and not just
        // their queueing.
        f->glFinish();
    }
    g.fbo->release();
    surface.stop();
}

void BM_BareUploads(benchmark::State &state)
{
    GL &g = gl();
    if (!g.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    QOpenGLFunctions *f = g.context.functions();
    GLuint textures[3];
    f->glGenTextures(3, textures);
    QOpenGLShaderProgram program;
    program.addShaderFromSourceCode(QOpenGLShader::Vertex, "#version 120\nattribute vec2 p;\nvarying vec2 t;\n"
                                                           "void main() { t = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }\n");
    program.addShaderFromSourceCode(QOpenGLShader::Fragment, "#version 120\nuniform sampler2D tex;\nvarying vec2 t;\n"
                                                             "void main() { gl_FragColor = texture2D(tex, t); }\n");
    program.link();
    const GLfloat quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    g.fbo->bind();
    f->glViewport(0, 0, kW, kH);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const int widths[3] = {kW, kW / 2, kW / 2}, heights[3] = {kH, kH / 2, kH / 2};
    // Y takes 2073600 bytes, so U starts there; V starts 518400 bytes later, at 2592000, and ends
    // at 3110400.
    const int offsets[3] = {0, kW * kH, kW * kH * 5 / 4};
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            f->glBindTexture(GL_TEXTURE_2D, textures[i]);
            // The default minifying filter expects mipmaps; with only level 0 uploaded, the
            // texture would be incomplete.
            f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            f->glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, widths[i], heights[i], 0, GL_LUMINANCE,
                            GL_UNSIGNED_BYTE, g.planes.constData() + offsets[i]);
        }
        program.bind();
        // The upload loop leaves the third texture bound, so the Y plane is bound again for the
        // draw.
        f->glBindTexture(GL_TEXTURE_2D, textures[0]);
        program.enableAttributeArray(0);
        program.setAttributeArray(0, quad, 2);
        f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        program.disableAttributeArray(0);
        program.release();
        f->glFinish();
    }
    g.fbo->release();
    f->glDeleteTextures(3, textures);
}

// Wall time is used because GL work can run outside the benchmark thread, where its CPU time would
// miss it.
BENCHMARK(BM_SurfacePath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareUploads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Deleting the framebuffer object needs its context current, so it goes before the context
    // does. theGL is still null if no benchmark ran.
    if (theGL && theGL->ok)
        theGL->context.makeCurrent(&theGL->surface);
    if (theGL)
        theGL->fbo.reset();
    theGL.reset();
    return 0;
}
