// The image mask tool on the real canvas: adding, deleting and fitting
// masks, drags of every handle kind, arrow nudges and damaged pictures.
#include "toolstest.h"

#include "geometry/imagemask.h"
#include "params/parameter.h"
#include "project/historystack.h"
#include "tools/imagemasktool.h"

#include <QKeyEvent>

using namespace kovra;
using namespace kovra::toolstest;

namespace {

class ImageMaskToolTest : public ToolsTest
{
protected:
    ImageMaskTool *tool() const { return static_cast<ImageMaskTool *>(rig().tool("IMAGEMASK")); }
    ImageMaskAgent *agent() const { return tool()->agent; }
    // A picture of the output's 4:3 shape, so that a mask at rest covers
    // the work zone exactly.
    QString picture(const char *name, QSize size = QSize(400, 300))
    {
        const QString file = editor().dir.filePath(QString::fromLatin1(name));
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        EXPECT_TRUE(image.save(file));
        return file;
    }
    // A slice current in the mask mode of the map, the tool current.
    Area *start(bool input = false)
    {
        Area *a = quad(QRectF(QPointF(0.2, 0.6), QPointF(0.6, 0.2)));
        project->addPrimitives({a});
        rig().panel->inputToggle(input);
        rig().panel->modeToggle(false);
        makeCurrent(a);
        agent()->currentIndex = agent()->hoveredIndex = -1;
        agent()->active = false;
        click("IMAGEMASK");
        EXPECT_EQ(rig().current(), QStringLiteral("IMAGEMASK"));
        refresh();
        return a;
    }
    MaskBase *mask(MapPrimitive *a, int i) const { return dynamic_cast<MaskBase *>(a->masks().at(i)); }
};

void expectNear(QPointF got, QPointF expected, double tolerance = 1e-6)
{
    EXPECT_NEAR(got.x(), expected.x(), tolerance);
    EXPECT_NEAR(got.y(), expected.y(), tolerance);
}

} // namespace

// Each row drags one handle kind from its place by D, with "Lock aspect
// ratio" on or off, on a mask at rest over the whole work zone.
TEST_F(ImageMaskToolTest, HandleDragsByKind)
{
    const struct
    {
        const char *name;
        int kind;
        bool lock;
        QPointF from;
        QPointF step;
        double moveX, moveY, scaleX, scaleY, rotate;
    } rows[] = {
        {"move", 0, false, {0.3, 0.6}, {0.1, -0.05}, 0.1, -0.05, 1, 1, 0},
        {"corner", 1, false, {1, 0}, {0.1, -0.2}, 0, 0, 1.2, 1.4, 0},
        {"corner locked", 1, true, {1, 0}, {0.1, -0.2}, 0, 0, 1.3, 1.3, 0},
        {"horizontal", 2, false, {1, 0.5}, {-0.1, 0.05}, 0, 0, 0.8, 1, 0},
        {"horizontal locked", 2, true, {1, 0.5}, {-0.1, 0.05}, 0, 0, 0.9, 0.9, 0},
        {"vertical", 3, false, {0.5, 0}, {0.05, -0.1}, 0, 0, 1, 1.2, 0},
        {"vertical locked", 3, true, {0.5, 0}, {0.05, -0.1}, 0, 0, 1.3, 1.3, 0},
        // The angle from K->C to K->P as QLineF counts it (y down): 45.
        {"rotate", 4, false, {0, 1}, {0, -0.5}, 0, 0, 1, 1, 45},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        project->clear();
        Area *a = start();
        tool()->addImageFile(picture("rest.png"));
        ASSERT_EQ(a->masks().size(), 1);
        MaskBase *m = mask(a, 0);
        m->lockAspect()->setValue(row.lock);
        agent()->updateHandlePoints();
        expectNear(agent()->handles[0].points[row.kind], row.kind ? row.from : QPointF(0.5, 0.5), 1e-9);
        hover(row.from);
        ASSERT_TRUE(agent()->active);
        EXPECT_EQ(agent()->hoveredKind, row.kind);
        HistoryStack *history = project->history();
        const int points = history->count();
        drag({row.from, row.from + row.step / 2, row.from + row.step});
        EXPECT_NEAR(m->moveX()->toDouble(), row.moveX, 1e-6);
        EXPECT_NEAR(m->moveY()->toDouble(), row.moveY, 1e-6);
        EXPECT_NEAR(m->scaleX()->toDouble(), row.scaleX, 1e-6);
        EXPECT_NEAR(m->scaleY()->toDouble(), row.scaleY, 1e-6);
        EXPECT_NEAR(m->rotate()->toDouble(), row.rotate, 1e-6);
        // One undo point for the drag.
        EXPECT_TRUE(kovra::test::waitFor([&] { return history->count() >= points + 1; }, 3000));
    }
}

