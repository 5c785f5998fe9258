/*
 * Checks the GL function table, the building of shader programs and two texture helpers against a
 * real context. The fixture's SetUp makes the shared context current, resolves f and binds a small
 * framebuffer, so a test can draw at once and read the result with pixel(). One test works with no
 * context current, which the next fixture test does not notice because SetUp makes it current
 * again.
 */
#include "glfixture.h"
#include "render/baserender.h"
#include "render/glshader.h"
#include "render/texturedraw.h"

#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

using FunctionsTest = GLFixture;

TEST_F(FunctionsTest, MesaResolvesEveryEntryPoint)
{
    EXPECT_TRUE(f.missingEntryPoints().isEmpty()) << f.missingEntryPoints().join(' ').toStdString();
    EXPECT_TRUE(f.hasFramebufferFunctions());
    EXPECT_NE(f.glFenceSync, nullptr);
    EXPECT_NE(f.glBlendFuncSeparate, nullptr);
}

TEST_F(FunctionsTest, UnknownExtensionNamesAreReportedNotLeftDangling)
{
    // Core-only entry points under the "EXT" suffix: a driver may lack some of
    // them; whatever is missing is null and listed, never a wild pointer.
    KovraOpenGLFunctions ext;
    // Success is expected even when names are missing; the list tells which ones did not resolve.
    EXPECT_TRUE(ext.initFramebufferFunctions(true));
    for (const QString &name : ext.missingEntryPoints())
        EXPECT_TRUE(name.endsWith("EXT") || name.startsWith("glFence") || name.contains("Sync") ||
                    name == "glBlendFuncSeparate");
    if (!ext.glBlitFramebuffer)
        EXPECT_TRUE(ext.missingEntryPoints().contains("glBlitFramebufferEXT"));
}

TEST(FunctionsNoContextTest, WithoutAContextEverythingIsMissingAndClearTextureRefuses)
{
    QOpenGLContext *current = QOpenGLContext::currentContext();
    if (current)
        current->doneCurrent();
    KovraOpenGLFunctions none;
    EXPECT_FALSE(none.initFramebufferFunctions(false));
    // Nothing resolves without a context, so the list holds the whole table and this number has to
    // follow when an entry point is added or removed.
    EXPECT_EQ(none.missingEntryPoints().size(), 25);
    EXPECT_FALSE(none.hasFramebufferFunctions());
    EXPECT_FALSE(kovra::clearTexture(&none, 1, 0, 1, 0, 1));
}

TEST_F(FunctionsTest, EveryProgramCompilesAndLinks)
{
    BaseRender render;
    render.initShaderProgram();
    EXPECT_TRUE(render.isInitialized());
    // Labels for failures, indexed by the Program value; the loop runs to ProgramCount, so a new
    // program needs a name here or names[i] reads past the end.
    const char *names[] = {"area", "image mask", "mask", "blend", "kinect"};
    for (int i = 0; i < BaseRender::ProgramCount; ++i) {
        SCOPED_TRACE(names[i]);
        GLShader *p = BaseRender::program(BaseRender::Program(i));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->isLinked());
        EXPECT_FALSE(p->vertexSource.isEmpty());
        EXPECT_FALSE(p->fragmentSource.isEmpty());
    }
}

TEST_F(FunctionsTest, LoadShaderProgramWithMissingFragmentKeepsVertexSource)
{
    GLShader shader;
    // The vertex source stays in the object after the fragment file fails to load, and the empty
    // shaders() list shows that nothing was compiled.
    EXPECT_FALSE(loadShaderProgram(&shader, ":/GLSL/renderBlend.vert", "/nonexistent/blend.frag"));
    EXPECT_TRUE(shader.vertexSource.contains("gl_Position"));
    EXPECT_TRUE(shader.fragmentSource.isEmpty());
    EXPECT_TRUE(shader.shaders().isEmpty());
    EXPECT_FALSE(shader.isLinked());
}

