// The camera scan: a fake camera filming the LEDs a fake controller lights,
// the scan process finding them and the automap screen saving them into its
// sensor; the frame buffer's modes.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "fakecamera.h"
#include "pixelmap/automapscreen.h"
#include "pixelmap/autopixelmappingprocess.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingview.h"
#include "pixelmaptestsupport.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

// Size of the filmed scene, and the divisor that turns its pixels into the sensor's unit
// coordinates.
const QSize kFrame(640, 480);

// LED k of an element at the centre of a block, on a grid.
QVector<ScanController::Led> ledsAt(int count, QPoint origin, int perRow, const QSet<int> &broken)
{
    QVector<ScanController::Led> leds;
    // LEDs run row by row, 16 px apart. With origin (32, 32) and 10 per row, LED 17 is in column 7
    // of row 1, at (32 + 112 + 4, 32 + 16 + 4) = (148, 52).
    for (int k = 0; k < count; ++k)
        leds.append({origin + QPoint(16 * (k % perRow), 16 * (k / perRow)) + QPoint(4, 4), broken.contains(k)});
    return leds;
}

// Sets up two elements on one controller, filmed by one camera. The tests run the scan process
// themselves, without the window that otherwise starts and stops it.
struct AutomapTest : ::testing::Test
{
    ProjectFixture fx;
    FakeCameraBackend camera;
    ScanController *controller = nullptr;
    AutoMapSensor *sensor = nullptr;
    std::unique_ptr<AutomapScreen> screen;
    QVector<ScanController::Led> ledsA, ledsB;
    PixelMappingElement a, b;

    void SetUp() override
    {
        kovra::platform::setCameraBackend(&camera);
        controller = new ScanController(&fx.wc);
        // The broken LEDs include the last of the first element and the first of the second, so
        // gaps at either end of an element are covered as well as in the middle.
        ledsA = ledsAt(50, QPoint(32, 32), 10, {3, 17, 49});
        // Two rows of 15 reach from x 100 to x 324, so the last column lies just right of the
        // picture's middle at 320. The corner tests rely on that.
        ledsB = ledsAt(30, QPoint(96, 256), 15, {0});
        a = controller->addElement(1, ledsA);
        b = controller->addElement(2, ledsB);
        sensor = new AutoMapSensor(&fx.wc);
        screen = std::make_unique<AutomapScreen>(sensor, nullptr);
        screen->setLatency(30);
    }
    // The screen goes before the sensor it was given, and both sensor and controller go before the
    // fixture's work context. The backend is unset because it points at a member of this fixture.
    void TearDown() override
    {
        screen.reset();
        delete sensor;
        delete controller;
        kovra::platform::setCameraBackend(nullptr);
    }
    void openCamera(bool bottomToTop)
    {
        camera.bottomToTop = bottomToTop;
        // The lit LEDs are asked for whenever a frame is made, so the picture follows what the
        // scan lights at that moment. Without this link the process would find nothing.
        camera.frames = [this, bottomToTop] { return sceneFrame(kFrame, controller->litPositions(), bottomToTop); };
        screen->captureChanged(QStringLiteral("Fake camera"));
        ASSERT_TRUE(screen->isCameraOpen());
        ASSERT_TRUE(waitFor([&] { return screen->frameBuffer()->frameNumber() > 2; }, 20000));
    }
    // A whole scan; the process's results.
    QList<ScanResult> scan()
    {
        // This slot toggles: a second call while scanning means stop. So it is called once per
        // scan here.
        screen->startScanningSlot();
        AutoPixelMappingProcess process(screen.get(), {controller});
        QSignalSpy done(&process, &AutoPixelMappingProcess::complete);
        process.start();
        // On a timeout the empty list is returned, which fails the callers' check for two results.
        if (!waitFor([&] { return done.count() == 1; }, 60000))
            return {};
        // The signal may arrive before the run has fully ended. Waiting here keeps the process, a
        // local, from being destroyed while still running.
        process.wait();
        // The screen doesn't get the results from the process by itself here, and a later save
        // works on what it is handed.
        screen->setResults(process.results());
        return process.results();
    }
    // The pointer refers into the given list, so it is valid only while that list lives unchanged;
    // it is null when the element has no result.
    static const ScanResult *resultOf(const QList<ScanResult> &results, int elementId)
    {
        for (const ScanResult &r : results)
            if (r.element.elementId == elementId)
                return &r;
        return nullptr;
    }
};