// A handle of another, overlapping mask wins over the current mask's
// outline: it is dragged without becoming current. A press inside an
// outline only makes that mask current.
TEST_F(ImageMaskToolTest, AHandleWinsOverAnotherMasksOutline)
{
    Area *a = start();
    tool()->addImageFile(picture("big.png"));
    tool()->addImageFile(picture("small.png"));
    ASSERT_EQ(agent()->handles.size(), 2);
    MaskBase *small = mask(a, 1);
    small->scaleX()->setValue(0.5);
    small->scaleY()->setValue(0.5);
    small->updateRenderOptions();
    agent()->setCurrent(0);
    agent()->updateHandlePoints();
    const QPointF corner = agent()->handles[1].points[ImageMaskHandles::Corner];
    expectNear(corner, {0.75, 0.25}, 1e-9);
    hover(corner);
    EXPECT_EQ(agent()->hoveredIndex, 1);
    EXPECT_EQ(agent()->hoveredKind, int(ImageMaskHandles::Corner));
    drag({corner, corner + QPointF(0.05, -0.05), corner + QPointF(0.125, -0.125)});
    EXPECT_EQ(agent()->currentIndex, 0);
    // (0.5, -0.5) from the small mask's centre in its own square became
    // (0.75, -0.75).
    EXPECT_NEAR(small->scaleX()->toDouble(), 0.75, 1e-6);
    EXPECT_NEAR(mask(a, 0)->scaleX()->toDouble(), 1.0, 1e-6);
    // Inside both outlines the first listed one is taken.
    hover({0.4, 0.45});
    EXPECT_EQ(agent()->hoveredKind, int(ImageMaskHandles::Move));
    EXPECT_EQ(agent()->hoveredIndex, 0);
}

// Fit to slice of a rectangular slice with input corners (0.2, 0.8) and
// (0.6, 0.3); in the output map it only sets the stretch flag. Fit resets
// the placement and flips the flag. The arrow keys nudge 3 screen pixels.
TEST_F(ImageMaskToolTest, FitsAndNudges)
{
    Area *a = start(true);
    a->setInputCornerParameters({{0.2, 0.8}, {0.6, 0.8}, {0.6, 0.3}, {0.2, 0.3}});
    a->applyCornerParameters(true);
    a->setRectangleInput(true);
    tool()->addImageFile(picture("fit.png"));
    ASSERT_EQ(agent()->currentIndex, 0);
    MaskBase *m = mask(a, 0);
    EXPECT_TRUE(m->isInputSide());
    ASSERT_TRUE(tool()->fitToSliceButton);
    EXPECT_TRUE(tool()->fitToSliceButton->isEnabled());
    EXPECT_TRUE(tool()->fitButton->isEnabled());
    tool()->switchImageMask2(true);
    EXPECT_TRUE(m->isStretched());
    EXPECT_NEAR(m->moveX()->toDouble(), -0.1, 1e-9);
    EXPECT_NEAR(m->moveY()->toDouble(), 0.05, 1e-9);
    EXPECT_NEAR(m->scaleX()->toDouble(), 0.4, 1e-9);
    EXPECT_NEAR(m->scaleY()->toDouble(), 0.5, 1e-9);
    EXPECT_NEAR(m->rotate()->toDouble(), 0, 1e-9);

    tool()->switchImageMask(true);
    EXPECT_FALSE(m->isStretched());
    EXPECT_EQ(m->moveX()->toDouble(), 0.0);
    EXPECT_EQ(m->scaleY()->toDouble(), 1.0);

    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier), up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    bool acquire = false;
    agent()->keyPressEventTopLayer(&right, &acquire);
    EXPECT_TRUE(acquire);
    agent()->keyPressEventTopLayer(&up, &acquire);
    EXPECT_NEAR(m->moveX()->toDouble(), 3 / canvas->xScale(), 1e-12);
    EXPECT_NEAR(m->moveY()->toDouble(), -3 / canvas->yScale(), 1e-12);
    EXPECT_GT(m->moveY()->toDouble(), 0);

    // In the output map the input mask is not listed; fit to slice there
    // only stretches.
    rig().panel->inputToggle(false);
    settle();
    EXPECT_TRUE(agent()->handles.isEmpty());
    EXPECT_EQ(agent()->currentIndex, -1);
}

