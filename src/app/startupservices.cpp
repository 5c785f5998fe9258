/*
 * Holds the start-up's links to other subsystems: the plug-in's folders and host registration, the
 * silent agent load, the web engine and the Kinect runtimes. The largest part, agentSilentLoad(),
 * builds a small working editor without a main window, delivers one scene to an agent and takes
 * everything down again. Several functions depend on values set earlier in the start, such as
 * initMode, or fill globals that others read.
 */
#include "app/startupservices.h"
#include "app/ffglhostregistration.h"
#include "app/settingsstore.h"
#include "app/startupvalues.h"
#include "core/msglog.h"
#include "geometry/area.h"
#include "geometry/blendprocessor.h"
#include "geometry/maskbase.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/splineedgefx.h"
#include "geometry/vectorfigure.h"
#include "geometry/warpprocessor.h"
#include "outputs/agentdestination.h"
#include "params/parameter.h"
#include "platform/instanceguard.h"
#include "platform/kinectruntime.h"
#include "project/project.h"
#include "project/projectslices.h"
#include "core/workcontext.h"
#include "sources/sourcesfactory.h"
#include "sources/sourceshost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QtWebEngine/qtwebengineglobal.h>
#include <unistd.h>

namespace kovra {

void registerFfglHostPaths(bool writeHostPaths)
{
    applicationDirectory = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    ffglFolder = applicationDirectory + QDir::separator() + QStringLiteral("ffgl");
    // An everyday start writes nothing outside the user's own settings.
    if (!writeHostPaths)
        return;
    // The hosts' program paths: machine scope, so a write without the rights fails quietly.
    const QString paths = ffglFolder + QStringLiteral(";") + ffglFolder + QStringLiteral("64");
    // For a program in /opt/k both keys get "/opt/k/ffgl;/opt/k/ffgl64". The last argument selects
    // the machine scope, whose branch in setValue() returns before the status check, so a failure
    // is not logged.
    SettingsStore *store = SettingsStore::instance();
    store->setValue(QStringLiteral("App Paths/Arena.exe/Path"), paths, true);
    store->setValue(QStringLiteral("App Paths/Avenue.exe/Path"), paths, true);
}

// Uses the first documents folder and does nothing when the system reports none. It passes on
// initMode, so readStartupOptions() must have run before.
void installFfglPluginPath(const QString &folder)
{
    const QStringList documents = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty())
        registerInHostFiles(documents.first(), folder, registrationQuestion(initMode));
}

namespace {

// Brings every slice from project->areas(false) up to date, geometry before mesh. It runs once
// before communication starts and again before each attempt to send.
void rebuildSlices(Project *project)
{
    for (MapPrimitive *slice : project->areas(false)) {
        slice->invalidateGeometry();
        slice->updateGeometry();
        slice->updateMesh();
    }
}

} // namespace

