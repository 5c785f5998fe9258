// The editing overlay's cursor on the editor's own output window: the real
// main window's canvas under mouse moves, the output window's pixels read
// back from the X server.
#include "mainwindowfixture.h"

#include "geometry/mapprimitive.h"
#include "outputs/outputwindowhookup.h"
#include "outputs/screenwindow2.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/glcanvas.h"
#include "support/testutil.h"

#include <QLineF>
#include <QScreen>
#include <QTest>

using namespace kovra;
using namespace kovra::test;

namespace {

const QColor kSlice(0, 0, 150);

// The cursor's yellow, dimmed where the output window scales the picture down.
bool isYellow(QRgb c) { return qRed(c) > 40 && qGreen(c) > 40 && qAbs(qRed(c) - qGreen(c)) < 30 && qBlue(c) < 40; }

QImage grabOutput(ScreenWindow2 *output)
{
    QScreen *screen = output->screen() ? output->screen() : QGuiApplication::primaryScreen();
    return screen->grabWindow(output->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Whether a line of the cursor crosses the picture at `at`: a yellow pixel
// within 2 pixels across the line.
bool lineAt(const QImage &image, QPoint at, bool horizontal)
{
    for (int k = -2; k <= 2; ++k) {
        const QPoint p = horizontal ? at + QPoint(0, k) : at + QPoint(k, 0);
        if (image.rect().contains(p) && isYellow(image.pixel(p)))
            return true;
    }
    return false;
}

struct OverlayCursorTest : MainWindowTest
{
    ScreenWindow2 *output = nullptr;
    Canvas *canvas = nullptr;

    // The main window, active, over one slice where given, with "Show mouse"
    // and "Show vertices" off; F5 shows the output window.
    void open(const QRectF &slice)
    {
        const QString file = dir.filePath(QStringLiteral("overlay.kva"));
        ASSERT_TRUE(writeImageProject(file, dir.path(), {{slice, kSlice}}, [](Project *p) {
            p->setShowMouse(false);
            p->setShowVertices(false);
        }));
        make(QString(), file);
        window->resize(1400, 900);
        ASSERT_TRUE(showReady());
        ASSERT_TRUE(waitFor([&] { return project()->loadedFileName() == file; }, 30000));
        window->activateWindow();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        canvas = window->canvas();
        QTest::keyClick(window, Qt::Key_F5);
        ASSERT_TRUE(waitFor([&] {
            output = outputWindow();
            return output && output->isExposed() && output->width() > 100;
        }, 15000));
    }

    // The output pixel of a unit point of the output map (y up).
    QPoint outputPixel(QPointF unit) const
    {
        return QPoint(int(unit.x() * output->width()), int((1 - unit.y()) * output->height()));
    }
    // The mouse moved over the canvas near a unit point of the map, as the
    // window system delivers it to the main window; where the canvas puts
    // its pointer.
    QPointF moveTo(QPointF unit)
    {
        const QPoint inWindow = canvas->glCanvas()->mapTo(window, canvas->mapToView(unit).toPoint());
        // The canvas takes one move per 30 ms.
        QTest::qWait(40);
        QTest::mouseMove(window->windowHandle(), inWindow);
        EXPECT_TRUE(waitFor([&] { return QLineF(canvas->pointerPosition(), unit).length() < 0.01; }, 5000));
        return canvas->pointerPosition();
    }
    // Whether the output shows the cursor's two lines through `unit`, and
    // none through `elsewhere`.
    bool showsCursorAt(QPointF unit, QPointF elsewhere)
    {
        const QPoint at = outputPixel(unit), off = outputPixel(elsewhere);
        return waitFor([&] {
            output->raise();
            const QImage image = grabOutput(output);
            // Along the horizontal line away from the vertical one, and so on.
            return lineAt(image, QPoint(off.x(), at.y()), true) && lineAt(image, QPoint(at.x(), off.y()), false) &&
                   !lineAt(image, QPoint(off.x(), off.y()), true) && !lineAt(image, QPoint(off.x(), off.y()), false);
        }, 15000);
    }
    bool showsNoCursor(QPointF unit, QPointF elsewhere)
    {
        const QPoint at = outputPixel(unit), off = outputPixel(elsewhere);
        return waitFor([&] {
            output->raise();
            const QImage image = grabOutput(output);
            return !image.isNull() && !lineAt(image, QPoint(off.x(), at.y()), true) &&
                   !lineAt(image, QPoint(at.x(), off.y()), false) &&
                   image.pixelColor(off).blue() > 100;
        }, 15000);
    }
};

} // namespace

// "Show mouse" (C) on: the editor's own pointer over the output map of its
// canvas is drawn on its output window as a yellow cross of lines through
// that point of the output, and follows the mouse. Once the main window is
// unmapped, as the window system does when it is minimised, the canvas is
// hidden and the output shows no cursor; mapped again, it shows it again.
TEST_F(OverlayCursorTest, OwnCursorOnTheOutputWhileTheCanvasShows)
{
    open(QRectF(0, 0, 1, 1));
    if (HasFatalFailure())
        return;
    ASSERT_FALSE(project()->inputMode());
    ASSERT_TRUE(waitFor([&] {
        const QImage image = grabOutput(output);
        return !image.isNull() && image.pixelColor(image.width() / 2, image.height() / 2).blue() > 100;
    }, 15000));

    // Without "Show mouse" the pointer is not drawn.
    ASSERT_FALSE(project()->showMouse());
    EXPECT_TRUE(showsNoCursor(moveTo({0.5, 0.5}), {0.7, 0.2}));

    window->activateWindow();
    QTest::keyClick(window, Qt::Key_C);
    ASSERT_TRUE(waitFor([&] { return project()->showMouse(); }, 5000));
    const QPointF first = moveTo({0.3, 0.6});
    EXPECT_TRUE(showsCursorAt(first, {0.7, 0.2}));
    const QPointF second = moveTo({0.75, 0.25});
    EXPECT_TRUE(showsCursorAt(second, {0.35, 0.7}));

    // Unmapped: no cursor, though the pointer stays where it was.
    ASSERT_TRUE(runXdotool(qEnvironmentVariable("DISPLAY"), {"windowunmap", QString::number(window->winId())}));
    EXPECT_TRUE(waitFor([&] { return !project()->canvasUpdating(); }, 10000));
    EXPECT_TRUE(showsNoCursor(second, {0.35, 0.7}));

    ASSERT_TRUE(runXdotool(qEnvironmentVariable("DISPLAY"), {"windowmap", QString::number(window->winId())}));
    EXPECT_TRUE(waitFor([&] { return project()->canvasUpdating(); }, 10000));
    EXPECT_TRUE(showsCursorAt(second, {0.35, 0.7}));
}

// "Show vertices" (V) on: the current slice's corners carry markers on the
// output; the corner under the canvas pointer (picked) is drawn with the
// highlighted marker, grey in the middle, the opposite one stays white (an
// edge picked with a corner lights its start), and the pick ends when the
// pointer leaves it.
TEST_F(OverlayCursorTest, PickedCornerIsHighlightedOnTheOutput)
{
    open(QRectF(0.25, 0.25, 0.5, 0.5));
    if (HasFatalFailure())
        return;
    MapPrimitive *slice = project()->primitives(false).value(0);
    ASSERT_NE(slice, nullptr);
    project()->setCurrentElementById(slice->id());
    QTest::keyClick(window, Qt::Key_V);
    ASSERT_TRUE(waitFor([&] { return project()->showVertices(); }, 5000));
    const QPolygonF corners = slice->outputPolygon();
    ASSERT_EQ(corners.size(), 4);

    const auto white = [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; };
    const auto grey = [](QRgb c) {
        return qAbs(qRed(c) - 144) < 35 && qAbs(qGreen(c) - 144) < 35 && qAbs(qBlue(c) - 144) < 35;
    };
    // The middles of the markers: `lit` highlighted and the one opposite not,
    // or, with -1, none highlighted.
    const auto markers = [&](int lit) {
        return waitFor([&] {
            output->raise();
            const QImage image = grabOutput(output);
            const auto middle = [&](int j) { return image.pixel(outputPixel(corners[j])); };
            if (lit >= 0)
                return grey(middle(lit)) && white(middle((lit + 2) % 4));
            for (int j = 0; j < 4; ++j)
                if (!white(middle(j)))
                    return false;
            return true;
        }, 15000);
    };
    // Off the corners, the edges and the name label in the middle.
    moveTo({0.4, 0.35});
    EXPECT_TRUE(markers(-1));
    moveTo(corners[0]);
    EXPECT_TRUE(markers(0));
    moveTo(corners[2]);
    EXPECT_TRUE(markers(2));
    moveTo({0.6, 0.4});
    EXPECT_TRUE(markers(-1));
}
