/*
 * Draws the scenes on a thread of its own, while their engine, scripts and error dialog stay on
 * the thread that made it. Requests are queued under m_instanceLock, and render() works them off
 * in the order delete, add, sync before it draws. A sync needs both threads: the main thread stops
 * in holdMainThread() until render() has taken over the scenes' state. The loop idles until
 * createGLContext() has succeeded and runs until stopQML().
 */
#include "qml/qmlrenderthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QErrorMessage>
#include <QFileInfo>
#include <QEventLoop>
#include <QNetworkProxyFactory>
#include <QOffscreenSurface>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QWebEngineSettings>
#include <QWidget>
#include <utility>

#include "app/startupvalues.h"
#include "app/style/theme.h"
#include "core/msglog.h"
#include "core/performancetimer.h"
#include "qml/documenthandler.h"
#include "qml/kinect2gesture.h"
#include "qml/oscitems.h"
#include "qml/qmlinstance.h"
#include "qml/qmlsupport.h"
#include "qml/scenenetwork.h"
#include "qml/scenescriptwatch.h"
#include "platform/glcontext/glcontextwithsurface.h"
#include "platform/glcontext/glgate.h"
#include "core/workcontext.h"

namespace {

constexpr int kLockTryMs = 5;
constexpr int kEventSliceMs = 10;
constexpr int kIdleSleepMs = 10;
constexpr int kDeleteWaitMs = 500;
// Both sides of the hand-shake wake this often to check m_running again, so a stop does not leave
// them waiting.
constexpr int kHandShakeCheckMs = 100;

QMLRenderThread *g_thread = nullptr;

} // namespace

void registerKovraSupportTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qmlRegisterAnonymousType<kovra::COLORS>("kovra.support", 1);
    const char *uri = "kovra.support";
    qmlRegisterType<SourceProperty>(uri, 1, 0, "SourceProperty");
    qmlRegisterType<Line>(uri, 1, 0, "Line");
    qmlRegisterType<KovraSupportClass>(uri, 1, 0, "KovraSupportClass");
    qmlRegisterType<DocumentHandler>(uri, 1, 0, "DocumentHandler");
    qmlRegisterType<OSCReciever>(uri, 1, 0, "OSCReciever");
    qmlRegisterType<OSCSender>(uri, 1, 0, "OSCSender");
    qmlRegisterType<Kinect2Gesture>(uri, 1, 0, "Kinect2Gesture");
    qRegisterMetaType<OSCMsg>("OSCMsg");
}

QMLRenderThread *QMLRenderThread::instance()
{
    return g_thread;
}

// Makes the thread on the first call with a context that has a main window and returns it for that
// context afterwards. Another context gets nullptr until the first one's end has cleared g_thread.
QMLRenderThread *QMLRenderThread::ensure(WorkContext *context)
{
    if (!g_thread && context && context->mainWindow())
        g_thread = new QMLRenderThread(context);
    else if (g_thread && context != g_thread->workContext())
        return nullptr;
    return g_thread;
}

