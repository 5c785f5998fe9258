#pragma once
#include <QMetaMethod>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <memory>

#include "core/workcontext.h"

class QWindow;
class VSyncBasedClock;

namespace kovra {
class SyncGenerator;
class VBlankWait;
}

// The thread ("ClckCtrl") that renders the project output on demand, paced
// by the vertical blank, and owns the base clock that drives the movie
// clocks.
class VSyncBasedClockController : public QThread
{
    Q_OBJECT
public:
    // What the output window gives the loop. Every hook is optional.
    struct OutputHooks
    {
        std::function<void()> recreateWindow;       // once, before the loop
        std::function<bool()> makeCurrent;          // false: no valid context
        std::function<bool()> projectLoading;       // the project is rebuilt
        std::function<void()> updateSourceInputs;   // every slice's inputs
        std::function<void()> renderFrame;          // draws the project output
        std::function<void()> sendFrame;            // the destinations
        std::function<bool()> present;              // swapped an exposed window
        std::function<void()> releaseGL;            // after the loop
        std::function<double()> screenRefreshRate;  // Hz of the output screen
    };

    // Makes the output window on the main thread and fills the hooks that
    // drive it; the outputs library installs it at start-up.
    using OutputWindowFactory = std::function<QWindow *(VSyncBasedClockController *controller, OutputHooks &hooks)>;
    static void setOutputWindowFactory(OutputWindowFactory factory);

    static VSyncBasedClockController *instance(WorkContext *context);
    static VSyncBasedClockController *existing();
    static void destroyInstance();

    // Without a wait the loop picks one on its own thread once the output
    // context is current.
    explicit VSyncBasedClockController(WorkContext *context,
                                       WorkContext::SettingsReader settings = {},
                                       std::unique_ptr<kovra::VBlankWait> vblank = {});
    // Stops and joins the thread first, then deletes the output window.
    ~VSyncBasedClockController() override;

    void setOutputHooks(OutputHooks hooks) { m_hooks = std::move(hooks); }
    void setForceFrameRate(bool on) { m_forceFrameRate = on; }
    bool forcesFrameRate() const { return m_forceFrameRate; }

    // Makes the output window (when a factory is installed) and starts the
    // loop.
    void start();
    QWindow *screenWindow() const { return m_window; }
    WorkContext *workContext() const { return m_context; }
    void requestFrame();
    // Returns with the loop parked; it stays parked until resumeTicks.
    void suspendTicks();
    void resumeTicks();
    bool isSuspended() const { return m_suspended; }

    bool addTickReceiver(QObject *receiver, const char *method);
    void removeTickReceiver(QObject *receiver, const char *method);

    VSyncBasedClock *createClock();
    int clockCount() const;

    double refreshRate() const { return m_refreshRate; }
    // The wait method chosen by the loop; -1 until it chose.
    int waitMethod() const { return m_waitMethod; }
    kovra::SyncGenerator *baseClock() const { return m_baseClock.get(); }

signals:
    void outputRefreshRateChanged();
    void syncTick();
    void updatedAndWaitTick();
    void beforeRender();

public slots:
    void screenChanged();
    void doClockTick();

protected:
    void run() override;

private:
    struct ClockList
    {
        QMutex mutex;
        QList<VSyncBasedClock *> clocks;
    };

    void renderFrame();
    void stopThread();

    // The method is looked up when the receiver is added: the clock thread
    // must not ask a receiver still under construction for its meta-object.
    struct TickReceiver
    {
        QObject *receiver;
        int index;
        QMetaMethod method;
    };
    QList<TickReceiver> m_tickReceivers;
    WorkContext *m_context;
    // Shared with the clocks, so a clock outliving the controller can still
    // leave the list safely.
    std::shared_ptr<ClockList> m_clocks;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_suspendRequested{false};
    std::atomic<bool> m_suspended{true};
    std::atomic<bool> m_forceFrameRate{false};
    std::atomic<bool> m_swapPacing{false};
    std::atomic<double> m_refreshRate{60.0};
    QMutex m_loopMutex;
    QWaitCondition m_loopWake;
    QWaitCondition m_parked;
    std::unique_ptr<kovra::SyncGenerator> m_baseClock;
    std::unique_ptr<kovra::VBlankWait> m_vblank;
    std::atomic<int> m_waitMethod{-1};
    std::atomic<bool> m_frameRequested{true};
    quint64 m_framesDrawn = 0; // clock thread only
    OutputHooks m_hooks;
    QWindow *m_window = nullptr;
};
