/*
 * Renders video frames through a QPainterVideoSurface on an offscreen OpenGL context and checks
 * the pixels read back from a framebuffer. The fixture keeps one context current for the length of
 * a test, and paintInto() draws the surface into a fresh framebuffer and returns the result as an
 * image. The format test gets both its raw input and its RGB reference from FFmpeg, then measures
 * how far the painted image is from that reference. The other tests feed frames of one plain value
 * and follow the surface through start, present, setReady and stop, with the fill colour, the
 * error and the frameChanged count as evidence.
 */
#include "platform/qtplayer/paintervideosurface.h"
#include "../avplayer/media_fixture.h"
#include "support/pixels.h"

#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QSignalSpy>
#include <gtest/gtest.h>

using kovra::av::test::mediaDir;
using kovra::av::test::runFFmpeg;

namespace {

// Gives the tests a current OpenGL context without a window. The surfaces under test hold a
// pointer to that context, so they are local to the test bodies and are gone before TearDown()
// releases it.
class SurfaceGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The offscreen surface takes its format before create(), and it must exist before
        // makeCurrent() can use it. A failed ASSERT here keeps the test body from running.
        offscreen.setFormat(QSurfaceFormat::defaultFormat());
        offscreen.create();
        ASSERT_TRUE(context.create());
        ASSERT_TRUE(context.makeCurrent(&offscreen));
    }
    void TearDown() override { context.doneCurrent(); }

    // What the surface paints over a framebuffer of `size`.
    QImage paintInto(QPainterVideoSurface &surface, const QSize &size)
    {
        // Needs the context to be current, which it is since SetUp().
        QOpenGLFramebufferObject fbo(size);
        fbo.bind();
        QOpenGLFunctions *gl = context.functions();
        gl->glViewport(0, 0, size.width(), size.height());
        // Blue is none of the colours the surface is expected to fill with, so an area it leaves
        // untouched cannot pass for a fill.
        gl->glClearColor(0, 0, 1, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        // No QPainter is given: with a GL context set, the surface draws into the framebuffer
        // bound above.
        surface.paint(nullptr, QRectF(QPointF(0, 0), size));
        fbo.release();
        // toImage() returns the rows from top to bottom, and RGB888 stores three bytes per pixel
        // in the order R, G, B. That is the layout difference() compares with FFmpeg's rgb24.
        return fbo.toImage().convertToFormat(QImage::Format_RGB888);
    }

    QOffscreenSurface offscreen;
    QOpenGLContext context;
};

// Copies the bytes into a frame with a buffer of its own. The buffer is exactly bytes.size() long,
// whatever the size and format would need, which lets a test build a frame that is too short. If
// mapping fails, the frame comes back with its contents unset.
QVideoFrame frameOf(const QByteArray &bytes, const QSize &size, int bytesPerLine,
                    QVideoFrame::PixelFormat format)
{
    QVideoFrame frame(bytes.size(), size, bytesPerLine, format);
    if (frame.map(QAbstractVideoBuffer::WriteOnly)) {
        memcpy(frame.bits(), bytes.constData(), size_t(bytes.size()));
        frame.unmap();
    }
    return frame;
}

// The largest and the mean difference from an RGB24 reference.
std::pair<int, double> difference(const QImage &image, const QByteArray &rgb24)
{
    const int w = image.width(), h = image.height();
    // A reference of the wrong length, an empty one included, gives 256. Two bytes can differ by
    // 255 at most, so the caller's limits fail and nothing is read past the end.
    if (rgb24.size() != w * h * 3)
        return {256, 256.0};
    int max = 0;
    qint64 sum = 0;
    for (int y = 0; y < h; ++y) {
        // QImage pads its rows to four bytes, so each row is fetched on its own, while the
        // reference rows follow one another without a gap.
        const uchar *ours = image.constScanLine(y);
        const uchar *theirs = reinterpret_cast<const uchar *>(rgb24.constData()) + y * w * 3;
        for (int i = 0; i < w * 3; ++i) {
            const int d = std::abs(int(ours[i]) - int(theirs[i]));
            max = std::max(max, d);
            sum += d;
        }
    }
    return {max, double(sum) / (w * h * 3)};
}

