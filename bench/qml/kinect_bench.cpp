// The first generation's 640 x 480 conversion (depth bytes, temporal filter,
// player planes) beside a bare loop that copies the same 16-bit frame into
// bytes. The ratio of the two means is the cost of the conversion.
#include <benchmark/benchmark.h>
#include <vector>

#include "platform/kinect/kinectplanes.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::vector<quint16> sensorFrame()
{
    std::vector<quint16> frame(size_t(kWidth * kHeight));
    quint32 seed = 7;
    for (size_t i = 0; i < frame.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const quint16 mm = quint16(800 + (seed >> 16) % 3200);
        const quint16 player = quint16((i / kWidth) % 7); // rows of players 0-6
        frame[i] = quint16(mm << 3 | player);
    }
    return frame;
}

void BM_KinectConversion(benchmark::State &state)
{
    const std::vector<quint16> frame = sensorFrame();
    kinectplanes::Planes planes;
    planes.allocate(QSize(kWidth, kHeight), QSize(kWidth, kHeight));
    for (auto _ : state) {
        planes.convertGen1(frame.data(), true, true);
        benchmark::DoNotOptimize(planes.depth());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KinectConversion)->Unit(benchmark::kMicrosecond);

void BM_BareCopy(benchmark::State &state)
{
    const std::vector<quint16> frame = sensorFrame();
    std::vector<uchar> out(frame.size());
    for (auto _ : state) {
        for (size_t i = 0; i < frame.size(); ++i)
            out[i] = uchar(frame[i] >> 8);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareCopy)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
