/*
 * Draws small scenes with BaseRender into the fixture's GL target, reads single pixels back and
 * compares them with the same formulas worked out on the CPU. SetUp prepares the renderer and one
 * unit-square mesh, slice() wraps that mesh in a record with neutral inputs, and a test changes
 * the fields it is about before drawing. Slice colours are checked against reference(), image
 * masks against imageMaskCurve(), and ramps, feather quads and wireframes against values computed
 * in their own tests. Tests that change the clear colour or the blending put it back. The last
 * test swaps programs shared by the whole class, so it must end with working ones installed.
 */
#include "geometry/arearenderstate.h"
#include "geometry/imagemask.h"
#include "glfixture.h"
#include "params/parameter.h"
#include "render/baserender.h"
#include "render/glshader.h"
#include "core/workcontext.h"

#include <QTemporaryDir>
#include <QtMath>
#include <array>
#include <cmath>
#include <functional>

namespace {

using Rgba = std::array<double, 4>;

// Weight 0 gives a and weight 1 gives b. The weight is not limited here, so callers pass values
// already clamped to 0..1.
Rgba mixed(const Rgba &a, const Rgba &b, double w)
{
    Rgba r;
    for (int i = 0; i < 4; ++i)
        r[i] = a[i] * (1 - w) + b[i] * w;
    return r;
}

Rgba scaled(const Rgba &a, double k) { return {a[0] * k, a[1] * k, a[2] * k, a[3] * k}; }

double clamp01(double v) { return qBound(0.0, v, 1.0); }

Rgba rgba(const QColor &c) { return {c.redF(), c.greenF(), c.blueF(), c.alphaF()}; }

// The slice colour formulas on the CPU, from the record's values.
Rgba reference(const AreaRenderState &r, const QColor inputs[4], quint32 fill, double inMask, double outMask)
{
    // With zero inputs the loop below does not run and the colour comes from fill, which is why
    // inputs may be null in that case. Alpha sits in the top byte of fill, then red, green and
    // blue.
    const int n = r.inputCount;
    Rgba t[4];
    // The level scales alpha together with the colour and is clamped first, so a level of 1.7
    // gives the same result as 1.
    for (int k = 0; k < n; ++k)
        t[k] = scaled(rgba(inputs[k]), clamp01(r.inputs[k].level));
    const auto m = [&](int k) { return clamp01(r.inputs[k].crossfadeWeight); };
    Rgba c;
    // Weight k belongs to input k, and the weight of input 0 is not used. With three inputs and
    // weights 0.3 and 0.6, the marker order gives the inputs shares of 0.28, 0.12 and 0.6, while
    // the plain order gives 0.7, 0.12 and 0.18. Four inputs are mixed as two pairs, and weight 2
    // then joins the pairs.
    if (n == 1)
        c = t[0];
    else if (n == 2)
        c = mixed(t[0], t[1], m(1));
    else if (n == 3 && r.mixerMarker)
        c = mixed(mixed(t[0], t[1], m(1)), t[2], m(2));
    else if (n == 3)
        c = mixed(t[0], mixed(t[1], t[2], m(2)), m(1));
    else if (n == 4)
        c = mixed(mixed(t[0], t[1], m(1)), mixed(t[2], t[3], m(3)), m(2));
    else
        c = {((fill >> 16) & 0xFF) / 255.0, ((fill >> 8) & 0xFF) / 255.0, (fill & 0xFF) / 255.0,
             ((fill >> 24) & 0xFF) / 255.0};
    // The masks act before gamma and on alpha too. With a gamma exponent of 2, a mask of 0.5
    // therefore lowers the colour to a quarter but alpha only to a half.
    c = scaled(c, inMask * outMask);
    // Master and channel gamma multiply into one exponent: a master of 2.0 with a green factor of
    // 0.5 gives 1 and leaves green as it was. Alpha gets no gamma.
    const double gamma[3] = {r.redInvGamma * r.gamma, r.greenInvGamma * r.gamma, r.blueInvGamma * r.gamma};
    for (int i = 0; i < 3; ++i)
        c[i] = std::pow(c[i], gamma[i]);
    // The luma is taken after gamma. Its weights sum to 1, so a grey colour keeps its value at any
    // saturation.
    const double l = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    const double range = r.whiteLevel - r.blackLevel;
    for (int i = 0; i < 3; ++i) {
        double x = l * (1 - r.saturation) + c[i] * r.saturation;
        // The cubic term is zero at 0, 0.5 and 1, so contrast leaves those values alone and pushes
        // the others away from the middle. With contrast 0.8, 0.75 becomes 0.7875 and 0.25 becomes
        // 0.2125.
        x = x - r.contrast * (x - 1) * x * (x - 0.5) + r.brightness;
        // Levels squeeze the value into the span from black to white: with 0.2 and 0.7 an input of
        // 1 ends at 0.7 and 0 at 0.2. When the span is 1 or more nothing is applied, not even the
        // black level.
        if (range < 1)
            x = x * range + r.blackLevel;
        c[i] = x;
    }
    // Opacity scales all four channels. The result may lie outside 0..1 and is clamped only when
    // it is compared.
    return scaled(c, r.opacity);
}

class BaseRenderTest : public GLFixture
{
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the GL calls below would run with no working context.
        if (HasFatalFailure())
            return;
        render.setTargetSize(QSize(kSize, kSize));
        render.initShaderProgram();
        // The unit square as a slice mesh strip (x, y, u, v).
        const float vertices[] = {0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1};
        // The corners are listed around the square, so the strip has to visit them in zigzag
        // order. Plain 0, 1, 2, 3 would overlap its two triangles and leave part of the left side
        // uncovered.
        const quint32 indices[] = {0, 1, 3, 2};
        f.glGenBuffers(1, &vbo);
        f.glBindBuffer(GL_ARRAY_BUFFER, vbo);
        f.glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
        f.glGenBuffers(1, &ibo);
        f.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        f.glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
        // The record carries the buffers by name, so nothing needs to stay bound between SetUp and
        // the draw.
        f.glBindBuffer(GL_ARRAY_BUFFER, 0);
        f.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }

