// Frame time of the editor canvas against the master renderer for the same
// project at the same size: a 10 x 10 grid of image slices (painted handles)
// and a 32 x 32 grid (point markers). Run on an X display:
// xvfb-run -a build/bench/canvas_bench --benchmark_repetitions=5
// Also the hit test and one drag step of 100 corners on the 32 x 32 grid,
// beside a bare loop of pointer distances over the same 4096 corners, and the
// per-frame check that the entries still hold the corners.
#include "app/startupenvironment.h"
#include "app/style/appstyle.h"
#include "geometry/area.h"
#include "project/project.h"
#include "project/projectslices.h"
#include "params/widgets/uigraphicscache.h"
#include "render/canvas/canvas.h"
#include "render/canvas/glcanvas.h"
#include "render/masterrender.h"
#include "core/workcontext.h"
#include "canvashost.h"
#include "sources/imagesource.h"
#include "sources/sourcesfactory.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>

namespace {

// Times the editor canvas's painting, hit testing, dragging and entry check, and the master
// renderer on the same slices. The cases share one lazily built Scene: each asks useGrid() for its
// grid size, then prepares its entries or GL functions outside the timed loop. Slices, entries and
// selections therefore carry over from one case to the next until another grid size is requested.
// The GL cases end each pass with glFinish(), since otherwise they would time little more than
// queuing the commands.
constexpr int kWidth = 1280, kHeight = 720;

struct Scene : CanvasHost
{
    ImageSource *image = nullptr;
    std::unique_ptr<MasterRender> master;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    // Slices per side of the grid now in the project; 0 until the first useGrid().
    int grid = 0;

    // The main window's part: the master renderer in the canvas context.
    Scene()
        : CanvasHost(QString(), QSize(kWidth, kHeight), [this](QOpenGLContext *) {
              // CanvasHost has to keep this callback for later, not run it in its constructor:
              // master is a member of Scene and is constructed only after the base.
              master = std::make_unique<MasterRender>(project, nullptr);
              context.setMasterRender(master.get());
              master->initializeGL(MasterRenderTarget::forWidget(canvas->glCanvas()));
          })
    {
        show();
        // Grabbing renders the widget at once, so its GL side is set up before the image and
        // framebuffer below are made; the picture itself is dropped.
        canvas->glCanvas()->grabFramebuffer();
        QImage picture(kWidth, kHeight, QImage::Format_ARGB32);
        // A pattern that varies from pixel to pixel: at x = 300, y = 10 it gives red 44, green 10,
        // blue 38.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                picture.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
        image = addImage(QStringLiteral("picture"), picture);
        // Creating a framebuffer object needs a current context.
        canvas->glCanvas()->makeCurrent();
        target = std::make_unique<QOpenGLFramebufferObject>(kWidth, kHeight);
    }

    // Replaces the project's content with n x n slices, or does nothing if that grid is already
    // there. A rebuild does its slow, one-off work here, outside the timed loops, and leaves the
    // canvas context current.
    void useGrid(int n)
    {
        if (grid == n)
            return;
        grid = n;
        project->clear();
        QList<MapPrimitive *> slices;
        const double step = 1.0 / n;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                auto *a = new Area(&context, 4);
                // Each slice fills 0.9 of its cell, so neighbours share no corner. With n = 10,
                // column 1 runs from x = 0.1 to 0.19 and column 2 starts at 0.2.
                const double x0 = c * step, x1 = x0 + step * 0.9, y0 = r * step, y1 = y0 + step * 0.9;
                a->setOutputCornerParameters({{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}});
                // Input corners equal to the output corners: each slice shows the part of the
                // picture at its own place.
                a->setInputCornerParameters({{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}});
                a->applyCornerParameters(false);
                a->applyCornerParameters(true);
                a->setSource(image);
                slices << a;
            }
        project->addPrimitives(slices);
        // Gives events queued by the change three rounds to run before the view is fitted.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        canvas->fitAll();
        // One untimed frame, so the first paint of the new slices is not measured.
        canvas->glCanvas()->grabFramebuffer();
        canvas->glCanvas()->makeCurrent();
    }
};

Scene &scene()
{
    // Built on the first call, which comes after main() has made the QApplication. It is never
    // deleted, so no widget or GL destructor runs at exit, after the application has gone.
    static Scene *s = new Scene;
    return *s;
}

void BM_CanvasPaintView(benchmark::State &state)
{
    Scene &s = scene();
    s.useGrid(int(state.range(0)));
    QOpenGLFunctions *f = QOpenGLContext::currentContext()->functions();
    for (auto _ : state) {
        s.canvas->glCanvas()->makeCurrent();
        s.canvas->paintView();
        f->glFinish();
    }
    state.counters["slices"] = double(s.project->elements().size());
    state.counters["many"] = s.project->manyElements() ? 1 : 0;
    state.counters["labels"] = UIGraphicsCache::instance()->count();
}

