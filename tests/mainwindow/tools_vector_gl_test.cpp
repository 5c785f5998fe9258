// The custom vector sensor's tool on the real main window's canvas: it comes
// in with its sensor, draws, removes, inserts and drags figure points, and
// survives a drag after its figure was deleted.
#include "mainwindowtestsupport.h"
#include "pixelmap/customvectorsensor.h"
#include "pixelmap/customvectorsensortool.h"
#include "toolswindowtest.h"

#include <QHBoxLayout>

using namespace kovra;
using namespace kovra::test;

namespace {

struct VectorToolWindowTest : ToolsWindowTest
{
    CustomVectorSensor *sensor = nullptr;

    QPointF viewOf(QPointF unit) const { return canvas->mapToView(sensor->toArea(unit, false)); }
    QPointF unitOf(QPointF view) const { return sensor->fromArea(canvas->mapFromView(view), false); }
    void move(QPointF view)
    {
        settle(35);
        send(QEvent::MouseMove, view, Qt::NoButton, Qt::NoButton);
    }
    void click(QPointF view)
    {
        move(view);
        send(QEvent::MouseButtonPress, view, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, view, Qt::LeftButton, Qt::NoButton);
    }
    // The second half of a double click: Qt's double-click event and its release.
    void doubleClickRest(QPointF view)
    {
        send(QEvent::MouseButtonDblClick, view, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, view, Qt::LeftButton, Qt::NoButton);
    }
    CustomVectorSensorAgent *agent() const { return sensor->tool()->agent; }
    void paint()
    {
        canvas->update();
        ASSERT_TRUE(waitFor([&] { return !agent()->rebuildHandles; }, 5000));
    }
};

void expectNear(QPointF a, QPointF b, double tolerance)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
}

} // namespace