QMLRenderThread::QMLRenderThread(WorkContext *context)
    : m_workContext(context)
{
    setProperty("log_thread_name", QStringLiteral("QMLRender"));
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    QWebEngineSettings *web = QWebEngineSettings::defaultSettings();
    web->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    web->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    web->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    registerKovraSupportTypes();
    m_errorDialog = new QErrorMessage();
    m_errorDialog->setWindowTitle(QStringLiteral("QML errors"));
    if (context && context->mainWindow())
        m_errorDialog->resize(context->mainWindow()->width(), m_errorDialog->height());
    // Direct, because this object moves to its own thread below: a queued stop would depend on the
    // very loop it should end.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &QMLRenderThread::stopQML,
                Qt::DirectConnection);
    // The loop uses the context's mutex and queue: it ends, and is waited
    // for, before the context goes; a later context makes a thread of its own.
    if (context)
        connect(context, &WorkContext::destroying, this, [this] {
            m_quitting = true;
            stopQML();
            wait();
            m_workContext = nullptr;
            if (g_thread == this)
                g_thread = nullptr;
        }, Qt::DirectConnection);
    m_engine = new QQmlEngine();
    m_engine->setNetworkAccessManagerFactory(m_networkFactory.get());
    m_engine->setUrlInterceptor(m_urlWatch.get());
    m_incubationController = new MyIncubationController;
    m_engine->setIncubationController(m_incubationController);
    const QString sketches = QDir::fromNativeSeparators(kovra::applicationDirectory + QStringLiteral("\\QML-sketches"));
    m_engine->addImportPath(QDir::fromNativeSeparators(sketches).replace(QLatin1Char('\\'), QLatin1Char('/')));
    qDebug() << "QML import paths:" << m_engine->importPathList();
    m_supportObject = new KovraSupportClass(nullptr);
    m_engine->rootContext()->setContextProperty(QStringLiteral("KovraStyle"), kovra::COLORS::instance());
    m_engine->rootContext()->setContextProperty(QStringLiteral("Kovra"), m_supportObject);
    // Every scene script runs on the main thread: one that never returns
    // would hold the whole editor.
    m_scriptWatch = new SceneScriptWatch(m_engine);
    // The limit is checked before a whole batch is added, so the list can pass 100 by one batch. A
    // direct connection collects the errors while isInterrupting() still holds.
    connect(m_engine, &QQmlEngine::warnings, m_scriptWatch, [this](const QList<QQmlError> &warnings) {
        if (m_scriptWatch->isInterrupting() && m_interruptErrors.size() < 100)
            m_interruptErrors << warnings;
    }, Qt::DirectConnection);
    // The context object is m_scriptWatch, which is not moved below, so the handlers stop scenes
    // and open the dialog in the creating thread instead of the render loop.
    connect(m_scriptWatch, &SceneScriptWatch::interrupted, m_scriptWatch,
            [this](const QString &why, const void *receiver) { stopInterruptedScenes(why, receiver); });
    connect(m_scriptWatch, &SceneScriptWatch::heapOverBound, m_scriptWatch,
            [this](std::int64_t bytes) { stopScenesOverTheHeapBound(bytes); });
    // Queued calls to this object, such as render(), now run in the new thread. The engine, the
    // dialog and the support object are not its children and stay behind.
    moveToThread(this);
    start(QThread::NormalPriority);
    // Without this wait, a stopQML() that came early would be overwritten when run() sets
    // m_running, and the loop would not end.
    while (!m_running)
        QThread::msleep(1);
}

QMLRenderThread::~QMLRenderThread()
{
    m_quitting = true;
    // The loop must be over before its objects go.
    stopQML();
    if (QThread::currentThread() != this)
        wait();
    qDeleteAll(m_instances);
    m_instances.clear();
    delete m_scriptWatch;
    m_scriptWatch = nullptr;
    // The engine goes after the instances loaded into it, but before the support object and the
    // incubation controller, which it refers to.
    delete m_engine;
    delete m_errorDialog;
    delete m_supportObject;
    delete m_glContext;
    delete m_incubationController;
    if (g_thread == this)
        g_thread = nullptr;
}

QList<QMLInstance *> QMLRenderThread::instances() const
{
    QMutexLocker lock(&m_listLock);
    return m_instances;
}

void QMLRenderThread::run()
{
    qCDebug(lcMsg) << "QML render thread started";
    m_quitting = false;
    m_dirty = false;
    QEventLoop loop;
    m_running = true;
    while (m_running) {
        if (!m_glReady) {
            QThread::msleep(kIdleSleepMs);
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers, kEventSliceMs);
        // Catches work left over when render() gave up on a lock and no further call is queued.
        if (m_dirty)
            render();
        QThread::msleep(1);
    }
    qCDebug(lcMsg) << "QML render thread finished";
}

QMLInstance *QMLRenderThread::addQMLInstance(QObject *owner)
{
    qDebug() << "QMLRenderThread::addQMLInstance";
    auto *instance = new QMLInstance(this, owner);
    QMutexLocker lock(&m_instanceLock);
    m_pendingAdd.insert(instance);
    requestUpdate();
    return instance;
}

