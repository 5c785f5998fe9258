// The running editor maps LEDs with a camera: an automatic sensor's view
// opens the fake camera, scans the DMX controller's fixtures, saves and
// finishes; the found points feed the fixtures the slice's colours.
#include "pixelwindowfixture.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>

#include "params/widgets/buttonwidget.h"
#include "params/widgets/slidebox.h"
#include "pixelmap/automapscreen.h"
#include "pixelmap/fakecamera.h"
#include "pixelmap/pixelmappingview.h"

using namespace kovra;
using namespace kovra::test;

namespace {

struct AutomapWindowTest : PixelWindowTest
{
    FakeCameraBackend camera;
    void TearDown() override
    {
        PixelWindowTest::TearDown();
        platform::setCameraBackend(nullptr);
    }
};

QVector<ScanController::Led> row(int count, int y, QSet<int> broken)
{
    QVector<ScanController::Led> leds;
    for (int k = 0; k < count; ++k)
        leds.append({QPoint(96 + 4 + 24 * k, y + 4), broken.contains(k)}); // block centres
    return leds;
}

} // namespace

TEST_F(AutomapWindowTest, CameraScanBindsTheFixturesToTheFoundPoints)
{
    platform::setCameraBackend(&camera);
    const QString file = dir.filePath(QStringLiteral("automap.kva"));
    open(file, [&](Project *p) {
        auto *sensor = new AutoMapSensor(p->workContext());
        sensor->setOutputCorners(area.bottomLeft(), area.bottomRight(), area.topRight(), area.topLeft());
        p->addPrimitive(sensor);
    });
    if (HasFatalFailure())
        return;
    auto *sensor = qobject_cast<AutoMapSensor *>(PixelMappingForm::collectSensors(project()).value(0));
    ASSERT_NE(sensor, nullptr);

    ScanController *controller = nullptr;
    PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx, [&](WorkContext *c) {
        controller = new ScanController(c);
        controller->addElement(1, row(16, 96, {}));
        controller->addElement(2, row(12, 320, {5}));
        return controller;
    });
    form->onFeatureToggled(PixelDeviceController::Dmx, true);
    ASSERT_NE(controller, nullptr);
    camera.frames = [&] { return sceneFrame(QSize(640, 480), controller->litPositions(), false); };

    PixelMappingView *view = form->view(sensor->id());
    ASSERT_NE(view, nullptr);
    AutomapScreen *screen = view->automapScreen();
    ASSERT_NE(screen, nullptr);
    screen->setLatency(30);
    ButtonWidget *scan = view->button(QStringLiteral("Scan"));
    ButtonWidget *save = view->button(QStringLiteral("Save"));
    ButtonWidget *finish = view->button(QStringLiteral("Finish"));
    ASSERT_TRUE(scan && save && finish);
    EXPECT_FALSE(scan->isEnabled());
    QComboBox *capture = view->captureSelector();
    ASSERT_EQ(capture->itemText(0), QStringLiteral("Capture source..."));
    ASSERT_EQ(capture->findText(QStringLiteral("Fake camera")), 1);
    capture->setCurrentIndex(1);
    ASSERT_TRUE(waitFor([&] { return scan->isEnabled() && screen->frameBuffer() &&
                                     screen->frameBuffer()->frameNumber() > 2; }, 20000));

    // A scan stopped by "Stop" gives no results; then a whole one.
    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return controller->scanning(); }, 20000));
    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !controller->scanning() && !form->scanProcess(); }, 20000));
    EXPECT_TRUE(screen->scanResults().isEmpty());
    EXPECT_FALSE(save->isEnabled());
    QTest::mouseClick(scan, Qt::LeftButton);
    EXPECT_EQ(scan->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(capture->isEnabled());
    ASSERT_TRUE(waitFor([&] { return save->isEnabled(); }, 60000));
    EXPECT_EQ(scan->text(), QStringLiteral("Scan"));
    EXPECT_EQ(screen->scanResults().size(), 2);
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(sensor->foundPoints().size(), 16 + 11);
    EXPECT_EQ(form->viewState(sensor->id())->elementCount(), 2);
    EXPECT_TRUE(view->box()->header->text().endsWith(QStringLiteral(" (27 points)")));
    ASSERT_TRUE(finish->isEnabled());
    QTest::mouseClick(finish, Qt::LeftButton);
    EXPECT_FALSE(screen->isCameraOpen());
    EXPECT_EQ(capture->currentIndex(), 0);

    // Hovering a found point names its fixture's LED.
    emit screen->hoverOnSensor(0);
    EXPECT_TRUE(form->infoLabel()->text().contains(QStringLiteral(" / Pixel № 1")));
    // Unbound again, the screen forgets the element.
    const PixelMappingElement first = form->automapElement(view, 0);
    ASSERT_NE(first.controller, nullptr);
    form->unbindElements(view, {first});
    EXPECT_EQ(screen->mappedElements().size(), 1);
    form->viewState(sensor->id())->addElement(first);

    // Every LED gets the picture's colour under its own point.
    const auto lit = [&](int elementId, int count) {
        const auto w = controller->lastWrite(elementId);
        if (w.second.sampleIndexes.size() != count || sensor->nodeCount() != 27)
            return false;
        QSet<QRgb> distinct;
        for (int n : w.second.sampleIndexes) {
            if (n >= w.first.size())
                return false;
            const QPointF p = sensor->nodes()[n].position;
            const double u = (p.x() - area.left()) / area.width(), t = (area.bottom() - p.y()) / area.height();
            // The picture is scaled up smoothly: its colours blend near the quadrants' borders.
            if (std::abs(u - 0.5) < 0.06 || std::abs(t - 0.5) < 0.06)
                continue;
            if (!sameColour(w.first[n], quadrantAt(u, t)))
                return false;
            distinct << (w.first[n] & 0xF0F0F0);
        }
        return distinct.size() >= 2;
    };
    EXPECT_TRUE(waitFor(
        [&] {
            if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
                clock->requestFrame();
            return lit(1, 16) && lit(2, 11);
        },
        20000));

    // A scan still running when the sensor's view goes ends with it.
    capture->setCurrentIndex(1);
    ASSERT_TRUE(waitFor([&] { return scan->isEnabled(); }, 20000));
    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return controller->scanning(); }, 20000));
    form->clearPixelMapping();
    EXPECT_FALSE(controller->scanning());
}