    // Gives a record that borrows the fixture's buffers. All four inputs get a target and full
    // level whatever the count, so a case can raise a single field; the textures are left to the
    // test.
    AreaRenderState slice(int inputs) const
    {
        AreaRenderState r;
        r.quality = 0;
        r.vertexBuffer = vbo;
        r.indexBuffer = ibo;
        r.indexCount = 4;
        r.inputCount = inputs;
        for (int k = 0; k < 4; ++k) {
            r.inputs[k].target = GL_TEXTURE_2D;
            r.inputs[k].level = 1;
        }
        return r;
    }

    // Allows two levels of 255 for rounding in the shader and the target. The wanted value is
    // clamped because the formulas can leave 0..1, which a stored pixel cannot.
    static void expectNear(const QColor &got, const Rgba &want)
    {
        const int g[4] = {got.red(), got.green(), got.blue(), got.alpha()};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(g[i], clamp01(want[i]) * 255.0, 2.0) << "channel " << i;
    }

    BaseRender render;
    GLuint vbo = 0, ibo = 0;
};

TEST_F(BaseRenderTest, SliceColoursMatchTheCpuFormulas)
{
    // The third and fourth colours are not opaque, so the mixes have to get alpha right as well as
    // the colour.
    const QColor colours[4] = {QColor(200, 40, 100, 255), QColor(20, 220, 60, 255), QColor(90, 90, 250, 200),
                               QColor(255, 255, 0, 128)};
    struct Case
    {
        const char *name;
        std::function<void(AreaRenderState &)> setUp;
        int inputs;
    } cases[] = {
        {"one input", [](AreaRenderState &) {}, 1},
        {"opacity above one is one", [](AreaRenderState &r) { r.inputs[0].level = 1.7f; }, 1},
        {"input opacity", [](AreaRenderState &r) { r.inputs[0].level = 0.4f; }, 1},
        {"two inputs", [](AreaRenderState &r) { r.inputs[1].crossfadeWeight = 0.25f; }, 2},
        {"negative mix is zero", [](AreaRenderState &r) { r.inputs[1].crossfadeWeight = -0.2f; }, 2},
        {"three inputs",
         [](AreaRenderState &r) {
             r.inputs[1].crossfadeWeight = 0.3f;
             r.inputs[2].crossfadeWeight = 0.6f;
         },
         3},
        {"three inputs, alternate order",
         [](AreaRenderState &r) {
             r.inputs[1].crossfadeWeight = 0.3f;
             r.inputs[2].crossfadeWeight = 0.6f;
             r.mixerMarker = 1;
         },
         3},
        {"four inputs",
         [](AreaRenderState &r) {
             r.inputs[1].crossfadeWeight = 0.5f;
             r.inputs[2].crossfadeWeight = 0.2f;
             r.inputs[3].crossfadeWeight = 0.7f;
             r.inputs[3].level = 0.5f;
         },
         4},
        {"master and channel gamma",
         [](AreaRenderState &r) {
             r.gamma = 2.0f;
             r.greenInvGamma = 0.5f;
         },
         1},
        {"saturation off", [](AreaRenderState &r) { r.saturation = 0.0f; }, 1},
        {"contrast and brightness",
         [](AreaRenderState &r) {
             r.contrast = 0.8f;
             r.brightness = 0.05f;
         },
         1},
        {"levels",
         [](AreaRenderState &r) {
             r.blackLevel = 0.2f;
             r.whiteLevel = 0.7f;
         },
         2},
        {"slice opacity", [](AreaRenderState &r) { r.opacity = 0.5f; }, 3},
    };
    GLuint tex[4];
    for (int k = 0; k < 4; ++k)
        tex[k] = solidTexture(colours[k]);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AreaRenderState r = slice(c.inputs);
        // All four textures are set even when fewer inputs are in use, so a shader that read one
        // input too many would show a wrong colour instead of black.
        for (int k = 0; k < 4; ++k)
            r.inputs[k].texture = tex[k];
        // Runs last, so a case can override anything that slice() or the loop above has set.
        c.setUp(r);
        // Without the clear, a draw that does nothing could pass on the picture left by the case
        // before it.
        f.glClear(GL_COLOR_BUFFER_BIT);
        render.renderArea(r);
        // The textures are of one colour and the mesh covers the target, so a single pixel stands
        // for the whole picture.
        expectNear(pixel(16, 16), reference(r, colours, 0, 1, 1));
    }
}

