// The running editor's pixel-mapping window over a usbdmx64 interface: a
// fixture dragged onto a sensor's matrix gets the picture's colours in the
// drag's order every frame, and the binding, the frame-rate choice and the
// bytes come back when a new editor opens the saved project.
#include "mainwindowfixture.h"

#include <QComboBox>
#include <QPainter>
#include <QProcess>
#include <QSpinBox>
#include <QTest>
#include <cstring>

#include "devices/dmx/dmxdevicecontroller.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "fakeusbdmx.h"
#include "outputs/pixeldestination.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/popupbuttonwidget.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingview.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/pixelmatrix.h"
#include "pixelmap/sensor.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "support/popupinput.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

// Exactly 16 characters, so setConnected() neither cuts nor fills it and the same string finds the
// interface's output later.
const char kSerial[] = "0011223344556677";
// Twenty pixels cover two full rows of eight and four cells of a third, so the path has to turn
// twice; they take up 60 bytes of output.
constexpr int kPixels = 20;

// Block (column, row) of the slice's picture, one colour per sensor cell.
QColor blockColour(int column, int row) { return QColor(20 + 30 * column, 20 + 30 * row, 230 - 12 * (column + row)); }

// Even rows run left to right and odd rows back again. For 20 cells that is columns 0 to 7 of row
// 0, 7 to 0 of row 1 and 0 to 3 of row 2, so entry 8 is (7, 1) and entry 16 is (0, 2).
QVector<QPoint> serpentineRows(int count)
{
    QVector<QPoint> out;
    for (int r = 0; out.size() < count; ++r)
        for (int i = 0; i < 8 && out.size() < count; ++i)
            out << QPoint(r % 2 ? 7 - i : i, r);
    return out;
}

// Every pixel bound along a drag right from the first cell under "U 90°"
// shows its cell's colour, frame after frame; the rest of the universe is dark.
bool framesShowThePath(const unsigned char *out)
{
    // The bytes behind out are read again at each poll, so out has to point at the library's live
    // buffer and not at a copy.
    const QVector<QPoint> path = serpentineRows(kPixels);
    return waitFor(
        [&] {
            // Each poll asks for a frame, so that rendering goes on while the test waits.
            if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
                clock->requestFrame();
            // Pixel k has bytes 3k to 3k + 2, in the order red, green, blue. Pixel 8 lies on cell
            // (7, 1), so bytes 24 to 26 should be 230, 50 and 134, each give or take 2.
            for (int k = 0; k < kPixels; ++k) {
                const QColor want = blockColour(path[k].x(), path[k].y());
                if (std::abs(out[3 * k] - want.red()) > 2 || std::abs(out[3 * k + 1] - want.green()) > 2 ||
                    std::abs(out[3 * k + 2] - want.blue()) > 2)
                    return false;
            }
            // Bytes 60 and 62 are the red and blue of a twenty-first pixel; a path that ran on too
            // far would light them.
            return out[3 * kPixels] == 0 && out[3 * kPixels + 2] == 0;
        },
        20000);
}

} // namespace

