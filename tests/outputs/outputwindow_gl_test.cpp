#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <algorithm>

#include "geometry/area.h"
#include "geometry/vectormask.h"
#include "outputs/displaydestination.h"
#include "outputs/displayrecords.h"
#include "outputs/screenwindow2.h"
#include "outputtestsupport.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "render/masterrender.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

using kovra::test::FrameProbe;
using kovra::test::grabWindow;
using kovra::test::kLeftColour;
using kovra::test::kRightColour;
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
// seconds: presentation and grabbing are asynchronous. Tests running at the
// same time may share the X server and cover this window with theirs, so it
// is raised, and drawn again over what was covered, before each grab.
bool showsWithin(ScreenWindow2 *window, OutputRig &rig, const std::function<bool(const QImage &)> &check,
                 QImage *last = nullptr)
{
    QImage image;
    const bool ok = waitFor([&] {
        window->raise();
        rig.renderFrames(2, 2000);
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
        buildProject();
        if (HasFatalFailure())
            return;
        window = rig.start();
        ASSERT_NE(window, nullptr);
        window->setWindowRect(QRect(0, 0, 1280, 720));
        window->show();
        // Frames apply the placement.
        ASSERT_TRUE(waitFor([&] {
            rig.controller->requestFrame();
            return window->isExposed() && window->size() == QSize(1280, 720);
        }))
            << window->size().width() << "x" << window->size().height();
    }

    virtual void buildProject()
    {
        rig.addImageSlice(QRectF(0, 0, 0.5, 1), QColor(kLeftColour));
        rig.addImageSlice(QRectF(0.5, 0, 0.5, 1), QColor(kRightColour));
    }

    // Left slice red, right slice blue, sampled away from the seam.
    static bool showsBothSlices(const QImage &image)
    {
        if (image.size() != QSize(1280, 720))
            return false;
        return near(image.pixel(320, 360), kLeftColour) && near(image.pixel(960, 360), kRightColour) &&
               near(image.pixel(320, 100), kLeftColour) && near(image.pixel(960, 620), kRightColour);
    }

    // Pixels of the label's strip (the top 60 rows) that are not the slice
    // below them; the seam and the slices' top edges, where the editing
    // overlay may draw, are left out.
    static int labelPixels(const QImage &image)
    {
        int count = 0;
        for (int y = 10; y < 58; ++y)
            for (int x = 400; x < 880; ++x)
                if (qAbs(x - 640) > 20 && !near(image.pixel(x, y), x < 640 ? kLeftColour : kRightColour))
                    ++count;
        return count;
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
    // Every frame is read back before its swap, so the white one cannot be
    // overdrawn unseen by a frame that was already on its way.
    FrameProbe probe(rig, {{10, 10}, {1000, 700}, {320, 360}, {960, 360}});
    auto white = [](const QList<QRgb> &f) {
        return std::all_of(f.begin(), f.end(), [](QRgb c) { return c == qRgb(255, 255, 255); });
    };
    auto slices = [](const QList<QRgb> &f) { return near(f[2], kLeftColour) && near(f[3], kRightColour); };
    auto describe = [](const QList<QList<QRgb>> &frames) {
        QString text;
        for (const QList<QRgb> &f : frames)
            text += rgb(f[0]) + rgb(f[2]) + rgb(f[3]) + QLatin1Char(' ');
        return text.toStdString();
    };

    window->flash();
    QList<QList<QRgb>> frames;
    // Until the white frame and two more have been drawn.
    const bool drawn = waitFor([&] {
        rig.controller->requestFrame();
        frames = probe.frames();
        const auto first = std::find_if(frames.begin(), frames.end(), white);
        return first != frames.end() && frames.end() - first >= 3;
    }, 10000);
    ASSERT_TRUE(drawn) << describe(frames);
    EXPECT_FALSE(window->isFlashRequested());
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), white), 1) << describe(frames);
    for (const QList<QRgb> &f : frames)
        EXPECT_TRUE(white(f) || slices(f)) << describe(frames);
    EXPECT_TRUE(showsWithin(window, rig, showsBothSlices));

    // In show mode the request is consumed without a white frame.
    rig.project->setShowMode(true);
    ASSERT_TRUE(rig.renderFrames(2));
    probe.clear();
    window->flash();
    ASSERT_TRUE(waitFor([&] {
        rig.controller->requestFrame();
        return !window->isFlashRequested() && probe.frames().size() >= 3;
    }, 10000));
    frames = probe.frames();
    for (const QList<QRgb> &f : frames)
        EXPECT_TRUE(slices(f)) << describe(frames);
    EXPECT_TRUE(showsWithin(window, rig, showsBothSlices));
}

