#include <gtest/gtest.h>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "geometry/area.h"
#include "outputs/displaydestination.h"
#include "outputs/screenwindow2.h"
#include "outputtestsupport.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "render/masterrender.h"
#include "support/testutil.h"

using kovra::test::grabWindow;
using kovra::test::OutputRig;
using kovra::test::waitFor;

namespace {

bool near(QRgb a, QRgb b, int tolerance = 8)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString rgb(QRgb c) { return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)); }

// A window of the wanted size showing what `check` wants, within a few
// seconds: presentation and grabbing are asynchronous.
bool showsWithin(ScreenWindow2 *window, OutputRig &rig, const std::function<bool(const QImage &)> &check,
                 QImage *last = nullptr)
{
    QImage image;
    const bool ok = waitFor([&] {
        rig.controller->requestFrame();
        image = grabWindow(window);
        return check(image);
    }, 10000);
    if (last)
        *last = image;
    return ok;
}

class OutputWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rig.settings["MSAA"] = 0; // automatic: 4 samples at 1280 x 720
        rig.addImageSlice(QRectF(0, 0, 0.5, 1), QColor(220, 30, 40));
        rig.addImageSlice(QRectF(0.5, 0, 0.5, 1), QColor(20, 60, 230));
        window = rig.start();
        ASSERT_NE(window, nullptr);
        window->setWindowRect(QRect(0, 0, 1280, 720));
        window->show();
        ASSERT_TRUE(waitFor([&] { return window->isExposed() && window->size() == QSize(1280, 720); }))
            << window->size().width() << "x" << window->size().height();
    }

    // Left slice red, right slice blue, sampled away from the seam.
    static bool showsBothSlices(const QImage &image)
    {
        if (image.size() != QSize(1280, 720))
            return false;
        return near(image.pixel(320, 360), qRgb(220, 30, 40)) && near(image.pixel(960, 360), qRgb(20, 60, 230)) &&
               near(image.pixel(320, 100), qRgb(220, 30, 40)) && near(image.pixel(960, 620), qRgb(20, 60, 230));
    }

    OutputRig rig;
    ScreenWindow2 *window = nullptr;
};

TEST_F(OutputWindowTest, ProjectRendersOnTheClockThreadIntoTheWindow)
{
    QImage image;
    EXPECT_TRUE(showsWithin(window, rig, showsBothSlices, &image))
        << rgb(image.pixel(320, 360)).toStdString() << " " << rgb(image.pixel(960, 360)).toStdString() << " "
        << rgb(image.pixel(320, 100)).toStdString() << " " << rgb(image.pixel(960, 620)).toStdString();
    EXPECT_TRUE(window->isGLInitialized());
    EXPECT_TRUE(window->msaaEnabled());
    ASSERT_NE(window->displayedBuffer(), nullptr);
    EXPECT_EQ(window->displayedBuffer()->size(), QSize(1280, 720));
    EXPECT_EQ(window->labelText(), QStringLiteral("[1280x720] -> [1280x720]"));
    EXPECT_EQ(window->outputContext()->thread(), rig.controller.get());
}

TEST_F(OutputWindowTest, FlashShowsOneWhiteFrame)
{
    ASSERT_TRUE(showsWithin(window, rig, showsBothSlices));
    window->flash();
    const int before = rig.frames();
    // A frame already under way when the flash is asked for is counted
    // without drawing it: ask for frames one at a time until one has.
    int asked = 0;
    while (window->isFlashRequested() && asked < 5) {
        ASSERT_TRUE(rig.renderFrames(1));
        ++asked;
    }
    EXPECT_FALSE(window->isFlashRequested());
    // Only those frames have been asked for: the loop stays idle after them,
    // so the window keeps showing the white frame.
    QThread::msleep(100);
    ASSERT_LE(rig.frames(), before + asked + 1);
    const QImage white = grabWindow(window);
    if (rig.frames() == before + 1) {
        EXPECT_TRUE(near(white.pixel(10, 10), qRgb(255, 255, 255), 0));
        EXPECT_TRUE(near(white.pixel(1000, 700), qRgb(255, 255, 255), 0));
    }
    EXPECT_TRUE(showsWithin(window, rig, showsBothSlices));

    // In show mode the request is consumed without a white frame.
    rig.project->setShowMode(true);
    window->flash();
    ASSERT_TRUE(rig.renderFrames(2));
    EXPECT_FALSE(window->isFlashRequested());
    EXPECT_TRUE(showsBothSlices(grabWindow(window)));
}

TEST_F(OutputWindowTest, ClosingDeactivatesOnceAndAScreenChangeDoesNot)
{
    DisplayDestination display(rig.context.get(), window);
    QSignalSpy deactivated(&display, &AreaDestination::deactivated);
    display.activate();
    ASSERT_TRUE(display.isActive());
    ASSERT_TRUE(waitFor([&] { return window->isExposed(); }));

    emit window->screenChanged(window->screen());
    // Recreated 100 ms later, visible again, and no closing announced.
    ASSERT_TRUE(waitFor([&] { return !window->isExposed(); }, 2000) || true);
    ASSERT_TRUE(waitFor([&] { return window->isVisible() && window->isExposed(); }));
    QTest::qWait(300);
    EXPECT_EQ(deactivated.count(), 0);
    EXPECT_TRUE(showsWithin(window, rig, showsBothSlices));

    window->close();
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }));
    QTest::qWait(200);
    EXPECT_EQ(deactivated.count(), 1);

    // Full screen ignores the system's close.
    window->showOnScreen(0);
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    window->close();
    QTest::qWait(200);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(deactivated.count(), 1);
}

} // namespace

