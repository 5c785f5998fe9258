// Frame-interval jitter of the render loop at 60 Hz, paced by the timer
// wait (the fallback used when no window swap or retrace counter paces it).
#include "platform/vblankwait.h"
#include "render/clockcontroller.h"
#include "render/precisetimer.h"
#include "core/workcontext.h"

#include <QCoreApplication>
#include <QMutex>
#include <QWaitCondition>
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {

// Measures how evenly the controller's loop starts its frames when the render hook does nothing
// but note the time. The loop calls the hook on its own thread, while the benchmark thread sleeps
// on a condition until 601 stamps are in and then works out the statistics. Lookups return the
// caller's fallback, so no stored value affects the run.
QVariant fallbackOnly(const QString &, const QVariant &fallback) { return fallback; }

void BM_FrameIntervalJitter60Hz(benchmark::State &state)
{
    constexpr int kFrames = 600;
    for (auto _ : state) {
        WorkContext context(fallbackOnly);
        context.doResumeGUI();
        VSyncBasedClockController controller(&context, fallbackOnly,
                                             std::make_unique<kovra::TimerVBlankWait>(60.0));
        std::vector<qint64> stamps;
        // 600 intervals need 601 stamps; reserving them keeps reallocation out of the hook.
        stamps.reserve(kFrames + 1);
        QMutex mutex;
        QWaitCondition done;
        VSyncBasedClockController::OutputHooks hooks;
        hooks.screenRefreshRate = [] { return 60.0; };
        hooks.renderFrame = [&] {
            QMutexLocker lock(&mutex);
            // Later frames add nothing, so stamps no longer changes once the waiting thread reads
            // it without the lock.
            if (int(stamps.size()) <= kFrames) {
                stamps.push_back(kovra::preciseTimeMicroseconds());
                if (int(stamps.size()) > kFrames)
                    done.wakeAll();
            }
        };
        controller.setOutputHooks(hooks);
        controller.setForceFrameRate(true);
        {
            // Locked before the start, so no stamp is added until wait() releases the mutex; the
            // loop rechecks the count after spurious wakeups.
            QMutexLocker lock(&mutex);
            controller.start();
            while (int(stamps.size()) <= kFrames)
                done.wait(&mutex);
        }
        double sum = 0, sq = 0, worst = 0;
        for (int i = 1; i <= kFrames; ++i) {
            // Microseconds to milliseconds: stamps 16700 apart give 16.7, which is 0.033 off the
            // ideal 16.667.
            const double ms = (stamps[i] - stamps[i - 1]) / 1000.0;
            sum += ms;
            sq += ms * ms;
            worst = std::max(worst, std::abs(ms - 1000.0 / 60.0));
        }
        const double mean = sum / kFrames;
        state.counters["mean_ms"] = mean;
        // With nearly equal intervals, rounding can push the difference just below zero, hence the
        // clamp before the root.
        state.counters["stddev_ms"] = std::sqrt(std::max(0.0, sq / kFrames - mean * mean));
        state.counters["worst_dev_ms"] = worst;
    }
}
// One pass already covers 600 frames, about ten seconds.
BENCHMARK(BM_FrameIntervalJitter60Hz)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
