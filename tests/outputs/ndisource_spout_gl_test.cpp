// The NDI source and the texture-sharing output and source with the
// in-process fakes of their runtimes: the NDI loopback serving frames of
// chosen sizes, and a sharing kit whose senders' textures live in the
// canvas's share group.
#include <gtest/gtest.h>
#include <QColor>
#include <QDataStream>
#include <QMutexLocker>
#include <QOpenGLExtraFunctions>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/storeblock.h"
#include "outputs/ndisource.h"
#include "outputs/screenwindow2.h"
#include "outputs/spoutdestination.h"
#include "outputs/spoutsource.h"
#include "outputtestsupport.h"
#include "params/selectorparameter.h"
#include "platform/ndiruntime.h"
#include "platform/spoutkit.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "core/workcontext.h"
#include "support/pixels.h"
#include "support/testutil.h"

namespace kovra::test {
namespace {

using platform::FakeNdiRuntime;
using platform::FakeSpoutBackend;

// Pixels of a texture, bottom row first, as RGBA bytes.
std::vector<uchar> readTexture(uint texture, QSize size)
{
    QOpenGLExtraFunctions *f = QOpenGLContext::currentContext()->extraFunctions();
    // The buffer starts zeroed and stays so when the framebuffer turns out incomplete, so a
    // texture that cannot be read comes back as black with alpha 0. ConnectsThenShowsEachNewSize
    // relies on this: a red of 0 means to it that no numbered frame is there yet. With four bytes
    // a pixel the rows also meet OpenGL's default pack alignment of 4, so no padding has to be
    // counted for odd widths.
    std::vector<uchar> pixels(size_t(size.width()) * size.height() * 4, 0);
    GLuint fbo = 0;
    f->glGenFramebuffers(1, &fbo);
    f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        f->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Binds framebuffer 0, not the one bound before the call, so a caller that was drawing into
    // its own framebuffer has to bind it again.
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    f->glDeleteFramebuffers(1, &fbo);
    return pixels;
}

// Row y counts in the order the rows were read, and alpha is dropped. In a picture 640 wide, x 320
// and y 10 start at byte (10 * 640 + 320) * 4 = 26880. Nothing is range-checked, so x and y must
// lie inside the size the buffer was read with.
QColor pixel(const std::vector<uchar> &pixels, QSize size, int x, int y)
{
    const uchar *p = pixels.data() + (size_t(y) * size.width() + x) * 4;
    return QColor(p[0], p[1], p[2]);
}

// Needs a current context and hands the caller a texture name to delete, as publish does after
// sending.
uint colourTexture(QSize size, const QColor &colour)
{
    QOpenGLFunctions *f = QOpenGLContext::currentContext()->functions();
    std::vector<uchar> pixels(size_t(size.width()) * size.height() * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = uchar(colour.red());
        pixels[i + 1] = uchar(colour.green());
        pixels[i + 2] = uchar(colour.blue());
        pixels[i + 3] = 255;
    }
    GLuint t = 0;
    f->glGenTextures(1, &t);
    f->glBindTexture(GL_TEXTURE_2D, t);
    // The default minifying filter expects mipmaps. With level 0 alone the texture would count as
    // incomplete and sample as black, so a filter without mipmaps is set.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    pixels.data());
    f->glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// ---- NDI source ----

class NdiSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::installNdiRuntime(runtime);
        runtime->setSources({{"HOST (Camera 1)", "10.0.0.2:5961"}, {"HOST (Camera 2)", "10.0.0.2:5962"}});
        // The tests call takeNewFrame and readTexture directly on this thread, and readTexture
        // takes whichever context is current.
        rig.canvas.makeCurrent(&rig.canvasSurface);
    }
    void TearDown() override
    {
        // The callback installed by a test captures a list on that test's stack. It is shared by
        // all sources, so it must be gone before the next test can trigger it.
        NDISource::setPreviewUpdate({});
        platform::installNdiRuntime(nullptr);
    }