// Blocks the calling thread until a scene is sent or the time runs out, and handles Qt events
// itself meanwhile. It returns no result, so the log is the one place where a failure shows.
void agentSilentLoad(const QString &agentKey)
{
    const QString stars(72, QLatin1Char('*'));
    kMsg() << "";
    kMsg().noquote() << stars;
    kMsg().noquote() << QStringLiteral("Starting ") + QStringLiteral("KOVRA 2 Dravo (64 bits)") + QStringLiteral(" v.") +
                            kProgramVersionText + QStringLiteral(" ");
    kMsg().noquote() << "Silent load ffgl for:" << agentKey;
    kMsg().noquote() << stars;
    // The key names shared memory and a file: only the checked form is used.
    if (!platform::isValidAgentKey(agentKey)) {
        kWarn().noquote() << "Silent load refused: invalid agent key" << agentKey;
        return;
    }
    // Registers the pointer type under its name, so queued signals and slots can carry it.
    qRegisterMetaType<Parameter *>("Parameter*");

    WorkContext context;
    registerProcessorPrototype(new PerspectiveCorrector);
    registerProcessorPrototype(new SplineEdgeFx);
    registerProcessorPrototype(new WarpProcessor);
    registerProcessorPrototype(new BlendProcessor);
    initBezierBasisTable();
    installProjectSliceHooks();
    // These callbacks capture nothing and take the context as an argument. They accept a null
    // context or one without a project, answering with an invalid size or a null pointer.
    MaskBase::setEnvironment({[](WorkContext *c) { return c && c->project() ? c->project()->targetSize() : QSize(); },
                              [](WorkContext *c) -> QObject * { return c ? c->project() : nullptr; }});
    context.setAgentKey(agentKey);
    context.setOneShotAgent(true);

    auto *project = new Project(&context, agentKey);
    context.setProject(project);
    auto *factory = new SourcesFactory(&context);
    context.setSourcesFactory(factory);
    SourcesHost host;
    // The callbacks capture the project pointer and a reference to the local context, so they must
    // be dropped before this function returns; setSourcesHost() near the end does that.
    host.agentKey = [project] { return project->agentKey(); };
    host.busy = [&context, project] { return context.isBusy() || project->isLoading(); };
    host.outputSize = [project] { return project->targetSize(); };
    setSourcesHost(host);
    auto *destination = new AgentDestination(&context);
    context.setCurrentDestination(destination);
    destination->initGLContext(nullptr);

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    const QString path = QStringLiteral("%1/project_%2").arg(folder, agentKey);
    const bool exists = QFileInfo::exists(path);
    // load() is tried only when the file exists. A missing file leads to a new project that is
    // saved; a refused one leads to a new project in memory, with the file untouched.
    if (!exists || !project->load(path, false)) {
        project->newProject();
        // A refused file is kept for the user; only a missing one is made.
        if (exists)
            kWarn().noquote() << "Agent project" << path << "was refused; a new project is used and the file is kept";
        else if (!project->saveToFile(path, false))
            kWarn().noquote() << "Agent project could not be saved to" << path;
    }

    MapPrimitive::initMeshTables(nullptr);
    rebuildSlices(project);
    context.setSetupComplete(true);
    destination->startCommunication();

    bool sent = false;
    QElapsedTimer timer;
    timer.start();
    bool restarted = false;
    // The first 100 ms only handle events, giving agents time to connect. The timer then restarts
    // and sending is tried about every 5 ms. The limit is tested after a failed attempt, so at
    // least one is made, and the loop gives up roughly 2.1 seconds after it began.
    while (!sent) {
        QCoreApplication::processEvents();
        if (!restarted) {
            if (timer.elapsed() > 100) {
                timer.restart();
                restarted = true;
            }
        } else {
            rebuildSlices(project);
            kMsg() << "Send data";
            sent = destination->sendScene();
            if (!sent && timer.elapsed() > 2000)
                break;
        }
        // The short pause keeps the wait from using a whole processor core while events are still
        // handled often.
        if (!sent)
            QThread::msleep(5);
    }
    if (!sent)
        kWarn() << "Silent load delivered no scene: no agent took one within 2000 ms";
    destination->stopAgentsController();

    context.setBusy(true);
    // The destination is detached from the context before it is deleted, and it goes before the
    // project and the factory it was set up after.
    context.setCurrentDestination(nullptr);
    delete destination;
    delete project;
    context.setProject(nullptr);
    delete factory;
    context.setSourcesFactory(nullptr);
    // An empty host replaces the callbacks that refer to the deleted project and to the context
    // about to leave scope.
    setSourcesHost(SourcesHost());
    kMsg() << "Silent load is complete";
}

void initWebEngine()
{
    // Chromium refuses its sandbox to the superuser; without this a scene
    // with web content would end the editor.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        // A variable that is already set, even to an empty value, is respected. It has to be in
        // the environment before the engine is initialised below.
        kMsg() << "Running as root: the web engine runs without its sandbox";
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QtWebEngine::initialize();
}

bool loadKinectRuntimes()
{
    return platform::loadKinectRuntimes();
}

} // namespace kovra
