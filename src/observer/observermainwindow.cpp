/*
 * Supervises the editor process from a tray program: a timer drives checkActivity, which starts a
 * missing editor and kills a stuck or slow one so that a later check starts it anew. Orders come
 * from the tray menu, the local socket and network commands, and end in the same few methods that
 * start, stop or suspend. They share m_activity, the configuration the Launcher form also edits,
 * and checkTimer, whose running or idle state is the suspend flag. An update's package is checked
 * first, then the editor is stopped, then the package tool runs. The free functions manage the
 * logon entry.
 */
#include "observer/observermainwindow.h"

#include "app/settingsstore.h"
#include "app/updatersupport.h"
#include "app/weblink.h"
#include "core/msglog.h"
#include "network/kovranetworkcontroller.h"
#include "core/networkcommand.h"
#include "observer/kovraactivityform.h"
#include "observer/observervalues.h"
#include "observer/processactivity.h"
#include "observer/statusblock.h"
#include "observer/supervision.h"
#include "observer/updateinstall.h"
#include "platform/autostartentry.h"
#include "platform/consolesession.h"
#include "platform/powercommand.h"
#include "platform/sharedblock.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>
#include <unistd.h>

namespace kovra::observer {

namespace {

constexpr int kTrayMessageMs = 5000;
// Low FPS has to last longer than this before the editor is killed.
constexpr int kLowFpsMs = 10000;
// checkActivity compares with >, so the message comes at a count of 11, not 10.
constexpr int kAttachFailureLimit = 10;

SettingsStore *store()
{
    return SettingsStore::instance(QLatin1String(kStoreName));
}

QString ownExecutable()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

QString versionLabel()
{
    return QStringLiteral("No update. Installed version ") + QLatin1String(kVersion);
}

} // namespace

// The messages speak of a scheduler task, but what is written is an AutostartEntry. On failure
// this returns false and logs nothing itself.
bool addTask(const QString &executable)
{
    if (!platform::AutostartEntry().add(executable))
        return false;
    kMsg() << "Scheduler task successfully registered.";
    return true;
}

bool checkTask(const QString &executable)
{
    return platform::AutostartEntry().check(executable);
}

bool delTask()
{
    if (!platform::AutostartEntry().remove())
        kWarn() << "delTask pRootFolder->DeleteTask is failed";
    kMsg() << "Scheduler task successfully removed.";
    return true;
}

namespace {

// Another user's session at the console: their entry, made as them.
void initForConsoleUser(const platform::ConsoleUser &user, bool autoStart, const QString &path)
{
    // Without effective uid 0 nothing is attempted for the other user; the log tells who has to
    // run the command instead.
    if (::geteuid() != 0) {
        kWarn().noquote() << QStringLiteral("The console session is %1's: their logon entry can be made only by %1 "
                                            "or with root's rights; run \"KovraObserver init\" as %1 or as root")
                                 .arg(user.name);
        return;
    }
    // The entry's folder is built from home: an empty one would give /.config at the root of the
    // file system.
    if (user.home.isEmpty()) {
        kWarn().noquote() << "The console user" << user.name << "has no home folder: no logon entry made";
        return;
    }
    // A named object, so it lives until the function returns and covers both entry.check and
    // entry.add; an unnamed temporary would be gone before they ran.
    const platform::FileAccessAs as(user.uid, user.gid);
    // Going on here would touch the other user's folder with this process's own rights instead of
    // theirs.
    if (!as.ok()) {
        kWarn().noquote() << "Cannot act as the console user" << user.name << ": no logon entry made";
        return;
    }
    // Their own XDG_CONFIG_HOME is theirs to know; the default is the one a
    // desktop session without it reads.
    const platform::AutostartEntry entry(QStringLiteral("kovra-observer.desktop"), user.home + QStringLiteral("/.config"));
    // An entry that fails the check is written only with AutoStart on; one that passes is left as
    // it is.
    if (!entry.check(path)) {
        if (!autoStart)
            return;
        if (!entry.add(path))
            return;
        kMsg() << "Scheduler task successfully registered.";
    }
    // A program of this one cannot join another user's running desktop:
    // their display, bus and authority are their session's own.
    if (autoStart)
        kMsg().noquote() << QStringLiteral("Logon entry of %1: %2; the watchdog starts at their next logon")
                                .arg(user.name, entry.path());
}

} // namespace

// With AutoStart off nothing is added or started, whichever branch is taken. A console session of
// another uid goes to initForConsoleUser, which starts nothing. With no console session the
// current user still gets the entry, but no watchdog is started.
void runInitCommand(platform::ConsoleSessions &sessions)
{
    const bool autoStart = store()->value(QStringLiteral("AutoStart"), true).toBool();
    const QString path = ownExecutable();
    const std::optional<platform::ConsoleUser> console = sessions.consoleUser();
    // The effective uid decides whose session it is: run as root, a console user with uid 1000
    // counts as another user, since 1000 != 0.
    if (console && console->uid != uint(::geteuid())) {
        initForConsoleUser(*console, autoStart, path);
        return;
    }
    if (!checkTask(path)) {
        if (!autoStart)
            return;
        addTask(path);
    }
    // Reached with a valid entry while the option is off: the entry stays, and the method ends
    // without a start.
    if (!autoStart)
        return;
    kMsg().noquote() << "Start observer:" << path;
    if (!console) {
        // The entry starts it at the next logon.
        kWarn() << "StartInteractiveProcess is failed: Noone is logged-in";
        return;
    }
    // Started detached, so the new process outlives this one; its working folder is that of the
    // executable.
    if (!QProcess::startDetached(path, {}, QFileInfo(path).absolutePath()))
        kWarn() << "StartInteractiveProcess is failed: CreateProcess is failed";
}

// The order of the numbered steps matters: the form needs m_activity, checkUpdate needs the
// updater made by initUpdater, and the timer starts only after the things checkActivity uses
// exist.
MainWindow::MainWindow(QWidget *parent) : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    // 1.
    setupUi();
    // From here on relative paths resolve from the program's folder, wherever it was started.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    // 2. A socket left by a killed watchdog would stop the listen; only the
    // first instance gets here, so any socket of that name is stale.
    ipcServer = new QLocalServer(this);
    QLocalServer::removeServer(ipcServerName());
    // A failed listen is only logged: supervision still works, but later instances cannot hand
    // over their commands.
    if (!ipcServer->listen(ipcServerName()))
        kWarn().noquote() << "Unable to start the IPC server:" << ipcServer->errorString();
    connect(ipcServer, &QLocalServer::newConnection, this, &MainWindow::processCommand);

