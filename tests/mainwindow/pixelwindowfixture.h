#pragma once
// The editor on a project whose pixel output is on, over a slice showing a
// picture in four colours, with a recording DMX controller.
#include "mainwindowfixture.h"

#include <QDir>
#include <QPainter>

#include "outputs/pixeldestination.h"
#include "params/parameter.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/recordingcontroller.h"
#include "pixelmap/sensor.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "support/testutil.h"

#include <QLabel>
#include <QSet>
#include <functional>

namespace kovra::test {

inline const QColor kQuadrants[4] = {QColor(220, 30, 20), QColor(20, 200, 40), QColor(30, 40, 210), QColor(230, 220, 10)};

// Top left, top right, bottom left, bottom right of the picture.
inline QColor quadrantAt(double u, double t) { return kQuadrants[(t < 0.5 ? 0 : 2) + (u < 0.5 ? 0 : 1)]; }

inline bool sameColour(QRgb sample, const QColor &want)
{
    return std::abs(qRed(sample) - want.red()) <= 2 && std::abs(qGreen(sample) - want.green()) <= 2 &&
           std::abs(qBlue(sample) - want.blue()) <= 2;
}

// The slice's picture, in four colours.
inline void paintQuadrants(const QString &folder)
{
    QImage picture(64, 64, QImage::Format_ARGB32);
    QPainter painter(&picture);
    for (int q = 0; q < 4; ++q)
        painter.fillRect(QRect((q % 2) * 32, (q / 2) * 32, 32, 32), kQuadrants[q]);
    painter.end();
    picture.save(QDir(folder).filePath(QStringLiteral("slice0.png")));
}

inline QByteArray recordOf(const Element &e)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    e.save(out);
    return bytes;
}

// The editor on a project with the pixel output on, its DMX controller a
// recording one.
struct PixelWindowTest : MainWindowTest
{
    const QRectF area{0.1, 0.1, 0.8, 0.8};
    PixelMappingForm *form = nullptr;

    void TearDown() override
    {
        PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx, {});
        MainWindowTest::TearDown();
    }

    // The project holds one slice over `area` showing the quadrants and
    // whatever `addSensors` puts in (`sensorViews` sensors); the DMX
    // controller a recording one unless `recordingDmx` is false.
    void open(const QString &file, const std::function<void(Project *)> &addSensors, bool recordingDmx = true,
              int sensorViews = 1)
    {
        ASSERT_TRUE(writeImageProject(file, dir.path(), {{area, Qt::white}}, [&](Project *p) {
            paintQuadrants(dir.path());
            addSensors(p);
            p->properties().setValue(QStringLiteral("SLAVEDST"), QList<qint32>{5});
        }));
        make(QString(), file);
        // In place of the DMX controller the window installs.
        if (recordingDmx)
            PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx, [](WorkContext *c) {
                return new RecordingController(c, PixelDeviceController::Dmx);
            });
        window->show();
        ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && project()->loadedFileName() == file; }, 30000));
        PixelDestination *destination = window->pixelDestination();
        ASSERT_NE(destination, nullptr);
        form = destination->form();
        ASSERT_TRUE(waitFor([&] { return context->destinations().contains(destination) && form->isVisible(); }, 10000));
        ASSERT_TRUE(waitFor([&] { return form->viewIds().size() == sensorViews; }, 10000));
    }

    // A DMX fixture over the first `count` points of the sensor.
    RecordingController *bindFixture(Sensor *sensor, int count, PixelMappingElement *out = nullptr)
    {
        form->onFeatureToggled(PixelDeviceController::Dmx, true);
        if (form->devicesView()->controllers().size() != 1)
            return nullptr;
        auto *recorder = static_cast<RecordingController *>(form->devicesView()->controllers().first());
        PixelMappingElement fixture;
        fixture.controller = recorder;
        fixture.deviceId = 1;
        fixture.elementId = 1;
        fixture.pixelCount = count;
        for (int i = 0; i < count; ++i) {
            fixture.sampleIndexes << i;
            fixture.pixelIndexes << i;
        }
        form->viewState(sensor->id())->addElement(fixture);
        if (out)
            *out = fixture;
        return recorder;
    }

    // Whether the colours in `w` are those of the picture under the sensor's points.
    bool coloursAtPoints(const RecordedWrite &w, const Sensor *sensor, int count) const
    {
        if (w.samples.size() != count || sensor->nodeCount() != count)
            return false;
        QSet<QRgb> distinct;
        for (int k = 0; k < count; ++k) {
            const QPointF p = sensor->nodes()[k].position;
            if (!sameColour(w.samples[k], quadrantAt((p.x() - area.left()) / area.width(),
                                                     (area.bottom() - p.y()) / area.height())))
                return false;
            distinct << (w.samples[k] & 0xF0F0F0);
        }
        return distinct.size() == 4;
    }
};


} // namespace kovra::test
