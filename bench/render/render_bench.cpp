// Frame time of the master renderer drawing a project of image slices at
// 1920 x 1080, against a plain program that draws the same slice meshes
// with the same texture and no processing. Run on an X display:
// xvfb-run -a build/bin/render_bench --benchmark_repetitions=5
#include "geometry/area.h"
#include "geometry/arearenderstate.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "geometry/vectormask.h"
#include "project/project.h"
#include "render/kovraopenglfunctions.h"
#include "render/masterrender.h"
#include "core/workcontext.h"
#include "support/median.h"

#include <QApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// A slice showing a still image: the record an image source gives it.
class ImageSlice : public Area
{
public:
    ImageSlice(WorkContext *context, GLuint texture, float gamma) : Area(context, 4), m_texture(texture), m_gamma(gamma)
    {
    }
    const void *renderState() const override
    {
        m_copy = renderRecord();
        m_copy.inputCount = 1;
        m_copy.inputs[0].texture = m_texture;
        m_copy.inputs[0].target = GL_TEXTURE_2D;
        m_copy.inputs[0].width = 1280;
        m_copy.inputs[0].height = 720;
        m_copy.inputs[0].level = 1;
        m_copy.gamma = m_gamma;
        return &m_copy;
    }

private:
    GLuint m_texture;
    float m_gamma;
    mutable AreaRenderState m_copy;
};

struct Scene
{
    QOpenGLContext context;
    QOffscreenSurface surface;
    KovraOpenGLFunctions f;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    std::unique_ptr<WorkContext> work;
    std::unique_ptr<Project> project;
    std::unique_ptr<MasterRender> render;
    std::unique_ptr<QOpenGLShaderProgram> plain, plainGamma, plainCoverage;
    GLuint texture = 0;
    // The visible part of every masked slice, one byte per target pixel.
    GLuint coverage = 0;
    int coverageSlices = -1;
    bool ok = false;

    // Every GL object goes in the context that made it, while it is current.
    ~Scene()
    {
        if (!context.makeCurrent(&surface))
            return;
        render.reset();
        project.reset();
        if (work)
            work->setProject(nullptr);
        work.reset();
        plain.reset();
        plainGamma.reset();
        plainCoverage.reset();
        if (texture)
            f.glDeleteTextures(1, &texture);
        if (coverage)
            f.glDeleteTextures(1, &coverage);
        fbo.reset();
        context.doneCurrent();
    }

