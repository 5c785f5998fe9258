// The warp tool on the real canvas: activation, hovering, keys, the method
// and smoothness parameters, removing and resetting, the selected area.
#include "toolstest.h"

#include "geometry/warpoperation.h"
#include "geometry/warpprocessor.h"
#include "params/selectorparameter.h"
#include "tools/warptool.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <limits>

using namespace kovra;
using namespace kovra::toolstest;

class WarpToolTest : public ToolsTest
{
protected:
    WarpTool *tool() const { return static_cast<WarpTool *>(rig().tool("WARP")); }
    Area *slice = nullptr;
    // The centre slice, view x 220..580, y 165..435: grid nodes 22.5 px apart
    // across, 16.875 px down.
    void start()
    {
        slice = addCentreSlice();
        slice->invalidateGeometry();
        slice->updateGeometry();
        makeCurrent(slice);
        click("WARP");
        ASSERT_EQ(rig().current(), QStringLiteral("WARP"));
    }
    ButtonWidget *barButton(int index) const
    {
        return qobject_cast<ButtonWidget *>(rig().bar->itemAt(index)->widget());
    }
    QList<WarpOperation *> &ops() const { return tool()->warpProcessor()->warpMatrix()->operations(); }
    void press(QPointF map)
    {
        hover(map);
        send(QEvent::MouseButtonPress, map, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, map, Qt::LeftButton, Qt::NoButton);
    }
    QPointF viewOf(QPointF unit) const { return canvas->mapToView(slice->toArea(unit, false)); }
};

// A slice without warp processor gets one; nothing is current, the whole grid
// is selected and the offsets are hidden.
TEST_F(WarpToolTest, ActivationAddsAProcessorAndSelectsTheWholeGrid)
{
    slice = addCentreSlice();
    auto *chain = dynamic_cast<Computer *>(slice->chain());
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->processor(WarpProcessor::kTypeId), nullptr);
    makeCurrent(slice);
    click("WARP");
    EXPECT_NE(chain->processor(WarpProcessor::kTypeId), nullptr);
    EXPECT_TRUE(ops().isEmpty());
    EXPECT_EQ(tool()->currentOperation, -1);
    EXPECT_EQ(tool()->selectedArea, QRect(QPoint(0, 0), QPoint(16, 16)));
    EXPECT_FALSE(tool()->offsetXParameter->isVisible());
    EXPECT_EQ(tool()->selectedOutline.size(), 4 * 16 + 1);
    EXPECT_EQ(tool()->selectedOutline.first(), tool()->selectedOutline.last());
}

