#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFunctions>
#include <QThread>

#include "sources/defaultsource.h"
#include "sources/glsync.h"
#include "sourcestestsupport.h"
#include "gltestsupport.h"

using kovra::test::GLFixture;
using kovra::test::TestSource;

namespace {

// Producer: three textures of its own context, each frame cleared to a colour.
struct Producer
{
    QOffscreenSurface surface;
    QOpenGLContext context;
    GLuint textures[3] = {0, 0, 0};
    GLuint fbo = 0;
};

} // namespace

TEST_F(GLFixture, TwoFramesBeforeATakeHandOverOnlyTheNewest)
{
    TestSource source(nullptr, QStringLiteral("movie"), QString());
    Producer producer;
    producer.surface.setFormat(context.format());
    producer.surface.create();
    producer.context.setShareContext(&context);
    ASSERT_TRUE(producer.context.create());

    qint64 secondPublishMs = -1;
    bool fencesSupported = false;
    QThread *thread = QThread::create([&] {
        ASSERT_TRUE(producer.context.makeCurrent(&producer.surface));
        fencesSupported = kovra::GLFence::isSupported();
        QOpenGLFunctions *gl = producer.context.functions();
        gl->glGenTextures(3, producer.textures);
        for (GLuint t : producer.textures) {
            gl->glBindTexture(GL_TEXTURE_2D, t);
            gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        }
        gl->glGenFramebuffers(1, &producer.fbo);
        source.setupHandOff(producer.textures[0], producer.textures[1], producer.textures[2]);
        const QColor colours[2] = {Qt::red, Qt::green};
        for (int frame = 0; frame < 2; ++frame) {
            gl->glBindFramebuffer(GL_FRAMEBUFFER, producer.fbo);
            gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                       source.writeTexture(), 0);
            gl->glViewport(0, 0, 8, 8);
            gl->glClearColor(colours[frame].redF(), colours[frame].greenF(), colours[frame].blueF(), 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
            QElapsedTimer timer;
            timer.start();
            source.publishFrame(100 + frame);
            if (frame == 1)
                secondPublishMs = timer.elapsed();
        }
        producer.context.doneCurrent();
        producer.context.moveToThread(QCoreApplication::instance()->thread());
    });
    producer.context.moveToThread(thread);
    thread->start();
    thread->wait();
    delete thread;

    EXPECT_TRUE(fencesSupported);
    // The render thread was late: the producer waited its 10 ms, then replaced the frame.
    EXPECT_GE(secondPublishMs, 9);
    ASSERT_TRUE(source.isFramePending());
    source.beginMasterRender();
    EXPECT_FALSE(source.isFramePending());
    const uint shown = source.currentTexture();
    EXPECT_EQ(source.frameTimeOf(shown), 101);
    EXPECT_EQ(textureColour(shown, 8, 8), qRgba(0, 255, 0, 255));
    // Nothing new: the next rendered frame keeps it.
    source.beginMasterRender();
    EXPECT_EQ(source.currentTexture(), shown);
    EXPECT_EQ(source.rateMeter().count(), 2);

    ASSERT_TRUE(producer.context.makeCurrent(&producer.surface));
    producer.context.functions()->glDeleteTextures(3, producer.textures);
    producer.context.functions()->glDeleteFramebuffers(1, &producer.fbo);
    producer.context.doneCurrent();
    context.makeCurrent(&surface);
}

TEST_F(GLFixture, StaticTextureStaysWhenAFrameIsTaken)
{
    TestSource source(nullptr, QStringLiteral("still"), QString());
    source.setupHandOff(11, 12, 13);
    source.setStaticTexture(42);
    source.publishFrame(1);
    source.takeNewFrame();
    EXPECT_EQ(source.currentTexture(), 42u);
    EXPECT_FALSE(source.isFramePending());
}

TEST_F(GLFixture, HandOffOffCountsRenderedFrames)
{
    TestSource source(nullptr, QStringLiteral("still"), QString());
    for (int i = 0; i < 3; ++i)
        source.beginMasterRender();
    EXPECT_EQ(source.rateMeter().count(), 3);
    EXPECT_EQ(source.currentTexture(), 0u);
}

TEST_F(GLFixture, DefaultSourcesShareOnePatternTexture)
{
    DefaultSource a(nullptr, QStringLiteral("a"), QString());
    DefaultSource b(nullptr, QStringLiteral("b"), QString());
    a.setupGL(&context);
    QOpenGLTexture *shared = DefaultSource::sharedPatternTexture();
    ASSERT_NE(shared, nullptr);
    b.setupGL(&context);
    EXPECT_EQ(DefaultSource::sharedPatternTexture(), shared);
    EXPECT_EQ(a.texture(), b.texture());
    EXPECT_NE(a.texture(), 0u);
    EXPECT_TRUE(b.isGLReady() || a.isGLReady());
    // Row 0 of the texture is the pattern's bottom row (mirrored on upload),
    // with straight alpha.
    const QImage pattern = DefaultSource::patternImage(QSize(1024, 1024));
    for (const QPoint at : {QPoint(0, 0), QPoint(100, 40), QPoint(1000, 900)})
        EXPECT_TRUE(colourNear(textureColour(a.texture(), 1024, 1024, at.x(), at.y()),
                               pattern.pixelColor(at.x(), 1023 - at.y()).rgba(), 2))
            << at.x() << "," << at.y();
}
