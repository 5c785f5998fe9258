/*
 * Follows a source's picture to the screen: first the placement rectangle as plain arithmetic,
 * then the pixels read back from the preview's framebuffer, then the bars that clicks toggle. The
 * source is a deck with a known two-colour texture, which also counts its set-ups. The pixel tests
 * need a working OpenGL context and an exposed window, and the work context must report OpenGL as
 * ready before the preview draws a picture.
 */
#include <gtest/gtest.h>

#include <QMutex>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSignalSpy>
#include <QTest>

#include "sources/editor/previewrender.h"
#include "core/workcontext.h"
#include "sources/areasource.h"
#include "sources/decksource.h"

namespace {

// A deck whose picture is a 2 x 2 texture, red on top and blue below, made
// in whatever context the preview hands to its set-up.
class TestDeck : public DeckSource
{
public:
    explicit TestDeck(WorkContext *context)
        : DeckSource(context, QStringLiteral("Deck"), QStringLiteral("deck"))
    {
        // The placement goes by this 16:9 size and not by the 2 x 2 texture: a width of 400 gives
        // a height of 400 * 1080 / 1920 = 225.
        setFrameSize(QSize(1920, 1080));
    }
    AreaSource *currentSource() const override { return nullptr; }
    AreaSource *nextSource() const override { return nullptr; }
    float crossfadeProgress() const override { return 0; }
    float deckFaderValue() const override { return 1; }
    int levelMode() const override { return 0; }
    QString displayName() const override { return name(); }
    QString typeName() const override { return QStringLiteral("Deck"); }
    float fadeLevel() const override { return fade; }
    // Its own texture stands for the clips it has none of.
    bool isGLReady() const override { return AreaSource::isGLReady(); }
    uint texture() const override { return AreaSource::texture(); }
    QSize frameSize() const override { return AreaSource::frameSize(); }
    // The GL calls act on the current context, so the caller must have made the given one current.
    void setupGL(QOpenGLContext *context) override
    {
        ++setups;
        setupContext = context;
        QOpenGLFunctions *gl = context->functions();
        // Rows bottom first, as uploaded pictures are.
        const uchar texels[] = {0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255};
        GLuint t = 0;
        gl->glGenTextures(1, &t);
        gl->glBindTexture(GL_TEXTURE_2D, t);
        // The default minifying filter needs mipmaps, and without them the texture would be
        // incomplete. Nearest sampling also keeps the edge between red and blue sharp, so the
        // tests can probe close to it.
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        // The texture is stored before the source reports ready, because a ready source is drawn
        // from and not set up again.
        setStaticTexture(t);
        setGLReady(true);
    }

    // Read at drawing time, so a test can change it between two grabs.
    float fade = 1.0f;
    int setups = 0;
    QOpenGLContext *setupContext = nullptr;
};

struct PreviewFixture : ::testing::Test
{
    void SetUp() override
    {
        context = std::make_unique<WorkContext>(
            [](const QString &, const QVariant &fallback) { return fallback; });
        context->setOpenGLReady(true);
        deck = std::make_unique<TestDeck>(context.get());
        preview = std::make_unique<PreviewRender>(context.get(), deck.get());
        // The expected rectangles and pixel positions below are worked out for this size.
        preview->resize(400, 300);
        preview->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(preview.get()));
    }
    void TearDown() override
    {
        // The preview was given plain pointers to the deck and the context, so it has to go before
        // them.
        preview.reset();
        deck.reset();
        context.reset();
    }
    QColor at(const QImage &image, int x, int y) { return image.pixelColor(x, y); }

    std::unique_ptr<WorkContext> context;
    std::unique_ptr<TestDeck> deck;
    std::unique_ptr<PreviewRender> preview;
};

// Allows three levels per channel for rounding in the blend and the framebuffer, and ignores
// alpha.
bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 &&
           qAbs(a.blue() - b.blue()) <= 3;
}

const QColor kRed(255, 0, 0), kBlue(0, 0, 255), kGround(26, 26, 26);

} // namespace

