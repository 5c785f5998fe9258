// The running editor maps LEDs with a camera: an automatic sensor's view
// opens the fake camera, scans the DMX controller's fixtures on the tests'
// usbdmx64 interface, saves and finishes; the found points feed the
// fixtures the slice's colours.
#include "pixelwindowfixture.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>

#include "app/style/theme.h"
#include "devices/dmx/dmxdevicecontroller.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "devices/fakeusbdmx.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/popupbuttonwidget.h"
#include "params/widgets/slidebox.h"
#include "pixelmap/automapscreen.h"
#include "pixelmap/fakecamera.h"
#include "pixelmap/pixelmappingview.h"
#include "support/popupinput.h"

#include <QSpinBox>
#include <atomic>
#include <memory>

using namespace kovra;
using namespace kovra::test;

namespace {

const char kSerial[] = "0011223344556677";

struct AutomapWindowTest : PixelWindowTest
{
    FakeCameraBackend camera;
    // The base class goes first, while the backend is still installed. The pointer is then cleared
    // because the camera is a member and disappears with the fixture.
    void TearDown() override
    {
        PixelWindowTest::TearDown();
        platform::setCameraBackend(nullptr);
    }
};

// A fixture's LEDs where the camera sees them, from its first channel.
struct Strip
{
    // Channel offset of the first LED; each LED takes three channels.
    int start = 0;
    QVector<QPoint> leds;
    // Indexes into leds.
    QSet<int> broken; // never light up
};

// LEDs lie 24 pixels apart from x = 100. Sixteen of them end at x = 460 and twelve at x = 364, so
// in a picture 640 wide both rows cross the middle and meet two quadrants.
Strip row(int start, int count, int y, QSet<int> broken)
{
    Strip s{start, {}, broken};
    for (int k = 0; k < count; ++k)
        s.leds << QPoint(96 + 4 + 24 * k, y + 4); // block centres
    return s;
}

// The LEDs that the interface's channels light now; the brightest channel
// seen so far.
QVector<QPoint> litLeds(const unsigned char *out, const QVector<Strip> &strips, std::atomic<int> *brightest)
{
    QVector<QPoint> lit;
    for (const Strip &s : strips)
        for (int k = 0; k < s.leds.size(); ++k) {
            // With start 48, LED 6 is read from channels 66 to 68.
            const unsigned char *c = out + s.start + 3 * k;
            // An LED counts as lit when at least one of its three channels is above zero.
            if (s.broken.contains(k) || !(c[0] || c[1] || c[2]))
                continue;
            lit << s.leds[k];
            // The maximum is kept over all frames and never reset, so a later check sees the peak.
            for (int i = 0; i < 3; ++i)
                if (c[i] > *brightest)
                    *brightest = c[i];
        }
    return lit;
}

} // namespace

