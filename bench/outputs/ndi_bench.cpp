// The NDI output's cost per frame at 1920 x 1080 with the in-process NDI
// loopback: sendFrame beside a bare synchronous glReadPixels of the same
// picture, and its row flip beside a memcpy of the same bytes.
#include "outputs/ndidestination.h"
#include "platform/ndiruntime.h"
#include "project/project.h"
#include "core/workcontext.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Holds the GL context, the picture to send and the project around it, shared by the benchmarks
// that need GL. The context stays current after construction, and the benchmarks rely on that.
struct Rig
{
    Rig()
    {
        surface.create();
        context.create();
        context.makeCurrent(&surface);
        // Creating a framebuffer object needs a current context, hence its place after
        // makeCurrent. It is bound for the clear so that the colour lands in it and not in the
        // surface.
        buffer = std::make_unique<QOpenGLFramebufferObject>(kWidth, kHeight);
        buffer->bind();
        context.functions()->glClearColor(0.8f, 0.2f, 0.3f, 1.f);
        context.functions()->glClear(GL_COLOR_BUFFER_BIT);
        buffer->release();
        work = std::make_unique<WorkContext>([](const QString &, const QVariant &fallback) { return fallback; });
        project = std::make_unique<Project>(work.get(), QString());
        work->setProject(project.get());
        project->setTargetSize(QSize(kWidth, kHeight));
        runtime->setConnections(1);
        kovra::platform::installNdiRuntime(runtime);
    }
    // The order matters. The context is made current so that the framebuffer's GL objects can be
    // freed, and the project is detached from the work context before it is deleted, so no stale
    // pointer remains there. The work context outlives the project that was built on it.
    ~Rig()
    {
        kovra::platform::installNdiRuntime(nullptr);
        context.makeCurrent(&surface);
        buffer.reset();
        work->setProject(nullptr);
        project.reset();
        work.reset();
        context.doneCurrent();
    }

    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> buffer;
    std::unique_ptr<WorkContext> work;
    std::unique_ptr<Project> project;
    // Keeps no frames: only the send's own cost is measured.
    struct Sink : kovra::platform::FakeNdiRuntime
    {
        void sendVideoAsyncV2(kovra::platform::NdiHandle, const kovra::platform::NdiVideoFrame &frame) override
        {
            benchmark::DoNotOptimize(frame.data[0]);
        }
    };
    // The initializer runs before the constructor's body, so the runtime already exists when the
    // body configures and installs it.
    std::shared_ptr<Sink> runtime = std::make_shared<Sink>();
};

// A global pointer rather than a static object, so that main decides when the rig ends.
std::unique_ptr<Rig> g_rig;

Rig &rig()
{
    if (!g_rig)
        g_rig = std::make_unique<Rig>();
    return *g_rig;
}

void BM_SendFrame(benchmark::State &state)
{
    Rig &r = rig();
    // The callback hands out the rig's framebuffer. It captures the rig by reference, which holds
    // because the rig lives until the end of main.
    NDIDestination destination(r.work.get(), [&r] { return r.buffer.get(); });
    destination.activate();
    for (auto _ : state)
        destination.sendFrame();
    // Waits for outstanding GL work before the destination is deactivated. It stands after the
    // loop and is not part of the measured time.
    r.context.functions()->glFinish();
    destination.deactivate();
    // Four bytes per pixel, so each frame counts as 1920 * 1080 * 4 = 8294400 bytes.
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
}
// Wall-clock time is used because waiting for the GPU takes little CPU time and would otherwise
// hardly show.
BENCHMARK(BM_SendFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareReadPixels(benchmark::State &state)
{
    Rig &r = rig();
    std::vector<uchar> pixels(size_t(kWidth) * kHeight * 4);
    // glReadPixels reads from the bound framebuffer, so the binding has to last for the whole
    // loop.
    r.buffer->bind();
    for (auto _ : state) {
        r.context.functions()->glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    r.buffer->release();
    state.SetBytesProcessed(state.iterations() * int64_t(pixels.size()));
}
BENCHMARK(BM_BareReadPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RowFlip(benchmark::State &state)
{
    // Both buffers are written in full here, so their memory pages are already in place when
    // timing starts.
    std::vector<uchar> from(size_t(kWidth) * kHeight * 4, 7), to(from.size());
    for (auto _ : state) {
        // The third argument is the length of a row in bytes, 1920 * 4 = 7680, not in pixels.
        NDIDestination::copyRowsFlipped(from.data(), to.data(), kWidth * 4, kHeight);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(from.size()));
}
BENCHMARK(BM_RowFlip)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State &state)
{
    // Same sizes and fill as in the row flip, so the two results can be compared directly.
    std::vector<uchar> from(size_t(kWidth) * kHeight * 4, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(from.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Its GL objects and Qt objects go while the application still exists.
    g_rig.reset();
    return 0;
}
