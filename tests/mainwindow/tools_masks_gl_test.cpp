// The vector mask tool in the real main window, driven by its buttons and by
// key and mouse events on its canvas in the output mask mode.
#include "geometry/area.h"
#include "geometry/vectormask.h"
#include "tools/masknewtool.h"
#include "toolswindowtest.h"

#include "render/masterrender.h"

#include <QHBoxLayout>
#include <QMutexLocker>
#include <QOpenGLFramebufferObject>

using namespace kovra;
using namespace kovra::test;

namespace {

struct MaskToolWindowTest : ToolsWindowTest
{
    Area *area() const { return static_cast<Area *>(project()->primitives(false).first()); }
    QList<VectorMask *> &masks() const { return area()->outputVectorMasks(); }
    void mouse(QEvent::Type type, QPointF view, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers)
    {
        const QPointF pos = view + QPointF(canvas->glCanvas()->pos());
        QMouseEvent event(type, pos, canvas->mapToGlobal(pos.toPoint()), button, buttons, modifiers);
        QCoreApplication::sendEvent(canvas, &event);
    }
    void click(QPointF view, Qt::KeyboardModifiers modifiers)
    {
        settle(35);
        mouse(QEvent::MouseMove, view, Qt::NoButton, Qt::NoButton, modifiers);
        mouse(QEvent::MouseButtonPress, view, Qt::LeftButton, Qt::LeftButton, modifiers);
        mouse(QEvent::MouseButtonRelease, view, Qt::LeftButton, Qt::NoButton, modifiers);
    }
    void doubleClick(QPointF view, Qt::KeyboardModifiers modifiers)
    {
        click(view, modifiers);
        mouse(QEvent::MouseButtonDblClick, view, Qt::LeftButton, Qt::LeftButton, modifiers);
        mouse(QEvent::MouseButtonRelease, view, Qt::LeftButton, Qt::NoButton, modifiers);
    }
    void shift(bool down)
    {
        QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Shift,
                        down ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &event);
    }
    // The mask point in view pixels.
    QPointF viewOf(const VectorMask *mask, int i) const
    {
        return canvas->mapToView(area()->toArea(mask->at(i), false));
    }
    int points() const { return project()->history()->count(); }
    // The project as the output shows it, drawn by the editor's renderer
    // without the editing overlay.
    QImage output() const
    {
        QMutexLocker lock(context->renderMutex());
        context->toCanvasGLContext();
        const QSize size = project()->targetSize();
        QOpenGLFramebufferObject fbo(size);
        project()->updatePrimitivesGeometry();
        context->masterRender()->renderToScreen(size, fbo.handle(), MasterRender::NoEditingOverlay);
        return fbo.toImage();
    }
    // The output pixel under a canvas view pixel.
    static QColor outputAt(const QImage &image, QPointF map)
    {
        return image.pixelColor(int(map.x() * image.width()), int((1 - map.y()) * image.height()));
    }
    // One undo point more than `before`, and no demand left to fold into it.
    void expectOnePoint(int before)
    {
        HistoryStack *history = project()->history();
        ASSERT_TRUE(waitFor([&] { return history->count() >= before + 1 && !history->hasPendingState(); }, 3000))
            << history->count() << " points, " << before << " before";
        EXPECT_EQ(history->count(), before + 1);
    }
};

void expectPoints(const VectorMask *mask, const QVector<QPointF> &expected, std::function<QPointF(int)> at,
                  double tolerance = 1e-6)
{
    ASSERT_EQ(mask->points.size(), expected.size());
    ASSERT_EQ(mask->size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(at(i).x(), expected[i].x(), tolerance) << i;
        EXPECT_NEAR(at(i).y(), expected[i].y(), tolerance) << i;
    }
}

} // namespace

