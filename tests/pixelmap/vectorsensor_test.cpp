// Custom vector sensors: figures, their samples, their records and project
// files that hold them.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "pixelmap/customvectorsensor.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmaptestsupport.h"

using namespace kovra::test;

namespace {

constexpr int kVersion = 0x20301;

QByteArray saved(const Element &e)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    e.save(out);
    return bytes;
}

struct VectorSensorTest : ::testing::Test
{
    ProjectFixture fx;
    WorkContext &wc = fx.wc;

    // A new figure made current, with the given points in the quad's unit square.
    static int addFigure(CustomVectorSensor &s, const QVector<QPointF> &points, bool autoPositioning = true)
    {
        s.figures().append(new SensorFigure);
        const int index = s.figures().size() - 1;
        s.figures().last()->autoPositioning = autoPositioning;
        s.setCurrentFigure(index);
        for (const QPointF &p : points) {
            FigurePoint record(p);
            record.segments = 1;
            s.addFigurePoint(index, record);
        }
        return index;
    }

    // Output quad = unit square, so node positions are the drawn ones.
    static void identityQuad(CustomVectorSensor &s)
    {
        s.setOutputCorners({0, 1}, {1, 1}, {1, 0}, {0, 0});
    }
};

void expectNear(QPointF a, QPointF b)
{
    // The quad mapping works in single precision.
    EXPECT_NEAR(a.x(), b.x(), 1e-6);
    EXPECT_NEAR(a.y(), b.y(), 1e-6);
}

TEST_F(VectorSensorTest, SamplesFollowTheFiguresAndTheirSettings)
{
    CustomVectorSensor s(&wc);
    identityQuad(s);
    EXPECT_EQ(s.rowCount(), 0);
    EXPECT_EQ(s.columnCount(), 0);
    s.updateGeometry();
    EXPECT_EQ(s.nodeCount(), 0);
    EXPECT_EQ(s.objectType(), quint32(ObjectTypeCustomVectorSensor));
    EXPECT_FALSE(s.figureNameParameter()->isVisible());

    // One point does not distribute: no samples; a second spreads ten.
    const int f = addFigure(s, {QPointF(0.1, 0.5)});
    EXPECT_TRUE(s.figureNameParameter()->isVisible());
    s.updateGeometry();
    EXPECT_EQ(s.nodeCount(), 0);
    s.addFigurePoint(f, FigurePoint(QPointF(0.9, 0.5)));
    s.updateGeometry();
    ASSERT_EQ(s.nodeCount(), 10);
    expectNear(s.nodes().first().position, QPointF(0.1, 0.5));
    expectNear(s.nodes().last().position, QPointF(0.9, 0.5));
    expectNear(s.nodes()[5].position, QPointF(0.1 + 0.8 * 5 / 9, 0.5));
    EXPECT_EQ(s.nodes()[7].index, 7);
    EXPECT_EQ(s.columnCount(), 10);
    EXPECT_EQ(s.rowCount(), 1);

    // Closed: the last sample is back on the first point.
    s.addFigurePoint(f, FigurePoint(QPointF(0.5, 0.9)));
    s.closedParameter()->setValue(true);
    s.updateGeometry();
    ASSERT_EQ(s.nodeCount(), 10);
    expectNear(s.nodes().last().position, s.nodes().first().position);

    // An unchanged count keeps the keys; a changed one resets them and
    // tells the window.
    for (int i = 0; i < s.nodeCount(); ++i)
        const_cast<SensorNode &>(s.nodes()[i]).elementKey = 100 + i;
    QSignalSpy changed(&s, &Sensor::sensorChanged);
    s.sizeParameter()->setValue(5.0);
    s.updateGeometry();
    EXPECT_EQ(s.nodes()[3].elementKey, 103);
    EXPECT_EQ(changed.count(), 0);
    s.countParameter()->setValue(6);
    s.updateGeometry();
    ASSERT_EQ(s.nodeCount(), 6);
    EXPECT_EQ(s.nodes()[3].elementKey, 0);
    EXPECT_EQ(changed.count(), 1);
    s.countParameter()->setValue(-4);
    EXPECT_GE(s.figures()[f]->sampleCount, 0);

    // Off: one sample per drawn point and a read-only count; on again keeps
    // that count.
    s.autoPositioningParameter()->setValue(false);
    EXPECT_EQ(s.countParameter()->toInt(), 3);
    EXPECT_TRUE(s.countParameter()->isReadOnly());
    EXPECT_FALSE(s.closedParameter()->isVisible());
    s.updateGeometry();
    ASSERT_EQ(s.nodeCount(), 3);
    expectNear(s.nodes()[2].position, QPointF(0.5, 0.9));
    s.insertFigurePoint(f, 0, FigurePoint(QPointF(0.5, 0.4)));
    EXPECT_EQ(s.countParameter()->toInt(), 4);
    s.updateGeometry();
    ASSERT_EQ(s.nodeCount(), 4);
    expectNear(s.nodes()[1].position, QPointF(0.5, 0.4));
    s.autoPositioningParameter()->setValue(true);
    EXPECT_FALSE(s.countParameter()->isReadOnly());
    s.updateGeometry();
    EXPECT_EQ(s.nodeCount(), 4);

    // A second, shorter figure: rows are figures, indexes restart.
    const int g = addFigure(s, {QPointF(0.2, 0.2), QPointF(0.3, 0.2)}, false);
    s.updateGeometry();
    EXPECT_EQ(s.rowCount(), 2);
    EXPECT_EQ(s.columnCount(), 4);
    ASSERT_EQ(s.nodeCount(), 6);
    EXPECT_EQ(s.nodes()[5].index, 1);

    // Removing the last point of a figure removes the figure.
    s.removeFigurePoint(g, 1);
    s.removeFigurePoint(g, 0);
    EXPECT_EQ(s.rowCount(), 1);
    s.removeFigure(5); // out of range: nothing
    EXPECT_EQ(s.rowCount(), 1);

    // A locked sensor ignores edits.
    s.setLocked(true);
    s.addFigurePoint(f, FigurePoint(QPointF(0.7, 0.7)));
    EXPECT_EQ(s.figures()[f]->outline.size(), 4);
}

