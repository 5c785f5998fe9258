/*
 * Runs a Qt event loop on a detached thread inside the host process and carries work to it as
 * queued function objects. startCoreThread has to return before work is sent, since invokeInCore
 * posts to the object that coreBody creates. Adding and removing an instance block until the core
 * thread is done, while editor requests and descriptions are merely queued. Instances with the
 * same key share one EditorInstance, counted by useCount. Sizes, viewports and frames bypass the
 * queue and go straight to the link's renderer in the calling thread.
 */
#include "ffgl/kovracore.h"

#include "ffgl/editorinstance.h"
#include "ffgl/ffglrender.h"
#include "ffgl/renderdata.h"
#include "ffgl/sharedglcontext.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <chrono>
#include <thread>

namespace {

KovraCore *g_core = nullptr;
std::atomic_bool g_running{false};
std::atomic_int g_glSetups{0};
// Set from the library's constructor, before this file's statics exist.
QString &libraryPathStore()
{
    static QString path;
    return path;
}
std::thread::id g_coreThread;

void coreBody()
{
    // The path names the library file, so two steps up drop the file and its folder:
    // /opt/kovra/plugins/k.so gives /opt/kovra.
    const QString installFolder =
        QDir::cleanPath(QFileInfo(KovraCore::libraryPath() + QStringLiteral("/../..")).absoluteFilePath());
    // QCoreApplication refers to argc and argv for its whole life, so they and the bytes behind
    // argv[0] are static.
    static QByteArray program = (installFolder + QStringLiteral("/ffgl")).toLocal8Bit().left(4095);
    static char *argv[] = {program.data(), nullptr};
    static int argc = 1;
    QCoreApplication::addLibraryPath(installFolder + QStringLiteral("/"));
    QCoreApplication::addLibraryPath(installFolder + QStringLiteral("/platforms"));
    auto *app = new QCoreApplication(argc, argv);
    g_core = new KovraCore(installFolder, app);
    // A queued invocation by method name looks its argument type up by name; without this
    // registration invokeSlot could not be queued.
    qRegisterMetaType<Invoker>("Invoker");
    g_coreThread = std::this_thread::get_id();
    qDebug() << QStringLiteral("Kovra core thread id:%1").arg(quintptr(QThread::currentThreadId()));
    // Set last: a host thread that sees true may then read g_core and g_coreThread, which are
    // plain variables.
    g_running = true;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (g_core->editorCount() > 0) {
            QThread::msleep(2);
        } else {
            QThread::msleep(60);
            // processEvents leaves deleteLater requests pending in a loop that does not use exec,
            // so they are carried out here, once no editor is left.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

} // namespace

KovraCore::KovraCore(const QString &installFolder, QObject *parent) : QObject(parent), m_installFolder(installFolder)
{
    findEditor();
}

KovraCore::~KovraCore() = default;

KovraCore *KovraCore::instance() { return g_core; }
bool KovraCore::isRunning() { return g_running; }
void KovraCore::setLibraryPath(const QString &path) { libraryPathStore() = path; }
QString KovraCore::libraryPath() { return libraryPathStore(); }
int KovraCore::glSetupCount() { return g_glSetups; }

void KovraCore::startCoreThread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDebug() << QStringLiteral("Start thread of Kovra core. Host thread:%1").arg(quintptr(QThread::currentThreadId()));
        std::thread(coreBody).detach();
    });
    // Callers after the first skip the start but still wait here until the core can take work.
    while (!g_running)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void KovraCore::invokeInCore(std::function<void()> function, bool blocking)
{
    // A blocking queued call to its own thread would deadlock. The function therefore runs at
    // once, ahead of calls already queued, even when blocking is false.
    if (std::this_thread::get_id() == g_coreThread) {
        function();
        return;
    }
    QMetaObject::invokeMethod(g_core, "invokeSlot", blocking ? Qt::BlockingQueuedConnection : Qt::QueuedConnection,
                              Q_ARG(Invoker, Invoker{std::move(function)}));
}