TEST_F(BaseRenderTest, NoInputDrawsTheFillColour)
{
    AreaRenderState r = slice(0);
    AreaRenderTextures extra;
    // Read as alpha, red, green, blue: opaque with red 51, green 102 and blue 153.
    extra.fillColor = 0xFF336699;
    render.renderArea(r, extra);
    // Passing null for the inputs is fine only because the record has an input count of 0.
    expectNear(pixel(5, 20), reference(r, nullptr, extra.fillColor, 1, 1));
}

TEST_F(BaseRenderTest, FlipFlagTurnsTheInputUpsideDown)
{
    // One column and two rows are enough to tell up from down.
    QImage img(1, 2, QImage::Format_RGBA8888);
    img.setPixelColor(0, 0, Qt::red); // v = 0
    img.setPixelColor(0, 1, Qt::blue);
    const GLuint tex = imageTexture(img);
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "flipped" : "upright");
        AreaRenderState r = slice(1);
        r.inputs[0].texture = tex;
        r.inputs[0].flipV = flip;
        f.glClear(GL_COLOR_BUFFER_BIT);
        render.renderArea(r);
        // Rows 2 and 29 are far from the seam between the two colours, so they can be compared
        // exactly.
        EXPECT_EQ(pixel(16, 2), flip ? QColor(Qt::blue) : QColor(Qt::red));
        EXPECT_EQ(pixel(16, 29), flip ? QColor(Qt::red) : QColor(Qt::blue));
    }
}

