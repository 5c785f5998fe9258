// Runs on an X server with two screens side by side (started by
// wall_gl_test.cpp) and checks the multi-display wall there. Prints one
// "FAIL ..." line per failed check and "PASS" at the end when all held.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QTextStream>
#include <cstdio>

#include "outputs/displaydestination.h"
#include "outputs/displayrecords.h"
#include "outputs/multidisplaydestination.h"
#include "outputs/multidisplaysettings.h"
#include "outputs/screenarranger.h"
#include "params/widgets/screenwidget.h"
#include "outputs/screenwindow2.h"
#include "outputtestsupport.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "support/testutil.h"

using kovra::test::waitFor;

namespace {

// Raised by check() and read at the end of main, so one failed check does not stop those after it.
int failures = 0;

// The flush pushes the line out at once, so it is not lost in the buffer if a later step crashes.
void check(bool ok, const QString &what)
{
    if (!ok) {
        ++failures;
        std::printf("FAIL %s\n", qPrintable(what));
        std::fflush(stdout);
    }
}

QString text(const QRect &r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// Compares red, green and blue with a tolerance of 8 and ignores alpha: an expected red of 220
// accepts 212 to 228.
bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) <= 8 && qAbs(qGreen(a) - qGreen(b)) <= 8 && qAbs(qBlue(a) - qBlue(b)) <= 8;
}

// Sent straight to the tile and handled before the call returns, so the settings panel need not be
// visible and the new selection can be checked right after.
void press(ScreenWidget *tile)
{
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tile, &event);
}

} // namespace

