// The move tool's rubber band and lasso, and vertex snapping in the
// canvas's own drag, on the real canvas.
#include "toolstest.h"

using namespace kovra;
using namespace kovra::toolstest;

namespace {

// Two slices side by side: A (0.1..0.3, 0.6..0.8) and B (0.5..0.7, 0.2..0.4).
struct TwoSlices
{
    Area *a, *b;
};

} // namespace

class MoveToolTest : public ToolsTest
{
protected:
    TwoSlices twoSlices()
    {
        TwoSlices s;
        s.a = quad(QRectF(QPointF(0.1, 0.8), QPointF(0.3, 0.6)));
        s.b = quad(QRectF(QPointF(0.5, 0.4), QPointF(0.7, 0.2)));
        project->addPrimitives({s.a, s.b});
        makeCurrent(s.a);
        canvas->clearPointSelection();
        return s;
    }
    QList<Ref> cornersOf(Area *a, std::initializer_list<int> indices)
    {
        QList<Ref> out;
        for (int i : indices)
            out.append({a->id(), false, i});
        return out;
    }
};

// (drag, Shift) -> selected points; a drag from a point moves it instead.
TEST_F(MoveToolTest, RubberBandSelectsInsideAndShiftAdds)
{
    TwoSlices s = twoSlices();
    rig().move()->selectToggle(true);
    ASSERT_EQ(rig().move()->currentAgent(), rig().move()->boxAgent);
    struct Row
    {
        const char *name;
        QPointF from, to;
        bool shift;
        QList<Ref> expected;
    };
    const QList<Row> rows = {
        {"around A", {0.05, 0.85}, {0.35, 0.55}, false, cornersOf(s.a, {0, 1, 2, 3})},
        {"up and to the left around B's right half", {0.75, 0.15}, {0.6, 0.45}, false, cornersOf(s.b, {1, 2})},
        {"Shift adds A's left side", {0.05, 0.85}, {0.2, 0.55}, true,
         cornersOf(s.b, {1, 2}) + cornersOf(s.a, {0, 3})},
        {"a click clears", {0.9, 0.9}, {0.9, 0.9}, false, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        hover(row.from);
        const Qt::KeyboardModifiers mods = row.shift ? Qt::ShiftModifier : Qt::NoModifier;
        if (row.from == row.to) {
            send(QEvent::MouseButtonPress, row.from, Qt::LeftButton, Qt::LeftButton, mods);
            send(QEvent::MouseButtonRelease, row.to, Qt::LeftButton, Qt::NoButton, mods);
        } else {
            drag({row.from, (row.from + row.to) / 2, row.to}, mods);
        }
        EXPECT_EQ(selected(), row.expected);
        EXPECT_FALSE(rig().move()->boxAgent->active);
    }
    // A click with Shift and no drag changes nothing.
    hover({0.05, 0.85});
    drag({{0.05, 0.85}, {0.35, 0.55}});
    const QList<Ref> before = selected();
    hover({0.9, 0.9});
    send(QEvent::MouseButtonPress, {0.9, 0.9}, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    send(QEvent::MouseButtonRelease, {0.9, 0.9}, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_EQ(selected(), before);

    // A press on a corner drags the corner: the canvas has it.
    canvas->clearPointSelection();
    hover({0.3, 0.6});
    ASSERT_FALSE(canvas->editSet().picked.isEmpty());
    drag({{0.3, 0.6}, {0.35, 0.55}});
    EXPECT_NEAR(corner(s.a, 2).x(), 0.35, 1e-9);
    EXPECT_NEAR(corner(s.a, 2).y(), 0.55, 1e-9);
    EXPECT_FALSE(rig().move()->boxAgent->active);
}

TEST_F(MoveToolTest, LassoSelectsInsideItsOutline)
{
    TwoSlices s = twoSlices();
    rig().move()->select2Toggle(true);
    ASSERT_EQ(rig().move()->currentAgent(), rig().move()->polyAgent);
    // A triangle around A's lower-left corner and B's whole left side.
    hover({0.05, 0.55});
    drag({{0.05, 0.55}, {0.55, 0.1}, {0.55, 0.5}, {0.05, 0.65}});
    EXPECT_EQ(selected(), cornersOf(s.a, {3}) + cornersOf(s.b, {0, 3}));
    EXPECT_TRUE(rig().move()->polyAgent->polygon.isEmpty());
    // Shift adds A's upper-left corner.
    hover({0.05, 0.85});
    drag({{0.05, 0.85}, {0.15, 0.85}, {0.15, 0.75}, {0.05, 0.75}}, Qt::ShiftModifier);
    EXPECT_EQ(selected(), cornersOf(s.a, {3}) + cornersOf(s.b, {0, 3}) + cornersOf(s.a, {0}));
    // A click is a three-point lasso: nothing selected, the selection cleared.
    hover({0.9, 0.9});
    send(QEvent::MouseButtonPress, {0.9, 0.9}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {0.9, 0.9}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_TRUE(rig().move()->polyAgent->polygon.isEmpty());
    // Leaving the tool and coming back returns to the normal mode.
    click("TRANSFORM");
    click("SELECT");
    EXPECT_EQ(rig().move()->selectMode, 0);
    EXPECT_EQ(rig().move()->currentAgent(), nullptr);
}

// The canvas's drag asks the snapper: a corner lands exactly on the zone's
// corner, holds there, and lets go past 14 pixels.
TEST_F(MoveToolTest, ADraggedCornerSnapsAndLetsGo)
{
    Area *a = quad(QRectF(QPointF(0.6, 0.9), QPointF(0.9, 0.6)));
    project->addPrimitive(a);
    makeCurrent(a);
    canvas->clearPointSelection();
    hover({0.9, 0.9});
    ASSERT_FALSE(canvas->editSet().picked.isEmpty());
    // 4.8 + 3.6 px from the zone's corner.
    const QPointF near(0.992, 0.992);
    send(QEvent::MouseButtonPress, {0.9, 0.9}, Qt::LeftButton, Qt::LeftButton);
    waitPastThrottle();
    send(QEvent::MouseMove, near, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(corner(a, 1), QPointF(1, 1));
    // Held within 14 px of where it snapped.
    waitPastThrottle();
    send(QEvent::MouseMove, near - QPointF(10 / 600.0, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(corner(a, 1), QPointF(1, 1));
    // Past 14 px it follows the pointer again.
    waitPastThrottle();
    const QPointF away = near - QPointF(40 / 600.0, 0);
    send(QEvent::MouseMove, away, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, away, Qt::LeftButton, Qt::NoButton);
    EXPECT_LT(corner(a, 1).x(), 0.97);
    EXPECT_GT(corner(a, 1).x(), 0.9);

    // With Alt nothing snaps.
    waitPastThrottle();
    const QPointF from = corner(a, 1);
    hover(from);
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    waitPastThrottle();
    send(QEvent::MouseMove, near, Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    send(QEvent::MouseButtonRelease, near, Qt::LeftButton, Qt::NoButton, Qt::AltModifier);
    EXPECT_NEAR(corner(a, 1).x(), 0.992, 1e-9);
    EXPECT_NEAR(corner(a, 1).y(), 0.992, 1e-9);
}
