#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFunctions>
#include <QMutexLocker>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "../platform/avplayer/media_fixture.h"
#include "render/clockcontroller.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/defaultsource.h"
#include "sources/glsync.h"
#include "sources/moviesourceffmpeg.h"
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

namespace {

QVariant fallbackOnly(const QString &, const QVariant &fallback) { return fallback; }

bool waitUntil(const std::function<bool()> &done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}

// The program's own controller (the single instance) with a render context
// shared with the test's. Every rendered frame the render thread reads the
// current texture of the watched source back.
class ControllerFixture : public GLFixture
{
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        work = std::make_unique<WorkContext>(fallbackOnly);
        renderSurface.setFormat(context.format());
        renderSurface.create();
        renderContext.setShareContext(&context);
        ASSERT_TRUE(renderContext.create());
        controller = VSyncBasedClockController::instance(work.get());
        ASSERT_EQ(VSyncBasedClockController::existing(), controller);
        VSyncBasedClockController::OutputHooks hooks;
        hooks.makeCurrent = [this] { return renderContext.makeCurrent(&renderSurface); };
        hooks.renderFrame = [this] {
            if (AreaSource *source = watched.load()) {
                const uint shown = source->currentTexture();
                seenColour = shown ? textureColour(shown, 8, 8) : 0;
                seenTime = source->frameTimeOf(shown);
            }
            if (onFrame)
                onFrame();
            ++frames;
        };
        hooks.releaseGL = [this] {
            renderContext.doneCurrent();
            renderContext.moveToThread(QCoreApplication::instance()->thread());
        };
        hooks.screenRefreshRate = [] { return 60.0; };
        controller->setOutputHooks(hooks);
        controller->setForceFrameRate(false);
        renderContext.moveToThread(controller);
        work->doResumeGUI();
    }

    void TearDown() override
    {
        VSyncBasedClockController::destroyInstance();
        work.reset();
        context.makeCurrent(&surface);
        GLFixture::TearDown();
    }

    // Stops the render thread from reading the source; under the render
    // mutex, so no frame is reading it now.
    void unwatch()
    {
        QMutexLocker lock(work->renderMutex());
        watched = nullptr;
    }

    std::unique_ptr<WorkContext> work;
    QOffscreenSurface renderSurface;
    QOpenGLContext renderContext;
    VSyncBasedClockController *controller = nullptr;
    std::atomic<AreaSource *> watched{nullptr};
    std::atomic<qint64> seenTime{-1};
    std::atomic<QRgb> seenColour{0};
    std::atomic<int> frames{0};
    // Runs on the render thread each frame; set under the render mutex.
    std::function<void()> onFrame;
};

// A producer of 8 x 8 frames on a thread of its own, sharing the test's context.
class FrameProducer
{
public:
    FrameProducer(QOpenGLContext *share, AreaSource *source, QMutex *renderMutex) : m_source(source)
    {
        m_surface.setFormat(share->format());
        m_surface.create();
        m_context.setShareContext(share);
        m_context.create();
        run([&](QOpenGLFunctions *gl) {
            gl->glGenTextures(3, m_textures);
            for (GLuint t : m_textures) {
                gl->glBindTexture(GL_TEXTURE_2D, t);
                gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
                gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            }
            gl->glGenFramebuffers(1, &m_fbo);
            gl->glFinish();
            // As the movie producers do: no frame is drawn meanwhile.
            QMutexLocker lock(renderMutex);
            m_source->setupHandOff(m_textures[0], m_textures[1], m_textures[2]);
        });
    }

    ~FrameProducer()
    {
        run([&](QOpenGLFunctions *gl) {
            gl->glDeleteTextures(3, m_textures);
            gl->glDeleteFramebuffers(1, &m_fbo);
        });
    }

    // Draws one frame of `colour` into the write slot and publishes it.
    void publish(const QColor &colour, qint64 frameTime)
    {
        run([&](QOpenGLFunctions *gl) {
            gl->glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
            gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                       m_source->writeTexture(), 0);
            gl->glViewport(0, 0, 8, 8);
            gl->glClearColor(colour.redF(), colour.greenF(), colour.blueF(), 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
            m_source->publishFrame(frameTime);
        });
    }

private:
    void run(const std::function<void(QOpenGLFunctions *)> &work)
    {
        QThread *thread = QThread::create([&] {
            m_context.makeCurrent(&m_surface);
            work(m_context.functions());
            m_context.doneCurrent();
            m_context.moveToThread(QCoreApplication::instance()->thread());
        });
        m_context.moveToThread(thread);
        thread->start();
        thread->wait();
        delete thread;
    }

