/*
 * Draws small scenes through the plugin's renderer into a texture and compares pixels read back
 * from it with expected colours. A test fills a SceneBuilder, passes the built bytes to a
 * RenderData, points a FrameInput at that and calls renderFrame. The renderer, the target texture
 * and the input texture are shared between the tests and made on first use, so a test has to check
 * ready before it draws. The input is solid red, which lets a single pixel tell whether the input,
 * the background, a mask or an overlay decided it.
 */
#include <gtest/gtest.h>

#include "ffgl/ffglrender.h"
#include "ffgl/renderdata.h"
#include "ffgl/scenecodec.h"
#include "ffgltestsupport.h"

#include <GL/glx.h>
#include <QColor>
#include <functional>

using namespace scene;

namespace {

// Side in pixels of the pbuffer, the textures and the viewport. The overlay test also reads the
// fixed columns 23 and 24, which are three eighths of 64, so another size needs those changed too.
constexpr int kSize = 64;

// One GL context for the whole binary: the renderer's programs are process-wide.
struct GLWorld
{
    // Set as the last step of init, so a setup that stops early leaves it false and the tests stop
    // at their first assertion.
    bool ready = false;
    GLuint hostFbo = 0, hostTexture = 0, input = 0;
    std::unique_ptr<plugin::FFGLRender> render;

    // A failed setup is tried again by the next test that asks, because init runs for as long as
    // ready is false.
    static GLWorld &get()
    {
        static GLWorld w;
        if (!w.ready)
            w.init();
        return w;
    }

    // The order matters: GL calls need a current context, and the framebuffer calls need the entry
    // points that are fetched after initShaders. A step that fails returns at once.
    void init()
    {
        Display *display = XOpenDisplay(nullptr);
        if (!display)
            return;
        // Name and value pairs closed by None. A pbuffer needs no window, and the alpha bits match
        // the RGBA colours the tests compare.
        const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                                  GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, None};
        int count = 0;
        GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
        if (!configs || !count)
            return;
        GLXContext context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
        const int surface[] = {GLX_PBUFFER_WIDTH, kSize, GLX_PBUFFER_HEIGHT, kSize, None};
        const GLXPbuffer pbuffer = glXCreatePbuffer(display, configs[0], surface);
        // The context stays current on this thread after init returns; the tests and pixel() rely
        // on that.
        if (!context || !glXMakeContextCurrent(display, pbuffer, pbuffer, context))
            return;
        render = std::make_unique<plugin::FFGLRender>();
        render->initShaders();
        const GLEntryPoints *gl = plugin::BaseRender::functions();
        if (!gl->complete())
            return;
        glGenTextures(1, &hostTexture);
        glBindTexture(GL_TEXTURE_2D, hostTexture);
        // The null pointer only reserves storage, so the content is undefined until something is
        // drawn.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl->glGenFramebuffersEXT(1, &hostFbo);
        gl->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, hostFbo);
        gl->glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, hostTexture, 0);
        // Four bytes of opaque red for each pixel, 64 * 64 * 4 = 16384 bytes, just what the upload
        // below reads.
        const QByteArray red = QByteArray::fromHex("ff0000ff").repeated(kSize * kSize);
        glGenTextures(1, &input);
        glBindTexture(GL_TEXTURE_2D, input);
        // The default minifying filter wants mipmaps, which this texture lacks; without this line
        // it would be incomplete and would not sample as red.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, red.constData());
        glBindTexture(GL_TEXTURE_2D, 0);
        glViewport(0, 0, kSize, kSize);
        render->setSize(QSize(kSize, kSize));
        render->setViewport(QRect(0, 0, kSize, kSize));
        ready = true;
    }

    // Reads one pixel of the host texture, with y counted from the bottom row. It binds the host
    // framebuffer first, so it doesn't matter which one the renderer left bound.
    QColor pixel(int x, int y)
    {
        unsigned char p[4] = {};
        plugin::BaseRender::functions()->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, hostFbo);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return QColor(p[0], p[1], p[2], p[3]);
    }
};