    // 3.
    finishAction = new QAction(QStringLiteral("Finish Observer"), this);
    autostartAction = new QAction(QStringLiteral("Run at Windows startup"), this);
    autostartAction->setCheckable(true);
    // A store without the key counts as on. setChecked emits no triggered signal, so filling in
    // the mark does not run autostartOptionTrigger.
    autostartAction->setChecked(store()->value(QStringLiteral("AutoStart"), true).toBool());
    settingsAction = new QAction(QStringLiteral("Settings..."), this);
    suspendAction = new QAction(QStringLiteral("Suspend"), this);
    updateAction = new QAction(QStringLiteral("Update..."), this);
    // Read here and acted on in step 9, where an entry that fails the check is made anew if
    // autostart is ticked.
    const bool haveTask = checkTask(ownExecutable());

    // 4.
    trayMenu = new QMenu(this);
    trayMenu->addAction(suspendAction);
    trayMenu->addAction(settingsAction);
    trayMenu->addAction(updateAction);
    trayMenu->addAction(autostartAction);
    trayMenu->addSeparator();
    trayMenu->addAction(finishAction);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/icon_w.ico")), this);
    trayIcon->setContextMenu(trayMenu);
    trayIcon->setVisible(true);

    // 5.
    connect(finishAction, &QAction::triggered, qApp, &QCoreApplication::quit);
    connect(settingsAction, &QAction::triggered, this, &MainWindow::settingsShow);
    connect(suspendAction, &QAction::triggered, this, &MainWindow::suspendTrigger);
    connect(autostartAction, &QAction::triggered, this, &MainWindow::autostartOptionTrigger);
    connect(updateAction, &QAction::triggered, this, &MainWindow::updateActionTrigger);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);

    // 6.
    setWindowTitle(QStringLiteral("Observer settings"));

    // 7.
    m_activity = new ProcessActivity(1, this);
    // An incomplete store may hold a period of 0; the form never writes one.
    checkTimer.setInterval(qMax(1, m_activity->checkPeriod) * 1000);
    connect(&checkTimer, &QTimer::timeout, this, &MainWindow::checkActivity);
    auto *form = new KovraActivityForm(m_activity, this);
    connect(form, &KovraActivityForm::activityChanged, this, &MainWindow::activityChanged);
    // setupUi has already added the Update tab, so inserting at 0 moves that one to 1;
    // settingsShow and updateActionTrigger rely on these two numbers.
    ui.tabWidget->insertTab(0, form, QStringLiteral("Launcher"));
    ui.tabWidget->setCurrentIndex(0);
    activityForms << form;

    // 8.
    setupNetwork();

    // 9.
    if (!haveTask && autostartAction->isChecked())
        addTask(ownExecutable());

    // 10.
    ui.labelVersion->setText(versionLabel());
    // Has to come before checkUpdate, which calls through updater without testing it.
    initUpdater();
    qDebug() << "Observer started";
    kMsg() << "Observer window is built";
    checkUpdate();

    // A watchdog ended during an installation left its package folder.
    removeStalePackageFolders();

    // 11.
    checkTimer.start();
    // Needed before the event loop runs: checkActivity reads elapsed(), which is undefined on a
    // clock that was never started.
    startupClock.start();

    // 12.
    if (pendingCommand.startsWith(QLatin1String("cfgmc"))) {
        // main left the word here because this is the first instance and the socket had no
        // listener yet. It is cleared once it has been run.
        runConfigureMosaic(pendingCommand);
        pendingCommand.clear();
    }
}

