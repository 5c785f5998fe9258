#pragma once
#include <QObject>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class QJSEngine;

// Keeps scene scripts from holding the main thread: when the main thread has
// stayed in one event for the time bound (the scripts of every scene run on
// it), or its resident memory grew by the memory bound meanwhile, the
// engine is interrupted from a thread of the watch's own, which aborts
// whatever script runs. `interrupted` follows on the main thread once it is
// back in its loop, with the engine usable again.
// Scripts that keep what they make, a little in each event (a timer's), are
// bounded too: when the engine's heap holds more than the memory bound even
// after a collection, `heapOverBound` tells it, once until it is back below.
class SceneScriptWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTimeBoundMs = 2000;
    static constexpr std::int64_t kMemoryBoundBytes = std::int64_t(1) << 30;

    // On the main thread; the engine is not owned and must outlive the watch.
    explicit SceneScriptWatch(QJSEngine *engine, int timeBoundMs = kTimeBoundMs,
                              std::int64_t memoryBoundBytes = kMemoryBoundBytes, QObject *parent = nullptr);
    ~SceneScriptWatch() override;

    // True from the moment the engine was interrupted until the main thread
    // came back: errors reported meanwhile are those of the stopped script.
    bool isInterrupting() const { return m_interrupting; }
    std::uint64_t interruptions() const { return m_interruptions; }

signals:
    // Why: "time" or "memory". `receiver` is the object whose event the main
    // thread was stuck in: compare it, never use it, it may be gone.
    void interrupted(const QString &why, const void *receiver);
    void heapOverBound(std::int64_t bytes);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch();
    void mainThreadBack();
    void checkHeap();

    QJSEngine *m_engine;
    const int m_timeBoundMs;
    const std::int64_t m_memoryBound;
    std::atomic<bool> m_interrupting{false};
    std::atomic<bool> m_memoryCause{false};
    // The receiver of the last event the main thread began, and of the one
    // it was stuck in.
    std::atomic<const void *> m_receiver{nullptr};
    std::atomic<const void *> m_stuckReceiver{nullptr};
    std::atomic<std::uint64_t> m_interruptions{0};
    std::mutex m_stopLock;
    std::condition_variable m_stopWake;
    bool m_stop = false;
    std::thread m_thread;
    QTimer m_heapCheck;
    QElapsedTimer m_lastCollection;
    bool m_heapOver = false;
};