TEST_F(AutomapWindowTest, CameraScanBindsTheFixturesToTheFoundPoints)
{
    FakeUsbDmx fake;
    ASSERT_TRUE(fake.load()) << fake.library.errorString().toStdString();
    fake.setConnected({QString::fromLatin1(kSerial)});
    // Installed before the project is opened and the capture list is read.
    platform::setCameraBackend(&camera);
    const QString file = dir.filePath(QStringLiteral("automap.kva"));
    open(
        file,
        [&](Project *p) {
            auto *sensor = new AutoMapSensor(p->workContext());
            sensor->setOutputCorners(area.bottomLeft(), area.bottomRight(), area.topRight(), area.topLeft());
            p->addPrimitive(sensor);
        },
        false);
    // A failed ASSERT inside a helper leaves only that helper, so the test has to stop itself.
    if (HasFatalFailure())
        return;
    // The value(0) call gives null for an empty list, so a missing sensor fails at the next check.
    auto *sensor = qobject_cast<AutoMapSensor *>(PixelMappingForm::collectSensors(project()).value(0));
    ASSERT_NE(sensor, nullptr);

    // "DMX", "Add USB DMX" with the interface, then two fixtures: 16 pixels
    // and, after "Add fixture", 12.
    form->featureButton(PixelDeviceController::Dmx)->click();
    auto *dmx = dynamic_cast<DMXDeviceController *>(form->devicesView()->controllers().value(0));
    ASSERT_NE(dmx, nullptr);
    ButtonWidget *usb = nullptr;
    for (QWidget *w : dmx->usbMenuButton()->popupWidgets)
        if (auto *b = qobject_cast<ButtonWidget *>(w); b && b->text() == QLatin1String("Digital Enlightenment/FX5"))
            usb = b;
    pickFromPopup(dmx->usbMenuButton(), usb);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(dmx->holders().size(), 1);
    DMXDeviceHolder *holder = dmx->holders().first();
    holder->fixtures().first()->pixelsBox->setValue(16);
    auto *addFixture = holder->panel()->findChild<ButtonWidget *>(QStringLiteral("addFixture"));
    ASSERT_NE(addFixture, nullptr);
    addFixture->click();
    ASSERT_EQ(holder->fixtures().size(), 2);
    Fixture *fixtureA = holder->fixtures().first();
    Fixture *fixtureB = holder->fixtures().last();
    fixtureB->pixelsBox->setValue(12);
    ASSERT_EQ(fixtureA->pixels, 16);
    ASSERT_EQ(fixtureB->pixels, 12);
    // Sixteen pixels of three channels take 0 to 47, so the second fixture follows at 48.
    ASSERT_EQ(fixtureB->start, 48);
    const unsigned char *out = fake.output(QString::fromLatin1(kSerial));
    ASSERT_NE(out, nullptr);
    // The second row has LED 5 broken, which leaves 16 + 11 = 27 points to find.
    const QVector<Strip> strips = {row(fixtureA->start, 16, 96, {}), row(fixtureB->start, 12, 320, {5})};
    auto brightest = std::make_shared<std::atomic<int>>(0); // channel level the camera saw
    // The camera outlives the test body's local variables, so the lambda holds copies and a shared
    // pointer and no references. Each frame reads the interface's current output, which closes the
    // loop from channels to picture.
    camera.frames = [out, strips, brightest] {
        const QVector<QPoint> lit = litLeds(out, strips, brightest.get());
        return sceneFrame(QSize(640, 480), lit, false);
    };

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
    // Waits for several frames, not just for the enabled button, so that the scan starts on a
    // running camera.
    ASSERT_TRUE(waitFor([&] { return scan->isEnabled() && screen->frameBuffer() &&
                                     screen->frameBuffer()->frameNumber() > 2; }, 20000));

    // A scan stopped by "Stop" gives no results; then a whole one.
    QTest::mouseClick(scan, Qt::LeftButton);
    // The controller is paused while a scan drives its channels, which makes this the sign that
    // the scan is under way.
    ASSERT_TRUE(waitFor([&] { return dmx->isPaused(); }, 20000));
    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !dmx->isPaused() && !form->scanProcess(); }, 20000));
    EXPECT_TRUE(screen->scanResults().isEmpty());
    EXPECT_FALSE(save->isEnabled());
    QTest::mouseClick(scan, Qt::LeftButton);
    EXPECT_EQ(scan->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(capture->isEnabled());
    ASSERT_TRUE(waitFor([&] { return save->isEnabled(); }, 60000));
    // The peak includes the stopped scan, since it is never reset.
    EXPECT_EQ(*brightest, screen->testLevel) << "the scan lights the LEDs at the test level";
    EXPECT_EQ(scan->text(), QStringLiteral("Scan"));
    EXPECT_EQ(screen->scanResults().size(), 2);
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(sensor->foundPoints().size(), 16 + 11);
    ASSERT_EQ(form->viewState(sensor->id())->elementCount(), 2);
    for (const PixelMappingElement &e : form->viewState(sensor->id())->elementList()) {
        EXPECT_EQ(e.controller, dmx);
        EXPECT_EQ(e.deviceId, holder->id());
        EXPECT_TRUE(e.elementId == fixtureA->id || e.elementId == fixtureB->id) << e.elementId;
    }
    EXPECT_TRUE(view->box()->header->text().endsWith(QStringLiteral(" (27 points)")));
    ASSERT_TRUE(finish->isEnabled());
    QTest::mouseClick(finish, Qt::LeftButton);
    EXPECT_FALSE(screen->isCameraOpen());
    EXPECT_EQ(capture->currentIndex(), 0);

    // Hovering a found point names its fixture's LED and lights it.
    const QColor accent = kovra::COLORS::instance()->selected();
    // The signal is emitted directly, which avoids working out the mouse position of the point.
    emit screen->hoverOnSensor(0);
    EXPECT_TRUE(form->infoLabel()->text().contains(QStringLiteral(" / Pixel № 1"))) << form->infoLabel()->text().toStdString();
    {
        const PixelMappingElement e = form->automapElement(view, 0);
        // The index is the LED's position within its fixture, so it is scaled by three channels
        // and added to the fixture's start.
        const int at = holder->fixture(e.elementId)->start + 3 * sensor->foundPoints().at(0).index;
        EXPECT_TRUE(waitFor([&] { return out[at] == accent.red() && out[at + 1] == accent.green() &&
                                         out[at + 2] == accent.blue(); }, 5000));
    }
    // Unbound again, the screen forgets the element.
    const PixelMappingElement first = form->automapElement(view, 0);
    ASSERT_NE(first.controller, nullptr);
    form->unbindElements(view, {first});
    EXPECT_EQ(screen->mappedElements().size(), 1);
    // The element is put back because the colour checks below need both fixtures bound.
    form->viewState(sensor->id())->addElement(first);

    // Every LED gets the colour of the picture where the camera saw it (the
    // sensor over the slice, the quad over the whole camera picture); the
    // one never found stays dark.
    const auto lit = [&](const PixelMappingElement &e) {
        if (sensor->nodeCount() != 27)
            return false;
        const int start = holder->fixture(e.elementId)->start;
        const Strip &strip = strips[e.elementId == fixtureA->id ? 0 : 1];
        QSet<QRgb> distinct;
        for (int i = 0; i < e.sampleIndexes.size(); ++i) {
            // The two index lists run in parallel: pixelIndexes names the LED that a sample
            // belongs to.
            const QPoint seen = strip.leds.value(e.pixelIndexes[i]);
            const double u = seen.x() / 640.0, t = seen.y() / 480.0;
            // The picture is scaled up smoothly: its colours blend near the quadrants' borders.
            if (std::abs(u - 0.5) < 0.06 || std::abs(t - 0.5) < 0.06)
                continue;
            const unsigned char *c = out + start + 3 * e.pixelIndexes[i];
            const QRgb got = qRgb(c[0], c[1], c[2]);
            if (!sameColour(got, quadrantAt(u, t)))
                return false;
            // Dropping the low four bits of each channel makes small deviations count as one
            // colour, for example 0xF2 and 0xFD.
            distinct << (got & 0xF0F0F0);
        }
        // Demanding two colours rules out a uniform picture and a list whose points were all
        // skipped. In the second row only LED 11, at 364 / 640 = 0.57, lies clear of the middle on
        // the right.
        return distinct.size() >= 2;
    };
    const QList<PixelMappingElement> bound = form->viewState(sensor->id())->elementList();
    ASSERT_EQ(bound.size(), 2);
    EXPECT_TRUE(waitFor(
        [&] {
            // A frame is requested on each poll if the clock exists, so the output keeps being
            // refreshed while waiting.
            if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
                clock->requestFrame();
            return lit(bound[0]) && lit(bound[1]);
        },
        20000));
    // LED 5 of the second fixture starts at channel 48 + 15 = 63.
    const unsigned char *never = out + fixtureB->start + 3 * 5;
    EXPECT_TRUE(never[0] == 0 && never[1] == 0 && never[2] == 0);

    // "Live view" fills every point with its own sample's colour.
    view->button(QStringLiteral("Live view"))->click();
    ASSERT_TRUE(screen->liveView);
    const auto filled = [&] {
        if (screen->liveColours().size() < 27)
            return false;
        QImage image = screen->grabFramebuffer();
        // The grabbed image may be in device pixels. It is scaled to the widget's logical size so
        // that pictureRect() coordinates address it directly.
        image.setDevicePixelRatio(1);
        image = image.scaled(screen->size());
        const QRectF picture = screen->pictureRect();
        QSet<QRgb> distinct;
        for (int i = 0; i < 27; ++i) {
            // The found position says where the point is drawn, as a fraction of the camera
            // picture with y upwards. The node's position says which part of the slice it samples
            // and so which colour to expect.
            const QPointF q = sensor->foundPoints().at(i).position;
            const QPointF p = sensor->nodes()[i].position;
            const double u = (p.x() - area.left()) / area.width(), t = (area.bottom() - p.y()) / area.height();
            if (std::abs(u - 0.5) < 0.06 || std::abs(t - 0.5) < 0.06)
                continue;
            // Beside the point's cross, inside its circle.
            const QPointF centre = picture.topLeft() + QPointF(q.x() * picture.width(), (1 - q.y()) * picture.height());
            const QRgb got = image.pixel((centre + QPointF(6, 6)).toPoint());
            if (!sameColour(got, quadrantAt(u, t)))
                return false;
            distinct << (got & 0xF0F0F0);
        }
        return distinct.size() >= 2;
    };
    EXPECT_TRUE(waitFor(
        [&] {
            if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
                clock->requestFrame();
            return filled();
        },
        20000));

    // A scan still running when the sensor goes from the project ends with
    // its view.
    capture->setCurrentIndex(1);
    ASSERT_TRUE(waitFor([&] { return scan->isEnabled(); }, 20000));
    QTest::mouseClick(scan, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return dmx->isPaused(); }, 20000));
    // The id is copied first because the sensor must not be used after its removal.
    const int sensorId = sensor->id();
    project()->removeElements({sensorId});
    // These checks follow without waiting: removing the sensor has to close the view, end the scan
    // and resume the controller before the call returns.
    EXPECT_EQ(form->view(sensorId), nullptr);
    EXPECT_FALSE(dmx->isPaused());
    EXPECT_EQ(form->scanProcess(), nullptr);
}