    Scene()
    {
        if (!context.create())
            return;
        surface.setFormat(context.format());
        surface.create();
        if (!context.makeCurrent(&surface))
            return;
        f.initFramebufferFunctions(false);
        fbo = std::make_unique<QOpenGLFramebufferObject>(kWidth, kHeight);
        registerProcessorPrototype(new PerspectiveCorrector);
        MapPrimitive::initMeshTables(context.functions());
        work = std::make_unique<WorkContext>([](const QString &, const QVariant &v) { return v; });
        project = std::make_unique<Project>(work.get(), QString());
        work->setProject(project.get());
        project->setTargetSize(QSize(kWidth, kHeight));
        project->setShowMode(true); // the output as the audience sees it
        render = std::make_unique<MasterRender>(project.get(), nullptr,
                                                [](const QString &, const QVariant &v) { return v; });
        render->initializeGL(MasterRenderTarget::forSurface(&context, &surface));
        plain = std::make_unique<QOpenGLShaderProgram>();
        plain->addShaderFromSourceCode(QOpenGLShader::Vertex,
                                      "#version 120\nvarying vec2 t;\nvoid main() {\n"
                                      "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                                      "  t = gl_MultiTexCoord0.xy;\n}\n");
        plain->addShaderFromSourceCode(QOpenGLShader::Fragment,
                                      "#version 120\nuniform sampler2D tex;\nvarying vec2 t;\n"
                                      "void main() { gl_FragColor = texture2D(tex, t); }\n");
        plain->link();
        // The same with the gamma step the slice program makes.
        plainGamma = std::make_unique<QOpenGLShaderProgram>();
        plainGamma->addShaderFromSourceCode(QOpenGLShader::Vertex, plain->shaders().at(0)->sourceCode());
        plainGamma->addShaderFromSourceCode(QOpenGLShader::Fragment,
                                           "#version 120\nuniform sampler2D tex;\nuniform float gamma;\n"
                                           "varying vec2 t;\nvoid main() {\n  vec4 c = texture2D(tex, t);\n"
                                           "  gl_FragColor = vec4(pow(max(c.rgb, vec3(0.0)), vec3(gamma)), c.a);\n}\n");
        plainGamma->link();
        // The floor of a masked slice: the plain program multiplied by a
        // coverage texture read at the output position.
        plainCoverage = std::make_unique<QOpenGLShaderProgram>();
        plainCoverage->addShaderFromSourceCode(QOpenGLShader::Vertex,
                                              "#version 120\nvarying vec2 t;\nvarying vec2 s;\nvoid main() {\n"
                                              "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                                              "  t = gl_MultiTexCoord0.xy;\n  s = gl_Vertex.xy;\n}\n");
        plainCoverage->addShaderFromSourceCode(QOpenGLShader::Fragment,
                                              "#version 120\nuniform sampler2D tex;\nuniform sampler2D cover;\n"
                                              "varying vec2 t;\nvarying vec2 s;\n"
                                              "void main() { gl_FragColor = texture2D(tex, t) * texture2D(cover, s).r; }\n");
        plainCoverage->link();
        QImage img(1280, 720, QImage::Format_RGBA8888);
        img.fill(QColor(120, 80, 200));
        f.glGenTextures(1, &texture);
        f.glBindTexture(GL_TEXTURE_2D, texture);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width(), img.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                       img.constBits());
        f.glBindTexture(GL_TEXTURE_2D, 0);
        ok = plain->isLinked() && plainGamma->isLinked() && plainCoverage->isLinked() && render->isInitializedGL() && BaseRender::program(BaseRender::AreaProgram);
    }

    // n slices tiling the frame in a grid, each with a vector mask on its
    // output when asked (or every other one).
    void build(int n, bool masked = false, float gamma = 1.1f, bool everyOther = false)
    {
        project->clear();
        int side = 1;
        while (side * side < n)
            ++side;
        for (int i = 0; i < n; ++i) {
            const double d = 1.0 / side, x0 = (i % side) * d, y0 = (i / side) * d;
            auto *a = new ImageSlice(work.get(), texture, gamma);
            a->setOutputCorners({x0, y0 + d}, {x0 + d, y0 + d}, {x0 + d, y0}, {x0, y0});
            a->applyCornerParameters(false);
            if (masked && !(everyOther && i % 2 == 1)) {
                auto *mask = new VectorMask(a, VectorMask::OutputMap);
                for (QPointF p : {QPointF(x0 + d / 4, y0 + d / 4), QPointF(x0 + 3 * d / 4, y0 + d / 4),
                                  QPointF(x0 + 3 * d / 4, y0 + 3 * d / 4), QPointF(x0 + d / 4, y0 + 3 * d / 4)})
                    mask->appendPoint(FigurePoint(p));
                a->outputVectorMasks() << mask;
                a->invalidateGeometry();
            }
            project->addPrimitive(a);
        }
        project->updatePrimitivesGeometry();
    }
};