TEST(PreviewPlacement, FitsCropsAndZooms)
{
    struct Case
    {
        const char *name;
        bool keep, crop;
        double zoom;
        // In widget coordinates, centred on both axes. Zoom 0.5 turns the fitted 400 x 225 into
        // 200 x 112.5, so x is (400 - 200) / 2 = 100 and y is (300 - 112.5) / 2 = 93.75. Cropping
        // fills the height instead: 300 * 16 / 9 = 533.333 wide, with x at -66.6667. Without the
        // aspect ratio, crop and zoom have no effect.
        QRectF expected;
    } cases[] = {
        {"fit width", true, false, 1.0, {0, 37.5, 400, 225}},
        {"crop fits height", true, true, 1.0, {-66.6667, 0, 533.333, 300}},
        {"zoom 2", true, false, 2.0, {-200, -75, 800, 450}},
        {"zoom half", true, false, 0.5, {100, 93.75, 200, 112.5}},
        {"no aspect fills", false, true, 2.0, {0, 0, 400, 300}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF r = PreviewRender::placement(QSizeF(400, 300), QSizeF(1920, 1080), c.keep,
                                                  c.crop, c.zoom);
        // The table holds thirds rounded to a few digits, so an exact comparison would fail.
        EXPECT_NEAR(r.x(), c.expected.x(), 1e-3);
        EXPECT_NEAR(r.y(), c.expected.y(), 1e-3);
        EXPECT_NEAR(r.width(), c.expected.width(), 1e-2);
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-2);
    }
    // A tall picture in a wide widget fits the height.
    const QRectF tall = PreviewRender::placement(QSizeF(400, 300), QSizeF(100, 200), true, false, 1);
    // Height 300 gives a width of 300 * 100 / 200 = 150, and (400 - 150) / 2 = 125 centres it.
    EXPECT_NEAR(tall.width(), 150, 1e-3);
    EXPECT_NEAR(tall.x(), 125, 1e-3);
    // No frame yet: the whole widget, never a division by zero.
    EXPECT_EQ(PreviewRender::placement(QSizeF(400, 300), QSizeF(0, 0), true, false, 1),
              QRectF(0, 0, 400, 300));
}

TEST_F(PreviewFixture, ShowsTheTextureAtItsPlace)
{
    QImage image = preview->grabFramebuffer();
    // Holds at a device pixel ratio of 1; the positions probed below are framebuffer pixels.
    ASSERT_EQ(image.size(), QSize(400, 300));
    EXPECT_EQ(deck->setups, 1);
    EXPECT_EQ(deck->setupContext, preview->QOpenGLWidget::context()) << "set up in the preview's own context";
    // 400 x 225 at y 37.5: ground above and below, red top half, blue bottom half.
    EXPECT_TRUE(near(at(image, 200, 20), kGround)) << at(image, 200, 20).name().toStdString();
    EXPECT_TRUE(near(at(image, 200, 45), kRed)) << at(image, 200, 45).name().toStdString();
    EXPECT_TRUE(near(at(image, 5, 140), kRed));
    // The picture ends at y 262.5 and its colours meet at 150, so 140 is still red, 255 is blue
    // and 280 lies below it. The x values 5 and 395 show that it spans the whole width.
    EXPECT_TRUE(near(at(image, 395, 255), kBlue));
    EXPECT_TRUE(near(at(image, 200, 280), kGround));

    preview->crop = true;
    image = preview->grabFramebuffer();
    // The cropped picture is 300 high, so the colours now reach the top and bottom edges where the
    // ground was.
    EXPECT_TRUE(near(at(image, 200, 2), kRed));
    EXPECT_TRUE(near(at(image, 200, 297), kBlue));
    EXPECT_EQ(deck->setups, 1) << "a GL-ready source is not set up again";

    // A deck preview is drawn at the deck's fade level over black.
    preview->crop = false;
    deck->fade = 0.5f;
    image = preview->grabFramebuffer();
    // Half of 255 is 127.5, which the tolerance covers. The ground outside the picture does not
    // fade with it.
    EXPECT_TRUE(near(at(image, 200, 45), QColor(128, 0, 0))) << at(image, 200, 45).name().toStdString();
    EXPECT_TRUE(near(at(image, 200, 20), kGround));
}

TEST_F(PreviewFixture, DrawsNothingBeforeTheEditorsGLIsReady)
{
    // The fixture has already reported ready, so this is taken back before the second preview is
    // made.
    context->setOpenGLReady(false);
    TestDeck early(context.get());
    PreviewRender view(context.get(), &early);
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage image = view.grabFramebuffer();
    // The centre of the widget, which a drawn picture would cover.
    EXPECT_TRUE(near(at(image, 200, 150), kGround));
    EXPECT_EQ(early.setups, 0);
}

TEST_F(PreviewFixture, ClicksToggleTheBars)
{
    QSignalSpy clicks(preview.get(), &PreviewRender::clicked);
    EXPECT_FALSE(preview->toolBar->isVisible());
    // A click at y 40 toggles the upper bar and one at y 250 the lower; neither changes the other,
    // and a second click on the same part hides its bar again.
    QTest::mouseClick(preview.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 40));
    EXPECT_TRUE(preview->toolBar->isVisible());
    EXPECT_FALSE(preview->infoBar->isVisible());
    QTest::mouseClick(preview.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 250));
    EXPECT_TRUE(preview->infoBar->isVisible());
    // The bar keeps to the bottom edge over the full width: 300 - 48 = 252.
    EXPECT_EQ(preview->infoBar->geometry(), QRect(0, 252, 400, 48));
    QTest::mouseClick(preview.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 40));
    EXPECT_FALSE(preview->toolBar->isVisible());
    EXPECT_EQ(clicks.count(), 3);
    // This is not the 225 that the deck's 16:9 frame would give.
    EXPECT_EQ(preview->heightForWidth(400), 300);
}
