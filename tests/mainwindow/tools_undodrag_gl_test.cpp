// Undo history of a canvas drag in the real main window, one window (one GL
// context) in this binary.
#include "toolswindowtest.h"

#include <QSignalSpy>

using namespace kovra;
using namespace kovra::test;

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

    // Handle 5 again, turned back; pressed in the quiet time and held past
    // its end.
    settle(35);
    send(QEvent::MouseMove, {492, 374}, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, {492, 374}, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(history->restoreQuietActive());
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