void BM_MasterRenderToScreen(benchmark::State &state)
{
    Scene &s = scene();
    s.useGrid(int(state.range(0)));
    QOpenGLFunctions *f = QOpenGLContext::currentContext()->functions();
    for (auto _ : state) {
        s.canvas->glCanvas()->makeCurrent();
        // Timed on purpose as part of the frame, although the slices do not move between passes.
        s.project->updatePrimitivesGeometry();
        s.master->renderToScreen(QSize(kWidth, kHeight), s.target->handle());
        f->glFinish();
    }
    state.counters["slices"] = double(s.project->elements().size());
}

// The pointer in the middle of a slice: nothing is near, every entry is tried.
QPointF quietSpot(const Scene &s)
{
    // Slice 15 starts at 15 steps and is 0.9 wide, so its middle is at 15.45. On the 32 grid that
    // is 0.4828, between 0.46875 and 0.496875; a grid of 15 or fewer has no such slice.
    const double step = 1.0 / s.grid;
    return QPointF(15.45 * step, 15.45 * step);
}

void BM_PickPoint(benchmark::State &state)
{
    Scene &s = scene();
    s.useGrid(32);
    s.canvas->rebuildEditEntries(false);
    s.canvas->setPointerPosition(quietSpot(s));
    for (auto _ : state) {
        s.canvas->pickPoint();
        benchmark::DoNotOptimize(s.canvas->editSet().picked.size());
    }
    state.counters["corners"] = double(s.canvas->entries().size() * 4);
}

void BM_PointerDistanceFloor(benchmark::State &state)
{
    Scene &s = scene();
    s.useGrid(32);
    s.canvas->rebuildEditEntries(false);
    QVector<QPointF> corners;
    for (const CacheItem *e : s.canvas->entries())
        for (int i = 0; i < 4; ++i)
            corners << e->corners[i];
    // The entries' corners are in view coordinates, so the pointer is mapped once, before the
    // loop.
    const QPointF pointer = s.canvas->mapToView(quietSpot(s));
    for (auto _ : state) {
        int near = 0;
        for (const QPointF &c : corners)
            near += std::hypot(c.x() - pointer.x(), c.y() - pointer.y()) < 16;
        benchmark::DoNotOptimize(near);
    }
    state.counters["corners"] = double(corners.size());
}

void BM_DragStep100Corners(benchmark::State &state)
{
    Scene &s = scene();
    s.useGrid(32);
    s.canvas->rebuildEditEntries(false);
    EditSet &set = s.canvas->editSet();
    // The lists hold raw pointers, so the old ones are deleted before clear() drops them.
    qDeleteAll(set.selected);
    set.selected.clear();
    // All four corners of the first 25 entries, 100 points.
    for (int e = 0; e < 25; ++e)
        for (int i = 0; i < 4; ++i)
            set.selected.append(new PointRef{e, false, i});
    qDeleteAll(set.picked);
    set.picked.clear();
    // A separate object for entry 0, corner 0, which is also selected: each list deletes its own.
    set.picked.append(new PointRef{0, false, 0});
    s.canvas->rebuildPointHash();
    double sign = 1;
    for (auto _ : state) {
        // Back and forth, so the grid stays where it is.
        s.canvas->dragPoints(QPointF(sign * 1e-4, 0), false, true);
        sign = -sign;
    }
    state.counters["moved"] = double(set.selected.size());
    // Only picked is emptied; the selection stays until the next run deletes it.
    qDeleteAll(set.picked);
    set.picked.clear();
    s.canvas->finishPointEdit(s.canvas->pointsToMove());
}

// The check each frame makes whether some shape's corners moved under its
// entries: every corner of the 32 x 32 grid against its shape's outline.
void BM_EntriesOutOfDate(benchmark::State &state)
{
    Scene &s = scene();
    s.useGrid(32);
    // Entries built just now agree with their shapes, so the case timed is the one where nothing
    // moved.
    s.canvas->rebuildEditEntries(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.canvas->entriesOutOfDate());
    state.counters["corners"] = double(s.canvas->entries().size() * 4);
}

// Run in this order, the grid is built three times: 32 for the first four, 10 for the next pair,
// then 32 afresh for the last.
BENCHMARK(BM_PickPoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EntriesOutOfDate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointerDistanceFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DragStep100Corners)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CanvasPaintView)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MasterRenderToScreen)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanvasPaintView)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MasterRenderToScreen)->Arg(32)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Mesa's software renderer reads this when it starts, so it must be set before any context
    // exists. 0 turns its worker threads off; a value from the caller is kept.
    if (!qEnvironmentVariableIsSet("LP_NUM_THREADS"))
        qputenv("LP_NUM_THREADS", "0");
    kovra::prepareProcessEnvironment();
    QApplication app(argc, argv);
    // Qt needs the application object before fonts can be loaded.
    kovra::loadStyleFonts();
    kovra::installProjectSliceHooks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