    // The test keeps its own share of the runtime, so it can still ask about receivers after
    // installNdiRuntime(nullptr) took the runtime out of use, which SenderNotFound does in its
    // second round.
    std::shared_ptr<FakeNdiRuntime> runtime = std::make_shared<FakeNdiRuntime>();
    OutputRig rig;
};

// "Connecting..." until the first frame, then the frame's size; a frame of
// a new size re-allocates the textures; the console hears of each size on
// the main thread; unloading ends the reader before it is deleted.
TEST_F(NdiSourceTest, ConnectsThenShowsEachNewSize)
{
    QList<QThread *> previewThreads;
    // The list is filled without a lock. That holds as long as the calls come on the main thread,
    // which the loop near the end of the test checks.
    NDISource::setPreviewUpdate([&](AreaSource *) { previewThreads << QThread::currentThread(); });
    NDISource source(rig.context.get(), QStringLiteral("NDISOURCE"), QStringLiteral("HOST (Camera 2)"));
    EXPECT_EQ(source.displayName(), QStringLiteral("NDI: HOST (Camera 2)"));
    EXPECT_EQ(source.sourceType(), 16);
    EXPECT_EQ(source.infoText(), QString());
    source.setupGL(&rig.canvas);
    source.load();
    ASSERT_NE(source.reader(), nullptr);
    EXPECT_TRUE(source.isLoaded());
    EXPECT_EQ(source.infoText(), QStringLiteral("Connecting..."));
    source.start(ActionReason::User);
    ASSERT_TRUE(waitFor([&] { return runtime->receiverSenderName() == "HOST (Camera 2)"; }));
    // A connected receiver is not enough to leave this state: no frame size is served yet, so no
    // picture can have arrived.
    EXPECT_EQ(source.infoText(), QStringLiteral("Connecting..."));

    // The second size differs in both directions and has an odd number of rows, so textures kept
    // from the first round cannot pass.
    for (QSize size : {QSize(640, 360), QSize(1000, 601)}) {
        SCOPED_TRACE(size.width());
        runtime->setServedFrameSize(size);
        const QString tail = QStringLiteral("\n%1 x %2").arg(size.width()).arg(size.height());
        ASSERT_TRUE(waitFor([&] { return source.infoText().endsWith(tail); })) << source.infoText().toStdString();
        EXPECT_EQ(source.frameSize(), size);
        // The newest frame, whole: every pixel carries its frame's number.
        ASSERT_TRUE(waitFor([&] {
            // Each round takes the newest frame first and reads afterwards. A red of 0 is the
            // zeroed buffer of a failed read or an empty texture. The first, middle and last pixel
            // must agree: a picture uploaded in part would mix two frame numbers, for instance at
            // (0, 0) and (639, 359).
            source.takeNewFrame();
            const std::vector<uchar> pixels = readTexture(source.currentTexture(), size);
            const QColor first = pixel(pixels, size, 0, 0);
            return first.red() != 0 && pixel(pixels, size, size.width() - 1, size.height() - 1) == first
                   && pixel(pixels, size, size.width() / 2, size.height() / 2) == first;
        }));
    }
    // One call is due for each of the two sizes, and they may come later than the info text, hence
    // the wait.
    ASSERT_TRUE(waitFor([&] { return previewThreads.size() >= 2; }));
    for (QThread *t : previewThreads)
        EXPECT_EQ(t, QThread::currentThread());

    source.stop(ActionReason::User);
    source.unload();
    EXPECT_EQ(source.reader(), nullptr);
    EXPECT_FALSE(source.isLoaded());
    EXPECT_TRUE(runtime->receiverSenderName().isEmpty()); // the receiver was destroyed
}

// Atomic because the message handler sets it on whichever thread logs, while the releaser thread
// polls it.
std::atomic<bool> overrunTold{false};
QtMessageHandler previousHandler = nullptr;

// Qt takes a plain function as message handler, one that can capture nothing, so the flag and the
// earlier handler live outside the test.
void watchOverrun(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The phrase has to stay in step with the message the source writes: the releaser lifts the
    // hold on this flag alone, and unload waits until the hold is lifted.
    if (text.contains(QStringLiteral("does not end in time")))
        overrunTold = true;
    if (previousHandler)
        previousHandler(type, context, text);
}

// A reader stuck in a capture past the stop wait is waited for, not
// deleted while it runs: unloading returns once it has ended.
TEST_F(NdiSourceTest, UnloadWaitsForAStalledReader)
{
    NDISource source(rig.context.get(), QStringLiteral("NDISOURCE"), QStringLiteral("HOST (Camera 1)"));
    source.setupGL(&rig.canvas);
    source.load();
    source.start(ActionReason::User);
    runtime->holdCaptures(true);
    // The reader must already sit in a held capture when unload begins. Otherwise it could end
    // within the stop wait, and the long wait would not be tried.
    ASSERT_TRUE(waitFor([&] { return runtime->heldCaptures() > 0; }));
    // The flag outlives the test, so a repeated run would find it set and release the reader too
    // early. It is cleared before the handler goes in and before the releaser starts.
    overrunTold = false;
    previousHandler = qInstallMessageHandler(watchOverrun);
    // Released only once the source said it waits on past its stop wait.
    std::thread releaser([this] {
        while (!overrunTold)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        runtime->holdCaptures(false);
    });
    QElapsedTimer clock;
    clock.start();
    // Blocks this thread until the reader has ended, which is why the release comes from a thread
    // of its own. The handler stays installed until that thread is joined, as the releaser depends
    // on what it reports.
    source.unload();
    releaser.join();
    qInstallMessageHandler(previousHandler);
    // An unload quicker than the stop wait would mean that the stall never outlasted it.
    EXPECT_GE(clock.elapsed(), NDISource::kStopWaitMs);
    EXPECT_EQ(source.reader(), nullptr);
    EXPECT_FALSE(source.isLoaded());
}

// The name must match byte for byte: another case is not found, no receiver
// is made and the info says so; without a runtime the same.
TEST_F(NdiSourceTest, SenderNotFound)
{
    for (bool withRuntime : {true, false}) {
        SCOPED_TRACE(withRuntime);
        // The second round runs with no fake installed, yet the fixture's runtime object lives on
        // and can still be asked below.
        if (!withRuntime)
            platform::installNdiRuntime(nullptr);
        NDISource source(rig.context.get(), QStringLiteral("NDISOURCE"), QStringLiteral("host (camera 1)"));
        source.setupGL(&rig.canvas);
        source.load();
        source.start(ActionReason::User);
        // Frames are on offer, so a missing picture can only come from the name, "host (camera 1)"
        // against the listed "HOST (Camera 1)".
        runtime->setServedFrameSize(QSize(64, 64));
        EXPECT_TRUE(source.infoText().endsWith(QStringLiteral("\nThe sender not found."))) << source.infoText().toStdString();
        // Leaves time for a late connection to show itself. Without the pause the checks below
        // would repeat the state just after start.
        QTest::qWait(100);
        EXPECT_TRUE(runtime->receiverSenderName().isEmpty());
        EXPECT_TRUE(source.infoText().endsWith(QStringLiteral("\nThe sender not found.")));
        source.unload();
    }
}

// ---- Texture sharing ----

const QColor kTop(220, 30, 30);
// Each colour is the other with red and blue exchanged, 190 apart in both channels. With a
// tolerance of 12, a picture upside down or with its channels swapped cannot pass for the right
// one.
const QColor kBottom(30, 30, 220);

class SpoutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::installSpoutBackend(backend);
        rig.canvas.makeCurrent(&rig.canvasSurface);
    }
    void TearDown() override
    {
        // Textures can be deleted only while a context of their share group is current, and
        // rendering in a test may have changed the current one, so it is set again before the
        // backend is dropped.
        rig.canvas.makeCurrent(&rig.canvasSurface);
        platform::installSpoutBackend(nullptr);
    }

    // A sender of the kit showing one colour at `size`.
    void publish(platform::SpoutKit &kit, QSize size, const QColor &colour)
    {
        // colourTexture creates its texture in the current context, so the canvas is made current
        // for each picture. The assertion below ends just this helper, not the test that called
        // it.
        rig.canvas.makeCurrent(&rig.canvasSurface);
        const uint t = colourTexture(size, colour);
        ASSERT_TRUE(kit.sendTexture(t, GL_TEXTURE_2D, unsigned(size.width()), unsigned(size.height()), false, 0));
        rig.canvas.functions()->glDeleteTextures(1, &t);
    }

    std::shared_ptr<FakeSpoutBackend> backend = std::make_shared<FakeSpoutBackend>();
    OutputRig rig;
};

