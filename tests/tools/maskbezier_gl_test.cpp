// The mask bezier tool on the real canvas: corner modes from its buttons,
// handle drags of free and opposed points, stale and damaged masks.
#include "toolstest.h"

#include "geometry/vectormask.h"
#include "project/historystack.h"
#include "tools/maskbeziertool.h"

#include <QLineF>

using namespace kovra;
using namespace kovra::toolstest;

namespace {

void expectNear(QPointF got, QPointF expected, double tolerance = 1e-6)
{
    EXPECT_NEAR(got.x(), expected.x(), tolerance);
    EXPECT_NEAR(got.y(), expected.y(), tolerance);
}

class MaskBezierTest : public ToolsTest
{
protected:
    // The square-mask slice with the tool current.
    Area *start()
    {
        Area *a = sliceWithSquareMask();
        agent()->hovered = -1;
        click("BEZIER");
        EXPECT_EQ(rig().current(), QStringLiteral("BEZIER"));
        refresh();
        return a;
    }
    MaskBezierTool *tool() const { return static_cast<MaskBezierTool *>(rig().tool("BEZIER")); }
    MaskBezierAgent *agent() const { return tool()->agent; }
    VectorMask *mask(Area *a) const { return a->outputVectorMasks().first(); }
    // Selects mask point `index` alone on the canvas.
    void selectPoint(Area *a, int index)
    {
        canvas->clearPointSelection();
        const QPointF at = a->toArea(mask(a)->at(index), false);
        canvas->selectPointsInRect(QRectF(at - QPointF(0.005, 0.005), at + QPointF(0.005, 0.005)));
        ASSERT_EQ(canvas->selectedPoints().size(), 1);
        ASSERT_EQ(canvas->selectedPoints()[0].index, index);
    }
    void pressMode(int mode)
    {
        ButtonWidget *b = mode == 0 ? tool()->linearButton : mode == 1 ? tool()->bezier1Button : tool()->bezier2Button;
        ASSERT_NE(b, nullptr);
        b->click();
    }
};

} // namespace

// Linear to mode 2: the handles first go one third towards the neighbours,
// then open to one line through the point, each keeping its length; back to
// linear keeps them, and mode 1 from linear starts from the thirds again.
// Only curved points show handles.
TEST_F(MaskBezierTest, CornerModesFromTheButtons)
{
    Area *a = start();
    ASSERT_EQ(rig().bar->count(), 3);
    agent()->prepare();
    EXPECT_TRUE(agent()->handles.isEmpty());
    selectPoint(a, 1);
    pressMode(2);
    const FigurePoint &p = mask(a)->points[1];
    EXPECT_EQ(p.mode, int(FigurePoint::Bezier2));
    const QPointF P = p.position();
    // The thirds: towards (0.25, 0.75) and (0.75, 0.25), both 0.5 away.
    EXPECT_NEAR(QLineF(P, p.inHandle()).length(), 0.33 * 0.5, 1e-9);
    EXPECT_NEAR(QLineF(P, p.outHandle()).length(), 0.33 * 0.5, 1e-9);
    EXPECT_NEAR(QLineF(P, p.inHandle()).angleTo(QLineF(P, p.outHandle())), 180, 1e-6);
    agent()->prepare();
    ASSERT_EQ(agent()->handles.size(), 2);
    EXPECT_EQ(agent()->handles[0].pointIndex, 1);

    const QPointF in = p.inHandle(), out = p.outHandle();
    pressMode(0);
    EXPECT_TRUE(mask(a)->points[1].isLinear());
    expectNear(mask(a)->points[1].inHandle(), in, 1e-12);
    expectNear(mask(a)->points[1].outHandle(), out, 1e-12);
    agent()->prepare();
    EXPECT_TRUE(agent()->handles.isEmpty());
    pressMode(1);
    expectNear(mask(a)->points[1].inHandle(), P + 0.33 * (QPointF(0.25, 0.75) - P), 1e-12);
    expectNear(mask(a)->points[1].outHandle(), P + 0.33 * (QPointF(0.75, 0.25) - P), 1e-12);

    // The buttons follow the current point without applying its mode.
    selectPoint(a, 3);
    canvas->setCurrentPoint(canvas->entries().first(), false, canvas->entries().first()->cornerCount + 3);
    tool()->focusChanged();
    EXPECT_TRUE(tool()->linearButton->isPushed());
    EXPECT_FALSE(tool()->bezier1Button->isPushed());
    EXPECT_TRUE(mask(a)->points[1].mode == FigurePoint::Bezier);
}

