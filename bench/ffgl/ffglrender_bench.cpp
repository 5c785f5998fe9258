// The plug-in's frame with 16 masked, blended areas at 1280 x 720, beside the
// bare draw of the same meshes.
#include <benchmark/benchmark.h>

#include "ffgl/ffglrender.h"
#include "ffgl/renderdata.h"
#include "ffgl/scenecodec.h"

#include <GL/glx.h>
#include <QByteArray>
#include <QVector>
#include <memory>

using namespace scene;

namespace {

// Encodes a scene of 16 areas as one byte array, lets RenderData decode it, and times drawing it
// into an off-screen texture. The GL context, textures, framebuffer and decoded scene are set up
// once, at the first call of scene(), and shared by both benchmarks. The full run goes through
// renderFrame, while the bare run draws the decoded meshes directly. If any step of the set-up
// fails, the scene stays not ready and the benchmarks are skipped.
constexpr int kWidth = 1280, kHeight = 720, kAreas = 16, kQuality = 1;

struct Scene
{
    GLuint hostFbo = 0, hostTexture = 0, input = 0;
    std::unique_ptr<RenderData> data;
    std::unique_ptr<plugin::FFGLRender> render;
    bool ready = false;
};

// The record stores the block's index, which is the array count before the append, so the put has
// to come first. Three blocks exist at the start, so area 0 gets 3 for its mesh, 4 for its outline
// vertices and 5 for its outline indices, and area 1 goes on from 6.
void addBlock(QVector<QByteArray> &arrays, QByteArray &record, int offset, const QByteArray &bytes)
{
    put(record.data(), offset, std::int32_t(arrays.size()));
    arrays << bytes;
}

// A 4 x 4 tiling of the output, each tile masked by a smaller quad and
// blended along two edges.
QByteArray buildScene()
{
    QVector<QByteArray> arrays(3);
    QByteArray records;
    const int n = meshCells(kQuality);
    for (int a = 0; a < kAreas; ++a) {
        // Column a % 4 and row a / 4: area 6 starts at (0.5, 0.25).
        const float x0 = (a % 4) / 4.0f, y0 = (a / 4) / 4.0f, w = 0.25f;
        // Filled with zeros, so every field not written below reads as zero.
        QByteArray r(kRecordSize, '\0');
        put(r.data(), 0, std::int32_t(kRecordSize));
        // A side of n cells has n + 1 points, the shared ones counted once.
        put(r.data(), RecPointsPerSide, std::int32_t(n + 1));
        put(r.data(), RecQuality, std::int32_t(kQuality));
        QByteArray mesh;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                // Output position, then texture position, 16 bytes per vertex, row by row. The
                // mesh takes (n + 1) x (n + 1) x 16 bytes.
                const float v[4] = {x0 + w * j / n, y0 + w * i / n, float(j) / n, float(i) / n};
                mesh.append(reinterpret_cast<const char *>(v), sizeof v);
            }
        put(r.data(), RecVertexBytes, std::int32_t(mesh.size()));
        addBlock(arrays, r, RecVertexBuffer, mesh);
        // Ten consecutive floats starting at RecOpacity: numbers 6, 7 and 9 are 0 and the rest 1.
        for (int k = 0; k < 10; ++k)
            put(r.data(), RecOpacity + 4 * k, k == 6 || k == 7 || k == 9 ? 0.0f : 1.0f);
        put(r.data(), RecInputs + 16, 1.0f);
        put(r.data(), RecSmoothing, 1.0f);
        QByteArray quad;
        // A tenth of the tile on each side, 0.025, so the first tile's mask runs from 0.025 to
        // 0.225 both ways.
        const float inset = w * 0.1f;
        const float corners[4][2] = {{x0 + inset, y0 + inset}, {x0 + w - inset, y0 + inset},
                                     {x0 + w - inset, y0 + w - inset}, {x0 + inset, y0 + w - inset}};
        for (const auto &c : corners) {
            const float v[3] = {c[0], c[1], 1.0f};
            quad.append(reinterpret_cast<const char *>(v), sizeof v);
        }
        addBlock(arrays, r, RecOutlineVertices, quad);
        put(r.data(), RecOutlineVertexBytes, std::int32_t(quad.size()));
        // Two triangles that share the diagonal from corner 0 to corner 2.
        const std::uint32_t triangles[6] = {0, 1, 2, 0, 2, 3};
        const QByteArray indices(reinterpret_cast<const char *>(triangles), sizeof triangles);
        addBlock(arrays, r, RecOutlineIndices, indices);
        put(r.data(), RecOutlineIndexBytes, std::int32_t(indices.size()));
        const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            // Corners are pairs of doubles, hence 16 bytes from one to the next and 8 from x to y.
            put(r.data(), RecCorners + 16 * k, unit[k][0]);
            put(r.data(), RecCorners + 16 * k + 8, unit[k][1]);
        }
        for (int e = 0; e < 2; ++e) {
            put(r.data(), RecEdgeFlags + 4 * e, std::int32_t(1));
            const double ramp[4][2] = {{0.8, 0}, {0.8, 1}, {1, 1}, {1, 0}};
            for (int k = 0; k < 4; ++k) {
                // Four corners of two doubles fill 64 bytes per edge. Edge 0 covers x from 0.8 to
                // 1 over the full height; edge 1 swaps the coordinates and covers y from 0.8 to 1
                // over the full width.
                put(r.data(), RecEdgeQuads + 64 * e + 16 * k, e ? ramp[k][1] : ramp[k][0]);
                put(r.data(), RecEdgeQuads + 64 * e + 16 * k + 8, e ? ramp[k][0] : ramp[k][1]);
            }
        }
        put(r.data(), RecBlendGamma, 2.0f);
        put(r.data(), RecBlendCorrection, 0.5f);
        put(r.data(), RecBlendCurvature, 2.0f);
        records += r;
    }
    QByteArray header(kHeaderSize, '\0');
    put(header.data(), HeadSize, std::int32_t(kHeaderSize));
    put(header.data(), HeadOutputWidth, std::int32_t(kWidth));
    put(header.data(), HeadAreaCount, std::int32_t(kAreas));
    // Known only after all the areas have added their blocks: 3 + 16 x 3 = 51.
    put(header.data(), HeadBlockCount, std::int32_t(arrays.size()));
    QByteArray out = header + records;
    for (int i = 0; i < arrays.size(); ++i) {
        // Each block is preceded by its head size, index and byte count. The blocks follow in
        // array order, so these indices agree with the ones addBlock stored in the records. The
        // empty first three are written too, as heads alone.
        const std::int32_t head[3] = {kBlockHeaderSize, i, std::int32_t(arrays[i].size())};
        out.append(reinterpret_cast<const char *>(head), sizeof head);
        out += arrays[i];
    }
    return out;
}