TEST_F(BaseRenderTest, MasksAndOverlaysTakePart)
{
    const QColor input(200, 100, 50);
    const GLuint tex = solidTexture(input);
    // The mask value is in the red channel alone: 128 / 255 is about 0.5. Green and blue stay at
    // 0, so reading the wrong channel would blacken the slice.
    const GLuint halfMask = solidTexture(QColor(128, 0, 0));
    const GLuint quarterMask = solidTexture(QColor(64, 0, 0));
    const GLuint overlay = solidTexture(QColor(0, 0, 255, 255));
    // The four textures in a case are output mask, input mask, output overlay and input overlay,
    // in that order. An opaque output overlay replaces the slice, while an opaque input overlay
    // replaces the input first and is then scaled by the mask, which gives 128 in blue and alpha.
    struct Case
    {
        const char *name;
        bool smooth;
        AreaRenderTextures extra;
        Rgba expected;
    } cases[] = {
        {"input mask, one tap", false, {0, halfMask, 0, 0}, {}},
        {"input mask, four taps", true, {0, halfMask, 0, 0}, {}},
        {"both masks", true, {quarterMask, halfMask, 0, 0}, {}},
        {"output overlay covers", false, {0, 0, overlay, 0}, {0, 0, 1, 1}},
        {"input overlay under the mask", false, {0, halfMask, 0, overlay}, {0, 0, 128 / 255.0, 128 / 255.0}},
    };
    const QColor colours[4] = {input, input, input, input};
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        AreaRenderState r = slice(1);
        r.inputs[0].texture = tex;
        render.setSmoothMasks(c.smooth);
        f.glClear(GL_COLOR_BUFFER_BIT);
        render.renderArea(r, c.extra);
        // An all-zero expectation means that it is still to be computed from reference(). A case
        // that really expects transparent black could not be written in this table.
        if (c.expected == Rgba {}) {
            const double in = c.extra.inputMask ? 128 / 255.0 : 1, out = c.extra.outputMask ? 64 / 255.0 : 1;
            c.expected = reference(r, colours, 0, in, out);
        }
        expectNear(pixel(16, 16), c.expected);
    }
    render.setSmoothMasks(true);
}

TEST_F(BaseRenderTest, BlendRampMultipliesTheTarget)
{
    struct Case
    {
        BlendSettings blend;
    } cases[] = {{{2.0f, 0.5f, 2.0f}}, {{1.0f, 0.5f, 1.0f}}, {{2.2f, 0.3f, 3.0f}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("gamma %1 corr %2 curvature %3")
                         .arg(c.blend.gamma)
                         .arg(c.blend.correction)
                         .arg(c.blend.curvature)
                         .toStdString());
        // On a white target the multiplied result is the ramp factor itself.
        f.glClearColor(1, 1, 1, 1);
        f.glClear(GL_COLOR_BUFFER_BIT);
        f.glEnable(GL_BLEND);
        // One strip over the whole target, its ramp rising from x = 0 to x = 1.
        const QPolygonF strips[4] = {QPolygonF({{0, 0}, {0, 1}, {1, 1}, {1, 0}}), {}, {}, {}};
        render.renderBlend(strips, c.blend);
        f.glDisable(GL_BLEND);
        // Columns 15 and 16 are where the two halves of the curve are expected to meet; the others
        // sample both flanks.
        for (int x : {1, 8, 15, 16, 24, 30}) {
            SCOPED_TRACE(x);
            // Fragments are shaded at their centres, hence the half pixel.
            const double v = (x + 0.5) / kSize;
            // Both halves give the correction value at v = 0.5, so the curve has no step there.
            // With correction 0.5 and curvature 2, v = 0.25 gives 0.125 and v = 0.75 gives 0.875.
            const double w = v <= 0.5 ? c.blend.correction * std::pow(2 * v, double(c.blend.curvature))
                                      : 1 - (1 - c.blend.correction) * std::pow(2 * (1 - v), double(c.blend.curvature));
            // Gamma comes after the curve: 0.125 with gamma 2 becomes about 0.354, which is level
            // 90.
            const double a = std::pow(w, 1.0 / c.blend.gamma);
            const QColor got = pixel(x, 10);
            EXPECT_NEAR(got.red(), a * 255, 3.0);
            // The ramp carries its factor in red and alpha only, so multiplying wipes out the
            // white target's green.
            EXPECT_EQ(got.green(), 0);
            EXPECT_NEAR(got.alpha(), a * 255, 3.0);
        }
    }
    f.glClearColor(0, 0, 0, 0);
}

