// The transform tool in the real main window, driven by mouse events on its canvas.
#include "toolswindowtest.h"

using namespace kovra;
using namespace kovra::test;

// A quarter turn maps the square onto itself, its spline-edge handle turning
// with it; anchored "Left-center", the right edge dragged 50 px scales by 1.5
// in x about the left edge. Each release is one undo point.
TEST_F(ToolsWindowTest, TransformTurnsAndScalesTheSlice)
{
    open();
    ASSERT_NE(transform(), nullptr);
    ButtonWidget *button = tools->button(transform());
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->parentWidget(), static_cast<QWidget *>(window->toolsPanel()));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(tools->currentTool(), transform());
    auto *tool = static_cast<TransformTool *>(transform());
    TransformAgent *agent = tool->agent;
    ASSERT_EQ(agent->entries.size() >= 4, true);
    EXPECT_NEAR(agent->bound.width(), 100, 1e-6);
    EXPECT_NEAR(agent->bound.height(), 100, 1e-6);

    auto *chain = dynamic_cast<Computer *>(slice->chain());
    ASSERT_NE(chain, nullptr);
    // The spline edges a slice made by the editor's commands has.
    if (!chain->processor(SplineEdgeFx::kTypeId))
        chain->addProcessor(new SplineEdgeFx);
    auto *spline = static_cast<SplineEdgeFx *>(chain->processor(SplineEdgeFx::kTypeId));
    ASSERT_NE(spline, nullptr);
    // Corner 0's edge is bent: its first handle 25 px to the right.
    spline->parameters().at(0)->setValue(true);
    spline->setHandleA(0, QPointF(25 / 640.0, 0));
    agent->rebuild();
    QPointF before[4];
    for (int i = 0; i < 4; ++i)
        before[i] = corner(i);

    HistoryStack *history = project()->history();
    ASSERT_TRUE(waitFor([&] { return !history->hasPendingState(); }, 10000));
    const int points = history->count();
    // Handle 5 sits 86 px right of and above the centre (406, 460); a quarter
    // turn counter-clockwise on screen brings it 86 px left of and above it.
    viewDrag({492, 374}, {320, 374});
    // Corner 0 (top left) is now where corner 3 (bottom left) was, and so on.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(corner(i).x(), before[(i + 3) % 4].x(), 1e-6) << i;
        EXPECT_NEAR(corner(i).y(), before[(i + 3) % 4].y(), 1e-6) << i;
    }
    // 25 px to the right, turned: 25 px up.
    EXPECT_NEAR(spline->handleA(0).x(), 0, 1e-6);
    EXPECT_NEAR(spline->handleA(0).y(), 25 / 360.0, 1e-6);
    ASSERT_TRUE(waitFor([&] { return history->count() == points + 1; }, 10000)) << history->count();
    // Late notices of the same drag fold into that point.
    waitFor([&] { return history->count() > points + 1; }, 1500);
    ASSERT_TRUE(waitFor([&] { return !history->hasPendingState(); }, 10000));
    EXPECT_EQ(history->count(), points + 1);

    tool->anchor->setValue(8); // "Left-center"
    ASSERT_TRUE(waitFor([&] { return !history->hasPendingState(); }, 10000));
    const int afterTurn = history->count();
    for (int i = 0; i < 4; ++i)
        before[i] = corner(i);
    viewDrag({468, 460}, {518, 460});
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(corner(i).x(), 0.4 + (before[i].x() - 0.4) * 1.5, 1e-6) << i;
        EXPECT_NEAR(corner(i).y(), before[i].y(), 1e-6) << i;
    }
    ASSERT_TRUE(waitFor([&] { return history->count() == afterTurn + 1; }, 10000)) << history->count();
    waitFor([&] { return history->count() > afterTurn + 1; }, 1500);
    ASSERT_TRUE(waitFor([&] { return !history->hasPendingState(); }, 10000));
    EXPECT_EQ(history->count(), afterTurn + 1);
}

