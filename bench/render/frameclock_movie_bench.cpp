// The frame clock while a movie plays on four slices: the render loop, forced
// to 60 Hz and paced by the wait it picks itself when no output window swaps,
// takes the movie's frames and draws the project with the master renderer into
// a W x H framebuffer of a context on its own thread, as the output window
// does. Counters: the frame interval's mean, standard deviation and worst
// deviation from 1/60 s over 600 frames, and the mean and worst render time.
// Run on an X display, Mesa's renderer single-threaded as in the other frame
// benchmarks:
//   LP_NUM_THREADS=0 xvfb-run -a build/bench/frameclock_movie_bench
// KOVRA_BENCH_CLIP names a clip to play instead of the generated 1080p one.
#include "geometry/area.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "render/masterrender.h"
#include "render/precisetimer.h"
#include "core/workcontext.h"
#include "sources/moviesourceffmpeg.h"
#include "../platform/avplayer/ffmpeg_reference.h"

#include "support/offscreengl.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kFrames = 600;

QVariant fallbackOnly(const QString &, const QVariant &fallback) { return fallback; }

using RootGL = OffscreenGL;
RootGL *g_root = nullptr;

// The loop's side: its own context, shared with the root, and what it draws.
struct Output
{
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<MasterRender> render;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    QMutex mutex;
    std::vector<qint64> starts;
    std::vector<double> renderMs;
};

void BM_FrameClockWithMovieOnFourSlices(benchmark::State &state)
{
    RootGL &root = *g_root;
    if (!root.context.isValid()) {
        state.SkipWithError("no OpenGL context (run under an X display)");
        return;
    }
    const QSize size(int(state.range(0)), int(state.range(1)));
    registerProcessorPrototype(new PerspectiveCorrector);
    MapPrimitive::initMeshTables(root.context.functions());
    const QString clip = kovra::bench::clipPath();
    for (auto _ : state) {
        WorkContext work(fallbackOnly);
        work.setSharedContext(&root.context);
        work.doResumeGUI();
        // Made first: the movie takes its clock from it and ticks with it.
        VSyncBasedClockController *controller = VSyncBasedClockController::instance(&work);

        Output out;
        out.surface.setFormat(root.context.format());
        out.surface.create();
        out.context.setFormat(root.context.format());
        out.context.setShareContext(&root.context);
        out.context.create();
        out.context.moveToThread(controller);

        auto project = std::make_unique<Project>(&work, QString());
        work.setProject(project.get());
        project->setTargetSize(size);
        project->setShowMode(true);

        // The slices hold it: the last one to let go deletes it.
        QPointer<MovieSourceFFmpeg> movie = new MovieSourceFFmpeg(&work, clip, QString());
        movie->setBehaviorAtEnd(AreaSource::Repeat);
        movie->load();
        QElapsedTimer wait;
        wait.start();
        while (!(movie->isLoaded() && movie->isFirstFrameReady()) && wait.elapsed() < 20000) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        if (!movie->isFirstFrameReady()) {
            state.SkipWithError("the movie did not load");
            delete movie;
            break;
        }
        // Four slices, one a quarter of the output each.
        for (int i = 0; i < 4; ++i) {
            const double x0 = (i % 2) * 0.5, y0 = (i / 2) * 0.5;
            auto *a = new Area(&work, 4);
            a->setOutputCorners({x0, y0 + 0.5}, {x0 + 0.5, y0 + 0.5}, {x0 + 0.5, y0}, {x0, y0});
            a->applyCornerParameters(false);
            a->setSource(movie);
            project->addPrimitive(a);
        }
        project->updatePrimitivesGeometry();

        VSyncBasedClockController::OutputHooks hooks;
        hooks.makeCurrent = [&out] { return out.context.makeCurrent(&out.surface); };
        hooks.screenRefreshRate = [] { return 60.0; };
        hooks.updateSourceInputs = [&project] {
            for (MapPrimitive *slice : project->areas(false))
                if (auto *area = qobject_cast<Area *>(slice))
                    area->updateSourceInputs();
        };
        hooks.renderFrame = [&] {
            const qint64 start = kovra::preciseTimeMicroseconds();
            // The frame that makes the renderer (and compiles its programs)
            // is not one of the show's frames: timing starts with the next.
            const bool first = !out.render;
            if (first) {
                out.render = std::make_unique<MasterRender>(project.get(), nullptr, fallbackOnly);
                out.render->initializeGL(MasterRenderTarget::forSurface(&out.context, &out.surface));
                out.fbo = std::make_unique<QOpenGLFramebufferObject>(size);
            }
            out.render->renderToScreen(size, out.fbo->handle(), 0);
            out.context.functions()->glFinish();
            if (first)
                return;
            QMutexLocker lock(&out.mutex);
            if (int(out.starts.size()) <= kFrames) {
                out.starts.push_back(start);
                out.renderMs.push_back((kovra::preciseTimeMicroseconds() - start) / 1000.0);
            }
        };
        hooks.releaseGL = [&out] {
            out.context.makeCurrent(&out.surface);
            out.render.reset();
            out.fbo.reset();
            out.context.doneCurrent();
        };
        controller->setOutputHooks(hooks);
        controller->setForceFrameRate(true);
        movie->start(ActionReason::Auto);
        controller->start();
        // The main thread goes on with its events: the sources' queued work.
        wait.restart();
        auto frames = [&out] {
            QMutexLocker lock(&out.mutex);
            return int(out.starts.size());
        };
        while (frames() <= kFrames && wait.elapsed() < 60000) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        // Stops the loop, which lets its GL objects go on its own thread.
        VSyncBasedClockController::destroyInstance();
        movie->stop(ActionReason::Auto);
        project->clear();
        work.setProject(nullptr);
        project.reset();
        delete movie; // when a slice did not
        if (int(out.starts.size()) <= kFrames) {
            state.SkipWithError("the loop did not draw 600 frames within a minute");
            break;
        }
        double sum = 0, sq = 0, worst = 0, renderSum = 0, renderWorst = 0;
        for (int i = 1; i <= kFrames; ++i) {
            const double ms = (out.starts[i] - out.starts[i - 1]) / 1000.0;
            sum += ms;
            sq += ms * ms;
            worst = std::max(worst, std::abs(ms - 1000.0 / 60.0));
            renderSum += out.renderMs[i];
            renderWorst = std::max(renderWorst, out.renderMs[i]);
        }
        const double mean = sum / kFrames;
        state.counters["mean_ms"] = mean;
        state.counters["stddev_ms"] = std::sqrt(std::max(0.0, sq / kFrames - mean * mean));
        state.counters["worst_dev_ms"] = worst;
        state.counters["render_mean_ms"] = renderSum / kFrames;
        state.counters["render_worst_ms"] = renderWorst;
    }
}
// The full-HD output, and a quarter of it where the software renderer keeps
// within the frame.
BENCHMARK(BM_FrameClockWithMovieOnFourSlices)
    ->Args({1920, 1080})
    ->Args({960, 540})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    {
        RootGL root;
        g_root = &root;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_root = nullptr;
    }
    return 0;
}
