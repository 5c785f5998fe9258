/*
 * Draws icons of slices and groups in a real OpenGL context and checks their pixels, their sizes,
 * the stored-icon flag and the GL state left behind. The usual path is to add a shape to the
 * project, let updatePrimitivesGeometry() build its mesh, ask the engine for the icon and compare
 * its single picture with the theme's text colour. The canvas and its context are shared by the
 * whole process, while work context, project and engine are made anew for each test. Tests that
 * need another screen set-up start this binary again as a child, with an environment variable
 * marking the child so that it runs the real checks.
 */
#include "app/style/theme.h"
#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "project/project.h"
#include "render/areaiconengine.h"
#include "render/kovraopenglfunctions.h"
#include "core/workcontext.h"
#include "support/testutil.h"
#include "support/twoscreenserver.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLWidget>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Set in a child that runs one screen set-up case.
const char *const kChild = "KOVRA_ICON_ENGINE_CHILD";

// What the editor canvas does on its first frame, as far as the icon engine
// needs it: a GL widget whose context holds the shared mesh tables.
class StandInCanvas : public QOpenGLWidget
{
public:
    // Turns true once the context exists and the mesh tables are filled; SetUp() waits for it
    // before it uses the canvas.
    bool ready = false;

protected:
    // QOpenGLWidget calls this with its own context current, which filling the tables requires.
    void initializeGL() override
    {
        MapPrimitive::initMeshTables(context()->functions());
        ready = true;
    }
    void paintGL() override {}
};

// One canvas, so one GL context, for the binary: the mesh tables and the
// renderer's programs are process-wide.
StandInCanvas *canvas()
{
    // Made on the first call, when the application object already exists, and kept until the
    // process ends. It has to be shown, because the widget gets its context only then.
    static StandInCanvas *widget = [] {
        auto *w = new StandInCanvas;
        w->resize(200, 150);
        w->show();
        return w;
    }();
    return widget;
}

class AreaIconEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Sends the standard paths to test folders, so a run does not touch the user's own
        // settings and data.
        QStandardPaths::setTestModeEnabled(true);
        // SetUp() runs before each test, but the prototype must be registered just once per
        // process; the static initialiser sees to that.
        static const bool registered = [] {
            registerProcessorPrototype(new PerspectiveCorrector);
            return true;
        }();
        Q_UNUSED(registered)
        ASSERT_TRUE(kovra::test::waitFor([] { return canvas()->ready; }, 20000)) << "the canvas got no GL context";
        // The theme colour is global, so it is saved here and put back in TearDown(). The three
        // channels of the test colour differ, so a swap of red and blue in the picture would show.
        savedText = kovra::theme::UIText;
        kovra::theme::UIText = QColor(200, 120, 40);
        workContext = std::make_unique<WorkContext>([](const QString &, const QVariant &fallback) { return fallback; });
        // The canvas and its context must be set before the engine is initialised: with no canvas,
        // initializeGL() creates no framebuffer.
        workContext->setCanvasGLWidget(canvas());
        workContext->setSharedContext(canvas()->context());
        project = std::make_unique<Project>(workContext.get(), QString());
        workContext->setProject(project.get());
        project->setTargetSize(QSize(1920, 1080));
    }

    void TearDown() override
    {
        // Engine and project both hold a pointer to the work context, so they are destroyed before
        // it.
        engine.reset();
        project.reset();
        workContext.reset();
        kovra::theme::UIText = savedText;
    }

    // Passing false leaves out initializeGL(), to look at an engine that is built but has no GL
    // resources yet.
    AreaIconEngine &makeEngine(bool initialise = true)
    {
        engine = std::make_unique<AreaIconEngine>(workContext.get());
        if (initialise)
            engine->initializeGL();
        return *engine;
    }

    // A slice over the output rectangle x0..x1, y0..y1 (y upwards), or the
    // triangle of its top-left, top-right and bottom-right corners.
    Area *addSlice(double x0, double y0, double x1, double y1, int corners = 4)
    {
        auto *a = new Area(workContext.get(), corners);
        // The corners go top-left, top-right, bottom-right, bottom-left. As y points upwards, the
        // top edge is y1.
        a->setOutputCorners({x0, y1}, {x1, y1}, {x1, y0}, {x0, y0});
        a->applyCornerParameters(false);
        project->addPrimitive(a);
        return a;
    }

    // The icon's one picture, upright.
    static QImage picture(const QIcon &icon)
    {
        // Any number of sizes other than one gives a null image, so the size checks in the tests
        // also catch an empty icon.
        const QList<QSize> sizes = icon.availableSizes();
        if (sizes.size() != 1)
            return QImage();
        // ARGB32 holds colours not multiplied by alpha, so pixels can be compared with the theme
        // colour directly.
        return icon.pixmap(sizes.first()).toImage().convertToFormat(QImage::Format_ARGB32);
    }

    // Demands full opacity but allows each channel to be off by one, for rounding in rendering and
    // scaling.
    static bool isText(QRgb p, const QColor &text)
    {
        return qAlpha(p) == 255 && qAbs(qRed(p) - text.red()) <= 1 && qAbs(qGreen(p) - text.green()) <= 1 &&
               qAbs(qBlue(p) - text.blue()) <= 1;
    }

    QColor savedText;
    std::unique_ptr<WorkContext> workContext;
    std::unique_ptr<Project> project;
    std::unique_ptr<AreaIconEngine> engine;
};