// Waits up to 500 ms for the render thread to release the instance. The wait frees m_instanceLock,
// which render() needs to reach the queue. After a timeout the request stays queued, so the
// pointer must not be used again in either case.
void QMLRenderThread::delQMLInstance(QMLInstance *instance)
{
    qDebug() << "QMLRenderThread::delQMLInstance";
    QMutexLocker lock(&m_instanceLock);
    m_pendingDelete.insert(instance);
    requestUpdate();
    m_syncCondition.wakeAll();
    if (m_running)
        m_syncCondition.wait(&m_instanceLock, kDeleteWaitMs);
}

void QMLRenderThread::polishQuick(QMLInstance *qml)
{
    kovra::PerformanceTimer *meter = m_workContext ? m_workContext->timer(WorkContext::QmlPrepare) : nullptr;
    if (meter)
        meter->start();
    // Asynchronous items are finished first, so that polishing sees whole scenes, and before the
    // lock is taken, so that the render thread is not held up meanwhile.
    while (m_incubationController->incubatingObjectCount() > 0)
        m_incubationController->incubateFor(10);
    // One hold of the lock covers polishing and queueing, so render() cannot synchronise a
    // half-polished scene.
    QMutexLocker lock(&m_instanceLock);
    if (qml->isReady()) {
        qml->polishItems();
        m_pendingSync.insert(qml);
    } else if (!qml->isLoading() && qml->isCreated()) {
        qml->loadQml();
    }
    requestUpdate();
    lock.unlock();
    if (meter)
        meter->measure();
}

void QMLRenderThread::requestUpdate()
{
    // When several queued calls pile up, those that find the flag cleared again do not draw.
    m_dirty = true;
    QMetaObject::invokeMethod(this, "render", Qt::QueuedConnection);
}

void QMLRenderThread::holdMainThread()
{
    QMutexLocker lock(&m_instanceLock);
    m_dirty = true;
    // Tells a finished sync from a chance wake-up: entering at 7, the main thread leaves once
    // render() has counted to 8. Meanwhile wait() frees the lock for the render thread, and this
    // thread stands still, as Qt Quick requires during a sync.
    const quint64 generation = m_syncGeneration;
    m_mainHeld = true;
    m_syncCondition.wakeAll();
    // Until the render thread has synchronised (or stopped).
    while (m_syncGeneration == generation && m_running)
        m_syncCondition.wait(&m_instanceLock, kHandShakeCheckMs);
    m_mainHeld = false;
}

void QMLRenderThread::render()
{
    // Comes before the queues because instances hold framebuffer objects. On failure m_dirty stays
    // set and the loop tries again.
    if (m_glContext && !m_glContext->makeCurrent())
        return;
    if (m_instanceLock.tryLock(kLockTryMs)) {
        if (!m_pendingDelete.isEmpty()) {
            const QSet<QMLInstance *> deleted = m_pendingDelete;
            for (QMLInstance *instance : deleted) {
                // An instance deleted before its creation must leave this queue, or the next step
                // would create it after its release.
                m_pendingAdd.remove(instance);
                {
                    QMutexLocker list(&m_listLock);
                    m_instances.removeAll(instance);
                }
                m_pendingSync.remove(instance);
                instance->release();
                instance->deleteLater();
            }
            emit instancesDeleted(deleted);
            m_pendingDelete.clear();
            m_dirty = true;
        }
        if (!m_pendingAdd.isEmpty()) {
            QSet<QMLInstance *> added;
            const QSet<QMLInstance *> pending = m_pendingAdd;
            for (QMLInstance *instance : pending) {
                // After a failure the instance stays in m_pendingAdd and is tried again in a later
                // round.
                if (instance->create()) {
                    QMutexLocker list(&m_listLock);
                    m_instances.append(instance);
                    added.insert(instance);
                    m_pendingAdd.remove(instance);
                }
            }
            emit instancesAdded(added);
            m_dirty = true;
        }
        if (!m_pendingSync.isEmpty() && m_workContext) {
            // This call must not wait for its function: holdMainThread() needs m_instanceLock,
            // which is freed only by the wait below. When that wait ends, this thread has the lock
            // again and the main thread is held until the counter moves.
            m_workContext->callInMainThread([this] { holdMainThread(); });
            while (!m_mainHeld && m_running)
                m_syncCondition.wait(&m_instanceLock, kHandShakeCheckMs);
            if (m_mainHeld && syncQuick())
                m_dirty = true;
            ++m_syncGeneration;
        }
        m_syncCondition.wakeAll();
        m_instanceLock.unlock();
    }
    // If the lock is not free in time, m_dirty stays set for the next pass.
    if (!m_renderLock.tryLock(kLockTryMs))
        return;
    if (m_dirty) {
        renderInstances();
        m_dirty = false;
    }
    m_renderLock.unlock();
}

