#pragma once
#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUuid>

class QAction;
class QLabel;
class QLocalServer;
class QMenu;
class QPushButton;
class QTabWidget;
class QTextBrowser;

namespace kovra {
class UpdaterSupport;
struct PreparedPackage;
}

namespace kovra::platform {
class ConsoleSessions;
}

namespace kovra::observer {

class KovraActivityForm;
class ProcessActivity;

// The watchdog's tray window: it owns the supervision, the command server,
// the updater, the network entity and the tray icon.
class MainWindow : public QDialog
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void showUpdateTab();
    ProcessActivity *activity() const { return m_activity; }
    KovraActivityForm *activityForm() const { return activityForms.value(0); }
    QTimer *supervisionTimer() { return &checkTimer; }
    QAction *suspendActionItem() const { return suspendAction; }
    QAction *autostartActionItem() const { return autostartAction; }
    QTabWidget *tabs() const { return ui.tabWidget; }

    // Whether a network command from `sender` is obeyed: a node known from
    // its announces that announces the master role.
    static bool fromKnownMaster(const QUuid &sender);

protected:
    void closeEvent(QCloseEvent *event) override;

public slots:
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void activityChanged();
    void checkActivity();
    void checkUpdate();
    void suspendTrigger();
    void settingsShow();
    void autostartOptionTrigger();
    void updateActionTrigger();
    void startKovraForNetwork();
    void restartKovraForNetwork();
    void finishKovraForNetwork();
    void rebootSystem();
    void shutdownSystem();
    void updateFromNetwork(QUuid sender, QByteArray payload);
    void haveNewVersion();
    void on_pushButtonInstall_clicked();
    void on_pushButtonCheckUpdate_clicked();
    void distrDownloadComplete();

private slots:
    void processCommand();
    void networkCommand(QUuid sender, QByteArray payload);

private:
    struct Ui
    {
        QWidget *widget_2;
        QTabWidget *tabWidget;
        QWidget *tabUpdate;
        QLabel *labelVersion;
        QTextBrowser *textBrowserVersion;
        QWidget *widget;
        QPushButton *pushButtonCheckUpdate;
        QPushButton *pushButtonInstall;
    };
    void setupUi();
    void initUpdater();
    void setupNetwork();
    void startEditorWithNotice();
    void trayError(const QString &text);
    // Hands a verified package to the package tool; the watchdog quits once
    // the tool has ended.
    void installPrepared(const PreparedPackage &prepared);
    void setSuspended(bool suspended);
    void startCommand();
    void stopCommand();
    void runConfigureMosaic(const QString &command);
    void powerOff(bool reboot);

    QTimer checkTimer;
    QList<KovraActivityForm *> activityForms;
    QElapsedTimer startupClock;
    QElapsedTimer lastStartClock;
    UpdaterSupport *updater = nullptr;
    QLocalServer *ipcServer = nullptr;
    Ui ui{};
    QAction *finishAction = nullptr;
    QAction *autostartAction = nullptr;
    QAction *settingsAction = nullptr;
    QAction *suspendAction = nullptr;
    QAction *updateAction = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayMenu = nullptr;
    ProcessActivity *m_activity = nullptr;
};

// The "init" word's last step: the logon entry of the user at the console
// and a fresh watchdog on their desktop. Another user's entry is made only
// with root's rights, and is theirs; their watchdog starts at their next
// logon. Nobody at the console: this user's entry, nothing started.
void runInitCommand(platform::ConsoleSessions &sessions);
// The logon entry for the watchdog's program file.
bool addTask(const QString &executable);
bool checkTask(const QString &executable);
bool delTask();

} // namespace kovra::observer
