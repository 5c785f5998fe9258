// One minute of libltc-made timecode (48 kHz, 25 fps) decoded by the
// editor's SMPTE input, as its audio input hands it over, and by libltc's
// decoder alone; items are samples.
#include "scheduler/smptedevice.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <ltc.h>

#include "../../tests/scheduler/ltcsignal.h"

namespace {

// At 48 kHz this is 100 ms of audio, or two and a half timecode frames, so frames regularly
// straddle two calls.
constexpr int kChunk = 4800;

const QVector<qint16> &minuteOfLtc()
{
    // 25 * 60 gives 1500 timecode frames. Both benchmarks call this before their timed loop, so
    // building the signal is not measured.
    static const QVector<qint16> samples = kovra::test::ltcSignal(QTime(10, 0, 0), 25 * 60);
    return samples;
}

void BM_SmpteInput(benchmark::State &state)
{
    const QVector<qint16> &s = minuteOfLtc();
    qint64 frames = 0;
    for (auto _ : state) {
        // A new device for each pass means no sync or partial frame carries over; its construction
        // is part of the measured time.
        SMPTEDevice input(QStringLiteral("SMPTE 1"));
        input.setFrameRate(25);
        QObject::connect(&input, &SMPTEDevice::newFrame, [&frames] { ++frames; });
        for (int at = 0; at < s.size(); at += kChunk)
            input.writeSamples(s.constData() + at, qMin(kChunk, s.size() - at));
    }
    state.SetItemsProcessed(state.iterations() * s.size());
    state.counters["frames"] = benchmark::Counter(double(frames) / state.iterations());
}
BENCHMARK(BM_SmpteInput)->Unit(benchmark::kMillisecond);

void BM_LibltcAlone(benchmark::State &state)
{
    const QVector<qint16> &s = minuteOfLtc();
    qint64 frames = 0;
    for (auto _ : state) {
        // The first argument is samples per timecode frame, 48000 / 25 = 1920. The second is the
        // length of the decoder's frame queue, which the loop below empties after each write.
        LTCDecoder *decoder = ltc_decoder_create(48000 / 25, 32);
        LTCFrameExt frame;
        qint64 position = 0;
        for (int at = 0; at < s.size(); at += 1024) {
            const int n = qMin(1024, s.size() - at);
            // The position passed is that of the block's first sample, so it advances only after
            // the write.
            ltc_decoder_write_s16(decoder, const_cast<short *>(s.constData() + at), size_t(n), position);
            position += n;
            while (ltc_decoder_read(decoder, &frame) > 0)
                ++frames;
        }
        ltc_decoder_free(decoder);
    }
    state.SetItemsProcessed(state.iterations() * s.size());
    state.counters["frames"] = benchmark::Counter(double(frames) / state.iterations());
}
BENCHMARK(BM_LibltcAlone)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