// An area whose mesh covers the whole output.
int addFullArea(SceneBuilder &b)
{
    // The vertices run row by row from the bottom, each with a position and an equal texture
    // coordinate, so the input lands on the output undistorted. With n = 4, the vertex i = 1, j =
    // 2 is 0.5, 0.25, 0.5, 0.25.
    const int a = b.addArea(0);
    const int n = meshCells(0);
    QByteArray mesh;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            const float v[4] = {float(j) / n, float(i) / n, float(j) / n, float(i) / n};
            mesh.append(reinterpret_cast<const char *>(v), sizeof v);
        }
    // Only the content of the block changes. Its index and byte count were written into the record
    // by addArea, so the new mesh must have the same size as the filler it replaces.
    b.arrays[get<std::int32_t>(b.areas[a].record, RecVertexBuffer)] = mesh;
    char *r = b.areas[a].record.data();
    // Ten floats in a row, four bytes apart. addArea leaves them zero, so the ones have to be
    // written for the input to come out unchanged.
    for (int k = 0; k < 10; ++k)
        put(r, RecOpacity + 4 * k, k == 6 || k == 7 || k == 9 ? 0.0f : 1.0f); // contrast, brightness, black 0
    put(r, RecInputs + 16, 1.0f); // the input's fade level, as the editor sends it
    return a;
}

// A quad of mask value `value` over x0..x1 of the output.
QByteArray maskQuad(float x0, float x1, float value)
{
    // Four corners going round the quad, each as x, y and value, over the full height. The result
    // is a bare vertex list, so several quads can be joined with + before they go to setOutline.
    QByteArray q;
    const float pts[4][2] = {{x0, 0}, {x1, 0}, {x1, 1}, {x0, 1}};
    for (const auto &p : pts) {
        const float v[3] = {p[0], p[1], value};
        q.append(reinterpret_cast<const char *>(v), sizeof v);
    }
    return q;
}

// A 2 x 1 image mask over the unit square: 1 on its left half, 0 on its right.
void addHalfImageMask(SceneBuilder &b, int area, bool inputSide)
{
    const int j = b.addMask(area, 2, 1, true, inputSide);
    char *m = b.areas[area].masks[j].data();
    // Replaces the filler picture with one byte per pixel. The length is given because the data
    // holds a zero byte, at which a plain string would end.
    b.arrays[get<std::int32_t>(m, MaskPicture)] = QByteArray("\xff\x00", 2);
    // The offsets 0, 20, 40 and 60 are the diagonal of a 4 x 4 float matrix. The rest is already
    // zero, which makes it the identity.
    for (int k = 0; k < 4; ++k)
        put(m, MaskMatrix + 4 * (5 * k), 1.0f);
}

// A 1 x 2 image mask over the unit square: 1 on its bottom row, 0 on its top
// row (rows bottom first, as the editor uploads them).
void addLowerImageMask(SceneBuilder &b, int area, bool inputSide)
{
    const int j = b.addMask(area, 1, 2, true, inputSide);
    char *m = b.areas[area].masks[j].data();
    b.arrays[get<std::int32_t>(m, MaskPicture)] = QByteArray("\xff\x00", 2);
    for (int k = 0; k < 4; ++k)
        put(m, MaskMatrix + 4 * (5 * k), 1.0f);
}

std::string show(const QColor &c)
{
    return QStringLiteral("(%1 %2 %3 %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()).toStdString();
}

// Each channel may be off by up to 29: 226 passes for 255, 225 does not. Alpha has to be compared
// too, since it alone separates transparent from black.
bool near(const QColor &c, const QColor &want)
{
    return std::abs(c.red() - want.red()) < 30 && std::abs(c.green() - want.green()) < 30 &&
           std::abs(c.blue() - want.blue()) < 30 && std::abs(c.alpha() - want.alpha()) < 30;
}

} // namespace