// A point made in point mode; hovering within 16 px of its target, not at
// 17; Escape back to move mode; an arrow key moves the target by 2 px; the
// simple method locks the smoothness values; removing the only operation
// leaves none current.
TEST_F(WarpToolTest, PointHandleHoverKeysMethodAndRemoval)
{
    start();
    barButton(1)->click();
    ASSERT_EQ(tool()->mode, 1);
    press({0.5, 0.5});
    ASSERT_EQ(ops().size(), 1);
    EXPECT_EQ(tool()->currentOperation, 0);
    WarpHandle *h = ops()[0]->handles().first();
    const QPointF at = viewOf(h->target);
    auto *agent = tool()->agents[1];
    hover(canvas->mapFromView(at + QPointF(15, 0)));
    EXPECT_TRUE(agent->hovering);
    EXPECT_EQ(agent->hoveredOperation, 0);
    hover(canvas->mapFromView(at + QPointF(17, 0)));
    EXPECT_FALSE(agent->hovering);

    QTest::keyClick(canvas, Qt::Key_Escape);
    EXPECT_EQ(tool()->mode, 0);
    tool()->selectOperation(0, 0);
    QTest::keyClick(canvas, Qt::Key_Right);
    EXPECT_NEAR(viewOf(h->target).x() - at.x(), 2, 1e-4);
    EXPECT_NEAR(viewOf(h->target).y() - at.y(), 0, 1e-4);
    EXPECT_EQ(tool()->offsetXParameter->toInt(), qRound(2 / 600.0 * project->targetSize().width()));
    // Space: the whole operation, then its one handle again.
    QTest::keyClick(canvas, Qt::Key_Space);
    EXPECT_EQ(tool()->currentHandle, BaseWarpAgent::kWhole);
    EXPECT_TRUE(tool()->offsetXParameter->isReadOnly());
    EXPECT_EQ(tool()->offsetXParameter->toInt(), 0);
    QTest::keyClick(canvas, Qt::Key_Space);
    EXPECT_EQ(tool()->currentHandle, 0);

    tool()->nearHandleParameter->setValue(0.5);
    EXPECT_DOUBLE_EQ(h->handleTension, 0.5);
    tool()->methodParameter->setValue(0);
    EXPECT_EQ(ops()[0]->mode(), 0);
    EXPECT_DOUBLE_EQ(tool()->nearHandleParameter->toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(ops()[0]->tension(), 1.0);
    EXPECT_TRUE(tool()->nearHandleParameter->isReadOnly());
    EXPECT_TRUE(tool()->nearEdgeParameter->isReadOnly());
    tool()->methodParameter->setValue(1);
    EXPECT_FALSE(tool()->nearHandleParameter->isReadOnly());

    // The delete button.
    barButton(5)->click();
    EXPECT_TRUE(ops().isEmpty());
    EXPECT_EQ(tool()->currentOperation, -1);
    EXPECT_FALSE(tool()->offsetXParameter->isVisible());
}

// The reset button asks first: Cancel keeps the operations, OK removes all.
TEST_F(WarpToolTest, ResetAsksBeforeRemovingAll)
{
    start();
    barButton(1)->click();
    press({0.4, 0.4});
    press({0.6, 0.6});
    ASSERT_EQ(ops().size(), 2);
    barButton(0)->click();
    QStringList titles;
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    QTimer answerer;
    answerer.setInterval(10);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w))
                if (box->isVisible()) {
                    titles << box->windowTitle();
                    box->button(answer)->click();
                }
    });
    answerer.start();
    ButtonWidget *reset = barButton(7);
    reset->click();
    EXPECT_EQ(titles, QStringList{QStringLiteral("Warning!")});
    EXPECT_EQ(ops().size(), 2);
    answer = QMessageBox::Ok;
    // The reset button toggles: off, then on again.
    if (reset->isPushed())
        reset->click();
    reset->click();
    EXPECT_TRUE(ops().isEmpty());
    EXPECT_EQ(tool()->currentOperation, -1);
}

// Dragging a corner of the selected area past a handle's node is refused;
// a double click on a corner selects the whole grid again.
TEST_F(WarpToolTest, SelectedAreaCornersKeepTheHandlesInside)
{
    start();
    barButton(1)->click();
    press({0.5, 0.5});
    barButton(0)->click();
    tool()->selectOperation(0, 0);
    const QRect whole = tool()->selectedArea;
    // The top-left corner (node 0, 0) dragged past the centre node.
    const QPointF corner = tool()->selectedOutline.first();
    hover(corner);
    ASSERT_EQ(tool()->agents[0]->hoveredCorner, 0);
    drag({corner, QPointF(0.6, 0.6), QPointF(0.7, 0.7)});
    EXPECT_EQ(tool()->selectedArea, whole);
    // Dragged a little: the area shrinks and the operation follows it.
    hover(corner);
    drag({corner, corner + QPointF(0.04, 0.03), corner + QPointF(0.08, 0.06)});
    EXPECT_NE(tool()->selectedArea, whole);
    EXPECT_EQ(ops()[0]->gridRect(16), tool()->selectedArea.normalized());
    const QPointF moved = canvas->mapFromView(canvas->mapToView(tool()->selectedOutline.first()));
    hover(moved);
    send(QEvent::MouseButtonDblClick, moved, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, moved, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(tool()->selectedArea, whole);
}

// A slice whose corners coincide, with a point operation as a project may
// bring it: the tool shows, hovers and drags it without NaN in the grid or
// the handle, and a press makes no operation outside the (empty) area.
TEST_F(WarpToolTest, CoincidentCornersStayFinite)
{
    slice = quad(QRectF(QPointF(0.5, 0.5), QPointF(0.5, 0.5)));
    project->addPrimitives({slice});
    makeCurrent(slice);
    click("WARP");
    auto *op = new PointWarpOperation;
    op->handles().first()->origin = op->handles().first()->target = QPointF(0.5, 0.5);
    ops().append(op);
    tool()->selectOperation(0, 0);
    tool()->showRulesParameter->setValue(true);
    tool()->notifySlice();
    barButton(1)->click();
    press({0.5, 0.5});
    press({0.3, 0.3});
    EXPECT_EQ(ops().size(), 1);
    barButton(0)->click();
    hover({0.5, 0.5});
    drag({{0.5, 0.5}, {0.52, 0.5}, {0.55, 0.52}});
    canvas->update();
    settle();
    const int n = MapPrimitive::gridSize(slice->quality());
    for (int row = 0; row <= n; ++row)
        for (int column = 0; column <= n; ++column) {
            const QPointF p = slice->mesh().at(row, column);
            ASSERT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y())) << row << " " << column;
        }
    for (WarpHandle *h : op->handles()) {
        EXPECT_TRUE(std::isfinite(h->target.x()) && std::isfinite(h->target.y()));
        for (const QPointF &t : h->tangents)
            EXPECT_TRUE(std::isfinite(t.x()) && std::isfinite(t.y()));
    }
}