// The coverage of the masks build() gives n slices: the middle half of each
// grid cell on both axes (the whole of an unmasked one's).
void makeCoverage(Scene &s, int n, bool everyOther = false)
{
    const int key = everyOther ? -n : n;
    if (s.coverageSlices == key)
        return;
    int side = 1;
    while (side * side < n)
        ++side;
    QImage cover(kWidth, kHeight, QImage::Format_Grayscale8);
    cover.fill(0);
    for (int i = 0; i < n; ++i) {
        const double d = 1.0 / side, x0 = (i % side) * d, y0 = (i / side) * d;
        const double inset = everyOther && i % 2 == 1 ? 0 : d / 4;
        const int left = int(std::lround((x0 + inset) * kWidth));
        const int right = int(std::lround((x0 + d - inset) * kWidth));
        const int bottom = int(std::lround((y0 + inset) * kHeight));
        const int top = int(std::lround((y0 + d - inset) * kHeight));
        for (int y = bottom; y < top; ++y)
            std::fill(cover.scanLine(y) + left, cover.scanLine(y) + right, uchar(255));
    }
    if (!s.coverage)
        s.f.glGenTextures(1, &s.coverage);
    s.f.glBindTexture(GL_TEXTURE_2D, s.coverage);
    s.f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    s.f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    s.f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    s.f.glTexImage2D(GL_TEXTURE_2D, 0, 0x8229 /* R8 */, kWidth, kHeight, 0, 0x1903 /* RED */, GL_UNSIGNED_BYTE,
                     cover.constBits());
    s.f.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    s.f.glBindTexture(GL_TEXTURE_2D, 0);
    s.coverageSlices = key;
}

// Made on first use, destroyed by main() while the application still runs.
std::unique_ptr<Scene> theScene;

Scene &scene()
{
    if (!theScene)
        theScene = std::make_unique<Scene>();
    return *theScene;
}

// The slices with the plain program, with its gamma step when `gamma` is
// not 0, or multiplied by the mask coverage when `covered`.
void drawPlain(Scene &s, float gamma = 0, bool covered = false)
{
    s.f.glBindFramebuffer(GL_FRAMEBUFFER, s.fbo->handle());
    s.f.glViewport(0, 0, kWidth, kHeight);
    s.f.glClearColor(0, 0, 0, 1);
    s.f.glClear(GL_COLOR_BUFFER_BIT);
    // Its own state: the master renderer leaves blending on.
    s.f.glDisable(GL_BLEND);
    s.f.glMatrixMode(GL_PROJECTION);
    s.f.glLoadIdentity();
    s.f.glOrtho(0, 1, 0, 1, -1, 1);
    s.f.glMatrixMode(GL_MODELVIEW);
    s.f.glLoadIdentity();
    QOpenGLShaderProgram *program = covered ? s.plainCoverage.get() : gamma != 0 ? s.plainGamma.get() : s.plain.get();
    program->bind();
    if (gamma != 0 && !covered)
        program->setUniformValue("gamma", gamma);
    if (covered) {
        program->setUniformValue("tex", 0);
        program->setUniformValue("cover", 1);
        s.f.glActiveTexture(GL_TEXTURE1);
        s.f.glBindTexture(GL_TEXTURE_2D, s.coverage);
    }
    s.f.glActiveTexture(GL_TEXTURE0);
    s.f.glBindTexture(GL_TEXTURE_2D, s.texture);
    s.f.glEnableClientState(GL_VERTEX_ARRAY);
    s.f.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    for (MapPrimitive *p : s.project->areas(false)) {
        const auto *r = static_cast<const AreaRenderState *>(p->renderState());
        s.f.glBindBuffer(GL_ARRAY_BUFFER, r->vertexBuffer);
        s.f.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->indexBuffer);
        s.f.glVertexPointer(2, GL_FLOAT, 16, nullptr);
        s.f.glTexCoordPointer(2, GL_FLOAT, 16, reinterpret_cast<const void *>(8));
        s.f.glDrawElements(GL_TRIANGLE_STRIP, r->indexCount, GL_UNSIGNED_INT, nullptr);
    }
    s.f.glBindBuffer(GL_ARRAY_BUFFER, 0);
    s.f.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    s.f.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    s.f.glDisableClientState(GL_VERTEX_ARRAY);
    if (covered) {
        s.f.glActiveTexture(GL_TEXTURE1);
        s.f.glBindTexture(GL_TEXTURE_2D, 0);
        s.f.glActiveTexture(GL_TEXTURE0);
    }
    program->release();
}