// Each case changes a fresh scene, and the frame if it needs to, then names the colours in the
// middle of the left and right halves, at x = 16 and x = 48.
TEST(FfglRender, DrawsTheSceneOverTheHostInput)
{
    GLWorld &w = GLWorld::get();
    ASSERT_TRUE(w.ready) << "no GL";
    const QColor red(255, 0, 0, 255), clear(0, 0, 0, 0), black(0, 0, 0, 255), green(0, 255, 0, 255),
        white(255, 255, 255, 255);
    // Given to each frame below. Areas whose filter stays 0 are still expected to draw, while one
    // with a different number must not.
    constexpr std::int32_t kOwnId = 4242;
    const struct {
        const char *name;
        std::function<void(SceneBuilder &)> scene;
        std::function<void(plugin::FrameInput &)> frame;
        QColor left, right;
    } cases[] = {
        {"the input fills the area", [](SceneBuilder &b) { addFullArea(b); }, {}, red, red},
        {"no areas: transparent", [](SceneBuilder &) {}, {}, clear, clear},
        {"no areas, black background", [](SceneBuilder &) {}, [](plugin::FrameInput &f) { f.blackBackground = true; },
         black, black},
        {"an output mask of value 0 over the right half",
         [](SceneBuilder &b) {
             const int a = addFullArea(b);
             const QByteArray quads = maskQuad(0, 0.5f, 1.0f) + maskQuad(0.5f, 1, 0.0f);
             b.setOutline(a, quads);
         },
         {}, red, clear},
        {"show input: the host picture, unmapped", [](SceneBuilder &) {}, [](plugin::FrameInput &f) { f.showInput = true; },
         red, red},
        {"black background behind a masked half",
         [](SceneBuilder &b) {
             // No quad covers the left half, and it is still expected to be red: an outline
             // changes only what its quads cover.
             const int a = addFullArea(b);
             const QByteArray quads = maskQuad(0.5f, 1, 0.0f);
             b.setOutline(a, quads);
         },
         [](plugin::FrameInput &f) { f.blackBackground = true; }, red, black},
        {"an input-side image mask, 0 over the input's right half",
         [](SceneBuilder &b) { addHalfImageMask(b, addFullArea(b), true); }, {}, red, clear},
        {"an output-side image mask, 0 over the output's right half",
         [](SceneBuilder &b) { addHalfImageMask(b, addFullArea(b), false); }, {}, red, clear},
        {"the outline and an output-side image mask together",
         [](SceneBuilder &b) {
             // The outline blanks the left half and the image mask the right. If one replaced the
             // other instead of both applying, one half would stay red.
             const int a = addFullArea(b);
             b.setOutline(a, maskQuad(0, 0.5f, 0.0f) + maskQuad(0.5f, 1, 1.0f));
             addHalfImageMask(b, a, false);
         },
         {}, clear, clear},
        {"an area for another agent",
         [](SceneBuilder &b) { put(b.areas[addFullArea(b)].record.data(), RecAgentFilter, std::int32_t(7)); }, {},
         clear, clear},
        {"an area for this agent",
         [](SceneBuilder &b) { put(b.areas[addFullArea(b)].record.data(), RecAgentFilter, kOwnId); }, {}, red, red},
        {"editing with the editor running: green, the edited area white",
         [](SceneBuilder &b) {
             // The flag alone is not enough: the next case sets it too, but without editorAlive,
             // and expects the normal picture.
             put(b.header.data(), HeadFlags, std::int32_t(ViewEditing));
             const int a = addFullArea(b);
             const QByteArray quads = maskQuad(0.5f, 1, 0.0f);
             b.setOutline(a, quads);
             put(b.areas[a].record.data(), RecEdited, std::int32_t(1));
         },
         [](plugin::FrameInput &f) { f.editorAlive = true; }, white, green},
        {"editing with the editor closed: the mapping as usual",
         [](SceneBuilder &b) {
             put(b.header.data(), HeadFlags, std::int32_t(ViewEditing));
             put(b.areas[addFullArea(b)].record.data(), RecEdited, std::int32_t(1));
         },
         {}, red, red},
        {"editing hides the areas not edited",
         [](SceneBuilder &b) {
             // RecEdited stays 0 here, so neither the white nor the green of the editing view may
             // appear.
             put(b.header.data(), HeadFlags, std::int32_t(ViewEditing));
             addFullArea(b);
         },
         [](plugin::FrameInput &f) { f.editorAlive = true; }, clear, clear},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SceneBuilder b;
        c.scene(b);
        RenderData data(QStringLiteral("render"));
        data.recievedData(b.build());
        // Makes sure the scene was taken; otherwise the cases that expect an empty picture could
        // pass without testing anything.
        ASSERT_EQ(data.messagesTaken(), 1);
        plugin::FrameInput frame;
        frame.scene = &data;
        frame.agentId = kOwnId;
        frame.inputTexture = w.input;
        frame.hostFramebuffer = w.hostFbo;
        // Calling an empty std::function throws, and many cases leave it empty.
        if (c.frame)
            c.frame(frame);
        plugin::BaseRender::functions()->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, w.hostFbo);
        // Magenta is expected by no case, so a pixel the renderer fails to touch shows up as an
        // error, also where the result should be transparent.
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        w.render->renderFrame(frame);
        glFinish();
        EXPECT_TRUE(near(w.pixel(kSize / 4, kSize / 2), c.left)) << show(w.pixel(kSize / 4, kSize / 2));
        EXPECT_TRUE(near(w.pixel(3 * kSize / 4, kSize / 2), c.right)) << show(w.pixel(3 * kSize / 4, kSize / 2));
    }
}

