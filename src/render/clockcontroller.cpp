/*
 * Drives the project output from a dedicated thread. The loop holds m_loopMutex except while it
 * waits, and in each pass it parks, idles or draws one frame through the hooks that the output
 * window installed. Other threads steer it with atomic flags and wake-ups. The render mutex guards
 * the drawing and the tick receivers, and a separate mutex guards the list of movie clocks.
 * start() has to create the window and its hooks before the thread runs, and the destructor joins
 * the thread before it deletes that window.
 */
#include "render/clockcontroller.h"

#include "core/msglog.h"
#include "core/performancetimer.h"
#include "geometry/outputtick.h"
#include "platform/vblankwait.h"
#include "platform/glcontext/glgate.h"
#include "render/mediaclock.h"
#include "render/precisetimer.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QScreen>
#include <QSettings>
#include <QWindow>

namespace {

// A plain pointer without a lock, so creation and destruction must not overlap on two threads.
VSyncBasedClockController *g_instance = nullptr;

// The static is built on first use, so a factory can be installed during another file's static
// initialisation.
VSyncBasedClockController::OutputWindowFactory &outputWindowFactory()
{
    static VSyncBasedClockController::OutputWindowFactory factory;
    return factory;
}

constexpr double kBaseClockRate = 150.0;

} // namespace

void VSyncBasedClockController::setOutputWindowFactory(OutputWindowFactory factory)
{
    outputWindowFactory() = std::move(factory);
}

VSyncBasedClockController *VSyncBasedClockController::instance(WorkContext *context)
{
    if (!g_instance) {
        g_instance = new VSyncBasedClockController(context);
        // The controller keeps a raw context pointer, so it has to go when the context announces
        // its end.
        QObject::connect(context, &WorkContext::destroying, [] { destroyInstance(); });
        // The masks that take a frame per refresh follow the editor's clock.
        kovra::setOutputTickConnector([](QObject *receiver, std::function<void()> onTick) {
            // Looked up at connection time and never created here: without a clock the caller gets
            // false. Since syncTick is emitted on the clock thread, a receiver living elsewhere
            // gets it queued.
            VSyncBasedClockController *clock = existing();
            if (clock)
                QObject::connect(clock, &VSyncBasedClockController::syncTick, receiver, std::move(onTick));
            return clock != nullptr;
        });
    }
    return g_instance;
}

VSyncBasedClockController *VSyncBasedClockController::existing() { return g_instance; }

void VSyncBasedClockController::destroyInstance()
{
    if (!g_instance)
        return;
    VSyncBasedClockController *c = g_instance;
    // Cleared before the delete, so existing() already answers null while the destructor waits for
    // the thread.
    g_instance = nullptr;
    delete c;
}

VSyncBasedClockController::VSyncBasedClockController(WorkContext *context,
                                                     WorkContext::SettingsReader settings,
                                                     std::unique_ptr<kovra::VBlankWait> vblank)
    : m_context(context), m_clocks(std::make_shared<ClockList>()), m_vblank(std::move(vblank))
{
    if (!settings)
        settings = [](const QString &key, const QVariant &fallback) { return QSettings().value(key, fallback); };
    m_forceFrameRate = settings(QStringLiteral("FORCEFPS"), false).toBool();
    if (m_vblank)
        m_waitMethod = m_vblank->method();
    // Until the loop has chosen a wait, or one was passed in, the second callback returns at once.
    m_baseClock = std::make_unique<kovra::SyncGenerator>([this] { doClockTick(); }, [this] {
        if (m_vblank)
            m_vblank->wait();
    });
    setObjectName(QStringLiteral("ClckCtrl"));
    setProperty("log_thread_name", QStringLiteral("ClckCtrl"));
}

VSyncBasedClockController::~VSyncBasedClockController()
{
    stopThread();
    // Normally the loop stopped it; without a loop the base clock still runs.
    if (m_baseClock) {
        m_baseClock->requestStop();
        m_baseClock->wait();
    }
    // The generator's callbacks use m_clocks and m_vblank, so it is destroyed while both still
    // exist.
    m_baseClock.reset();
    // Only now that no frame can reach it.
    delete m_window;
    m_window = nullptr;
}

void VSyncBasedClockController::stopThread()
{
    // Flags first: a loop at forced frame rate only lets go of its mutex
    // once it sees them.
    m_running = false;
    m_suspendRequested = false;
    {
        // The loop holds this mutex from testing its flags until it waits, so the wake-up cannot
        // fall between the two and be lost.
        QMutexLocker lock(&m_loopMutex);
        m_loopWake.wakeAll();
    }
    if (!isRunning())
        return;
    if (!wait(1000)) {
        // Deleting a running thread would crash: keep waiting, but say so.
        kWarn() << "ClockController did not finish within 1000 ms; waiting";
        wait();
    }
}

