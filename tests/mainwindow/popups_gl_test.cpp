// The editor's windows under a user's hands: every pop-up button opens for a
// real press and stays open, F7 brings the pixel-mapping window to the front,
// an opened project fills the parameter views, and sensor views carry their
// sensor's name.
#include "mainwindowfixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QSet>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/style/popupwindow.h"
#include "console/mediamanagerform.h"
#include "geometry/mapprimitive.h"
#include "outputs/pixeldestination.h"
#include "params/parameter.h"
#include "params/widgets/parametersview.h"
#include "params/widgets/popupbuttonwidget.h"
#include "params/widgets/slidebox.h"
#include "pixelmap/customvectorsensor.h"
#include "pixelmap/pixeldevicecontroller.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingview.h"
#include "pixelmap/sensor.h"
#include "project/project.h"
#include "support/popupinput.h"

using namespace kovra;
using namespace kovra::test;

namespace {

QString nameOf(const PopupButtonWidget *b)
{
    QString text = b->text();
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("%1 \"%2\" at %3,%4 in %5")
        .arg(QString::fromLatin1(b->metaObject()->className()), text)
        .arg(b->mapTo(b->window(), QPoint()).x())
        .arg(b->mapTo(b->window(), QPoint()).y())
        .arg(b->window()->objectName());
}

OpenCheck buttonOpensAndStays(PopupButtonWidget *b)
{
    QWidget *panel = b->menu ? static_cast<QWidget *>(b->menu) : b->popup;
    return pressOpensAndStays(b, panel, [b] { return b->isPopupVisible(); });
}

// A key on the focused button opens it; Escape closes it again.
OpenCheck keyOpensAndStays(PopupButtonWidget *b, Qt::Key key)
{
    return whileOpen(
        [b] { return b->isPopupVisible(); }, [&] { QTest::keyPress(handleOf(b), key); },
        [&] { QTest::keyRelease(handleOf(b), key); }, [&](OpenCheck &) { QTest::keyClick(handleOf(b), Qt::Key_Escape); });
}

// The editor over a saved project of one picture slice and one sensor of
// each kind, its pixel output on or off.
struct PopupsTest : MainWindowTest
{
    QList<Sensor *> sensors;

    void open(bool pixelOutputOn)
    {
        const QString file = dir.filePath(QStringLiteral("popups.kva"));
        ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0.1, 0.1, 0.8, 0.8), Qt::white}}, [&](Project *p) {
            auto *matrix = new MatrixSensor(p->workContext());
            matrix->setOutputCorners(QPointF(0.2, 0.2), QPointF(0.4, 0.2), QPointF(0.4, 0.4), QPointF(0.2, 0.4));
            p->addPrimitive(matrix);
            auto *automatic = new AutoMapSensor(p->workContext());
            automatic->setOutputCorners(QPointF(0.5, 0.2), QPointF(0.7, 0.2), QPointF(0.7, 0.4), QPointF(0.5, 0.4));
            automatic->appendFoundPoints({{QPointF(0.55, 0.25), false, 0, 0}, {QPointF(0.65, 0.35), false, 0, 1}});
            p->addPrimitive(automatic);
            auto *vector = new CustomVectorSensor(p->workContext());
            vector->setOutputCorners(QPointF(0.2, 0.5), QPointF(0.4, 0.5), QPointF(0.4, 0.7), QPointF(0.2, 0.7));
            p->addPrimitive(vector);
            if (pixelOutputOn)
                p->properties().setValue(QStringLiteral("SLAVEDST"), QList<qint32>{5});
        }));
        make(QString(), file);
        window->move(0, 0);
        window->resize(1600, 1000);
        ASSERT_TRUE(showReady());
        ASSERT_TRUE(waitFor([&] { return project()->loadedFileName() == file; }, 30000));
        sensors = PixelMappingForm::collectSensors(project());
        ASSERT_EQ(sensors.size(), 3);
    }
    PixelMappingForm *pixelForm() const { return window->pixelDestination()->form(); }
    bool pixelViewsReady() const
    {
        PixelMappingForm *form = pixelForm();
        return form->isVisible() && !form->isReloading() && form->viewIds().size() == sensors.size();
    }
    // `top` in front and active, as after a click on it.
    static bool bringUp(QWidget *top)
    {
        top->raise();
        top->activateWindow();
        QApplication::setActiveWindow(top);
        return QTest::qWaitForWindowActive(top);
    }
};