// Samples the full part, the middle of the ramp and its outer end. At x = 48 the ramp stands near
// 0.48 and at x = 63 near 0.02.
TEST(FfglRender, AnEdgeBlendFadesTheAreaTowardsItsEdge)
{
    GLWorld &w = GLWorld::get();
    ASSERT_TRUE(w.ready) << "no GL";
    SceneBuilder b;
    const int a = addFullArea(b);
    char *r = b.areas[a].record.data();
    const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // The ramp runs from 0 at the right edge to 1 at the middle.
    const double ramp[4][2] = {{1, 0}, {1, 1}, {0.5, 1}, {0.5, 0}};
    // A point is two doubles, so points are 16 bytes apart and y follows x by 8. In the ramp the
    // first two points are the 0 end and the last two the 1 end.
    for (int k = 0; k < 4; ++k) {
        put(r, RecCorners + 16 * k, corners[k][0]);
        put(r, RecCorners + 16 * k + 8, corners[k][1]);
        put(r, RecEdgeQuads + 16 * k, ramp[k][0]);
        put(r, RecEdgeQuads + 16 * k + 8, ramp[k][1]);
    }
    put(r, RecEdgeFlags, std::int32_t(1));
    put(r, RecBlendGamma, 1.0f);
    put(r, RecBlendCorrection, 0.5f);
    put(r, RecBlendCurvature, 1.0f);
    RenderData data(QStringLiteral("blend"));
    data.recievedData(b.build());
    ASSERT_EQ(data.messagesTaken(), 1);
    plugin::FrameInput frame;
    frame.scene = &data;
    frame.inputTexture = w.input;
    frame.hostFramebuffer = w.hostFbo;
    w.render->renderFrame(frame);
    glFinish();
    const int left = w.pixel(kSize / 4, kSize / 2).red();
    const int middle = w.pixel(3 * kSize / 4, kSize / 2).red();
    const int edge = w.pixel(kSize - 1, kSize / 2).red();
    EXPECT_GT(left, 240);
    // Only a clear fall is asked for, by more than 30 at each step, so the exact shape of the
    // blend curve is left open.
    EXPECT_LT(middle, left - 30);
    EXPECT_GT(middle, edge + 30);
    EXPECT_LT(edge, 40);
}