void VSyncBasedClockController::start()
{
    m_swapPacing = true;
    kInfo() << "Use vsync wait method based on the simple swapbuffers";
    // Only before the thread runs, because the loop reads m_hooks without a lock. A second start()
    // keeps the window it has.
    if (!m_window && outputWindowFactory() && !isRunning()) {
        m_window = outputWindowFactory()(this, m_hooks);
        if (m_window) {
            connect(m_window, &QWindow::screenChanged, this, [this] { screenChanged(); });
            connect(m_window, &QWindow::visibleChanged, this, [this] { screenChanged(); });
        }
    }
    if (!isRunning()) {
        // The loop's flags are set before the thread exists, so an early
        // suspendTicks or destroyInstance is not lost.
        m_running = true;
        m_suspended = false;
        QThread::start(QThread::TimeCriticalPriority);
    }
    screenChanged();
}

// Parks, idles or draws until m_running falls. Each wait releases m_loopMutex, which is the chance
// for suspendTicks, resumeTicks and screenChanged to get in.
void VSyncBasedClockController::run()
{
    kInfo() << "ClockController is started";
    m_suspended = false;
    if (m_hooks.makeCurrent)
        m_hooks.makeCurrent();
    if (m_hooks.recreateWindow) {
        m_hooks.recreateWindow();
        QThread::msleep(500);
    }
    QMutexLocker lock(&m_loopMutex);
    if (!m_vblank) {
        m_vblank = kovra::VBlankWait::create(m_refreshRate);
        m_waitMethod = m_vblank->method();
    }
    while (m_running) {
        if (m_suspendRequested) {
            m_suspended = true;
            m_parked.wakeAll();
            // Only resumeTicks (or the end of the loop) lets it go.
            while (m_suspendRequested && m_running)
                m_loopWake.wait(&m_loopMutex);
            m_suspended = false;
            continue;
        }
        // A missing hook counts as a valid context. An unusable state is polled again after at
        // most 10 ms and sends no syncTick.
        const bool valid = !m_hooks.makeCurrent || m_hooks.makeCurrent();
        if (m_context->isGUISuspended() || (m_hooks.projectLoading && m_hooks.projectLoading()) || !valid) {
            m_loopWake.wait(&m_loopMutex, 10);
            continue;
        }
        // renderFrame paces itself by the swap or the vertical blank. An idle pass waits up to 16
        // ms, about one period at 60 Hz, and still emits syncTick, so followers keep ticking when
        // nothing is drawn.
        if (m_forceFrameRate || m_frameRequested)
            renderFrame();
        else if (!m_suspendRequested)
            m_loopWake.wait(&m_loopMutex, 16);
        emit syncTick();
    }
    m_baseClock->requestStop();
    // A bounded wait, so the loop can still finish; the destructor waits again without a limit.
    if (!m_baseClock->wait(100))
        kWarn() << "Base clock did not stop within 100 ms";
    if (m_hooks.releaseGL)
        m_hooks.releaseGL();
    lock.unlock();
    kInfo() << "ClockController is finished";
    kInfo() << "Frames drawn:" << m_framesDrawn;
}

void VSyncBasedClockController::renderFrame()
{
    // Milliseconds per refresh: 60 Hz gives about 16.67.
    const double budget = 1000.0 / m_refreshRate;
    {
        QMutexLocker render(m_context->renderMutex());
        // Cleared before drawing, so a request that arrives during the frame leads to another one.
        m_frameRequested = false;
        ++m_framesDrawn;
        emit beforeRender();
        // After the sources' waits for their followers, whose decoders
        // publish through the gate.
        kovra::GLGate::Scope glTurn;
        // Iterates over a copy, so a change to the list during the calls does not disturb the
        // loop. The slots run directly on this thread with the render mutex held.
        const auto receivers = m_tickReceivers;
        for (const TickReceiver &r : receivers)
            r.method.invoke(r.receiver, Qt::DirectConnection);
        if (m_hooks.updateSourceInputs)
            m_hooks.updateSourceInputs();
        m_context->timer(WorkContext::ProjectRender)->start();
        if (m_hooks.renderFrame)
            m_hooks.renderFrame();
        if (m_hooks.sendFrame)
            m_hooks.sendFrame();
    }
    m_context->timer(WorkContext::ProjectRender)->measure();
    m_context->timer(WorkContext::ScreenRender)->finish(budget);
    m_context->timer(WorkContext::ScreenWaitVSync)->start();
    emit updatedAndWaitTick();
    bool presented = false;
    if (m_hooks.present) {
        // The swap reads the other contexts' pending work as well.
        kovra::GLGate::Scope glTurn(m_context->renderMutex());
        presented = m_hooks.present();
    }
    // Without a swap nothing has blocked yet, and a forced frame rate would spin.
    if (!presented)
        m_vblank->wait();
    m_context->timer(WorkContext::ScreenWaitVSync)->measure();
    m_context->timer(WorkContext::FinishRender)->finish(budget);
}

// Takes no mutex, since the loop holds it while drawing and the caller would stall for a frame. A
// wake-up missed this way costs at most the 16 ms idle wait.
void VSyncBasedClockController::requestFrame()
{
    m_frameRequested = true;
    if (!m_suspended)
        m_loopWake.wakeAll();
}