// Rows of `width` bytes per plane repacked to `stride`, planes reordered.
QByteArray repack(const QByteArray &in, const QList<QPair<int, int>> &planes /* width, rows */,
                  const QList<int> &strides, const QList<int> &order)
{
    QList<QByteArray> out;
    // Runs on through the input across all planes, as their rows lie there without padding. The
    // new order is applied only after every plane has been cut out.
    int at = 0;
    for (int p = 0; p < planes.size(); ++p) {
        QByteArray plane;
        for (int r = 0; r < planes[p].second; ++r) {
            QByteArray row = in.mid(at, planes[p].first);
            // Zero bytes fill the row up to the stride: a chroma row of 959 bytes with stride 960
            // gets one.
            row.append(strides[p] - planes[p].first, '\0');
            plane += row;
            at += planes[p].first;
        }
        out << plane;
    }
    QByteArray result;
    for (int p : order)
        result += out[p];
    return result;
}

} // namespace

TEST_F(SurfaceGLTest, PaintedFramesMatchFFmpegsConversion)
{
    // How the raw bytes are rearranged before they go into the frame; None hands them over as
    // read.
    enum Repack { None, YV12Padded, PackYUV444 };
    const struct {
        const char *name;
        // The 32-bit Qt formats are words with blue in the lowest byte, so on a little-endian
        // machine their bytes match bgr0 and bgra.
        const char *ffmpegFormat;
        QSize size;
        QVideoFrame::PixelFormat format;
        // Stride of the first plane: 64 pixels take 64 bytes of luma, 192 bytes at three bytes a
        // pixel or 256 at four.
        int bytesPerLine;
        Repack repack;
        QVideoSurfaceFormat::YCbCrColorSpace space;
        // Cases that leave out the last value get this plain conversion.
        const char *referenceFilter = "format=rgb24";
    } cases[] = {
        {"yuv420p", "yuv420p", {64, 48}, QVideoFrame::Format_YUV420P, 64, None, QVideoSurfaceFormat::YCbCr_BT601},
        // Rows padded to 1920 (chroma 960) and the V plane first.
        {"yv12", "yuv420p", {1918, 16}, QVideoFrame::Format_YV12, 1920, YV12Padded, QVideoSurfaceFormat::YCbCr_BT601},
        {"rgb32", "bgr0", {64, 48}, QVideoFrame::Format_RGB32, 256, None, QVideoSurfaceFormat::YCbCr_Undefined},
        {"argb32", "bgra", {64, 48}, QVideoFrame::Format_ARGB32, 256, None, QVideoSurfaceFormat::YCbCr_Undefined},
        {"bgr24", "bgr24", {64, 48}, QVideoFrame::Format_BGR24, 192, None, QVideoSurfaceFormat::YCbCr_Undefined},
        {"yuv444", "yuv444p", {64, 48}, QVideoFrame::Format_YUV444, 192, PackYUV444, QVideoSurfaceFormat::YCbCr_BT601},
        {"jpeg", "yuvj420p", {64, 48}, QVideoFrame::Format_YUV420P, 64, None, QVideoSurfaceFormat::YCbCr_JPEG},
        // Interleaved chroma, U first and V first; compared with the planar
        // conversion, whose co-sited chroma FFmpeg's own NV12 path blends.
        {"nv12", "nv12", {64, 48}, QVideoFrame::Format_NV12, 64, None, QVideoSurfaceFormat::YCbCr_BT601,
         "format=yuv420p,format=rgb24"},
        {"nv21", "nv21", {64, 48}, QVideoFrame::Format_NV21, 64, None, QVideoSurfaceFormat::YCbCr_BT601,
         "format=yuv420p,format=rgb24"},
        {"bt709", "yuv420p", {64, 48}, QVideoFrame::Format_YUV420P, 64, None, QVideoSurfaceFormat::YCbCr_BT709,
         "scale=in_color_matrix=bt709,format=rgb24"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int w = c.size.width(), h = c.size.height();
        const QString size = QString("%1x%2").arg(w).arg(h);
        const QString raw = mediaDir() + "/surface_" + c.name + ".raw";
        // The source lasts 0.04 s at 25 frames a second, which is the single frame asked for.
        ASSERT_TRUE(runFFmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25:d=0.04", "-frames:v", "1",
                               "-pix_fmt", c.ffmpegFormat, "-f", "rawvideo", raw}));
        // The reference is converted from the raw file just written, so both sides start from the
        // same bytes, chroma subsampling included.
        QByteArray reference;
        ASSERT_TRUE(runFFmpeg({"-f", "rawvideo", "-pix_fmt", c.ffmpegFormat, "-s", size, "-i", raw,
                               "-vf", c.referenceFilter, "-f", "rawvideo", "-"},
                              &reference));
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        if (c.repack == YV12Padded) {
            // For 1918 by 16 the planes are 1918 by 16 luma and twice 959 by 8 chroma; the strides
            // 1920 and 960 add two bytes and one byte a row. The order {0, 2, 1} then puts V
            // before U.
            bytes = repack(bytes, {{w, h}, {(w + 1) / 2, h / 2}, {(w + 1) / 2, h / 2}},
                           {c.bytesPerLine, c.bytesPerLine / 2, c.bytesPerLine / 2}, {0, 2, 1});
        } else if (c.repack == PackYUV444) {
            // Three planes become one with the bytes Y, U, V for each pixel. The U of pixel 1 is
            // read at w * h + 1 and written at 1 * 3 + 1 = 4.
            QByteArray packed(w * h * 3, '\0');
            for (int i = 0; i < w * h; ++i)
                for (int p = 0; p < 3; ++p)
                    packed[i * 3 + p] = bytes[p * w * h + i];
            bytes = packed;
        }
        QVideoSurfaceFormat format(c.size, c.format);
        format.setYCbCrColorSpace(c.space);
        // A new surface for each case, so nothing from the previous format carries over.
        QPainterVideoSurface surface;
        surface.setGLContext(&context);
        ASSERT_TRUE(surface.start(format)) << surface.error();
        ASSERT_TRUE(surface.present(frameOf(bytes, c.size, c.bytesPerLine, c.format))) << surface.error();
        const auto [max, mean] = difference(paintInto(surface, c.size), reference);
        // The two conversions may round differently, so small errors pass. The limit on the mean
        // also catches a slight shift of the whole picture, such as 2 in every byte, which the
        // maximum alone would let through.
        EXPECT_LE(max, 6);
        EXPECT_LT(mean, 1.5);
        surface.stop();
    }
}