TEST_F(AreaIconEngineTest, MeshedSliceIconIsTextColouredSilhouetteAtIconSize)
{
    AreaIconEngine &e = makeEngine();
    // Four times the icon's 38 pixels in each direction: 38 * 4 = 152. The picture is drawn large
    // and then scaled down.
    EXPECT_EQ(e.renderSize(), QSize(152, 152));
    ASSERT_NE(e.framebuffer(), nullptr);
    EXPECT_EQ(e.framebuffer()->size(), QSize(152, 152));

    // Top-left quadrant of the unit square (y upwards): catches flips of
    // either axis and a picture that does not fill the icon.
    Area *slice = addSlice(0, 0.5, 0.5, 1);
    project->updatePrimitivesGeometry();
    // A vertex buffer other than 0 shows that the mesh was uploaded. Without one the icon would be
    // plain black, as ShapesWithoutGeometryOrMesh checks.
    ASSERT_NE(slice->renderRecord().vertexBuffer, 0u);

    const QIcon icon = e.icon(slice);
    EXPECT_TRUE(slice->isIconValid());
    const QImage image = picture(icon);
    ASSERT_EQ(image.size(), QSize(38, 38));
    const QColor text = kovra::theme::UIText;
    EXPECT_TRUE(isText(image.pixel(9, 9), text)) << std::hex << image.pixel(9, 9);
    EXPECT_TRUE(isText(image.pixel(0, 0), text));
    // Half of 38 is 19, so the quadrant fills pixels 0 to 18. Pixel 18 is the last coloured one
    // and 19, tested below, the first clear one.
    EXPECT_TRUE(isText(image.pixel(18, 18), text));
    for (QPoint p : {QPoint(28, 9), QPoint(9, 28), QPoint(28, 28), QPoint(19, 19)})
        EXPECT_EQ(qAlpha(image.pixel(p)), 0) << p.x() << "," << p.y();
    // Axis-aligned edges on the 4x grid leave no partly covered pixel.
    int partial = 0;
    // The remainder by 255 is 0 for alpha 0 and 255 alone, so the sum counts exactly the partly
    // covered pixels.
    for (int y = 0; y < 38; ++y)
        for (int x = 0; x < 38; ++x)
            partial += qAlpha(image.pixel(x, y)) % 255 != 0;
    EXPECT_EQ(partial, 0);
}

TEST_F(AreaIconEngineTest, DiagonalEdgesAreSmoothedByTheDownscale)
{
    AreaIconEngine &e = makeEngine();
    // Top-left, top-right, bottom-right of the unit square: the diagonal runs
    // from the top-left to the bottom-right corner of the icon.
    Area *triangle = addSlice(0, 0, 1, 1, 3);
    project->updatePrimitivesGeometry();
    const QImage image = picture(e.icon(triangle));
    ASSERT_EQ(image.size(), QSize(38, 38));
    const QColor text = kovra::theme::UIText;
    // Column 30, row 5 lies above the diagonal and so inside the triangle; the mirrored point (5,
    // 30) lies outside.
    EXPECT_TRUE(isText(image.pixel(30, 5), text));
    EXPECT_EQ(qAlpha(image.pixel(5, 30)), 0);
    int partial = 0;
    // Walks the 38 pixels that the edge runs through. More than 30 must be partly covered, which
    // leaves room for a few at the ends.
    for (int i = 0; i < 38; ++i) {
        const int a = qAlpha(image.pixel(i, i));
        partial += a > 0 && a < 255;
    }
    EXPECT_GT(partial, 30) << "the diagonal is not anti-aliased";
}