    AreaSource *m_source;
    QOffscreenSurface m_surface;
    QOpenGLContext m_context;
    GLuint m_textures[3] = {0, 0, 0};
    GLuint m_fbo = 0;
};

} // namespace

TEST_F(ControllerFixture, PublishedFrameIsTakenByTheControllersOwnTick)
{
    controller->setForceFrameRate(true);
    controller->start();
    {
        TestSource source(work.get(), QStringLiteral("movie"), QString());
        FrameProducer producer(&context, &source, work->renderMutex());
        watched = &source;
        producer.publish(Qt::green, 7);
        // Nothing here ticks the source: only the render loop can take the frame.
        EXPECT_TRUE(waitUntil([&] { return seenTime == 7; })) << "rendered frames: " << frames;
        EXPECT_EQ(seenColour.load(), qRgba(0, 255, 0, 255));
        EXPECT_FALSE(source.isFramePending());
        unwatch();
    }
}

TEST_F(ControllerFixture, APendingFrameWakesTheIdleLoop)
{
    controller->start();
    TestSource source(work.get(), QStringLiteral("movie"), QString());
    FrameProducer producer(&context, &source, work->renderMutex());
    // The start renders one frame; after that the loop waits for a request.
    ASSERT_TRUE(waitUntil([&] { return frames >= 1; }));
    QThread::msleep(50);
    const int idle = frames;
    producer.publish(Qt::red, 1);
    QThread::msleep(100);
    EXPECT_EQ(frames.load(), idle);
    EXPECT_TRUE(source.isFramePending());
    // The next frame finds one still pending and asks the controller for a frame.
    producer.publish(Qt::green, 2);
    EXPECT_TRUE(waitUntil([&] { return frames > idle; }));
}

TEST_F(ControllerFixture, SourcesComeAndGoWhileTheLoopRuns)
{
    controller->setForceFrameRate(true);
    controller->start();
    auto steady = std::make_unique<TestSource>(work.get(), QStringLiteral("steady"), QString());
    auto producer = std::make_unique<FrameProducer>(&context, steady.get(), work->renderMutex());
    watched = steady.get();
    producer->publish(Qt::red, 1);
    ASSERT_TRUE(waitUntil([&] { return seenTime == 1; }));

    // Each of these registers with the running loop and leaves it again; so
    // do sources of another context, as a load's check makes them. A deck
    // owns the device of its own sync item, which goes before the deck's
    // source part does.
    WorkContext away(fallbackOnly);
    QElapsedTimer churn;
    churn.start();
    int made = 0;
    while (churn.elapsed() < 400) {
        std::vector<std::unique_ptr<AreaSource>> batch;
        for (int i = 0; i < 8; ++i) {
            WorkContext *owner = i % 2 ? &away : work.get();
            if (i % 4 < 2)
                batch.push_back(std::make_unique<TestSource>(owner, QStringLiteral("short"), QString()));
            else
                batch.push_back(std::make_unique<DeckSource>(owner, QStringLiteral("deck"), QString()));
        }
        made += int(batch.size());
        QThread::usleep(500);
    }
    EXPECT_GT(made, 0);
    producer->publish(Qt::green, 2);
    EXPECT_TRUE(waitUntil([&] { return seenTime == 2; }));
    EXPECT_EQ(seenColour.load(), qRgba(0, 255, 0, 255));
    unwatch();

    // The source outlives the controller.
    VSyncBasedClockController::destroyInstance();
    producer.reset();
    steady.reset();
}

TEST_F(ControllerFixture, HostTickHooksTakeTheControllersPlace)
{
    QList<AreaSource *> added, removed;
    kovra::SourcesHost host;
    host.addTickReceiver = [&](AreaSource *s) { added.append(s); };
    host.removeTickReceiver = [&](AreaSource *s) { removed.append(s); };
    kovra::test::HostScope scope(host);
    controller->setForceFrameRate(true);
    controller->start();
    auto source = std::make_unique<TestSource>(work.get(), QStringLiteral("hooked"), QString());
    const int start = frames;
    ASSERT_TRUE(waitUntil([&] { return frames >= start + 5; }));
    EXPECT_EQ(source->rateMeter().count(), 0);
    AreaSource *const raw = source.get();
    source.reset();
    EXPECT_EQ(added, QList<AreaSource *>{raw});
    EXPECT_EQ(removed, QList<AreaSource *>{raw});
}

