// The area bezier tool on the real canvas: the handles of every slice, drags
// of coincident handles, arrow keys, Reset and the published overlay.
#include "toolstest.h"

#include "geometry/processor.h"
#include "geometry/splineedgefx.h"
#include "tools/areabeziertool.h"

#include <QKeyEvent>

using namespace kovra;
using namespace kovra::toolstest;

namespace {

class AreaBezierTest : public ToolsTest
{
protected:
    void SetUp() override
    {
        ToolsTest::SetUp();
        if (!hasProcessorPrototype(SplineEdgeFx::kTypeId))
            registerProcessorPrototype(new SplineEdgeFx);
    }
    AreaBezierTool *tool() const { return static_cast<AreaBezierTool *>(rig().tool("AREABEZIER")); }
    AreaBezierAgent *agent() const { return tool()->agent; }
    // The tool current over the given slices, its handles built.
    void start(Area *current)
    {
        makeCurrent(current);
        // The agent lives as long as the rig: no selection from an earlier case.
        agent()->selectedA = agent()->selectedB = agent()->hoveredA = agent()->hoveredB = -1;
        click("AREABEZIER");
        ASSERT_EQ(rig().current(), QStringLiteral("AREABEZIER"));
        prepare();
    }
    void prepare()
    {
        refresh();
        agent()->prepare();
    }
    QList<int> paramIndices(MapPrimitive *slice) const
    {
        QList<int> out;
        for (const BezierHandle &h : agent()->handles)
            if (h.slice == slice)
                out << h.paramIndex;
        return out;
    }
    int handleOf(MapPrimitive *slice, int paramIndex) const
    {
        for (int i = 0; i < agent()->handles.size(); ++i)
            if (agent()->handles[i].slice == slice && agent()->handles[i].paramIndex == paramIndex)
                return i;
        return -1;
    }
    QPointF mapOf(int handle) const { return canvas->mapFromView(agent()->handles[handle].handlePos); }
    static QPointF offset(MapPrimitive *slice, int paramIndex)
    {
        SplineEdgeFx *fx = AreaBezierTool::splineOf(slice);
        return {fx->handleValue(paramIndex)->toDouble(), fx->handleValue(paramIndex + 1)->toDouble()};
    }
};

void expectNear(QPointF got, QPointF expected, double tolerance = 1e-6)
{
    EXPECT_NEAR(got.x(), expected.x(), tolerance);
    EXPECT_NEAR(got.y(), expected.y(), tolerance);
}

} // namespace

