// The tray window and its "Launcher" form in this process, driven by QTest.
#include "app/settingsstore.h"
#include "network/kovranetworkcontroller.h"
#include "network/netsettings.h"
#include "observer/kovraactivityform.h"
#include "observer/observermainwindow.h"
#include "observer/processactivity.h"
#include "platform/autostartentry.h"
#include "platform/consolesession.h"
#include "platform/netiface_list.h"
#include "platform/sharedblock.h"
#include "support/openrecorder.h"
#include "support/testutil.h"
#include "support/warninglog.h"
#include "app/updatersupport.h"
#include "observerfixture.h"

#include <QCryptographicHash>
#include <QTextCursor>
#include <QTextDocument>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest/QSpontaneKeyEvent>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kovra;
using namespace kovra::observer;
using kovra::test::waitFor;
using kovra::test::WarningLog;

namespace {

// Returns the settings store named KovraObserver. It is separate from the store
// SettingsStore::instance() gives without a name: the watched editor's keys, AutoStart and the
// package settings go here, while UPDATE_HOST and OSCINPUTPORT go to the unnamed one. A key
// written to the wrong store simply has no effect on a test.
SettingsStore *observerStore()
{
    return SettingsStore::instance(QStringLiteral("KovraObserver"));
}

// Finds a descendant widget by object name and type. A miss is recorded with EXPECT, which does
// not end the test, and null is returned, so a caller that goes on to use several widgets asserts
// on the pointers first.
template <class T>
T *child(QWidget *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Binding to port 0 lets the system pick an unused UDP port. The socket closes on return, which
// releases the port so that the code under test can bind it itself.
quint16 freePort()
{
    QUdpSocket s;
    s.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return s.localPort();
}

// The window's network entity and update check stay on loopback.
void keepToLoopback()
{
    // This has to run before a MainWindow is made, because the configuration set here is process
    // wide and is what the window's network side starts from. Tests that need a real update host
    // or an OSC listener overwrite those two settings afterwards.
    NetworkControllerConfig config;
    config.broadcastAddress = QHostAddress(QStringLiteral("127.255.255.255"));
    config.announcePort = freePort();
    // One free port serves all three data roles, while the announce and wake-on-LAN ports are
    // drawn separately.
    config.editorDataPort = config.watchdogDataPort = config.broadcastDataPort = freePort();
    config.wakeOnLanAddress = QHostAddress::LocalHost;
    config.wakeOnLanPort = freePort();
    config.interfaces = std::make_shared<platform::FakeNetInterfaceList>(
        QVector<platform::NetInterfaceEntry>{{QStringLiteral("02:00:00:00:00:09"), QHostAddress("127.0.0.9")}});
    config.settings = std::make_shared<MemoryNetworkSettings>();
    config.machineGuid = [] { return QUuid(); };
    KovraNetworkController::setProcessConfig(config);
    SettingsStore::instance()->setValue(QStringLiteral("UPDATE_HOST"), QStringLiteral("127.0.0.1:1"));
    // The exit message of a stop goes to no other test's editor.
    SettingsStore::instance()->setValue(QStringLiteral("OSCINPUTPORT"), freePort());
}

// The watched editor's settings as a fresh install has them.
void clearActivitySettings() { observerStore()->remove(QStringLiteral("Activity1")); }

// A quit asked outside the application's loop ends every later loop of the
// binary at once. True when one was pending; the application's loop, run
// once, takes it.
bool takePendingQuit()
{
    // The probe loop tells the two states apart by its return value. With no quit pending it runs,
    // the zero timer fires and exec() gives 0. With one pending, QEventLoop::exec() refuses to
    // start and gives -1 at once, leaving the timer unfired.
    QEventLoop probe;
    QTimer::singleShot(0, &probe, [&] { probe.exit(0); });
    const bool pending = probe.exec() == -1;
    // QCoreApplication::exec() resets the pending flag when it starts and again when it ends,
    // which a plain QEventLoop does not do. The queued exit makes that run last one pass only. A
    // probe timer still waiting fires here while the probe is alive, and calling exit on a loop
    // that is not running does nothing.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    return pending;
}

} // namespace

// Follows one activity through its three sources of identity: the project path, the slave option
// and a newly typed path. Each change made in the form has to reach the activity object, the
// shared block's key and the stored settings together, so the test compares all of them after the
// clicks.
TEST(ActivityForm, NetworkSlaveDisablesTheProjectFieldSavesAndReKeys)
{
    clearActivitySettings();
    observerStore()->setValue(QStringLiteral("Activity1/project"), QStringLiteral("/shows/hall.final.kva"));
    // The project is stored first because the activity takes its values from the settings on
    // construction. The key uses the file name up to its first dot, so /shows/hall.final.kva gives
    // hall and not hall.final.
    ProcessActivity activity(1);
    EXPECT_EQ(activity.blockKey(), "KOVRA_OBSERVER_hall");
    // A group holding only `project` reads the other keys as empty.
    EXPECT_EQ(activity.parameters, "");
    // Zero is what the missing key reads as, below what the form's own field accepts. The later
    // save through the form turns it into 1, which is checked further down.
    EXPECT_EQ(activity.checkPeriod, 0);
    KovraActivityForm form(&activity);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto *project = child<QLineEdit>(&form, "lineEditProject");
    auto *select = child<QPushButton>(&form, "pushButton");
    auto *slave = child<QRadioButton>(&form, "radioButtonNetwork");
    auto *byProject = child<QRadioButton>(&form, "radioButtonProject");
    ASSERT_TRUE(project && select && slave && byProject);
    EXPECT_TRUE(project->isEnabled());
    EXPECT_EQ(project->text(), "/shows/hall.final.kva");

    // Counts notifications with a lower bound only, since a single click may change more than one
    // widget and so emit more than once.
    int changes = 0;
    QObject::connect(&form, &KovraActivityForm::activityChanged, [&] { ++changes; });
    // On the indicator: the button's hit area.
    QTest::mouseClick(slave, Qt::LeftButton, {}, QPoint(6, slave->height() / 2));
    EXPECT_TRUE(slave->isChecked());
    EXPECT_FALSE(project->isEnabled());
    EXPECT_FALSE(select->isEnabled());
    EXPECT_TRUE(activity.networkSlave);
    EXPECT_EQ(activity.blockKey(), "KOVRA_OBSERVER_slave");
    EXPECT_EQ(activity.statusMemory->key(), "KOVRA_OBSERVER_slave");
    EXPECT_EQ(observerStore()->value(QStringLiteral("Activity1/networkSlave")).toBool(), true);
    // Saved whole: the form's lower bounds hold for what it writes.
    EXPECT_EQ(observerStore()->value(QStringLiteral("Activity1/checkPeriod")).toInt(), 1);
    EXPECT_EQ(observerStore()->value(QStringLiteral("Activity1/startupDelay")).toInt(), 15000);
    EXPECT_GE(changes, 1);

    // Going back to the project option restores the hall key, which shows that the path was kept
    // while the field was disabled.
    QTest::mouseClick(byProject, Qt::LeftButton, {}, QPoint(6, byProject->height() / 2));
    EXPECT_TRUE(project->isEnabled());
    EXPECT_EQ(activity.statusMemory->key(), "KOVRA_OBSERVER_hall");

    // The same path again keeps the handle; another one re-keys.
    platform::SharedBlock *before = activity.statusMemory.get();
    // Return is sent twice in this part, first with the text unchanged and then with a new path.
    // Comparing the block's pointer rather than its key shows that the first Return did not
    // recreate the block, which the equal key alone could not tell.
    project->setFocus();
    QTest::keyClick(project, Qt::Key_Return);
    EXPECT_EQ(activity.statusMemory.get(), before);
    project->setText(QStringLiteral("/shows/club.kva"));
    QTest::keyClick(project, Qt::Key_Return);
    EXPECT_EQ(activity.statusMemory->key(), "KOVRA_OBSERVER_club");
    EXPECT_EQ(observerStore()->value(QStringLiteral("Activity1/project")).toString(), "/shows/club.kva");
}

// Gives each test a fresh window over default activity settings. The network configuration and the
// cleared settings come first because the window reads them while it is built.
class TrayWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        keepToLoopback();
        clearActivitySettings();
        window = std::make_unique<MainWindow>();
    }
    // The window goes here rather than with the fixture object, so its destructor runs while the
    // test is still current and anything it reports is counted against that test.
    void TearDown() override { window.reset(); }
    std::unique_ptr<MainWindow> window;
};