// Every pop-up button of the main window's two pages and of the
// pixel-mapping window, found in the widget tree: a press and release at its
// centre opens it, it is still open 300 ms later and after one more turn of
// the event loop, and a press outside closes it. Focused, it opens for
// Return and for Space, and Escape closes it.
TEST_F(PopupsTest, EveryPopupButtonOpensForARealPressAndStaysOpen)
{
    open(true);
    if (HasFatalFailure())
        return;
    MediaManagerForm *console = window->mediaConsole();
    ASSERT_NE(console->createDeck({}), nullptr);
    ASSERT_NE(console->createMixer({}), nullptr);
    PixelMappingForm *form = pixelForm();
    ASSERT_TRUE(waitFor([&] { return pixelViewsReady(); }, 20000));
    // The DMX devices panel, switched on by hand.
    form->move(0, 0);
    ASSERT_TRUE(bringUp(form));
    ButtonWidget *dmx = form->featureButton(PixelDeviceController::Dmx);
    ASSERT_TRUE(isUnderPointer(dmx, dmx->rect().center()));
    pressAt(dmx, dmx->rect().center());
    releaseAt(dmx, dmx->rect().center());
    ASSERT_TRUE(waitFor([&] { return dmx->isPushed(); }, 5000));

    QSet<PopupButtonWidget *> everyButton;
    QSet<PopupButtonWidget *> tried;
    QStringList names;
    struct Page
    {
        const char *name;
        QWidget *top;
        Qt::Key pageKey; // shows the page; 0 for none
        // The console's default key map takes Return and Space for the next
        // deck and the autofade, before a button that only takes click focus.
        bool keysMapped;
        int atLeast; // pop-up buttons the fixture shows there
    } pages[] = {
        // The explorer's custom slices and remove, the snapshots.
        {"canvas page", window, Qt::Key_F4, false, 3},
        // The deck's remove and playlist menu, the mixer's remove.
        {"console page", window, Qt::Key_F8, true, 3},
        // Art-Net, USB DMX, and per view wrap orders and presets.
        {"pixel-mapping window", form, Qt::Key(0), false, 7},
    };
    for (const Page &page : pages) {
        SCOPED_TRACE(page.name);
        ASSERT_TRUE(bringUp(page.top));
        if (page.pageKey) {
            const int mode = page.pageKey == Qt::Key_F4 ? 1 : 0;
            QTest::keyClick(page.top->windowHandle(), page.pageKey);
            ASSERT_TRUE(waitFor([&] { return project()->uiMode() == mode; }, 5000));
        }
        const QList<PopupButtonWidget *> found = page.top->findChildren<PopupButtonWidget *>();
        int shown = 0;
        EXPECT_TRUE(waitFor([&] {
            shown = 0;
            for (PopupButtonWidget *b : found)
                shown += b->isVisible() ? 1 : 0;
            return shown >= page.atLeast;
        }, 5000)) << shown;
        for (PopupButtonWidget *b : found) {
            everyButton << b;
            if (!b->isVisible())
                continue;
            if (QScrollArea *area = form->viewsArea(); form->isAncestorOf(b) && area->isAncestorOf(b))
                area->ensureWidgetVisible(b);
            SCOPED_TRACE(nameOf(b).toStdString());
            ASSERT_TRUE(b->isEnabled());
            tried << b;
            names << b->text().replace(QLatin1Char('\n'), QLatin1Char(' '));
            const OpenCheck press = buttonOpensAndStays(b);
            EXPECT_TRUE(press.underPointer);
            EXPECT_TRUE(press.openAfter300ms);
            EXPECT_TRUE(press.openAfterAnotherTurn);
            EXPECT_FALSE(press.outside.isEmpty()) << "no label to press outside";
            EXPECT_TRUE(press.closed) << press.outside.toStdString();

            // The keys go back to the button when its pop-up closes.
            EXPECT_EQ(b->window()->focusWidget(), b);
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
                if (page.keysMapped)
                    continue;
                SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Space");
                const OpenCheck byKey = keyOpensAndStays(b, key);
                EXPECT_TRUE(byKey.openAfter300ms);
                EXPECT_TRUE(byKey.openAfterAnotherTurn);
                EXPECT_TRUE(byKey.closed);
                EXPECT_EQ(b->window()->focusWidget(), b);
            }
        }
    }
    // The fixture shows every pop-up button the windows hold on one of the
    // pages, among them the ones a user reaches first.
    for (PopupButtonWidget *b : everyButton)
        EXPECT_TRUE(tried.contains(b)) << "not shown: " << nameOf(b).toStdString();
    for (const char *name : {"Add Art-Net", "Add USB DMX", "Wrap order", "Presets"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;
}

// F7 brings the pixel-mapping window to the front at its first press,
// whether its output was off or on behind the main window.
TEST_F(PopupsTest, F7BringsThePixelWindowToTheFrontAtTheFirstPress)
{
    for (bool onBefore : {false, true}) {
        SCOPED_TRACE(onBefore ? "output on, window behind" : "output off");
        open(onBefore);
        if (HasFatalFailure())
            return;
        PixelMappingForm *form = pixelForm();
        QAction *entry = action("actionDestPixelDevices");
        ASSERT_EQ(entry->isChecked(), onBefore);
        if (onBefore)
            ASSERT_TRUE(waitFor([&] { return pixelViewsReady(); }, 20000));
        // Over the main window, which has the keys.
        form->move(200, 200);
        ASSERT_TRUE(bringUp(window));
        const QPoint overlap = window->mapToGlobal(QPoint(400, 400));
        ASSERT_TRUE(!form->isVisible() || QApplication::topLevelAt(overlap) == window);

        QTest::keyClick(window->windowHandle(), Qt::Key_F7);
        EXPECT_TRUE(waitFor([&] { return form->isVisible() && QApplication::topLevelAt(overlap) == form; }, 10000));
        EXPECT_TRUE(entry->isChecked());
        EXPECT_TRUE(context->destinations().contains(window->pixelDestination()));
        // Behind again, the next F7 brings it back and leaves it on.
        ASSERT_TRUE(bringUp(window));
        QTest::keyClick(window->windowHandle(), Qt::Key_F7);
        EXPECT_TRUE(waitFor([&] { return form->isVisible() && QApplication::topLevelAt(overlap) == form; }, 10000));
        EXPECT_TRUE(entry->isChecked());
        // The menu still names the key.
        EXPECT_EQ(entry->shortcut(), QKeySequence(Qt::Key_F7));
        TearDown();
        window = nullptr;
        SetUp();
    }
}

// A two-slice project given on the command line: with no click, the Other
// tab shows "Slice properties" of the current slice and the input and output
// tabs its corners.
TEST_F(PopupsTest, AnOpenedProjectFillsTheParameterViewsWithoutAClick)
{
    const QString file = dir.filePath(QStringLiteral("two.kva"));
    ASSERT_TRUE(writeImageProject(file, dir.path(),
                                  {{QRectF(0.1, 0.1, 0.3, 0.3), Qt::red}, {QRectF(0.5, 0.5, 0.3, 0.3), Qt::blue}}));
    make(QString(), file);
    ASSERT_TRUE(showReady());
    ASSERT_TRUE(waitFor([&] { return project()->loadedFileName() == file; }, 30000));
    ASSERT_EQ(project()->primitives(false).size(), 2);
    auto *current = dynamic_cast<MapPrimitive *>(project()->currentElement());
    ASSERT_NE(current, nullptr);

    // The element tabs: input, output, other, each a parameter view.
    const auto viewIn = [](QTabWidget *tabs, int tab) {
        QWidget *page = tabs->widget(tab);
        return page ? page->findChild<ParametersView *>() : nullptr;
    };
    QTabWidget *tabs = nullptr;
    for (QTabWidget *t : window->findChildren<QTabWidget *>())
        if (t->count() == 3 && viewIn(t, 0) && viewIn(t, 1) && viewIn(t, 2))
            tabs = t;
    ASSERT_NE(tabs, nullptr);
    const auto viewOf = [&](int tab) { return viewIn(tabs, tab); };
    ParametersView *other = viewOf(2);
    ParametersView *input = viewOf(0);
    ParametersView *output = viewOf(1);
    ASSERT_TRUE(other && input && output);
    const QList<Parameter *> own = *current->parameters();
    ASSERT_TRUE(waitFor([&] { return !other->shownParameters().isEmpty() && other->shownParameters() == own; },
                        10000));
    EXPECT_EQ(input->shownParameters(), current->inputCornerParameters());
    EXPECT_EQ(output->shownParameters(), current->outputCornerParameters());
    EXPECT_EQ(tabs->currentIndex(), 2);
    // The group boxes are shown once the view's layout has had its turn.
    QStringList titles;
    EXPECT_TRUE(waitFor([&] {
        titles.clear();
        for (SlideBox *box : other->findChildren<SlideBox *>())
            if (box->isVisibleTo(other))
                titles << box->header->text();
        return titles.contains(QStringLiteral("Slice properties"));
    }, 5000)) << titles.join(", ").toStdString();
}

// A sensor's view in the pixel-mapping window is titled with its name and
// size, and follows a rename.
TEST_F(PopupsTest, SensorViewsAreTitledWithTheSensorsName)
{
    open(true);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitFor([&] { return pixelViewsReady(); }, 20000));
    Sensor *matrix = sensors.first();
    ASSERT_EQ(matrix->objectType(), quint32(ObjectTypeMatrixSensor));
    ASSERT_TRUE(matrix->name().startsWith(QStringLiteral("Sensor "))) << matrix->name().toStdString();
    PixelMappingView *view = pixelForm()->view(matrix->id());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->box()->header->text(), matrix->name() + QStringLiteral(" (matrix 8x8)"));
    matrix->setName(QStringLiteral("Stage left"));
    EXPECT_EQ(view->box()->header->text(), QStringLiteral("Stage left (matrix 8x8)"));
    Sensor *automatic = sensors.at(1);
    EXPECT_EQ(pixelForm()->view(automatic->id())->box()->header->text(), automatic->name() + QStringLiteral(" (2 points)"));
}

} // namespace