TEST_F(FunctionsTest, BuildStopsAtTheFirstFailingStep)
{
    const QByteArray goodVertex = "#version 120\nvoid main() { gl_Position = gl_Vertex; }\n";
    const QByteArray goodFragment = "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    const QByteArray broken = "#version 120\nvoid main() { this is not glsl }\n";
    struct Case
    {
        const char *name;
        QByteArray vertex, fragment;
        bool ok;
        // A shader that fails to compile is not added to the program, so the count tells where the
        // build stopped: 0 for a broken vertex shader, as the good fragment is not tried, and 1
        // for a broken fragment shader.
        int shadersAdded;
    } cases[] = {
        {"both good", goodVertex, goodFragment, true, 2},
        {"vertex broken", broken, goodFragment, false, 0},
        {"fragment broken", goodVertex, broken, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QOpenGLShaderProgram program;
        EXPECT_EQ(buildShaderProgram(&program, c.vertex, c.fragment), c.ok);
        EXPECT_EQ(program.shaders().size(), c.shadersAdded);
        if (!c.ok)
            EXPECT_FALSE(program.log().isEmpty());
    }
}

TEST_F(FunctionsTest, ClearTextureFillsEveryTexel)
{
    // Starts black, so green can only come from the clear. Each of the 8 x 8 texels covers 4 x 4
    // output pixels; two opposite corners and the middle are sampled.
    const GLuint tex = imageTexture(QImage(8, 8, QImage::Format_RGBA8888), Qt::black);
    ASSERT_TRUE(kovra::clearTexture(&f, tex, 0, 1, 0, 1));
    fbo->bind(); // the clear leaves framebuffer 0 bound
    kovra::drawTexture(&f, QRectF(0, 0, 1, 1), tex);
    for (QPoint pt : {QPoint(0, 0), QPoint(16, 16), QPoint(31, 31)})
        EXPECT_EQ(pixel(pt.x(), pt.y()), QColor(0, 255, 0)) << pt.x() << "," << pt.y();
}

TEST_F(FunctionsTest, DrawTextureOrientationAndSubRectangles)
{
    // Texture rows: v = 0 red, v = 1 blue (two rows, nearest filtering).
    QImage img(1, 2, QImage::Format_RGBA8888);
    img.setPixelColor(0, 0, Qt::red);
    img.setPixelColor(0, 1, Qt::blue);
    const GLuint tex = imageTexture(img);
    // A texture is drawn upright: image row 0, at v = 0, lands at the top, so red is high. A
    // rectangle from y = 1 with height -1 swaps the two, and a source height of 0.5 covers v =
    // 0..0.5, the red row alone.
    struct Case
    {
        const char *name;
        std::function<void()> draw;
        QColor low, high; // pixel near y = 0, near y = 1 (GL's bottom and top)
    } cases[] = {
        {"whole texture", [&] { kovra::drawTexture(&f, QRectF(0, 0, 1, 1), tex); }, Qt::blue, Qt::red},
        {"unit rectangle", [&] { kovra::drawTextureRect(&f, QRectF(0, 0, 1, 1), tex, QRectF(0, 0, 1, 1)); },
         Qt::blue, Qt::red},
        {"negative height flips", [&] { kovra::drawTexture(&f, QRectF(0, 1, 1, -1), tex); }, Qt::red, Qt::blue},
        {"lower half of the texture", [&] { kovra::drawTextureRect(&f, QRectF(0, 0, 1, 1), tex, QRectF(0, 0, 1, 0.5)); },
         Qt::red, Qt::red},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a case that draws nothing would pass on the previous picture.
        f.glClear(GL_COLOR_BUFFER_BIT);
        c.draw();
        // The pixel centres lie at y = 2.5 / 32 and 29.5 / 32, far from the border between the two
        // texture rows.
        EXPECT_EQ(pixel(16, 2), c.low);
        EXPECT_EQ(pixel(16, 29), c.high);
    }
}

} // namespace