TEST_F(AreaIconEngineTest, NoIconBeforeInitializeGLNorWithoutCanvasContext)
{
    Area *slice = addSlice(0, 0, 1, 1);
    // The mesh is ready from the start, so an empty icon below can only come from the engine's
    // missing GL set-up.
    project->updatePrimitivesGeometry();

    AreaIconEngine &e = makeEngine(false);
    // The engine enters itself in the work context on construction and takes itself out on
    // destruction, which the end of this test checks.
    EXPECT_EQ(workContext->iconEngine(), &e);
    EXPECT_EQ(e.framebuffer(), nullptr);
    EXPECT_TRUE(e.renderPixmap(slice).isNull());
    EXPECT_TRUE(e.icon(slice).isNull());
    EXPECT_FALSE(slice->isIconValid());

    // No canvas context (no OpenGL): set-up does nothing, icons stay empty.
    workContext->setCanvasGLWidget(nullptr);
    // A call without a canvas leaves the engine as it was, so initializeGL() can be called again
    // later and then succeeds.
    e.initializeGL();
    EXPECT_EQ(e.framebuffer(), nullptr);
    EXPECT_TRUE(e.icon(slice).isNull());
    EXPECT_FALSE(slice->isIconValid());

    workContext->setCanvasGLWidget(canvas());
    e.initializeGL();
    EXPECT_FALSE(e.icon(slice).isNull());
    EXPECT_TRUE(slice->isIconValid());

    engine.reset();
    EXPECT_EQ(workContext->iconEngine(), nullptr);
}

TEST_F(AreaIconEngineTest, ShapesWithoutGeometryOrMesh)
{
    AreaIconEngine &e = makeEngine();
    EXPECT_TRUE(e.icon(nullptr).isNull());
    EXPECT_TRUE(e.renderPixmap(nullptr).isNull());
    EXPECT_FALSE(e.drawShapeMesh(nullptr));

    // Never built: nothing to draw yet, nothing stored.
    Area *unbuilt = addSlice(0, 0, 1, 1);
    // Geometry was not updated after adding this slice. The icon is null and not marked valid, so
    // a later request can still render it.
    EXPECT_TRUE(e.icon(unbuilt).isNull());
    EXPECT_FALSE(unbuilt->isIconValid());

    // Geometry built but no GL buffers yet: an opaque black icon, stored.
    Area *noBuffers = addSlice(0, 0, 1, 1);
    // Updates this shape alone instead of going through the project. It becomes drawable, but its
    // vertex buffer stays 0.
    noBuffers->updateGeometry();
    ASSERT_TRUE(noBuffers->isDrawable());
    ASSERT_EQ(noBuffers->renderRecord().vertexBuffer, 0u);
    const QImage black = picture(e.icon(noBuffers));
    ASSERT_EQ(black.size(), QSize(38, 38));
    for (QPoint p : {QPoint(0, 0), QPoint(19, 19), QPoint(37, 37)})
        EXPECT_EQ(black.pixel(p), qRgba(0, 0, 0, 255));
    EXPECT_TRUE(noBuffers->isIconValid());
}

TEST_F(AreaIconEngineTest, GroupIconFromItsRebuiltMesh)
{
    AreaIconEngine &e = makeEngine();
    auto *group = new GroupPrimitives(workContext.get());
    // The right half of the unit square. In a 38 pixel icon it starts at column 19, so column 28
    // is coloured and column 9 is clear.
    group->setOutputCorners({0.5, 1}, {1, 1}, {1, 0}, {0.5, 0});
    group->applyCornerParameters(false);
    project->addPrimitive(group);
    project->updatePrimitivesGeometry();

    const QImage image = picture(e.icon(group));
    ASSERT_EQ(image.size(), QSize(38, 38));
    EXPECT_TRUE(isText(image.pixel(28, 19), kovra::theme::UIText));
    EXPECT_EQ(qAlpha(image.pixel(9, 19)), 0);
    EXPECT_TRUE(group->isIconValid());
}