// Operations a damaged project file brings: values that are not numbers or
// infinite, every handle of a rectangle at one point, an empty area. Read
// back, the tool shows and drags them with a finite grid, and the file saved
// again holds finite values only.
TEST_F(WarpToolTest, DegenerateHandlesFromAFileStayFinite)
{
    start();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto *point = new PointWarpOperation;
    point->handles()[0]->origin = {0.5, 0.5};
    point->handles()[0]->target = {nan, 0.5};
    point->handles()[0]->handleTension = inf;
    point->handles()[0]->tangents[1] = {nan, inf};
    point->setTension(nan);
    auto *line = new LineWarpOperation;
    line->handles()[0]->origin = line->handles()[0]->target = {inf, -inf};
    line->handles()[1]->origin = line->handles()[1]->target = {0.25, 0.25};
    line->setArea({nan, 0, 1, 1});
    auto *rect = new RectWarpOperation;
    for (WarpHandle *h : rect->handles()) {
        h->origin = {0.75, 0.75};
        h->target = {0.8, 0.7};
    }
    rect->setArea({0.75, 0.75, 0, 0});
    ops() << point << line << rect;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("damaged.kva"));
    ASSERT_TRUE(project->saveToFile(file, false));

    const auto finiteHandles = [](const QList<WarpOperation *> &list) {
        for (WarpOperation *op : list) {
            const QRectF a = op->area();
            for (double v : {a.x(), a.y(), a.width(), a.height(), op->tension()})
                if (!std::isfinite(v))
                    return false;
            for (WarpHandle *h : op->handles()) {
                if (!std::isfinite(h->handleTension))
                    return false;
                QList<QPointF> points{h->origin, h->target};
                for (const QPointF &t : h->tangents)
                    points << t;
                for (QPointF p : points)
                    if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
                        return false;
            }
        }
        return true;
    };
    const auto finiteGrid = [](Area *a) {
        const int n = MapPrimitive::gridSize(a->quality());
        for (int row = 0; row <= n; ++row)
            for (int column = 0; column <= n; ++column) {
                const QPointF p = a->mesh().at(row, column);
                if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
                    return false;
            }
        return true;
    };
    click("SELECT");
    project->setBackupRestoreDisabled(true);
    ASSERT_TRUE(project->load(file, false));
    settle();
    slice = qobject_cast<Area *>(project->primitives(false).value(0));
    ASSERT_NE(slice, nullptr);
    makeCurrent(slice);
    click("WARP");
    ASSERT_EQ(ops().size(), 3);
    EXPECT_TRUE(finiteHandles(ops()));
    // The point has no displacement left; the rectangle still pulls.
    EXPECT_EQ(ops()[0]->handles()[0]->target, ops()[0]->handles()[0]->origin);
    EXPECT_EQ(ops()[2]->handles()[0]->target, QPointF(0.8, 0.7));
    slice->invalidateGeometry();
    slice->updateGeometry();
    EXPECT_TRUE(finiteGrid(slice));
    for (int i = 0; i < ops().size(); ++i) {
        SCOPED_TRACE(i);
        tool()->selectOperation(i, 0);
        tool()->showRulesParameter->setValue(true);
        tool()->notifySlice();
        const QPointF at = slice->toArea(ops()[i]->handles()[0]->target, false);
        hover(at);
        drag({at, at + QPointF(0.01, 0), at + QPointF(0.02, 0.01)});
        canvas->update();
        settle();
        EXPECT_TRUE(finiteGrid(slice));
        EXPECT_TRUE(finiteHandles(ops()));
    }
    ASSERT_TRUE(project->saveToFile(file, false));
    click("SELECT");
    ASSERT_TRUE(project->load(file, false));
    settle();
    slice = qobject_cast<Area *>(project->primitives(false).value(0));
    ASSERT_NE(slice, nullptr);
    auto *warp = static_cast<WarpProcessor *>(slice->computer()->processor(WarpProcessor::kTypeId));
    ASSERT_NE(warp, nullptr);
    EXPECT_EQ(warp->warpMatrix()->operations().size(), 3);
    EXPECT_TRUE(finiteHandles(warp->warpMatrix()->operations()));
}