TEST_F(MainWindowTest, FixturesBoundByMouseAreSavedWithTheProject)
{
    FakeUsbDmx fake;
    ASSERT_TRUE(fake.load()) << fake.library.errorString().toStdString();
    // The interface is plugged in before the editor is made, so it is there whenever the editor
    // looks for it.
    fake.setConnected({QString::fromLatin1(kSerial)});
    const QString file = dir.filePath(QStringLiteral("bound.kva"));
    const QRectF area(0.1, 0.1, 0.8, 0.8);
    // The callback writes its own slice0.png, an 8 x 8 grid of blocks of 8 pixels a side. The
    // sensor gets the same area as the slice, so each of its cells lies over one block and a wrong
    // order shows as a wrong colour.
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{area, Qt::white}}, [&](Project *p) {
        QImage picture(64, 64, QImage::Format_ARGB32);
        QPainter painter(&picture);
        for (int c = 0; c < 8; ++c)
            for (int r = 0; r < 8; ++r)
                painter.fillRect(QRect(c * 8, r * 8, 8, 8), blockColour(c, r));
        // Ending the painter finishes the drawing before the image is saved.
        painter.end();
        picture.save(QDir(dir.path()).filePath(QStringLiteral("slice0.png")));
        auto *sensor = new MatrixSensor(p->workContext());
        sensor->setOutputCorners(area.bottomLeft(), area.bottomRight(), area.topRight(), area.topLeft());
        p->addPrimitive(sensor);
        p->properties().setValue(QStringLiteral("SLAVEDST"), QList<qint32>{5});
    }));

    make(QString(), file);
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && project()->loadedFileName() == file; }, 30000));
    PixelMappingForm *form = window->pixelDestination()->form();
    // The form counts as ready only when its one view is there and no reload is running, because
    // the sensor id and the view used below are taken from it.
    const auto reloaded = [&] {
        return waitFor([&] { return form->isVisible() && form->viewIds().size() == 1 && !form->isReloading(); },
                       10000);
    };
    ASSERT_TRUE(reloaded());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    const int sensorId = form->viewIds().first();

    // "DMX", then "Add USB DMX" with the interface: a universe whose first
    // fixture is made 20 pixels long and chosen.
    form->featureButton(PixelDeviceController::Dmx)->click();
    // value(0) gives null for an empty list, so a missing controller and one of another kind both
    // end at the assertion.
    auto *dmx = dynamic_cast<DMXDeviceController *>(form->devicesView()->controllers().value(0));
    ASSERT_NE(dmx, nullptr);
    ButtonWidget *usb = nullptr;
    for (QWidget *w : dmx->usbMenuButton()->popupWidgets)
        if (auto *b = qobject_cast<ButtonWidget *>(w); b && b->text() == QLatin1String("Digital Enlightenment/FX5"))
            usb = b;
    pickFromPopup(dmx->usbMenuButton(), usb);
    // A fatal assertion inside a helper returns from that helper only; without this check the test
    // would go on to use holders that may not be there.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(dmx->holders().size(), 1);
    Fixture *fixture = dmx->holders().first()->fixtures().first();
    // The length is set before the fixture is chosen, and the element that the choice makes
    // current has to carry it.
    fixture->pixelsBox->setValue(kPixels);
    fixture->titleButton->click();
    ASSERT_EQ(form->devicesView()->currentElement().pixelCount, kPixels);

    // "U 90°", then a drag to the right from the first cell.
    PixelMappingView *view = form->view(sensorId);
    ASSERT_NE(view, nullptr);
    PixelMatrix *m = view->matrix();
    ASSERT_TRUE(waitFor([&] { return m->isVisible(); }));
    view->button(QStringLiteral("U 90°"))->click();
    QWindow *formWindow = form->windowHandle();
    // The mouse events go to the form's native window, so the cell centres are mapped to the
    // form's coordinates and not to the matrix's.
    const auto at = [&](int c, int r) { return m->mapTo(form, m->cellRect(c, r).center()); };
    // Moving by a single cell only gives the direction. The path then runs on by itself for all 20
    // pixels and turns at the row ends.
    QTest::mousePress(formWindow, Qt::LeftButton, {}, at(0, 0));
    QTest::mouseMove(formWindow, at(1, 0));
    QTest::mouseRelease(formWindow, Qt::LeftButton, {}, at(1, 0));
    ASSERT_EQ(form->viewState(sensorId)->elementCount(), 1);
    const PixelMappingElement bound = form->viewState(sensorId)->elementList().first();
    // The entry is found by its caption, not by its position. It reads back as a limit of 2, which
    // the new editor has to report again.
    form->fpsSelector()->setCurrentIndex(form->fpsSelector()->findText(QStringLiteral("1/3")));
    ASSERT_EQ(form->fpsLimit(), 2);
    const unsigned char *out = fake.output(QString::fromLatin1(kSerial));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(framesShowThePath(out));

    const QString saved = dir.filePath(QStringLiteral("saved.kva"));
    ASSERT_TRUE(project()->saveToFile(saved, false));

    // A new editor process opens it: nothing there can come from this one.
    QStringList indexes;
    for (int i : bound.sampleIndexes)
        indexes << QString::number(i);
    // The child is this same program, told to run one test. The project path, the sample indexes
    // joined by commas and the placement reach it through the environment.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KOVRA_SAVED_PROJECT"), saved);
    env.insert(QStringLiteral("KOVRA_SAVED_INDEXES"), indexes.join(','));
    env.insert(QStringLiteral("KOVRA_SAVED_PLACEMENT"), QString::number(bound.placement));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Tests whose names begin with DISABLED_ are skipped by default, so the filter alone would run
    // nothing.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=MainWindowTest.DISABLED_SavedBindingComesBackInANewEditor")});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QString report = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << report.toStdString();
    // A filter that matches no test can also end with exit code 0, so the report has to say that
    // one test passed.
    EXPECT_TRUE(report.contains(QStringLiteral("[  PASSED  ] 1 test"))) << report.toStdString();
}