TEST_F(AreaIconEngineTest, StoredIconIsKeptUntilTheGeometryChanges)
{
    AreaIconEngine &e = makeEngine();
    Area *slice = addSlice(0, 0, 1, 1);
    project->updatePrimitivesGeometry();
    const QColor first = kovra::theme::UIText;
    ASSERT_TRUE(isText(picture(e.icon(slice)).pixel(19, 19), first));

    // Changing the theme colour alone does not make a stored icon invalid, so the old colour must
    // still be seen.
    kovra::theme::UIText = QColor(30, 160, 220);
    EXPECT_TRUE(isText(picture(e.icon(slice)).pixel(19, 19), first)) << "rendered again though stored";

    // Narrows the slice to the left half. The geometry update clears the valid flag, and the next
    // request renders with the new shape and the colour now in force.
    slice->setOutputCorners({0, 1}, {0.5, 1}, {0.5, 0}, {0, 0});
    slice->applyCornerParameters(false);
    project->updatePrimitivesGeometry();
    EXPECT_FALSE(slice->isIconValid());
    const QImage again = picture(e.icon(slice));
    EXPECT_TRUE(isText(again.pixel(9, 19), kovra::theme::UIText));
    EXPECT_EQ(qAlpha(again.pixel(28, 19)), 0);
}

TEST_F(AreaIconEngineTest, RenderingLeavesTheCanvasStateAsItWas)
{
    AreaIconEngine &e = makeEngine();
    Area *slice = addSlice(0, 0, 1, 1);
    project->updatePrimitivesGeometry();

    // GL state belongs to a context, so the canvas's one must be current before the values are set
    // and again before they are read back.
    canvas()->makeCurrent();
    KovraOpenGLFunctions f;
    ASSERT_TRUE(f.initFramebufferFunctions(false));
    // The values differ from OpenGL's defaults, so a renderer that merely reset the state to
    // defaults would be noticed too.
    f.glViewport(3, 4, 50, 60);
    f.glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    f.glColor4f(0.5f, 0.25f, 0.125f, 1.0f);
    f.glEnable(GL_BLEND);
    f.glMatrixMode(GL_PROJECTION);
    f.glLoadIdentity();
    f.glOrtho(0, 2, 0, 2, -1, 1);
    GLfloat projection[16];
    // Read back from GL instead of computed, so the later comparison can ask for exactly equal
    // floats.
    f.glGetFloatv(GL_PROJECTION_MATRIX, projection);

    ASSERT_FALSE(e.renderPixmap(slice).isNull());

    canvas()->makeCurrent();
    GLint viewport[4];
    f.glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(QRect(viewport[0], viewport[1], viewport[2], viewport[3]), QRect(3, 4, 50, 60));
    GLfloat clear[4], colour[4], after[16];
    f.glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    f.glGetFloatv(GL_CURRENT_COLOR, colour);
    f.glGetFloatv(GL_PROJECTION_MATRIX, after);
    EXPECT_FLOAT_EQ(clear[2], 0.75f);
    EXPECT_FLOAT_EQ(colour[0], 0.5f);
    EXPECT_TRUE(f.glIsEnabled(GL_BLEND));
    EXPECT_TRUE(std::equal(projection, projection + 16, after));
    GLint bound = -1;
    f.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), canvas()->defaultFramebufferObject());
    // The context lives on for the tests that follow, so blending is switched off again.
    f.glDisable(GL_BLEND);
}

TEST_F(AreaIconEngineTest, ScreenChangeRemakesFramebufferAndIcons)
{
    AreaIconEngine &e = makeEngine();
    Area *slice = addSlice(0, 0, 1, 1);
    project->updatePrimitivesGeometry();
    ASSERT_FALSE(e.icon(slice).isNull());
    QWindow *window = canvas()->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    // The signal is sent by hand with the unchanged screen, which runs the engine's handler
    // without needing a second screen.
    emit window->screenChanged(window->screen());

    ASSERT_NE(e.framebuffer(), nullptr);
    EXPECT_TRUE(e.framebuffer()->isValid());
    EXPECT_EQ(e.framebuffer()->size(), e.renderSize());
    // The handler marks the geometry dirty. The next project update then clears the icon flag,
    // which makes the following request render again.
    EXPECT_TRUE(slice->isGeometryDirty());
    project->updatePrimitivesGeometry();
    EXPECT_FALSE(slice->isIconValid());
    EXPECT_EQ(picture(e.icon(slice)).size(), QSize(38, 38));
    EXPECT_TRUE(slice->isIconValid());
}