TEST_F(VectorSensorTest, CellsAreFigureSamples)
{
    // Rows of 3 spread samples, none (one point only) and 2 drawn points.
    CustomVectorSensor s(&wc);
    identityQuad(s);
    const int f = addFigure(s, {QPointF(0.1, 0.1), QPointF(0.9, 0.1)});
    s.countParameter()->setValue(3);
    addFigure(s, {QPointF(0.5, 0.5)});
    addFigure(s, {QPointF(0.2, 0.8), QPointF(0.4, 0.8)}, false);
    s.updateGeometry();
    ASSERT_EQ(f, 0);
    ASSERT_EQ(s.nodeCount(), 5);
    ASSERT_EQ(s.columnCount(), 10);
    EXPECT_EQ(s.nodeOfCell(2, 0), 2);
    EXPECT_EQ(s.nodeOfCell(3, 0), -1);
    EXPECT_EQ(s.nodeOfCell(0, 1), -1);
    EXPECT_EQ(s.nodeOfCell(1, 2), 4);
    EXPECT_EQ(s.cellOfNode(3), QPoint(0, 2));
    EXPECT_EQ(s.cellOfNode(5), QPoint(-1, -1));
    const QVector<qint32> cells = s.cellNodes();
    ASSERT_EQ(cells.size(), 30);
    EXPECT_EQ(cells[20], 3);
    EXPECT_EQ(cells[21], 4);
    EXPECT_EQ(cells[10], -1);
    EXPECT_EQ(cells[3], -1);
}

TEST_F(VectorSensorTest, PolylinePointWalksTheLength)
{
    const QPolygonF l(QVector<QPointF>{QPointF(0, 0), QPointF(1, 0), QPointF(1, 3)});
    expectNear(CustomVectorSensor::polylinePointAt(l, 0.0), QPointF(0, 0));
    expectNear(CustomVectorSensor::polylinePointAt(l, 0.25), QPointF(1, 0));
    expectNear(CustomVectorSensor::polylinePointAt(l, 0.5), QPointF(1, 1));
    expectNear(CustomVectorSensor::polylinePointAt(l, 2.0), QPointF(1, 3));
    const QPolygonF one(QVector<QPointF>{QPointF(0.3, 0.4)});
    expectNear(CustomVectorSensor::polylinePointAt(one, 0.5), QPointF(0.3, 0.4));
}