int main(int argc, char **argv)
{
    // Mesa's software renderer reads this when it starts, so it has to be set before any GL
    // context exists; 0 turns its worker threads off.
    qputenv("LP_NUM_THREADS", "0");
    QApplication app(argc, argv);
    // The second output may reach Qt a moment after the server placed it.
    waitFor([] { return QGuiApplication::screens().size() == 2; }, 5000);
    const QList<QScreen *> screens = QGuiApplication::screens();
    QStringList seen;
    for (QScreen *s : screens)
        seen << s->name() + QLatin1Char(' ') + text(s->geometry());
    std::printf("screens: %s\n", qPrintable(seen.join(QStringLiteral("; "))));
    // Two virtual siblings mean that both screens belong to one desktop, without which a single
    // window could not span them. Nothing below makes sense otherwise, so the program stops here
    // without printing PASS.
    if (screens.size() != 2 || screens[0]->virtualSiblings().size() != 2) {
        std::printf("FAIL two side-by-side screens expected\n");
        return 1;
    }
    // Answers yes at once, so a press on a tile cannot block on a question to the user.
    ScreenWidget::setConfirm([](QWidget *) { return true; });

    kovra::test::OutputRig rig;
    rig.settings["MSAA"] = 2;
    // Red fills the left half of the output and blue the right half, which gives each screen one
    // flat colour when the picture is stretched correctly.
    rig.addImageSlice(QRectF(0, 0, 0.5, 1), QColor(220, 30, 40));
    rig.addImageSlice(QRectF(0.5, 0, 0.5, 1), QColor(20, 60, 230));
    ScreenWindow2 *window = rig.start();

    {
        // The enclosing block destroys this wall before the second part hands the same window to
        // another destination.
        MultiDisplayDestination wall(rig.context.get(), window, [] { return nullptr; });
        wall.initGLContext(nullptr);
        wall.activate();
        MultiDisplaySettings *settings = wall.settings();
        settings->resize(1114, 491);
        ScreenAvailableArranger *arranger = settings->localArranger();
        check(arranger->tiles().size() == 2, QStringLiteral("two tiles"));
        for (ScreenWidget *tile : arranger->tiles())
            press(tile);
        // Two 1920 x 1080 screens side by side add up in width and keep their height: 1920 + 1920
        // = 3840.
        check(wall.outputSize() == QSize(3840, 1080),
              QStringLiteral("wall size %1x%2").arg(wall.outputSize().width()).arg(wall.outputSize().height()));
        // A frame is requested on each poll, so the wait does not depend on something else driving
        // the rendering.
        check(waitFor([&] {
                  rig.controller->requestFrame();
                  return window->isExposed() && window->geometry() == QRect(0, 0, 3840, 1080);
              }),
              QStringLiteral("window over the wall, is %1").arg(text(window->geometry())));
        check(window->isFullScreen() && window->isRectMode(), QStringLiteral("wall mode"));
        check(settings->infoLabel()->text().startsWith(QStringLiteral("Total output screen: 3840 x 1080<br/>")),
              settings->infoLabel()->text());
        // Declared outside the lambda so that the failure message can report the size of the last
        // grab.
        QImage image;
        const bool shown = waitFor([&] {
            rig.controller->requestFrame();
            image = kovra::test::grabWindow(window);
            // The points are the screen centres: 960 is half of 1920, and 2880 is 1920 + 960. The
            // width is tested first, so a grab that is too narrow never has pixels read outside
            // it.
            return image.width() == 3840 && near(image.pixel(960, 540), qRgb(220, 30, 40)) &&
                   near(image.pixel(2880, 540), qRgb(20, 60, 230));
        }, 10000);
        check(shown, QStringLiteral("the output stretched over both screens (%1x%2)").arg(image.width()).arg(image.height()));

        // "MDISP" holds both screens and brings them back.
        wall.storeToProject();
        const QByteArray stored = rig.project->properties().value(QStringLiteral("MDISP"));
        const QList<QRect> both{screens[0]->geometry(), screens[1]->geometry()};
        check(kovra::decodeScreenRects(stored) == both, QStringLiteral("MDISP holds both screens"));
        // Gets its selection from the stored property and no presses. It is never activated, so
        // the window stays with the first wall.
        MultiDisplayDestination again(rig.context.get(), window, [] { return nullptr; });
        again.initGLContext(nullptr);
        ScreenAvailableArranger *restored = again.settings()->localArranger();
        check(restored->tiles().size() == 2 && restored->tiles()[0]->selected && restored->tiles()[1]->selected,
              QStringLiteral("restored selection selects both tiles"));
        check(again.outputSize() == QSize(3840, 1080), QStringLiteral("restored wall size"));
        check(again.screenLayout().size() == 2, QStringLiteral("restored layout"));

        // Deselecting every screen hides the output.
        for (ScreenWidget *tile : arranger->tiles())
            press(tile);
        // The second press on a selected tile takes it out again, which leaves an empty wall.
        check(waitFor([&] { return !window->isVisible(); }), QStringLiteral("empty wall hides the output"));
        check(settings->infoLabel()->text().startsWith(QStringLiteral("Total output screen: 0 x 0<br/>")),
              settings->infoLabel()->text());
    }

    // A real screen change recreates the native window and closes nothing.
    {
        DisplayDestination display(rig.context.get(), window);
        int deactivations = 0;
        QObject::connect(&display, &AreaDestination::deactivated, [&] { ++deactivations; });
        // The wall left the window full screen in rect mode; both are switched off before the
        // framed geometry is set.
        window->setRectMode(false);
        window->setFullScreen(false);
        window->setWindowRect(QRect(100, 100, 640, 360));
        display.activate();
        check(waitFor([&] {
                  rig.controller->requestFrame();
                  return window->isExposed() && window->size() == QSize(640, 360);
              }),
              QStringLiteral("framed window, is %1").arg(text(window->geometry())));
        // A different id later proves that the native window was destroyed and created again.
        const WId before = window->winId();
        window->setScreen(screens[1]);
        check(waitFor([&] { return window->isExposed() && window->winId() != before; }),
              QStringLiteral("native window made anew"));
        // The absence of a signal cannot be polled for, so a fixed wait gives a late one time to
        // arrive.
        QTest::qWait(300);
        check(deactivations == 0, QStringLiteral("screen change emitted deactivated"));
        check(window->isVisible(), QStringLiteral("visible after the screen change"));
        window->close();
        check(waitFor([&] { return deactivations == 1; }), QStringLiteral("closing emits deactivated"));
        // Leaves time for a second emission, which the wait above would miss because it ends at
        // the first.
        QTest::qWait(200);
        check(deactivations == 1, QStringLiteral("deactivated once, got %1").arg(deactivations));
    }

    if (failures == 0)
        std::printf("PASS\n");
    return failures == 0 ? 0 : 1;
}
