// The NDI output's frame path with the in-process NDI loopback: the output
// window's picture read back through two pixel-pack buffers and sent one
// frame behind, upright.
#include <gtest/gtest.h>
#include <QColor>
#include <QMutexLocker>
#include <cstring>
#include <vector>

#include "outputs/ndidestination.h"
#include "outputs/screenwindow2.h"
#include "outputtestsupport.h"
#include "render/clockcontroller.h"
#include "platform/ndiruntime.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/ndidiscovery.h"
#include "support/pixels.h"
#include "support/testutil.h"

namespace kovra::test {
namespace {

using platform::FakeNdiRuntime;

const QColor kTop(220, 30, 30);
const QColor kBottom(30, 30, 220);

QColor pixelOf(const FakeNdiRuntime::SentFrame &sent, int x, int y)
{
    const auto *p = reinterpret_cast<const uchar *>(sent.pixels.constData()) + y * sent.frame.lineStride + x * 4;
    return QColor(p[2], p[1], p[0]);
}

class NdiDestinationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::installNdiRuntime(runtime);
        rig.addImageSlice(QRectF(0, 0.5, 1, 0.5), kTop);
        rig.addImageSlice(QRectF(0, 0, 1, 0.5), kBottom);
        rig.project->setTargetSize(QSize(1000, 600));
        window = rig.start();
        ASSERT_NE(window, nullptr);
        window->setWindowRect(QRect(0, 0, 1000, 600));
        window->show();
        ASSERT_TRUE(waitFor([&] {
            rig.controller->requestFrame();
            return window->isExposed();
        }));
        destination = std::make_unique<NDIDestination>(rig.context.get(), window);
        {
            QMutexLocker lock(rig.context->renderMutex());
            rig.context->destinations().append(destination.get());
        }
        ASSERT_TRUE(rig.renderFrames(2));
    }
    void TearDown() override
    {
        {
            QMutexLocker lock(rig.context->renderMutex());
            rig.context->destinations().clear();
        }
        if (destination)
            destination->deactivate();
        platform::installNdiRuntime(nullptr);
    }

    // Frames sent once `count` of them arrived.
    QVector<FakeNdiRuntime::SentFrame> framesSent(int count)
    {
        waitFor([&] {
            rig.renderFrames(1, 2000);
            return runtime->sentFrames().size() >= count;
        }, 10000);
        return runtime->sentFrames();
    }

    std::shared_ptr<FakeNdiRuntime> runtime = std::make_shared<FakeNdiRuntime>();
    OutputRig rig;
    ScreenWindow2 *window = nullptr;
    std::unique_ptr<NDIDestination> destination;
};

// The sender and its metadata; with no receiver connected nothing is read
// back or sent.
TEST_F(NdiDestinationTest, NoReceiverNoReadBack)
{
    destination->activate();
    ASSERT_TRUE(destination->isActive());
    EXPECT_EQ(runtime->senderName(), QByteArray("KOVRA 2 OUTPUT"));
    const QByteArray metadata = runtime->connectionMetadata();
    EXPECT_TRUE(metadata.startsWith("<ndi_product long_name=\"TALVENIR KOVRA 2 Dravo (64 bits)\""));
    EXPECT_TRUE(metadata.contains("manufacturer=\"TALVENIR\""));
    EXPECT_TRUE(metadata.contains("version=\"2.3.1.2849\""));
    ASSERT_TRUE(rig.renderFrames(4));
    EXPECT_TRUE(runtime->sentFrames().isEmpty());
    EXPECT_FALSE(destination->frameSize().isValid()); // no frame resources made
    EXPECT_EQ(runtime->tallies(), 0);
    destination->deactivate();
    EXPECT_FALSE(runtime->senderAlive());
    EXPECT_FALSE(destination->isActive());
}