// The period field holds seconds and the timer milliseconds, so typing 7 must turn the interval
// from 5000 into 7000 without a restart and without stopping the timer.
TEST_F(TrayWindow, NewPeriodAppliesAtOnceAndSuspendNamesTheWayOut)
{
    QTimer *timer = window->supervisionTimer();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 5000);
    window->settingsShow();
    auto *period = child<QSpinBox>(window.get(), "spinBoxPeriod");
    ASSERT_TRUE(period);
    period->setFocus();
    // Selecting the old value makes the typed digit replace it. Without this the 7 would be added
    // to the digits already shown.
    period->selectAll();
    QTest::keyClicks(period, "7");
    QTest::keyClick(period, Qt::Key_Return);
    EXPECT_EQ(timer->interval(), 7000);
    EXPECT_TRUE(timer->isActive());
    // Return also takes the window's default button: "Hide", not the end
    // of the watchdog.
    EXPECT_FALSE(window->isVisible());
    // The window being hidden does not prove that the program goes on, as a quit would hide
    // nothing by itself. The probe checks for the quit directly, and would also clear one so that
    // later tests are not cut short.
    EXPECT_FALSE(takePendingQuit());

    QAction *suspend = window->suspendActionItem();
    EXPECT_EQ(suspend->text(), "Suspend");
    // The one action is both the switch and its label: its text names what the next trigger will
    // do, so it reads Resume exactly while the timer is stopped.
    suspend->trigger();
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(suspend->text(), "Resume");
    suspend->trigger();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(suspend->text(), "Suspend");

    // "Update..." always shows the update tab, "Settings..." the launcher.
    window->updateActionTrigger();
    EXPECT_EQ(window->tabs()->currentIndex(), 1);
    window->settingsShow();
    EXPECT_EQ(window->tabs()->currentIndex(), 0);
}

