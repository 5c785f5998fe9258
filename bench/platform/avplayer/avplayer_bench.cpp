// Decoding speed of the player layer against FFmpeg's own command line on
// the same 1920 x 1080 H.264 clip with the same decoder thread count:
//   avplayer_bench [--benchmark_repetitions=5]
// Compare the "fps" counters of BM_PlayerDecode/N and BM_FFmpegDecode/N.
// KOVRA_BENCH_CLIP names a clip to use instead of the generated one.
#include "platform/avplayer/avclock.h"
#include "platform/avplayer/avplayer.h"
#include "platform/avplayer/videoframe.h"
#include "platform/avplayer/videorenderer.h"
#include "ffmpeg_reference.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <benchmark/benchmark.h>

using namespace kovra::av;

namespace {

using kovra::bench::clipPath;

// Never holds a frame back: the decoder runs as fast as it can.
class UnpacedClock : public SystemClock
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

class CountingRenderer : public VideoRenderer
{
public:
    bool receive(const VideoFrame &frame) override
    {
        frames += frame.isValid();
        return true;
    }
    std::atomic<int> frames{0};
};

void BM_PlayerDecode(benchmark::State &state)
{
    const QString clip = clipPath();
    const int threads = int(state.range(0));
    int frames = 0;
    for (auto _ : state) {
        UnpacedClock clock;
        CountingRenderer renderer;
        AVPlayer player;
        std::atomic<bool> loaded{false}, done{false};
        QElapsedTimer timer;
        QObject::connect(&player, &AVPlayer::loaded, [&] {
            timer.start();
            loaded = true;
        });
        QObject::connect(&player, &AVPlayer::stopPositionReached, [&] { done = true; });
        player.setMasterClock(&clock);
        player.setRenderer(&renderer);
        player.setOptionsForVideoCodec({{"avcodec", QVariantHash{{"threads", threads}}}});
        player.setFile(clip);
        player.play();
        while (!done)
            QThread::usleep(200);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        frames = renderer.frames;
        player.unload();
    }
    state.counters["frames"] = frames;
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FFmpegDecode(benchmark::State &state) { kovra::bench::ffmpegDecode(state); }

} // namespace

BENCHMARK(BM_PlayerDecode)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegDecode)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