// Draws the same scene twice and changes only editorAlive. The second frame goes over the first
// without a clear, so it also shows that no line is left behind.
TEST(FfglRender, TheEditOverlayShowsOnlyWhileTheEditorRuns)
{
    GLWorld &w = GLWorld::get();
    ASSERT_TRUE(w.ready) << "no GL";
    SceneBuilder b;
    put(b.header.data(), HeadFlags, std::int32_t(ViewMesh | ViewCrossHair));
    // 0.375 * 64 = 24, halfway between the mesh lines at 16 and 32.
    put(b.header.data(), HeadCrossX, 0.375f); // between two mesh lines
    put(b.header.data(), HeadCrossY, 0.5f);
    put(b.areas[addFullArea(b)].record.data(), RecEdited, std::int32_t(1));
    RenderData data(QStringLiteral("overlay"));
    data.recievedData(b.build());
    ASSERT_EQ(data.messagesTaken(), 1);
    for (const bool alive : {true, false}) {
        SCOPED_TRACE(alive ? "editor running" : "editor closed");
        plugin::FrameInput frame;
        frame.scene = &data;
        frame.inputTexture = w.input;
        frame.hostFramebuffer = w.hostFbo;
        frame.editorAlive = alive;
        w.render->renderFrame(frame);
        glFinish();
        // The mesh of 4 x 4 cells has a line at a quarter of the width; the
        // cross-hair's vertical line is at three eighths.
        const QColor meshLine = w.pixel(kSize / 4, kSize / 8).green() > w.pixel(kSize / 4 - 1, kSize / 8).green()
                                    ? w.pixel(kSize / 4, kSize / 8)
                                    : w.pixel(kSize / 4 - 1, kSize / 8);
        // Pixel 20 lies between the mesh line at 16 and the cross-hair at 24. Row 8 likewise keeps
        // clear of the horizontal lines at 16 and 32.
        const QColor between = w.pixel(kSize / 4 + 4, kSize / 8);
        // A line at x = 24 runs on the border of pixels 23 and 24 and may light either. The red
        // input has no green, so green marks the pixel that was hit.
        const QColor cross = w.pixel(24, kSize / 8).green() > 0 ? w.pixel(24, kSize / 8) : w.pixel(23, kSize / 8);
        EXPECT_TRUE(near(between, QColor(255, 0, 0))) << show(between);
        if (alive) {
            EXPECT_GT(meshLine.green(), 100) << show(meshLine);
            EXPECT_TRUE(near(cross, QColor(255, 76, 52))) << show(cross);
        } else {
            EXPECT_TRUE(near(meshLine, QColor(255, 0, 0))) << show(meshLine);
            EXPECT_TRUE(near(cross, QColor(255, 0, 0))) << show(cross);
        }
    }
}

// Masks and edge blends land where the editor draws them, y up, on either side.
TEST(FfglRender, MasksAndBlendsKeepTheirTopAndBottom)
{
    GLWorld &w = GLWorld::get();
    ASSERT_TRUE(w.ready) << "no GL";
    const QColor red(255, 0, 0, 255);
    // The area maps the input straight onto the output, so a mask on either side must give the
    // same picture; one turned upside down would swap the two samples.
    const struct {
        const char *name;
        std::function<void(SceneBuilder &, int)> scene;
    } cases[] = {
        {"an input-side image mask", [](SceneBuilder &b, int a) { addLowerImageMask(b, a, true); }},
        {"an output-side image mask", [](SceneBuilder &b, int a) { addLowerImageMask(b, a, false); }},
        {"an edge blend of the top edge",
         [](SceneBuilder &b, int a) {
             char *r = b.areas[a].record.data();
             const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
             // From 0 along the top edge to 1 at the middle.
             const double ramp[4][2] = {{0, 1}, {1, 1}, {1, 0.5}, {0, 0.5}};
             for (int k = 0; k < 4; ++k) {
                 put(r, RecCorners + 16 * k, corners[k][0]);
                 put(r, RecCorners + 16 * k + 8, corners[k][1]);
                 put(r, RecEdgeQuads + 16 * k, ramp[k][0]);
                 put(r, RecEdgeQuads + 16 * k + 8, ramp[k][1]);
             }
             put(r, RecEdgeFlags, std::int32_t(1));
             put(r, RecBlendGamma, 1.0f);
             put(r, RecBlendCorrection, 0.5f);
             put(r, RecBlendCurvature, 1.0f);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SceneBuilder b;
        c.scene(b, addFullArea(b));
        RenderData data(QStringLiteral("updown"));
        data.recievedData(b.build());
        ASSERT_EQ(data.messagesTaken(), 1);
        plugin::FrameInput frame;
        frame.scene = &data;
        frame.inputTexture = w.input;
        frame.hostFramebuffer = w.hostFbo;
        w.render->renderFrame(frame);
        glFinish();
        // Row 8 is well below the masked or faded half. Row 62 is close to the top because the
        // ramp only nears 0 there, at about 0.05; in the middle it would still be 1.
        const QColor bottom = w.pixel(kSize / 2, kSize / 8), top = w.pixel(kSize / 2, kSize - 2);
        EXPECT_TRUE(near(bottom, red)) << show(bottom);
        EXPECT_LT(top.red(), 40) << show(top);
    }
}
