// The bezier, bitmap-mask and colour tools in the real main window: their
// buttons in their modes, edits on its canvas, undo, and saving.
#include "geometry/area.h"
#include "geometry/maskbase.h"
#include "geometry/vectormask.h"
#include "mainwindowtestsupport.h"
#include "tools/areabeziertool.h"
#include "tools/imagemasktool.h"
#include "tools/maskbeziertool.h"
#include "tools/masknewtool.h"
#include "toolswindowtest.h"

using namespace kovra;
using namespace kovra::test;

namespace {

// Checks the curve and mask tools through one long scenario whose stages build on each other. The
// fixture adds lookups, a key helper and a save-and-load step to the shared window fixture. The
// test bends a slice edge, undoes and redoes it, switches to mask mode, adds an image mask and a
// vector mask, and curves a mask point. At the end it reloads the project and compares it with
// values noted on the way, so a stage moved or dropped changes what later ones find.
struct CurvesWindowTest : ToolsWindowTest
{
    // Looked up on every call, so the result stays right when undo or a load has put other objects
    // in the project. The cast is unchecked: there must be a first primitive, and it must be an
    // Area.
    Area *area() const { return static_cast<Area *>(project()->primitives(false).first()); }
    bool shown(const char *id) const
    {
        return !static_cast<QWidget *>(tools->button(tools->tool(QString::fromLatin1(id))))->isHidden();
    }
    // Waits up to 5 seconds for the key's effect. A failed ASSERT returns from this helper only;
    // the test body still runs on.
    void key(Qt::Key k, std::function<bool()> done)
    {
        QTest::keyClick(window, k);
        ASSERT_TRUE(waitFor(done, 5000));
        settle(50);
    }
    // Loads over the open project, so pointers taken from it earlier must be fetched again. Only
    // slice is renewed here.
    void reopen()
    {
        const QString file = dir.filePath(QStringLiteral("curves.kva"));
        ASSERT_TRUE(project()->saveToFile(file, false));
        ASSERT_TRUE(project()->load(file, false));
        ASSERT_TRUE(waitFor([&] { return project()->primitives(false).size() == 1; }, 10000));
        slice = project()->primitives(false).first();
    }
};

} // namespace

