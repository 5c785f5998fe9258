/*
 * Starts the watchdog program, or passes a command on to the one already running. main sets up
 * logging, reads the command word and asks SingleInstanceGuard whether it is the first instance. A
 * first instance handles init or quit at once and exits, or opens the tray window and runs the
 * event loop. A later one sends its word through the local socket; init is carried out by either.
 * quimbEdition and pendingCommand are set before MainWindow is built, as its constructor reads
 * them.
 */
#include "app/logging.h"
#include "app/settingsstore.h"
#include "app/style/appstyle.h"
#include "app/style/myproxystyle.h"
#include "app/style/theme.h"
#include "core/msglog.h"
#include "observer/observermainwindow.h"
#include "observer/observervalues.h"
#include "observer/singleinstanceguard.h"
#include "platform/consolesession.h"
#include "platform/firewallrules.h"

#include <QApplication>
#include <QDateTime>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSystemTrayIcon>

using namespace kovra;
using namespace kovra::observer;

namespace {

void logBanner()
{
    const QString stars(72, QLatin1Char('*'));
    kMsg() << "";
    kMsg().noquote() << stars;
    kMsg().noquote() << "Starting KOVRA Observer v." + QStringLiteral("%1.%2").arg(QStringLiteral("2.3.1"), QStringLiteral("2849"));
    kMsg().noquote() << stars;
    kMsg().noquote() << QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz"));
    kMsg() << "";
}

void sendToRunning(const QString &word)
{
    QLocalSocket socket;
    socket.connectToServer(ipcServerName(), QIODevice::WriteOnly);
    // Gives up silently after 200 ms if nobody answers, so a word sent to a hung instance cannot
    // block this one for long.
    if (!socket.waitForConnected(200))
        return;
    kMsg().noquote() << "Send the command to Observer instance:" << word;
    socket.write(word.toLatin1());
    socket.flush();
    // No event loop runs here, so the write has to be waited for before the process ends.
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
}

int initialise()
{
    kMsg() << "Initialize Observer";
    platform::addFirewallRules(QStringLiteral("KOVRA-Observer"));
    runInitCommand(*platform::createLogindSessions());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    useSystemConfigDirsFromEnvironment();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganisationName));
    QCoreApplication::setOrganizationDomain(QStringLiteral("talvenir.example"));
    QCoreApplication::setApplicationName(QString::fromLatin1(kStoreName));
    startLogging(QStringLiteral("observer_log.txt"));
    logBanner();

    SingleInstanceGuard guard(instanceGuardName());
    const CommandWord word = commandWordFrom(QCoreApplication::arguments());
    editorExecutable = findEditor(QCoreApplication::applicationDirPath(), &quimbEdition);
    kMsg().noquote() << "The main Kovra application:" << editorExecutable;

    int exitCode = 0;
    if (guard.tryToRun()) {
        // No other instance can take the word, so it is kept for the window's constructor.
        if (!word.kept.isEmpty())
            pendingCommand = word.kept;
        if (word.argument == QLatin1String("init")) {
            exitCode = initialise();
        } else if (word.argument == QLatin1String("quit")) {
            kMsg() << "Quit Observer";
        } else if (QSystemTrayIcon::isSystemTrayAvailable()) {
            // The window is hidden for long stretches; closing the last one must not end the
            // watchdog.
            QApplication::setQuitOnLastWindowClosed(false);
            QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 12, QFont::Normal));
            loadStyleFonts();
            applyColorTheme(0);
            QApplication::setStyle(new MyProxyStyle);
            auto *window = new MainWindow;
            if (word.argument == QLatin1String("installupdate"))
                window->showUpdateTab();
            app.exec();
            kMsg() << "KOVRA Observer is finished";
            // Deleted while app still exists, as widgets need it; the destructor also stops the
            // network controller.
            delete window;
        } else {
            kWarn() << "No system tray";
            flushLogs();
            QMessageBox::critical(nullptr, QStringLiteral("Systray"),
                                  QStringLiteral("I couldn't detect any system tray on this system."));
            exitCode = 1;
        }
    } else {
        kMsg() << "Observer already started";
        if (!word.kept.isEmpty())
            sendToRunning(word.kept);
        if (word.argument == QLatin1String("init"))
            exitCode = initialise();
    }
    flushLogs();
    return exitCode;
}
