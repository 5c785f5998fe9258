// The running editor with a custom vector sensor: opened, sampled for the
// controllers and saved back as it was read.
#include "pixelwindowfixture.h"

#include "pixelmap/customvectorsensor.h"

using namespace kovra;
using namespace kovra::test;

TEST_F(PixelWindowTest, CustomVectorSensorOpensIsSampledAndSavesBack)
{
    const QString file = dir.filePath(QStringLiteral("vector.kva"));
    QByteArray record;
    open(file, [&](Project *p) {
        auto *sensor = new CustomVectorSensor(p->workContext());
        sensor->setOutputCorners(area.bottomLeft(), area.bottomRight(), area.topRight(), area.topLeft());
        // A line of ten spread samples and four drawn points, one a quadrant.
        auto *line = new SensorFigure;
        line->outline.appendPoint(FigurePoint(QPointF(0.05, 0.25)));
        line->outline.appendPoint(FigurePoint(QPointF(0.95, 0.25)));
        sensor->figures().append(line);
        sensor->distributeSamples(0);
        auto *corners = new SensorFigure;
        corners->autoPositioning = false;
        for (const QPointF &pt : {QPointF(0.25, 0.6), QPointF(0.75, 0.6), QPointF(0.25, 0.8), QPointF(0.75, 0.8)})
            corners->outline.appendPoint(FigurePoint(pt));
        corners->sampleCount = 4;
        sensor->figures().append(corners);
        sensor->updateGeometry();
        p->addPrimitive(sensor);
        record = recordOf(*sensor);
    });
    if (HasFatalFailure())
        return;
    const QList<Sensor *> sensors = PixelMappingForm::collectSensors(project());
    ASSERT_EQ(sensors.size(), 1);
    auto *sensor = qobject_cast<CustomVectorSensor *>(sensors.first());
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->rowCount(), 2);
    EXPECT_EQ(sensor->columnCount(), 10);
    ASSERT_TRUE(waitFor([&] { return form->infoLabel()->text().startsWith(QStringLiteral("The total number of pixels: 14<br/>")); }));

    RecordingController *recorder = bindFixture(sensor, 14);
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(waitFor(
        [&] {
            if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
                clock->requestFrame();
            const QList<RecordedWrite> writes = recorder->recorded();
            return !writes.isEmpty() && coloursAtPoints(writes.last(), sensor, 14);
        },
        20000));

    // Drawn and sampled, the sensor's record is the one the file held.
    EXPECT_EQ(recordOf(*sensor), record);
    const QString again = dir.filePath(QStringLiteral("again.kva"));
    ASSERT_TRUE(project()->saveToFile(again, false));
    ASSERT_TRUE(project()->load(again, false));
    const QList<Sensor *> reopened = PixelMappingForm::collectSensors(project());
    ASSERT_EQ(reopened.size(), 1);
    EXPECT_EQ(recordOf(*reopened.first()), record);
}