TEST_F(AutomapTest, ScanFindsEveryLitLedAndSaveMapsThemInPixelOrder)
{
    openCamera(false);
    const QList<ScanResult> results = scan();
    EXPECT_FALSE(controller->scanning());
    // Both elements are covered by a single scan of the controller, not by one scan each.
    EXPECT_EQ(controller->scans(), 1);
    ASSERT_EQ(results.size(), 2);
    for (const auto &[id, leds] : {std::make_pair(1, ledsA), std::make_pair(2, ledsB)}) {
        const ScanResult *r = resultOf(results, id);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->positions.size(), leds.size());
        for (int k = 0; k < leds.size(); ++k) {
            // A dark LED keeps its place as (-1, -1), so the index into positions remains the
            // pixel number.
            if (leds[k].broken)
                EXPECT_EQ(r->positions[k], QPoint(-1, -1)) << id << ":" << k;
            else
                EXPECT_LE((r->positions[k] - leds[k].position).manhattanLength(), 1) << id << ":" << k;
        }
    }

    // Save: the found points in pixel order, the dark ones dropped; each
    // element learns which point feeds which of its LEDs.
    QSignalSpy saved(screen.get(), &AutomapScreen::saveMapping);
    screen->saveSlot();
    EXPECT_EQ(saved.count(), 1);
    const QVector<SensorNode> &points = sensor->foundPoints();
    // 50 LEDs less 3 broken and 30 less 1, so 76 points.
    ASSERT_EQ(points.size(), 47 + 29);
    ASSERT_EQ(screen->mappedElements().size(), 2);
    for (const PixelMappingElement &e : screen->mappedElements()) {
        const QVector<ScanController::Led> &leds = e.elementId == 1 ? ledsA : ledsB;
        // The two lists run in parallel: entry i says that LED pixelIndexes[i] is fed by the found
        // point sampleIndexes[i].
        ASSERT_EQ(e.sampleIndexes.size(), e.pixelIndexes.size());
        // Starts below 0 so that pixel 0 passes. Strictly rising numbers also rule out a pixel
        // listed twice.
        int previous = -1;
        for (int i = 0; i < e.pixelIndexes.size(); ++i) {
            const int pixel = e.pixelIndexes[i];
            EXPECT_GT(pixel, previous);
            previous = pixel;
            EXPECT_FALSE(leds[pixel].broken);
            const SensorNode &n = points[e.sampleIndexes[i]];
            EXPECT_EQ(n.elementKey, qint32(qHash(e)));
            EXPECT_EQ(n.index, pixel);
            // The picture's point in the sensor's unit square, y up.
            const QPointF want(double(leds[pixel].position.x()) / kFrame.width(),
                               1 - double(leds[pixel].position.y()) / kFrame.height());
            // Scaling back by the frame size makes the tolerance one pixel. For example, the first
            // LED at (36, 36) belongs at (0.05625, 0.925).
            EXPECT_LE(std::abs(n.position.x() - want.x()) * kFrame.width(), 1.0);
            EXPECT_LE(std::abs(n.position.y() - want.y()) * kFrame.height(), 1.0);
        }
    }

    // Bottom-to-top scan lines give the same points.
    screen->stopCamera();
    openCamera(true);
    const QList<ScanResult> mirrored = scan();
    ASSERT_EQ(mirrored.size(), 2);
    for (const ScanResult &r : mirrored) {
        const ScanResult *first = resultOf(results, r.element.elementId);
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(r.positions.size(), first->positions.size());
        for (int k = 0; k < r.positions.size(); ++k)
            EXPECT_LE((r.positions[k] - first->positions[k]).manhattanLength(), 1) << k;
    }

    // After "Finish", "Save" fits the points to the corners: unmoved, they
    // stay, however often; the quad's left half stretches them across.
    screen->finishSlot();
    // A copy, since each save may rewrite the sensor's points. Saving twice then shows any shift
    // that would add up.
    const QVector<SensorNode> before = sensor->foundPoints();
    screen->saveSlot();
    screen->saveSlot();
    ASSERT_EQ(sensor->foundPoints().size(), before.size());
    for (int i = 0; i < before.size(); ++i) {
        EXPECT_NEAR(sensor->foundPoints()[i].position.x(), before[i].position.x(), 1e-9) << i;
        EXPECT_NEAR(sensor->foundPoints()[i].position.y(), before[i].position.y(), 1e-9) << i;
    }
    // The right-hand corners move to the middle, so x doubles and y stays: 0.05625 becomes 0.1125.
    // After "Finish" no point is dropped, so the LED at x 324 ends slightly above 1.
    screen->setCorner(1, QPointF(0.5, 0));
    screen->setCorner(2, QPointF(0.5, 1));
    screen->saveSlot();
    for (int i = 0; i < before.size(); ++i) {
        EXPECT_NEAR(sensor->foundPoints()[i].position.x(), 2 * before[i].position.x(), 1e-9) << i;
        EXPECT_NEAR(sensor->foundPoints()[i].position.y(), before[i].position.y(), 1e-9) << i;
    }
}