TEST_F(VectorToolWindowTest, DrawsInsertsDragsAndSurvivesADeletedFigure)
{
    open();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(waitFor([&] { return !project()->history()->isSuspended(); }, 10000));
    BaseTool *select = tools->defaultTool();
    ASSERT_EQ(tools->currentTool(), select);

    // Made current, the sensor brings its own tool and its settings bar.
    sensor = new CustomVectorSensor(project()->workContext());
    sensor->setOutputCorners({0.1, 0.8}, {0.6, 0.8}, {0.6, 0.2}, {0.1, 0.2});
    project()->addPrimitive(sensor);
    CustomVectorSensorTool *tool = sensor->tool();
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(waitFor([&] { return tools->currentTool() == tool; }, 5000));
    EXPECT_TRUE(tool->active);
    ASSERT_TRUE(tool->addButton && tool->deleteButton && tool->linearButton);
    EXPECT_EQ(tools->settingsLayout()->indexOf(tool->addButton), 0);
    EXPECT_FALSE(sensor->figureNameParameter()->isVisible());

    // Another element current: the default tool again. A tool the user
    // chose stays when the sensor becomes current.
    project()->setCurrentElementById(slice->id());
    ASSERT_TRUE(waitFor([&] { return tools->currentTool() == select; }, 5000));
    EXPECT_FALSE(tool->active);
    BaseTool *transform = this->transform();
    QTest::mouseClick(tools->button(transform), Qt::LeftButton);
    ASSERT_EQ(tools->currentTool(), transform);
    project()->setCurrentElementById(sensor->id());
    settle(100);
    EXPECT_EQ(tools->currentTool(), transform);
    QTest::mouseClick(tools->button(select), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return tools->currentTool() == tool; }, 5000));
    ASSERT_TRUE(tool->addButton);

    // Add figure and one click: a figure of that one point; the double
    // click's second half finishes it, and with one point it goes.
    QTest::mouseClick(tool->addButton, Qt::LeftButton);
    ASSERT_TRUE(agent()->addingMode);
    const QPointF a = viewOf({0.2, 0.3});
    click(a);
    ASSERT_EQ(sensor->rowCount(), 1);
    EXPECT_EQ(sensor->figures()[0]->outline.size(), 1);
    expectNear(sensor->figures()[0]->outline.at(0), QPointF(0.2, 0.3), 1e-3);
    EXPECT_TRUE(agent()->drawingMode);
    EXPECT_EQ(sensor->figureNameParameter()->toString(), sensor->figures()[0]->name);
    doubleClickRest(a);
    EXPECT_EQ(sensor->rowCount(), 0);
    EXPECT_TRUE(agent()->addingMode);
    EXPECT_FALSE(agent()->drawingMode);

    // Three points, finished by a double click on the last.
    const QPointF b = viewOf({0.8, 0.3}), c = viewOf({0.8, 0.7});
    click(a);
    click(b);
    click(c);
    doubleClickRest(c);
    ASSERT_EQ(sensor->rowCount(), 1);
    SensorFigure *figure = sensor->figures()[0];
    ASSERT_EQ(figure->outline.size(), 3);
    EXPECT_TRUE(agent()->addingMode);
    sensor->updateGeometry();
    EXPECT_EQ(sensor->nodeCount(), 10);

    // Near the open figure's implied closing edge, c to a: the inserted
    // point is the last one and drags at once.
    paint();
    const QPointF closing = (c + a) / 2;
    move(closing);
    EXPECT_EQ(agent()->insertFigure, 0);
    EXPECT_EQ(agent()->insertAfter, 2);
    send(QEvent::MouseButtonPress, closing, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, closing, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(figure->outline.size(), 4);
    expectNear(figure->outline.at(3), QPointF(0.5, 0.5), 1e-2);
    const int inserted = agent()->activeHandle;
    ASSERT_GE(inserted, 0);
    EXPECT_EQ(agent()->handles[inserted].pointIndex, 3);
    const QPointF target = viewOf({0.4, 0.6});
    send(QEvent::MouseButtonPress, closing, Qt::LeftButton, Qt::LeftButton);
    settle(35);
    send(QEvent::MouseMove, target, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, target, Qt::LeftButton, Qt::NoButton);
    expectNear(figure->outline.at(3), unitOf(target), 1e-3);
    expectNear(figure->outline.at(3), QPointF(0.4, 0.6), 1e-2);
    EXPECT_EQ(figure->outline.points.size(), 4);

    // A corner-mode button turns every point of the current figure; an open
    // figure's first point has no incoming handle, its last no outgoing one.
    EXPECT_EQ(agent()->currentFigure, 0);
    tool->bezierButton->click();
    for (const FigurePoint &p : figure->outline.points)
        EXPECT_EQ(p.mode, FigurePoint::Bezier);
    paint();
    EXPECT_EQ(agent()->handles.size(), 4 + 3 + 3);
    tool->linearButton->click();
    paint();
    EXPECT_EQ(agent()->handles.size(), 4);

    // Leave adding mode by a right click; then hover a point, press on it,
    // delete the figure and go on dragging: nothing is written.
    send(QEvent::MouseButtonPress, target, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseButtonRelease, target, Qt::RightButton, Qt::NoButton);
    EXPECT_FALSE(agent()->addingMode);
    EXPECT_FALSE(tool->addButton->isPushed());
    paint();
    move(b);
    ASSERT_GE(agent()->activeHandle, 0);
    send(QEvent::MouseButtonPress, b, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(agent()->currentFigure, 0);
    settle(35);
    tool->deleteButton->click();
    EXPECT_EQ(sensor->rowCount(), 0);
    // The drag comes before any repaint could rebuild the handles.
    send(QEvent::MouseMove, b + QPointF(5, 2), Qt::NoButton, Qt::LeftButton);
    for (int step = 1; step <= 3; ++step) {
        settle(35);
        send(QEvent::MouseMove, b + QPointF(10 * step, 5 * step), Qt::NoButton, Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, b + QPointF(30, 15), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(sensor->rowCount(), 0);
    paint();
    EXPECT_TRUE(agent()->handles.isEmpty());

    // Gone with its sensor, the tool hands the canvas back.
    project()->removeElements({sensor->id()});
    ASSERT_TRUE(waitFor([&] { return tools->currentTool() == select; }, 5000));
}
