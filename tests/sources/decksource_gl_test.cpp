/*
 * Draws real decks and a mixer into a 4 x 4 framebuffer and compares one pixel with a blend worked
 * out by hand. The fixture makes one-colour stills from PNG files and keeps them itself, while the
 * tests create the decks and the mixer as locals and empty the decks before they end. Drawing goes
 * over a green ground, so green in the result shows where the ground came through.
 */
#include <gtest/gtest.h>
#include <QImage>
#include <QOpenGLFramebufferObject>
#include <functional>
#include <QTemporaryDir>
#include <QTimeLine>
#include <memory>

#include "params/parameter.h"
#include "render/kovraopenglfunctions.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/imagesource.h"
#include "sources/mixersource.h"
#include "gltestsupport.h"

namespace {

// Decks and a mixer drawn the way previews draw them, into a small
// framebuffer over a green ground.
class GroupDrawTest : public kovra::test::GLFixture
{
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Needs a current GL context, so the base SetUp comes first; `gl` is then ready before the
        // work context gets its address.
        gl.initializeOpenGLFunctions();
        // Answers each settings lookup with the fallback passed in, so no stored setting
        // influences the drawing.
        work = std::make_unique<WorkContext>([](const QString &, const QVariant &f) { return f; });
        work->setSharedContext(&context);
        work->setGLFunctions(&gl);
        fbo = std::make_unique<QOpenGLFramebufferObject>(4, 4);
    }
    void TearDown() override
    {
        // Deleting the framebuffer frees GL objects, so it has to happen before the base TearDown.
        fbo.reset();
        work.reset();
        GLFixture::TearDown();
    }
    // A loaded still of one colour with its texture, kept by the test.
    ImageSource *still(const QColor &colour)
    {
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(colour);
        // The number of stills so far makes the file name unique: c0.png, then c1.png.
        const QString path = dir.filePath(QStringLiteral("c%1.png").arg(stills.size()));
        EXPECT_TRUE(picture.save(path));
        auto *s = new ImageSource(work.get(), path, QString());
        s->load();
        s->setupGL(&context);
        // The test's own reference keeps the count above zero when a deck lets the clip go;
        // deleting is left to the unique_ptr in `stills`.
        s->addReference();
        s->durationParameter()->setValue(4.0);
        s->crossfadeParameter()->setValue(1.0);
        stills.emplace_back(s);
        return s;
    }
    QColor draw(const std::function<void()> &paint)
    {
        fbo->bind();
        // Viewport and projection map the unit square onto the whole framebuffer.
        gl.glViewport(0, 0, 4, 4);
        gl.glMatrixMode(GL_PROJECTION);
        gl.glLoadIdentity();
        gl.glOrtho(0, 1, 0, 1, -1, 1);
        gl.glMatrixMode(GL_MODELVIEW);
        gl.glLoadIdentity();
        gl.glClearColor(0, 1, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        paint();
        // The channels as blended, whatever alpha the blend left.
        uchar rgba[4] = {0, 0, 0, 0};
        // Has to read before the release below, while the framebuffer is still bound.
        gl.glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        fbo->release();
        return QColor(rgba[0], rgba[1], rgba[2]);
    }
    static bool near(const QColor &c, int r, int g, int b)
    {
        return qAbs(c.red() - r) <= 3 && qAbs(c.green() - g) <= 3 && qAbs(c.blue() - b) <= 3;
    }

    QTemporaryDir dir;
    KovraOpenGLFunctions gl;
    std::unique_ptr<WorkContext> work;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    std::vector<std::unique_ptr<ImageSource>> stills;
};

} // namespace

TEST_F(GroupDrawTest, DeckDrawsItsClipAndTheCrossfade)
{
    DeckSource deck(work.get(), QString(), QString());
    EXPECT_TRUE(near(draw([&] { deck.drawTexture(true, 1.0); }), 0, 255, 0)); // empty: nothing
    deck.addSource(still(Qt::red));
    deck.addSource(still(Qt::blue));
    struct Case
    {
        const char *what;
        bool background;
        double opacity;
        int r, g, b;
    };
    // At half opacity over the ground, red and green each give 127.5, so 128, 128, 0. With the
    // background on, black covers the green first and only the red half remains.
    for (const Case &c : {Case{"opaque", true, 1.0, 255, 0, 0}, Case{"half over the ground", false, 0.5, 128, 128, 0},
                          Case{"half over black", true, 0.5, 128, 0, 0}}) {
        SCOPED_TRACE(c.what);
        const QColor got = draw([&] { deck.drawTexture(c.background, c.opacity); });
        EXPECT_TRUE(near(got, c.r, c.g, c.b)) << got.name().toStdString();
    }
    // Half-way through the crossfade the incoming clip lies over the current one.
    deck.start(ActionReason::User);
    // The clip lasts 4 s with a 1 s crossfade, so the fade runs from 3000 to 4000 ms and 3500 is
    // its middle.
    deck.currentSource()->timeLine()->setCurrentTime(3500);
    deck.doAnimation();
    ASSERT_NEAR(deck.crossfadeProgress(), 0.5, 1e-3);
    const QColor mixed = draw([&] { deck.drawTexture(true, 1.0); });
    EXPECT_TRUE(near(mixed, 128, 0, 128)) << mixed.name().toStdString();
    deck.stopAll(ActionReason::Auto);
    deck.clearPlaylist();
}

TEST_F(GroupDrawTest, MixerDrawsBothDecksByTheCrossfader)
{
    DeckSource a(work.get(), QString(), QString());
    DeckSource b(work.get(), QString(), QString());
    a.addSource(still(Qt::red));
    b.addSource(still(Qt::blue));
    // Declared after the decks, so it is destroyed before the two objects whose addresses it is
    // given.
    MixerSource mixer(work.get(), QStringLiteral("MIXER"), QString());
    mixer.setSourceNext(&a);
    // Moves the first deck to the live side, which frees the next side for the second one.
    mixer.switchLR();
    mixer.setSourceNext(&b);
    // Each deck by its share, (1 - crossfader) x fader and crossfader x
    // fader, as slices mix them.
    struct Case
    {
        const char *what;
        double crossfader;
        float faderA, faderB;
        int r, g, b;
    };
    // A quarter over gives 0.75 x 255 = 191 red and 0.25 x 255 = 64 blue. Shares are not scaled up
    // when a fader is down: with the next deck at 0, red stays 191. Live at half gives 0.5 x 0.5 x
    // 255 = 64.
    for (const Case &c : {Case{"live alone", 0.0, 1, 1, 255, 0, 0}, Case{"a quarter over", 0.25, 1, 1, 191, 0, 64},
                          Case{"half way", 0.5, 1, 1, 128, 0, 128}, Case{"next faded out", 0.25, 1, 0, 191, 0, 0},
                          Case{"live faded out", 0.5, 0, 1, 0, 0, 128}, Case{"live at half", 0.5, 0.5f, 1, 64, 0, 128}}) {
        SCOPED_TRACE(c.what);
        mixer.crossfaderParameter()->setValue(c.crossfader);
        a.setFader(c.faderA);
        b.setFader(c.faderB);
        const QColor got = draw([&] { mixer.drawTexture(true, 1.0); });
        EXPECT_TRUE(near(got, c.r, c.g, c.b)) << got.name().toStdString();
    }
    // The stills belong to the fixture and outlive these local decks, so the decks let go of them
    // first.
    a.clearPlaylist();
    b.clearPlaylist();
}
