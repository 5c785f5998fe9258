// Binding a DMX fixture to a matrix sensor with the mouse, in a shown
// pixel-mapping window on the test's X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "devices/dmx/dmxdevicecontroller.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "devices/dmxtestsupport.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slidebox.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingconfig.h"
#include "pixelmap/pixelmappingelementform.h"
#include "pixelmap/pixelmappingform.h"
#include "support/popupinput.h"
#include "pixelmap/pixelmappingview.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/pixelmatrix.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

// Runs `f` on the first popup menu that opens, within a few seconds.
void onPopup(const std::function<void(QMenu *)> &f, int tries = 300)
{
    // Call this before the input that opens the menu, because the timer also fires inside a menu's
    // own event loop. The lambda copies its arguments, as this function has returned by then. When
    // the tries run out, f is simply not called, so the caller must check a result that f leaves
    // behind.
    QTimer::singleShot(10, [f, tries] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()); menu && menu->isVisible())
            f(menu);
        else if (tries > 0)
            onPopup(f, tries - 1);
    });
}

// Polls like onPopup, but looks through the top-level windows for the first visible one of type T.
// A hidden dialog of the same type does not count.
template <typename T>
void onModal(const std::function<void(T *)> &f, int tries = 300)
{
    QTimer::singleShot(10, [f, tries] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<T *>(w); dialog && dialog->isVisible()) {
                // f may close or destroy the dialog, so neither it nor the widget list is touched
                // afterwards, and the return keeps f from running twice.
                f(dialog);
                return;
            }
        if (tries > 0)
            onModal<T>(f, tries - 1);
    });
}

// Separators carry no entry of their own, so leaving them out lets a test compare the plain list
// of choices.
QStringList actionTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

// Both ends are included and the direction follows the arguments: range(0, 9) has ten values,
// range(15, 14) gives 15, 14, and equal ends give one value.
QVector<qint32> range(int from, int to)
{
    QVector<qint32> out;
    for (int i = from; from <= to ? i <= to : i >= to; from <= to ? ++i : --i)
        out << i;
    return out;
}

// The controller factory is static and outlives a test, so it is set before each test and cleared
// again after it.
struct BindingTest : DmxTest
{
    void SetUp() override
    {
        DmxTest::SetUp();
        PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx,
                                               [](WorkContext *c) { return new DMXDeviceController(c); });
    }
    void TearDown() override
    {
        PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx, {});
        DmxTest::TearDown();
    }
    RecordingDmxDevice device{&wc};
};

