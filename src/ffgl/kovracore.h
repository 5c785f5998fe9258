#pragma once
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "ffgl/agentdescriptionserver.h"

class AgentDescriptionServer;
class EditorInstance;
class SharedGLContext;
namespace plugin {
class FFGLRender;
}

// A function object that crosses to the core thread by a queued invocation.
struct Invoker
{
    std::function<void()> function;
    void operator()() const
    {
        if (function)
            function();
    }
};
Q_DECLARE_METATYPE(Invoker)

enum class EditorMode { Load, Open };

// The core's side of one live FFGL instance.
struct InstanceLink
{
    // Written by the host thread, read by both.
    std::atomic_bool editorStartAllowed{false};
    std::atomic_bool glReady{false};
    std::atomic_bool blackBackground{false};
    std::atomic_bool showInput{false};
    const void *instance = nullptr;
    QString key;
    QString label;
    AgentDescriptionServer *directory = nullptr;
    plugin::FFGLRender *renderer = nullptr;
    EditorInstance *editor = nullptr;

    std::int32_t agentId() const { return std::int32_t(reinterpret_cast<std::uintptr_t>(instance) & 0xFFFFFFFFu); }
};

// The plug-in's Qt world, living in a thread of its own inside the host.
class KovraCore : public QObject
{
    Q_OBJECT
public:
    explicit KovraCore(const QString &installFolder, QObject *parent = nullptr);
    ~KovraCore() override;

    static KovraCore *instance();
    static bool isRunning();
    // Host thread: starts the core thread once; returns when its loop runs.
    static void startCoreThread();
    static void invokeInCore(std::function<void()> function, bool blocking);
    // The plug-in file's path, recorded when the library was loaded.
    static void setLibraryPath(const QString &path);
    static QString libraryPath();
    static int glSetupCount();

    Q_INVOKABLE void invokeSlot(const Invoker &invoker) { invoker(); }

    InstanceLink *addInstance(const QString &key, const void *instance);
    bool removeInstance(InstanceLink *link);
    void requestEditor(InstanceLink *link, EditorMode mode);
    void publishDescription(InstanceLink *link, const AgentDescriptionRecord &description);
    // Host GL thread.
    void initGLContext(InstanceLink *link, const QRect &viewport);
    void setInputSize(InstanceLink *link, const QSize &size);
    void setViewport(InstanceLink *link, const QRect &viewport);
    void renderInstance(InstanceLink *link, unsigned inputTexture, unsigned hostFramebuffer, double scaleX,
                        double scaleY);

    QString editorPath() const { return m_editorPath; }
    QString settingsApplication() const { return m_settingsApplication; }
    QString installFolder() const { return m_installFolder; }
    int editorCount() const { return m_editors.size(); }
    // Core thread: uploads of received scenes have a context to go to.
    bool hasCoreGLContext() const { return m_coreGLCurrent; }
    void findEditor();

private:
    QHash<QString, EditorInstance *> m_editors;
    QHash<const void *, InstanceLink *> m_links;
    std::unique_ptr<SharedGLContext> m_context;
    bool m_coreGLCurrent = false;
    QString m_installFolder;
    QString m_editorPath;
    QString m_settingsApplication;
};