// Needs m_instanceLock and a held main thread. The |= still calls sync() after an earlier instance
// reported a change; instances not ready stay queued.
bool QMLRenderThread::syncQuick()
{
    bool changed = false;
    const QSet<QMLInstance *> pending = m_pendingSync;
    for (QMLInstance *instance : pending) {
        if (instance->isReady() && instance->isCreated()) {
            changed |= instance->sync();
            m_pendingSync.remove(instance);
        }
    }
    return changed;
}

void QMLRenderThread::renderInstances()
{
    if (m_quitting || !m_glContext)
        return;
    kovra::PerformanceTimer *meter = m_workContext ? m_workContext->timer(WorkContext::QmlRender) : nullptr;
    if (meter)
        meter->start();
    m_glContext->makeCurrent();
    bool drew = false;
    {
        // A locker on nullptr does nothing. Both holds end with this block, so updateCanvas() runs
        // without them.
        QMutexLocker frame(m_workContext ? m_workContext->renderMutex() : nullptr);
        kovra::GLGate::Scope glTurn;
        const QList<QMLInstance *> list = m_instances;
        for (QMLInstance *instance : list)
            drew |= instance->renderQuick();
    }
    if (drew && m_workContext)
        m_workContext->updateCanvas();
    if (meter)
        meter->measure();
}

void QMLRenderThread::stopQML()
{
    // Cleared before the lock is taken: a waiter either sees it at its next check or is already
    // waiting and gets the wake-up. Waiting for the thread's end is left to the caller.
    m_running = false;
    QMutexLocker lock(&m_instanceLock);
    m_syncCondition.wakeAll();
}

void QMLRenderThread::createGLContext()
{
    QOpenGLContext *share = m_workContext ? m_workContext->sharedContext() : nullptr;
    QSurfaceFormat format = share ? share->format() : QSurfaceFormat::defaultFormat();
    format.setDepthBufferSize(8);
    format.setStencilBufferSize(8);
    format.setSwapInterval(0);
    auto *context = new GLContextWithSurface(format);
    // Sharing takes effect only when set before create(); it lets the other context use textures
    // drawn here.
    if (m_workContext && m_workContext->sharedContext())
        context->setShareContext(m_workContext->sharedContext());
    if (!context->create()) {
        // Without a context nothing is drawn; the scenes stay registered.
        kWarn() << "QML render context could not be created";
        delete context;
        return;
    }
    // The context is made current in the render thread, so it must live there. m_glReady is set
    // last, because it lets the loop start using m_glContext.
    context->moveToThread(this);
    context->surface()->moveToThread(this);
    m_glContext = context;
    m_glReady = true;
}

QString QMLRenderThread::errorDisplayPath(const QString &url)
{
    const int i = url.lastIndexOf(QLatin1Char('/'));
    if (i > 0) {
        const int j = url.left(i - 1).lastIndexOf(QLatin1Char('/'));
        if (j > 0)
            return QStringLiteral("...") + url.mid(j);
    }
    return url;
}

