// Decoding speed of a movie source (decode, draw into the hand-off textures,
// publish, taken by a render loop) against FFmpeg's own command line on the
// same 1920 x 1080 H.264 clip with the same decoder thread count. Needs an X
// display (xvfb-run) for OpenGL:
//   xvfb-run -a movie_bench [--benchmark_repetitions=5]
// Compare the "fps" counters of BM_MovieSourceDecode/N and BM_FFmpegDecode/N.
// KOVRA_BENCH_CLIP names a clip to use instead of the generated one (see
// ffmpeg_reference.h).
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QThread>
#include <atomic>
#include <benchmark/benchmark.h>

#include "support/offscreengl.h"

#include "platform/avplayer/avplayer.h"
#include "render/mediaclock.h"
#include "core/workcontext.h"
#include "sources/moviesourceffmpeg.h"
#include "../platform/avplayer/ffmpeg_reference.h"

namespace {

using kovra::bench::clipPath;

// Never holds a frame back: the decoder runs as fast as it can.
class UnpacedClock : public VSyncBasedClock
{
public:
    double value(bool) const override { return m_last.load(); }
    int waitUntil(double time) override
    {
        m_last = time;
        return OnTime;
    }

private:
    std::atomic<double> m_last{0.0};
};

using GL = OffscreenGL;
GL *g_gl = nullptr;

void BM_MovieSourceDecode(benchmark::State &state)
{
    GL &gl = *g_gl;
    if (!gl.context.isValid()) {
        state.SkipWithError("no OpenGL context (run under an X display)");
        return;
    }
    const QString clip = clipPath();
    const int threads = int(state.range(0));
    MovieSourceFFmpeg::setClockFactory([] { return new UnpacedClock; });
    int frames = 0;
    for (auto _ : state) {
        WorkContext work([](const QString &, const QVariant &f) { return f; });
        work.setSharedContext(&gl.context);
        MovieSourceFFmpeg movie(&work, clip, QString());
        movie.setOptions({{"avcodec", QVariantHash{{"threads", threads}}}});
        movie.load();
        QElapsedTimer wait;
        wait.start();
        while (!(movie.isLoaded() && movie.isFirstFrameReady()) && wait.elapsed() < 20000) {
            QCoreApplication::processEvents();
            movie.takeNewFrame();
            QThread::usleep(200);
        }
        if (!movie.player()) {
            state.SkipWithError("the movie did not load");
            return;
        }
        std::atomic<int> shown{0}, shownAtStop{0};
        std::atomic<bool> done{false};
        QObject::connect(movie.player(), &kovra::av::AVPlayer::positionChanged, movie.player(),
                         [&](qint64) { ++shown; }, Qt::DirectConnection);
        QObject::connect(movie.player(), &kovra::av::AVPlayer::stopPositionReached, movie.player(),
                         [&] {
                             movie.player()->pause(true);
                             shownAtStop = shown.load();
                             done = true;
                         },
                         Qt::DirectConnection);
        QElapsedTimer timer;
        timer.start();
        movie.start(ActionReason::Auto);
        // The render loop's side of the hand-off.
        while (!done) {
            QCoreApplication::processEvents();
            movie.takeNewFrame();
            QThread::usleep(200);
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        frames = shownAtStop;
        movie.unload();
    }
    MovieSourceFFmpeg::setClockFactory({});
    state.counters["frames"] = frames;
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FFmpegDecode(benchmark::State &state) { kovra::bench::ffmpegDecode(state); }

} // namespace

BENCHMARK(BM_MovieSourceDecode)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegDecode)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    {
        GL gl;
        g_gl = &gl;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_gl = nullptr;
    }
    return 0;
}