TEST_F(AutomapTest, PointsOutsideTheCornerQuadAreDroppedOnSave)
{
    openCamera(false);
    const QList<ScanResult> results = scan();
    ASSERT_EQ(results.size(), 2);
    // The quad covers the left half of the picture: element B's LEDs right
    // of x 320 are dropped.
    screen->setCorner(1, QPointF(0.5, 0));
    screen->setCorner(2, QPointF(0.5, 1));
    screen->saveSlot();
    // Counted from the LEDs' true places. Of the 29 working ones, the two at x 324 fall outside
    // and 27 remain.
    int inB = 0;
    for (const ScanController::Led &led : ledsB)
        if (!led.broken && led.position.x() < 320)
            ++inB;
    // A missing element would give a default one without pixels, so this comparison fails in that
    // case too.
    const PixelMappingElement mappedB = screen->mappedElements().value(qHash(b));
    EXPECT_EQ(mappedB.pixelIndexes.size(), inB);
    for (const SensorNode &n : sensor->foundPoints()) {
        EXPECT_GE(n.position.x(), 0.0);
        EXPECT_LE(n.position.x(), 1.0);
    }
}

TEST_F(AutomapTest, AStopInTheFirstPassOrACameraThatNeverDeliversEndsWithoutResults)
{
    openCamera(false);
    screen->startScanningSlot();
    {
        AutoPixelMappingProcess process(screen.get(), {controller});
        QSignalSpy done(&process, &AutoPixelMappingProcess::complete);
        process.start();
        // Waits until the controller has lit LEDs at least twice, so the stop meets a running scan
        // and not one yet to start.
        ASSERT_TRUE(waitFor([&] { return controller->fills() >= 2; }, 20000));
        process.stop();
        // A stopped process announces completion too, so a receiver of the signal can't take it to
        // mean that results exist.
        ASSERT_TRUE(waitFor([&] { return done.count() == 1; }, 20000));
        process.wait();
        EXPECT_TRUE(process.results().isEmpty());
        EXPECT_FALSE(controller->scanning());
    }
    screen->startScanningSlot(); // stops
    screen->stopCamera();

    // The camera still opens but delivers no frame, which leaves the scan waiting for a picture.
    camera.silent = true;
    screen->captureChanged(QStringLiteral("Fake camera"));
    ASSERT_TRUE(screen->isCameraOpen());
    screen->startScanningSlot();
    AutoPixelMappingProcess process(screen.get(), {controller});
    QSignalSpy done(&process, &AutoPixelMappingProcess::complete);
    process.start();
    // For 300 ms the process must neither finish nor give up by itself.
    EXPECT_FALSE(waitFor([&] { return done.count() == 1; }, 300));
    // "Stop" on the screen; the window then stops the process.
    QSignalSpy stopped(screen.get(), &AutomapScreen::stopScanning);
    screen->startScanningSlot();
    EXPECT_EQ(stopped.count(), 1);
    // The screen's signal reaches only the spy here, so the process runs on until it is stopped
    // directly.
    process.stop();
    ASSERT_TRUE(waitFor([&] { return done.count() == 1; }, 20000));
    process.wait();
    EXPECT_TRUE(process.results().isEmpty());
}

TEST(AutomapSettings, SensitivityGivesThresholdAndRatio)
{
    // The rows lie on straight lines: the threshold is 5 + 40 times the sensitivity, the ratio
    // 0.35 - 0.3 times it. At 0.5 that gives 25 and 0.2.
    const struct
    {
        float sensitivity;
        int threshold;
        float ratio;
    } cases[] = {{0.0f, 5, 0.35f}, {0.5f, 25, 0.2f}, {1.0f, 45, 0.05f}};
    for (const auto &c : cases) {
        int threshold = 0;
        float ratio = 0;
        AutoPixelMappingProcess::thresholdsFor(c.sensitivity, &threshold, &ratio);
        EXPECT_EQ(threshold, c.threshold) << c.sensitivity;
        EXPECT_NEAR(ratio, c.ratio, 1e-6) << c.sensitivity;
    }
}

