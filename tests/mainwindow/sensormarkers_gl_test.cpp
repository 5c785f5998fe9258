// Sensor markers on the real main window's canvas: a matrix and a custom
// vector sensor from a saved project, read back from the canvas's picture.
#include "mainwindowfixture.h"

#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "pixelmap/customvectorsensor.h"
#include "pixelmap/sensor.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/glcanvas.h"
#include "support/testutil.h"

#include <QImage>
#include <QLineF>

using namespace kovra;
using namespace kovra::test;

namespace {

// The brightest grey in the 3 x 3 pixels around a view point.
int brightest(const QImage &image, QPointF view)
{
    int best = 0;
    const QPoint c = view.toPoint();
    for (int y = c.y() - 1; y <= c.y() + 1; ++y)
        for (int x = c.x() - 1; x <= c.x() + 1; ++x)
            if (image.rect().contains(x, y))
                best = qMax(best, qGray(image.pixel(x, y)));
    return best;
}

// The grey of a line of one pixel across the 3 pixels around a view point
// (a line between two rows of pixels lights both by half).
int lineGrey(const QImage &image, QPointF view, bool horizontal)
{
    int sum = 0;
    const QPoint c = view.toPoint();
    for (int k = -1; k <= 1; ++k) {
        const QPoint p = horizontal ? QPoint(c.x(), c.y() + k) : QPoint(c.x() + k, c.y());
        if (image.rect().contains(p))
            sum += qGray(image.pixel(p));
    }
    return sum;
}

constexpr int kLit = 50;

struct SensorMarkersTest : MainWindowTest
{
    MatrixSensor *matrix = nullptr;
    CustomVectorSensor *vector = nullptr;
    Canvas *canvas = nullptr;

    // Matrix on the left, vector on the right half of a 1280 x 720 output
    // without slices; markers 20 output pixels, 10 view pixels at 640 view
    // pixels per unit.
    void open()
    {
        const QString file = dir.filePath(QStringLiteral("sensors.kva"));
        ASSERT_TRUE(writeImageProject(file, dir.path(), {}, [](Project *p) {
            auto *m = new MatrixSensor(p->workContext());
            m->setOutputCorners({0.1, 0.8}, {0.45, 0.8}, {0.45, 0.2}, {0.1, 0.2});
            m->columnsParameter()->setValue(3);
            m->rowsParameter()->setValue(2);
            m->sizeParameter()->setValue(20.0);
            m->updateGeometry();
            auto *v = new CustomVectorSensor(p->workContext());
            v->setOutputCorners({0.55, 0.8}, {0.9, 0.8}, {0.9, 0.2}, {0.55, 0.2});
            auto *figure = new SensorFigure;
            figure->autoPositioning = false;
            for (const QPointF &pt : {QPointF(0.62, 0.35), QPointF(0.83, 0.35), QPointF(0.62, 0.65)})
                figure->outline.appendPoint(FigurePoint(pt));
            figure->sampleCount = 3;
            v->figures().append(figure);
            v->distributeSamples(0);
            v->sizeParameter()->setValue(20.0);
            v->modeParameter()->setValue(int(SensorMarkers::Cross));
            v->updateGeometry();
            p->addPrimitives({m, v});
        }));
        make(QString(), file);
        window->resize(1400, 900);
        ASSERT_TRUE(showReady());
        ASSERT_TRUE(waitFor([&] { return project()->loadedFileName() == file; }, 30000));
        for (MapPrimitive *p : project()->primitives(false)) {
            if (auto *m = qobject_cast<MatrixSensor *>(p))
                matrix = m;
            if (auto *v = qobject_cast<CustomVectorSensor *>(p))
                vector = v;
        }
        ASSERT_TRUE(matrix && vector);
        ASSERT_EQ(vector->nodeCount(), 3);
        canvas = window->canvas();
        ASSERT_FALSE(project()->inputMode());
        // The labels would cover the markers in the middle.
        project()->setShowLabels(false);
        project()->setCurrentElementById(matrix->id());
        canvas->setAnimationSuppressed(true);
        canvas->setViewTransform(640, -360, QPointF(100, 640));
        canvas->rebuildEditEntries(false);
    }
    QImage grab() const { return canvas->glCanvas()->grabFramebuffer(); }
    QPointF nodeView(const Sensor *s, int i) const { return canvas->mapToView(s->nodes()[i].position); }
};

} // namespace