// The console user has no home folder (or this process may not act for
// them): "init" makes no entry at all, not even its own, and says why.
TEST(InitCommand, AnotherConsoleUserWithoutAHomeGetsNoEntry)
{
    // The fake stands in for the system's session list, so the result does not depend on who is
    // logged in where the test runs. Adding 4242 to this process's own user id makes the console
    // user certainly someone else, and the home folder is left unset on purpose.
    platform::FakeConsoleSessions sessions;
    platform::ConsoleUser user;
    user.uid = uint(::geteuid()) + 4242;
    user.gid = user.uid;
    user.name = QStringLiteral("showuser");
    sessions.user = user;
    const QString own = platform::AutostartEntry().path();
    // An entry left by an earlier window would make the later existence check fail, so it is
    // removed before the command runs.
    QFile::remove(own);
    // The recorder has to exist before the command is run, or the warning under test would pass
    // unseen.
    WarningLog log;
    runInitCommand(sessions);
    EXPECT_EQ(sessions.asked, 1);
    EXPECT_FALSE(QFile::exists(own));
    // The reason differs by privilege. Root could act for the other user and so gets as far as the
    // missing home, while an ordinary process stops earlier because the session is not its own.
    const QString why = ::geteuid() == 0 ? QStringLiteral("The console user showuser has no home folder")
                                         : QStringLiteral("The console session is showuser's");
    EXPECT_EQ(log.count(why), 1) << log.lines().join('\n').toStdString();
    // A console user without a usable home must not be reported as an empty console, which is a
    // different outcome of the same command.
    EXPECT_EQ(log.count(QStringLiteral("Noone is logged-in")), 0);
}

