// Frames per second a 1920 x 1080 "Display" capture source hands to the
// render loop at framerate 60, against ffmpeg's own x11grab on the same
// screen. Needs an X display of at least 1920 x 1080:
//   xvfb-run -a -s "-screen 0 1920x1080x24" display_bench
// Compare the "fps" counters of BM_DisplaySource and BM_FFmpegX11grab.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <benchmark/benchmark.h>

#include "support/offscreengl.h"

#include "render/mediaclock.h"
#include "core/workcontext.h"
#include "sources/ffmpegdevicesource.h"

namespace {

// Length of each measurement; the grab loop counts it in wall time, ffmpeg gets it as its -t
// limit.
constexpr int kSeconds = 5;

// Never holds a frame back: the grab sets the pace.
class UnpacedClock : public VSyncBasedClock
{
public:
    // Reports the time of the last frame waited for, so the clock stands at that frame and never
    // runs ahead of it.
    double value(bool) const override { return m_last.load(); }
    int waitUntil(double time) override
    {
        // Returns without sleeping. The time is kept in an atomic so that value() may be called
        // from another thread.
        m_last = time;
        return OnTime;
    }

private:
    std::atomic<double> m_last{0.0};
};

using GL = OffscreenGL;
// Borrowed from main, which sets it before the benchmarks run and clears it before the context
// goes.
GL *g_gl = nullptr;

void BM_DisplaySource(benchmark::State &state)
{
    if (!g_gl->context.isValid()) {
        state.SkipWithError("no OpenGL context (run under an X display)");
        return;
    }
    // The factory is static state of the class, so it is set before the source is made and taken
    // out again after the loop.
    MovieSourceFFmpeg::setClockFactory([] { return new UnpacedClock; });
    int frames = 0;
    for (auto _ : state) {
        // The settings lookup returns the fallback it is given, so the user's stored settings have
        // no influence on the result.
        WorkContext work([](const QString &, const QVariant &f) { return f; });
        work.setSharedContext(&g_gl->context);
        CapDeviceInfo screen;
        screen.kind = CapDeviceInfo::Screen;
        screen.name = QStringLiteral("Display 1 [1920x1080]");
        screen.width = 1920;
        screen.height = 1080;
        screen.frameRate = 60;
        FFmpegDeviceSource source(&work, captureUrlText(screen), QString());
        source.setDevice(screen);
        source.setOptions({{"avformat", QVariantHash{{"framerate", "60"}, {"video_size", "1920x1080"},
                                                      {"offset_x", 0}, {"offset_y", 0}, {"draw_mouse", "0"}}}});
        source.setupGL(&g_gl->context);
        source.load();
        QElapsedTimer wait;
        wait.start();
        // Loading needs the event loop to turn, so this polls instead of blocking, and gives up
        // after 10 seconds.
        while (!source.isLoaded() && !source.isLoadFailed() && wait.elapsed() < 10000) {
            QCoreApplication::processEvents();
            QThread::usleep(500);
        }
        if (!source.isLoaded()) {
            state.SkipWithError("the screen could not be grabbed");
            // Leaves the loop rather than the function, so that the clock factory is still reset
            // below.
            break;
        }
        // The render loop's side: a pending frame is taken once.
        frames = 0;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kSeconds * 1000) {
            QCoreApplication::processEvents();
            if (source.isFramePending())
                ++frames;
            source.takeNewFrame();
            // Polling about every half millisecond is far finer than the 16.7 ms between frames at
            // 60 per second, so the poll itself should not limit the count.
            QThread::usleep(500);
        }
        // Only the counting loop is reported; loading and unloading stay outside the time that the
        // rate is divided by.
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        source.unload();
    }
    MovieSourceFFmpeg::setClockFactory({});
    // The counter is multiplied by the iterations and divided by the manual time: 300 frames in 5
    // seconds show as 60.
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FFmpegX11grab(benchmark::State &state)
{
    int frames = 0;
    double seconds = kSeconds;
    for (auto _ : state) {
        QProcess p;
        p.start("ffmpeg", {"-hide_banner", "-nostdin", "-f", "x11grab", "-framerate", "60", "-video_size",
                           "1920x1080", "-i", qEnvironmentVariable("DISPLAY"), "-t", QString::number(kSeconds),
                           "-f", "null", "-"});
        // No timeout is needed since -t ends the run. The output is read only after the process
        // has finished.
        p.waitForFinished(-1);
        const QString out = QString::fromUtf8(p.readAllStandardError());
        // ffmpeg repeats its progress line on standard error, each with a running total, so the
        // last match is the final count. Without a match frames stays 0.
        const auto all = QRegularExpression(QStringLiteral("frame=\\s*(\\d+)")).globalMatch(out);
        QRegularExpressionMatchIterator it = all;
        while (it.hasNext())
            frames = it.next().captured(1).toInt();
        // Uses the nominal capture length instead of the process's run time, which leaves ffmpeg's
        // start-up out of the rate.
        state.SetIterationTime(seconds);
    }
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

// One iteration already lasts kSeconds, so the library must not repeat it to reach its minimum
// time.
BENCHMARK(BM_DisplaySource)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegX11grab)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