void run(benchmark::State &state, bool master, bool masked = false, float gamma = 1.1f)
{
    Scene &s = scene();
    if (!s.ok) {
        state.SkipWithError("no GL context or programs");
        return;
    }
    s.build(int(state.range(0)), masked, gamma);
    for (auto _ : state) {
        if (master)
            s.render->renderToScreen(QSize(kWidth, kHeight), s.fbo->handle(), 0);
        else
            drawPlain(s);
        s.f.glFinish();
    }
    state.counters["slices"] = double(state.range(0));
}

void BM_MasterRenderer(benchmark::State &state) { run(state, true); }
void BM_PlainQuads(benchmark::State &state) { run(state, false); }
void BM_MasterRendererMasked(benchmark::State &state) { run(state, true, true); }
// Colour settings that change nothing (gamma 1): the slice program is then
// as short as the plain one's.
void BM_MasterRendererNeutralColour(benchmark::State &state) { run(state, true, false, 1.0f); }

// The pair frame by frame in one run, so that a busy machine slows both
// alike: one master frame, then one plain frame of the same slices. The
// counters hold each one's median frame time and their ratio.
void pairedFrames(benchmark::State &state, bool masked, float gamma, bool plainGamma = false, bool everyOther = false)
{
    Scene &s = scene();
    if (!s.ok) {
        state.SkipWithError("no GL context or programs");
        return;
    }
    s.build(int(state.range(0)), masked, gamma, everyOther);
    if (masked)
        makeCoverage(s, int(state.range(0)), everyOther);
    std::vector<double> master, plain;
    auto timed = [&s](std::vector<double> &into, auto draw) {
        const auto start = std::chrono::steady_clock::now();
        draw();
        s.f.glFinish();
        into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    };
    for (auto _ : state) {
        timed(master, [&] { s.render->renderToScreen(QSize(kWidth, kHeight), s.fbo->handle(), 0); });
        timed(plain, [&] { drawPlain(s, plainGamma ? gamma : 0.0f, masked); });
    }
    const double m = kovra::bench::median(master), p = kovra::bench::median(plain);
    state.counters["master_ms"] = m;
    state.counters["plain_ms"] = p;
    state.counters["ratio"] = p > 0 ? m / p : 0;
    state.counters["slices"] = double(state.range(0));
}

void BM_MasterAgainstPlain(benchmark::State &state) { pairedFrames(state, false, 1.1f); }
void BM_MasterNeutralAgainstPlain(benchmark::State &state) { pairedFrames(state, false, 1.0f); }
// Against the plain program multiplied by a coverage texture of the same
// masks; neutral colour, so that only the mask path differs.
void BM_MasterMaskedAgainstPlain(benchmark::State &state) { pairedFrames(state, true, 1.0f); }
// Masked slices next to unmasked ones.
void BM_MasterHalfMaskedAgainstPlain(benchmark::State &state) { pairedFrames(state, true, 1.0f, false, true); }
// Both programs raise the colour to the gamma: what is left is the
// renderer's own cost.
void BM_MasterAgainstPlainGamma(benchmark::State &state) { pairedFrames(state, false, 1.1f, true); }

BENCHMARK(BM_MasterAgainstPlain)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_MasterAgainstPlainGamma)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_MasterNeutralAgainstPlain)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_MasterMaskedAgainstPlain)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_MasterHalfMaskedAgainstPlain)->Arg(4)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Each count's pair side by side; --benchmark_enable_random_interleaving
// mixes the repetitions of all of them.
BENCHMARK(BM_MasterRenderer)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainQuads)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MasterRenderer)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainQuads)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MasterRenderer)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainQuads)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MasterRendererMasked)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MasterRendererNeutralColour)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    theScene.reset();
    return 0;
}