// A quad shows eight handles at one third along its edges; a triangle six
// (corner index 2 only B, corner index 3 only A); a hidden slice none. A
// slice without spline edges gains them at the first paint.
TEST_F(AreaBezierTest, HandlesOfEverySlice)
{
    Area *square = addSlice(QPolygonF({{0.2, 0.6}, {0.4, 0.6}, {0.4, 0.2}, {0.2, 0.2}}),
                            QPolygonF({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
    Area *triangle = addSlice(QPolygonF({{0.5, 0.6}, {0.7, 0.6}, {0.6, 0.2}}), QPolygonF({{0, 1}, {1, 1}, {0.5, 0}}));
    Area *hidden = addSlice(QPolygonF({{0.75, 0.6}, {0.9, 0.6}, {0.9, 0.2}, {0.75, 0.2}}),
                            QPolygonF({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
    hidden->setHiddenInEditor(true);
    EXPECT_EQ(AreaBezierTool::splineOf(square), nullptr);
    start(square);
    ASSERT_NE(AreaBezierTool::splineOf(square), nullptr);
    EXPECT_EQ(paramIndices(square), QList<int>({0, 2, 4, 6, 8, 10, 12, 14}));
    EXPECT_EQ(paramIndices(triangle), QList<int>({0, 2, 4, 6, 10, 12}));
    EXPECT_TRUE(paramIndices(hidden).isEmpty());
    // Corner 1 (top left): A one third towards corner 2, B towards corner 4.
    expectNear(mapOf(handleOf(square, 0)), {0.2 + 0.2 / 3, 0.6}, 1e-3);
    expectNear(mapOf(handleOf(square, 2)), {0.2, 0.6 - 0.4 / 3}, 1e-3);
    for (const BezierHandle &h : agent()->handles)
        EXPECT_FALSE(h.touched);
}

// Two slices side by side share a corner, where one handle of each lies on
// the other: a drag moves both, Alt or solo editing only the first; a locked
// slice's handle is hovered but stays. Each drag commits its slices.
TEST_F(AreaBezierTest, CoincidentHandlesMoveTogetherUnlessSeparated)
{
    const struct
    {
        const char *name;
        Qt::KeyboardModifiers modifiers;
        bool solo;
        bool lockFirst;
        bool firstMoves;
        bool secondMoves;
    } rows[] = {
        {"together", Qt::NoModifier, false, false, true, true},
        {"Alt", Qt::AltModifier, false, false, true, false},
        {"solo editing", Qt::NoModifier, true, false, true, false},
        {"first locked", Qt::NoModifier, false, true, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        project->clear();
        Area *left = addSlice(QPolygonF({{0.2, 0.6}, {0.4, 0.6}, {0.4, 0.2}, {0.2, 0.2}}),
                              QPolygonF({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
        Area *right = addSlice(QPolygonF({{0.4, 0.6}, {0.6, 0.6}, {0.6, 0.2}, {0.4, 0.2}}),
                               QPolygonF({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
        project->setSoloEdit(row.solo);
        start(left);
        // Left's corner 2 handle A (down its right edge) and right's corner 1
        // handle B (down its left edge).
        const int first = handleOf(left, 4), second = handleOf(right, 2);
        ASSERT_GE(first, 0);
        ASSERT_GE(second, 0);
        const QPointF at = mapOf(first);
        expectNear(mapOf(second), at, 1e-9);
        ASSERT_LT(first, second);
        left->setLocked(row.lockFirst);
        const QPointF firstBefore = offset(left, 4), secondBefore = offset(right, 2);
        hover(at);
        EXPECT_EQ(agent()->hoveredA, first);
        EXPECT_EQ(agent()->hoveredB, second);
        const QPointF step(0.05, -0.02);
        const int commits = drag({at, at + step / 2, at + step}, row.modifiers);
        EXPECT_GE(commits, 1);
        const QPointF firstStep = offset(left, 4) - firstBefore, secondStep = offset(right, 2) - secondBefore;
        expectNear(firstStep, row.firstMoves ? step : QPointF(), 1e-3);
        expectNear(secondStep, row.secondMoves ? step : QPointF(), 1e-3);
        EXPECT_EQ(AreaBezierTool::splineOf(left)->isTouched(1), row.firstMoves);
        EXPECT_EQ(AreaBezierTool::splineOf(right)->isTouched(0), row.secondMoves);
        // The untouched corners keep their thirds.
        EXPECT_FALSE(AreaBezierTool::splineOf(left)->isTouched(3));
        left->setLocked(false);
        project->setSoloEdit(false);
    }
}

// The arrow keys move the selected handle 2 screen pixels (the first handle
// when none is selected); Up moves it up on screen.
TEST_F(AreaBezierTest, ArrowKeysNudgeTheSelectedHandle)
{
    Area *slice = addSlice(QPolygonF({{0.2, 0.6}, {0.4, 0.6}, {0.4, 0.2}, {0.2, 0.2}}),
                           QPolygonF({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
    start(slice);
    const QPointF before = offset(slice, 0);
    const auto key = [&](Qt::Key k) {
        QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
        bool acquire = false;
        agent()->keyPressEventTopLayer(&event, &acquire);
        EXPECT_TRUE(acquire);
    };
    key(Qt::Key_Right);
    EXPECT_EQ(agent()->selectedA, 0);
    expectNear(offset(slice, 0) - before, {2 / canvas->xScale(), 0});
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    expectNear(offset(slice, 0) - before, {2 / canvas->xScale(), -4 / canvas->yScale()});
    EXPECT_GT(offset(slice, 0).y(), before.y());
    EXPECT_TRUE(AreaBezierTool::splineOf(slice)->isTouched(0));
    // Other keys are left to the canvas.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    bool acquire = false;
    agent()->keyPressEventTopLayer(&other, &acquire);
    EXPECT_FALSE(acquire);
}

// Reset on corner index 2 of a triangle clears the touched flags of corner
// indices 2 and 3 and puts their handles back at the thirds.
TEST_F(AreaBezierTest, ResetOnATriangleCornerClearsItsTwin)
{
    Area *triangle = addSlice(QPolygonF({{0.3, 0.6}, {0.6, 0.6}, {0.45, 0.2}}), QPolygonF({{0, 1}, {1, 1}, {0.5, 0}}));
    start(triangle);
    SplineEdgeFx *fx = AreaBezierTool::splineOf(triangle);
    const QPointF third = offset(triangle, 10);
    for (int c = 0; c < 4; ++c) {
        fx->setTouched(c, true);
        fx->setHandleA(c, {0.01, 0.01});
        fx->setHandleB(c, {0.01, 0.01});
    }
    canvas->clearPointSelection();
    const QPointF c2(0.45, 0.2);
    canvas->selectPointsInRect(QRectF(c2 - QPointF(0.01, 0.01), c2 + QPointF(0.01, 0.01)));
    const QList<CanvasPointInfo> chosen = canvas->selectedPoints();
    ASSERT_EQ(chosen.size(), 1);
    ASSERT_EQ(chosen[0].index, 2);
    ASSERT_EQ(rig().bar->count(), 1);
    auto *reset = qobject_cast<ButtonWidget *>(rig().bar->itemAt(0)->widget());
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->statusTip(), QStringLiteral("Reset all selected points to non-bezier state."));
    emit reset->toggled(true);
    EXPECT_TRUE(fx->isTouched(0));
    EXPECT_TRUE(fx->isTouched(1));
    EXPECT_FALSE(fx->isTouched(2));
    EXPECT_FALSE(fx->isTouched(3));
    expectNear(offset(triangle, 10), third, 1e-6);
    expectNear(offset(triangle, 0), {0.01, 0.01});
}

// One slice's overlay: per handle a line from the corner and a point, grey
// lines darkened while untouched; leaving the tool empties the list. A kept
// index the rebuilt list lacks names nothing.
TEST_F(AreaBezierTest, PublishesOneSlicesOverlay)
{
    Area *slice = addSlice(QPolygonF({{0.2, 0.6}, {0.4, 0.6}, {0.4, 0.2}, {0.2, 0.2}}),
                           QPolygonF({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
    QSignalSpy published(project, &Project::overlayGfxChanged);
    start(slice);
    EXPECT_GE(published.count(), 1);
    const QVector<OverlayItem> items = project->overlayGraphics();
    ASSERT_EQ(items.size(), 16);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const OverlayItem &line = items[2 * i], &dot = items[2 * i + 1];
        EXPECT_EQ(line.kind, 3);
        EXPECT_EQ(dot.kind, 1);
        expectNear(line.second, mapOf(i), 1e-9);
        expectNear(dot.first, mapOf(i), 1e-9);
        expectNear(dot.second, {1, 1});
        EXPECT_EQ(line.color, kovra::theme::darker(QColor(160, 160, 160), 200));
        EXPECT_EQ(dot.color.alpha(), 220);
    }
    expectNear(items[0].first, {0.2, 0.6}, 1e-6);

    // Hovered handle 3: its point opaque.
    hover(mapOf(3));
    EXPECT_EQ(agent()->hoveredA, 3);
    agent()->prepare();
    EXPECT_EQ(project->overlayGraphics()[7].color.alpha(), 255);

    agent()->hoveredA = agent()->selectedA = 40;
    agent()->prepare();
    EXPECT_EQ(agent()->hoveredA, -1);
    EXPECT_EQ(agent()->selectedA, -1);
    click("SELECT");
    EXPECT_TRUE(project->overlayGraphics().isEmpty());
}

// With more than a hundred elements added at once only the current slice's
// handles are published (and drawn), while every handle can be hovered.
TEST_F(AreaBezierTest, ManyElementsPublishOnlyTheCurrentSlice)
{
    QList<MapPrimitive *> slices;
    for (int i = 0; i < 101; ++i) {
        const double x = 0.05 + (i % 10) * 0.09, y = 0.05 + (i / 10) * 0.085;
        slices << quad(QRectF(QPointF(x, y + 0.06), QPointF(x + 0.06, y)));
    }
    project->addPrimitives(slices);
    ASSERT_TRUE(project->manyElements());
    auto *current = static_cast<Area *>(slices.last());
    start(current);
    EXPECT_EQ(agent()->handles.size(), 101 * 8);
    EXPECT_EQ(project->overlayGraphics().size(), 16);
    expectNear(project->overlayGraphics().first().first, corner(current, 0), 1e-6);
    const int other = handleOf(slices.first(), 0);
    ASSERT_GE(other, 0);
    hover(mapOf(other));
    EXPECT_EQ(agent()->hoveredA, other);
}
