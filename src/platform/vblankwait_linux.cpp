/*
 * Paces frames on Linux by the GLX_SGI_video_sync retrace counter or by sleeping to deadlines on
 * the monotonic clock. create() probes GLX and picks one of the two waiters. The GLX waiter
 * carries a timer of its own, which holds the refresh rate and takes over for good after the first
 * failed wait. The timer keeps its last deadline between waits, so time spent drawing shortens the
 * sleep instead of stretching the frame.
 */
#include "platform/vblankwait.h"

#include "core/msglog.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

namespace kovra {

namespace {

constexpr qint64 kNs = 1000000000;

qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * kNs + ts.tv_nsec;
}

// NaN, infinities and rates outside the open range 2 to 300 become 60, so a period computed from
// the result is above zero and under half a second.
double saneRate(double hz) { return std::isfinite(hz) && hz > 2.0 && hz < 300.0 ? hz : 60.0; }

// GLX entry points, resolved at run time so no GL library is linked here.
struct Glx
{
    using GetProc = void *(*)(const unsigned char *);
    using GetCurrent = void *(*)();
    using QueryExtensions = const char *(*)(void *, int);
    using GetVideoSync = int (*)(unsigned int *);
    using WaitVideoSync = int (*)(int, int, unsigned int *);

    GetVideoSync getVideoSync = nullptr;
    WaitVideoSync waitVideoSync = nullptr;

    // Needs a GLX context current on the calling thread. The library handle stays open, which
    // keeps the stored pointers valid.
    bool resolve()
    {
        void *lib = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
        if (!lib)
            lib = dlopen("libGL.so.1", RTLD_LAZY);
        if (!lib)
            return false;
        auto getProc = reinterpret_cast<GetProc>(dlsym(lib, "glXGetProcAddressARB"));
        auto currentContext = reinterpret_cast<GetCurrent>(dlsym(lib, "glXGetCurrentContext"));
        auto currentDisplay = reinterpret_cast<GetCurrent>(dlsym(lib, "glXGetCurrentDisplay"));
        auto query = reinterpret_cast<QueryExtensions>(dlsym(lib, "glXQueryExtensionsString"));
        if (!getProc || !currentContext || !currentDisplay || !query)
            return false;
        void *display = currentDisplay();
        if (!currentContext() || !display)
            return false;
        // glXGetProcAddressARB may return a non-null pointer for an unsupported function, so the
        // extension string decides first.
        const char *ext = query(display, 0);
        if (!ext || !std::strstr(ext, "GLX_SGI_video_sync"))
            return false;
        getVideoSync = reinterpret_cast<GetVideoSync>(
            getProc(reinterpret_cast<const unsigned char *>("glXGetVideoSyncSGI")));
        waitVideoSync = reinterpret_cast<WaitVideoSync>(
            getProc(reinterpret_cast<const unsigned char *>("glXWaitVideoSyncSGI")));
        unsigned int count = 0;
        return getVideoSync && waitVideoSync && getVideoSync(&count) == 0;
    }
};

// Waits on the retrace counter; falls back to the timer when a wait fails.
class VideoSyncVBlankWait : public VBlankWait
{
public:
    VideoSyncVBlankWait(const Glx &glx, double hz) : m_glx(glx), m_timer(hz) {}
    Method method() const override { return m_failed ? Timer : VideoSync; }
    void setRefreshRate(double hz) override { m_timer.setRefreshRate(hz); }
    double refreshRate() const override { return m_timer.refreshRate(); }
    void wait() override
    {
        if (!m_failed) {
            unsigned int count = 0;
            // The wait ends once the counter modulo 2 equals the remainder: at count 7 that is (7
            // + 1) % 2 = 0, so it returns at 8.
            if (m_glx.getVideoSync(&count) == 0 && m_glx.waitVideoSync(2, int((count + 1) % 2), &count) == 0)
                return;
            m_failed = true;
            kWarn() << "GLX_SGI_video_sync wait failed; vertical blank wait falls back to a timer at"
                    << m_timer.refreshRate() << "Hz";
        }
        m_timer.wait();
    }

private:
    Glx m_glx;
    TimerVBlankWait m_timer;
    bool m_failed = false;
};

} // namespace

qint64 nextVBlankDeadline(qint64 previous, qint64 now, qint64 period)
{
    if (period <= 0)
        return now;
    // A previous of 0, as before the first wait, or one more than a period ahead starts a new grid
    // from now.
    if (previous <= 0 || previous > now + period)
        return now + period;
    // With previous 100, period 10 and now 135, missed is 3 and the result 140. A now of exactly
    // 130 also gives 140, not now itself.
    const qint64 missed = now >= previous ? (now - previous) / period : 0;
    return previous + (missed + 1) * period;
}

TimerVBlankWait::TimerVBlankWait(double refreshHz) : m_rate(saneRate(refreshHz)) {}

void TimerVBlankWait::setRefreshRate(double hz) { m_rate = saneRate(hz); }

void TimerVBlankWait::wait()
{
    // 16666666 ns at 60 Hz. The atomic rate is read at each wait, so a change made on another
    // thread counts from the next one.
    const qint64 period = qint64(kNs / m_rate.load());
    const qint64 now = nowNs();
    m_deadline = nextVBlankDeadline(m_deadline, now, period);
    timespec ts{};
    ts.tv_sec = time_t(m_deadline / kNs);
    ts.tv_nsec = long(m_deadline % kNs);
    int rc;
    // The deadline is absolute, so a sleep resumed after a signal still ends at the same moment.
    while ((rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr)) == EINTR) {
    }
    // A failing sleep must still take the frame's time, or the loop spins.
    if (rc != 0)
        usleep(useconds_t(period / 1000));
}

QString VBlankWait::methodName(Method m)
{
    return m == VideoSync ? QStringLiteral("GLX_SGI_video_sync") : QStringLiteral("timer");
}

std::unique_ptr<VBlankWait> VBlankWait::create(double refreshHz)
{
    Glx glx;
    if (glx.resolve()) {
        kInfo() << "Vertical blank wait: GLX_SGI_video_sync";
        return std::make_unique<VideoSyncVBlankWait>(glx, refreshHz);
    }
    auto timer = std::make_unique<TimerVBlankWait>(refreshHz);
    kInfo() << "Vertical blank wait: timer at" << timer->refreshRate() << "Hz";
    return timer;
}

} // namespace kovra
