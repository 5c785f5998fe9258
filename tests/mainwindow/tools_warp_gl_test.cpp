// The warp tool in the real main window: point, line and rectangle warps made
// with the mouse on the canvas, their effect on the drawn slice, the offset
// parameters, undo while a line is being made, the saved operations.
#include "toolswindowtest.h"

#include "geometry/area.h"
#include "geometry/warpoperation.h"
#include "geometry/warpprocessor.h"
#include "mainwindowtestsupport.h"
#include "tools/warptool.h"

#include <QHBoxLayout>
#include <cmath>

using namespace kovra;
using namespace kovra::test;

namespace {

bool greenAt(const QImage &frame, int x, int y)
{
    const QColor c = frame.pixelColor(x, y);
    return c.green() > 150 && c.red() < 100 && c.blue() < 100;
}

} // namespace

TEST_F(ToolsWindowTest, WarpsMadeOnTheCanvas)
{
    open();
    BaseTool *warpTool = tools->tool(QStringLiteral("WARP"));
    ASSERT_NE(warpTool, nullptr);
    ButtonWidget *button = tools->button(warpTool);
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(tools->currentTool(), warpTool);
    auto *tool = static_cast<WarpTool *>(warpTool);
    auto *area = static_cast<Area *>(slice);
    ASSERT_NE(tool->warpProcessor(), nullptr);
    // Undo rebuilds the slices: the list is looked up each time.
    auto ops = [&]() -> QList<WarpOperation *> & { return tool->warpProcessor()->warpMatrix()->operations(); };
    EXPECT_TRUE(ops().isEmpty());
    EXPECT_EQ(tool->selectedArea, QRect(QPoint(0, 0), QPoint(16, 16)));
    EXPECT_FALSE(tool->offsetXParameter->isVisible());
    auto modeButton = [&](int index) {
        auto *b = qobject_cast<ButtonWidget *>(tools->settingsLayout()->itemAt(index)->widget());
        EXPECT_NE(b, nullptr);
        return b;
    };
    // The canvas as drawn without the warp tool's overlay over it.
    auto frameNow = [&] {
        QTest::mouseClick(tools->button(tools->tool(QStringLiteral("SELECT"))), Qt::LeftButton);
        settle(100);
        canvas->glCanvas()->update();
        settle(100);
        const QImage frame = canvas->glCanvas()->grabFramebuffer();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(tool->mode, 0);
        return frame;
    };
    auto clickAt = [&](QPointF view) {
        settle(35);
        send(QEvent::MouseMove, view, Qt::NoButton, Qt::NoButton);
        send(QEvent::MouseButtonPress, view, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, view, Qt::LeftButton, Qt::NoButton);
    };
    const int n = 16;
    auto nodeOf = [&](QPointF unit) {
        return BaseWarpAgent::findNearestGridNode(area, area->toArea(unit, false), n + 1);
    };

    // Point mode: a press 2 px inside the right edge's middle and a drag of
    // 10 px pull the edge 10 px out there.
    const QImage before = frameNow();
    modeButton(1)->click();
    ASSERT_EQ(tool->mode, 1);
    ASSERT_TRUE(greenAt(before, 440, 460));
    EXPECT_FALSE(greenAt(before, 462, 460));
    viewDrag({454, 460}, {464, 460});
    ASSERT_EQ(ops().size(), 1);
    WarpHandle *point = ops()[0]->handles().first();
    EXPECT_NEAR((area->toArea(point->target, false) - area->toArea(point->origin, false)).x(), 10 / 640.0, 1e-9);
    const QImage pulled = frameNow();
    EXPECT_TRUE(greenAt(pulled, 462, 460));
    EXPECT_FALSE(greenAt(pulled, 470, 460));
    // A double click on it puts the target back.
    settle(35);
    send(QEvent::MouseMove, {464, 460}, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, {464, 460}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {464, 460}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(point->target, point->origin);
    EXPECT_FALSE(greenAt(frameNow(), 462, 460));
    // "Offset X" 10: the target 10 output pixels right of its source.
    tool->selectOperation(0, 0);
    EXPECT_TRUE(tool->offsetXParameter->isVisible());
    EXPECT_FALSE(tool->offsetXParameter->isReadOnly());
    tool->offsetXParameter->setValue(10);
    EXPECT_NEAR((area->toArea(point->target, false) - area->toArea(point->origin, false)).x(),
                10.0 / project()->targetSize().width(), 1e-6);

    // Line mode: from the centre node to one three columns right and two rows
    // up; it ends on the start row. Undo does nothing meanwhile.
    modeButton(2)->click();
    ASSERT_EQ(tool->mode, 2);
    HistoryStack *history = project()->history();
    // The edits so far have their points: the next point is the line's.
    ASSERT_TRUE(waitFor([&] {
        return !history->hasPendingState() && history->stateAt(history->currentIndex()) == project()->historyState();
    }, 10000));
    clickAt({406, 460});
    ASSERT_EQ(ops().size(), 2);
    EXPECT_TRUE(project()->editInProgress());
    const int index = history->currentIndex();
    project()->undo();
    EXPECT_EQ(history->currentIndex(), index);
    EXPECT_EQ(ops().size(), 2);
    settle(35);
    send(QEvent::MouseMove, {406 + 3 * 6.25, 460 - 2 * 6.25}, Qt::NoButton, Qt::NoButton);
    clickAt({406 + 3 * 6.25, 460 - 2 * 6.25});
    EXPECT_FALSE(project()->editInProgress());
    ASSERT_EQ(ops().size(), 2);
    EXPECT_EQ(nodeOf(ops()[1]->handles()[0]->origin), QPoint(8, 8));
    EXPECT_EQ(nodeOf(ops()[1]->handles()[1]->origin), QPoint(11, 8));
    ASSERT_TRUE(waitFor([&] { return history->currentIndex() > index && !history->hasPendingState(); }, 10000));
    // Now undo takes the line away, and redo brings it back.
    project()->undo();
    ASSERT_TRUE(waitFor([&] { return tool->currentSlice() && ops().size() == 1; }, 10000));
    project()->redo();
    ASSERT_TRUE(waitFor([&] { return tool->currentSlice() && ops().size() == 2; }, 10000));
    area = tool->currentSlice();
    const QList<WarpHandle *> line = ops()[1]->handles();
    EXPECT_EQ(nodeOf(line[1]->origin), QPoint(11, 8));

    // Rectangle mode: a second click in the start row makes none.
    modeButton(3)->click();
    clickAt({390, 430});
    ASSERT_EQ(ops().size(), 3);
    clickAt({390 + 4 * 6.25, 430});
    EXPECT_EQ(ops().size(), 2);
    EXPECT_FALSE(project()->editInProgress());

    // A rule end dragged at smoothness 1 takes a new adjustment. At
    // smoothness 0 a rule end lies on its handle, so the operator can only
    // be dragging one when the smoothness drops to 0 during the drag (from
    // the panel or a control message): the adjustment then stays as it was.
    modeButton(0)->click();
    tool->selectOperation(1, 0);
    tool->showRulesParameter->setValue(true);
    tool->nearHandleParameter->setValue(1.0);
    ASSERT_DOUBLE_EQ(line[0]->handleTension, 1.0);
    tool->notifySlice();
    canvas->glCanvas()->update();
    settle(100);
    BaseWarpAgent *mover = tool->agents[0];
    const auto ruleView = [&](int k) { return canvas->mapToView(BaseWarpAgent::ruleEnd(area, *line[0], k)); };
    const auto targetView = [&](WarpHandle *h) { return canvas->mapToView(area->toArea(h->target, false)); };
    // The rule whose end lies farthest from both handles.
    int rule = 0;
    double farthest = -1;
    for (int k = 0; k < 4; ++k) {
        double nearest = 1e9;
        for (WarpHandle *h : line)
            nearest = qMin(nearest, QLineF(ruleView(k), targetView(h)).length());
        if (nearest > farthest) {
            farthest = nearest;
            rule = k;
        }
    }
    ASSERT_GT(farthest, 0.5);
    // Zoomed in about the first handle until that end is 40 px away, beyond
    // the handles' reach of 16 px.
    const double zoom = qMax(1.0, 40 / farthest);
    const double xScale = canvas->xScale(), yScale = canvas->yScale();
    const QPointF offset = canvas->workZoneOffset();
    const QPointF anchor = area->toArea(line[0]->target, false);
    const QPointF anchorView = canvas->mapToView(anchor);
    canvas->setViewTransform(zoom * xScale, zoom * yScale,
                             anchorView - QPointF(anchor.x() * zoom * xScale, anchor.y() * zoom * yScale));
    canvas->glCanvas()->update();
    settle(100);
    const auto hoverRule = [&] {
        const QPointF end = ruleView(rule);
        settle(35);
        send(QEvent::MouseMove, end, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(mover->hoveredRule, rule);
        EXPECT_EQ(mover->hoveredHandle, 0);
        return end;
    };
    const QPointF untouched = line[0]->tangents[rule];
    QPointF end = hoverRule();
    viewDrag(end, end + QPointF(8, 5));
    const QPointF adjusted = line[0]->tangents[rule];
    EXPECT_NE(adjusted, untouched);
    EXPECT_TRUE(std::isfinite(adjusted.x()) && std::isfinite(adjusted.y()));
    // The same drag with the smoothness set to 0 after the press.
    end = hoverRule();
    const QPointF heldTarget = line[0]->target;
    send(QEvent::MouseButtonPress, end, Qt::LeftButton, Qt::LeftButton);
    tool->nearHandleParameter->setValue(0.0);
    ASSERT_DOUBLE_EQ(line[0]->handleTension, 0.0);
    for (int step = 1; step <= 4; ++step) {
        settle(35);
        send(QEvent::MouseMove, end + QPointF(2 * step, -step), Qt::NoButton, Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, end + QPointF(8, -4), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(line[0]->tangents[rule], adjusted);
    EXPECT_EQ(line[0]->target, heldTarget);
    for (const QPointF &t : line[0]->tangents)
        EXPECT_TRUE(std::isfinite(t.x()) && std::isfinite(t.y()));
    canvas->setViewTransform(xScale, yScale, offset);

    // Undo takes the line away again; the saved project keeps the others.
    const QString file = dir.filePath(QStringLiteral("warp.kva"));
    ASSERT_TRUE(project()->saveToFile(file, false));
    ASSERT_TRUE(readProject(file, [&](Project *saved) {
        auto *read = qobject_cast<Area *>(saved->primitives(false).value(0));
        ASSERT_NE(read, nullptr);
        auto *chain = dynamic_cast<Computer *>(read->chain());
        ASSERT_NE(chain, nullptr);
        auto *kept = static_cast<WarpProcessor *>(chain->processor(WarpProcessor::kTypeId));
        ASSERT_NE(kept, nullptr);
        const QList<WarpOperation *> &savedOps = kept->warpMatrix()->operations();
        ASSERT_EQ(savedOps.size(), 2);
        EXPECT_NE(qobject_cast<PointWarpOperation *>(savedOps[0]), nullptr);
        EXPECT_NE(qobject_cast<LineWarpOperation *>(savedOps[1]), nullptr);
        for (WarpOperation *op : savedOps)
            for (WarpHandle *h : op->handles())
                for (const QPointF &t : h->tangents)
                    EXPECT_TRUE(std::isfinite(t.x()) && std::isfinite(t.y()));
        const QList<WarpHandle *> savedLine = savedOps[1]->handles();
        EXPECT_EQ(savedLine[1]->origin, line[1]->origin);
    }));
}
