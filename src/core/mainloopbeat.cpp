/*
 * Keeps a count and a sleep flag that the main thread writes and other threads read without locks.
 * Each event passing the application's filter raises the count and clears the flag; the event
 * dispatcher sets the flag just before it blocks.
 */
#include "core/mainloopbeat.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <atomic>

namespace kovra {

namespace {

std::atomic<std::uint64_t> g_beats{0};
std::atomic<bool> g_sleeping{false};
std::atomic<bool> g_installed{false};

// Sees every event delivered on the main thread before its receiver does.
class BeatFilter : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *, QEvent *) override
    {
        g_sleeping.store(false, std::memory_order_relaxed);
        g_beats.fetch_add(1, std::memory_order_relaxed);
        // False lets the event go on to its receiver.
        return false;
    }
};

} // namespace

void MainLoopBeat::install()
{
    QCoreApplication *app = QCoreApplication::instance();
    // The exchange comes last, so a call refused for a missing application or the wrong thread
    // leaves a later one free to install.
    if (!app || QThread::currentThread() != app->thread() || g_installed.exchange(true))
        return;
    app->installEventFilter(new BeatFilter(app));
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(app->thread()))
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, app,
                         [] { g_sleeping.store(true, std::memory_order_relaxed); }, Qt::DirectConnection);
}

bool MainLoopBeat::isInstalled() { return g_installed.load(); }
std::uint64_t MainLoopBeat::beats() { return g_beats.load(std::memory_order_relaxed); }
bool MainLoopBeat::sleeping() { return g_sleeping.load(std::memory_order_relaxed); }

} // namespace kovra
