/*
 * Checks video drawing with real OpenGL contexts, first by pixels and then by threads. The first
 * test stores a test picture in several pixel formats, draws it through OpenGLVideo into a
 * framebuffer and compares the result with ffmpeg's own RGB conversion. The second plays a
 * numbered clip with a renderer that draws in the decoder thread, and checks the context sharing,
 * the thread, the colour of a known frame and a prompt unload. The fixture keeps a context current
 * on the test thread throughout.
 */
#include "platform/avplayer/avplayer.h"
#include "platform/avplayer/openglvideo.h"
#include "platform/avplayer/videoframe.h"
#include "platform/avplayer/videoframeextractor.h"
#include "media_fixture.h"
#include "support/testutil.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

using namespace kovra::av;
using namespace kovra::av::test;
using kovra::test::waitFor;

namespace {

// A fatal failure in SetUp() skips the test body, so tests can rely on a current context. The
// surface is declared first and so outlives the context that was made current on it.
class GLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        surface.setFormat(QSurfaceFormat::defaultFormat());
        surface.create();
        ASSERT_TRUE(context.create());
        ASSERT_TRUE(context.makeCurrent(&surface));
    }
    void TearDown() override { context.doneCurrent(); }

    QOffscreenSurface surface;
    QOpenGLContext context;
};

// Needs a current context. Viewport, projection and framebuffer all have the frame's size, so the
// picture is drawn unscaled, and the RGB888 result has the byte order of ffmpeg's rgb24.
QImage drawFrame(const VideoFrame &frame)
{
    QOpenGLFramebufferObject fbo(frame.size());
    fbo.bind();
    QOpenGLContext::currentContext()->functions()->glViewport(0, 0, frame.width(), frame.height());
    OpenGLVideo drawer;
    drawer.setProjectionMatrixToRect(QRectF(0, 0, frame.width(), frame.height()));
    drawer.setCurrentFrame(frame);
    EXPECT_TRUE(drawer.render());
    fbo.release();
    return fbo.toImage().convertToFormat(QImage::Format_RGB888);
}

struct Difference {
    int max = 0;
    double mean = 0.0;
};

// Compares byte by byte over all three channels; `rgb24` must be tightly packed.
Difference compare(const QImage &image, const QByteArray &rgb24)
{
    Difference d;
    const int w = image.width(), h = image.height();
    if (rgb24.size() != w * h * 3) {
        // 256 is more than two bytes can differ, so a reference of the wrong size fails the limit
        // on the maximum.
        d.max = 256;
        return d;
    }
    qint64 sum = 0;
    for (int y = 0; y < h; ++y) {
        // QImage pads its rows to 4 bytes and the reference doesn't: at width 63 a row takes 192
        // bytes here and 189 there, so each side needs its own stride.
        const uchar *ours = image.constScanLine(y);
        const uchar *theirs = reinterpret_cast<const uchar *>(rgb24.constData()) + y * w * 3;
        for (int i = 0; i < w * 3; ++i) {
            const int diff = std::abs(int(ours[i]) - int(theirs[i]));
            d.max = std::max(d.max, diff);
            sum += diff;
        }
    }
    d.mean = double(sum) / (w * h * 3);
    return d;
}

} // namespace

