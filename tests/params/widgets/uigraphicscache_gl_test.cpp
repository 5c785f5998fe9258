/*
 * Tests a cache that paints items into OpenGL textures and hands out texture ids, on offscreen
 * contexts and with a clock the tests move by hand. Items with equal keys share a texture within a
 * context, idle entries expire, and textures are deleted in the context they belong to. The cache
 * is one shared instance, so the fixture empties it before and after each test.
 */
#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <memory>

#include "params/widgets/uigraphicscache.h"

namespace {

// The key joins text, colour and size, so two objects that agree in all three count as one look.
// The text is never drawn and only tells keys apart. The paints counter shows whether the cache
// really drew the item or reused a texture.
class Label : public UIGraphicsItem
{
public:
    Label(QString text, QColor fill, QSize size = QSize(16, 8))
        : m_text(std::move(text))
        , m_fill(fill)
        , m_size(size)
    {
    }
    QByteArray key() const override
    {
        return m_text.toUtf8() + '|' + QByteArray::number(m_fill.rgba()) + '|' +
               QByteArray::number(m_size.width()) + 'x' + QByteArray::number(m_size.height());
    }
    QSize size() const override { return m_size; }
    void paint(QPainter *painter) override
    {
        ++paints;
        painter->fillRect(QRect(QPoint(), m_size), m_fill);
    }
    int paints = 0;

private:
    QString m_text;
    QColor m_fill;
    QSize m_size;
};

struct Context
{
    Context()
    {
        context.create();
        // The surface takes the format the context really got from create(), since makeCurrent
        // needs the two to be compatible.
        surface.setFormat(context.format());
        surface.create();
    }
    bool makeCurrent() { return context.makeCurrent(&surface); }
    QOpenGLContext context;
    QOffscreenSurface surface;
};

// The colour of texel (0, 0), read through a framebuffer in the current context.
QColor texel(GLuint texture)
{
    QOpenGLFunctions *f = QOpenGLContext::currentContext()->functions();
    GLuint fbo = 0;
    f->glGenFramebuffers(1, &fbo);
    f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Zeroed so that a failed read yields transparent black instead of random bytes.
    uchar c[4] = {};
    f->glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, c);
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    f->glDeleteFramebuffers(1, &fbo);
    return QColor(c[0], c[1], c[2], c[3]);
}

struct CacheFixture : ::testing::Test
{
    CacheFixture()
    {
        cache->cleanup(true);
        cache->setClock([this] { return now; });
    }
    ~CacheFixture() override
    {
        if (QOpenGLContext *c = QOpenGLContext::currentContext())
            c->doneCurrent();
        cache->cleanup(true);
        // The clock refers to this fixture, but the cache outlives it, so the clock must be taken
        // out before now is gone.
        cache->setClock(nullptr);
    }
    UIGraphicsCache *cache = UIGraphicsCache::instance();
    qint64 now = 1000000;
};

TEST_F(CacheFixture, PaintsOncePerLookAndKeepsUsedTextures)
{
    Context gl;
    ASSERT_TRUE(gl.makeCurrent());
    QOpenGLFunctions *f = gl.context.functions();
    Label red(QStringLiteral("A"), Qt::red);
    Label twin(QStringLiteral("A"), Qt::red);
    Label green(QStringLiteral("A"), Qt::green);
    const GLuint t1 = cache->textureId(&red);
    ASSERT_NE(t1, 0u);
    EXPECT_EQ(cache->textureId(&twin), t1);
    EXPECT_EQ(red.paints, 1);
    EXPECT_EQ(twin.paints, 0);
    const GLuint t2 = cache->textureId(&green);
    EXPECT_NE(t2, t1);
    EXPECT_EQ(green.paints, 1);
    EXPECT_EQ(texel(t1), QColor(255, 0, 0, 255));
    EXPECT_EQ(texel(t2), QColor(0, 255, 0, 255));

    // Asked for every 179 s, the red one stays; the green one goes after 180 s idle.
    for (int i = 0; i < 3; ++i) {
        now += 179000;
        cache->textureId(&red);
        cache->cleanup();
    }
    // The green entry survives the first round at 179 s idle and falls in the second at 358 s. The
    // red one is asked for before each cleanup, so its idle time starts again at 0.
    EXPECT_EQ(cache->count(), 1);
    EXPECT_TRUE(f->glIsTexture(t1));
    EXPECT_FALSE(f->glIsTexture(t2));
    now += 180000;
    cache->cleanup(false);
    // The limit itself still counts as fresh: 180000 ms idle stays, one more millisecond expires.
    EXPECT_EQ(cache->count(), 1);
    now += 1;
    cache->cleanup(false);
    EXPECT_EQ(cache->count(), 0);
    EXPECT_FALSE(f->glIsTexture(t1));

    Label empty(QStringLiteral("E"), Qt::blue, QSize(0, 8));
    // A width of 0 leaves nothing to paint, so the answer is 0, the id that names no texture.
    EXPECT_EQ(cache->textureId(&empty), 0u);
}

TEST_F(CacheFixture, TexturesAreDeletedInTheirOwnContext)
{
    Context a;
    Context b; // not shared with a
    ASSERT_TRUE(a.makeCurrent());
    Label label(QStringLiteral("L"), Qt::blue);
    const GLuint texture = cache->textureId(&label);
    ASSERT_NE(texture, 0u);
    ASSERT_TRUE(b.makeCurrent());
    // Another group gets its own texture of the same look.
    const GLuint inB = cache->textureId(&label);
    EXPECT_NE(inB, 0u);
    EXPECT_EQ(label.paints, 2);
    EXPECT_EQ(cache->count(), 2);

    // One call has to clear both contexts: it must make a current to delete its texture and then
    // restore b. Ids of unshared contexts may be the same number, so each is checked in its own
    // context.
    cache->cleanup(true);
    EXPECT_EQ(QOpenGLContext::currentContext(), &b.context);
    EXPECT_FALSE(b.context.functions()->glIsTexture(inB));
    ASSERT_TRUE(a.makeCurrent());
    EXPECT_FALSE(a.context.functions()->glIsTexture(texture));
    EXPECT_EQ(cache->count(), 0);
}

TEST_F(CacheFixture, EntriesOfADestroyedContextAreDropped)
{
    {
        Context gone;
        ASSERT_TRUE(gone.makeCurrent());
        Label label(QStringLiteral("G"), Qt::white);
        ASSERT_NE(cache->textureId(&label), 0u);
        gone.context.doneCurrent();
    }
    // The count is already 0 before any cleanup: the end of the context itself removed its
    // entries.
    EXPECT_EQ(cache->count(), 0);
    cache->cleanup(true);
}

TEST_F(CacheFixture, NoContextNoTexture)
{
    Label label(QStringLiteral("N"), Qt::white);
    EXPECT_EQ(cache->textureId(&label), 0u);
    // Without a current context the cache gives up before painting.
    EXPECT_EQ(label.paints, 0);
}

} // namespace
