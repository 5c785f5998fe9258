// The bitmap tool's Kinect-mask button in the real main window, on
// libfreenect's replay library (the binary runs with it first on the library
// path) and a recording of the test's own.
#include "geometry/kinectmask.h"
#include "kinectreplay.h"
#include "platform/kinect/kinectdevice.h"
#include "support/keyinput.h"
#include "support/loglines.h"
#include "tools/imagemasktool.h"
#include "toolswindowtest.h"

using namespace kovra;
using namespace kovra::test;

namespace {

struct KinectToolTest : ToolsWindowTest
{
    void TearDown() override
    {
        ToolsWindowTest::TearDown();
        destroyKinectDevice();
        platform::unloadKinectRuntimes();
        qunsetenv("FAKENECT_PATH");
    }
    // The editor's start-up step, over the recording folder given.
    void loadRuntimeOn(const QString &folder)
    {
        qputenv("FAKENECT_PATH", folder.toLocal8Bit());
        ASSERT_TRUE(platform::loadKinectRuntimes()) << "libfreenect's replay library is not on the library path";
    }
    // Mask mode (M) and the "Bitmap" tool by its button on the current slice.
    ImageMaskTool *bitmapTool()
    {
        window->activateWindow();
        typeKey(window, Qt::Key_M);
        EXPECT_TRUE(waitFor([&] { return project()->editMode() == 1; }, 5000));
        project()->setCurrentElementById(slice->id());
        QTest::mouseClick(tools->button(tools->tool(QStringLiteral("IMAGEMASK"))), Qt::LeftButton);
        auto *tool = static_cast<ImageMaskTool *>(tools->currentTool());
        EXPECT_EQ(tool->id, QStringLiteral("IMAGEMASK"));
        return tool;
    }
    LogLines log;
};

} // namespace

// With a sensor the button is live: a click puts a depth Kinect mask on the
// current slice's edited map, current in the tool, as one history point
// that one undo (Ctrl+Z) takes away again.
TEST_F(KinectToolTest, AddsADepthKinectMaskInOneHistoryPoint)
{
    ASSERT_TRUE(QFileInfo::exists(kFakenectFolder + "/libfreenect.so.0.5")) << "libfreenect0.5's fakenect is missing";
    const QString recording = dir.filePath(QStringLiteral("recording"));
    ASSERT_TRUE(writeKinectRecording(recording, 40));
    loadRuntimeOn(recording);
    open();
    ImageMaskTool *tool = bitmapTool();
    ASSERT_TRUE(tool->addKinectButton);
    ASSERT_TRUE(hasKinectDevice());
    EXPECT_TRUE(tool->addKinectButton->isEnabled());
    HistoryStack *history = project()->history();
    ASSERT_TRUE(waitFor([&] { return !history->isSuspended() && !history->hasPendingState(); }, 10000));
    const int base = history->currentIndex();

    QTest::mouseClick(tool->addKinectButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return slice->masks().size() == 1; }, 10000));
    auto *mask = dynamic_cast<KinectMask *>(slice->masks().first());
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->maskMode()->toInt(), int(KinectMask::DepthMask));
    EXPECT_EQ(mask->isInputSide(), project()->inputMode());
    EXPECT_TRUE(mask->lease().isAcquired());
    EXPECT_EQ(mask->frameSize(), QSize(640, 480));
    EXPECT_EQ(tool->agent->currentIndex, 0);
    EXPECT_TRUE(tool->fitButton->isEnabled());
    ASSERT_TRUE(waitFor([&] { return history->currentIndex() == base + 1 && !history->hasPendingState(); }, 10000));
    waitFor([&] { return history->currentIndex() > base + 1; }, 1500);
    EXPECT_EQ(history->currentIndex(), base + 1);

    typeKey(window, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return history->currentIndex() == base; }, 10000));
    ASSERT_TRUE(waitFor([&] { return project()->primitives(false).value(0) &&
                                     project()->primitives(false).first()->masks().isEmpty(); }, 10000));
}

// A replay folder whose index names a file that is not there is no sensor
// (the replay library would end the editor on it): the button stays
// disabled, a click adds nothing, and the refusal is logged once however
// often the sensor is probed.
TEST_F(KinectToolTest, DamagedReplayIsNoDevice)
{
    const QString recording = dir.filePath(QStringLiteral("damaged"));
    ASSERT_TRUE(writeKinectRecording(recording, 3));
    ASSERT_TRUE(QFile::remove(QDir(recording).filePath(QStringLiteral("d-1.050000-1001-depth.pgm"))));
    loadRuntimeOn(recording);
    open();
    ImageMaskTool *tool = bitmapTool();
    ASSERT_TRUE(tool->addKinectButton);
    EXPECT_FALSE(tool->addKinectButton->isEnabled());
    EXPECT_FALSE(hasKinectDevice());
    QTest::mouseClick(tool->addKinectButton, Qt::LeftButton);
    settle(300);
    EXPECT_TRUE(slice->masks().isEmpty());
    // The tool again: the sensor is probed anew.
    QTest::mouseClick(tools->button(tools->tool(QStringLiteral("MASKNEW"))), Qt::LeftButton);
    QTest::mouseClick(tools->button(tools->tool(QStringLiteral("IMAGEMASK"))), Qt::LeftButton);
    tool = static_cast<ImageMaskTool *>(tools->currentTool());
    ASSERT_TRUE(tool->addKinectButton);
    EXPECT_FALSE(tool->addKinectButton->isEnabled());
    EXPECT_EQ(log.count(QStringLiteral("Kinect replay refused: d-1.050000-1001-depth.pgm cannot be read")), 1);
}