MainWindow::~MainWindow()
{
    // The controller comes from instance(), without this window as its parent, so it has to be
    // stopped explicitly here.
    KovraNetworkController::stopNetworkController();
}

// Builds the window with the Update tab alone; the constructor inserts the Launcher tab later,
// once m_activity exists.
void MainWindow::setupUi()
{
    setObjectName(QStringLiteral("MainWindow"));
    resize(630, 421);
    setWindowIcon(QIcon(QStringLiteral(":/icons/icon_w.ico")));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(0, 0, 0, 0);
    ui.widget_2 = new QWidget(this);
    ui.widget_2->setObjectName(QStringLiteral("widget_2"));
    auto *inner = new QVBoxLayout(ui.widget_2);
    inner->setObjectName(QStringLiteral("verticalLayout_2"));
    inner->setSpacing(6);
    inner->setContentsMargins(0, 0, 0, 0);
    ui.tabWidget = new QTabWidget(ui.widget_2);
    ui.tabWidget->setObjectName(QStringLiteral("tabWidget"));
    ui.tabUpdate = new QWidget;
    ui.tabUpdate->setObjectName(QStringLiteral("tabUpdate"));
    auto *updateLayout = new QVBoxLayout(ui.tabUpdate);
    updateLayout->setSpacing(8);
    updateLayout->setContentsMargins(8, 8, 8, 8);
    ui.labelVersion = new QLabel(ui.tabUpdate);
    ui.labelVersion->setObjectName(QStringLiteral("labelVersion"));
    QFont labelFont = ui.labelVersion->font();
    labelFont.setPointSize(11);
    labelFont.setWeight(QFont::Normal);
    ui.labelVersion->setFont(labelFont);
    ui.textBrowserVersion = new QTextBrowser(ui.tabUpdate);
    ui.textBrowserVersion->setObjectName(QStringLiteral("textBrowserVersion"));
    ui.textBrowserVersion->setReadOnly(true);
    ui.textBrowserVersion->setUndoRedoEnabled(false);
    ui.textBrowserVersion->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                                   | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The server's links open only when they lead to a web page.
    ui.textBrowserVersion->setOpenLinks(false);
    ui.textBrowserVersion->setOpenExternalLinks(false);
    connect(ui.textBrowserVersion, &QTextBrowser::anchorClicked, this,
            [](const QUrl &link) { openWebLink(link, QStringLiteral("the update server")); });
    ui.widget = new QWidget(ui.tabUpdate);
    ui.widget->setObjectName(QStringLiteral("widget"));
    auto *buttons = new QHBoxLayout(ui.widget);
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 8, 0, 8);
    ui.pushButtonCheckUpdate = new QPushButton(QStringLiteral("Check for updates"), ui.widget);
    ui.pushButtonCheckUpdate->setObjectName(QStringLiteral("pushButtonCheckUpdate"));
    ui.pushButtonCheckUpdate->setMinimumHeight(32);
    ui.pushButtonInstall = new QPushButton(QStringLiteral("Install"), ui.widget);
    ui.pushButtonInstall->setObjectName(QStringLiteral("pushButtonInstall"));
    ui.pushButtonInstall->setMinimumHeight(32);
    buttons->addWidget(ui.pushButtonCheckUpdate);
    buttons->addWidget(ui.pushButtonInstall);
    updateLayout->addWidget(ui.labelVersion);
    updateLayout->addWidget(ui.textBrowserVersion);
    updateLayout->addWidget(ui.widget);
    ui.tabWidget->addTab(ui.tabUpdate, QStringLiteral("Update"));
    inner->addWidget(ui.tabWidget);
    layout->addWidget(ui.widget_2);
    // Ties the two on_pushButton slots to their buttons by object name, so it has to follow the
    // setObjectName calls above. The Launcher form does not exist yet and makes its own
    // connections.
    QMetaObject::connectSlotsByName(this);
}