// Takes the option from on to off and back to on, and compares three things at each stop: the
// action's check mark, the entry on disk and the stored AutoStart value.
TEST_F(TrayWindow, AutostartOptionWritesAndRemovesTheLogonEntry)
{
    const QString entry = platform::AutostartEntry().path();
    // On by default: the window registered its own program file.
    QAction *autostart = window->autostartActionItem();
    EXPECT_TRUE(autostart->isChecked());
    EXPECT_TRUE(platform::AutostartEntry().check(QCoreApplication::applicationFilePath()));
    autostart->trigger();
    EXPECT_FALSE(autostart->isChecked());
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_EQ(observerStore()->value(QStringLiteral("AutoStart")).toBool(), false);
    // Off with no entry still succeeds.
    autostart->setChecked(false);
    // Removing is idempotent: the entry is already gone at this point, and deleting it again must
    // still return true.
    EXPECT_TRUE(delTask());
    autostart->trigger();
    EXPECT_TRUE(platform::AutostartEntry().check(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(observerStore()->value(QStringLiteral("AutoStart")).toBool(), true);
}

// Tells three ways of closing apart: the Hide button, a close() call from code, and a close that
// comes from the window system. Only the last may end the program.
TEST_F(TrayWindow, HideOnlyHidesAndTheFramesCloseEndsTheProgram)
{
    window->settingsShow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // A local loop is used because a quit would end it early, so the exit code alone tells whether
    // one was asked.
    QEventLoop loop;
    // A quit ends this loop with 0, the timeout with 99.
    QTimer::singleShot(1500, &loop, [&] { loop.exit(99); });
    // The click is queued so that it happens inside the running loop. Made before exec(), a quit
    // would show up as -1 instead of ending the loop with 0.
    QTimer::singleShot(0, window.get(), [&] {
        QTest::mouseClick(child<QPushButton>(window.get(), "pushButtonClose"), Qt::LeftButton);
    });
    EXPECT_EQ(loop.exec(), 99);
    EXPECT_FALSE(window->isVisible());

    // A close made by the program hides; one from the frame quits.
    window->settingsShow();
    window->close();
    EXPECT_FALSE(window->isVisible());
    window->settingsShow();
    QTimer bound; // goes with the test, so no later loop meets it
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    bound.start(20000);
    // Queued for the same reason as the click above, and here it matters more: exec() clears a
    // quit asked before it starts, so an early close event would be lost and only the 20 second
    // bound would end the loop.
    QTimer::singleShot(0, window.get(), [&] {
        QCloseEvent close;
        // Qt marks events from the window system as spontaneous, and close() makes events without
        // that mark. The QtTest helper sets the mark by hand, so the window takes this one for a
        // close from the frame.
        QSpontaneKeyEvent::setSpontaneous(&close);
        // notify() keeps the flag that sendEvent() would clear.
        qApp->notify(window.get(), &close);
    });
    // The application's own loop: once it has ended, the quit no longer
    // ends every later loop of the binary.
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

// The packed form gives 4 bits to the first number, 4 to the second, 8 to the third and 16 to the
// last. For 2.3.1.2849 that is 536870912 + 50331648 + 65536 + 2849 = 587270945. Text that does not
// have exactly four numeric parts gives 0.
TEST(UpdateVersion, PackVersionTable)
{
    const struct
    {
        const char *text;
        quint32 packed;
    } cases[] = {
        {"2.3.1.2849", 587270945u}, {"2.3.1", 0}, {"2.3.1.2849.1", 0}, {"", 0},
        // Only the low 4 bits of the minor number count.
        {"2.17.0.0", (2u << 28) | (1u << 24)}, {"2.3.2.0", (2u << 28) | (3u << 24) | (2u << 16)},
        {"15.15.255.65535", 0xFFFFFFFFu}, {"a.b.c.d", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseVersion(QLatin1String(c.text)), c.packed) << c.text;
    EXPECT_LT(parseVersion("2.3.1.2849"), parseVersion("2.3.2.0"));
    EXPECT_GT(parseVersion("2.3.1.2849"), parseVersion("2.2.9.9999"));
}

namespace {

// python's http.server on 127.0.0.1 over a folder of the test.
class FileServer
{
public:
    // Port 0 makes the system choose, so the real port has to be read from the server's greeting.
    // The -u option keeps Python from buffering that line in the pipe. Output is collected across
    // polls because the greeting may arrive in pieces. If the port does not appear within 20
    // seconds, the result is false.
    bool start(const QString &folder)
    {
        m_process.start("python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "0", "--directory", folder});
        const QRegularExpression port(QStringLiteral("port (\\d+)"));
        return waitFor([&] {
            m_out += QString::fromLocal8Bit(m_process.readAllStandardOutput());
            const auto m = port.match(m_out);
            if (m.hasMatch())
                m_port = m.captured(1).toUShort();
            return m_port != 0;
        }, 20000);
    }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    // Python's http.server logs each request to standard error. The text is accumulated, so a
    // result covers every request read since the start and not just the new ones.
    QString requests()
    {
        m_err += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_err;
    }
    ~FileServer()
    {
        // The process is killed and then waited for, so that QProcess is not destroyed with its
        // child still running.
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    QString m_out, m_err;
    quint16 m_port = 0;
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Missing parent folders are created first, so callers may name nested paths such as
    // s/updateinfo.php directly. A short write counts as failure, and the file is closed on
    // return, which a script needs before it can be executed.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray updateInfo(const QString &platform, const QString &edition, const QString &version, const QString &url)
{
    // The four-argument form of arg() fills all places in one pass and does not scan inserted text
    // again. This matters for addresses holding %20, which chained calls could take for a place
    // marker. Values go in unescaped, so they must not contain double quotes or backslashes.
    return QStringLiteral("{\"%1\": {\"%2\": {\"x64\": {\"Version\": \"%3\", \"Status\": \"stable\", "
                          "\"Date\": \"01/02/2027\", \"Description\": \"<b>new</b>\", \"Filesize\": 157286400, "
                          "\"DownloadURL\": \"%4\", \"InfoURL\": \"http://127.0.0.1/info\"}}}}")
        .arg(platform, edition, version, url)
        .toUtf8();
}

} // namespace

// Runs the window against a local HTTP server whose replies are plain files, so a test changes the
// answer by rewriting a file. The folder is declared before the server and therefore outlives it,
// and the window is gone by TearDown, before either of them.
class UpdateTab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        keepToLoopback();
        ASSERT_TRUE(server.start(files.path()));
        // Has to follow keepToLoopback(), which points the same setting at an address where no
        // update is served.
        SettingsStore::instance()->setValue(QStringLiteral("UPDATE_HOST"), server.host());
    }
    // Not part of SetUp because the window makes its check by itself: a test must have written the
    // reply file first, or that check would find nothing to read.
    void makeWindow()
    {
        window = std::make_unique<MainWindow>();
        label = child<QLabel>(window.get(), "labelVersion");
        install = child<QPushButton>(window.get(), "pushButtonInstall");
    }
    // Waits for the answer to the check the window makes.
    bool answered()
    {
        // The checking text is the only sign of an unfinished check, so this suits checks that
        // succeed. After a failed one the label keeps that text and the wait would run its full 20
        // seconds.
        return waitFor([&] { return label->text() != QLatin1String("No update. Checking..."); }, 20000);
    }
    void TearDown() override { window.reset(); }

    QTemporaryDir files;
    FileServer server;
    std::unique_ptr<MainWindow> window;
    QLabel *label = nullptr;
    QPushButton *install = nullptr;
};

// Covers one good reply, four valid replies that offer nothing, and four that cannot be used. A
// single window serves all of them, with the check button starting each new round.
TEST_F(UpdateTab, ReplyVersionsAndShapes)
{
    const QString info = files.filePath("s/updateinfo.php");
    const QString url = "http://" + server.host() + "/pkg/kovra_2.3.2.deb.gpg";
    ASSERT_TRUE(writeFile(info, updateInfo("Linux", "Dravo", "2.3.2.0", url)));
    makeWindow();
    ASSERT_TRUE(answered());
    EXPECT_EQ(label->text(), "Available new version: 2.3.2.0, installed version:2.3.1.2849");
    EXPECT_TRUE(install->isEnabled());
    const QString details = child<QTextBrowser>(window.get(), "textBrowserVersion")->toPlainText();
    EXPECT_TRUE(details.contains("Status: stable")) << details.toStdString();
    // The reply gives the size in bytes: 157286400 / (1024 * 1024) = 150.
    EXPECT_TRUE(details.contains("Size: 150 Mb")) << details.toStdString();
    // The installed version travels in its packed form. The space at the end of the expected text
    // is the one before the protocol in the request line, so nothing may follow the last
    // parameter.
    EXPECT_TRUE(server.requests().contains("GET /s/updateinfo.php?v=587270945&p=Observer "))
        << server.requests().toStdString();

    const struct
    {
        QByteArray reply;
        const char *what;
    } none[] = {
        {updateInfo("Linux", "Dravo", "2.3.1.2849", url), "equal version"},
        {updateInfo("Linux", "Dravo", "2.2.9.9999", url), "older version"},
        {updateInfo("Linux", "Quimb", "2.3.2.0", url), "no such edition"},
        {updateInfo("Windows", "Dravo", "2.3.2.0", url), "another platform"},
    };
    // Starting from an enabled install button is useful here: the first of these replies must
    // switch it off again, not just leave it off.
    for (const auto &c : none) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(info, c.reply));
        QTest::mouseClick(child<QPushButton>(window.get(), "pushButtonCheckUpdate"), Qt::LeftButton);
        ASSERT_TRUE(answered());
        EXPECT_EQ(label->text(), "No update. Installed version 2.3.1.2849");
        EXPECT_FALSE(install->isEnabled());
    }

    // A malformed reply is a failed check: nothing to install, one warning.
    const struct
    {
        QByteArray reply;
        const char *what;
    } malformed[] = {
        {"<html>maintenance</html>", "not JSON"},
        {"[1, 2]", "unexpected JSON"},
        {updateInfo("Linux", "Dravo", "3.x.0.1", url), "a version with letters"},
        {QByteArray(UpdaterSupport::kMaxInfoBytes + 1, ' ') + updateInfo("Linux", "Dravo", "2.3.2.0", url), "too large"},
    };
    auto *updater = window->findChild<UpdaterSupport *>();
    ASSERT_NE(updater, nullptr);
    // The oversized reply is a valid one behind kMaxInfoBytes + 1 spaces. Leading blanks are legal
    // in JSON, so only its size can be the reason for refusing it.
    for (const auto &c : malformed) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(info, c.reply));
        // The spy is made anew for each case and before the click, so it holds no error from the
        // case before and cannot miss this one.
        QSignalSpy errors(updater, &UpdaterSupport::networkError);
        QTest::mouseClick(child<QPushButton>(window.get(), "pushButtonCheckUpdate"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !errors.isEmpty(); }, 20000));
        EXPECT_EQ(label->text(), "No update. Checking...");
        EXPECT_FALSE(install->isEnabled());
    }
}