// Slice view square: x 356..456, y 410..510.
TEST_F(MaskToolWindowTest, DrawsInsertsDeletesAndKeepsMasks)
{
    open();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    BaseTool *vector = tools->tool(QStringLiteral("MASKNEW"));
    ASSERT_NE(vector, nullptr);
    // Second in button order, offered only in the mask modes.
    EXPECT_EQ(tools->tools().indexOf(vector), 1);
    EXPECT_TRUE(static_cast<QWidget *>(tools->button(vector))->isHidden());
    QTest::keyClick(window, Qt::Key_M);
    ASSERT_TRUE(waitFor([&] { return project()->editMode() == 1; }, 5000));
    ASSERT_FALSE(static_cast<QWidget *>(tools->button(vector))->isHidden());
    QTest::mouseClick(tools->button(vector), Qt::LeftButton);
    ASSERT_EQ(tools->currentTool(), vector);
    auto *tool = static_cast<MaskNewTool *>(vector);
    ASSERT_TRUE(tool->defaultMaskButton && tool->addButton);
    EXPECT_EQ(tool->defaultMaskButton->statusTip(), QStringLiteral("Add default mask."));

    // A load holds the history for a while.
    ASSERT_TRUE(waitFor([&] { return !project()->history()->isSuspended(); }, 10000));
    // The default mask: the inverted unit square, one undo point.
    int before = points();
    QTest::mouseClick(tool->defaultMaskButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return masks().size() == 1; }, 5000));
    EXPECT_TRUE(masks()[0]->isInverted());
    EXPECT_FALSE(masks()[0]->isAbsolute());
    expectPoints(masks()[0], {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, [&](int i) { return masks()[0]->at(i); });
    expectOnePoint(before);

    // Three Shift-clicks and a double click: a four-point mask, away from the
    // default mask's outline.
    const QVector<QPointF> drawn{{380, 435}, {430, 435}, {430, 485}, {380, 485}};
    before = points();
    shift(true);
    EXPECT_TRUE(project()->editInProgress());
    for (int i = 0; i < 3; ++i)
        click(drawn[i], Qt::ShiftModifier);
    doubleClick(drawn[3], Qt::ShiftModifier);
    shift(false);
    EXPECT_FALSE(project()->editInProgress());
    ASSERT_EQ(masks().size(), 2);
    VectorMask *figure = masks()[1];
    EXPECT_FALSE(figure->isInverted());
    expectPoints(figure, drawn, [&](int i) { return viewOf(figure, i); }, 1e-3);
    for (const FigurePoint &p : figure->points)
        EXPECT_TRUE(p.isLinear() && p.segments == 1);
    expectOnePoint(before);

    // The middle of its top edge: a linear point inserted after point 0.
    before = points();
    click({405, 435}, Qt::NoModifier);
    ASSERT_EQ(figure->points.size(), 5);
    expectPoints(figure, {{380, 435}, {405, 435}, {430, 435}, {430, 485}, {380, 485}},
                 [&](int i) { return viewOf(figure, i); }, 1e-3);
    EXPECT_TRUE(figure->points[1].isLinear());
    // Near a figure point nothing is inserted.
    click({385, 435}, Qt::NoModifier);
    EXPECT_EQ(figure->points.size(), 5);
    expectOnePoint(before);

    // Shift pressed and released without drawing leaves undo working.
    shift(true);
    shift(false);
    EXPECT_FALSE(project()->editInProgress());
    EXPECT_EQ(masks().size(), 2);
    window->undoAction();
    ASSERT_TRUE(waitFor([&] { return masks().size() == 2 && masks()[1]->points.size() == 4; }, 5000));
    window->redoAction();
    ASSERT_TRUE(waitFor([&] { return masks().size() == 2 && masks()[1]->points.size() == 5; }, 5000));
    figure = masks()[1];
    ASSERT_TRUE(waitFor([&] { return !project()->history()->isSuspended(); }, 10000));
    canvas->rebuildEditEntries(false);

    // Three of its five points selected and deleted: the mask goes.
    const QPointF low = canvas->mapFromView({375, 440}), high = canvas->mapFromView({435, 430});
    canvas->clearPointSelection();
    canvas->selectPointsInRect(QRectF(low, high).normalized());
    ASSERT_EQ(canvas->selectedPoints().size(), 3);
    QWidget *deleteButton = nullptr;
    for (int i = 0; i < window->toolsController()->settingsLayout()->count(); ++i)
        if (QWidget *w = window->toolsController()->settingsLayout()->itemAt(i)->widget())
            if (w->statusTip() == QStringLiteral("Remove all selected points."))
                deleteButton = w;
    ASSERT_NE(deleteButton, nullptr);
    before = points();
    QTest::mouseClick(deleteButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return masks().size() == 1; }, 5000));
    EXPECT_TRUE(masks()[0]->isInverted());
    expectOnePoint(before);

    // Another figure, then the saved and reopened project holds both masks.
    before = points();
    shift(true);
    for (int i = 0; i < 2; ++i)
        click(drawn[i], Qt::ShiftModifier);
    doubleClick(drawn[2], Qt::ShiftModifier);
    shift(false);
    ASSERT_EQ(masks().size(), 2);
    QVector<QVector<QPointF>> kept;
    for (const VectorMask *m : masks())
        kept.append(QVector<QPointF>(m->begin(), m->end()));
    expectOnePoint(before);
    // The output follows the masks: inside the drawn triangle the slice
    // shows otherwise than beside it, and the reopened project draws the same.
    const QPointF inside = canvas->mapFromView({418, 452}), beside = canvas->mapFromView({366, 500});
    const QImage drawnOutput = output();
    ASSERT_FALSE(drawnOutput.isNull());
    // The slice is green: one side shows it, the other is cut away.
    EXPECT_NE(outputAt(drawnOutput, inside).green() > 128, outputAt(drawnOutput, beside).green() > 128)
        << outputAt(drawnOutput, inside).name().toStdString() << " "
        << outputAt(drawnOutput, beside).name().toStdString();
    const QString file = dir.filePath(QStringLiteral("masks.kva"));
    ASSERT_TRUE(project()->saveToFile(file, false));
    ASSERT_TRUE(project()->load(file, false));
    ASSERT_TRUE(waitFor([&] { return project()->primitives(false).size() == 1; }, 10000));
    ASSERT_EQ(masks().size(), 2);
    EXPECT_TRUE(masks()[0]->isInverted());
    EXPECT_FALSE(masks()[1]->isInverted());
    for (int k = 0; k < 2; ++k)
        expectPoints(masks()[k], kept[k], [&](int i) { return masks()[k]->at(i); });
    const QImage reopened = output();
    for (QPointF at : {inside, beside})
        EXPECT_EQ(outputAt(reopened, at), outputAt(drawnOutput, at));
}