// The fill tells the state of the surface: red before start() and after stop(), green when started
// but still without a frame. The second half sets no GL context and paints with a QPainter, where
// the started surface without a frame gives black.
TEST_F(SurfaceGLTest, FillsWithoutAFrame)
{
    const QSize size(16, 16);
    QPainterVideoSurface surface;
    surface.setGLContext(&context);
    EXPECT_EQ(paintInto(surface, size).pixelColor(8, 8), QColor(Qt::red));
    ASSERT_TRUE(surface.start(QVideoSurfaceFormat(size, QVideoFrame::Format_YUV420P)));
    EXPECT_EQ(paintInto(surface, size).pixelColor(8, 8), QColor(Qt::green));
    surface.stop();
    EXPECT_EQ(paintInto(surface, size).pixelColor(8, 8), QColor(Qt::red));

    QPainterVideoSurface generic;
    ASSERT_TRUE(generic.start(QVideoSurfaceFormat(size, QVideoFrame::Format_RGB32)));
    QImage image(size, QImage::Format_RGB32);
    // Blue first, so that the black expected below can only come from paint().
    image.fill(Qt::blue);
    {
        // The painter has a block of its own, so it has finished with the image before the pixel
        // is read.
        QPainter painter(&image);
        generic.paint(&painter, QRectF(0, 0, 16, 16));
    }
    EXPECT_EQ(image.pixelColor(8, 8), QColor(Qt::black));
    // Generic painting of a frame.
    QByteArray white(16 * 16 * 4, char(0xff));
    ASSERT_TRUE(generic.present(frameOf(white, size, 64, QVideoFrame::Format_RGB32)));
    {
        QPainter painter(&image);
        generic.paint(&painter, QRectF(0, 0, 16, 16));
    }
    EXPECT_EQ(image.pixelColor(8, 8), QColor(Qt::white));
    // The generic painter has no YUV path.
    EXPECT_FALSE(generic.isFormatSupported(QVideoSurfaceFormat(size, QVideoFrame::Format_YUV420P)));
}