// Follows an update from the button to the package tool: download, signature check, question,
// hand-over and quit. A small shell script plays the tool and leaves a record, which is how the
// test sees what was handed on.
TEST_F(UpdateTab, InstallDownloadsAsksAndHandsTheVerifiedPackageOn)
{
    // Package folders of its own: a window made elsewhere removes this user's.
    QTemporaryDir tmp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    kovra::test::SigningKey key(files.path());
    ASSERT_TRUE(key.make());
    // The distinct tail after 200000 equal bytes makes a cut-off package differ in content, so the
    // checksum compared later covers the whole file.
    const QByteArray package = QByteArray(200000, 'p') + "end";
    ASSERT_TRUE(writeFile(files.filePath("kovra_2.3.2.deb"), package));
    ASSERT_TRUE(QDir().mkpath(files.filePath("pkg")));
    ASSERT_TRUE(key.sign(files.filePath("kovra_2.3.2.deb"), files.filePath("pkg/kovra 2.3.2.deb.gpg")));
    const QString record = files.filePath("tool.txt");
    const QString tool = files.filePath("pkgtool");
    // The script appends two lines, its arguments and then the checksum of the file named by the
    // first one. The checksum is taken while the tool runs, because the package is removed soon
    // afterwards.
    ASSERT_TRUE(writeFile(tool, QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nsha1sum \"$1\" >> '%1'\n")
                                    .arg(record)
                                    .toUtf8()));
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    observerStore()->setValue(QStringLiteral("UPDATE_KEYRING"), key.keyring());
    observerStore()->setValue(QStringLiteral("UPDATE_INSTALLER"), QStringList{tool});
    // The URL's last segment, percent-decoded, names the package.
    const QString url = "http://" + server.host() + "/pkg/kovra%202.3.2.deb.gpg";
    ASSERT_TRUE(writeFile(files.filePath("s/updateinfo.php"), updateInfo("Linux", "Dravo", "2.3.2.0", url)));
    makeWindow();
    ASSERT_TRUE(answered());
    ASSERT_TRUE(install->isEnabled()) << label->text().toStdString();

    QString boxTitle, boxText;
    QTimer answer;
    // The question is modal and appears at some point after the download, so a repeating timer
    // looks for it from inside whatever loop is running then. The title doubles as the mark that
    // the box has been answered, which keeps later ticks from pressing Return again.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !boxTitle.isEmpty())
            return;
        boxTitle = box->windowTitle();
        boxText = box->text();
        // Answered in this process: a key sent through the X server goes to
        // whichever window has the focus then.
        QTest::keyClick(box, Qt::Key_Return);
    });
    answer.start(100);
    QTest::mouseClick(install, Qt::LeftButton);
    // Gives an empty list until the script has created its record, so the wait below can poll it
    // from the start.
    auto lines = [&] {
        QFile f(record);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList();
    };
    ASSERT_TRUE(waitFor([&] { return lines().size() == 2; }, 60000));
    EXPECT_EQ(boxTitle, "Update KOVRA");
    EXPECT_TRUE(boxText.startsWith("New version download is finished.")) << boxText.toStdString();
    // The tool gets the unpacked file under its own name: the signature's .gpg ending is gone and
    // %20 has become a space.
    EXPECT_TRUE(lines()[0].endsWith("/verified/kovra 2.3.2.deb")) << lines()[0].toStdString();
    // The checksum is that of the bytes before signing, so what reached the tool is the content
    // taken out of the signed file and not the download itself.
    EXPECT_TRUE(lines()[1].startsWith(QCryptographicHash::hash(package, QCryptographicHash::Sha1).toHex()));
    // Once the tool has ended, its folder goes and the watchdog ends.
    const QString folder = lines()[0].left(lines()[0].indexOf("/verified/"));
    ASSERT_TRUE(folder.contains("/kovra-update-")) << folder.toStdString();
    EXPECT_TRUE(folder.startsWith(tmp.path())) << folder.toStdString();
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(folder); }, 30000)) << folder.toStdString();
    // The quit was asked outside the application's loop, so it is still pending here. Reading it
    // also clears it, without which every later loop of the binary would end at once.
    EXPECT_TRUE(takePendingQuit());
    qputenv("TMPDIR", oldTmp);
}