TEST_F(OutputWindowTest, InfoLabelShowsOnlyWhileTheCanvasIsShown)
{
    const struct
    {
        const char *name;
        bool showInfo;
        bool canvasShown;
        bool showMode;
        bool label;
    } cases[] = {{"info on, canvas shown", true, true, false, true},
                 {"canvas minimised", true, false, false, false},
                 {"info off", false, true, false, false},
                 {"show mode", true, true, true, false},
                 {"canvas shown again", true, true, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rig.project->setShowInfo(c.showInfo);
        rig.project->setCanvasUpdating(c.canvasShown);
        rig.project->setShowMode(c.showMode);
        QImage image;
        EXPECT_TRUE(showsWithin(window, rig, [&](const QImage &i) {
            return showsBothSlices(i) && (c.label ? labelPixels(i) > 300 : labelPixels(i) == 0);
        }, &image)) << labelPixels(image);
        // The label covers the top 60 window pixels only.
        for (int x : {460, 600, 680, 820})
            EXPECT_TRUE(near(image.pixel(x, 64), x < 640 ? kLeftColour : kRightColour))
                << x << " " << rgb(image.pixel(x, 64)).toStdString();
    }
}

TEST_F(OutputWindowTest, DisplayPlacementGoesIntoTheProjectAndComesBack)
{
    const QString key = QString::fromLatin1(kovra::kDisplayKey);
    DisplayDestination display(rig.context.get(), window);
    EXPECT_EQ(display.type(), 3);
    QSignalSpy deactivated(&display, &AreaDestination::deactivated);
    auto placedAt = [&](const QRect &rect) {
        return waitFor([&] {
            rig.controller->requestFrame();
            return window->isVisible() && window->geometry() == rect && !window->isGeometryPending();
        });
    };

    const Qt::WindowFlags framed = Qt::WindowFlags(ScreenWindow2::kFramedFlags) |
                                   (rig.project->alwaysTop() ? Qt::WindowStaysOnTopHint : Qt::WindowFlags());
    // Right of where the other tests' windows are, so as not to cover them
    // when they run at the same time.
    const QRect placed(1290, 20, 600, 340);
    display.activate();
    window->setWindowRect(placed);
    ASSERT_TRUE(placedAt(placed)) << window->geometry().x() << "," << window->geometry().y() << " "
                                  << window->width() << "x" << window->height();
    EXPECT_EQ(window->flags(), framed);
    display.storeToProject();
    kovra::DisplayPlacement stored;
    ASSERT_TRUE(kovra::decodeDisplayPlacement(rig.project->properties().value(key), stored));
    EXPECT_EQ(stored.geometry, placed);
    EXPECT_FALSE(stored.fullScreen);

    // Deactivated, the window hides without a closing announced and the
    // placement is kept; activated again, it comes back there.
    display.deactivate();
    EXPECT_FALSE(display.isActive());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(display.savedGeometry(), placed);
    window->setWindowRect(QRect(1300, 400, 500, 300));
    ASSERT_TRUE(rig.renderFrames(2));
    QCoreApplication::processEvents();
    display.activate();
    EXPECT_TRUE(placedAt(placed));
    EXPECT_EQ(deactivated.count(), 0);

    // A destination that has not seen the window takes its placement from
    // the project: framed, then full screen.
    struct Case
    {
        const char *name;
        kovra::DisplayPlacement placement;
        Qt::WindowFlags flags;
    } cases[] = {{"framed", {QRect(1285, 600, 620, 400), false}, framed},
                 {"full screen", {QRect(1280, 0, 640, 1080), true}, Qt::WindowFlags(ScreenWindow2::kFullScreenFlags)}};
    display.deactivate();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DisplayDestination restored(rig.context.get(), window);
        rig.project->properties().current()->datas.insert(key, kovra::encodeDisplayPlacement(c.placement));
        restored.restoreFromProject();
        EXPECT_EQ(restored.savedGeometry(), c.placement.geometry);
        EXPECT_EQ(restored.savedFullScreen(), c.placement.fullScreen);
        EXPECT_EQ(window->isFullScreen(), c.placement.fullScreen);
        restored.activate();
        EXPECT_TRUE(placedAt(c.placement.geometry));
        EXPECT_EQ(window->flags(), c.flags);
        restored.storeToProject();
        kovra::DisplayPlacement back;
        ASSERT_TRUE(kovra::decodeDisplayPlacement(rig.project->properties().value(key), back));
        EXPECT_EQ(back.geometry, c.placement.geometry);
        EXPECT_EQ(back.fullScreen, c.placement.fullScreen);
    }
    // Each went while active and hid the window first.
    EXPECT_FALSE(window->isVisible());

    // A broken record and a project without one leave everything as it is.
    window->setFullScreen(false);
    ASSERT_TRUE(waitFor([&] {
        rig.controller->requestFrame();
        return !window->isGeometryPending();
    }));
    QCoreApplication::processEvents();
    const QRect before = window->geometry();
    for (bool broken : {true, false}) {
        SCOPED_TRACE(broken ? "broken record" : "no record");
        if (broken)
            rig.project->properties().current()->datas.insert(key, QByteArray(5, '\0'));
        else
            rig.project->properties().current()->datas.remove(key);
        DisplayDestination untouched(rig.context.get(), window);
        untouched.restoreFromProject();
        EXPECT_TRUE(untouched.savedGeometry().isNull());
        EXPECT_FALSE(untouched.savedFullScreen());
        EXPECT_FALSE(window->isFullScreen());
        EXPECT_FALSE(window->isGeometryPending());
        ASSERT_TRUE(rig.renderFrames(2));
        QCoreApplication::processEvents();
        EXPECT_EQ(window->geometry(), before);
    }
}