Scene &scene()
{
    static Scene s;
    // Only a completed set-up is reused. After a failed one, the next call tries again from the
    // start.
    if (s.ready)
        return s;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return s;
    const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                              GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, None};
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    if (!configs || !count)
        return s;
    GLXContext context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    // The pbuffer exists only so that the context can be made current. Drawing goes to the
    // framebuffer object's 1280 x 720 texture, so 16 x 16 is enough.
    const int surface[] = {GLX_PBUFFER_WIDTH, 16, GLX_PBUFFER_HEIGHT, 16, None};
    GLXPbuffer pbuffer = glXCreatePbuffer(display, configs[0], surface);
    if (!glXMakeContextCurrent(display, pbuffer, pbuffer, context))
        return s;
    // Shaders can be built only with a current context, so the renderer comes after
    // glXMakeContextCurrent.
    s.render = std::make_unique<plugin::FFGLRender>();
    s.render->initShaders();
    const GLEntryPoints *gl = plugin::BaseRender::functions();
    glGenTextures(1, &s.hostTexture);
    glBindTexture(GL_TEXTURE_2D, s.hostTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl->glGenFramebuffersEXT(1, &s.hostFbo);
    gl->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, s.hostFbo);
    gl->glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, s.hostTexture, 0);
    QByteArray pixels(kWidth * kHeight * 4, '\x80');
    glGenTextures(1, &s.input);
    glBindTexture(GL_TEXTURE_2D, s.input);
    // The default minifying filter expects mipmaps. This texture has a single level and would be
    // incomplete, and so not sampled properly, without the change.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.constData());
    glBindTexture(GL_TEXTURE_2D, 0);
    glViewport(0, 0, kWidth, kHeight);
    s.render->setSize(QSize(kWidth, kHeight));
    s.render->setViewport(QRect(0, 0, kWidth, kHeight));
    s.data = std::make_unique<RenderData>(QStringLiteral("bench"));
    s.data->recievedData(buildScene());
    // Ready only if all 16 areas came back from the decoder, so a scene decoded in part is not
    // timed.
    s.ready = s.data->readAreas().size() == kAreas;
    return s;
}

void FFGLRenderFrame(benchmark::State &state)
{
    Scene &s = scene();
    if (!s.ready) {
        state.SkipWithError("no GL display");
        return;
    }
    plugin::FrameInput frame;
    frame.scene = s.data.get();
    frame.inputTexture = s.input;
    frame.hostFramebuffer = s.hostFbo;
    for (auto _ : state) {
        s.render->renderFrame(frame);
        // Waits until the GPU is done. Without it the loop would time little more than the queuing
        // of commands.
        glFinish();
    }
}
BENCHMARK(FFGLRenderFrame)->Unit(benchmark::kMillisecond);

// The same meshes with the input texture only: no masks, blends or colour program.
void BareMeshDraw(benchmark::State &state)
{
    Scene &s = scene();
    if (!s.ready) {
        state.SkipWithError("no GL display");
        return;
    }
    const GLEntryPoints *gl = plugin::BaseRender::functions();
    for (auto _ : state) {
        gl->glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, s.hostFbo);
        glViewport(0, 0, kWidth, kHeight);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, s.input);
        // Held while the areas are read and drawn, and released at the end of each iteration, so
        // the next one can lock again.
        QMutexLocker lock(&s.data->mutex());
        for (const DecodedArea &a : s.data->readAreas())
            s.render->drawMesh(get<std::uint32_t>(a.record, RecVertexBuffer), get<std::uint32_t>(a.record, RecIndexBuffer),
                               get<std::int32_t>(a.record, RecQuality + 4));
        glFinish();
    }
}
BENCHMARK(BareMeshDraw)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main. No Qt application object is made here, unlike in the device benchmarks.
BENCHMARK_MAIN();
