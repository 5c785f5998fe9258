// The running editor drives a usbdmx64 interface from its DMX panel: the
// pixel-mapping window's "DMX" toggle makes the controller, "Add USB DMX"
// offers the interface, hovering a fixture lights it and bound elements
// reach the library's output buffer every frame.
#include "pixeloutputeditortest.h"

#include <QPainter>
#include <QTest>

#include "app/style/theme.h"
#include "devices/dmx/dmxdevicecontroller.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "fakeusbdmx.h"
#include "outputs/pixeldestination.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/popupbuttonwidget.h"
#include "params/widgets/slidebox.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/sensor.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "support/popupinput.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {
const char kSerial[] = "0011223344556677";
}

TEST_F(PixelOutputEditorTest, DmxPanelDrivesAUsbDmxInterface)
{
    FakeUsbDmx fake;
    ASSERT_TRUE(fake.load()) << fake.library.errorString().toStdString();
    fake.setConnected({QString::fromLatin1(kSerial)});
    openSensorProject(QStringLiteral("dmx.kva"));
    ASSERT_FALSE(HasFatalFailure());

    // "DMX" on makes the DMX controller with its panel.
    ButtonWidget *toggle = featureToggle("DMX");
    ASSERT_NE(toggle, nullptr);
    toggle->click();
    ASSERT_EQ(form->devicesView()->controllers().size(), 1);
    auto *dmx = dynamic_cast<DMXDeviceController *>(form->devicesView()->controllers().first());
    ASSERT_NE(dmx, nullptr);
    ASSERT_NE(dmx->usbMenuButton(), nullptr);
    EXPECT_EQ(dmx->usbMenuButton()->text(), QStringLiteral("Add USB DMX"));

    // "Add USB DMX" offers the interface; choosing it adds a universe.
    ButtonWidget *entry = nullptr;
    for (QWidget *w : dmx->usbMenuButton()->popupWidgets)
        if (auto *b = qobject_cast<ButtonWidget *>(w); b && b->text() == QLatin1String("Digital Enlightenment/FX5"))
            entry = b;
    pickFromPopup(dmx->usbMenuButton(), entry);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(dmx->usbMenuButton()->isPopupVisible());
    ASSERT_EQ(dmx->holders().size(), 1);
    DMXDeviceHolder *holder = dmx->holders().first();
    ASSERT_NE(holder->device(), nullptr);
    const unsigned char *out = fake.output(QString::fromLatin1(kSerial));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(holder->fixtures().size(), 1);
    Fixture *fixture = holder->fixtures().first();
    ASSERT_EQ(fixture->length(), 510);

    // Hovering the default fixture's title lights it in the theme's Control
    // colour, leaving blacks it.
    const QColor control = kovra::COLORS::instance()->control();
    const auto universeIs = [&](int r, int g, int b) {
        for (int c = 0; c < 510; c += 3)
            if (out[c] != r || out[c + 1] != g || out[c + 2] != b)
                return false;
        return out[510] == 0 && out[511] == 0;
    };
    ASSERT_TRUE(waitFor([&] { return fixture->titleButton->isVisible(); }, 5000))
        << "box " << dmx->boxOf(holder->id())->isVisible() << " panel " << holder->panel()->isVisible() << " devices "
        << dmx->devicesPanel()->isVisible() << " view " << form->devicesView()->isVisible();
    QTest::mouseMove(fixture->titleButton, fixture->titleButton->rect().center());
    ASSERT_TRUE(waitFor([&] { return universeIs(control.red(), control.green(), control.blue()); }, 5000));
    QTest::mouseMove(form, QPoint(2, 2));
    ASSERT_TRUE(waitFor([&] { return universeIs(0, 0, 0); }, 5000));
    dmx->endScanning();

    // A bound element gets every frame: the slice's colour reaches channels
    // 1-3 of the interface.
    const QList<Sensor *> sensors = PixelMappingForm::collectSensors(project());
    ASSERT_EQ(sensors.size(), 1);
    PixelMappingElement element = holder->fixtureElement(fixture->id);
    element.controller = dmx;
    for (int i = 0; i < 64; ++i) {
        element.sampleIndexes << i;
        element.pixelIndexes << i;
    }
    form->viewState(sensors.first()->id())->addElement(element);
    ASSERT_TRUE(waitFor(
        [&] {
            if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
                clock->requestFrame();
            return std::abs(out[0] - 200) <= 2 && std::abs(out[1] - 40) <= 2 && std::abs(out[2] - 10) <= 2 &&
                   std::abs(out[63 * 3] - 200) <= 2;
        },
        20000))
        << int(out[0]) << " " << int(out[1]) << " " << int(out[2]);
    EXPECT_EQ(out[64 * 3], 0) << "pixels past the bound ones stay dark";
}