QString QMLRenderThread::errorText(const QList<QQmlError> &errors)
{
    QString text;
    for (const QQmlError &error : errors) {
        kWarn() << error.url() << error.line() << error.toString();
        const QString path = errorDisplayPath(error.url().toDisplayString());
        // Path and description go in with one arg() call, so that a "%4" inside the path is not
        // taken for a place marker.
        text += QStringLiteral("Error line:%1, position:%2 in %3<br/>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;%4<br/>")
                    .arg(error.line())
                    .arg(error.column())
                    .arg(path, error.description());
    }
    return text;
}

void QMLRenderThread::showErrors()
{
    QList<QQmlError> errors;
    for (QMLInstance *instance : instances())
        if (QQmlComponent *component = instance->component())
            errors << component->errors();
    m_errorDialog->showMessage(errorText(errors));
}

bool QMLRenderThread::isScriptInterrupted() const { return m_scriptWatch && m_scriptWatch->isInterrupting(); }

// The scene that was stopped is found by the file its errors name, by the
// object whose event ran its script (a timer, an item) or by its unfinished
// first run.
void QMLRenderThread::stopInterruptedScenes(const QString &why, const void *receiver)
{
    // Emptied at once, so that the next interruption does not blame scenes for these errors.
    const QList<QQmlError> errors = std::exchange(m_interruptErrors, {});
    QSet<QString> files;
    for (const QQmlError &error : errors)
        if (error.url().isLocalFile())
            files.insert(QFileInfo(error.url().toLocalFile()).absoluteFilePath());
    int stopped = 0;
    for (QMLInstance *instance : instances()) {
        // A scene whose first script was interrupted never finished loading.
        const bool named = files.contains(QFileInfo(instance->scenePath()).absoluteFilePath());
        QQuickItem *root = instance->rootItem();
        // The receiver is compared as an address and not dereferenced, so it may already be gone.
        const bool owns = receiver && root &&
                          (root == receiver || root->findChildren<QObject *>().contains(static_cast<QObject *>(
                                                   const_cast<void *>(receiver))));
        if (named || owns || instance->wasInterruptedLoading()) {
            instance->stopScene();
            ++stopped;
        }
    }
    if (!stopped && errors.isEmpty()) {
        kMsg() << "The main thread was held, but no scene script was running";
        return;
    }
    // Shifting by 20 turns bytes into MB: 268435456 >> 20 is 256.
    const QString bound = why == QLatin1String("memory")
                              ? QStringLiteral("grew by more than %1 MB").arg(SceneScriptWatch::kMemoryBoundBytes >> 20)
                              : QStringLiteral("did not return within %1 s").arg(SceneScriptWatch::kTimeBoundMs / 1000);
    kWarn().noquote() << "A scene script" << bound << "and was stopped;" << stopped << "scene(s) stopped";
    m_errorDialog->showMessage(QStringLiteral("A scene script %1 and was stopped.<br/>").arg(bound) +
                               errorText(errors));
}

// The scenes share one heap: what each holds cannot be told apart, so all
// of them stop.
void QMLRenderThread::stopScenesOverTheHeapBound(std::int64_t bytes)
{
    int stopped = 0;
    for (QMLInstance *instance : instances()) {
        // A scene neither loaded nor broken off in its first run is passed over and not counted.
        if (!instance->isLoaded() && !instance->wasInterruptedLoading())
            continue;
        instance->stopScene();
        ++stopped;
    }
    const QString bound = QStringLiteral("held %1 MB, more than %2 MB,")
                              .arg(bytes >> 20)
                              .arg(SceneScriptWatch::kMemoryBoundBytes >> 20);
    kWarn().noquote() << "The scene scripts" << bound << "and were stopped;" << stopped << "scene(s) stopped";
    m_errorDialog->showMessage(QStringLiteral("The scene scripts %1 and were stopped.").arg(bound));
}

// Opens a widget, like showErrors(), and so belongs on the main thread.
void QMLRenderThread::showError(const QString &text)
{
    m_errorDialog->showMessage(text);
}
