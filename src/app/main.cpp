/*
 * Starts the editor, runs its event loop and takes everything down again in a fixed order. Some
 * starts end early: the hang question, a rejected agent key, the agent load, the post-setup run,
 * and a start whose agent key is already in use. A full start builds the log, the settings and the
 * style first, then the work context, then the main window that uses it; the tear-down deletes the
 * window before the context and the application after both. The same name, made from the agent
 * key, links the instance guard, the raise request and the raise listener, while the settings
 * store carries the window's id from one process to the next.
 */
#include "control/midicontroller.h"
#include "app/crashreport.h"
#include "app/editorending.h"
#include "app/hangwatch.h"
#include "app/kovraapplication.h"
#include "app/logging.h"
#include "app/powerrequest.h"
#include "app/settingsstore.h"
#include "app/startupenvironment.h"
#include "app/startupoptions.h"
#include "app/startupservices.h"
#include "app/startupvalues.h"
#include "app/style/appstyle.h"
#include "app/style/iconstylizer.h"
#include "control/workcontextaccess.h"
#include "core/msglog.h"
#include "geometry/blendprocessor.h"
#include "geometry/maskbase.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/splineedgefx.h"
#include "geometry/warpprocessor.h"
#include "geometry/vectorfigure.h"
#include "mainwindow/editorhooks.h"
#include "mainwindow/mainwindow.h"
#include "sources/editor/imageparameterwidget.h"
#include "platform/firewallrules.h"
#include "project/projectslices.h"
#include "platform/instanceguard.h"
#include "platform/powercommand.h"
#include "platform/stackwalker.h"
#include "project/project.h"
#include "platform/threadlist.h"
#include "core/workcontext.h"
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QSslSocket>
#include <QThread>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

using namespace kovra;

namespace {

// Passed as the only argument to the helper copy; main() compares it before anything else.
constexpr char kHangQuestionMode[] = "--hang-question";

// The hang watch cannot show a window from its own thread while the main
// thread is stuck, so a second copy of the program asks the question.
bool askAbortInHelperProcess(const std::atomic<bool> &stop)
{
    QProcess question;
    question.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kHangQuestionMode)});
    // A helper that does not start within five seconds counts as "do not abort".
    if (!question.waitForStarted(5000))
        return false;
    // The editor that ends meanwhile takes the question with it.
    while (!question.waitForFinished(100)) {
        // waitForFinished() also returns false for a process that has already ended, so the state
        // is tested too; without that test the loop might never stop.
        if (stop.load() || question.state() == QProcess::NotRunning) {
            question.kill();
            question.waitForFinished(1000);
            return false;
        }
    }
    // Only a normal exit with code 0 means "abort"; a helper that crashed or was killed counts as
    // a no.
    return question.exitStatus() == QProcess::NormalExit && question.exitCode() == 0;
}

int runHangQuestion(int argc, char **argv)
{
    // The question goes with the editor that asks it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the editor died before the call above took effect, no signal will come; the parent is
    // then process 1, and the question is dropped with the code for "no".
    if (::getppid() == 1)
        return 1;
    QApplication app(argc, argv);
    const auto answer = QMessageBox::question(
        nullptr, QStringLiteral("The applacation is not response!!!"),
        QStringLiteral("Sorry, the application is not response.\nPlease, send the report via KOVRA 2's feedback "
                       "form\n(see the main menu 'Help/Feedback...')\nNeed to restart application. Abort application?"),
        QMessageBox::Yes | QMessageBox::No);
    // The exit code is the answer that askAbortInHelperProcess() reads: 0 for yes, 1 for no.
    return answer == QMessageBox::Yes ? 0 : 1;
}

void logBanner()
{
    const QString stars(72, QLatin1Char('*'));
    kMsg() << "";
    kMsg().noquote() << stars;
    kMsg().noquote() << "Starting " << "KOVRA 2 Dravo (64 bits)" << " v."
                     << kProgramVersionText << " " << "";
    kMsg().noquote() << stars;
    kMsg().noquote() << QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz"));
    kMsg() << "";
}

void applyGpuProfile()
{
    SettingsStore *store = SettingsStore::instance();
    // A stored choice is followed, even when it is false. Without one, maximum power is switched
    // on and stored, so later starts take this branch and the performance dialog shows the same
    // value.
    if (store->contains(QStringLiteral("FORCE_MAX_GPU_POWER"))) {
        SysInformation::setupNvidiaProfile(store->value(QStringLiteral("FORCE_MAX_GPU_POWER")).toBool());
        return;
    }
    kMsg() << "Initialization GPU profiles";
    SysInformation::setupNvidiaProfile(true);
    store->setValue(QStringLiteral("FORCE_MAX_GPU_POWER"), true);
}