// Each marker shape at each of a small matrix's points, in the white of the
// current sensor; a skipped point has none.
TEST_F(SensorMarkersTest, MatrixSensorDrawsItsShapeAtEveryPoint)
{
    open();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(matrix->nodeCount(), 6);
    // Offsets from a point in view pixels (y down), 10 px being the half size.
    const QPointF centre(0, 0), alongX(6, 0), alongY(0, -6), diagonal(6, -6), boxSide(10, 0), boxTop(0, -10);
    struct Case
    {
        SensorMarkers::Shape shape;
        bool centre, alongX, alongY, diagonal, boxSide;
    };
    for (const Case &c : {Case{SensorMarkers::Point, true, false, false, false, false},
                          Case{SensorMarkers::Box, false, false, false, false, true},
                          Case{SensorMarkers::HorizontalBar, true, true, false, false, true},
                          Case{SensorMarkers::VerticalBar, true, false, true, false, false},
                          Case{SensorMarkers::DiagonalCross, true, false, false, true, false},
                          Case{SensorMarkers::Cross, true, true, true, false, true}}) {
        SCOPED_TRACE(c.shape);
        matrix->modeParameter()->setValue(int(c.shape));
        const QImage image = grab();
        ASSERT_FALSE(image.isNull());
        for (int i = 0; i < matrix->nodeCount(); ++i) {
            SCOPED_TRACE(i);
            const QPointF at = nodeView(matrix, i);
            EXPECT_EQ(brightest(image, at + centre) >= kLit, c.centre);
            EXPECT_EQ(brightest(image, at + alongX) >= kLit, c.alongX);
            EXPECT_EQ(brightest(image, at + alongY) >= kLit, c.alongY);
            EXPECT_EQ(brightest(image, at + diagonal) >= kLit, c.diagonal);
            EXPECT_EQ(brightest(image, at + boxSide) >= kLit, c.boxSide);
            if (c.shape == SensorMarkers::Box)
                EXPECT_GE(brightest(image, at + boxTop), kLit);
        }
    }
    EXPECT_GE(lineGrey(grab(), nodeView(matrix, 0) + alongX, true), 220);

    matrix->setNodeDisabled(0, true);
    canvas->refresh();
    const QImage image = grab();
    EXPECT_LT(brightest(image, nodeView(matrix, 0) + alongX), kLit);
    EXPECT_GE(brightest(image, nodeView(matrix, 1) + alongX), kLit);
}

// Up to 2048 points a matrix keeps its shape (horizontal bars join the
// points of a row), above that its points are plain dots (dark halfway
// between two of a row), up to 8192 they are drawn, above that none while
// the sensor's outline stays.
TEST_F(SensorMarkersTest, LargeMatricesDrawDotsThenNothing)
{
    open();
    if (HasFatalFailure())
        return;
    matrix->modeParameter()->setValue(int(SensorMarkers::HorizontalBar));
    struct Case
    {
        int columns, rows;
        bool drawn, halfwayLit;
    };
    // The quad is 224 view pixels wide.
    for (const Case &c : {Case{32, 64, true, true}, Case{25, 82, true, false}, Case{128, 64, true, false},
                          Case{82, 100, false, false}}) {
        SCOPED_TRACE(c.columns * c.rows);
        matrix->columnsParameter()->setValue(c.columns);
        matrix->rowsParameter()->setValue(c.rows);
        ASSERT_TRUE(waitFor([&] { return matrix->nodeCount() == c.columns * c.rows; }, 5000));
        const QImage image = grab();
        // The point nearest the middle of the quad, and halfway to the next of its row.
        int mid = 0;
        for (int i = 1; i < matrix->nodeCount(); ++i)
            if (QLineF(matrix->nodes()[i].position, {0.275, 0.5}).length() <
                QLineF(matrix->nodes()[mid].position, {0.275, 0.5}).length())
                mid = i;
        const QPointF at = nodeView(matrix, mid);
        EXPECT_EQ(brightest(image, at) >= kLit, c.drawn);
        if (c.columns <= 32)
            EXPECT_EQ(brightest(image, at + QPointF(112.0 / c.columns, 0)) >= kLit, c.halfwayLit);
        // The outline, halfway along the bottom edge.
        EXPECT_GE(brightest(image, canvas->mapToView(QPointF(0.275, 0.2))), kLit);
    }
}

// A vector sensor that is not current draws its crosses at its own points
// in half grey, and none while only the current element is edited.
TEST_F(SensorMarkersTest, VectorSensorDrawsCrossesAtItsPoints)
{
    open();
    if (HasFatalFailure())
        return;
    const QImage image = grab();
    for (int i = 0; i < vector->nodeCount(); ++i) {
        SCOPED_TRACE(i);
        const QPointF at = nodeView(vector, i);
        for (const QPointF &arm : {QPointF(6, 0), QPointF(-6, 0), QPointF(0, 6), QPointF(0, -6)}) {
            const int grey = lineGrey(image, at + arm, arm.y() == 0);
            EXPECT_GT(grey, 100);
            EXPECT_LT(grey, 160);
        }
        EXPECT_LT(brightest(image, at + QPointF(6, 6)), kLit);
    }
    project()->setSoloEdit(true);
    const QImage solo = grab();
    for (int i = 0; i < vector->nodeCount(); ++i)
        EXPECT_LT(brightest(solo, nodeView(vector, i) + QPointF(6, 0)), kLit) << i;
    // The matrix keeps its boxes.
    EXPECT_GE(brightest(solo, nodeView(matrix, 0) + QPointF(10, 0)), kLit);
}