TEST_F(BindingTest, FixturesAreBoundMovedAndUnboundWithTheMouse)
{
    auto *sensor = new MatrixSensor(&wc);
    fx.project->addPrimitive(sensor);
    ASSERT_EQ(sensor->columnCount(), 8);
    ASSERT_EQ(sensor->rowCount(), 8);
    PixelMappingForm form(&wc);
    form.reloadFromProject();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.featureButton(PixelDeviceController::Dmx)->click();
    // value(0) gives null when the click made no controller, and the assertion below then stops
    // the test.
    auto *dmx = dynamic_cast<DMXDeviceController *>(form.devicesView()->controllers().value(0));
    ASSERT_NE(dmx, nullptr);
    auto *holder = new DMXDeviceHolder(&wc, &device);
    dmx->addDevice(holder);
    Fixture *fixture = holder->fixtures().first();
    // Ten pixels on lines of eight cells force the fixture to wrap onto a second line.
    fixture->pixelsBox->setValue(10);
    Fixture *second = holder->addFixture(100, 4);
    // The title button makes this fixture the current element, which is what a drag on the matrix
    // binds.
    fixture->titleButton->click();
    ASSERT_EQ(form.devicesView()->currentElement().elementId, fixture->id);
    ASSERT_EQ(form.devicesView()->currentElement().pixelCount, 10);

    PixelMappingView *view = form.view(sensor->id());
    ASSERT_NE(view, nullptr);
    PixelMatrix *m = view->matrix();
    PixelMappingViewState *state = view->viewState();
    ASSERT_TRUE(waitFor([&] { return m->isVisible(); }));
    // Through the window, as the pointer reaches it, with the buttons held.
    QWindow *window = form.windowHandle();
    // Cell positions are mapped anew on each call, so they stay right when the layout of the form
    // moves.
    const auto at = [&](int c, int r) { return m->mapTo(&form, m->cellRect(c, r).center()); };
    const auto bound = [&] { return state->elementList(); };

    // "U 90°": lines go down and turn back. A drag right from (0, 0).
    pickFromPopup(static_cast<PopupButtonWidget *>(view->button(QStringLiteral("Wrap\norder"))),
                  view->button(QStringLiteral("U 90°")));
    // A fatal assertion inside a helper only leaves that helper, so the test has to ask for it and
    // stop here itself.
    ASSERT_FALSE(HasFatalFailure());
    QTest::mousePress(window, Qt::LeftButton, {}, at(0, 0));
    QTest::mouseMove(window, at(1, 0));
    QTest::mouseMove(window, at(2, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(2, 0));
    ASSERT_EQ(bound().size(), 1);
    PixelMappingElement e = bound().first();
    EXPECT_EQ(e.controller, dmx);
    EXPECT_EQ(e.elementId, fixture->id);
    // Samples count along the rows, column + 8 * row. The first eight pixels fill row 0 from the
    // left, and the last two turn back at the right end of row 1, at 8 + 7 = 15 and 14.
    EXPECT_EQ(e.sampleIndexes, range(0, 7) + range(15, 14));
    EXPECT_EQ(e.pixelIndexes, range(0, 9));
    EXPECT_EQ(e.placement, packPlacement(0, 1, 0, 0));
    EXPECT_EQ(m->placedPaths().size(), 1);
    EXPECT_EQ(m->selectedPath(), 0);
    // The binding is stored in the project by the drag itself, with no separate save.
    EXPECT_FALSE(fx.project->properties().value(QStringLiteral("PIXMAP_CONF")).isEmpty());

    // Choosing the bound fixture again brings its view into sight.
    view->box()->collapse();
    fixture->titleButton->click();
    EXPECT_TRUE(view->box()->isExpanded());
    EXPECT_EQ(m->selectedPath(), 0);

    // A drag along the line direction places nothing.
    QTest::mousePress(window, Qt::LeftButton, {}, at(5, 5));
    QTest::mouseMove(window, at(5, 6));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(5, 6));
    EXPECT_EQ(bound().size(), 1);
    EXPECT_EQ(bound().first().sampleIndexes, e.sampleIndexes);

    // A cell switched off: the fixture is laid out again around it.
    view->button(QStringLiteral("On/Off\npixel"))->click();
    QTest::mouseClick(window, Qt::LeftButton, {}, at(3, 0));
    EXPECT_EQ(m->cell(3, 0)->state, -1);
    // Sample 3 drops out, so row 0 holds only seven pixels and row 1 takes three, 15, 14 and 13.
    // The fixture keeps its ten pixels.
    EXPECT_EQ(bound().first().sampleIndexes, QVector<qint32>({0, 1, 2, 4, 5, 6, 7, 15, 14, 13}));
    // The second click leaves the switching mode, so that the clicks below do not toggle cells.
    view->button(QStringLiteral("On/Off\npixel"))->click();

    // Hovering the first cell names it from the bottom and the fixture's pixel.
    QTest::mouseMove(window, at(1, 1));
    QTest::mouseMove(window, at(0, 0));
    // Columns count from 1 at the left and rows from 1 at the bottom, so the top left cell of
    // eight rows is [1:8].
    EXPECT_TRUE(form.infoLabel()->text().contains(QStringLiteral("Pixel [1:8]<br/>"))) << form.infoLabel()->text().toStdString();
    EXPECT_TRUE(form.infoLabel()->text().contains(dmx->elementInfo(e) + QStringLiteral(" (pixel № 1)")));

    // A right click on an empty cell offers "Unbind all" alone, which does nothing.
    QStringList texts;
    // The handler is set up before the click and writes to locals of the test, so it has to run
    // before the test ends.
    onPopup([&](QMenu *menu) {
        texts = actionTexts(menu);
        menu->actions().last()->trigger();
        menu->hide();
    });
    QTest::mouseClick(window, Qt::RightButton, {}, at(7, 7));
    // An empty list here would mean that no menu was seen.
    EXPECT_EQ(texts, QStringList{QStringLiteral("Unbind all")});
    EXPECT_EQ(bound().size(), 1);

    // "Change..." moves the binding to the second fixture, laid out anew.
    QString title;
    onPopup([&](QMenu *menu) {
        texts = actionTexts(menu);
        QMenu *sub = menu->actions().first()->menu();
        title = menu->actions().first()->text();
        // Prepared before "Change..." is triggered, because a modal dialog may hold up the trigger
        // call until it is closed.
        onModal<PixelMappingElementForm>([&](PixelMappingElementForm *dialog) {
            auto *tree = dialog->findChild<QTreeWidget *>();
            // Column 1 of the tree shows the start one higher than it is stored, hence the + 1;
            // the search goes down into child items.
            for (QTreeWidgetItem *item : tree->findItems(QString::number(second->start + 1), Qt::MatchRecursive, 1))
                tree->setCurrentItem(item);
            dialog->okButton()->click();
        });
        for (QAction *a : sub->actions())
            if (a->text() == QLatin1String("Change..."))
                a->trigger();
        menu->hide();
    });
    QTest::mouseClick(window, Qt::RightButton, {}, at(0, 0));
    // The element info carries a line break tag for the rich text label, while the menu shows a
    // space in its place.
    EXPECT_EQ(texts, QStringList({dmx->elementInfo(e).replace(QStringLiteral("<br/>"), QStringLiteral(" ")),
                                  QStringLiteral("Unbind all")}));
    ASSERT_EQ(bound().size(), 1);
    EXPECT_EQ(bound().first().elementId, second->id);
    EXPECT_EQ(bound().first().pixelCount, 4);
    // Four pixels fit on row 0 even with cell 3 skipped, so nothing wraps.
    EXPECT_EQ(bound().first().sampleIndexes, QVector<qint32>({0, 1, 2, 4})) << "the switched-off cell stays skipped";
    EXPECT_EQ(bound().first().placement, e.placement);

    // "DMX" off: No keeps everything, Yes unbinds and saves.
    const auto answer = [&](QMessageBox::StandardButton button) {
        // The button is captured by value, since the timer fires after answer has returned.
        onModal<QMessageBox>([button](QMessageBox *box) { box->button(button)->click(); });
    };
    // The answer is queued before the click, as the question appears while the click is being
    // handled.
    answer(QMessageBox::No);
    form.featureButton(PixelDeviceController::Dmx)->click();
    EXPECT_TRUE(form.featureButton(PixelDeviceController::Dmx)->isPushed());
    EXPECT_EQ(bound().size(), 1);
    EXPECT_EQ(form.devicesView()->controllers().size(), 1);
    answer(QMessageBox::Yes);
    form.featureButton(PixelDeviceController::Dmx)->click();
    EXPECT_TRUE(bound().isEmpty());
    EXPECT_TRUE(form.devicesView()->controllers().isEmpty());
    // The current element must not keep a pointer to the controller that was just removed.
    EXPECT_EQ(form.devicesView()->currentElement().controller, nullptr);
    // The stored bytes begin with the version, the number of records and the id of the first; only
    // then comes the sensor record, whose reader needs the version. The sensor keeps its record
    // after unbinding, with no elements in it.
    QDataStream conf(fx.project->properties().value(QStringLiteral("PIXMAP_CONF")));
    qint32 version = 0, records = 0, id = 0;
    conf >> version >> records >> id;
    kovra::pixelmap::SensorRecord record;
    ASSERT_TRUE(kovra::pixelmap::readSensorRecord(conf, version, record));
    EXPECT_TRUE(record.elements.isEmpty());
}

} // namespace