// The package is checked before the editor is asked to exit: one that
// fails the check stops nothing, and no package folder stays either way.
TEST_F(UpdateTab, ADownloadIsCheckedBeforeTheEditorIsStopped)
{
    kovra::test::SigningKey key(files.path());
    ASSERT_TRUE(key.make());
    ASSERT_TRUE(writeFile(files.filePath("kovra_2.3.2.deb"), QByteArray(50000, 'p') + "end"));
    ASSERT_TRUE(QDir().mkpath(files.filePath("pkg")));
    ASSERT_TRUE(key.sign(files.filePath("kovra_2.3.2.deb"), files.filePath("pkg/good.deb.gpg")));
    ASSERT_TRUE(kovra::test::writeTampered(files.filePath("pkg/good.deb.gpg"), files.filePath("pkg/tampered.deb.gpg")));
    const QString record = files.filePath("tool.txt");
    const QString tool = files.filePath("pkgtool");
    ASSERT_TRUE(writeFile(tool, QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(record).toUtf8()));
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    observerStore()->setValue(QStringLiteral("UPDATE_KEYRING"), key.keyring());
    observerStore()->setValue(QStringLiteral("UPDATE_INSTALLER"), QStringList{tool});
    // The editor's OSC input: a stop sends its exit message here.
    QUdpSocket editorInput;
    // A real listener replaces the unused port chosen by keepToLoopback(), so the exit message can
    // be seen to arrive, or not to.
    ASSERT_TRUE(editorInput.bind(QHostAddress(QHostAddress::LocalHost), 0));
    SettingsStore::instance()->setValue(QStringLiteral("OSCINPUTPORT"), editorInput.localPort());
    QTemporaryDir tmp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));

    // The order of the cases matters. The tool's record is not removed in between, so the refused
    // package has to come first for its absence to mean anything.
    const struct
    {
        const char *file;
        bool installs;
    } cases[] = {{"tampered.deb.gpg", false}, {"good.deb.gpg", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString url = "http://" + server.host() + "/pkg/" + QLatin1String(c.file);
        ASSERT_TRUE(writeFile(files.filePath("s/updateinfo.php"), updateInfo("Linux", "Dravo", "2.3.2.0", url)));
        // A new window for each case starts a new check, which picks up the reply just written
        // with that case's address.
        makeWindow();
        ASSERT_TRUE(answered());
        ASSERT_TRUE(install->isEnabled()) << label->text().toStdString();
        bool asked = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || asked)
                return;
            // Set before the key is sent, so that a tick arriving while the box closes does not
            // answer a second time. Both cases show a box, and only what follows it differs.
            asked = true;
            QTest::keyClick(box, Qt::Key_Return);
        });
        answer.start(50);
        QTest::mouseClick(install, Qt::LeftButton);
        // The answer's slot runs to its end inside the loop that showed the box.
        ASSERT_TRUE(waitFor([&] { return asked && !QApplication::activeModalWidget(); }, 60000));
        if (c.installs) {
            ASSERT_TRUE(waitFor([&] { return QFile::exists(record); }, 30000));
            // An empty TMPDIR shows that the package folder has been removed once the tool was
            // done with it.
            EXPECT_TRUE(waitFor([&] { return QDir(tmp.path()).isEmpty(); }, 30000));
            ASSERT_TRUE(waitFor([&] { return editorInput.hasPendingDatagrams(); }, 10000));
            // The buffer takes the size of the waiting datagram, so the message is read whole.
            // Only its beginning is compared.
            QByteArray exit(int(editorInput.pendingDatagramSize()), 0);
            editorInput.readDatagram(exit.data(), exit.size());
            EXPECT_TRUE(exit.startsWith("/kovra/system/exit")) << exit.toStdString();
        } else {
            EXPECT_FALSE(editorInput.hasPendingDatagrams());
            EXPECT_FALSE(QFile::exists(record));
            EXPECT_TRUE(QDir(tmp.path()).isEmpty()) << QDir(tmp.path()).entryList().join(' ').toStdString();
        }
        // Only the installed package may end the watchdog. The call also clears that quit for the
        // tests that follow.
        EXPECT_EQ(takePendingQuit(), c.installs);
        window.reset();
    }
    qputenv("TMPDIR", oldTmp);
}