void bringWindowForward(QWidget *mainWindow, quint64 windowId)
{
    // The main window is the fallback when no top-level window has the requested id.
    QWidget *target = mainWindow;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (quint64(w->winId()) == windowId)
            target = w;
    }
    // Raising does not restore a minimized window, so that is done first.
    if (target->isMinimized())
        target->showNormal();
    target->raise();
    target->activateWindow();
    kMsg() << "Window brought to the front for another start with this agent key";
}

} // namespace

int main(int argc, char **argv)
{
    // Tested before the crash reports, the log and the instance guard are set up, so the helper
    // copy touches none of the editor's files or locks.
    if (argc == 2 && std::strcmp(argv[1], kHangQuestionMode) == 0)
        return runHangQuestion(argc, argv);

    installCrashReports();
    stackWalker = new platform::StackWalker;

    // Done before the application object exists, because Qt reads environment variables while
    // constructing it.
    prepareProcessEnvironment();
    kovra::useSystemConfigDirsFromEnvironment();

    auto *app = new KovraApplication(argc, argv);
    kovraApp = app;
    endOnTerminationSignals(app);

    // These names must be set before startLogging(), since the data folder that holds the log is
    // derived from them.
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganisationName));
    QCoreApplication::setOrganizationDomain(QStringLiteral("talvenir.example"));
    QCoreApplication::setApplicationName(QString::fromLatin1(kEditorStoreName));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.3.1"));

    startLogging(QStringLiteral("kovra2_log.txt"));
    connectCrashReportsToLog();
    installExitFaultForTests();
    // Saved before the working folder changes below. A start in /home/user/shows with "a.prj"
    // still means /home/user/shows/a.prj; an absolute path is kept as it is.
    const QString startFolder = QDir::currentPath();
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    QCommandLineParser parser;
    addCommandLineOptions(parser);
    StartupOptions options = readStartupOptions(parser);
    // A file named on the command line is where the user was, not where the
    // editor lives.
    if (!options.projectFile.isEmpty())
        options.projectFile = QDir(startFolder).absoluteFilePath(options.projectFile);
    QString keyError;
    const bool agentKeyGiven = parser.isSet(QStringLiteral("agent")) || parser.isSet(QStringLiteral("agent-load"));
    if (agentKeyGiven && !checkAgentKey(options.agentKey, &keyError)) {
        std::cerr << keyError.toLocal8Bit().constData() << std::endl;
        kWarn().noquote() << keyError;
        // No event loop has started yet to drive the flush timer, so the warning is written out
        // here.
        flushLogs();
        return 1;
    }
    // Stays null without the debug option; the resets further down then do nothing.
    std::unique_ptr<HangWatchThread> hangWatch;
    if (options.debug) {
        setLoggingDebugMode();
        hangWatch = std::make_unique<HangWatchThread>(askAbortInHelperProcess);
    }

    if (agentLoadMode) {
        agentSilentLoad(options.agentKey);
        return 0;
    }

    registerFfglHostPaths(initMode);
    logBanner();
    // handleMessage() reads this property, so main thread lines carry "Main" from here on; the
    // banner above still shows the full thread id.
    QThread::currentThread()->setProperty("log_thread_name", QStringLiteral("Main"));

    const int themeNumber = themeNumberFromParameters();
    kMsg().noquote() << SysInformation::instance()->report();
    // Plain debug messages reach the log only in debug mode.
    qDebug() << "SSL version use for build: " << QSslSocket::sslLibraryBuildVersionString();
    qDebug() << "SSL version use for run-time: " << QSslSocket::sslLibraryVersionString();

    if (initMode) {
        installFfglPluginPath(ffglFolder);
        platform::addFirewallRules(QStringLiteral("KOVRA"));
        kMsg() << "Post-setup initialization is finished.";
        return 0;
    }

    SettingsStore *store = SettingsStore::instance();
    // The FFGL plug-in starts the editor from this path.
    store->setValue(QStringLiteral("editor"), QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
    applyGpuProfile();
    applyStoredDecoderThreads();
    applyStoredMediaTimeouts();

    kMsg() << "Initializing GUI styling...";
    setupApplicationStyle(themeNumber, store->value(QStringLiteral("DONT_USE_NATIVE_DIALOGS"), false).toBool());

    if (!networkMode)
        installFfglPluginPath(ffglFolder);

    std::unique_ptr<platform::InstanceGuard> instanceGuard;
    std::unique_ptr<platform::WindowRaiseListener> raiseListener;
    // Without an agent key there is no guard, so such editors can run side by side.
    if (!options.agentKey.isEmpty()) {
        kMsg() << "Checking other instances...";
        const QString name = QStringLiteral("KV2_%1").arg(options.agentKey);
        instanceGuard = std::make_unique<platform::InstanceGuard>(name);
        if (!instanceGuard->tryAcquire()) {
            // The running editor stores this id once its window is shown. Zero means that it has
            // not got that far or is already ending, and this start then leaves without a raise
            // request.
            const quint64 windowId =
                store->value(QStringLiteral("windowid_%1").arg(options.agentKey), 0).toULongLong();
            if (windowId != 0)
                platform::requestWindowRaise(name, windowId);
            return 0;
        }
    }

    installEditorProcessHooks();
    kMsg() << "Initializing web engine...";
    initWebEngine();
    loadKinectRuntimes();
    app->setQuitOnLastWindowClosed(true);

    kMsg() << "Creating context...";
    auto *context = new WorkContext([](const QString &key, const QVariant &fallback) {
        return SettingsStore::instance()->value(key, fallback);
    });
    setEndingContext(context);

    kMsg() << "Creating main window...";
    auto *mainWindow = new MainWindow(context, nullptr, options.agentKey, options.projectFile, options.disableRestore,
                                      options.openDisplay, options.openMultiDisplay, options.displayIndex);
    app->setMainWindow(mainWindow);
    // The mutex comes from the context, so notify() may use it only while the context lives; it is
    // taken back before the context is deleted.
    app->setRepaintMutex(context->renderMutex());
    if (instanceGuard) {
        raiseListener = std::make_unique<platform::WindowRaiseListener>(
            QStringLiteral("KV2_%1").arg(options.agentKey), [mainWindow](quint64 id) { bringWindowForward(mainWindow, id); });
        raiseListener->listen();
    }
    if (options.minimized) {
        qDebug() << "Show main window minimized";
        // Keeps show() from taking the focus in the moment before the window is minimized.
        mainWindow->setAttribute(Qt::WA_ShowWithoutActivating);
        mainWindow->show();
        mainWindow->showMinimized();
    } else {
        mainWindow->show();
    }
    const QString windowIdKey = QStringLiteral("windowid_%1").arg(options.agentKey);
    store->setValue(windowIdKey, quint64(mainWindow->winId()));
    showPendingCrashReports();

    // A lost display cannot return to the event loop: it runs the part of the
    // tear-down below that needs no display, and the process ends there.
    bool looping = true;
    // The handler captures main()'s locals by reference and may run during the tear-down too: a
    // pointer that was already reset is simply reset again, and `looping` keeps it away from a
    // window that may be half deleted.
    endOnDisplayLoss([&] {
        if (looping)
            mainWindow->endWithoutDisplay();
        store->remove(windowIdKey);
        raiseListener.reset();
        instanceGuard.reset();
        setEndingContext(nullptr);
        MidiController::shutdown();
        hangWatch.reset();
        kMsg() << "KOVRA 2 exit.";
    });
    guardAgainstStrayExit();

    kMsg() << "Run main event loop. Thread id:" << platform::currentThreadId();
    const int exitCode = app->exec();
    looping = false;

    // The id goes before the guard is released. The other way round, a new editor with the same
    // key could store its own id and have it removed here.
    store->remove(windowIdKey);
    raiseListener.reset();
    instanceGuard.reset();
    setEndingContext(nullptr);
    // The window was given the context pointer, so it must go first.
    delete mainWindow;
    app->setRepaintMutex(nullptr);
    delete context;
    MidiController::shutdown();
    kMsg() << "KOVRA 2 finishing.";

    platform::SystemctlPowerCommand power;
    runPowerRequest(power, app->restartRequested(), app->shutdownRequested());

    QApplication::closeAllWindows();
    kovraApp = nullptr;
    // The timer sits in a static object that outlives the application, so it is stopped while Qt's
    // event handling still exists. Later lines wait for the flush at the end.
    if (Logging *log = Logging::instance())
        log->stopFlushTimer();
    delete app;
    IconStylizer::deleteAll();
    hangWatch.reset();
    delete stackWalker;
    stackWalker = nullptr;
    kMsg() << "KOVRA 2 exit.";
    flushLogs();
    mainIsReturning();
    return exitCode;
}
