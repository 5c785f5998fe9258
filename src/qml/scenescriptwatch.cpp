/*
 * A helper thread looks at the main loop's beat count every 50 ms and interrupts the QJSEngine
 * when the count stands still for too long or memory grows too much meanwhile. The main thread
 * lifts the interruption itself, from the application event filter or the dispatcher's
 * aboutToBlock, and reports it by a queued signal. Atomics carry the cause and the receiver
 * between the threads, while the mutex and condition variable serve only to stop the helper.
 * Separately, a timer on the main thread measures the engine's heap.
 */
#include "qml/scenescriptwatch.h"

#include "core/mainloopbeat.h"
#include "core/msglog.h"
#include "qml/sceneheap.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QJSEngine>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kLookMs = 50;
constexpr int kHeapCheckMs = 500;
constexpr int kOverCollectMs = 5000;

// The second number in statm is the count of resident pages, so 25600 pages of 4096 bytes give 100
// MB. An unreadable file gives 0.
std::int64_t residentBytes()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return read == 2 ? std::int64_t(resident) * ::sysconf(_SC_PAGESIZE) : 0;
}

} // namespace

SceneScriptWatch::SceneScriptWatch(QJSEngine *engine, int timeBoundMs, std::int64_t memoryBoundBytes,
                                   QObject *parent)
    : QObject(parent), m_engine(engine), m_timeBoundMs(timeBoundMs), m_memoryBound(memoryBoundBytes)
{
    kovra::MainLoopBeat::install();
    // The main thread's first event or sleep after an interruption gives the
    // engine back.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance(app->thread()))
            connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &SceneScriptWatch::mainThreadBack,
                    Qt::DirectConnection);
    }
    m_thread = std::thread([this] { watch(); });
    if (m_memoryBound > 0) {
        connect(&m_heapCheck, &QTimer::timeout, this, &SceneScriptWatch::checkHeap);
        m_heapCheck.start(kHeapCheckMs);
    }
}

void SceneScriptWatch::checkHeap()
{
    std::int64_t bytes = sceneHeapBytes(m_engine);
    // What is garbage does not count. Once told, a collection every few
    // seconds frees what the stopped scenes held: the engine does not
    // collect for large items by itself.
    if (bytes > m_memoryBound && (!m_heapOver || !m_lastCollection.isValid()
                                  || m_lastCollection.elapsed() >= kOverCollectMs)) {
        m_engine->collectGarbage();
        m_lastCollection.start();
        bytes = sceneHeapBytes(m_engine);
    }
    // Only a change of state is reported: with a bound of 1024 MB, readings of 1200, 1300 and 900
    // MB give one signal and then one log line.
    const bool over = bytes > m_memoryBound;
    if (over && !m_heapOver)
        emit heapOverBound(bytes);
    else if (!over && m_heapOver)
        kMsg() << "The scene scripts' heap is back under" << (m_memoryBound >> 20) << "MB";
    m_heapOver = over;
}

SceneScriptWatch::~SceneScriptWatch()
{
    {
        // The flag changes under the mutex so that the helper cannot miss the wake-up between
        // testing it and going to sleep.
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_stop = true;
    }
    m_stopWake.notify_all();
    m_thread.join();
    // The helper has ended, so no new interruption can come. A pending one is lifted here because
    // the engine outlives this object; the queued signal is dropped together with it.
    mainThreadBack();
}

bool SceneScriptWatch::eventFilter(QObject *watched, QEvent *)
{
    if (m_interrupting.load(std::memory_order_relaxed))
        mainThreadBack();
    m_receiver.store(watched, std::memory_order_relaxed);
    return false;
}

void SceneScriptWatch::mainThreadBack()
{
    // Both the event filter and aboutToBlock lead here, so a repeated call must do nothing.
    if (!m_interrupting.load())
        return;
    m_engine->setInterrupted(false);
    m_interrupting = false;
    const QString why = m_memoryCause ? QStringLiteral("memory") : QStringLiteral("time");
    const void *receiver = m_stuckReceiver.load();
    // Queued, so that handlers run from the event loop and not inside the event filter or just
    // before the loop sleeps.
    QMetaObject::invokeMethod(this, [this, why, receiver] { emit interrupted(why, receiver); }, Qt::QueuedConnection);
}

void SceneScriptWatch::watch()
{
    using Clock = std::chrono::steady_clock;
    std::uint64_t lastBeat = kovra::MainLoopBeat::beats();
    Clock::time_point since = Clock::now();
    std::int64_t memoryAtStart = residentBytes();
    std::unique_lock<std::mutex> lock(m_stopLock);
    while (!m_stopWake.wait_for(lock, std::chrono::milliseconds(kLookMs), [this] { return m_stop; })) {
        const std::uint64_t beat = kovra::MainLoopBeat::beats();
        const bool moving = beat != lastBeat || kovra::MainLoopBeat::sleeping();
        // While an interruption is pending the time and memory baselines keep moving along, so one
        // stuck event is interrupted once.
        if (moving || m_interrupting) {
            lastBeat = beat;
            since = Clock::now();
            memoryAtStart = residentBytes();
            continue;
        }
        const auto stuckMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
        const std::int64_t grown = residentBytes() - memoryAtStart;
        const bool overTime = stuckMs >= m_timeBoundMs;
        const bool overMemory = m_memoryBound > 0 && grown > m_memoryBound;
        if (!overTime && !overMemory)
            continue;
        // Time is given as the cause when both bounds are passed in the same look.
        m_memoryCause = !overTime;
        m_stuckReceiver = m_receiver.load(std::memory_order_relaxed);
        ++m_interruptions;
        // Interrupted before it is announced: the main thread gives the
        // engine back only once it has seen the announcement.
        m_engine->setInterrupted(true);
        m_interrupting = true;
        if (overTime)
            kWarn() << "The main thread has been in one event for" << stuckMs
                    << "ms: the scene scripts are interrupted";
        else
            kWarn() << "The main thread grew by" << grown / (1024 * 1024)
                    << "MB in one event: the scene scripts are interrupted";
    }
}