// The output shares the output window's picture under the project's
// caption, top row first; deactivating releases the sender.
TEST_F(SpoutTest, DestinationSharesTheOutput)
{
    // Slice rectangles count y from the bottom, so the one starting at 0.5 is the upper half and
    // carries kTop.
    rig.addImageSlice(QRectF(0, 0.5, 1, 0.5), kTop);
    rig.addImageSlice(QRectF(0, 0, 1, 0.5), kBottom);
    rig.project->setTargetSize(QSize(640, 360));
    rig.project->setCaption(QStringLiteral("Show"));
    ScreenWindow2 *window = rig.start();
    ASSERT_NE(window, nullptr);
    window->setWindowRect(QRect(0, 0, 640, 360));
    window->show();
    ASSERT_TRUE(waitFor([&] {
        rig.controller->requestFrame();
        return window->isExposed();
    }));
    rig.context->setSetupComplete(true);
    SpoutDestination destination(rig.context.get(), window);
    EXPECT_EQ(destination.type(), 6);
    EXPECT_FALSE(destination.outputSize().isValid());
    destination.activate();
    {
        // The list is changed under the render mutex, so a frame being rendered does not meet it
        // half changed.
        QMutexLocker lock(rig.context->renderMutex());
        rig.context->destinations().append(&destination);
    }
    const QByteArray name("KOVRA 2 DX11:Show");
    ASSERT_TRUE(waitFor([&] {
        rig.renderFrames(1, 2000);
        // Two sends show that the output goes on after its first frame under the same name.
        return backend->sender(name).sends >= 2;
    }));
    EXPECT_EQ(backend->senderNames(), QList<QByteArray>{name});
    EXPECT_EQ(backend->sender(name).size, QSize(640, 360));
    EXPECT_TRUE(backend->lastDX9Compatible());
    EXPECT_FALSE(backend->lastDX9());
    {
        // The mutex is held over the read so that no frame is sent into the texture meanwhile. Row
        // 10 is near the start of the buffer and shows kTop, row 350 of 360 shows kBottom: the
        // shared texture holds its top row first, the reverse of OpenGL's usual order. The list is
        // emptied in the same lock because the destination lives on this stack and must not be
        // reached by a later frame.
        QMutexLocker lock(rig.context->renderMutex());
        rig.canvas.makeCurrent(&rig.canvasSurface);
        const std::vector<uchar> pixels = readTexture(backend->sender(name).texture, QSize(640, 360));
        EXPECT_TRUE(near(pixel(pixels, QSize(640, 360), 320, 10), kTop, 12));
        EXPECT_TRUE(near(pixel(pixels, QSize(640, 360), 320, 350), kBottom, 12));
        rig.context->destinations().clear();
    }
    destination.deactivate();
    EXPECT_FALSE(backend->hasSender(name));
    EXPECT_FALSE(destination.isActive());
    // The first argument picks the DX9 prefix in place of DX11; the caption follows the colon in
    // both.
    EXPECT_EQ(SpoutDestination::senderNameFor(true, QStringLiteral("Show")), QByteArray("KOVRA 2 DX9:Show"));
}

