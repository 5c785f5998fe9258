/*
 * Checks the colour generator through pixels read back from its texture and through its static
 * geometry functions. The GL tests set parameters by their OSC name and read a texel straight
 * afterwards, so a change has to show in the texture by the next read. The fixture installs a host
 * reporting a 320 x 200 output, which gradients take as their picture size, while a solid colour
 * stays at 16 x 16. The last test needs no GL and calls the size and axis functions directly.
 */
#include <gtest/gtest.h>
#include <QOpenGLFunctions>

#include "params/parameter.h"
#include "core/workcontext.h"
#include "sources/colorgensource.h"
#include "gltestsupport.h"
#include "sourcestestsupport.h"

namespace {

// The tests use the result unchecked, so the name passed must match a parameter's OSC name
// exactly.
Parameter *param(ColorGenSource &s, const QString &osc)
{
    for (Parameter *p : s.parameters())
        if (p->oscName() == osc)
            return p;
    return nullptr;
}

class ColorGenTest : public kovra::test::GLFixture
{
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        kovra::SourcesHost host;
        // Captures the fixture and reads `output` when called, so the size reported is the
        // member's value at that moment.
        host.outputSize = [this] { return output; };
        scope = std::make_unique<kovra::test::HostScope>(host);
    }
    void TearDown() override
    {
        scope.reset();
        GLFixture::TearDown();
    }
    QRgb texel(ColorGenSource &s, int x, int y)
    {
        // Asks for the picture size on each read, because switching the gradient on or off changes
        // it between two reads.
        return textureColour(s.currentTexture(), s.pictureSize().width(), s.pictureSize().height(), x, y);
    }

    QSize output{320, 200};
    std::unique_ptr<kovra::test::HostScope> scope;
};

} // namespace

TEST_F(ColorGenTest, SolidColourIsDrawnIntoASmallTextureOnEveryChange)
{
    ColorGenSource s(nullptr, QStringLiteral("COLORGEN"), QString());
    EXPECT_EQ(s.frameSize(), output);
    EXPECT_FALSE(s.delayedRelease());
    s.setupGL(&context);
    ASSERT_TRUE(s.isGLReady());
    EXPECT_EQ(s.pictureSize(), QSize(16, 16));
    EXPECT_NE(s.currentTexture(), 0u);
    EXPECT_TRUE(colourNear(texel(s, 8, 8), qRgba(0, 0, 0, 255), 1));
    EXPECT_TRUE(s.infoText().endsWith(QStringLiteral("#000000"))) << s.infoText().toStdString();

    param(s, "brightness")->setValue(1.0);
    EXPECT_TRUE(colourNear(texel(s, 3, 3), qRgba(255, 255, 255, 255), 1));
    // Red at half lightness, half transparent: alpha replaces, not blends
    // (the painter stores it premultiplied).
    param(s, "saturation")->setValue(1.0);
    param(s, "brightness")->setValue(0.5);
    param(s, "alpha")->setValue(0.5);
    const QRgb red = texel(s, 15, 15);
    // Pure red is 255, and premultiplied by alpha 0.5 it is stored as 127.5, hence 128 give or
    // take 2. The name from firstColor() below stays #ff0000, without the alpha scaling.
    EXPECT_NEAR(qRed(red), 128, 2);
    EXPECT_LT(qGreen(red), 5);
    EXPECT_NEAR(qAlpha(red), 128, 2);
    EXPECT_EQ(s.firstColor().name(), QStringLiteral("#ff0000"));
    EXPECT_FALSE(s.preview().isNull());
}

TEST_F(ColorGenTest, GradientsFollowTheOutputSizeAndTheirAxis)
{
    ColorGenSource s(nullptr, QStringLiteral("COLORGEN"), QString());
    s.setupGL(&context);
    param(s, "brightness")->setValue(1.0); // white first, black second
    param(s, "gradient")->setValue(true);
    ASSERT_EQ(s.pictureSize(), output);
    EXPECT_TRUE(s.infoText().endsWith(QStringLiteral("#ffffff - #000000"))) << s.infoText().toStdString();
    const int w = output.width(), h = output.height();
    // Linear at 0.5: first colour at the right, second at the left; the
    // axis is half the diagonal long each way, so the ends lie outside.
    QPointF start, final;
    // The conical angle is not needed here, and null is accepted for it.
    ColorGenSource::gradientAxis(output, 0.5, &start, &final, nullptr);
    for (int x : {0, w / 4, w / 2, w - 1}) {
        // Position of the pixel centre along the axis, 0 at the start and 1 at the end. For 320 x
        // 200 the axis runs from about x = 348.7 to -28.7, so column 0 gives t = 0.92 and a red of
        // about 20, and column 319 about 235.
        const double t = (start.x() - (x + 0.5)) / (start.x() - final.x());
        EXPECT_NEAR(qRed(texel(s, x, h / 2)), 255.0 * (1.0 - t), 4) << x;
    }
    // A quarter turn more: the axis runs vertically, the row is flat.
    param(s, "gradientparam")->setValue(0.75);
    EXPECT_NEAR(qRed(texel(s, 0, h / 4)), qRed(texel(s, w - 1, h / 4)), 3);
    EXPECT_GT(qAbs(qRed(texel(s, w / 2, 0)) - qRed(texel(s, w / 2, h - 1))), 40);
    // Radial at 0.5: the second colour is reached at the corners.
    param(s, "gradienttype")->setValue(1);
    param(s, "gradientparam")->setValue(0.5);
    EXPECT_GT(qRed(texel(s, w / 2, h / 2)), 240);
    EXPECT_LT(qRed(texel(s, 0, 0)), 10);
    EXPECT_LT(qRed(texel(s, w - 1, h - 1)), 10);
    // Back to a solid colour: the small texture again.
    param(s, "gradient")->setValue(false);
    EXPECT_EQ(s.pictureSize(), QSize(16, 16));
    EXPECT_TRUE(colourNear(texel(s, 1, 1), qRgba(255, 255, 255, 255), 1));
}

TEST(ColorGenGeometry, FramebufferSizesAndGradientAxis)
{
    struct Case
    {
        bool gradient;
        // Without a gradient the frame is ignored. With one, a width of 4096 is kept and 4097 is
        // halved, rounding up: 4097 x 1001 becomes 2049 x 501.
        QSize frame, expected;
    } cases[] = {
        {false, {5000, 2000}, {16, 16}},  {true, {5000, 2000}, {2500, 1000}}, {true, {4096, 2160}, {4096, 2160}},
        {true, {4097, 1001}, {2049, 501}}, {true, {1280, 720}, {1280, 720}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ColorGenSource::framebufferSize(c.gradient, c.frame), c.expected) << c.frame.width();

    QPointF start, final;
    double conical = -1;
    ColorGenSource::gradientAxis(QSize(200, 100), 0.5, &start, &final, &conical);
    EXPECT_GT(start.x(), final.x());
    EXPECT_DOUBLE_EQ(start.y(), 50.0);
    // The angle is the parameter times 360 degrees: 0.5 gives 180, and 0.75 gives 270 below.
    EXPECT_DOUBLE_EQ(conical, 180.0);
    ColorGenSource::gradientAxis(QSize(200, 100), 0.75, &start, &final, &conical);
    EXPECT_NEAR(start.x(), 100.0, 1e-9);
    EXPECT_LT(start.y(), final.y()); // 90 degrees counter-clockwise: up on the screen
    EXPECT_NEAR(conical, 270.0, 1e-9);
}