void VSyncBasedClockController::suspendTicks()
{
    // The clock thread cannot wait for itself to park.
    if (!isRunning() || QThread::currentThread() == this)
        return;
    m_suspendRequested = true;
    QMutexLocker lock(&m_loopMutex);
    // Waiting releases the mutex so that the loop can reach its parking place. The 2 ms limit
    // repeats the wake-up and notices a loop that has ended.
    while (!m_suspended && m_running && isRunning()) {
        m_loopWake.wakeAll();
        m_parked.wait(&m_loopMutex, 2);
    }
}

// Requests are not counted: one call ends any number of suspendTicks calls.
void VSyncBasedClockController::resumeTicks()
{
    QMutexLocker lock(&m_loopMutex);
    m_suspendRequested = false;
    m_loopWake.wakeAll();
}

// Takes a bare signature such as "tick()"; the digit that SLOT() puts in front would not match.
// Adding a pair twice calls it twice per frame.
bool VSyncBasedClockController::addTickReceiver(QObject *receiver, const char *method)
{
    const QByteArray sig = QMetaObject::normalizedSignature(method);
    const int index = receiver ? receiver->metaObject()->indexOfMethod(sig.constData()) : -1;
    if (index < 0) {
        kWarn() << "ClockController: no tick method" << sig;
        return false;
    }
    const QMetaMethod invoked = receiver->metaObject()->method(index);
    QMutexLocker render(m_context->renderMutex());
    m_tickReceivers.append(TickReceiver{receiver, index, invoked});
    return true;
}

// Removes every entry of the pair, from the back so that indices still to be visited stay right.
// Call it while the receiver's class is intact: in a base destructor metaObject() no longer finds
// the method.
void VSyncBasedClockController::removeTickReceiver(QObject *receiver, const char *method)
{
    const QByteArray sig = QMetaObject::normalizedSignature(method);
    const int index = receiver ? receiver->metaObject()->indexOfMethod(sig.constData()) : -1;
    QMutexLocker render(m_context->renderMutex());
    for (int i = m_tickReceivers.size() - 1; i >= 0; --i)
        if (m_tickReceivers.at(i).receiver == receiver && m_tickReceivers.at(i).index == index)
            m_tickReceivers.removeAt(i);
}

VSyncBasedClock *VSyncBasedClockController::createClock()
{
    auto *clock = new VSyncBasedClock;
    clock->setBaseRate(kBaseClockRate);
    // A weak reference, so a clock that outlives the controller finds the list gone and does
    // nothing.
    std::weak_ptr<ClockList> list = m_clocks;
    clock->setDetach([list](VSyncBasedClock *c) {
        if (auto l = list.lock()) {
            QMutexLocker lock(&l->mutex);
            l->clocks.removeAll(c);
        }
    });
    QMutexLocker lock(&m_clocks->mutex);
    m_clocks->clocks.append(clock);
    return clock;
}

int VSyncBasedClockController::clockCount() const
{
    QMutexLocker lock(&m_clocks->mutex);
    return m_clocks->clocks.size();
}

void VSyncBasedClockController::doClockTick()
{
    // Held during the ticks, so no clock can leave the list halfway. The mutex is not recursive,
    // so tick() must not create or detach a clock.
    QMutexLocker lock(&m_clocks->mutex);
    // 1000 / 150, the period in ms of kBaseClockRate.
    m_context->timer(WorkContext::BaseClock)->finish(6.666666666666667);
    for (VSyncBasedClock *c : qAsConst(m_clocks->clocks))
        if (c->state() == ClockAbstractBase::Running)
            c->tick();
}

void VSyncBasedClockController::screenChanged()
{
    double rate = 0.0;
    if (m_hooks.screenRefreshRate) {
        rate = m_hooks.screenRefreshRate();
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        kMsg() << "ClockController::screenChanged:" << screen->geometry();
        rate = screen->refreshRate();
    }
    // A parking someone else asked for outlasts this change.
    const bool wasParked = m_suspendRequested;
    suspendTicks();
    // An unknown rate (0) or an unchanged one keeps the present value and sends no signal.
    if (rate > 0.0 && rate != m_refreshRate) {
        m_refreshRate = rate;
        {
            QMutexLocker lock(&m_clocks->mutex);
            for (VSyncBasedClock *c : qAsConst(m_clocks->clocks))
                c->setBaseRate(kBaseClockRate);
        }
        kInfo() << "Refresh rate for the output screen:" << rate;
        emit outputRefreshRateChanged();
    }
    {
        // The loop creates m_vblank under this mutex; before that there is nothing to update.
        QMutexLocker lock(&m_loopMutex);
        if (m_vblank)
            m_vblank->setRefreshRate(m_refreshRate);
    }
    m_context->timer(WorkContext::FinishRender)->resetStatistics();
    if (!wasParked)
        resumeTicks();
}