// With one receiver the frames come at the output's width 1000 (not a
// multiple of 32), rows complete and upright (the top slice in the first
// row); the first frame sent is the buffer that was not read yet.
TEST_F(NdiDestinationTest, FramesArriveUprightAndComplete)
{
    runtime->setConnections(1);
    destination->activate();
    const auto sent = framesSent(4);
    ASSERT_GE(sent.size(), 4);
    EXPECT_EQ(destination->frameSize(), QSize(1000, 600));
    for (int i = 1; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const platform::NdiVideoFrame &f = sent.at(i).frame;
        ASSERT_EQ(f.xres, 1000);
        ASSERT_EQ(f.yres, 600);
        EXPECT_EQ(f.lineStride, 4000);
        EXPECT_EQ(f.fourcc, platform::kNdiFourCCBGRA);
        EXPECT_EQ(f.frameRateN, 60000);
        EXPECT_EQ(f.frameRateD, 1001);
        EXPECT_EQ(f.timecode, platform::kNdiTimecodeSynthesize);
        EXPECT_FLOAT_EQ(f.aspect, 1000.f / 600.f);
        ASSERT_EQ(sent.at(i).pixels.size(), 4000 * 600);
        // The last pixel of a row too; the bottom corners carry the
        // slices' edit marks.
        for (int x : {0, 500, 999})
            EXPECT_TRUE(near(pixelOf(sent.at(i), x, 10), kTop, 12)) << x << " " << pixelOf(sent.at(i), x, 10).name().toStdString();
        for (int x : {40, 500, 960})
            EXPECT_TRUE(near(pixelOf(sent.at(i), x, 589), kBottom, 12)) << x << " " << pixelOf(sent.at(i), x, 589).name().toStdString();
    }
    EXPECT_GE(runtime->tallies(), sent.size());
}

// A size change remakes the sender and the frames: the next frames have the
// new size.
TEST_F(NdiDestinationTest, SizeChangeSendsTheNewSize)
{
    runtime->setConnections(1);
    destination->activate();
    ASSERT_GE(framesSent(2).size(), 2);
    rig.project->setTargetSize(QSize(640, 360));
    EXPECT_TRUE(destination->isActive());
    const int before = runtime->sentFrames().size();
    const auto sent = framesSent(before + 3);
    ASSERT_GE(sent.size(), before + 3);
    EXPECT_EQ(sent.last().frame.xres, 640);
    EXPECT_EQ(sent.last().frame.yres, 360);
    EXPECT_EQ(sent.last().pixels.size(), 640 * 4 * 360);
    EXPECT_EQ(destination->frameSize(), QSize(640, 360));
}

// Rows reversed whole: a short row that is no multiple of 16 bytes, and
// large pictures taken by the streaming copy, with a row of whole 128-byte
// blocks and one that ends in single 16-byte blocks.
TEST(NdiRowFlip, ReversesRows)
{
    struct Case
    {
        int rowBytes, height;
    };
    for (const Case &c : {Case{12, 3}, Case{1920 * 4, 240}, Case{1000 * 4, 400}, Case{1000 * 4 + 4, 400}}) {
        SCOPED_TRACE(c.rowBytes);
        std::vector<uchar> source(size_t(c.rowBytes) * c.height), target(source.size(), 0);
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = uchar(i * 7 + i / size_t(c.rowBytes));
        NDIDestination::copyRowsFlipped(source.data(), target.data(), c.rowBytes, c.height);
        for (int row = 0; row < c.height; ++row)
            ASSERT_EQ(std::memcmp(target.data() + size_t(row) * c.rowBytes,
                                  source.data() + size_t(c.height - 1 - row) * c.rowBytes, size_t(c.rowBytes)),
                      0)
                << row;
    }
}

// Discovery retries its start; the names come in the runtime's order, and
// the system's runtime (none on this system) lists nothing.
TEST(NdiDiscovery, FindsTheLoopbackSenders)
{
    auto runtime = std::make_shared<FakeNdiRuntime>();
    runtime->initializeResult = false;
    platform::installNdiRuntime(runtime);
    EXPECT_TRUE(ndi::findSources().isEmpty());
    runtime->initializeResult = true;
    runtime->setSources({{"HOST (Camera 1)", "10.0.0.2:5961"}, {"HOST (Camera 2)", "10.0.0.2:5962"}});
    EXPECT_EQ(ndi::findSources(), QStringList({"HOST (Camera 1)", "HOST (Camera 2)"}));
    platform::installNdiRuntime(nullptr);
    EXPECT_FALSE(platform::ndiRuntime()->initialize());
    EXPECT_EQ(platform::ndiRuntime()->sendCreate("KOVRA 2 OUTPUT", QByteArray(), true, false), nullptr);
}

} // namespace
} // namespace kovra::test