// Two unsuitable frames end differently: one of the right size with too few bytes is refused and
// the surface stays active, while one of another size stops it.
TEST_F(SurfaceGLTest, RefusesShortFramesAndStopsOnAnotherSize)
{
    const QSize size(64, 48);
    QPainterVideoSurface surface;
    surface.setGLContext(&context);
    ASSERT_TRUE(surface.start(QVideoSurfaceFormat(size, QVideoFrame::Format_YUV420P)));
    // Luma and one chroma plane only: the V plane would be read past the end.
    const QByteArray shortFrame(64 * 48 + 32 * 24, char(100));
    // A full frame takes 3072 + 768 + 768 = 4608 bytes; this one has 3840.
    EXPECT_FALSE(surface.present(frameOf(shortFrame, size, 64, QVideoFrame::Format_YUV420P)));
    EXPECT_EQ(surface.error(), QAbstractVideoSurface::IncorrectFormatError);
    EXPECT_TRUE(surface.isActive());
    // Green shows that the refused frame was not kept for painting.
    EXPECT_EQ(paintInto(surface, size).pixelColor(8, 8), QColor(Qt::green));

    // 1536 bytes are a complete 32 by 32 frame, so only its size is at odds with the started
    // format.
    const QByteArray other(32 * 32 * 3 / 2, char(100));
    EXPECT_FALSE(surface.present(frameOf(other, {32, 32}, 32, QVideoFrame::Format_YUV420P)));
    EXPECT_FALSE(surface.isActive());
    // Stopped, a frame is dropped without failing the stream.
    QSignalSpy announced(&surface, &QPainterVideoSurface::frameChanged);
    EXPECT_TRUE(surface.present(frameOf(other, {32, 32}, 32, QVideoFrame::Format_YUV420P)));
    EXPECT_EQ(surface.error(), QAbstractVideoSurface::StoppedError);
    EXPECT_EQ(announced.count(), 0);
}

// Until the player re-arms the surface, newer frames replace the one waiting
// and are accepted without a second announcement.
TEST_F(SurfaceGLTest, FramesBeforeTheReArmReplaceTheWaitingOne)
{
    const QSize size(16, 16);
    QPainterVideoSurface surface;
    surface.setGLContext(&context);
    ASSERT_TRUE(surface.start(QVideoSurfaceFormat(size, QVideoFrame::Format_RGB32)));
    QSignalSpy announced(&surface, &QPainterVideoSurface::frameChanged);
    const QByteArray black(16 * 16 * 4, char(0));
    QByteArray white(16 * 16 * 4, char(0xff));
    // Black first and white second, so the painted colour tells which of the two was kept.
    ASSERT_TRUE(surface.present(frameOf(black, size, 64, QVideoFrame::Format_RGB32)));
    ASSERT_TRUE(surface.present(frameOf(white, size, 64, QVideoFrame::Format_RGB32)));
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(paintInto(surface, size).pixelColor(8, 8), QColor(Qt::white));
    // Painting does not re-arm; the player does.
    ASSERT_TRUE(surface.present(frameOf(black, size, 64, QVideoFrame::Format_RGB32)));
    EXPECT_EQ(announced.count(), 1);
    // Re-arming allows one more announcement, which comes with the next frame presented.
    surface.setReady(true);
    ASSERT_TRUE(surface.present(frameOf(white, size, 64, QVideoFrame::Format_RGB32)));
    EXPECT_EQ(announced.count(), 2);
}