TEST_F(AutomapTest, PreviewTakesEveryFourthFrameAndGates24BitFramesByTheirPixel)
{
    // Every other pixel bright, the others just under the threshold.
    QImage image(16, 4, QImage::Format_RGB888);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixelColor(x, y, x % 2 ? QColor(250, 250, 250) : QColor(200, 210, 220));
    FrameBuffer buffer;
    buffer.noiseThreshold = 240;
    for (int i = 1; i <= 8; ++i) {
        buffer.present(QVideoFrame(image));
        // Integer division gives the expected count: 0 for the first three frames, 1 from the
        // fourth and 2 at the eighth.
        EXPECT_EQ(buffer.frameNumber(), i / 4) << i;
    }
    FrameSlot &s = buffer.slot(buffer.currentSlot());
    ASSERT_TRUE(s.allocated);
    EXPECT_EQ(s.bytesPerPixel, 3);
    // Read as unsigned, because 250 in a signed char would be -6.
    const auto *bytes = reinterpret_cast<const uchar *>(s.pixels.constData());
    // Checks the first row. A gated pixel must be 0 in all three channels, so 200, 210 and 220 go
    // together, while 250 passes unchanged.
    for (int x = 0; x < 16; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(bytes[x * 3 + c], x % 2 ? 250 : 0) << x;

    // A larger frame later is cut to the slot's size.
    QImage larger(64, 64, QImage::Format_RGB888);
    larger.fill(Qt::white);
    // From here every presented frame is taken, so two calls are enough instead of eight.
    buffer.skipFrames = false;
    // The larger picture needs 12288 bytes at 3 per pixel, the first one 192. The size must not
    // follow it in either slot.
    const int before = s.pixels.size();
    buffer.present(QVideoFrame(larger));
    buffer.present(QVideoFrame(larger));
    EXPECT_EQ(buffer.slot(0).pixels.size(), before);
    EXPECT_EQ(buffer.slot(1).pixels.size(), before);
}

// The window's scan works on a slot of the camera's frame buffer: every way
// the camera closes ends the scan first.
TEST(AutomapWindowScan, TheCameraClosesOnlyAfterTheScanEnded)
{
    const struct
    {
        const char *how;
        std::function<void(PixelMappingForm &, AutomapScreen *)> close;
    } cases[] = {
        {"stopCamera", [](PixelMappingForm &, AutomapScreen *s) { s->stopCamera(); }},
        {"another capture", [](PixelMappingForm &, AutomapScreen *s) { s->captureChanged(QStringLiteral("x")); }},
        {"Finish", [](PixelMappingForm &, AutomapScreen *s) { s->finishSlot(); }},
        {"project cleared", [](PixelMappingForm &f, AutomapScreen *) { f.clearProjectSlot(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        ProjectFixture fx;
        FakeCameraBackend camera;
        kovra::platform::setCameraBackend(&camera);
        ScanController *controller = nullptr;
        // The form creates its controller through this factory once the feature is switched on;
        // the lambda keeps a pointer to it so the test can watch the scan.
        PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx, [&](WorkContext *wc) {
            controller = new ScanController(wc);
            controller->addElement(1, ledsAt(50, QPoint(32, 32), 10, {}));
            return controller;
        });
        auto *sensor = new AutoMapSensor(&fx.wc);
        // The sensor joins the project before the form loads it, so that the form has a view for
        // it. The test does not delete it.
        fx.project->addPrimitive(sensor);
        {
            // The form lives in an inner block, so it is gone before the factory and the camera
            // backend it uses are reset.
            PixelMappingForm form(&fx.wc);
            form.reloadFromProject();
            form.onFeatureToggled(PixelDeviceController::Dmx, true);
            ASSERT_NE(controller, nullptr);
            camera.frames = [&] { return sceneFrame(kFrame, controller->litPositions(), false); };
            PixelMappingView *view = form.view(sensor->id());
            ASSERT_TRUE(view && view->automapScreen());
            AutomapScreen *screen = view->automapScreen();
            screen->setLatency(30);
            screen->captureChanged(QStringLiteral("Fake camera"));
            ASSERT_TRUE(waitFor([&] { return screen->frameBuffer()->frameNumber() > 2; }, 20000));
            // Here the form answers the screen's request by creating and starting the process, so
            // the test builds none of its own.
            screen->startScanningSlot();
            ASSERT_NE(form.scanProcess(), nullptr);
            ASSERT_TRUE(waitFor([&] { return controller->fills() >= 4; }, 20000));
            c.close(form, screen);
            // Checked right after the call, with no waiting, so closing must itself have blocked
            // until the scan ended.
            EXPECT_FALSE(controller->scanning()) << "the scan ended before the frames went";
            // The form may have dropped the process by now or still hold it; if it holds one, that
            // one has to be finished.
            if (AutoPixelMappingProcess *scan = form.scanProcess())
                EXPECT_TRUE(scan->isFinished());
        }
        // The factory outlives this round but refers to its local controller pointer, so it is
        // cleared before the next one.
        PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx, {});
        kovra::platform::setCameraBackend(nullptr);
    }
}

} // namespace