// The operations, the selected outline, the area's corners and the pointer's
// grid node go to the project's overlay graphics for the outputs; leaving
// the tool empties them.
TEST_F(WarpToolTest, PublishesItsOverlay)
{
    start();
    auto *line = new LineWarpOperation;
    line->handles()[0]->origin = line->handles()[0]->target = QPointF(0.25, 0.5);
    line->handles()[1]->origin = line->handles()[1]->target = QPointF(0.75, 0.5);
    ops().append(line);
    tool()->selectOperation(0, 0);
    tool()->notifySlice();
    const auto light = [](const QColor &c) { return kovra::theme::lighter(c, 150); };
    const auto map = [&](QPointF unit) { return slice->toArea(unit, false); };
    QVector<OverlayItem> items = project->overlayGraphics();
    const int outline = tool()->selectedOutline.size() - 1;
    ASSERT_EQ(items.size(), 1 + 2 + outline + 4);
    EXPECT_EQ(items[0].kind, 3);
    EXPECT_EQ(items[0].first, map({0.25, 0.5}));
    EXPECT_EQ(items[0].second, map({0.75, 0.5}));
    EXPECT_EQ(items[0].color, light(kovra::theme::Selected));
    EXPECT_EQ(items[1].kind, 1);
    EXPECT_EQ(items[1].first, map({0.25, 0.5}));
    QColor current = light(kovra::theme::Selected), other = light(kovra::theme::Activepoint);
    current.setAlpha(220);
    other.setAlpha(220);
    EXPECT_EQ(items[1].color, current);
    EXPECT_EQ(items[2].color, other);
    for (int k = 0; k < outline; ++k)
        EXPECT_EQ(items[3 + k].kind, 3) << k;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(items[3 + outline + k].kind, 1) << k;
        EXPECT_EQ(items[3 + outline + k].second, QPointF(0.75, 0.75)) << k;
    }

    // Over the second handle: it is opaque, and the pointer's node is marked.
    hover(map({0.75, 0.5}));
    items = project->overlayGraphics();
    ASSERT_GE(items.size(), 3);
    EXPECT_EQ(items[2].color.alpha(), 255);
    EXPECT_EQ(items[1].color.alpha(), 220);
    ASSERT_EQ(items.last().kind, 4);
    EXPECT_EQ(items.last().second, QPointF(0.4, 0.4));

    click("SELECT");
    EXPECT_TRUE(project->overlayGraphics().isEmpty());
}