TEST_F(GLTest, DrawnFramesMatchFFmpegsOwnConversion)
{
    const struct {
        const char *name;
        const char *format;
        QStringList tags;
        // FFmpeg's scaler interpolates chroma for NV12 (its converter for
        // planar 4:2:0 takes the co-sited sample): repack it first.
        const char *referenceFilter = "format=rgb24";
    } cases[] = {
        {"yuv420p", "yuv420p", {}},
        {"yuv420p_bt709", "yuv420p", {"-colorspace", "bt709"}},
        {"yuvj420p", "yuvj420p", {}},
        {"yuv422p", "yuv422p", {}},
        {"yuv444p", "yuv444p", {}},
        {"nv12", "nv12", {}, "format=yuv420p,format=rgb24"},
        {"rgb24", "rgb24", {}},
        {"yuva420p", "yuva420p", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Odd width, and an odd chroma width for the subsampled formats.
        const QString clip = mediaDir() + "/draw_" + c.name + ".nut";
        // Raw video stores the samples unchanged, so no codec loss enters the comparison.
        ASSERT_TRUE(runFFmpeg(QStringList{"-f", "lavfi", "-i",
                                          QString("testsrc2=s=64x48:r=25:d=0.2,scale=63:48,format=")
                                              + c.format}
                              + c.tags + QStringList{"-c:v", "rawvideo", clip}));
        QByteArray reference;
        // Writes the first frame to standard output, the same frame that extractFrame() fetches at
        // position 0.
        ASSERT_TRUE(runFFmpeg({"-i", clip, "-frames:v", "1", "-vf", c.referenceFilter, "-f",
                               "rawvideo", "-"},
                              &reference));
        QString why;
        const VideoFrame frame = extractFrame(clip, 0, nullptr, &why);
        ASSERT_TRUE(frame.isValid()) << why.toStdString();
        ASSERT_EQ(frame.size(), QSize(63, 48));
        const Difference d = compare(drawFrame(frame), reference);
        // Small rounding differences pass, but a shift of 1 in every byte already gives a mean of
        // 1.0 and fails.
        EXPECT_LE(d.max, 4);
        EXPECT_LT(d.mean, 1.0);
    }
}

namespace {
// Draws each frame into its own framebuffer in the decoder thread and keeps
// the centre pixel, the way the movie sources render.
class FboRenderer : public VideoRenderer
{
public:
    // Without a current context the frame is refused and not counted, but the missing context is
    // still recorded for the test.
    bool receive(const VideoFrame &frame) override
    {
        QOpenGLContext *ctx = QOpenGLContext::currentContext();
        {
            // Held just for the fields the test reads; drawing and reading back run unlocked, so
            // the polling test thread isn't blocked by them.
            QMutexLocker lock(&mutex);
            contextCurrent = ctx != nullptr;
            thread = QThread::currentThread();
        }
        if (!ctx)
            return false;
        // Created here because a framebuffer needs a current context; it keeps the size of the
        // first frame.
        if (!fbo)
            fbo = std::make_unique<QOpenGLFramebufferObject>(frame.size());
        fbo->bind();
        ctx->functions()->glViewport(0, 0, frame.width(), frame.height());
        drawer.setCurrentFrame(frame);
        drawer.render();
        const QImage image = fbo->toImage();
        fbo->release();
        QMutexLocker lock(&mutex);
        // Set under the same lock as the count, so a test that sees the new count also sees its
        // pixel.
        centre = image.pixel(image.width() / 2, image.height() / 2);
        ++frames;
        return true;
    }
    // This release() is the smart pointer's and gives up ownership without deleting; the one in
    // receive() unbinds the framebuffer.
    ~FboRenderer() override
    {
        // The framebuffer belongs to the decoder context, gone with it.
        fbo.release();
    }

    // Guards the four fields below it; the framebuffer and the drawer are used by receive()
    // without it.
    QMutex mutex;
    bool contextCurrent = false;
    QThread *thread = nullptr;
    QRgb centre = 0;
    int frames = 0;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    OpenGLVideo drawer;
};
} // namespace

TEST_F(GLTest, DecoderThreadDrawsWithItsOwnSharedContext)
{
    ManualClock clock;
    FboRenderer renderer;
    // Declared after the clock and the renderer it points to, so it is destroyed before them.
    AVPlayer player;
    player.setMasterClock(&clock);
    player.setRenderer(&renderer);
    player.setRenderContext(&context);
    player.setFile(numberedClip());
    bool initInDecoderThread = false;
    // A direct connection runs the lambda in the emitting thread, which is what lets it tell where
    // the signal came from.
    QObject::connect(&player, &AVPlayer::initGLContext, &player, [&] {
        initInDecoderThread = QThread::currentThread() != qApp->thread()
                              && QOpenGLContext::currentContext() != nullptr;
    }, Qt::DirectConnection);
    player.play();
    // The context exists before any frame: nothing is asked of this thread.
    ASSERT_NE(player.decoderContext(), nullptr);
    EXPECT_TRUE(QOpenGLContext::areSharing(player.decoderContext(), &context));
    // The first frame must have been drawn before the clock moves on.
    ASSERT_TRUE(waitFor([&] {
        QMutexLocker lock(&renderer.mutex);
        return renderer.frames >= 1;
    }));
    // At 25 fps, one second is frame 25, whose grey is checked below once the position reads 1000
    // ms.
    clock.set(1.0);
    ASSERT_TRUE(waitFor([&] { return player.position() == 1000; }));
    {
        QMutexLocker lock(&renderer.mutex);
        EXPECT_TRUE(renderer.contextCurrent);
        EXPECT_NE(renderer.thread, qApp->thread());
        // Frame 25: luma 66 -> grey (66 - 16) * 255 / 219 = 58.
        EXPECT_NEAR(qGreen(renderer.centre), 58, 2);
    }
    EXPECT_TRUE(initInDecoderThread);
    // The main thread waits for the decoder in the middle of playback.
    clock.set(3.0);
    QElapsedTimer t;
    t.start();
    player.unload();
    // ManualClock::waitUntil() gives up after about 1000 ms, so an unload that sat out a whole
    // wait would miss this bound.
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(player.decoderContext(), nullptr);
}
