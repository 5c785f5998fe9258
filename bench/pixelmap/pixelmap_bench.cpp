// Sampling sensors on the GPU against reading the whole output back and
// picking the same texels on the CPU, and the frame pump's render-thread
// time against evaluating its view states directly. Run on an X display:
// LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a build/bench/pixelmap_bench
#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/sensor.h"
#include "project/project.h"
#include "core/workcontext.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

class PointSensor : public Sensor
{
public:
    PointSensor(WorkContext *wc, int count) : Sensor(wc)
    {
        m_nodes.resize(count);
        for (int k = 0; k < count; ++k)
            m_nodes[k].position = QPointF(((k * 7919) % 1000) / 1000.0, ((k * 104729) % 1000) / 1000.0);
    }
    int sampleMode() const override { return 0; }
    bool updateGeometry() override
    {
        clearGeometryDirty();
        return false;
    }
};

struct Rig
{
    QOpenGLContext context;
    QOffscreenSurface surface;
    std::unique_ptr<QOpenGLFramebufferObject> frame;
    QTemporaryDir home;
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    std::unique_ptr<Project> project;

    Rig()
    {
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        context.create();
        surface.setFormat(context.format());
        surface.create();
        context.makeCurrent(&surface);
        frame = std::make_unique<QOpenGLFramebufferObject>(kWidth, kHeight);
        project = std::make_unique<Project>(&wc, QString());
        wc.setProject(project.get());
    }
    ~Rig() { wc.setProject(nullptr); }
    SamplingInput input() const { return {frame->texture(), GL_TEXTURE_2D, frame->size()}; }
};

// Ended by main while the application and its display are still there: a
// GL context left to the exit handlers ends on a closed X connection.
std::unique_ptr<Rig> &rigSlot()
{
    static std::unique_ptr<Rig> r;
    return r;
}

Rig &rig()
{
    std::unique_ptr<Rig> &r = rigSlot();
    if (!r)
        r = std::make_unique<Rig>();
    return *r;
}

PointSensor *newSensor(int count)
{
    auto *s = new PointSensor(&rig().wc, count);
    rig().project->addPrimitive(s);
    return s;
}

void BM_GpuSampling(benchmark::State &state)
{
    PointSensor *sensor = newSensor(int(state.range(0)));
    PixelMappingViewState view(sensor->id(), nullptr, nullptr);
    QOpenGLFunctions *f = rig().context.functions();
    for (auto _ : state) {
        view.evaluate(rig().project.get(), rig().input());
        f->glFinish();
    }
    benchmark::DoNotOptimize(view.samples().constData());
    rig().project->removeElements({sensor->id()});
}
BENCHMARK(BM_GpuSampling)->Arg(64)->Arg(4096)->Arg(65536)->Arg(262144)->Unit(benchmark::kMicrosecond);

// One bare read-back of the whole frame, then the same texels picked.
void BM_ReadBackAndPick(benchmark::State &state)
{
    PointSensor *sensor = newSensor(int(state.range(0)));
    QOpenGLFunctions *f = rig().context.functions();
    std::vector<quint32> pixels(size_t(kWidth) * kHeight);
    std::vector<quint32> picked(size_t(sensor->nodeCount()));
    rig().frame->bind();
    for (auto _ : state) {
        f->glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        const QVector<SensorNode> &nodes = sensor->nodes();
        for (int k = 0; k < nodes.size(); ++k) {
            const int x = qBound(0, int(nodes[k].position.x() * kWidth), kWidth - 1);
            const int y = qBound(0, int(nodes[k].position.y() * kHeight), kHeight - 1);
            picked[size_t(k)] = pixels[size_t(y) * kWidth + size_t(x)];
        }
        benchmark::DoNotOptimize(picked.data());
    }
    rig().frame->release();
    rig().project->removeElements({sensor->id()});
}
BENCHMARK(BM_ReadBackAndPick)->Arg(64)->Arg(4096)->Arg(65536)->Arg(262144)->Unit(benchmark::kMicrosecond);

// The window's render-thread step with n sensors of m points each (skip
// counter, framebuffer save and restore, views mutex, the wake-up). 512
// sensors of 170 points are the pixels of 512 DMX universes, which must fit
// in one universe's frame (22.7 ms).
void BM_ProcessFrame(benchmark::State &state)
{
    QList<int> ids;
    for (int i = 0; i < state.range(0); ++i)
        ids << newSensor(int(state.range(1)))->id();
    auto form = std::make_unique<PixelMappingForm>(&rig().wc);
    form->reloadFromProject();
    QOpenGLFunctions *f = rig().context.functions();
    for (auto _ : state) {
        form->processFrame(rig().frame.get());
        f->glFinish();
    }
    form.reset();
    rig().project->removeElements(ids);
    state.counters["pixels"] = double(state.range(0) * state.range(1));
}
BENCHMARK(BM_ProcessFrame)
    ->Args({1, 64})->Args({16, 64})->Args({128, 64})
    ->Args({1, 170})->Args({64, 170})->Args({128, 170})->Args({256, 170})->Args({512, 170})
    ->Unit(benchmark::kMicrosecond);

void BM_EvaluateStates(benchmark::State &state)
{
    QList<int> ids;
    std::vector<std::unique_ptr<PixelMappingViewState>> views;
    for (int i = 0; i < state.range(0); ++i) {
        ids << newSensor(64)->id();
        views.push_back(std::make_unique<PixelMappingViewState>(ids.last(), nullptr, nullptr));
    }
    QOpenGLFunctions *f = rig().context.functions();
    for (auto _ : state) {
        for (auto &v : views)
            v->evaluate(rig().project.get(), rig().input());
        f->glFinish();
    }
    views.clear();
    rig().project->removeElements(ids);
}
BENCHMARK(BM_EvaluateStates)->Arg(1)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    rigSlot().reset();
    return 0;
}