// Two movies on one bus channel, drawn by the program's own controller: the
// lead's frame waits for its follower, so each drawn pair shows one moment,
// and no frame waits longer than the agreement allows.
TEST_F(ControllerFixture, SynchronisedMoviePairIsDrawnOnEqualFrames)
{
    const QString copy = kovra::av::test::mediaDir() + "/numbered_follower.mp4";
    if (!QFile::exists(copy))
        ASSERT_TRUE(QFile::copy(kovra::av::test::numberedClip(), copy));
    work->setSharedContext(&context);
    // The sources' waits run between a slot connected before they exist and
    // one connected after.
    QElapsedTimer elapsed;
    elapsed.start();
    std::atomic<qint64> waitStart{0}, waited{0};
    QObject::connect(controller, &VSyncBasedClockController::beforeRender, controller,
                     [&] { waitStart = elapsed.nsecsElapsed(); }, Qt::DirectConnection);
    controller->setForceFrameRate(true);
    controller->start();
    {
        kovra::test::TestSyncDevice masterDevice(1, true, true);
        kovra::test::TestSyncDevice followerDevice(1, true, false);
        MovieSourceFFmpeg lead(work.get(), kovra::av::test::numberedClip(), QString());
        MovieSourceFFmpeg follower(work.get(), copy, QString());
        QObject::connect(controller, &VSyncBasedClockController::beforeRender, controller,
                         [&] { waited = elapsed.nsecsElapsed() - waitStart; }, Qt::DirectConnection);
        lead.load();
        follower.load();
        ASSERT_TRUE(waitUntil([&] {
            return lead.isLoaded() && lead.isFirstFrameReady() && follower.isLoaded() && follower.isFirstFrameReady();
        }, 10000));
        ASSERT_NE(lead.attachSyncDevice(&masterDevice), nullptr);
        ASSERT_NE(follower.attachSyncDevice(&followerDevice), nullptr);

        struct Drawn
        {
            qint64 lead, follower;
            qint64 waitNs;
        };
        QMutex drawnMutex;
        std::vector<Drawn> drawn;
        {
            QMutexLocker lock(work->renderMutex());
            onFrame = [&] {
                const qint64 a = lead.frameTimeOf(lead.currentTexture());
                const qint64 b = follower.frameTimeOf(follower.currentTexture());
                if (a < 0 || b < 0 || !lead.isPlaying())
                    return;
                QMutexLocker drawnLock(&drawnMutex);
                drawn.push_back({a, b, waited});
            };
        }
        lead.start(ActionReason::User);
        ASSERT_TRUE(waitUntil([&] { return lead.isPlaying() && follower.isPlaying(); }));
        const auto distinctLeadFrames = [&] {
            QMutexLocker lock(&drawnMutex);
            int n = 0;
            for (size_t i = 0; i < drawn.size(); ++i)
                n += i == 0 || drawn[i].lead != drawn[i - 1].lead;
            return n;
        };
        EXPECT_TRUE(waitUntil([&] { return distinctLeadFrames() >= 40; }, 10000)) << distinctLeadFrames();
        {
            QMutexLocker lock(work->renderMutex());
            onFrame = {};
        }
        // A follower late past the whole allowance is drawn as it stands,
        // and a frame that lands between the lead's check and the hand-over
        // is taken unchecked: a busy machine makes a few such pairs (more
        // than 1 in 20 under a full parallel test run). Pairs
        // drawn apart as a rule mean the lead does not wait for its group.
        const qint64 allowanceNs = qint64(AreaSource::kAgreementChecks) * AreaSource::kAgreementSleepMs * 1000000;
        int early = 0;
        qint64 longest = 0;
        for (const Drawn &d : drawn) {
            if (d.lead != d.follower && d.waitNs < allowanceNs)
                ++early;
            longest = std::max(longest, d.waitNs);
        }
        // Without the wait, pairs drawn apart are the rule, not 1 in 10.
        EXPECT_LE(early * 10, int(drawn.size())) << early << " unequal pairs of " << drawn.size();
        // The allowance, plus what a busy scheduler adds to its sleeps: the
        // wait is bounded, however late the follower is.
        EXPECT_LE(longest, allowanceNs + 60 * 1000000) << "a frame waited " << longest / 1000 << " us";
        lead.unload();
        follower.unload();
    }
}
