// The scan's work on one camera frame: the noise gate, the reference
// subtraction and the block measure, against one bare pass over the same
// bytes. Run: build/bench/automap_bench
#include <QByteArray>
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <numeric>

#include "pixelmap/autopixelmappingprocess.h"

namespace {

// A dark picture with bright blobs, 32-bit pixels.
QByteArray scene(int width, int height)
{
    QByteArray bytes(width * height * 4, '\0');
    auto *p = reinterpret_cast<uchar *>(bytes.data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uchar *px = p + (y * width + x) * 4;
            // Gives squares of 5 by 5 pixels that repeat every 24 in both directions. Pixel (26,
            // 49) leaves remainders 2 and 1 and so lies in a blob.
            const bool blob = (x % 24) < 5 && (y % 24) < 5;
            // The background stays below 40, well under the blobs' 250: pixel (10, 5) gives 85 %
            // 40 = 5.
            px[0] = px[1] = px[2] = blob ? 250 : uchar((x * 7 + y * 3) % 40);
            px[3] = 255;
        }
    return bytes;
}

void scanSteps(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    QByteArray frame = scene(width, height);
    const QByteArray dark(frame.size(), '\0');
    AutoPixelMappingProcess process(nullptr, {});
    // The reference is passed as a bare pointer without a size, so the picture's dimensions and
    // its row length of width * 4 bytes are set first.
    process.setGeometry(width, height, width * 4);
    process.setReference(reinterpret_cast<const uchar *>(dark.constData()), 240);
    auto *bytes = reinterpret_cast<uchar *>(frame.data());
    for (auto _ : state) {
        process.subtractReference(bytes, 240);
        benchmark::DoNotOptimize(process.measureBlocks(bytes));
        // Makes the compiler treat memory as read and changed here, so writes to the frame cannot
        // be dropped or carried over between iterations.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
}

void barePass(benchmark::State &state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const QByteArray frame = scene(width, height);
    const auto *bytes = reinterpret_cast<const uchar *>(frame.constData());
    for (auto _ : state) {
        // The type of the start value is the type of the sum, so the bytes are added up in 64
        // bits.
        const quint64 sum = std::accumulate(bytes, bytes + frame.size(), quint64(0));
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
}

} // namespace

// The arguments are width and height, and both benchmarks use the same pairs so that their byte
// rates can be compared size by size.
BENCHMARK(scanSteps)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(barePass)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
