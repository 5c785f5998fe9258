// The running editor's pixel destination: a project whose pixel output is
// on samples every frame at its sensors' points and hands the colours to
// the controllers on the sender thread; matrix, automatic and line sensors
// are saved and opened again.
#include "pixelwindowfixture.h"
#include "core/storeblock.h"

#include <QAction>
#include <QDataStream>
#include <QKeySequence>

using namespace kovra;
using namespace kovra::test;

TEST_F(PixelWindowTest, PixelDestinationSamplesEveryFrameForTheControllers)
{
    const QString file = dir.filePath(QStringLiteral("pixels.kva"));
    open(file, [&](Project *p) {
        auto *sensor = new MatrixSensor(p->workContext());
        // QRectF calls its largest y the bottom, while y on the map runs up. So area.bottomLeft()
        // is (0.1, 0.9), the picture's top left, and the corners go on to its top right, bottom
        // right and bottom left. The row order that `matches` expects rests on this.
        sensor->setOutputCorners(area.bottomLeft(), area.bottomRight(), area.topRight(), area.topLeft());
        p->addPrimitive(sensor);
    });
    // An ASSERT inside open() leaves open() alone, so the test has to stop here itself before it
    // uses a form or project that never came up.
    if (HasFatalFailure())
        return;
    PixelDestination *destination = window->pixelDestination();
    const QList<Sensor *> sensors = PixelMappingForm::collectSensors(project());
    ASSERT_EQ(sensors.size(), 1);
    auto *sensor = qobject_cast<MatrixSensor *>(sensors.first());
    ASSERT_NE(sensor, nullptr);

    PixelMappingElement fixture;
    RecordingController *recorder = bindFixture(sensor, 64, &fixture);
    ASSERT_NE(recorder, nullptr);

    // Frames go on being rendered; the newest write must show the picture.
    const auto matches = [&](const RecordedWrite &w) {
        if (w.samples.size() != 64)
            return false;
        // Samples run row by row from the picture's top left, each taken at its cell's centre. For
        // i = 0, j = 4, sample 4 is compared at u = 4.5 / 8 = 0.5625, t = 0.0625, which is the top
        // right colour. The centres nearest a colour border are 0.0625 away from it, so no sample
        // falls on one.
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                if (!sameColour(w.samples[i * 8 + j], quadrantAt((j + 0.5) / 8, (i + 0.5) / 8)))
                    return false;
        return true;
    };
    // Kept outside the wait so that the failure message can print the last write seen; it stays
    // empty if none came.
    RecordedWrite last;
    ASSERT_TRUE(waitFor(
        [&] {
            // Each poll asks for another frame, so the wait does not hang on something else
            // causing a redraw. There may be no such clock, hence the null check.
            if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
                clock->requestFrame();
            const QList<RecordedWrite> writes = recorder->recorded();
            if (writes.isEmpty())
                return false;
            last = writes.last();
            return matches(last);
        },
        20000))
        << [&] {
               QStringList all;
               for (QRgb c : last.samples)
                   all << QString::number(c, 16);
               return all.join(' ').toStdString();
           }();
    EXPECT_EQ(last.thread, QStringLiteral("PxlSend"));
    EXPECT_TRUE(last.inBracket);
    EXPECT_EQ(last.element.elementId, 1);
    EXPECT_EQ(recorder->nestingErrors, 0);

    const QString prefix = QStringLiteral("The total number of pixels: 64<br/>FPS output: ");
    ASSERT_TRUE(waitFor([&] {
        const QString text = form->infoLabel()->text();
        return text.startsWith(prefix) && text.mid(prefix.size()).trimmed().toDouble() > 0;
    }));

    // "Pixel-mapping..." (F7) takes the destination off and on.
    auto *entry = window->findChild<QAction *>(QStringLiteral("actionDestPixelDevices"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->shortcut(), QKeySequence(Qt::Key_F7));
    // QAction signals a toggle only when its state changes. Checking it first makes the unchecking
    // below a real change, whatever state the action started in.
    entry->setChecked(true);
    entry->setChecked(false);
    EXPECT_FALSE(context->destinations().contains(destination));
    EXPECT_FALSE(form->isVisible());
    entry->setChecked(true);
    EXPECT_TRUE(context->destinations().contains(destination));
    EXPECT_TRUE(form->isVisible());

    // "Go to Mapping" brings the destination back on.
    window->setSlaveDestination(false, destination, false);
    EXPECT_FALSE(form->isVisible());
    // The parameter is picked by position: one appended after it would be triggered in its place.
    sensor->parameters()->last()->onChangeParameter();
    EXPECT_TRUE(context->destinations().contains(destination));
    EXPECT_TRUE(form->isVisible());

    // Saved and opened again, the sensor is there with its points.
    const QVector<SensorNode> nodes = sensor->nodes();
    // The nodes are copied out before the load, and `sensor` is not used after it; the reopened
    // sensor is collected afresh from the project.
    const QString again = dir.filePath(QStringLiteral("again.kva"));
    ASSERT_TRUE(project()->saveToFile(again, false));
    ASSERT_TRUE(project()->load(again, false));
    const QList<Sensor *> reopened = PixelMappingForm::collectSensors(project());
    ASSERT_EQ(reopened.size(), 1);
    EXPECT_EQ(reopened.first()->nodes(), nodes);
    EXPECT_EQ(reopened.first()->columnCount(), 8);
    EXPECT_TRUE(waitFor([&] { return form->viewIds() == QList<int>({reopened.first()->id()}); }, 10000));

    // An automatic sensor and an old file's line sensor beside it: saved,
    // opened again, and the automatic one sampled at its found points.
    auto *automatic = new AutoMapSensor(context.get());
    automatic->setOutputCorners(area.bottomLeft(), area.bottomRight(), area.topRight(), area.topLeft());
    // One point in each quarter, because coloursAtPoints also demands four distinct colours:
    // points sharing a quarter would fail even with the right samples.
    automatic->appendFoundPoints({{QPointF(0.25, 0.25), false, 0, 0},
                                  {QPointF(0.75, 0.25), false, 0, 1},
                                  {QPointF(0.25, 0.75), false, 0, 2},
                                  {QPointF(0.75, 0.75), false, 0, 3}});
    project()->addPrimitive(automatic);
    const QPolygonF polyline(QVector<QPointF>{QPointF(0.2, 0.3), QPointF(0.6, 0.7)});
    QByteArray lineRecord;
    {
        // `base` serves only to write the part common to map primitives. The line's own values
        // follow in a fixed order, with 12 coming back as pointCount() and the polyline last;
        // createElement reads them from the same bytes.
        MapPrimitive base(context.get(), 4);
        QDataStream out(&lineRecord, QIODevice::WriteOnly);
        base.save(out);
        out << QVariant(12) << QVariant(2.5) << QVariant(3) << polyline;
    }
    QDataStream lineIn(lineRecord);
    auto *line = qobject_cast<LineSensor *>(Project::createElement(context.get(), ObjectTypeLineSensor, lineIn, 0x20301));
    ASSERT_NE(line, nullptr);
    project()->addPrimitive(line);
    const QVector<SensorNode> found = automatic->foundPoints();
    const QString third = dir.filePath(QStringLiteral("sensors.kva"));
    ASSERT_TRUE(project()->saveToFile(third, false));
    ASSERT_TRUE(project()->load(third, false));
    const QList<Sensor *> kinds = PixelMappingForm::collectSensors(project());
    ASSERT_EQ(kinds.size(), 3);
    // The sensors are expected in the order they were added: matrix, automatic, line. The size
    // check above keeps the indexes in range, and a sensor of another kind gives null here.
    auto *autoBack = qobject_cast<AutoMapSensor *>(kinds[1]);
    auto *lineBack = qobject_cast<LineSensor *>(kinds[2]);
    ASSERT_TRUE(autoBack && lineBack);
    EXPECT_EQ(autoBack->foundPoints(), found);
    EXPECT_EQ(lineBack->polyline(), polyline);
    EXPECT_EQ(lineBack->pointCount(), 12);
    ASSERT_TRUE(waitFor([&] { return form->viewIds().size() == 3; }, 10000));
    // The line sensor has no points: 64 + 4.
    ASSERT_TRUE(waitFor([&] { return form->infoLabel()->text().startsWith(QStringLiteral("The total number of pixels: 68<br/>")); }));
    // The copy keeps the recorder and device of the first fixture, so both fixtures' writes land
    // in one recorder. The new elementId is what tells them apart.
    PixelMappingElement strip = fixture;
    strip.elementId = 2;
    strip.pixelCount = 4;
    strip.sampleIndexes = {0, 1, 2, 3};
    strip.pixelIndexes = {0, 1, 2, 3};
    form->viewState(autoBack->id())->addElement(strip);
    const auto foundColours = [&](const RecordedWrite &w) {
        return w.element.elementId == 2 && coloursAtPoints(w, autoBack, 4);
    };
    EXPECT_TRUE(waitFor(
        [&] {
            if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
                clock->requestFrame();
            // The matrix's fixture, restored with the project, is written too.
            const QList<RecordedWrite> writes = recorder->recorded();
            // Searched from the newest back, so only the latest write for element 2 decides. With
            // element ids 2, 1, 2, 1 the last is skipped and the third is judged; if its colours
            // are wrong, the next poll tries again.
            for (int i = writes.size() - 1; i >= 0; --i)
                if (writes[i].element.elementId == 2)
                    return foundColours(writes[i]);
            return false;
        },
        20000));
}

// A project whose pixel-mapping configuration has a sensor record with a
// damaged block marker: that sensor comes up with no fixtures, the sensor
// before it and the controllers after it (one named only there) load, and
// the project is not changed by the load.
TEST_F(PixelWindowTest, DamagedSensorRecordReadsEmptyAndTheRestLoads)
{
    const QString file = dir.filePath(QStringLiteral("damaged.kva"));
    // A serial controller that only the controller list names.
    PixelDevicesView::setControllerFactory(PixelDeviceController::Serial, [](WorkContext *c) {
        return new RecordingController(c, PixelDeviceController::Serial);
    });
    // A shared_ptr runs its deleter even for a null pointer, so the factory is reset however the
    // test ends, a failed ASSERT included. The fixture's TearDown resets only the DMX one.
    const std::shared_ptr<void> resetSerial(nullptr, [](void *) {
        PixelDevicesView::setControllerFactory(PixelDeviceController::Serial, {});
    });
    // Filled while the project is built; the ids then key the sensor records in the configuration
    // and find the view states after loading.
    QList<int> ids;
    open(
        file,
        [&](Project *p) {
            for (int i = 0; i < 2; ++i) {
                auto *sensor = new MatrixSensor(p->workContext());
                sensor->setOutputCorners(area.bottomLeft(), area.bottomRight(), area.topRight(), area.topLeft());
                p->addPrimitive(sensor);
                ids << sensor->id();
            }
            const auto record = [](int elementId) {
                QByteArray bytes;
                QDataStream s(&bytes, QIODevice::WriteOnly);
                {
                    kovra::StoreBlock block(&s);
                    block << qint32(1) << qint32(PixelDeviceController::Dmx) << qint32(2) << qint64(1)
                          << qint32(elementId) << qint32(0) << quint32(0) << quint32(2) << qint32(0) << qint32(1);
                    writeNodes(block, {});
                }
                return bytes;
            };
            QByteArray damaged = record(2);
            // QDataStream writes the highest byte first, so index 1 is the marker's second byte.
            // The record keeps its length, leaving everything after it in place.
            damaged[1] = char(0x00); // 0xBD00FFFF: not a block marker
            QByteArray conf;
            QDataStream s(&conf, QIODevice::WriteOnly);
            // Layout: a header number and the sensor count, then for each sensor its id, its
            // record and a true, and finally the controller count and types.
            s << qint32(0x20301) << qint32(2);
            s << qint32(ids[0]);
            // Written raw because streaming a QByteArray would put its length in front of the
            // record.
            s.writeRawData(record(1).constData(), record(1).size());
            s << true << qint32(ids[1]);
            s.writeRawData(damaged.constData(), damaged.size());
            s << true << qint32(2) << qint32(PixelDeviceController::Dmx) << qint32(PixelDeviceController::Serial);
            p->properties().current()->datas.insert(QStringLiteral("PIXMAP_CONF"), conf);
        },
        true, 2);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitFor([&] { return !form->isReloading() && form->devicesView()->controllers().size() == 2; }, 10000));
    const QList<PixelDeviceController *> controllers = form->devicesView()->controllers();
    EXPECT_EQ(controllers[0]->controllerType(), int(PixelDeviceController::Dmx));
    EXPECT_EQ(controllers[1]->controllerType(), int(PixelDeviceController::Serial));
    const QList<PixelMappingElement> first = form->viewState(ids[0])->elementList();
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].elementId, 1);
    // Compares pointers: the fixture must be bound to the listed controller itself, not to a
    // second one of the same type.
    EXPECT_EQ(first[0].controller, controllers[0]);
    // open() has waited for two sensor views, so the damaged sensor is expected to have a view
    // state, just an empty one.
    EXPECT_TRUE(form->viewState(ids[1])->elementList().isEmpty());
    EXPECT_TRUE(project()->isSaved()) << "nothing the load did marks it changed";
}