TEST_F(UpdateTab, ADownloadOverTheBoundIsCutOffAndNothingIsAsked)
{
    // Plain unsigned bytes are enough, as the transfer must stop at 100000 of its 300000 bytes and
    // never get as far as a signature check.
    const QByteArray package(300000, 'p');
    ASSERT_TRUE(writeFile(files.filePath("pkg/kovra_2.3.2.deb.gpg"), package));
    observerStore()->setValue(QStringLiteral("UPDATE_MAX_BYTES"), 100000);
    const QString url = "http://" + server.host() + "/pkg/kovra_2.3.2.deb.gpg";
    ASSERT_TRUE(writeFile(files.filePath("s/updateinfo.php"), updateInfo("Linux", "Dravo", "2.3.2.0", url)));
    makeWindow();
    ASSERT_TRUE(answered());
    ASSERT_TRUE(install->isEnabled()) << label->text().toStdString();
    auto *updater = window->findChild<UpdaterSupport *>();
    ASSERT_NE(updater, nullptr);
    QSignalSpy errors(updater, &UpdaterSupport::networkError);
    // Both spies are in place before the click, so the test can show that the error came and that
    // no finished download was announced.
    QSignalSpy ready(updater, &UpdaterSupport::distributionReady);
    bool asked = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            asked = true;
            // If a box did appear, Escape would close it, so the test fails on the flag instead of
            // hanging in a modal loop.
            QTest::keyClick(box, Qt::Key_Escape);
        }
    });
    watch.start(50);
    QTest::mouseClick(install, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return errors.count() == 1; }, 30000));
    EXPECT_EQ(errors.first().first().toString(), "The package is larger than 100000 bytes");
    EXPECT_EQ(ready.count(), 0);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(updater->package().isEmpty());
    // The setting lives in the store and not in the window, so it would otherwise limit the
    // downloads of later tests too.
    observerStore()->remove(QStringLiteral("UPDATE_MAX_BYTES"));
}

namespace {

// Clicks the words `text` of the browser's page; what opened.
QList<QUrl> clickText(QTextBrowser *browser, kovra::test::OpenRecorder &recorder, const QString &text)
{
    // Cleared first, so the result holds only what this click opened. Text that cannot be found
    // gives a marker address and not an empty list, which would otherwise pass for a link that
    // rightly stayed closed.
    recorder.opened.clear();
    const QTextCursor found = browser->document()->find(text);
    if (found.isNull())
        return {QUrl(QStringLiteral("text-not-shown:") + text)};
    QTextCursor middle(browser->document());
    // The middle of the match is the point to click: a match from 10 to 23 gives position 16, well
    // inside the words. cursorRect() answers in viewport coordinates, which is why the click goes
    // to the viewport and not to the browser widget.
    middle.setPosition((found.selectionStart() + found.selectionEnd()) / 2);
    const QPoint at = browser->cursorRect(middle).center();
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
    return recorder.opened;
}

} // namespace