// The editor the test above starts on its saved project: the same binding,
// "1/3" and bytes come back.
TEST_F(MainWindowTest, DISABLED_SavedBindingComesBackInANewEditor)
{
    const QString saved = qEnvironmentVariable("KOVRA_SAVED_PROJECT");
    ASSERT_FALSE(saved.isEmpty()) << "started by FixturesBoundByMouseAreSavedWithTheProject";
    QVector<int> indexes;
    for (const QString &i : qEnvironmentVariable("KOVRA_SAVED_INDEXES").split(','))
        indexes << i.toInt();
    FakeUsbDmx fake;
    ASSERT_TRUE(fake.load()) << fake.library.errorString().toStdString();
    // No opens yet means that the library starts fresh in this process, so the bytes checked at
    // the end come from this editor alone.
    ASSERT_EQ(fake.opens(), 0);
    // As in the first test, the interface has to be there before the project is loaded, here so
    // that the saved universe can find its device again.
    fake.setConnected({QString::fromLatin1(kSerial)});

    make(QString(), saved);
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && project()->loadedFileName() == saved; }, 30000));
    PixelMappingForm *form = window->pixelDestination()->form();
    ASSERT_TRUE(waitFor([&] { return form->isVisible() && form->viewIds().size() == 1 && !form->isReloading(); },
                        10000));
    const int sensorId = form->viewIds().first();
    EXPECT_EQ(form->fpsSelector()->currentText(), QStringLiteral("1/3"));
    EXPECT_EQ(form->fpsLimit(), 2);
    ASSERT_EQ(form->devicesView()->controllers().size(), 1);
    PixelDeviceController *restored = form->devicesView()->controllers().first();
    EXPECT_EQ(restored->controllerType(), int(PixelDeviceController::Dmx));
    auto *restoredDmx = dynamic_cast<DMXDeviceController *>(restored);
    ASSERT_NE(restoredDmx, nullptr);
    ASSERT_EQ(restoredDmx->holders().size(), 1);
    EXPECT_NE(restoredDmx->holders().first()->device(), nullptr) << "bound to the interface again";
    const QList<PixelMappingElement> again = form->viewState(sensorId)->elementList();
    ASSERT_EQ(again.size(), 1);
    // Pointers are compared: the loaded element has to refer to the controller object made in this
    // process.
    EXPECT_EQ(again.first().controller, restored);
    EXPECT_EQ(again.first().sampleIndexes, indexes);
    EXPECT_EQ(again.first().placement, qEnvironmentVariable("KOVRA_SAVED_PLACEMENT").toUInt());
    // The matrix has to show the path again too, beside the element kept in the view state.
    EXPECT_EQ(form->view(sensorId)->matrix()->placedPaths().size(), 1);
    const unsigned char *out = nullptr;
    // output() may still be null while the interface is being opened, so the pointer is fetched
    // anew at each poll and kept once it is there.
    ASSERT_TRUE(waitFor([&] { return (out = fake.output(QString::fromLatin1(kSerial))) != nullptr; }, 10000));
    EXPECT_TRUE(framesShowThePath(out));
}