// The updater answers through signals: existUpdate fills the Update tab, distributionReady leads
// to the install question, and noUpdate puts back the label that checkUpdate replaced. A network
// error is only logged.
void MainWindow::initUpdater()
{
    const QString query = QStringLiteral("v=%1&p=Observer").arg(parseVersion(QLatin1String(kVersion)));
    updater = new UpdaterSupport(updateInfoAddress(), query, QLatin1String(kVersion), this);
    // quimbEdition was settled by findEditor in main, before this window was made.
    if (quimbEdition)
        updater->setEdition(QStringLiteral("Quimb"));
    connect(updater, &UpdaterSupport::existUpdate, this, &MainWindow::haveNewVersion);
    connect(updater, &UpdaterSupport::distributionReady, this, &MainWindow::distrDownloadComplete);
    connect(updater, &UpdaterSupport::noUpdate, this, [this] { ui.labelVersion->setText(versionLabel()); });
    connect(updater, &UpdaterSupport::networkError, this,
            [](const QString &text) { kWarn().noquote() << "Updater: network error - " + text; });
}

// The six commands share one slot, which tells them apart by code. The network is enabled last, so
// no command can arrive before its connection exists.
void MainWindow::setupNetwork()
{
    KovraNetworkController *network = KovraNetworkController::instance();
    network->setEntity(QHostInfo::localHostName(), QUuid(), net::kFlagWatchdog, 0);
    network->setEntityFlags(net::kFlagWatchdog | net::kFlagWatchdogMark);
    // Queued, so networkCommand runs from the event loop and not inside the call that emitted
    // doit; its handlers sleep and stop processes. Unique, so calling this method again adds no
    // second connection.
    for (quint16 code : {CmdStartEditor, CmdRestartEditor, CmdFinishEditor, CmdRebootSystem, CmdInstallUpdate,
                         CmdShutdownSystem})
        connect(network->command(code), &NetworkCommand::doit, this, &MainWindow::networkCommand,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    network->setEnabled(true);
}

bool MainWindow::fromKnownMaster(const QUuid &sender)
{
    KovraNetworkController *network = KovraNetworkController::existing();
    if (!network)
        return false;
    const NetworkEntityInfo info = network->entityInfo(sender);
    // All three conditions have to hold. Comparing the id keeps an answer about another or a blank
    // entity from passing, and a peer that has announced itself without the master flag is turned
    // down too.
    return info.announced() && info.entity() == sender && (info.flags() & net::kFlagMaster);
}

void MainWindow::networkCommand(QUuid sender, QByteArray payload)
{
    // The command object that emitted doit carries the code. Without a sending command there is
    // nothing to tell which order was meant, so the call is dropped.
    auto *command = qobject_cast<NetworkCommand *>(QObject::sender());
    if (!command)
        return;
    // Tested ahead of the switch, so it covers all the commands alike, and an update payload is
    // not even parsed for an unknown sender.
    if (!fromKnownMaster(sender)) {
        kWarn().noquote() << "Ignored the network command" << command->code() << "from" << sender.toString()
                          << ": not a master known from its announces";
        return;
    }
    switch (command->code()) {
    case CmdStartEditor: startKovraForNetwork(); break;
    case CmdRestartEditor: restartKovraForNetwork(); break;
    case CmdFinishEditor: finishKovraForNetwork(); break;
    case CmdRebootSystem: rebootSystem(); break;
    case CmdShutdownSystem: shutdownSystem(); break;
    case CmdInstallUpdate: updateFromNetwork(sender, payload); break;
    default: break;
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The user's close through the frame ends the watchdog; the program's
    // own closes only hide it.
    if (event->spontaneous()) {
        // main turns off quitting with the last window, so accepting the close alone would leave
        // the process running; hence the explicit quit.
        event->accept();
        QCoreApplication::quit();
        return;
    }
    // The refused event keeps the window intact, so the tray can show it again.
    event->ignore();
    hide();
}

// One connection carries one word: it is read, carried out and the connection closed. The sender
// gets no answer beyond the disconnect.
void MainWindow::processCommand()
{
    QLocalSocket *socket = ipcServer->nextPendingConnection();
    if (!socket)
        return;
    // deleteLater acts only once control is back in the event loop, so a sender that hangs up
    // during the wait does not take the socket away from the lines below.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Blocks the window for at most half a second. A silent sender leaves an empty word, which
    // matches no branch.
    socket->waitForReadyRead(500);
    // The whole text is lowered, so options that follow cfgmc arrive in lower case as well.
    const QString word = QString::fromLatin1(socket->readAll()).trimmed().toLower();
    kMsg().noquote() << "Recieve command:" << word;
    if (word == QLatin1String("showupdate")) {
        showUpdateTab();
    } else if (word == QLatin1String("show")) {
        settingsShow();
    } else if (word == QLatin1String("start")) {
        startCommand();
    } else if (word == QLatin1String("stop")) {
        stopCommand();
    } else if (word == QLatin1String("quit")) {
        QCoreApplication::quit();
    } else if (word.startsWith(QLatin1String("cfgmc"))) {
        runConfigureMosaic(word);
    }
    socket->disconnectFromServer();
}

// There is no separate flag: an idle checkTimer means suspended, and callers test isActive(). The
// menu text names the next action, so it reads Resume while suspended.
void MainWindow::setSuspended(bool suspended)
{
    if (suspended) {
        checkTimer.stop();
        suspendAction->setText(QStringLiteral("Resume"));
    } else {
        checkTimer.start();
        suspendAction->setText(QStringLiteral("Suspend"));
    }
}

void MainWindow::startCommand()
{
    // The function checkProcess asks whether the editor runs; the field of the same name set below
    // is the option that lets checkActivity start it.
    if (!checkProcess(*m_activity)) {
        m_activity->statusMemory->detach();
        QThread::msleep(100);
        m_activity->checkProcess = true;
        m_activity->save();
        startEditorWithNotice();
    }
    if (!checkTimer.isActive())
        setSuspended(false);
}

void MainWindow::stopCommand()
{
    // Suspended before the editor is stopped; otherwise a later check would find it missing and
    // start it again.
    if (checkTimer.isActive())
        setSuspended(true);
    stopEditor(*m_activity);
    // checkActivity returns early while this is false, so resuming from the menu does not by
    // itself bring the editor back.
    m_activity->checkProcess = false;
    m_activity->save();
}

void MainWindow::showUpdateTab()
{
    show();
    raise();
    // Picks the tab by its widget and so does not depend on the tab order.
    ui.tabWidget->setCurrentWidget(ui.tabUpdate);
    kMsg() << "Observer window shown on the update tab";
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons, such as a right click, fall through; the icon's context menu serves that one.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) {
        show();
        raise();
    }
}

void MainWindow::settingsShow()
{
    show();
    raise();
    ui.tabWidget->setCurrentIndex(0);
}

void MainWindow::updateActionTrigger()
{
    show();
    raise();
    ui.tabWidget->setCurrentIndex(1);
}

void MainWindow::suspendTrigger()
{
    setSuspended(checkTimer.isActive());
}

void MainWindow::activityChanged()
{
    // setInterval restarts a running timer with the new period and leaves an idle one idle, so
    // saving the form while suspended does not resume the checks. A period of 2 gives 2000 ms; 0
    // is raised to 1000.
    checkTimer.setInterval(qMax(1, m_activity->checkPeriod) * 1000);
}

// triggered arrives after the mark has flipped, so isChecked() already holds the user's new
// choice.
void MainWindow::autostartOptionTrigger()
{
    // The entry lives in the user's own config folder, and so does the switch.
    if (autostartAction->isChecked()) {
        addTask(ownExecutable());
        store()->setValue(QStringLiteral("AutoStart"), true);
    } else {
        delTask();
        store()->setValue(QStringLiteral("AutoStart"), false);
    }
}

void MainWindow::trayError(const QString &text)
{
    kMsg().noquote() << "Tray message:" << text;
    trayIcon->showMessage(QStringLiteral("KOVRA observer error"), text, QSystemTrayIcon::Critical, kTrayMessageMs);
}

void MainWindow::startEditorWithNotice()
{
    // Only Failed raises a message; any other StartResult passes without one.
    if (startEditor(*m_activity, lastStartClock) == StartResult::Failed) {
        kMsg() << "Tray message: Starting Kovra is failed.";
        trayIcon->showMessage(QStringLiteral("Kovra observer error"), QStringLiteral("Starting Kovra is failed."),
                              QSystemTrayIcon::Critical, kTrayMessageMs);
    }
}

// One tick of supervision. A start and a kill do not fall in the same tick: a missing editor is
// started and the tick ends, while a bad one is killed and a later tick finds it missing and
// starts it.
void MainWindow::checkActivity()
{
    ProcessActivity &a = *m_activity;
    // 1.-2.
    if (startupClock.elapsed() < a.startupDelay)
        return;
    if (!a.checkProcess || a.executablePath.isEmpty())
        return;
    // A network slave may run without a project; in the other mode an empty path stops the check
    // here.
    if (!a.networkSlave && a.project.isEmpty())
        return;
    // 3.
    if (!checkProcess(a)) {
        // Detached before the start, so this process does not hold on to the old block while the
        // new editor comes up.
        a.statusMemory->detach();
        QThread::msleep(100);
        kMsg() << "Starting KOVRA...";
        startEditorWithNotice();
        // Gives the fresh editor its own startupDelay: with 15000 ms, checks in the next 15 s
        // return at the top, before its counter and frame rate are judged.
        startupClock.start();
        return;
    }
    // 4.
    platform::SharedBlock &block = *a.statusMemory;
    bool kill = false;
    // Attached for this tick only; step 6 detaches again, even when the lock could not be had.
    if (!block.attach(platform::SharedBlock::ReadOnly)) {
        ++a.attachFailures;
    } else {
        // 5.
        if (block.lock()) {
            // The size is tested before anything is read: the statusblock functions get only the
            // pointer and cannot tell a short block themselves.
            if (const void *data = block.constData(); data && block.size() >= statusblock::kSize) {
                if (a.checkOnHang) {
                    // A counter that stands still counts as a hang after checkPeriod * 10000 ms,
                    // ten check periods: with 5 s that is more than 50000 ms. A changed value
                    // starts the time anew.
                    const qint64 counter = statusblock::activityCounter(data);
                    if (counter != a.lastActivityCounter) {
                        a.lastActivityCounter = counter;
                        a.hangTimer.start();
                    } else if (a.hangTimer.isValid() && a.hangTimer.elapsed() > qint64(a.checkPeriod) * 10000) {
                        // Restarted so that a counter still standing is reported again only after
                        // another ten periods, not at the next tick.
                        a.hangTimer.start();
                        kMsg() << "KOVRA hang (detected by activity counter)";
                        kill = true;
                    }
                }
                if (a.checkLowFps) {
                    const float fps = statusblock::framesPerSecond(data);
                    // The timer runs from the last reading at or above the threshold. With a
                    // threshold of 10, readings of 4 lead to a kill only after more than 10000 ms;
                    // a single 12 in between starts the count again.
                    if (a.lowFPSThreshold > fps) {
                        // A first low reading starts the clock.
                        if (!a.lowFpsTimer.isValid()) {
                            a.lowFpsTimer.start();
                        } else if (a.lowFpsTimer.elapsed() > kLowFpsMs) {
                            kMsg() << "KOVRA need to restart by low FPS";
                            kill = true;
                        }
                    } else {
                        a.lowFpsTimer.start();
                    }
                }
            }
            // Unlocked and detached before the kill below, so the editor is not ended while this
            // process holds the block's lock.
            block.unlock();
        }
        // 6.
        block.detach();
    }
    // 7.
    if (kill) {
        trayError(QStringLiteral("KOVRA is hang (or low FPS). Observer tries to kill and restart KOVRA."));
        // The editor is killed by its file name. startupClock is left alone here, so the next tick
        // that finds it gone can start it without a new delay.
        killEditor(QFileInfo(a.executablePath).fileName());
    }
    // 8.
    if (a.attachFailures > kAttachFailureLimit) {
        trayError(QStringLiteral("Connection establishment to KOVRA is failed."));
        // From -1000 it takes 1011 more failures to exceed 10, so the message does not return at
        // each tick.
        a.attachFailures = -1000;
    }
}

void MainWindow::startKovraForNetwork()
{
    qDebug() << "startKovraForNetwork";
    if (!checkProcess(*m_activity)) {
        m_activity->statusMemory->detach();
        QThread::msleep(100);
        // Goes through the form's radio button: its toggled signal runs saveData, which stores the
        // flag, attaches the shared memory and saves, all before the start below.
        activityForm()->selectNetworkSlave();
        startEditorWithNotice();
    }
    // Also reached when the editor was already running, so the command ends a suspension in either
    // case.
    if (!checkTimer.isActive())
        setSuspended(false);
}

void MainWindow::restartKovraForNetwork()
{
    qDebug() << "restartKovraForNetwork";
    const bool wasRunning = checkTimer.isActive();
    // Stopped directly, not through setSuspended: finishKovraForNetwork then finds the timer idle
    // and does not switch the menu text to Resume.
    checkTimer.stop();
    finishKovraForNetwork();
    QThread::msleep(500);
    startKovraForNetwork();
    QThread::msleep(500);
    if (wasRunning)
        setSuspended(false);
}

void MainWindow::finishKovraForNetwork()
{
    kMsg() << "Finish Kovra by network command";
    // Suspended first for the same reason as in stopCommand, but the checkProcess option is left
    // as it was, so with it on, resuming is enough to bring the editor back.
    if (checkTimer.isActive())
        setSuspended(true);
    stopEditor(*m_activity);
}

void MainWindow::powerOff(bool reboot)
{
    kMsg() << (reboot ? "Reboot the system" : "Shutdown the system");
    if (checkTimer.isActive())
        checkTimer.stop();
    // The editor is stopped before the system command is given. If that command does not start, a
    // warning is the only result.
    finishKovraForNetwork();
    platform::SystemctlPowerCommand power;
    if (!(reboot ? power.restart() : power.shutdown()))
        kWarn() << "The system command did not start";
}

void MainWindow::rebootSystem()
{
    powerOff(true);
}

void MainWindow::shutdownSystem()
{
    powerOff(false);
}

void MainWindow::updateFromNetwork(QUuid sender, QByteArray payload)
{
    kMsg() << "Incoming the update command";
    // The payload is a QDataStream holding a QString and then a QByteArray: the file name first,
    // the package bytes second.
    QDataStream in(payload);
    QString fileName;
    QByteArray package;
    in >> fileName >> package;
    // A payload that does not read whole changes nothing.
    if (in.status() != QDataStream::Ok) {
        kWarn() << "The update command payload is not readable";
        return;
    }
    // Checked before anything stops: a refused package leaves the editor and
    // its supervision as they were.
    const PreparedPackage prepared = UpdaterSupport::preparePackage(package, fileName);
    if (!prepared.isReady()) {
        // The name comes from the payload and may be of any length; left(200) bounds the log line.
        kWarn().noquote() << "Refused the update package" << fileName.left(200) << "from" << sender.toString();
        kWarn() << "Can not start the update installation.";
        return;
    }
    // Leaves the timer idle, so no check starts the editor while the package tool works.
    finishKovraForNetwork();
    installPrepared(prepared);
}

// The shared last step of the network route and the button route. Both callers hand in a package
// whose isReady() is true, and both stop the editor first.
void MainWindow::installPrepared(const PreparedPackage &prepared)
{
    // The watchdog ends once the tool has and its folder is gone.
    if (!UpdaterSupport::startPackageTool(prepared, this, [] { QCoreApplication::quit(); }))
        kWarn() << "Can not start the update installation.";
}

void MainWindow::checkUpdate()
{
    kMsg() << "Update checking...";
    ui.labelVersion->setText(QStringLiteral("No update. Checking..."));
    ui.textBrowserVersion->clear();
    // Stays off until haveNewVersion turns it on, so the button cannot ask for a download before
    // an update is known.
    ui.pushButtonInstall->setEnabled(false);
    updater->check();
}

void MainWindow::haveNewVersion()
{
    const QString version = updater->newVersion();
    kMsg().noquote() << "Available update: " + version;
    updateAction->setText(QStringLiteral("Available update: ") + version);
    ui.labelVersion->setText(QStringLiteral("Available new version: ") + version
                             + QStringLiteral(", installed version:") + QLatin1String(kVersion));
    const QUrl info = updater->infoUrl();
    // The escaped address is the fallback text. It becomes a link only if isWebLink accepts it;
    // one that is refused stays plain text and is logged, and an empty one gives neither link nor
    // log line.
    QString details = info.toString().toHtmlEscaped();
    if (isWebLink(info))
        details = QStringLiteral("<a href='%1'>%2</a>").arg(info.toString(QUrl::FullyEncoded).toHtmlEscaped(), details);
    else if (!info.isEmpty())
        logRefusedLink(info, QStringLiteral("the update server"));
    // A single arg() call with all five values fills the places in one pass, so a %1 inside the
    // server's description stays as it is; chained calls would replace it.
    ui.textBrowserVersion->setHtml(
        QStringLiteral("Date: %1<br/>Status: %2<br/>Size: %5 Mb<br/>Details URL: %3<br/><br/>%4")
            .arg(QLocale().toString(updater->releaseDate(), QLocale::ShortFormat), updater->status(), details,
                 updater->description(), QString::number(updater->fileSize() / 1048576)));
    ui.pushButtonInstall->setEnabled(true);
}

void MainWindow::on_pushButtonInstall_clicked()
{
    // The end of the download comes back as distributionReady, which runs distrDownloadComplete.
    updater->download(true);
}

void MainWindow::on_pushButtonCheckUpdate_clicked()
{
    checkUpdate();
}

void MainWindow::distrDownloadComplete()
{
    kMsg() << "Starting the update installation...";
    // The box runs its own event loop, so supervision goes on while it is open and the editor is
    // still there for the user to save the project.
    const auto answer = QMessageBox::warning(
        this, QStringLiteral("Update KOVRA"),
        QStringLiteral("New version download is finished. Do You realy want to install new version? WARNING! KOVRA "
                       "process will be closed automatically, not saved project will be lost!!!"),
        QMessageBox::Ok | QMessageBox::Cancel);
    if (answer != QMessageBox::Ok) {
        kMsg() << "The update installing is canceled";
        return;
    }
    // Prepared before the editor is stopped: a package that is not ready leaves it running and
    // supervised.
    const PreparedPackage prepared = updater->prepareDownload();
    if (!prepared.isReady()) {
        kWarn() << "Can not start the update installation.";
        return;
    }
    finishKovraForNetwork();
    installPrepared(prepared);
}

void MainWindow::runConfigureMosaic(const QString &command)
{
    // "cfgmc a b" becomes "a b" here and then the arguments a and b.
    const QString options = QString(command).remove(QStringLiteral("cfgmc "));
    kMsg().noquote() << "Start configuremosaic.exe " + options;
    const QString folder = QCoreApplication::applicationDirPath();
    QDir::setCurrent(folder);
    // Repeated spaces give no empty arguments, and an option cannot itself hold a space. The list
    // may be empty; value(0) below then gives an empty string instead of reading out of range.
    QStringList arguments = options.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A text of the word alone leaves "cfgmc" itself.
    if (arguments.value(0) == QLatin1String("cfgmc"))
        arguments.removeFirst();
    // Each option is one argument of the tool: nothing reaches a shell.
    QProcess tool;
    tool.setProgram(folder + QStringLiteral("/configuremosaic"));
    tool.setArguments(arguments);
    tool.setWorkingDirectory(folder);
    // Both output streams are appended to one file, so earlier runs stay readable.
    tool.setStandardOutputFile(folder + QStringLiteral("/mosaiclog.txt"), QIODevice::Append);
    tool.setStandardErrorFile(folder + QStringLiteral("/mosaiclog.txt"), QIODevice::Append);
    // Detached, so the tool runs on after the local QProcess is gone; true says only that it
    // started, not how it ended.
    if (!tool.startDetached())
        kWarn() << "Starting start_cfgmosaic.cmd is failed";
}

} // namespace kovra::observer
