// The split tool in the real main window: its button in the tools panel, a
// cut drawn with the mouse on the canvas, one undo point, the saved pieces.
#include "toolswindowtest.h"

#include "mainwindowtestsupport.h"
#include "tools/splittool.h"

using namespace kovra;
using namespace kovra::test;

// A vertical line through the middle of the 100 px slice cuts it in two; the
// file saved afterwards holds both halves, and undo brings the one slice back.
TEST_F(ToolsWindowTest, SplitButtonCutsTheSliceOnTheCanvas)
{
    open();
    BaseTool *split = tools->tool(QStringLiteral("SPLIT"));
    ASSERT_NE(split, nullptr);
    ButtonWidget *button = tools->button(split);
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->parentWidget(), static_cast<QWidget *>(window->toolsPanel()));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(tools->currentTool(), split);

    HistoryStack *history = project()->history();
    ASSERT_TRUE(waitFor([&] { return !history->hasPendingState(); }, 10000));
    const int points = history->count();
    // The slice spans view x 356..456, y 410..510.
    viewDrag({406, 380}, {406, 540});
    QList<MapPrimitive *> pieces = project()->primitives(false);
    ASSERT_EQ(pieces.size(), 2);
    std::sort(pieces.begin(), pieces.end(), [](MapPrimitive *a, MapPrimitive *b) { return a->id() < b->id(); });
    const double middle = canvas->mapFromView({406, 0}).x();
    EXPECT_NEAR(pieces[0]->outputPolygon()[1].x(), middle, 1e-9);
    EXPECT_NEAR(pieces[1]->outputPolygon()[0].x(), middle, 1e-9);
    EXPECT_NEAR(pieces[0]->outputPolygon()[0].x(), 0.4, 1e-9);
    EXPECT_NEAR(pieces[1]->outputPolygon()[1].x(), 0.4 + 100 / 640.0, 1e-9);
    ASSERT_TRUE(waitFor([&] { return history->count() == points + 1; }, 10000)) << history->count();
    waitFor([&] { return history->count() > points + 1; }, 1500);
    ASSERT_TRUE(waitFor([&] { return !history->hasPendingState(); }, 10000));
    EXPECT_EQ(history->count(), points + 1);

    const QString file = dir.filePath(QStringLiteral("cut.kva"));
    ASSERT_TRUE(project()->saveToFile(file, false));
    ASSERT_TRUE(readProject(file, [&](Project *saved) {
        const QList<MapPrimitive *> read = saved->primitives(false);
        ASSERT_EQ(read.size(), 2);
        double left = 1, right = 0;
        for (MapPrimitive *p : read) {
            left = qMin(left, p->outputPolygon()[0].x());
            right = qMax(right, p->outputPolygon()[1].x());
        }
        // Cut in the middle: the two halves of the picture are as wide.
        auto inputWidth = [](MapPrimitive *p) { return p->inputPolygon()[1].x() - p->inputPolygon()[0].x(); };
        EXPECT_NEAR(inputWidth(read[0]), inputWidth(read[1]), 1e-6);
        EXPECT_NEAR(left, 0.4, 1e-9);
        EXPECT_NEAR(right, 0.4 + 100 / 640.0, 1e-9);
    }));

    project()->undo();
    ASSERT_TRUE(waitFor([&] { return project()->primitives(false).size() == 1; }, 10000));
}