// Runs one test of this binary again in a child with the given environment
// (the screen set-up is read when the application starts).
void expectChildPasses(const char *test, QProcessEnvironment env)
{
    // Without this mark the child would take the parent's branch and start a further child.
    env.insert(kChild, "1");
    QString output;
    const bool ok = kovra::test::run(QCoreApplication::applicationFilePath(),
                                     {QStringLiteral("--gtest_filter=AreaIconEngineTest.") + test}, env, &output);
    EXPECT_TRUE(ok) << output.toStdString();
    // The exit code is not enough: a filter that matches no test also ends in success, so the
    // output must report one test passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST_F(AreaIconEngineTest, PixelRatioTwoRendersAt304AndDeliversAt76)
{
    // The parent only starts the child and returns; the checks below run in the child, under a
    // scale factor of 2.
    if (!qEnvironmentVariableIsSet(kChild)) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_SCALE_FACTOR", "2");
        expectChildPasses("PixelRatioTwoRendersAt304AndDeliversAt76", env);
        return;
    }
    ASSERT_EQ(canvas()->window()->devicePixelRatioF(), 2.0);
    AreaIconEngine &e = makeEngine();
    // Both sizes double with the ratio: 152 * 2 = 304 for drawing and 38 * 2 = 76 for the icon.
    // The quadrant now ends at column 38, so (18, 18) is coloured and (57, 57) clear.
    EXPECT_EQ(e.renderSize(), QSize(304, 304));
    ASSERT_NE(e.framebuffer(), nullptr);
    EXPECT_EQ(e.framebuffer()->size(), QSize(304, 304));
    Area *slice = addSlice(0, 0.5, 0.5, 1);
    project->updatePrimitivesGeometry();
    const QImage image = picture(e.icon(slice));
    ASSERT_EQ(image.size(), QSize(76, 76));
    EXPECT_TRUE(isText(image.pixel(18, 18), kovra::theme::UIText));
    EXPECT_EQ(qAlpha(image.pixel(57, 57)), 0);
}

// On an X server of its own whose second screen has pixel ratio 2.
TEST_F(AreaIconEngineTest, MovingToARatioTwoScreenRemakesFramebufferAndIcons)
{
    if (!qEnvironmentVariableIsSet(kChild)) {
        // The server is local to this block, and the child runs to its end inside it, so the
        // screens exist for as long as the child needs them.
        kovra::test::TwoScreenServer server;
        QString why;
        ASSERT_TRUE(server.start(&why)) << why.toStdString();
        QProcessEnvironment env = server.environment();
        env.insert("QT_SCREEN_SCALE_FACTORS", "DUMMY0=1;DUMMY1=2");
        expectChildPasses("MovingToARatioTwoScreenRemakesFramebufferAndIcons", env);
        return;
    }
    ASSERT_TRUE(kovra::test::waitFor([] { return QGuiApplication::screens().size() == 2; }));
    QScreen *second = QGuiApplication::screens().at(1);
    QWindow *window = canvas()->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    // The window must begin on the other screen, or the move below would change nothing.
    ASSERT_NE(window->screen(), second);
    AreaIconEngine &e = makeEngine();
    ASSERT_EQ(e.renderSize(), QSize(152, 152));
    Area *slice = addSlice(0, 0.5, 0.5, 1);
    project->updatePrimitivesGeometry();
    ASSERT_EQ(picture(e.icon(slice)).size(), QSize(38, 38));

    // Subtracting half of the 200 by 150 canvas puts the window in the middle of the second
    // screen.
    canvas()->move(second->geometry().center() - QPoint(100, 75));
    // The change of screen arrives through the event loop, so the test waits for it instead of
    // checking straight after the move.
    ASSERT_TRUE(kovra::test::waitFor([&] { return window->screen() == second; }, 10000))
        << "the window did not reach the second screen";
    EXPECT_EQ(canvas()->devicePixelRatioF(), 2.0);
    ASSERT_NE(e.framebuffer(), nullptr);
    EXPECT_EQ(e.framebuffer()->size(), QSize(304, 304));
    EXPECT_TRUE(e.framebuffer()->isValid());
    // The geometry is brought up to date first, as after the hand-sent signal above; the icon is
    // then made anew at 76 pixels instead of the stored 38.
    project->updatePrimitivesGeometry();
    const QImage image = picture(e.icon(slice));
    ASSERT_EQ(image.size(), QSize(76, 76));
    EXPECT_TRUE(isText(image.pixel(18, 18), kovra::theme::UIText));
    EXPECT_EQ(qAlpha(image.pixel(57, 57)), 0);
}

} // namespace
