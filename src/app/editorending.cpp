#include "app/editorending.h"

#include "app/kovraapplication.h"
#include "app/logging.h"
#include "core/msglog.h"
#include "platform/displayloss.h"
#include "platform/termsignals.h"
#include "project/project.h"
#include "core/workcontext.h"

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace kovra {

namespace {

WorkContext *g_context = nullptr;
QTimer *g_closer = nullptr;
QtMessageHandler g_logHandler = nullptr;
std::function<void()> g_finish;
std::atomic<bool> g_mainReturning{false};

bool projectLoading()
{
    return g_context && g_context->project() && g_context->project()->isLoading();
}

// One step of a requested close, repeated until the close can be made: nobody
// may be there to answer a box, so boxes and menus are declined; a project
// load runs to its end first.
void closeStep()
{
    if (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
        return;
    }
    if (QWidget *modal = QApplication::activeModalWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    if (projectLoading() || !kovraApp || !kovraApp->mainWindow())
        return;
    g_closer->stop();
    kovraApp->quitWithoutConfirm();
}

// Who ends the run after a lost display: the main thread with the tear-down,
// or, when the main thread is stuck in the display library, the thread that
// met the broken connection, at once.
enum DisplayLossState { NotLost, WaitingForMain, MainEnds, EndingAtOnce };
std::atomic<int> g_displayLoss{NotLost};

[[noreturn]] void waitForTheEnd()
{
    for (;;)
        ::pause();
}

void logDisplayLoss(const QString &what)
{
    Logging *log = Logging::instance();
    if (!log)
        return;
    const QMessageLogContext context(nullptr, 0, nullptr, "MSG");
    log->handleMessage(QtWarningMsg, context, what + QStringLiteral(": the display is lost, the editor ends."));
    log->flushFromAnyThread(500);
}

void onDisplayLost(const QString &what)
{
    int state = g_displayLoss.load();
    if (state == MainEnds || state == EndingAtOnce)
        waitForTheEnd(); // the process is being ended already
    if (!g_displayLoss.compare_exchange_strong(state, MainEnds))
        waitForTheEnd();
    platform::startTerminationBound();
    if (state == NotLost)
        logDisplayLoss(what);
    // Called from within Qt's message handler, where Qt sends every further
    // message of this thread to stderr: the log takes its place.
    if (Logging *log = Logging::instance(); log && log->fileDescriptor() >= 0)
        ::dup2(log->fileDescriptor(), STDERR_FILENO);
    // Qt ends the process right after its message: the tear-down runs here,
    // and the process ends here.
    if (g_finish)
        g_finish();
    flushLogs();
    ::_exit(kDisplayLostExitCode);
}

// On the thread where Xlib met the broken connection, in its error handler.
void onDisplayLostInXlib()
{
    if (qApp && QThread::currentThread() == qApp->thread())
        onDisplayLost(QStringLiteral("The X11 connection broke"));
    int expected = NotLost;
    if (!g_displayLoss.compare_exchange_strong(expected, WaitingForMain))
        waitForTheEnd();
    platform::startTerminationBound();
    logDisplayLoss(QStringLiteral("The X11 connection broke"));
    if (qApp)
        QMetaObject::invokeMethod(qApp, [] { onDisplayLost(QString()); }, Qt::QueuedConnection);
    // The main thread may itself be waiting in the display library, where a
    // broken connection can keep it for ever.
    for (int waited = 0; waited < 2000; waited += 20) {
        if (g_displayLoss.load() == MainEnds)
            waitForTheEnd();
        ::usleep(20 * 1000);
    }
    expected = WaitingForMain;
    if (!g_displayLoss.compare_exchange_strong(expected, EndingAtOnce))
        waitForTheEnd();
    logImmediate("The main thread does not answer after the display loss: the editor ends at once.\n");
    ::_exit(kDisplayLostExitCode);
}

void watchMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke")) && qApp
        && QThread::currentThread() == qApp->thread()) {
        onDisplayLost(text);
        return; // the loss is logged once, in the line above
    }
    if (g_logHandler)
        g_logHandler(type, context, text);
}

void onStrayExit()
{
    if (g_mainReturning.load())
        return;
    logImmediate("exit() was called while the editor ran: the process ends at once.\n");
    ::_exit(kDisplayLostExitCode);
}

void faultInExitHandler()
{
    kMsg() << "Test switch: a fault in an exit handler";
    flushLogs();
    volatile int *nowhere = nullptr;
    *nowhere = 1;
}

} // namespace

void endOnTerminationSignals(KovraApplication *app)
{
    platform::onTerminationSignals(
        app,
        [app](int signal) {
            kMsg().noquote() << QStringLiteral("%1 received: the editor closes.")
                                    .arg(QString::fromLatin1(platform::terminationSignalName(signal)));
            if (Logging *log = Logging::instance())
                platform::setTerminationLogDescriptor(log->fileDescriptor());
            if (!g_closer) {
                g_closer = new QTimer(app);
                g_closer->setInterval(50);
                QObject::connect(g_closer, &QTimer::timeout, closeStep);
                g_closer->start();
            }
            closeStep();
        },
        kTearDownBoundSeconds, kForcedEndExitCode);
}

void setEndingContext(WorkContext *context)
{
    g_context = context;
}

void endOnDisplayLoss(std::function<void()> finish)
{
    g_finish = std::move(finish);
    if (Logging *log = Logging::instance())
        platform::setTerminationLogDescriptor(log->fileDescriptor());
    g_logHandler = qInstallMessageHandler(watchMessages);
    // Xlib noticed first, maybe on another thread: the main thread ends the run.
    platform::surviveDisplayLoss(onDisplayLostInXlib);
}

void guardAgainstStrayExit()
{
    std::atexit(onStrayExit);
}

void mainIsReturning()
{
    g_mainReturning.store(true);
}

void installExitFaultForTests()
{
    if (qgetenv("KOVRA_TEST_FAULT_AT_EXIT") == "1")
        std::atexit(faultInExitHandler);
}

} // namespace kovra