// Deleting the only mask leaves none current and the fit buttons disabled;
// a picture Qt cannot read still makes a mask, logged, with finite handles;
// without a current primitive nothing is added. The Kinect button stays
// disabled without a device.
TEST_F(ImageMaskToolTest, AddDeleteAndBadPictures)
{
    Area *a = start();
    ASSERT_TRUE(tool()->addKinectButton);
    EXPECT_FALSE(tool()->addKinectButton->isEnabled());
    tool()->addImageFile(picture("one.png"));
    ASSERT_EQ(a->masks().size(), 1);
    EXPECT_EQ(tool()->parameters().mid(tool()->parameters().size() - mask(a, 0)->parameters().size()),
              mask(a, 0)->parameters());
    tool()->delImageMask(true);
    EXPECT_TRUE(a->masks().isEmpty());
    EXPECT_EQ(agent()->currentIndex, -1);
    EXPECT_FALSE(tool()->fitButton->isEnabled());
    EXPECT_FALSE(tool()->fitToSliceButton->isEnabled());

    const QString broken = editor().dir.filePath(QStringLiteral("broken.png"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    debugLines().clear();
    tool()->addImageFile(broken);
    ASSERT_EQ(a->masks().size(), 1);
    EXPECT_TRUE(debugLines().join(QLatin1Char('\n')).contains(QStringLiteral("Loading is failed the image of mask")));
    ASSERT_EQ(agent()->handles.size(), 1);
    for (const QPointF &p : agent()->handles[0].points)
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
    frame();

    project->setCurrentElementById(-1);
    settle();
    tool()->addImageFile(picture("two.png"));
    EXPECT_EQ(a->masks().size(), 1);
}

// A scale press level with the mask's centre on one axis (u0.x = 0), or on
// it (|u0| = 0), keeps that scale at its press value instead of dividing by
// zero.
TEST_F(ImageMaskToolTest, ZeroDenominatorsKeepThePressScale)
{
    Area *a = start();
    tool()->addImageFile(picture("zero.png"));
    MaskBase *m = mask(a, 0);
    const struct
    {
        const char *name;
        bool lock;
        QPointF press;
        double scaleX, scaleY;
    } rows[] = {
        {"u0.x = 0", false, {0.5, 0.3}, 1, 1.5},
        {"u0.y = 0", false, {0.7, 0.5}, 1.5, 1},
        {"|u0| = 0 locked", true, {0.5, 0.5}, 1, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        m->scaleX()->setValue(1.0);
        m->scaleY()->setValue(1.0);
        m->lockAspect()->setValue(row.lock);
        agent()->updateHandlePoints();
        agent()->active = true;
        agent()->hoveredIndex = 0;
        agent()->hoveredKind = ImageMaskHandles::Corner;
        bool acquire = false;
        agent()->mousePressEventTopLayer(row.press, Qt::LeftButton, &acquire);
        agent()->mouseDragEventTopLayer(QPointF(0.1, -0.1), Qt::LeftButton, &acquire);
        EXPECT_TRUE(acquire);
        EXPECT_NEAR(m->scaleX()->toDouble(), row.scaleX, 1e-9);
        EXPECT_NEAR(m->scaleY()->toDouble(), row.scaleY, 1e-9);
    }
}

// Solo editing lists only the current element's masks; a fixed mask is not
// deleted and disables the delete button; a kept current index that the
// rebuilt list lacks names no mask.
TEST_F(ImageMaskToolTest, SoloFixedAndStaleIndices)
{
    Area *a = start();
    tool()->addImageFile(picture("first.png"));
    Area *b = quad(QRectF(QPointF(0.65, 0.6), QPointF(0.9, 0.2)));
    project->addPrimitives({b});
    makeCurrent(b);
    tool()->addImageFile(picture("second.png"));
    ASSERT_EQ(agent()->handles.size(), 2);
    project->setSoloEdit(true);
    agent()->rebuildHandles();
    ASSERT_EQ(agent()->handles.size(), 1);
    EXPECT_EQ(agent()->handles[0].owner, b);
    project->setSoloEdit(false);

    agent()->rebuildHandles();
    MaskBase *fixed = mask(b, 0);
    fixed->setFixed(true);
    agent()->setCurrent(1);
    EXPECT_FALSE(tool()->deleteButton->isEnabled());
    tool()->delImageMask(true);
    EXPECT_EQ(b->masks().size(), 1);

    agent()->currentIndex = 7;
    agent()->rebuildHandles();
    EXPECT_EQ(agent()->currentIndex, -1);
    EXPECT_EQ(agent()->currentMask(), nullptr);
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    bool acquire = false;
    agent()->keyPressEventTopLayer(&left, &acquire);
    EXPECT_FALSE(acquire);
    EXPECT_EQ(a->masks().size(), 1);
}