// Drags of a point's B handle: mode 2 swings A to the far side keeping its
// length, mode 1 leaves A; a drop right on the point leaves A as it was.
// Each drag is one undo point; a locked slice's handle stays.
TEST_F(MaskBezierTest, HandleDragsByMode)
{
    const struct
    {
        const char *name;
        int mode;
        bool onPoint;
        bool locked;
    } rows[] = {
        {"opposed", 2, false, false},
        {"free", 1, false, false},
        {"opposed, dropped on its point", 2, true, false},
        {"locked", 2, false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        project->clear();
        Area *a = start();
        mask(a)->smoothPoint(0, row.mode);
        a->setLocked(row.locked);
        agent()->prepare();
        ASSERT_EQ(agent()->handles.size(), 2);
        const FigurePoint before = mask(a)->points[0];
        const QPointF bMap = canvas->mapFromView(agent()->handles[1].handlePos);
        hover(bMap);
        ASSERT_EQ(agent()->hovered, 1);
        const QPointF targetMap = row.onPoint ? a->toArea(before.position(), false) : bMap + QPointF(0.02, 0.05);
        HistoryStack *history = project->history();
        const int points = history->count();
        if (row.onPoint) {
            bool acquire = false;
            agent()->mousePressEventTopLayer(bMap, Qt::LeftButton, &acquire);
            EXPECT_TRUE(acquire);
            agent()->moveHandle(targetMap);
        } else {
            drag({bMap, (bMap + targetMap) / 2, targetMap});
        }
        const FigurePoint &after = mask(a)->points[0];
        if (row.locked) {
            expectNear(after.outHandle(), before.outHandle(), 1e-12);
            expectNear(after.inHandle(), before.inHandle(), 1e-12);
            a->setLocked(false);
            continue;
        }
        const QPointF target = a->fromArea(targetMap, false);
        expectNear(after.outHandle(), target, 1e-4);
        const QPointF P = before.position();
        if (row.mode == 1 || row.onPoint) {
            expectNear(after.inHandle(), before.inHandle(), 1e-12);
        } else {
            EXPECT_NEAR(QLineF(P, after.inHandle()).length(), QLineF(P, before.inHandle()).length(), 1e-9);
            EXPECT_NEAR(QLineF(P, after.inHandle()).angleTo(QLineF(P, after.outHandle())), 180, 1e-4);
        }
        if (!row.onPoint)
            EXPECT_TRUE(kovra::test::waitFor([&] { return history->count() == points + 1; }, 3000));
    }
}

// A mask list rebuilt under a kept handle: the stale handle moves nothing;
// a mask of a degenerate slice and one of one point give no NaN handles.
TEST_F(MaskBezierTest, StaleAndDamagedMasks)
{
    Area *a = start();
    mask(a)->smoothPoint(2, 1);
    agent()->prepare();
    ASSERT_EQ(agent()->handles.size(), 2);
    agent()->hovered = 1;
    // The mask goes; the handle still names mask 0, point 2.
    VectorMask *gone = a->outputVectorMasks().takeFirst();
    agent()->moveHandle(QPointF(0.3, 0.3));
    bool acquire = false;
    agent()->mousePressEventTopLayer(QPointF(0.3, 0.3), Qt::LeftButton, &acquire);
    EXPECT_FALSE(acquire);
    delete gone;

    Area *flat = quad(QRectF(QPointF(0.7, 0.5), QPointF(0.7, 0.5)));
    auto *single = new VectorMask(flat, VectorMask::OutputMap);
    FigurePoint lone(QPointF(0.5, 0.5), FigurePoint::Bezier2);
    lone.setInHandle({std::nan(""), 0.1});
    single->appendPoint(lone);
    flat->outputVectorMasks().append(single);
    project->addPrimitives({flat});
    refresh();
    agent()->prepare();
    for (const MaskHandle &h : agent()->handles) {
        EXPECT_TRUE(std::isfinite(h.handlePos.x()) && std::isfinite(h.handlePos.y()));
        EXPECT_TRUE(std::isfinite(h.pointPos.x()) && std::isfinite(h.pointPos.y()));
    }
}

// With "Absolute coordinates" off the handles follow the slice: a slice
// moved to the right moves the handles on screen with it.
TEST_F(MaskBezierTest, HandlesFollowTheSlice)
{
    Area *a = start();
    mask(a)->smoothPoint(0, 1);
    agent()->prepare();
    ASSERT_EQ(agent()->handles.size(), 2);
    const QPointF before = agent()->handles[0].handlePos;
    a->setOutputCornerParameters({{0.3, 0.6}, {0.7, 0.6}, {0.7, 0.2}, {0.3, 0.2}});
    a->applyCornerParameters(false);
    a->invalidateGeometry();
    a->updateGeometry();
    agent()->prepare();
    ASSERT_EQ(agent()->handles.size(), 2);
    expectNear(agent()->handles[0].handlePos - before, {0.1 * canvas->xScale(), 0}, 1e-3);
}
