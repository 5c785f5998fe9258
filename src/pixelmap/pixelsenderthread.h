#pragma once
#include <QHash>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <atomic>

class PixelDeviceController;
class PixelMappingViewState;

// "PxlSend": one sending pass per wake-up. A pass brackets every controller
// with beginFrame/endFrame and hands each bound element with new samples
// its pixels. The mutex is held for the whole pass, so views and
// controllers change only between passes.
class PixelSenderThread : public QThread
{
    Q_OBJECT
public:
    using ViewStates = QHash<int, PixelMappingViewState *>;
    using Controllers = QList<PixelDeviceController *>;

    PixelSenderThread(const ViewStates &viewStates, const Controllers &controllers);

    QMutex senderMutex;
    QWaitCondition frameReady;

    // Wakes the thread for the next pass; waits while a pass runs. A wake
    // that comes before the thread waits again is kept, not lost.
    void requestPass();
    // Ends the thread after the pass that runs now. Waits at most
    // `lockWaitMs` for a running pass to let go of the mutex; true when it
    // did, and the mutex is then held by the caller.
    bool requestStop(int lockWaitMs);
    bool isStopRequested() const { return m_stopRequested; }
    // Passes asked for and passes finished since the start.
    int requestedPasses() const { return m_requested; }
    int finishedPasses() const { return m_finished; }

protected:
    void run() override;

private:
    const ViewStates &m_viewStates;
    const Controllers &m_controllers;
    std::atomic<bool> m_stopRequested{false};
    bool m_passPending = false; // under senderMutex
    std::atomic<int> m_requested{0};
    std::atomic<int> m_finished{0};
};