TEST_F(VectorSensorTest, RecordsRoundTripAndDamagedOnesLoseNothing)
{
    CustomVectorSensor s(&wc);
    s.setOutputCorners({0.1, 0.8}, {0.7, 0.9}, {0.8, 0.2}, {0.2, 0.1});
    const int f = addFigure(s, {QPointF(0.1, 0.1), QPointF(0.9, 0.2), QPointF(0.5, 0.8)});
    s.figures()[f]->outline.smoothPoint(1, FigurePoint::Bezier2);
    s.closedParameter()->setValue(true);
    addFigure(s, {QPointF(0.3, 0.3), QPointF(0.6, 0.6)}, false);
    s.modeParameter()->setValue(3);
    s.updateGeometry();
    const QByteArray bytes = saved(s);

    QDataStream in(bytes);
    std::unique_ptr<Element> back(Project::createElement(&wc, ObjectTypeCustomVectorSensor, in, kVersion));
    ASSERT_TRUE(back && in.status() == QDataStream::Ok && in.atEnd());
    auto *b = qobject_cast<CustomVectorSensor *>(back.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(saved(*b), bytes);
    EXPECT_EQ(b->nodes(), s.nodes());
    ASSERT_EQ(b->rowCount(), 2);
    EXPECT_EQ(b->figures()[0]->name, s.figures()[0]->name);
    EXPECT_TRUE(b->figures()[0]->closed);
    EXPECT_FALSE(b->figures()[1]->autoPositioning);
    EXPECT_EQ(b->sampleMode(), 3);
    // Rebuilt from the figures, the same samples.
    b->invalidateGeometry();
    b->updateGeometry();
    EXPECT_EQ(saved(*b), bytes);

    // The point records are little-endian 64-byte blocks in the stream.
    const QByteArray firstPoint = FigurePoint(QPointF(0.1, 0.1)).toBytes();
    EXPECT_EQ(qFromLittleEndian<double>(firstPoint.constData()), 0.1);
    QByteArray block;
    {
        QDataStream o(&block, QIODevice::WriteOnly);
        o << s.figures()[1]->outline.points[0].toBytes();
    }
    const int at = bytes.indexOf(block);
    ASSERT_GT(at, 0);

    // A point record of another length is dropped, the others kept.
    QByteArray shortPoint = bytes;
    {
        QByteArray shorter;
        QDataStream o(&shorter, QIODevice::WriteOnly);
        o << s.figures()[1]->outline.points[0].toBytes().left(60);
        shortPoint.replace(at, block.size(), shorter);
    }
    QDataStream in2(shortPoint);
    CustomVectorSensor dropped(&wc, in2, kVersion);
    EXPECT_EQ(in2.status(), QDataStream::Ok);
    ASSERT_EQ(dropped.rowCount(), 2);
    EXPECT_EQ(dropped.figures()[1]->outline.size(), 1);
    EXPECT_EQ(dropped.figures()[1]->outline.points.size(), 1);

    // Forged counts that cannot fit the bytes left read nothing.
    QByteArray forged = bytes;
    qToBigEndian<qint32>(0x7fffffff, forged.data() + at - 4);
    QDataStream in3(forged);
    CustomVectorSensor refused(&wc, in3, kVersion);
    EXPECT_NE(in3.status(), QDataStream::Ok);
    EXPECT_EQ(refused.rowCount(), 0);
    // Cut inside a figure: the figure list is emptied.
    QDataStream in4(bytes.left(bytes.size() - 3));
    CustomVectorSensor cut(&wc, in4, kVersion);
    EXPECT_EQ(cut.rowCount(), 0);
}

TEST_F(VectorSensorTest, ProjectFilesKeepFiguresAndTheNameCounterGoesOn)
{
    QTemporaryDir dir;
    auto *s = new CustomVectorSensor(&wc);
    for (int i = 0; i < 6; ++i)
        addFigure(*s, {QPointF(0.1 * i, 0.1), QPointF(0.1 * i, 0.9)});
    s->updateGeometry();
    fx.project->addPrimitive(s);
    const QString file = dir.filePath(QStringLiteral("vector.kva"));
    ASSERT_TRUE(fx.project->saveToFile(file, false));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QString why;
    EXPECT_TRUE(Project::checkFile(bytes, &why)) << qPrintable(why);

    ProjectFixture other;
    other.project->setBackupRestoreDisabled(true);
    const int before = SensorFigure::nextFigureNumber();
    ASSERT_TRUE(other.project->load(file, false));
    // Each figure read advanced the shared counter once.
    EXPECT_EQ(SensorFigure::nextFigureNumber(), before + 6);
    const QList<Sensor *> sensors = PixelMappingForm::collectSensors(other.project);
    ASSERT_EQ(sensors.size(), 1);
    auto *back = qobject_cast<CustomVectorSensor *>(sensors[0]);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->rowCount(), 6);
    EXPECT_EQ(back->nodes(), s->nodes());
    EXPECT_EQ(SensorFigure().name, QStringLiteral("Figure %1").arg(before + 6));
}

} // namespace
