// Live view of a matrix sensor: the main thread's time per frame to take the
// samples (copied under the view state's lock, as previewPixels does), hand
// them to the matrix and render it, against a bare QImage fill of the same
// cells. Run on an X display:
// LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a build/bench/pixelmatrix_bench
#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <memory>

#include "pixelmap/pixelmatrix.h"

namespace {

QVector<QRgb> colours(int n, int frame)
{
    QVector<QRgb> out(n * n);
    for (int i = 0; i < out.size(); ++i)
        out[i] = qRgb((i + frame) & 255, (i * 3) & 255, (i * 7 + frame) & 255);
    return out;
}

// Counts the paints, so that a repaint that paints nothing shows.
class CountingMatrix : public PixelMatrix
{
public:
    using PixelMatrix::PixelMatrix;
    int paints = 0;

protected:
    void paintGL() override
    {
        ++paints;
        PixelMatrix::paintGL();
    }
};

void BM_LiveViewRepaint(benchmark::State &state)
{
    const int n = int(state.range(0));
    CountingMatrix matrix(n, n);
    matrix.previewMode = true;
    matrix.show();
    // Nothing is painted before the window is exposed.
    QElapsedTimer waited;
    waited.start();
    while (!(matrix.windowHandle() && matrix.windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QApplication::processEvents();
    if (!matrix.windowHandle() || !matrix.windowHandle()->isExposed()) {
        state.SkipWithError("the matrix window was not exposed");
        return;
    }
    QMutex lock;
    const QVector<QRgb> a = colours(n, 0), b = colours(n, 1);
    int frame = 0;
    matrix.paints = 0;
    for (auto _ : state) {
        QVector<QRgb> samples;
        {
            QMutexLocker locker(&lock);
            samples = (frame++ & 1) ? a : b;
            samples.detach();
        }
        matrix.setColours(samples);
        // Renders the widget as its repaint does, and reads it back as the
        // window's composition does under a software GL.
        benchmark::DoNotOptimize(matrix.grabFramebuffer().constBits());
    }
    state.counters["cellSize"] = matrix.cellSize();
    state.counters["paintsPerFrame"] = double(matrix.paints) / double(qMax<qint64>(1, state.iterations()));
}

void BM_BareImageFill(benchmark::State &state)
{
    const int n = int(state.range(0));
    PixelMatrix matrix(n, n);
    QImage image(matrix.size(), QImage::Format_ARGB32_Premultiplied);
    const QVector<QRgb> a = colours(n, 0), b = colours(n, 1);
    int frame = 0;
    for (auto _ : state) {
        const QVector<QRgb> &c = (frame++ & 1) ? a : b;
        QPainter painter(&image);
        for (int r = 0; r < n; ++r)
            for (int col = 0; col < n; ++col)
                painter.fillRect(matrix.cellRect(col, r), QColor::fromRgb(c[col + r * n]));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

} // namespace

BENCHMARK(BM_LiveViewRepaint)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareImageFill)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
