// The transform tool in the real main window, driven by mouse events on its canvas.
#include "toolswindowtest.h"

#include <QSignalSpy>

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


// An undo drops the notices it causes itself for a while; a drag begun in
// that time and still held when it ends stays one undo point, made at the
// release, however late the drag's own notices come.
TEST_F(ToolsWindowTest, DragOutlastingTheQuietTimeOfAnUndoIsOnePoint)
{
    open();
    QTest::mouseClick(tools->button(transform()), Qt::LeftButton);
    ASSERT_EQ(tools->currentTool(), transform());
    HistoryStack *history = project()->history();
    ASSERT_TRUE(waitFor([&] { return !history->isSuspended() && !history->hasPendingState(); }, 10000));
    const int base = history->currentIndex();
    viewDrag({492, 374}, {320, 374});
    ASSERT_TRUE(waitFor([&] { return history->currentIndex() == base + 1 && !history->hasPendingState(); }, 10000));

    window->form()->action("actionUndo")->trigger();
    ASSERT_TRUE(waitFor([&] { return history->currentIndex() == base; }, 10000));
    ASSERT_TRUE(history->restoreQuietActive());
    // The undo made the slice anew.
    slice = project()->primitives(false).first();
    const QPointF before = corner(0);

    // Handle 5 again, turned back; held past the end of the quiet time.
    settle(35);
    send(QEvent::MouseMove, {492, 374}, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, {492, 374}, Qt::LeftButton, Qt::LeftButton);
    settle(35);
    send(QEvent::MouseMove, {449, 374}, Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !history->restoreQuietActive(); }, 10000));
    QSignalSpy notices(context.get(), &WorkContext::elementsChanged);
    settle(35);
    send(QEvent::MouseMove, {406, 374}, Qt::NoButton, Qt::LeftButton);
    // The drag's late notice arrives while the button is still down.
    ASSERT_TRUE(waitFor([&] { return notices.count() > 0; }, 10000));
    settle(35);
    EXPECT_TRUE(history->isSuspended());
    EXPECT_EQ(history->currentIndex(), base) << "a point was made during the drag";
    send(QEvent::MouseButtonRelease, {406, 374}, Qt::LeftButton, Qt::NoButton);
    EXPECT_NE(corner(0), before);

    ASSERT_TRUE(waitFor([&] { return history->currentIndex() == base + 1; }, 10000)) << history->currentIndex();
    waitFor([&] { return history->currentIndex() > base + 1; }, 1500);
    ASSERT_TRUE(waitFor([&] { return !history->hasPendingState(); }, 10000));
    EXPECT_EQ(history->currentIndex(), base + 1);
    EXPECT_EQ(history->count(), base + 2);
}
