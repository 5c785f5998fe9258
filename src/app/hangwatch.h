#pragma once
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>

namespace kovra {

// Counts observations of a heartbeat that did not move; a hang is due on the
// observation that exceeds the threshold, after which counting starts again.
class HeartbeatObserver
{
public:
    explicit HeartbeatObserver(int threshold = 12) : m_hangThreshold(threshold) {}
    // True when this observation makes a hang report due. 0 means the
    // heartbeat never ran: never a hang.
    bool observe(std::uint64_t heartbeat);

private:
    std::uint64_t m_lastHeartbeat = 0;
    int m_unchangedTicks = 0;
    int m_hangThreshold;
};

// Watches `heartbeatCounter` (advanced by the main window every 500 ms) and,
// when it stands still, logs the stacks of the main and the other threads and
// asks whether to abort. Made on the main thread; starts itself.
class HangWatchThread : public QThread
{
    Q_OBJECT
public:
    // Answers the abort question: true ends the process with exit code 2.
    // Asks whether to abort; gives up with false once `stop` is set.
    using AbortQuestion = std::function<bool(const std::atomic<bool> &stop)>;

    explicit HangWatchThread(AbortQuestion askAbort, int intervalMs = 500);
    ~HangWatchThread() override;

protected:
    void run() override;

private:
    void reportHang();

    HeartbeatObserver m_observer;
    qint64 m_mainThread;
    std::atomic<bool> m_stopRequested{false};
    AbortQuestion m_askAbort;
    int m_intervalMs;
};

// Ids of this process's threads other than `watchThread` and `mainThread`.
QList<qint64> collectThreadIds(qint64 watchThread, qint64 mainThread);

} // namespace kovra