// A timer-driven source: unconnected it polls once a second; connected at
// "25" every 40 ms and at "60" every 17 ms; a sender growing from 1280 x 720
// to 1920 x 1080 re-allocates the textures and the new picture arrives.
TEST_F(SpoutTest, SourceFollowsTheSender)
{
    std::unique_ptr<platform::SpoutKit> sender = backend->create();
    SpoutSource source(rig.context.get(), QStringLiteral("CAM"), QString());
    EXPECT_EQ(source.displayName(), QStringLiteral("Spout: CAM"));
    EXPECT_EQ(source.resolutionParameter()->toString(), QStringLiteral("1280x720"));
    EXPECT_TRUE(source.resolutionParameter()->isReadOnly());
    // The value is an index into the rates, not a rate: 3 stands for "25" and gives 1000 / 25 = 40
    // ms, 1 stands for "60" and gives 1000 / 60 = 16.7, set as 17 ms.
    source.fpsParameter()->setValue(3); // "25"
    source.setupGL(&rig.canvas);
    source.load();
    source.start(ActionReason::User);
    EXPECT_TRUE(source.refreshTimer()->isActive());
    EXPECT_EQ(source.refreshTimer()->interval(), 1000);
    // Shorter than one poll period of 1000 ms, so the source is still waiting at its slow rate.
    QTest::qWait(50);
    EXPECT_FALSE(source.isConnected());
    EXPECT_EQ(source.refreshTimer()->interval(), 1000);

    ASSERT_TRUE(sender->createSender("CAM", 1280, 720, 0));
    publish(*sender, QSize(1280, 720), kTop);
    EXPECT_EQ(SpoutSource::senderNames(), QStringList{QStringLiteral("CAM")});
    // The source notices the sender on one of its polls a second apart, so the limit is far above
    // one period.
    ASSERT_TRUE(waitFor([&] { return source.isConnected(); }, 20000));
    EXPECT_EQ(source.refreshTimer()->interval(), 40);
    const auto shows = [&](QSize size, const QColor &colour) {
        return waitFor([&] {
            rig.canvas.makeCurrent(&rig.canvasSurface);
            source.takeNewFrame();
            // The size is compared before reading: pixels read from outside a smaller texture
            // would be undefined. Both opposite corners are then checked, so a new picture
            // covering just part of the larger texture is not accepted.
            if (source.textureSize() != size)
                return false;
            const std::vector<uchar> pixels = readTexture(source.currentTexture(), size);
            return near(pixel(pixels, size, 0, 0), colour, 4)
                   && near(pixel(pixels, size, size.width() - 1, size.height() - 1), colour, 4);
        });
    };
    EXPECT_TRUE(shows(QSize(1280, 720), kTop));

    // The sender is not created anew; the larger picture goes out under the existing name, and the
    // source has to learn the size from it.
    publish(*sender, QSize(1920, 1080), kBottom);
    EXPECT_TRUE(shows(QSize(1920, 1080), kBottom));
    ASSERT_TRUE(waitFor([&] { return source.resolutionParameter()->toString() == QStringLiteral("1920x1080"); }));
    EXPECT_EQ(source.frameSize(), QSize(1920, 1080));
    EXPECT_TRUE(source.resolutionParameter()->isReadOnly());
    EXPECT_TRUE(source.infoText().endsWith(QStringLiteral("\n1920x1080")));

    source.fpsParameter()->setValue(1); // "60"
    // The running timer takes the new interval at once, without a stop and start.
    EXPECT_EQ(source.refreshTimer()->interval(), 17);
    source.stop(ActionReason::User);
    EXPECT_FALSE(source.refreshTimer()->isActive());
}

