// The running editor with a custom vector sensor: opened, shown as figure
// rows, sampled for the controllers and saved back as it was read.
#include "pixelwindowfixture.h"

#include "params/widgets/buttonwidget.h"
#include "pixelmap/customvectorsensor.h"
#include "pixelmap/pixelmappingview.h"
#include "pixelmap/vectorsensorctrl.h"

using namespace kovra;
using namespace kovra::test;

namespace {

// A two-point line across the figure's width at height y. It keeps the default sample count and
// placement, so its samples exist only after distributeSamples(). The caller takes the new figure
// and hands it to a sensor.
SensorFigure *spreadLine(double y)
{
    auto *line = new SensorFigure;
    line->outline.appendPoint(FigurePoint(QPointF(0.05, y)));
    line->outline.appendPoint(FigurePoint(QPointF(0.95, y)));
    return line;
}

} // namespace

// The middle row is shorter than the others on purpose: from there on a cell's number in the grid
// and its node's index in the sensor differ, and a mix-up of the two shows in the checks below.
TEST_F(PixelWindowTest, CustomVectorSensorRowsLightTheirOwnFiguresLeds)
{
    const QString file = dir.filePath(QStringLiteral("vector.kva"));
    QByteArray record;
    open(file, [&](Project *p) {
        auto *sensor = new CustomVectorSensor(p->workContext());
        // The corners start at area.bottom(), the larger y, because the picture's top lies there;
        // the colour check below measures down from the same edge.
        sensor->setOutputCorners(area.bottomLeft(), area.bottomRight(), area.topRight(), area.topLeft());
        // Rows of 10, 4 and 10 samples: a spread line at the top, the
        // four drawn points of a square, a spread line at the bottom.
        sensor->figures().append(spreadLine(0.25));
        auto *corners = new SensorFigure;
        // With automatic placement off, the drawn points are the samples themselves. The count is
        // therefore set by hand to the four points, and distributeSamples() is called for rows 0
        // and 2 only.
        corners->autoPositioning = false;
        for (const QPointF &pt : {QPointF(0.25, 0.6), QPointF(0.75, 0.6), QPointF(0.25, 0.8), QPointF(0.75, 0.8)})
            corners->outline.appendPoint(FigurePoint(pt));
        corners->sampleCount = 4;
        sensor->figures().append(corners);
        sensor->figures().append(spreadLine(0.9));
        sensor->distributeSamples(0);
        sensor->distributeSamples(2);
        sensor->updateGeometry();
        p->addPrimitive(sensor);
        // Taken before the project is saved, as the reference for both record comparisons at the
        // end.
        record = recordOf(*sensor);
    });
    // A fatal assertion leaves only the function it stands in, so the test has to ask for it
    // before going on.
    if (HasFatalFailure())
        return;
    const QList<Sensor *> sensors = PixelMappingForm::collectSensors(project());
    ASSERT_EQ(sensors.size(), 1);
    auto *sensor = qobject_cast<CustomVectorSensor *>(sensors.first());
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->rowCount(), 3);
    // The longest row sets the width, while the pixel total counts real samples only: 10 + 4 + 10
    // = 24, not 3 * 10.
    EXPECT_EQ(sensor->columnCount(), 10);
    ASSERT_TRUE(waitFor([&] { return form->infoLabel()->text().startsWith(QStringLiteral("The total number of pixels: 24<br/>")); }));

    // The view: a row per figure, no cells past the square's four, the
    // four wrap orders, lines going down.
    PixelMappingView *view = form->view(sensor->id());
    ASSERT_NE(view, nullptr);
    VectorSensorCtrl *cells = view->vectorWidget();
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(static_cast<PixelMatrix *>(cells), view->matrix());
    EXPECT_EQ(cells->rows(), 3);
    EXPECT_EQ(cells->columns(), 10);
    EXPECT_EQ(cells->leftOffset(), VectorSensorCtrl::kLabelWidth);
    // Arguments are column, then row, both from 0: column 3 is the square's last sample and column
    // 4 the first place without one.
    EXPECT_EQ(cells->cell(3, 1)->state, 0);
    EXPECT_EQ(cells->cell(4, 1)->state, -2);
    EXPECT_EQ(cells->cell(9, 2)->state, 0);
    EXPECT_EQ(cells->lineDirection, 1);
    EXPECT_FALSE(cells->wrapToStart);
    EXPECT_EQ(cells->rowNames(), QStringList({sensor->figures()[0]->name, sensor->figures()[1]->name,
                                              sensor->figures()[2]->name}));
    EXPECT_TRUE(view->button(QStringLiteral("U 270°")) && view->button(QStringLiteral("Z 90°")));
    EXPECT_FALSE(view->button(QStringLiteral("U 0°")));
    EXPECT_TRUE(view->helpLabel()->text().contains(QStringLiteral("6) It's all. Sending of pixels will be started.\n")));

    // A fixture along the bottom row: cells 20..29 are figure 2's samples,
    // nodes 14..23.
    form->onFeatureToggled(PixelDeviceController::Dmx, true);
    ASSERT_EQ(form->devicesView()->controllers().size(), 1);
    auto *recorder = static_cast<RecordingController *>(form->devicesView()->controllers().first());
    PixelMappingElement fixture;
    fixture.controller = recorder;
    fixture.deviceId = 1;
    fixture.elementId = 1;
    fixture.pixelCount = 10;
    for (int i = 0; i < 10; ++i) {
        // Cells are numbered over the full grid, empty places included, so row 2 starts at 2 * 10
        // = 20. Nodes are packed, so the same row starts at 10 + 4 = 14.
        fixture.sampleIndexes << 20 + i;
        fixture.pixelIndexes << i;
    }
    form->viewState(sensor->id())->addElement(fixture);
    const auto ledsShowTheirSamples = [&](const RecordedWrite &w) {
        QSet<QRgb> distinct;
        for (int i = 0; i < 10; ++i) {
            const int cell = w.element.sampleIndexes[i];
            // A write with too few samples counts as not yet right, which also keeps the index
            // below in range.
            if (cell >= w.samples.size())
                return false;
            const QPointF p = sensor->nodes()[14 + i].position;
            // The node's position becomes a fraction of the area, with y turned to run downwards
            // from the top.
            if (!sameColour(w.samples[cell],
                            quadrantAt((p.x() - area.left()) / area.width(), (area.bottom() - p.y()) / area.height())))
                return false;
            // Only the upper four bits of each channel are kept, so shades such as 0xFF and 0xF8
            // count as one colour. A line at one height crosses the left and the right quadrant,
            // hence exactly two colours; a single flat colour would not pass.
            distinct << (w.samples[cell] & 0xF0F0F0);
        }
        return distinct.size() == 2;
    };
    EXPECT_TRUE(waitFor(
        [&] {
            // Each poll asks for another frame, provided the clock exists by then. Only the latest
            // write is judged, so earlier ones with other colours are simply waited out.
            if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
                clock->requestFrame();
            const QList<RecordedWrite> writes = recorder->recorded();
            return !writes.isEmpty() && ledsShowTheirSamples(writes.last());
        },
        20000));

    // Hover names the figure and the LED; a cell switched off marks its node.
    form->hoverOnView(view, 2, 2);
    EXPECT_TRUE(form->infoLabel()->text().contains(QStringLiteral("Pixel 3 in ") + sensor->figures()[2]->name));
    EXPECT_TRUE(form->infoLabel()->text().contains(QStringLiteral(" (pixel № 3)")));
    // Column 1 of row 2 is node 14 + 1 = 15. Its cell number is 21, so node 21 must stay enabled;
    // it would be the one marked if cell numbers were used as node indexes. The nodes are checked
    // after save().
    cells->disableCell(1, 2);
    form->save();
    EXPECT_TRUE(sensor->nodes()[15].disabled);
    EXPECT_FALSE(sensor->nodes()[21].disabled);
    // Switched back on and saved, because a node left disabled would be a change against the
    // record compared next.
    cells->enableCell(1, 2);
    form->save();
    EXPECT_FALSE(sensor->nodes()[15].disabled);

    // Drawn and sampled, the sensor's record is the one the file held.
    EXPECT_EQ(recordOf(*sensor), record);
    const QString again = dir.filePath(QStringLiteral("again.kva"));
    ASSERT_TRUE(project()->saveToFile(again, false));
    ASSERT_TRUE(project()->load(again, false));
    // The sensor is collected again after the load, since the earlier pointer belongs to the
    // project's contents before it.
    const QList<Sensor *> reopened = PixelMappingForm::collectSensors(project());
    ASSERT_EQ(reopened.size(), 1);
    EXPECT_EQ(recordOf(*reopened.first()), record);
}
