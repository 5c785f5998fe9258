// The camera surface built with AddressSanitizer: frames whose lines are
// longer than their pixels (odd-width RGB24) must be read within their bytes.
#include <gtest/gtest.h>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>

#include "core/workcontext.h"
#include "sources/cameracapture2source.h"
#include "gltestsupport.h"

// Qt and the GL driver keep caches to the end of the process.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

namespace {

class CameraSurfaceTest : public kovra::test::GLFixture
{
protected:
    WorkContext work{[](const QString &, const QVariant &f) { return f; }};
};

} // namespace

// Camera frames reach the write texture with their own bytes per line.
TEST_F(CameraSurfaceTest, UploadsFramesExactlyAndDropsThemWhileStopped)
{
    CameraCapture2Source::setCameraLister([] {
        return QList<QPair<QByteArray, QString>>{{"/dev/video0", "Front"}, {"/dev/video1", "Front"}, {"/dev/video2", "Back"}};
    });
    const QMap<QString, QByteArray> cameras = CameraCapture2Source::availableCameras();
    EXPECT_EQ(cameras.keys(), (QStringList{"Back", "Front"}));
    EXPECT_EQ(cameras.value("Front"), QByteArray("/dev/video1"));
    EXPECT_EQ(CameraCapture2Source::directoryDescription("/dev/video0"), QStringLiteral("Front"));

    CameraCapture2Source camera(&work, QString(), QString::fromLatin1(QByteArray("/dev/video2").toBase64()));
    EXPECT_EQ(camera.displayName(), QStringLiteral("Camera: Back"));
    EXPECT_EQ(camera.sourceType(), 5);
    ASSERT_TRUE(camera.createTextures());
    CameraFrameBuffer surface(nullptr, &camera);
    ASSERT_TRUE(surface.start(QVideoSurfaceFormat(QSize(642, 3), QVideoFrame::Format_RGB24)));

    struct Case
    {
        QVideoFrame::PixelFormat format;
        int bytes;
        int padding; // bytes after each row's pixels
    } cases[] = {{QVideoFrame::Format_RGB24, 3, 0}, {QVideoFrame::Format_RGB24, 3, 6}, {QVideoFrame::Format_RGB24, 3, 1},
                 {QVideoFrame::Format_BGR24, 3, 0}, {QVideoFrame::Format_BGR24, 3, 6}, {QVideoFrame::Format_RGB32, 4, 0},
                 {QVideoFrame::Format_BGR32, 4, 8}};
    const int w = 642, h = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("%1 + %2").arg(c.format).arg(c.padding).toStdString());
        // Tight rows of an odd width (1926 bytes: no multiple of 4), and
        // padded ones; each row its own colour.
        const int stride = w * c.bytes + c.padding;
        QVideoFrame frame(stride * h, QSize(w, h), stride, c.format);
        ASSERT_TRUE(frame.map(QAbstractVideoBuffer::WriteOnly));
        const QRgb rows[3] = {qRgb(200, 10, 30), qRgb(5, 220, 40), qRgb(60, 70, 250)};
        for (int y = 0; y < h; ++y) {
            uchar *line = frame.bits() + stride * y;
            for (int x = 0; x < w; ++x) {
                const QRgb p = x == w - 1 ? qRgb(255, 255, 255) : rows[y];
                uchar *px = line + x * c.bytes;
                switch (c.format) {
                case QVideoFrame::Format_RGB24: px[0] = qRed(p), px[1] = qGreen(p), px[2] = qBlue(p); break;
                case QVideoFrame::Format_BGR24: px[0] = qBlue(p), px[1] = qGreen(p), px[2] = qRed(p); break;
                case QVideoFrame::Format_RGB32: *reinterpret_cast<quint32 *>(px) = 0xFF000000u | p; break;
                default: // 0xBBGGRRff as a word
                    *reinterpret_cast<quint32 *>(px) =
                        (quint32(qBlue(p)) << 24) | (quint32(qGreen(p)) << 16) | (quint32(qRed(p)) << 8) | 0xFF;
                }
            }
            memset(line + w * c.bytes, 0x7F, size_t(c.padding)); // padding must not show
        }
        frame.unmap();

        camera.takeNewFrame();
        camera.stop(ActionReason::Mixer); // no reference: stopped, frames dropped
        const uint before = camera.writeTexture();
        EXPECT_TRUE(surface.present(frame));
        EXPECT_EQ(camera.writeTexture(), before);
        EXPECT_FALSE(camera.isFramePending());

        camera.createTextures();
        camera.start(ActionReason::Mixer);
        const uint target = camera.writeTexture();
        EXPECT_TRUE(surface.present(frame));
        EXPECT_EQ(camera.frameSize(), QSize(w, h));
        for (int y = 0; y < h; ++y) {
            EXPECT_EQ(textureColour(target, w, h, 0, y) & 0xFFFFFF, rows[y] & 0xFFFFFF) << y;
            EXPECT_EQ(textureColour(target, w, h, w - 2, y) & 0xFFFFFF, rows[y] & 0xFFFFFF) << y;
            EXPECT_EQ(textureColour(target, w, h, w - 1, y) & 0xFFFFFF, 0xFFFFFFu) << y;
        }
    }
    // A frame that cannot be mapped into the texture is skipped.
    QVideoFrame odd(16, QSize(4, 4), 4, QVideoFrame::Format_YUV420P);
    EXPECT_TRUE(surface.present(odd));
    EXPECT_EQ(camera.frameSize(), QSize(w, h));
    CameraCapture2Source::setCameraLister({});
}