// Records: the current version keeps the base record and the FPS block; a
// 0x20200 record holds duration, fades and FPS in one block.
TEST_F(SpoutTest, SourceRecords)
{
    SpoutSource written(rig.context.get(), QStringLiteral("CAM"), QString());
    // The four values differ from each other, so a field read into the wrong parameter shows. The
    // fractions are exact in binary, so no rounding can blur the comparison.
    written.setDuration(12.5);
    written.fadeInParameter()->setValue(1.5);
    written.fadeOutParameter()->setValue(2.5);
    written.fpsParameter()->setValue(4);
    struct Case
    {
        const char *name;
        int version;
    };
    for (const Case &c : {Case{"current", int(AreaSource::kRecordVersion)}, Case{"0x20200", 0x20200}}) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            // Versions up to 0x202FF take the one-block layout, so 0x20200 goes to the branch
            // below, while the current version must lie above the limit to be written by store.
            if (c.version > 0x202FF) {
                written.store(out);
            } else {
                StoreBlock block(&out);
                // The order is part of the old layout: duration, fade in, fade out, FPS. The block
                // goes out of scope before the marker is written, so the marker lies behind it.
                written.durationParameter()->save(block);
                written.fadeInParameter()->save(block);
                written.fadeOutParameter()->save(block);
                written.fpsParameter()->save(block);
            }
            // A marker behind the record: if restore took a byte too many or too few, the number
            // read afterwards would not be 0x5EED.
            out << qint32(0x5EED);
        }
        SpoutSource read(rig.context.get(), QStringLiteral("CAM"), QString());
        QDataStream in(bytes);
        read.restore(in, c.version);
        ASSERT_EQ(in.status(), QDataStream::Ok);
        qint32 after = 0;
        in >> after;
        EXPECT_EQ(after, 0x5EED);
        EXPECT_DOUBLE_EQ(read.duration(), 12.5);
        EXPECT_DOUBLE_EQ(read.fadeInParameter()->toDouble(), 1.5);
        EXPECT_DOUBLE_EQ(read.fadeOutParameter()->toDouble(), 2.5);
        EXPECT_EQ(read.fpsParameter()->toInt(), 4);
    }
    // A damaged block fails the stream instead of reading on.
    QByteArray broken;
    {
        QDataStream out(&broken, QIODevice::WriteOnly);
        // Four bytes stand where a block should begin, with nothing after them.
        out << quint32(0x12345678);
    }
    SpoutSource read(rig.context.get(), QStringLiteral("CAM"), QString());
    QDataStream in(broken);
    read.restore(in, 0x20200);
    EXPECT_NE(in.status(), QDataStream::Ok);
}

} // namespace
} // namespace kovra::test
