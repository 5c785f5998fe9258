#pragma once
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>

namespace kovra {

// Waits for the next vertical blank of the output screen when the swap of
// an exposed window does not pace the frame itself.
class VBlankWait
{
public:
    enum Method { Timer = 0, VideoSync = 1 };

    virtual ~VBlankWait() = default;
    virtual Method method() const = 0;
    virtual void setRefreshRate(double hz) = 0;
    virtual double refreshRate() const = 0;
    // Blocks until the next blank, or the next deadline at the refresh rate.
    virtual void wait() = 0;

    // Picks GLX_SGI_video_sync when a GLX context is current on the calling
    // thread and offers it, else the timer; logs the choice.
    static std::unique_ptr<VBlankWait> create(double refreshHz);
    static QString methodName(Method m);
};

// The first deadline after `now` on the grid of `period` through the last
// deadline `previous`, skipping blanks already missed; `now + period` when
// there is no usable previous deadline.
qint64 nextVBlankDeadline(qint64 previous, qint64 now, qint64 period);

// Sleeps to deadlines at the refresh rate on the monotonic clock.
class TimerVBlankWait : public VBlankWait
{
public:
    explicit TimerVBlankWait(double refreshHz);
    Method method() const override { return Timer; }
    void setRefreshRate(double hz) override;
    double refreshRate() const override { return m_rate; }
    void wait() override;

private:
    std::atomic<double> m_rate{60.0};
    qint64 m_deadline = 0; // nanoseconds, monotonic
};

// For tests: counts waits and runs an optional hook instead of blocking.
class FakeVBlankWait : public VBlankWait
{
public:
    explicit FakeVBlankWait(std::function<void()> onWait = {}) : m_onWait(std::move(onWait)) {}
    Method method() const override { return Timer; }
    void setRefreshRate(double hz) override { m_rate = hz; }
    double refreshRate() const override { return m_rate; }
    void wait() override
    {
        ++m_waits;
        if (m_onWait)
            m_onWait();
    }
    int waits() const { return m_waits; }

private:
    std::function<void()> m_onWait;
    std::atomic<double> m_rate{60.0};
    std::atomic<int> m_waits{0};
};

} // namespace kovra
