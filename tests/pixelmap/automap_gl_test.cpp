// The automap screen on the X server, read back pixel by pixel: the camera
// picture from its frame texture, and the sensor's points in live view.
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>

#include "app/style/theme.h"
#include "fakecamera.h"
#include "pixelmap/automapscreen.h"
#include "pixelmaptestsupport.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

const QColor kColours[2][4] = {
    {QColor(220, 30, 20), QColor(20, 200, 40), QColor(30, 40, 210), QColor(230, 220, 10)},
    {QColor(10, 120, 230), QColor(240, 120, 20), QColor(120, 20, 160), QColor(200, 200, 200)},
};

// Quadrants top left, top right, bottom left, bottom right in the given
// scheme; rows bottom first when bottomToTop.
QVideoFrame quadrantFrame(QSize size, int scheme, bool bottomToTop, bool rgb24)
{
    QImage image(size, rgb24 ? QImage::Format_RGB888 : QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, kColours[scheme][(y < size.height() / 2 ? 0 : 2) + (x < size.width() / 2 ? 0 : 1)]);
    if (bottomToTop)
        image = image.mirrored(false, true);
    return QVideoFrame(image);
}

bool near(QColor got, QColor want, int tolerance = 3)
{
    return std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
           std::abs(got.blue() - want.blue()) <= tolerance;
}

std::string text(QColor c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString();
}

struct AutomapScreenGlTest : ::testing::Test
{
    ProjectFixture fx;
    FakeCameraBackend camera;
    AutoMapSensor *sensor = nullptr;
    std::unique_ptr<AutomapScreen> screen;

    void SetUp() override
    {
        kovra::platform::setCameraBackend(&camera);
        sensor = new AutoMapSensor(&fx.wc);
        screen = std::make_unique<AutomapScreen>(sensor, nullptr);
        screen->resize(720, 560);
        screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }
    void TearDown() override
    {
        screen.reset();
        delete sensor;
        kovra::platform::setCameraBackend(nullptr);
    }
    // The widget as it paints now, in widget pixels.
    QImage grab()
    {
        QImage image = screen->grabFramebuffer();
        image.setDevicePixelRatio(1);
        return image.scaled(screen->size());
    }
    // The colour at (u, v) of the picture rectangle.
    static QColor at(const QImage &image, const QRectF &picture, double u, double v)
    {
        return image.pixelColor((picture.topLeft() + QPointF(u * picture.width(), v * picture.height())).toPoint());
    }
};

TEST_F(AutomapScreenGlTest, TheCameraPictureIsDrawnUprightFromItsTexture)
{
    const struct
    {
        QSize size;
        bool rgb24;
        bool bottomToTop;
    } cases[] = {
        {QSize(640, 480), false, false},
        {QSize(640, 480), false, true},
        {QSize(320, 240), true, false},
        {QSize(322, 240), true, true}, // lines padded by two bytes
    };
    screen->setThreshold(0); // no pixel of the pictures is gated
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << (c.rgb24 ? " rgb24" : " rgb32")
                                        << (c.bottomToTop ? " bottom to top" : ""));
        std::atomic<int> scheme{0};
        const QVideoFrame frames[2] = {quadrantFrame(c.size, 0, c.bottomToTop, c.rgb24),
                                       quadrantFrame(c.size, 1, c.bottomToTop, c.rgb24)};
        camera.bottomToTop = c.bottomToTop;
        camera.frames = [&] { return frames[scheme.load()]; };
        screen->captureChanged(QStringLiteral("Fake camera"));
        ASSERT_TRUE(screen->isCameraOpen());
        ASSERT_TRUE(waitFor([&] { return screen->frameBuffer()->frameNumber() > 10; }, 20000));
        for (int s = 0; s < 2; ++s) {
            if (s == 1) {
                // A new frame replaces the texture's picture.
                scheme = 1;
                const int from = screen->frameBuffer()->frameNumber();
                ASSERT_TRUE(waitFor([&] { return screen->frameBuffer()->frameNumber() > from + 2; }, 20000));
            }
            const QImage image = grab();
            EXPECT_EQ(screen->frameSize(), c.size);
            const QRectF picture = screen->pictureRect();
            EXPECT_NEAR(picture.height(), screen->height() - 32, 1);
            for (int q = 0; q < 4; ++q) {
                const QColor got = at(image, picture, q % 2 ? 0.75 : 0.25, q / 2 ? 0.75 : 0.25);
                EXPECT_TRUE(near(got, kColours[s][q])) << "scheme " << s << " quadrant " << q << ": " << text(got);
            }
            EXPECT_EQ(image.pixelColor(4, 4), QColor(Qt::black)) << "outside the picture";
        }
        screen->stopCamera();
        camera.frames = nullptr;
    }
}

