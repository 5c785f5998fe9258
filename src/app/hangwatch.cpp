#include "app/hangwatch.h"
#include "app/logging.h"
#include "app/startupvalues.h"
#include "core/mainloopbeat.h"
#include "core/msglog.h"
#include "platform/stackwalker.h"
#include "platform/threadlist.h"
#include <unistd.h>

namespace kovra {

bool HeartbeatObserver::observe(std::uint64_t heartbeat)
{
    if (heartbeat == 0 || heartbeat != m_lastHeartbeat) {
        m_lastHeartbeat = heartbeat;
        m_unchangedTicks = 0;
        return false;
    }
    if (++m_unchangedTicks > m_hangThreshold) {
        m_unchangedTicks = 0;
        return true;
    }
    return false;
}

QList<qint64> collectThreadIds(qint64 watchThread, qint64 mainThread)
{
    QList<qint64> ids;
    for (qint64 id : platform::processThreadIds()) {
        if (id != watchThread && id != mainThread && id != 0)
            ids << id;
    }
    return ids;
}

HangWatchThread::HangWatchThread(AbortQuestion askAbort, int intervalMs)
    : m_mainThread(platform::currentThreadId())
    , m_askAbort(std::move(askAbort))
    , m_intervalMs(intervalMs)
{
    setProperty("log_thread_name", QStringLiteral("HngWch"));
    MainLoopBeat::install();
    qDebug() << "Start hang watch thread for: " << m_mainThread;
    start(QThread::InheritPriority);
}

HangWatchThread::~HangWatchThread()
{
    m_stopRequested = true;
    // A report under way gives up at the stop; a thread that still runs then
    // must not be destroyed running.
    if (!wait(10000)) {
        kWarn() << "The hang watch did not end within 10 s; it is ended";
        terminate();
        wait(2000);
    }
}

void HangWatchThread::run()
{
    while (!m_stopRequested) {
        // The activity timer's heartbeat and the main loop's own beat: a main
        // thread stuck before the timer first ran is caught too. A loop that
        // sleeps waiting for events is not hung.
        const std::uint64_t beat = MainLoopBeat::sleeping() ? 0 : heartbeatCounter.load() + MainLoopBeat::beats();
        if (m_observer.observe(beat))
            reportHang();
        msleep(static_cast<unsigned long>(m_intervalMs));
    }
}

void HangWatchThread::reportHang()
{
    kWarn() << "Application is hang!!!";
    kMsg() << "Main thread STACKTRACE:";
    if (stackWalker) {
        QStringList lines;
        if (stackWalker->walkThread(m_mainThread, &lines)) {
            for (const QString &line : lines)
                kInfo().noquote() << line.trimmed();
        }
        for (qint64 id : collectThreadIds(platform::currentThreadId(), m_mainThread)) {
            if (m_stopRequested)
                break;
            // A thread that ended or does not answer is left out.
            if (!stackWalker->walkThread(id, &lines))
                continue;
            kMsg().noquote() << QString::number(quint64(id)) + QStringLiteral(" thread STACKTRACE:");
            for (const QString &line : lines)
                kInfo().noquote() << line.trimmed();
        }
    }
    logImmediate("");
    if (m_askAbort && !m_stopRequested && m_askAbort(m_stopRequested)) {
        logImmediate("Application aborted!\n");
        ::_exit(2);
    }
}

} // namespace kovra