// The stays-on-top hint follows the project's always-on-top flag while the
// window is framed.
TEST_F(OutputWindowTest, AlwaysOnTopAddsTheStaysOnTopHint)
{
    rig.project->setAlwaysTop(true);
    emit rig.project->alwaysTopChanged();
    EXPECT_EQ(window->flags(), Qt::WindowFlags(ScreenWindow2::kFramedFlags) | Qt::WindowStaysOnTopHint);
    rig.project->setAlwaysTop(false);
    emit rig.project->alwaysTopChanged();
    EXPECT_EQ(window->flags(), Qt::WindowFlags(ScreenWindow2::kFramedFlags));
}

TEST_F(OutputWindowTest, ClosingDeactivatesOnceAndAScreenChangeDoesNot)
{
    DisplayDestination display(rig.context.get(), window);
    QSignalSpy deactivated(&display, &AreaDestination::deactivated);
    display.activate();
    ASSERT_TRUE(display.isActive());
    ASSERT_TRUE(waitFor([&] { return window->isExposed(); }));

    const WId before = window->winId();
    emit window->screenChanged(window->screen());
    // Recreated 100 ms later as a new native window, visible again, and no
    // closing announced.
    ASSERT_TRUE(waitFor([&] { return window->isVisible() && window->isExposed() && window->winId() != before; }));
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

// The project comes from a saved file: two picture slices, one of them with
// a vector mask, read back with their sources.
class ProjectFileWindowTest : public OutputWindowTest
{
protected:
    void buildProject() override
    {
        path = rig.dir.filePath(QStringLiteral("masked.kva"));
        ASSERT_TRUE(kovra::test::writeMaskedProject(path, rig.dir.path()));
        ASSERT_TRUE(rig.loadProject(path)) << rig.loadNotices.join(QLatin1Char('\n')).toStdString();
    }

    QString path;
};

TEST_F(ProjectFileWindowTest, SavedProjectWithAMaskRendersIntoTheWindow)
{
    ASSERT_EQ(rig.project->loadedFileName(), path);
    EXPECT_EQ(rig.project->targetSize(), QSize(1280, 720));
    const QList<MapPrimitive *> slices = rig.project->areas(false);
    ASSERT_EQ(slices.size(), 2);
    int masks = 0;
    for (MapPrimitive *slice : slices) {
        auto *area = qobject_cast<Area *>(slice);
        ASSERT_NE(area, nullptr);
        ASSERT_NE(area->source(), nullptr);
        EXPECT_EQ(area->source()->sourceType(), AreaSource::TypeImage);
        EXPECT_TRUE(area->source()->isGLReady());
        masks += area->outputVectorMasks().size();
    }
    EXPECT_EQ(masks, 1);

    // The mask cuts x 160..480, y 180..540 out of the red half.
    struct Probe
    {
        QPoint at;
        QRgb colour;
    };
    const Probe probes[] = {{{320, 360}, qRgb(0, 0, 0)},   {{200, 220}, qRgb(0, 0, 0)},
                            {{440, 500}, qRgb(0, 0, 0)},   {{60, 360}, kLeftColour},
                            {{320, 100}, kLeftColour},     {{320, 640}, kLeftColour},
                            {{580, 360}, kLeftColour},     {{960, 360}, kRightColour},
                            {{700, 100}, kRightColour},    {{1220, 660}, kRightColour}};
    QImage image;
    const bool shown = showsWithin(window, rig, [&](const QImage &i) {
        return i.size() == QSize(1280, 720) &&
               std::all_of(std::begin(probes), std::end(probes),
                           [&](const Probe &p) { return near(i.pixel(p.at), p.colour); });
    }, &image);
    EXPECT_TRUE(shown);
    if (!shown && image.size() == QSize(1280, 720)) {
        for (const Probe &p : probes)
            EXPECT_TRUE(near(image.pixel(p.at), p.colour))
                << p.at.x() << "," << p.at.y() << " " << rgb(image.pixel(p.at)).toStdString();
    }
    EXPECT_TRUE(window->msaaEnabled());
    EXPECT_EQ(window->outputContext()->thread(), rig.controller.get());
}

} // namespace

