/*
 * Builds a small project on disk, opens it in the real main window and feeds its slice to a DMX
 * fixture until frames come out. openDmxPanel runs first and hands back the mapping form and the
 * DMX controller. The test then adds its own device holder and fixture and passes them to
 * bindAndWaitFrames with the same form and controller.
 */
#pragma once
// The steps the running-editor DMX tests share: a one-slice project whose
// picture is (200, 40, 10), "DMX" on, and a fixture bound to the slice.
#include <QDir>
#include <QTest>

#include "devices/dmx/dmxdevicecontroller.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "mainwindowfixture.h"
#include "outputs/pixeldestination.h"
#include "params/widgets/buttonwidget.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/sensor.h"
#include "project/project.h"
#include "project/projectproperties.h"
#include "render/clockcontroller.h"
#include "support/testutil.h"

namespace kovra::test {

// Call with ASSERT_NO_FATAL_FAILURE.
inline void openDmxPanel(MainWindowTest &t, PixelMappingForm *&form, DMXDeviceController *&dmx)
{
    const QString file = t.dir.filePath(QStringLiteral("dmx.kva"));
    const QRectF area(0.1, 0.1, 0.8, 0.8);
    const QString home = t.dir.path();
    // The lambda adds to the project before the window loads it. The sensor takes the same
    // rectangle as the slice: from (0.1, 0.1), 0.8 wide and high, so its corners run to (0.9,
    // 0.9).
    ASSERT_TRUE(writeImageProject(file, home, {{area, Qt::white}}, [&](Project *p) {
        QImage picture(64, 64, QImage::Format_ARGB32);
        picture.fill(QColor(200, 40, 10));
        picture.save(QDir(home).filePath(QStringLiteral("slice0.png")));
        auto *sensor = new MatrixSensor(p->workContext());
        sensor->setOutputCorners(area.bottomLeft(), area.bottomRight(), area.topRight(), area.topLeft());
        p->addPrimitive(sensor);
        p->properties().setValue(QStringLiteral("SLAVEDST"), QList<qint32>{5});
    }));
    t.make(QString(), file);
    t.window->show();
    // Both conditions matter: the window must have finished its start-up, and the project in it
    // must be this file.
    ASSERT_TRUE(waitFor([&] { return t.window->isInitCompleted() && t.project()->loadedFileName() == file; }, 30000));
    form = t.window->pixelDestination()->form();
    ASSERT_TRUE(waitFor([&] { return form->isVisible() && form->viewIds().size() == 1; }, 10000));

    // "DMX" on makes the DMX controller with its panel.
    ButtonWidget *toggle = nullptr;
    for (ButtonWidget *b : form->findChildren<ButtonWidget *>())
        if (b->text() == QLatin1String("DMX"))
            toggle = b;
    ASSERT_NE(toggle, nullptr);
    toggle->click();
    // The click must have made exactly one controller, since the next line takes the first.
    ASSERT_EQ(form->devicesView()->controllers().size(), 1);
    dmx = dynamic_cast<DMXDeviceController *>(form->devicesView()->controllers().first());
    ASSERT_NE(dmx, nullptr);
}

// Binds the fixture's first 64 pixels to the slice's first 64 samples and
// requests frames until `arrived` holds.
inline bool bindAndWaitFrames(MainWindowTest &t, PixelMappingForm *form, DMXDeviceController *dmx,
                              DMXDeviceHolder *holder, const Fixture *fixture, const std::function<bool()> &arrived)
{
    const QList<Sensor *> sensors = PixelMappingForm::collectSensors(t.project());
    if (sensors.size() != 1)
        return false;
    // The element is filled in before addElement. Pixel i takes sample i, so pixel 0 shows sample
    // 0 and pixel 63 shows sample 63.
    PixelMappingElement element = holder->fixtureElement(fixture->id);
    element.controller = dmx;
    for (int i = 0; i < 64; ++i) {
        element.sampleIndexes << i;
        element.pixelIndexes << i;
    }
    form->viewState(sensors.first()->id())->addElement(element);
    return waitFor(
        [&] {
            // A frame is requested on each poll, because `arrived` may need several. Without a
            // clock the poll only checks.
            if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
                clock->requestFrame();
            return arrived();
        },
        20000);
}

} // namespace kovra::test
