// The vector mask tool's agent on the real canvas: inserting on curved
// segments, figures too short to make a mask, presses that start nothing.
#include "toolstest.h"

#include "geometry/vectormask.h"
#include "project/historystack.h"
#include "tools/masknewtool.h"

#include <QKeyEvent>

using namespace kovra;
using namespace kovra::toolstest;

class MaskNewToolTest : public ToolsTest
{
protected:
    // Slice (0.2..0.6) x (0.2..0.6) with one four-point mask in its middle,
    // the vector tool current in the output mask mode.
    Area *sliceWithMask(bool curvedStart)
    {
        Area *a = sliceWithSquareMask(curvedStart);
        click("MASKNEW");
        settle();
        EXPECT_EQ(rig().current(), QStringLiteral("MASKNEW"));
        refresh();
        return a;
    }
    MaskNewTool *tool() const { return static_cast<MaskNewTool *>(rig().tool("MASKNEW")); }
    void press(QPointF map, Qt::KeyboardModifiers modifiers)
    {
        hover(map);
        send(QEvent::MouseButtonPress, map, Qt::LeftButton, Qt::LeftButton, modifiers);
        send(QEvent::MouseButtonRelease, map, Qt::LeftButton, Qt::NoButton, modifiers);
    }
};

// A click on the middle of a curved segment splits it: a mode-2 point under
// the cursor, the curve's neighbouring handles shortened.
TEST_F(MaskNewToolTest, InsertOnCurvedSegmentGivesOpposedHandles)
{
    Area *a = sliceWithMask(true);
    VectorMask *mask = a->outputVectorMasks().first();
    const PrimitiveContour &outline = *a->mappedOutputMasks().first();
    const int start = outline.indices.indexOf(0);
    const int steps = mask->points[0].segments;
    ASSERT_GE(steps, 4);
    const QPointF at = (outline[start + steps / 2] + outline[start + steps / 2 + 1]) / 2;
    const QPointF oldOut = mask->points[0].outHandle();
    press(at, Qt::NoModifier);
    ASSERT_EQ(mask->points.size(), 5);
    ASSERT_EQ(mask->size(), 5);
    EXPECT_EQ(mask->points[1].mode, int(FigurePoint::Bezier2));
    const QPointF placed = a->toArea(mask->at(1), false);
    EXPECT_LT((canvas->mapToView(placed) - canvas->mapToView(at)).manhattanLength(), 2.0);
    EXPECT_NE(mask->points[0].outHandle(), oldOut);
    EXPECT_EQ(tool()->agent->insertMask, -1);
}

// Each row: how the figure is drawn, and what is left.
TEST_F(MaskNewToolTest, ShortFiguresAndStrayPressesMakeNoMask)
{
    Area *a = sliceWithMask(false);
    MaskNewAgent *agent = tool()->agent;
    const QPointF inside1(0.35, 0.35), inside2(0.45, 0.45);

    // Two points with the add button: no mask, undo allowed again.
    tool()->addButton->click();
    EXPECT_TRUE(project->editInProgress());
    press(inside1, Qt::NoModifier);
    press(inside2, Qt::NoModifier);
    EXPECT_TRUE(agent->drawing);
    EXPECT_EQ(agent->points.size(), 2);
    tool()->addButton->click();
    EXPECT_FALSE(agent->drawing);
    EXPECT_FALSE(project->editInProgress());
    EXPECT_EQ(a->outputVectorMasks().size(), 1);

    // With the add button on, a press on a mask point ends the figure and
    // the add mode.
    tool()->addButton->click();
    press(inside1, Qt::NoModifier);
    press(inside2, Qt::NoModifier);
    press(a->toArea(QPointF(0.75, 0.75), false), Qt::NoModifier);
    EXPECT_FALSE(agent->addMode);
    EXPECT_FALSE(tool()->addButton->isPushed());
    EXPECT_FALSE(agent->drawing);
    EXPECT_FALSE(project->editInProgress());
    EXPECT_EQ(a->outputVectorMasks().size(), 1);

    // Escape drops the figure being drawn.
    press(inside1, Qt::ShiftModifier);
    press(inside2, Qt::ShiftModifier);
    ASSERT_TRUE(agent->drawing);
    QTest::keyClick(canvas, Qt::Key_Escape);
    EXPECT_FALSE(agent->drawing);
    EXPECT_TRUE(agent->points.isEmpty());

    // Shift outside every slice, with no slice current: nothing starts.
    project->setCurrentElementById(-1);
    settle();
    press(QPointF(0.9, 0.9), Qt::ShiftModifier);
    EXPECT_FALSE(agent->drawing);
    EXPECT_TRUE(agent->points.isEmpty());
    EXPECT_EQ(a->outputVectorMasks().size(), 1);
}

// A double click on a selected mask point deletes the selected points; a
// double click elsewhere deletes nothing.
TEST_F(MaskNewToolTest, DoubleClickOnASelectedPointDeletesIt)
{
    Area *a = sliceWithMask(false);
    VectorMask *mask = a->outputVectorMasks().first();
    const QPointF point = a->toArea(QPointF(0.75, 0.75), false);
    canvas->clearPointSelection();
    canvas->selectPointsInRect(QRectF(point - QPointF(0.01, 0.01), point + QPointF(0.01, 0.01)));
    ASSERT_EQ(canvas->selectedPoints().size(), 1);
    hover(QPointF(0.4, 0.4));
    send(QEvent::MouseButtonDblClick, QPointF(0.4, 0.4), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPointF(0.4, 0.4), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(mask->points.size(), 4);
    canvas->clearPointSelection();
    canvas->selectPointsInRect(QRectF(point - QPointF(0.01, 0.01), point + QPointF(0.01, 0.01)));
    ASSERT_EQ(canvas->selectedPoints().size(), 1);
    hover(point);
    send(QEvent::MouseButtonDblClick, point, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(a->outputVectorMasks().size(), 1);
    ASSERT_EQ(mask->points.size(), 3);
    EXPECT_EQ(mask->size(), 3);
    EXPECT_EQ(mask->at(1), QPointF(0.75, 0.25));
}