TEST_F(AutomapScreenGlTest, LiveViewFillsEachPointWithItsNodesColour)
{
    // Points in unit coordinates, y up, away from the corner markers.
    QVector<SensorNode> nodes;
    for (const QPointF p : {QPointF(0.25, 0.7), QPointF(0.5, 0.4), QPointF(0.75, 0.6)}) {
        SensorNode n;
        n.position = p;
        nodes << n;
    }
    sensor->appendFoundPoints(nodes);
    PixelMappingElement e;
    e.elementId = 1;
    e.pixelCount = 3;
    screen->setMappedElements({{qHash(e), e}});
    // Beside the point's cross, inside its circle.
    const auto fillOf = [&](const QImage &image, int i) {
        const QRectF picture = screen->pictureRect();
        const QPointF p = nodes[i].position;
        const QPointF centre = picture.topLeft() + QPointF(p.x() * picture.width(), (1 - p.y()) * picture.height());
        return image.pixelColor((centre + QPointF(6, 6)).toPoint());
    };

    QImage image = grab();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(near(fillOf(image, i), kovra::theme::Control, 2)) << i << ": " << text(fillOf(image, i));

    // Two samples for three points: the last has none yet.
    screen->liveView = true;
    screen->setLiveColours({qRgb(230, 40, 20), qRgba(20, 210, 60, 0)});
    image = grab();
    EXPECT_TRUE(near(fillOf(image, 0), QColor(230, 40, 20), 2)) << text(fillOf(image, 0));
    EXPECT_TRUE(near(fillOf(image, 1), QColor(20, 210, 60), 2)) << "opaque: " << text(fillOf(image, 1));
    EXPECT_TRUE(near(fillOf(image, 2), Qt::black, 2)) << text(fillOf(image, 2));

    screen->setLiveColours({qRgb(1, 2, 3), qRgb(40, 50, 250), qRgb(250, 250, 0)});
    image = grab();
    EXPECT_TRUE(near(fillOf(image, 1), QColor(40, 50, 250), 2)) << text(fillOf(image, 1));
    EXPECT_TRUE(near(fillOf(image, 2), QColor(250, 250, 0), 2)) << text(fillOf(image, 2));

    // The hovered point keeps its live colour; out of live view it is accent.
    const QRectF picture = screen->pictureRect();
    const QPoint second = (picture.topLeft() + QPointF(0.5 * picture.width(), 0.6 * picture.height())).toPoint();
    QTest::mouseMove(screen.get(), second);
    image = grab();
    EXPECT_TRUE(near(fillOf(image, 1), QColor(40, 50, 250), 2)) << text(fillOf(image, 1));
    screen->liveView = false;
    image = grab();
    EXPECT_TRUE(near(fillOf(image, 1), kovra::theme::Selected, 2)) << text(fillOf(image, 1));
    EXPECT_TRUE(near(fillOf(image, 2), kovra::theme::Control, 2)) << text(fillOf(image, 2));
}

TEST_F(AutomapScreenGlTest, CornerMarkersShowWhichCornerTheyAre)
{
    PixelMappingElement e;
    e.elementId = 1;
    screen->setMappedElements({{qHash(e), e}});
    const QImage image = grab();
    const QRectF picture = screen->pictureRect();
    // Corners top left, top right, bottom right, bottom left; on each a
    // pixel of its image's stroke (white) and of its bare marker (green),
    // relative to the marker's centre.
    const struct
    {
        QPointF at;
        QPoint stroke, bare;
    } corners[] = {
        {picture.topLeft(), {-6, 0}, {6, 4}},
        {picture.topRight(), {6, 0}, {-6, 4}},
        {picture.bottomRight(), {6, 0}, {-6, -4}},
        {picture.bottomLeft(), {-6, 0}, {6, -4}},
    };
    for (int i = 0; i < 4; ++i) {
        const QPoint c = corners[i].at.toPoint();
        const QColor stroke = image.pixelColor(c + corners[i].stroke), bare = image.pixelColor(c + corners[i].bare);
        EXPECT_TRUE(near(stroke, Qt::white, 10)) << i << ": " << text(stroke);
        EXPECT_TRUE(near(bare, kovra::theme::Activepoint, 2)) << i << ": " << text(bare);
    }
}

} // namespace