TEST_F(BaseRenderTest, VectorMaskQuadsInBothModes)
{
    // One feather quad over the left half with mask value 0.25.
    const float quad[] = {0, 0, 0.25f, 0.5f, 0, 0.25f, 0.5f, 1, 0.25f, 0, 1, 0.25f};
    GLuint buffer = 0;
    f.glGenBuffers(1, &buffer);
    f.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    f.glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    f.glBindBuffer(GL_ARRAY_BUFFER, 0);
    AreaRenderState r = slice(0);
    r.inputMaskBuffer = buffer;
    // Four corners of x, y and mask value as floats, 48 bytes in all.
    r.inputMaskBytes = sizeof(quad);
    // For z = 0.25, alpha mode gives 2 * 0.0625 = 0.125, which is level 32. Coverage mode draws
    // black with alpha 0.375, leaving 0.625 of the white, level 159. Its alpha is 0.375 * 0.375 +
    // 0.625, about 0.766, level 195, because the source alpha is weighted by itself.
    struct Case
    {
        const char *name;
        bool inputSide, alphaMode;
        QColor inside;
    } cases[] = {
        // Alpha mode multiplies the white target by (2 z^2, 0, 0, 0).
        {"alpha mode", true, true, QColor(32, 0, 0, 0)},
        // Otherwise black at (1 - z) / 2 over white, with the usual blending.
        {"coverage mode", true, false, QColor(159, 159, 159, 195)},
        {"output side has no buffer", false, true, QColor(255, 255, 255, 255)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        f.glClearColor(1, 1, 1, 1);
        f.glClear(GL_COLOR_BUFFER_BIT);
        // The coverage result depends on this blend function, so it is set in each round and not
        // inherited from the case before.
        f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        render.renderMask(r, c.inputSide, c.alphaMode);
        f.glDisable(GL_BLEND);
        // One pixel in the half under the quad and one in the half beside it, which must stay
        // white in every case.
        const QColor in = pixel(8, 16), out = pixel(24, 16);
        EXPECT_NEAR(in.red(), c.inside.red(), 2);
        EXPECT_NEAR(in.green(), c.inside.green(), 2);
        EXPECT_NEAR(in.alpha(), c.inside.alpha(), 2);
        EXPECT_EQ(out, QColor(255, 255, 255, 255));
    }
    f.glClearColor(0, 0, 0, 0);
    f.glDeleteBuffers(1, &buffer);
}

TEST_F(BaseRenderTest, WireframeStripsWalkTheGridWithoutJumps)
{
    // The counts follow from a path that snakes over the rows and then over the columns. For 16
    // cells drawn every 2, nine rows of 17 vertices plus eight in-between vertices on the edge
    // make 161, and the columns double that to 322. The position in the table is also the level
    // passed to gridIndexCount().
    struct Case
    {
        int cells, step, count;
    } cases[] = {{4, 1, 50}, {16, 2, 322}, {64, 8, 1282}};
    for (int level = 0; level < 3; ++level) {
        const Case &c = cases[level];
        SCOPED_TRACE(c.cells);
        const QVector<quint32> strip = BaseRender::gridLineStrip(c.cells, c.step);
        ASSERT_EQ(strip.size(), c.count);
        EXPECT_EQ(BaseRender::gridIndexCount(level), c.count);
        const int side = c.cells + 1;
        for (int i = 1; i < strip.size(); ++i) {
            // Vertices are numbered row by row with side vertices in a row, so division and
            // remainder give the row and the column.
            const int r0 = strip[i - 1] / side, c0 = strip[i - 1] % side, r1 = strip[i] / side, c1 = strip[i] % side;
            // Neighbours only; the corner where rows turn into columns repeats.
            ASSERT_LE(std::abs(r0 - r1) + std::abs(c0 - c1), 1) << "step " << i;
            // Drawn lines only: every moving segment lies on a drawn row or column.
            ASSERT_TRUE((r0 == r1 && (r0 % c.step == 0 || c0 == 0 || c0 == c.cells)) ||
                        (c0 == c1 && (c0 % c.step == 0 || r0 == 0 || r0 == c.cells)));
        }
    }
    EXPECT_TRUE(BaseRender::gridLineStrip(0, 1).isEmpty());
}

TEST_F(BaseRenderTest, WireframeDrawsWhiteLinesOnly)
{
    AreaRenderState r = slice(0);
    // The unit square as a 5 x 5 grid of vertices (level 0).
    QVector<float> grid;
    for (int row = 0; row <= 4; ++row)
        for (int col = 0; col <= 4; ++col)
            grid << col / 4.0f << row / 4.0f << 0 << 0;
    GLuint buffer = 0;
    f.glGenBuffers(1, &buffer);
    f.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    f.glBufferData(GL_ARRAY_BUFFER, grid.size() * sizeof(float), grid.constData(), GL_STATIC_DRAW);
    f.glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The wireframe's indices run over all 25 vertices of the grid. With the fixture's four-vertex
    // buffer they would point past its end.
    r.vertexBuffer = buffer;
    render.renderWireframe(r);
    EXPECT_GT(pixel(8, 4).red(), 100);  // on the line x = 0.25
    EXPECT_EQ(pixel(4, 4), QColor(0, 0, 0, 0)); // inside a cell
    f.glDeleteBuffers(1, &buffer);
}

// The image-mask program's tone curve of a mask value v.
double imageMaskCurve(double v, double contrast, double threshold, double bright)
{
    // The threshold is compared with the raw value, before brightness is added, so brightness
    // cannot bring back a value that was cut.
    if (v < threshold)
        return 0;
    v = clamp01(v + bright);
    // Contrast 0 gives the exponent 1, and both branches below then return v unchanged. Contrast
    // 0.5 gives 5, which pulls 0.25 down to about 0.016 and 0.75 up to about 0.984.
    const double p = 1 + 8 * contrast;
    return v > 0.5 ? 1 - 0.5 * std::pow(2 * (1 - v), p) : 0.5 * std::pow(2 * v, p);
}

TEST_F(BaseRenderTest, ImageMaskDrawsThroughItsTransform)
{
    // A 4 x 4 picture of one red channel, linear filtering as masks upload it.
    const uchar bytes[16] = {0, 40, 80, 120, 160, 200, 240, 255, 30, 90, 150, 210, 250, 10, 130, 70};
    GLuint texture = 0;
    f.glGenTextures(1, &texture);
    textures.push_back(texture);
    f.glBindTexture(GL_TEXTURE_2D, texture);
    f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f.glTexImage2D(GL_TEXTURE_2D, 0, 0x8229 /* GL_R8 */, 4, 4, 0, 0x1903 /* GL_RED */, GL_UNSIGNED_BYTE, bytes);
    f.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The default minification filter expects mipmaps. With only level 0 uploaded the texture
    // would be incomplete.
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f.glBindTexture(GL_TEXTURE_2D, 0);
    // Repeats GL's linear filtering on the CPU. Texel centres lie at half positions, so s = 0.5
    // gives x = 1.5, the mean of texels 1 and 2; in the first row that is (40 + 80) / 2 = 60.
    const auto sample = [&](double s, double t) {
        const double x = s * 4 - 0.5, y = t * 4 - 0.5;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        // Clamping the indices matches clamp-to-edge: at s = 0 the taps are texels -1 and 0, and
        // both read texel 0.
        const auto at = [&](int i, int j) { return bytes[qBound(0, j, 3) * 4 + qBound(0, i, 3)] / 255.0; };
        return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
               (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
    };

    // The record as the mask builds it from its placement (a square space
    // and an empty picture: no aspect correction).
    WorkContext context([](const QString &, const QVariant &v) { return v; });
    struct Case
    {
        const char *name;
        double moveX, moveY, scale, rotate;
        // An offset of 0.5 is neutral, since the brightness is the offset less 0.5: 0.45 darkens
        // by 0.05.
        double contrast, threshold, offset;
    } cases[] = {
        {"whole square, toned", 0, 0, 1, 0, 0.3, 0.2, 0.45},
        {"half size, moved right", 0.125, 0, 0.5, 0, 0, 0, 0.5},
        {"half size, turned a quarter, moved up", 0, 0.125, 0.5, 90, 0.5, 0.3, 0.6},
        {"turned 30 degrees", 0.05, 0.05, 0.75, 30, 0.1, 0, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageMask mask(&context, QString());
        mask.moveX()->setValue(c.moveX);
        mask.moveY()->setValue(c.moveY);
        mask.scaleX()->setValue(c.scale);
        mask.scaleY()->setValue(c.scale);
        mask.rotate()->setValue(c.rotate);
        mask.contrast()->setValue(c.contrast);
        mask.threshold()->setValue(c.threshold);
        mask.offset()->setValue(c.offset);
        // Has to follow the setters, because the record copied below is filled from the parameters
        // here.
        mask.updateRenderOptions();
        MaskRenderOptions record = *mask.renderOptions();
        record.texture = texture;
        // The placement maps the picture's unit square onto the target. Its inverse tells which
        // point of the picture a pixel shows.
        const QTransform toPicture = mask.placement(1.0).inverted();

        f.glClearColor(1, 1, 1, 1);
        f.glClear(GL_COLOR_BUFFER_BIT);
        f.glEnable(GL_BLEND);
        // Multiplies the target by the drawn colour, so on white the pixel ends up as the mask
        // factor.
        f.glBlendFunc(GL_DST_COLOR, GL_ZERO);
        render.renderImageMask(record);
        f.glDisable(GL_BLEND);
        f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

        int inside = 0, mismatches = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const QPointF q = toPicture.map(QPointF((x + 0.5) / kSize, (y + 0.5) / kSize));
                // Pixels whose centre is close to the quad's edge or to the
                // threshold could go either way.
                const double edge = qMin(qMin(q.x(), 1 - q.x()), qMin(q.y(), 1 - q.y()));
                if (std::abs(edge) < 0.02)
                    continue;
                // Outside the quad the white must be untouched, hence no tolerance.
                double want = 1, tolerance = 0;
                if (edge > 0) {
                    const double v = sample(q.x(), q.y());
                    if (std::abs(v - c.threshold) < 0.01)
                        continue;
                    // Taken as a function so that the slope can be measured around v. Where the
                    // curve is the identity, the steps of one level either way add 1 to the base
                    // tolerance of 1.5.
                    const auto curve = [&](double at) {
                        return imageMaskCurve(at, c.contrast, c.threshold, c.offset - 0.5);
                    };
                    want = curve(v);
                    // Filtering weights carry a few bits only: allow for a
                    // level of the picture, as steep as the curve is there.
                    tolerance = 1.5 + 255 * std::abs(curve(v + 1 / 255.0) - curve(v - 1 / 255.0)) / 2;
                    ++inside;
                }
                const QColor got = pixel(x, y);
                const int green = edge > 0 ? 0 : 255;
                if (std::abs(got.red() - want * 255) > tolerance || std::abs(got.alpha() - want * 255) > tolerance ||
                    got.green() != green) {
                    // Only the first five wrong pixels are reported one by one, but all are
                    // counted.
                    if (++mismatches <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << got.red() << "/" << got.alpha()
                                      << " for " << want * 255;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        // The skipped pixels must not leave the case with next to nothing compared.
        EXPECT_GT(inside, 100);
    }
    f.glClearColor(0, 0, 0, 0);
    // No picture: nothing is drawn.
    f.glClearColor(1, 1, 1, 1);
    f.glClear(GL_COLOR_BUFFER_BIT);
    render.renderImageMask(MaskRenderOptions());
    EXPECT_EQ(pixel(16, 16), QColor(255, 255, 255, 255));
    f.glClearColor(0, 0, 0, 0);
}

// A Qt message handler is a plain function pointer and cannot capture, so the collected text has
// to live at namespace scope.
QStringList g_critical;
void collectCritical(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtCriticalMsg)
        g_critical << text;
}

TEST_F(BaseRenderTest, ProgramThatFailsToBuildIsLoggedAndLeftOut)
{
    QTemporaryDir dir;
    const QString broken = dir.filePath("broken.frag");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#version 120\nvoid main() { gl_FragColor = not glsl; }\n");
    }
    // Covers the whole target, so the middle pixel read below lies under the quad.
    const float quad[] = {0, 0, 0.25f, 1, 0, 0.25f, 1, 1, 0.25f, 0, 1, 0.25f};
    GLuint feather = 0;
    f.glGenBuffers(1, &feather);
    f.glBindBuffer(GL_ARRAY_BUFFER, feather);
    f.glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    f.glBindBuffer(GL_ARRAY_BUFFER, 0);
    const GLuint grey = imageTexture(QImage(1, 1, QImage::Format_RGBA8888), QColor(100, 0, 0));
    const QPolygonF strips[4] = {QPolygonF({{0, 0}, {0, 1}, {1, 1}, {1, 0}}), {}, {}, {}};

    // Each draw changes the middle of a white target when its program works, so the same call can
    // show both that nothing is drawn and that drawing is back.
    struct Case
    {
        BaseRender::Program program;
        const char *vertex, *fragment, *message;
        std::function<void()> draw;
    } cases[] = {
        {BaseRender::AreaProgram, ":/GLSL/renderArea.vert", ":/GLSL/renderArea.frag", "Area shader link is failed:",
         [&] { render.renderArea(slice(0)); }},
        {BaseRender::ImageMaskProgram, ":/GLSL/renderImgMask.vert", ":/GLSL/renderImgMask.frag",
         "Image mask shader link is failed:",
         [&] {
             MaskRenderOptions o;
             o.texture = grey;
             f.glEnable(GL_BLEND);
             f.glBlendFunc(GL_DST_COLOR, GL_ZERO);
             render.renderImageMask(o);
         }},
        {BaseRender::MaskProgram, ":/GLSL/renderMask.vert", ":/GLSL/renderMask.frag", "Mask shader link is failed:",
         [&] {
             AreaRenderState r = slice(0);
             r.inputMaskBuffer = feather;
             r.inputMaskBytes = sizeof(quad);
             render.renderMask(r, true, true);
         }},
        {BaseRender::BlendProgram, ":/GLSL/renderBlend.vert", ":/GLSL/renderBlend.frag",
         "Blending shader link is failed:",
         [&] {
             f.glEnable(GL_BLEND);
             render.renderBlend(strips, BlendSettings());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const auto drawOnWhite = [&] {
            f.glClearColor(1, 1, 1, 1);
            f.glClear(GL_COLOR_BUFFER_BIT);
            c.draw();
            f.glDisable(GL_BLEND);
            f.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            return pixel(16, 16);
        };
        g_critical.clear();
        // The handler is swapped only around the build, so that messages from the drawing are not
        // counted as build errors.
        const QtMessageHandler previous = qInstallMessageHandler(collectCritical);
        const bool built = BaseRender::installProgram(c.program, QString::fromLatin1(c.vertex), broken);
        qInstallMessageHandler(previous);
        EXPECT_FALSE(built);
        // A failed build leaves no program behind, and the draw below has to cope with that by
        // doing nothing.
        EXPECT_EQ(BaseRender::program(c.program), nullptr);
        ASSERT_EQ(g_critical.size(), 1);
        EXPECT_TRUE(g_critical.first().startsWith(QString::fromLatin1(c.message))) << g_critical.first().toStdString();
        EXPECT_GT(g_critical.first().size(), int(strlen(c.message)) + 4); // with the compiler's log
        EXPECT_EQ(drawOnWhite(), QColor(255, 255, 255, 255));

        // Built again from the real sources it draws.
        ASSERT_TRUE(BaseRender::installProgram(c.program, QString::fromLatin1(c.vertex), QString::fromLatin1(c.fragment)));
        // Programs are reached through the class and not through an object, so one left broken
        // here would also be missing in later tests.
        ASSERT_NE(BaseRender::program(c.program), nullptr);
        EXPECT_NE(drawOnWhite(), QColor(255, 255, 255, 255));
    }
    f.glClearColor(0, 0, 0, 0);
    f.glDeleteBuffers(1, &feather);
}

} // namespace