TEST_F(CurvesWindowTest, BezierBitmapAndColourToolsEditTheProject)
{
    open();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QStringList order;
    for (BaseTool *t : tools->tools())
        order << t->id;
    const QStringList ids{"SELECT", "MASKNEW", "IMAGEMASK", "TRANSFORM", "AREABEZIER", "BEZIER", "COLOR"};
    // Only the relative order counts, so other tools may stand between these. A listed id that is
    // missing gives index -1 and fails as the right-hand side.
    for (int i = 1; i < ids.size(); ++i)
        EXPECT_LT(order.indexOf(ids[i - 1]), order.indexOf(ids[i])) << ids[i].toStdString();
    // Output slices: the slice bezier and colour tools; the mask tools hidden.
    EXPECT_TRUE(shown("AREABEZIER") && shown("COLOR"));
    EXPECT_FALSE(shown("BEZIER") || shown("IMAGEMASK"));
    // The undo points are counted below, so the history must be running before the first edit.
    ASSERT_TRUE(waitFor([&] { return !project()->history()->isSuspended(); }, 10000));

    // The slice bezier: a handle dragged 30 px bends the edge, one undo point;
    // undo straightens it again.
    QTest::mouseClick(tools->button(tools->tool(QStringLiteral("AREABEZIER"))), Qt::LeftButton);
    auto *areaTool = static_cast<AreaBezierTool *>(tools->currentTool());
    ASSERT_EQ(areaTool->id, QStringLiteral("AREABEZIER"));
    canvas->update();
    // The handles may not be there right after the click, and handle 0 is read next.
    ASSERT_TRUE(waitFor([&] { return areaTool->agent->handles.size() == 8; }, 5000));
    const QPointF from = areaTool->agent->handles[0].handlePos;
    const int before = project()->history()->count();
    // View y grows downwards, so -30 drags the handle up.
    viewDrag(from, from + QPointF(0, -30));
    SplineEdgeFx *fx = AreaBezierTool::splineOf(slice);
    ASSERT_NE(fx, nullptr);
    EXPECT_TRUE(fx->isTouched(0));
    // Kept as a copy, to compare with the reloaded edge at the end.
    const QPointF bent = fx->handleA(0);
    ASSERT_TRUE(waitFor([&] { return project()->history()->count() == before + 1; }, 5000));
    EXPECT_FALSE(project()->overlayGraphics().isEmpty());
    window->undoAction();
    // Each poll fetches the primitive and its spline anew, since undo may replace them; the null
    // check covers a moment without a spline.
    ASSERT_TRUE(waitFor([&] {
        SplineEdgeFx *now = AreaBezierTool::splineOf(project()->primitives(false).first());
        return now && !now->isTouched(0);
    }, 5000));
    window->redoAction();
    ASSERT_TRUE(waitFor([&] {
        SplineEdgeFx *now = AreaBezierTool::splineOf(project()->primitives(false).first());
        return now && now->isTouched(0);
    }, 5000));
    slice = project()->primitives(false).first();

    // Colour: the slice's colour correction after its own parameters.
    QTest::mouseClick(tools->button(tools->tool(QStringLiteral("COLOR"))), Qt::LeftButton);
    ASSERT_EQ(tools->currentTool()->id, QStringLiteral("COLOR"));
    EXPECT_TRUE(tools->currentTool()->parameters().contains(area()->colourParameters().first()));

    // Mask mode: the bitmap tool adds an image mask through its file dialog.
    key(Qt::Key_M, [&] { return project()->editMode() == 1; });
    EXPECT_TRUE(shown("BEZIER") && shown("IMAGEMASK"));
    EXPECT_FALSE(shown("AREABEZIER") || shown("COLOR"));
    // The mask goes to the current slice, so one is chosen before the tool is opened.
    project()->setCurrentElementById(slice->id());
    QTest::mouseClick(tools->button(tools->tool(QStringLiteral("IMAGEMASK"))), Qt::LeftButton);
    auto *bitmap = static_cast<ImageMaskTool *>(tools->currentTool());
    ASSERT_EQ(bitmap->id, QStringLiteral("IMAGEMASK"));
    ASSERT_TRUE(bitmap->addImageButton && bitmap->addKinectButton);
    EXPECT_FALSE(bitmap->addKinectButton->isEnabled());
    const QString picture = dir.filePath(QStringLiteral("mask.png"));
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(image.save(picture));
    {
        // Set up before the click, because the file dialog is modal and needs its answer while the
        // click is still being handled.
        ModalAnswerer answerer;
        answerer.answerFile(picture);
        QTest::mouseClick(bitmap->addImageButton, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return slice->masks().size() == 1; }, 10000));
        EXPECT_EQ(answerer.texts, QStringList({QStringLiteral("file dialog: Open image file...")}));
    }
    EXPECT_EQ(bitmap->agent->currentIndex, 0);

    // The mask bezier: the default mask's first point curved with opposed
    // handles from the tool's third button.
    auto *vector = static_cast<MaskNewTool *>(tools->tool(QStringLiteral("MASKNEW")));
    QTest::mouseClick(tools->button(vector), Qt::LeftButton);
    ASSERT_TRUE(vector->defaultMaskButton);
    QTest::mouseClick(vector->defaultMaskButton, Qt::LeftButton);
    // Vector masks are held apart from slice->masks(), so each list counts one here.
    ASSERT_TRUE(waitFor([&] { return area()->outputVectorMasks().size() == 1; }, 5000));
    QTest::mouseClick(tools->button(tools->tool(QStringLiteral("BEZIER"))), Qt::LeftButton);
    auto *curves = static_cast<MaskBezierTool *>(tools->currentTool());
    ASSERT_EQ(curves->id, QStringLiteral("BEZIER"));
    ASSERT_TRUE(curves->bezier2Button);
    ASSERT_EQ(canvas->currentPointInfo().contour, 0);
    const int point = canvas->currentPointInfo().index;
    // The index is used on the points array below, so a negative one has to stop the test.
    ASSERT_GE(point, 0);
    QTest::mouseClick(curves->bezier2Button, Qt::LeftButton);
    EXPECT_EQ(area()->outputVectorMasks()[0]->points[point].mode, int(FigurePoint::Bezier2));

    // Saved and reopened: the bent edge, the image mask and the curved point.
    reopen();
    // The earlier fx belongs to the project before the load.
    fx = AreaBezierTool::splineOf(slice);
    ASSERT_NE(fx, nullptr);
    EXPECT_TRUE(fx->isTouched(0));
    EXPECT_NEAR(fx->handleA(0).x(), bent.x(), 1e-9);
    EXPECT_NEAR(fx->handleA(0).y(), bent.y(), 1e-9);
    ASSERT_EQ(slice->masks().size(), 1);
    auto *mask = dynamic_cast<MaskBase *>(slice->masks()[0]);
    ASSERT_NE(mask, nullptr);
    EXPECT_FALSE(mask->isInputSide());
    ASSERT_EQ(area()->outputVectorMasks().size(), 1);
    EXPECT_EQ(area()->outputVectorMasks()[0]->points[point].mode, int(FigurePoint::Bezier2));
}