InstanceLink *KovraCore::addInstance(const QString &key, const void *instance)
{
    InstanceLink *result = nullptr;
    // The closure borrows this frame's variables by reference, which holds because the call
    // blocks.
    invokeInCore(
        [&] {
            auto *link = new InstanceLink;
            // Must precede the agentId call below, which is computed from this pointer.
            link->instance = instance;
            link->key = key;
            link->label = QStringLiteral("Kovra %1").arg(g_glSetups.load());
            link->directory = new AgentDescriptionServer(key, link->agentId(), this);
            link->renderer = new plugin::FFGLRender(this);
            link->renderer->setSettingsApplication(m_settingsApplication);
            EditorInstance *&editor = m_editors[key];
            if (!editor)
                editor = new EditorInstance(key, this);
            link->editor = editor;
            ++editor->useCount;
            m_links.insert(instance, link);
            result = link;
        },
        true);
    return result;
}

bool KovraCore::removeInstance(InstanceLink *link)
{
    invokeInCore(
        [&] {
            EditorInstance *editor = link->editor;
            // With two instances on one key, the first removal takes the count from 2 to 1 and
            // leaves the editor; the second reaches 0 and closes it.
            if (--editor->useCount <= 0) {
                editor->closeEditor();
                m_editors.remove(link->key);
                delete editor;
            }
            link->directory->close();
            delete link->directory;
            // Its GL objects went in the host thread (FFGLRender::releaseGL).
            delete link->renderer;
            // Adding the same instance pointer again replaces the table entry, which then belongs
            // to the newer link and stays.
            if (m_links.value(link->instance) == link)
                m_links.remove(link->instance);
            delete link;
        },
        true);
    return true;
}

void KovraCore::requestEditor(InstanceLink *link, EditorMode mode)
{
    if (!link->editorStartAllowed)
        return;
    EditorInstance *editor = link->editor;
    invokeInCore([editor, mode] { editor->startEditor(mode); }, false);
}

void KovraCore::publishDescription(InstanceLink *link, const AgentDescriptionRecord &description)
{
    AgentDescriptionServer *directory = link->directory;
    // The description is captured by value, as the caller's record may be gone when the queue gets
    // here.
    invokeInCore([directory, description] { directory->update(description); }, false);
}

void KovraCore::initGLContext(InstanceLink *link, const QRect &viewport)
{
    if (link->glReady)
        return;
    ++g_glSetups;
    qDebug() << "initGLContext in host thread...";
    if (!m_context) {
        m_context = std::make_unique<SharedGLContext>();
        m_context->create();
    }
    SharedGLContext *context = m_context.get();
    invokeInCore(
        [this, context] {
            qDebug() << QStringLiteral("initGLContext for loading thread:%1").arg(quintptr(QThread::currentThreadId()));
            // A GL context is current per thread, so this has to run in the core thread. One
            // success keeps the flag true through later attempts.
            m_coreGLCurrent = context->makeCurrent() || m_coreGLCurrent;
        },
        true);
    link->renderer->initShaders();
    link->glReady = true;
}

void KovraCore::setInputSize(InstanceLink *link, const QSize &size) { link->renderer->setSize(size); }

void KovraCore::setViewport(InstanceLink *link, const QRect &viewport) { link->renderer->setViewport(viewport); }

void KovraCore::renderInstance(InstanceLink *link, unsigned inputTexture, unsigned hostFramebuffer, double scaleX,
                               double scaleY)
{
    plugin::FrameInput frame;
    frame.scene = link->editor->scene();
    frame.editorAlive = link->editor->isEditorAlive();
    // The atomics are read once here, so the whole frame is drawn with one set of values.
    frame.showInput = link->showInput;
    frame.blackBackground = link->blackBackground;
    frame.agentId = link->agentId();
    frame.inputTexture = inputTexture;
    frame.hostFramebuffer = hostFramebuffer;
    frame.scaleX = scaleX;
    frame.scaleY = scaleY;
    link->renderer->renderFrame(frame);
}
