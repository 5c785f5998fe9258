// The running editor drives a serial port from its serial panel: the
// pixel-mapping window's "Serial" toggle makes the controller, the device
// is set to a pty link offered as a port, hovering a fixture lights it and
// bound elements reach the far end of the link every frame.
#include "pixeloutputeditortest.h"

#include <QComboBox>
#include <QTest>

#include "app/style/theme.h"
#include "devices/serial/serialdevicecontroller.h"
#include "devices/serial/serialdeviceholder.h"
#include "devices/serial/serialportdescriptor.h"
#include "outputs/pixeldestination.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slidebox.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/sensor.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "serialtestsupport.h"
#include "support/testutil.h"

using namespace kovra::test;

TEST_F(PixelOutputEditorTest, SerialPanelDrivesAPtyPort)
{
    SerialPortList::setSystemPortsListed(false);
    PtyPair pty;
    ASSERT_TRUE(pty.start());
    openSensorProject(QStringLiteral("serial.kva"));
    ASSERT_FALSE(HasFatalFailure());

    // "Serial" on makes the serial controller with one device.
    ButtonWidget *toggle = featureToggle("Serial");
    ASSERT_NE(toggle, nullptr);
    toggle->click();
    ASSERT_EQ(form->devicesView()->controllers().size(), 1);
    auto *serial = dynamic_cast<SerialDeviceController *>(form->devicesView()->controllers().first());
    ASSERT_NE(serial, nullptr);
    ASSERT_EQ(serial->holders().size(), 1);
    SerialDeviceHolder *holder = serial->holders().first();

    // The device set to the link through its port box.
    QComboBox *combo = holder->portCombo();
    const int at = combo->findText(pty.a);
    ASSERT_GE(at, 0);
    combo->setCurrentIndex(combo->count() - 1 == at ? 0 : combo->count() - 1);
    combo->setCurrentIndex(at);
    ASSERT_NE(holder->port(), nullptr);
    EXPECT_EQ(holder->port()->entry().name, pty.a);
    EXPECT_EQ(serial->boxOf(holder->id())->headerButton()->text(), pty.a + QStringLiteral(" []"));
    ASSERT_EQ(holder->fixtures().size(), 1);
    Fixture *fixture = holder->fixtures().first();
    ASSERT_EQ(fixture->length(), 30);

    // Hovering the fixture's title lights its 10 pixels in the theme's
    // Control colour; leaving blacks them.
    const QColor control = kovra::COLORS::instance()->control();
    const QByteArray lit = QByteArray().append(char(control.red())).append(char(control.green()))
                               .append(char(control.blue())).repeated(10);
    // The hover arrives through the event loop, which waitFor runs.
    QByteArray got;
    const auto farEndsWith = [&](const QByteArray &frame) {
        return waitFor(
            [&] {
                got += pty.drain();
                return got.endsWith(frame);
            },
            10000);
    };
    ASSERT_TRUE(waitFor([&] { return fixture->titleButton->isVisible(); }, 5000));
    QTest::mouseMove(fixture->titleButton, fixture->titleButton->rect().center());
    EXPECT_TRUE(farEndsWith(lit)) << hex(got.right(30)).toStdString();
    QTest::mouseMove(form, QPoint(2, 2));
    EXPECT_TRUE(farEndsWith(QByteArray(30, '\0'))) << hex(got.right(30)).toStdString();
    serial->endScanning();

    // A bound element gets every frame: the slice's colour reaches the
    // first three bytes at the far end.
    const QList<Sensor *> sensors = PixelMappingForm::collectSensors(project());
    ASSERT_EQ(sensors.size(), 1);
    PixelMappingElement element = holder->fixtureElement(fixture->id);
    element.controller = serial;
    for (int i = 0; i < 10; ++i) {
        element.sampleIndexes << i;
        element.pixelIndexes << i;
    }
    form->viewState(sensors.first()->id())->addElement(element);
    got.clear();
    ASSERT_TRUE(waitFor(
        [&] {
            if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
                clock->requestFrame();
            got += pty.drain();
            const QByteArray frame = got.right(30);
            return frame.size() == 30 && std::abs(quint8(frame[0]) - 200) <= 2 &&
                   std::abs(quint8(frame[1]) - 40) <= 2 && std::abs(quint8(frame[2]) - 10) <= 2 &&
                   std::abs(quint8(frame[27]) - 200) <= 2;
        },
        20000))
        << hex(got.right(30)).toStdString();
    // Serial off: the controller and its ports go, the send thread with them.
    ModalAnswerer answers;
    answers.answerBox(QMessageBox::Yes);
    toggle->click();
    EXPECT_TRUE(form->devicesView()->controllers().isEmpty());
    EXPECT_TRUE(waitFor(
        [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return SerialSendThread::existing() == nullptr;
        },
        5000));
}