// The reply's information address becomes a link only when it is a web
// page, and a link of its description opens only then too.
TEST_F(UpdateTab, OnlyWebLinksOfTheReplyOpen)
{
    const QString url = "http://" + server.host() + "/pkg/kovra_2.3.2.deb.gpg";
    const struct
    {
        const char *info;
        const char *described; // the description's own link
        bool opens;
    } cases[] = {
        {"http://127.0.0.1/info", "https://127.0.0.1/notes", true},
        {"https://127.0.0.1/info", "http://127.0.0.1/notes", true},
        {"file:///etc/passwd", "file:///etc/shadow", false},
        {"smb://127.0.0.1/share", "javascript:alert(1)", false},
    };
    // The recorder also takes the schemes that must not open. If one of them were opened after
    // all, it would appear in the list and fail the comparison.
    kovra::test::OpenRecorder recorder({"http", "https", "file", "smb", "javascript"});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.info);
        QByteArray reply = updateInfo("Linux", "Dravo", "2.3.2.0", url);
        // Both links are put into the finished reply by replacing the fixed texts of updateInfo().
        // The anchor uses single quotes because it sits inside a JSON string.
        reply.replace("http://127.0.0.1/info", c.info);
        reply.replace("<b>new</b>", QStringLiteral("<a href='%1'>release notes</a>").arg(c.described).toUtf8());
        ASSERT_TRUE(writeFile(files.filePath("s/updateinfo.php"), reply));
        makeWindow();
        window->show();
        // The browser's tab has to be the current one in a shown window, or its text would have no
        // usable positions to click on.
        window->findChild<QTabWidget *>("tabWidget")->setCurrentWidget(window->findChild<QWidget *>("tabUpdate"));
        auto *browser = child<QTextBrowser>(window.get(), "textBrowserVersion");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(answered());
        // The page source and the click are both checked: the address must be a link exactly when
        // it is a web address, and otherwise remain as text that does nothing.
        EXPECT_EQ(browser->toHtml().contains(QStringLiteral("href=\"%1\"").arg(QLatin1String(c.info))), c.opens)
            << browser->toHtml().toStdString();
        const QList<QUrl> none;
        EXPECT_EQ(clickText(browser, recorder, QLatin1String(c.info)),
                  c.opens ? QList<QUrl>{QUrl(QLatin1String(c.info))} : none);
        EXPECT_EQ(clickText(browser, recorder, QStringLiteral("release notes")),
                  c.opens ? QList<QUrl>{QUrl(QLatin1String(c.described))} : none);
        window.reset();
    }
}

TEST(UpdatePackage, RefusedPackagesLeaveNothingBehind)
{
    // The package's folder is made below TMPDIR: nothing may land beside it,
    // and a refused package takes its folder with it.
    QTemporaryDir tmp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // The keyring named here does not exist, so no signature can be accepted in this test, and the
    // small size bound keeps the oversized case down to 1001 bytes.
    observerStore()->setValue(QStringLiteral("UPDATE_KEYRING"), tmp.filePath("no-keyring.gpg"));
    observerStore()->setValue(QStringLiteral("UPDATE_MAX_BYTES"), 1000);
    const struct
    {
        const char *name;
        QByteArray bytes;
        const char *why;
    } cases[] = {
        {"", "bytes", "no name"},
        {".", "bytes", "no plain name"},
        {"..", "bytes", "no plain name"},
        {"../x", "bytes", "a folder in the name"},
        {"a/b", "bytes", "a folder in the name"},
        {"..\\x", "bytes", "a folder in the name"},
        {"/etc/passwd", "bytes", "an absolute path"},
        {"kovra.deb.gpg", "not signed", "no good signature"},
        {"kovra.deb.gpg", QByteArray(1001, 'k'), "over the size bound"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // The returned package is a temporary and is destroyed at the end of this statement. The
        // listing that follows therefore shows what remains after its cleanup, hidden entries
        // included.
        EXPECT_FALSE(UpdaterSupport::preparePackage(c.bytes, QString::fromLatin1(c.name)).isReady()) << c.name;
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
    // These settings outlast the test in the store, so they are removed to keep a later download
    // from being refused for its size or checked against a missing keyring.
    observerStore()->remove(QStringLiteral("UPDATE_MAX_BYTES"));
    observerStore()->remove(QStringLiteral("UPDATE_KEYRING"));
    qputenv("TMPDIR", oldTmp);
}
