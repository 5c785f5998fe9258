#pragma once
#include <QList>
#include <QMutex>
#include <QQmlIncubationController>
#include <QSet>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <cstdint>
#include <memory>

#include "qml/scenenetwork.h"

class GLContextWithSurface;
class KovraSupportClass;
class QErrorMessage;
class QMLInstance;
class QQmlEngine;
class QQmlError;
class SceneScriptWatch;
class WorkContext;

// The module "kovra.support" 1.0 and the "OSCMsg" meta-type; once a process.
void registerKovraSupportTypes();

class MyIncubationController : public QQmlIncubationController
{
};

// The one thread that draws every QML scene off screen: it owns the shared
// engine (on the main thread), the GL context the scenes draw in and the
// registry of scene instances. Polishing runs on the main thread, the
// synchronisation on this thread with the main thread held, drawing here.
class QMLRenderThread : public QThread
{
    Q_OBJECT
public:
    explicit QMLRenderThread(WorkContext *context);
    ~QMLRenderThread() override;

    // The process-wide thread, null until the first scene source made it.
    static QMLRenderThread *instance();
    // Made for the editor's own context (the one with a main window); null
    // for any other context.
    static QMLRenderThread *ensure(WorkContext *context);

    QMLInstance *addQMLInstance(QObject *owner);
    void delQMLInstance(QMLInstance *instance);
    void createGLContext();
    void showErrors();
    void showError(const QString &text);
    void lockRender() { m_renderLock.lock(); }
    void unlockRender() { m_renderLock.unlock(); }

    GLContextWithSurface *glContext() const { return m_glContext; }
    bool isGLReady() const { return m_glReady; }
    bool isRunning() const { return m_running; }
    QQmlEngine *engine() const { return m_engine; }
    WorkContext *workContext() const { return m_workContext; }
    QErrorMessage *errorDialog() const { return m_errorDialog; }
    QList<QMLInstance *> instances() const;
    // The display path of an error's URL: "..." and the last folder and file.
    static QString errorDisplayPath(const QString &url);
    // The errors as the "QML errors" window lists them; each is logged.
    static QString errorText(const QList<QQmlError> &errors);
    // Main thread: a scene script is being interrupted for running too long
    // or growing too much; what it left half made must be thrown away.
    bool isScriptInterrupted() const;
    SceneScriptWatch *scriptWatch() const { return m_scriptWatch; }

signals:
    void instancesAdded(QSet<QMLInstance *> added);
    void instancesDeleted(QSet<QMLInstance *> deleted);

public slots:
    void polishQuick(QMLInstance *qml);
    void requestUpdate();
    bool syncQuick();
    void render();
    void stopQML();

protected:
    void run() override;

private:
    void renderInstances();
    // The main thread's half of the synchronisation hand-shake.
    void holdMainThread();
    // Main thread, after an interruption: shows the stopped scripts' errors
    // and stops their scenes, which then wait for a reload.
    void stopInterruptedScenes(const QString &why, const void *receiver);
    void stopScenesOverTheHeapBound(std::int64_t bytes);

    QList<QMLInstance *> m_instances;
    QSet<QMLInstance *> m_pendingAdd;
    QSet<QMLInstance *> m_pendingDelete;
    QSet<QMLInstance *> m_pendingSync;
    WorkContext *m_workContext;
    QMutex m_renderLock;
    mutable QMutex m_instanceLock;
    // Guards m_instances alone, for readers on the main thread.
    mutable QMutex m_listLock;
    QWaitCondition m_syncCondition;
    KovraSupportClass *m_supportObject = nullptr;
    // Declared before the engine they serve, so that they outlive it.
    std::unique_ptr<SceneNetworkFactory> m_networkFactory = std::make_unique<SceneNetworkFactory>();
    std::unique_ptr<SceneUrlWatch> m_urlWatch = std::make_unique<SceneUrlWatch>();
    QQmlEngine *m_engine = nullptr;
    MyIncubationController *m_incubationController = nullptr;
    GLContextWithSurface *m_glContext = nullptr;
    std::atomic_bool m_glReady{false};
    std::atomic_bool m_running{false};
    std::atomic_bool m_quitting{false};
    std::atomic_bool m_dirty{false};
    // Hand-shake state, under m_instanceLock.
    bool m_mainHeld = false;
    quint64 m_syncGeneration = 0;
    QErrorMessage *m_errorDialog = nullptr;
    SceneScriptWatch *m_scriptWatch = nullptr;
    // What the engine reported while a script was being interrupted.
    QList<QQmlError> m_interruptErrors;
};
