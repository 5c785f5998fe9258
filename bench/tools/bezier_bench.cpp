// The two bezier agents' canvas work (prepare and paintTopLayer of the area
// and mask bezier agents) over 1000 slices, each with one curved output
// mask, side by side with the canvas paint of the same project under the
// move tool (no agent). Run on an X display:
// xvfb-run -a build/bench/bezier_bench --benchmark_repetitions=5
#include "app/startupenvironment.h"
#include "app/style/appstyle.h"
#include "canvashost.h"
#include "geometry/area.h"
#include "geometry/processor.h"
#include "geometry/splineedgefx.h"
#include "geometry/vectormask.h"
#include "project/projectslices.h"
#include "render/canvas/glcanvas.h"
#include "render/masterrender.h"
#include "tools/areabeziertool.h"
#include "tools/maskbeziertool.h"
#include "tools/toolscontroller.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kWidth = 1280, kHeight = 720;
// 40 x 25 gives the 1000 slices.
constexpr int kColumns = 40, kRows = 25;

struct Scene : CanvasHost
{
    std::unique_ptr<MasterRender> master;
    ToolsController *controller = nullptr;
    AreaBezierTool areaTool;
    MaskBezierTool maskTool;
    bool withAgents = false;

    Scene()
        : CanvasHost(QString(), QSize(kWidth, kHeight), [this](QOpenGLContext *) {
              // This writes to master, a member constructed after the CanvasHost base, so it must
              // not run before the base constructor has returned.
              master = std::make_unique<MasterRender>(project, nullptr);
              context.setMasterRender(master.get());
              master->initializeGL(MasterRenderTarget::forWidget(canvas->glCanvas()));
          })
    {
        registerProcessorPrototype(new SplineEdgeFx);
        show();
        // Forces a full paint now, so that first-time GL setup is done before the agents are
        // connected and the benchmarks start.
        canvas->glCanvas()->grabFramebuffer();
        // The agents reach the project and canvas through the controller; no
        // tool is current, so the canvas paints as under the move tool.
        controller = new ToolsController(&context, nullptr, nullptr, nullptr, nullptr, nullptr);
        areaTool.init(controller);
        maskTool.init(controller);
        // Both handlers stay connected in every run and look at withAgents on each paint. The two
        // canvas benchmarks thus differ only in the agents' work, not in signal overhead.
        QObject::connect(canvas, &Canvas::preparePaint, [this] {
            if (withAgents) {
                areaTool.agent->prepare();
                maskTool.agent->prepare();
            }
        });
        QObject::connect(canvas, &Canvas::paintTopLayer, [this](QPainter *painter) {
            if (withAgents) {
                areaTool.agent->paintTopLayer(painter);
                maskTool.agent->paintTopLayer(painter);
            }
        });
        QList<MapPrimitive *> slices;
        const double w = 1.0 / kColumns, h = 1.0 / kRows;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                auto *a = new Area(&context, 4);
                // A cell is 0.025 x 0.04 and the slice fills 90% of it each way, so the first one
                // spans (0, 0) to (0.0225, 0.036) and slices never touch.
                const double x0 = c * w, x1 = x0 + w * 0.9, y0 = r * h, y1 = y0 + h * 0.9;
                // Output and input corners are listed in the same order, starting at low x and
                // high y, so the image is neither flipped nor turned.
                a->setOutputCornerParameters({{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}});
                a->setInputCornerParameters({{0, 1}, {1, 1}, {1, 0}, {0, 0}});
                a->applyCornerParameters(false);
                a->applyCornerParameters(true);
                auto *mask = new VectorMask(a, VectorMask::OutputMap);
                // The four points go round the square in order; a crossed order would make the
                // outline intersect itself.
                for (QPointF p : {QPointF(0.2, 0.8), QPointF(0.8, 0.8), QPointF(0.8, 0.2), QPointF(0.2, 0.2)}) {
                    FigurePoint point(p);
                    point.segments = 1;
                    mask->appendPoint(point);
                }
                // Done after all four points are in, so point 0 has both its neighbours. Only this
                // point is smoothed, which gives the mask its curve.
                mask->smoothPoint(0, FigurePoint::Bezier2);
                a->outputVectorMasks().append(mask);
                slices << a;
            }
        // All slices go in with one call rather than 1000 separate project changes.
        project->addPrimitives(slices);
        // Lets events queued by the additions be handled here instead of inside the first timed
        // paint.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        canvas->fitAll();
        // The first agent paint gives every slice its spline processor.
        withAgents = true;
        canvas->glCanvas()->grabFramebuffer();
        withAgents = false;
        canvas->glCanvas()->grabFramebuffer();
        // paint() asks for the current context before its own makeCurrent call, so the constructor
        // has to leave one current.
        canvas->glCanvas()->makeCurrent();
    }
};

Scene &scene()
{
    // Built on the first call, which must come after main has made the QApplication. It is never
    // deleted, so no widget is destroyed after the application object.
    static Scene *s = new Scene;
    return *s;
}

// Shared body of the two canvas benchmarks; agents decides whether the connected handlers do
// anything during paintView.
void paint(benchmark::State &state, bool agents)
{
    Scene &s = scene();
    s.withAgents = agents;
    QOpenGLFunctions *f = QOpenGLContext::currentContext()->functions();
    for (auto _ : state) {
        s.canvas->glCanvas()->makeCurrent();
        s.canvas->paintView();
        // Waits until the GL commands have been carried out, so the time covers the drawing and
        // not just its submission.
        f->glFinish();
    }
    s.withAgents = false;
    state.counters["slices"] = double(s.project->areas(false).size());
    // Handle counts as the last prepare left them. The move tool loop calls no prepare, so there
    // they come from earlier calls, at least the one in the scene's constructor.
    state.counters["areaHandles"] = double(s.areaTool.agent->handles.size());
    state.counters["maskHandles"] = double(s.maskTool.agent->handles.size());
}

void BM_CanvasPaintMoveTool(benchmark::State &state)
{
    paint(state, false);
}

void BM_CanvasPaintBezierAgents(benchmark::State &state)
{
    paint(state, true);
}

// The agents' own work alone, into a raster painter of the canvas size.
void BM_BezierAgentsOnly(benchmark::State &state)
{
    Scene &s = scene();
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The painter lives for one iteration, so its begin and end are timed with the agents'
        // work. No GL drawing is asked for here directly.
        QPainter painter(&target);
        s.areaTool.agent->prepare();
        s.areaTool.agent->paintTopLayer(&painter);
        s.maskTool.agent->prepare();
        s.maskTool.agent->paintTopLayer(&painter);
    }
}

BENCHMARK(BM_CanvasPaintMoveTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasPaintBezierAgents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BezierAgentsOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Mesa's software rasteriser reads this variable; 0 makes it draw on the calling thread, which
    // steadies the timings. It must be set before any GL context exists, and a value set by the
    // user wins.
    if (!qEnvironmentVariableIsSet("LP_NUM_THREADS"))
        qputenv("LP_NUM_THREADS", "0");
    kovra::prepareProcessEnvironment();
    QApplication app(argc, argv);
    kovra::loadStyleFonts();
    kovra::installProjectSliceHooks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
