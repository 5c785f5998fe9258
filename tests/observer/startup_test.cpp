// Start-up of the real watchdog: command words, single instance, tray host,
// logon entry and "init".
#include "observerfixture.h"
#include "support/testutil.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>
#include <signal.h>

using namespace kovra::test;

namespace {

class ObserverStartup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ns.ok())
            GTEST_SKIP() << "network namespaces are not available here: " << ns.error().toStdString();
    }
    // A first instance whose window is built.
    QProcess *startFirst(const QStringList &args = {})
    {
        QProcess *p = home.start(args, &ns);
        EXPECT_TRUE(home.waitForLog("Observer window is built", ++windows)) << home.log().toStdString();
        return p;
    }
    QString autostartFile() const { return home.path("config/autostart/kovra-observer.desktop"); }

    NetNamespace ns{QStringLiteral("s")};
    ObserverHome home;
    int windows = 0;
};

} // namespace

TEST_F(ObserverStartup, FirstAndSecondInstanceWords)
{
    TrayHost tray;
    ASSERT_TRUE(tray.start());
    // The first instance keeps its mosaic options as typed and starts the
    // tool with them; the tool's absence is logged.
    QProcess *first = startFirst({"cfgmc", "-Rows", "2"});
    EXPECT_TRUE(home.waitForLog("Start configuremosaic.exe -Rows 2")) << home.log().toStdString();
    EXPECT_TRUE(home.log().contains("Starting start_cfgmosaic.cmd is failed"));

    struct Case
    {
        QStringList args;
        QString sent;     // what the second instance sends (empty: nothing)
        QString received; // what the first logs
        QString effect;   // a line the first then writes
    };
    const QList<Case> cases{
        {{"INSTALLUPDATE"}, "showupdate", "showupdate", "Observer window shown on the update tab"},
        {{"Show"}, "show", "show", ""},
        {{"cfgmc", "-A", "X"}, "cfgmc -A X", "cfgmc -a x", "Start configuremosaic.exe -a x"},
        {{"bogus"}, "", "", ""},
        {{}, "", "", ""},
    };
    int received = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const int sentBefore = home.log().count("Send the command to Observer instance:");
        const int startedBefore = home.log().count("Observer already started");
        EXPECT_EQ(home.run(c.args, &ns), 0);
        EXPECT_EQ(home.log().count("Observer already started"), startedBefore + 1);
        if (c.sent.isEmpty()) {
            EXPECT_EQ(home.log().count("Send the command to Observer instance:"), sentBefore);
            continue;
        }
        EXPECT_TRUE(home.log().contains("Send the command to Observer instance: " + c.sent));
        ++received;
        EXPECT_TRUE(home.waitForLog("Recieve command: " + c.received)) << home.log().toStdString();
        if (!c.effect.isEmpty())
            EXPECT_TRUE(home.waitForLog(c.effect)) << home.log().toStdString();
    }
    // Blanks, line ends and capitals around a word still make the word.
    ASSERT_TRUE(home.sendRaw(" \tQUIT\r\n"));
    EXPECT_TRUE(waitFor([&] { return first->state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(home.log().contains("Recieve command: quit"));
    EXPECT_TRUE(home.log().contains("KOVRA Observer is finished"));
    EXPECT_EQ(home.log().count("Recieve command:"), received + 1);
}

TEST_F(ObserverStartup, QuitAloneAndAfterAKillTheNextStartRuns)
{
    TrayHost tray;
    ASSERT_TRUE(tray.start());
    // "quit" as the first instance builds no window.
    EXPECT_EQ(home.run({"quit"}, &ns), 0);
    EXPECT_TRUE(home.log().contains("Quit Observer"));
    EXPECT_FALSE(home.log().contains("Observer window is built"));

    QProcess *first = startFirst();
    const QList<qint64> watchdogs = home.observerPids();
    ASSERT_EQ(watchdogs.size(), 1);
    // Killed outright: its guard memory and command socket stay behind. Its
    // wrapper ends first; the next start waits for the watchdog itself.
    first->kill();
    ASSERT_TRUE(first->waitForFinished(10000));
    ASSERT_TRUE(waitFor([&] { return processGone(watchdogs.first()); }, 10000));
    ASSERT_TRUE(waitFor([&] { return !home.sharedMemoryAttached(); }, 10000));
    ASSERT_TRUE(QFileInfo::exists(home.ipcSocket()));

    // The update word in capitals opens the new window on its update tab.
    QProcess *second = startFirst({"INSTALLUPDATE"});
    EXPECT_EQ(home.log().count("Observer already started"), 0) << home.log().toStdString();
    EXPECT_TRUE(home.waitForLog("Observer window shown on the update tab")) << home.log().toStdString();
    EXPECT_EQ(home.run({"show"}, &ns), 0);
    EXPECT_TRUE(home.waitForLog("Recieve command: show")) << home.log().toStdString();
    EXPECT_EQ(home.run({"quit"}, &ns), 0);
    EXPECT_TRUE(waitFor([&] { return second->state() == QProcess::NotRunning; }, 20000));
}

TEST_F(ObserverStartup, WithoutATrayHostTheSystrayBoxAndExitCodeOne)
{
    QProcess *p = home.start({}, &ns);
    // The box is answered once it shows; a box found before it can take
    // the focus makes --sync wait, so the answer is tried again.
    ASSERT_TRUE(waitFor([&] {
        if (p->state() == QProcess::NotRunning)
            return true;
        runCommand("xdotool", {"search", "--onlyvisible", "--name", "^Systray$", "windowfocus", "--sync", "key",
                               "Return"}, nullptr, 3000);
        return false;
    }, 60000));
    // An answer cut off by its time bound between press and release leaves
    // Return down in the server, repeating into the windows of later tests.
    runCommand("xdotool", {"keyup", "Return"});
    EXPECT_EQ(p->exitCode(), 1);
    EXPECT_TRUE(home.log().contains("No system tray"));
    EXPECT_FALSE(home.log().contains("Observer window is built"));
}

TEST_F(ObserverStartup, LogonEntryAndInit)
{
    TrayHost tray;
    ASSERT_TRUE(tray.start());
    const QString program = home.observerProgram();

    // "init" with AutoStart off: no entry and no watchdog.
    home.setObserver("AutoStart", false);
    EXPECT_EQ(home.run({"init"}, &ns), 0);
    EXPECT_TRUE(home.log().contains("Initialize Observer"));
    // The same rules code as the editor's, under the watchdog's name.
    EXPECT_TRUE(home.log().contains("Firewall rule recorded: \"KOVRA-Observer-out\" outbound"));
    EXPECT_TRUE(home.log().contains("Firewall rule recorded: \"KOVRA-Observer-in\" inbound"));
    EXPECT_LT(home.log().indexOf("KOVRA-Observer-out"), home.log().indexOf("KOVRA-Observer-in"));
    EXPECT_TRUE(home.readLines(home.path("config/TALVENIR/firewall-rules.json")).join('\n').contains("KOVRA-Observer-in"));
    EXPECT_FALSE(QFileInfo::exists(autostartFile()));
    EXPECT_FALSE(home.log().contains("Start observer:"));
    EXPECT_FALSE(home.log().contains("Observer window is built"));
    // Its guard is gone with it (the key file goes with the last detach).
    EXPECT_TRUE(waitFor([&] {
        return QDir(home.tmp()).entryList({"qipc_sharedmemory_*"}, QDir::Files).isEmpty();
    }, 20000)) << QDir(home.tmp()).entryList().join(' ').toStdString();

    // A window with AutoStart on writes the entry for its own program file.
    home.setObserver("AutoStart", true);
    QProcess *first = startFirst();
    ASSERT_TRUE(QFileInfo::exists(autostartFile()));
    const QStringList entry = home.readLines(autostartFile());
    EXPECT_EQ(entry.value(0), "[Desktop Entry]");
    EXPECT_TRUE(entry.contains("Exec=\"" + program + '"')) << entry.join('\n').toStdString();
    EXPECT_TRUE(entry.contains("Path=" + QFileInfo(program).absolutePath()));
    EXPECT_TRUE(entry.contains("Type=Application"));

    // "init" while it runs, from the session at the console: it quits, and
    // a fresh watchdog starts.
    LoginManagerBus bus;
    QString error;
    ASSERT_TRUE(bus.start(&error)) << error.toStdString();
    ASSERT_TRUE(bus.addSession("c1", uint(::getuid()), "tester", "user", &error)) << error.toStdString();
    home.setSystemBus(bus.address());
    EXPECT_EQ(home.run({"init"}, &ns), 0);
    EXPECT_TRUE(home.log().contains("Send the command to Observer instance: quit"));
    EXPECT_TRUE(waitFor([&] { return first->state() == QProcess::NotRunning; }, 20000));
    EXPECT_TRUE(home.log().contains("Start observer: " + program)) << home.log().toStdString();
    EXPECT_FALSE(home.log().contains("Noone is logged-in")) << home.log().toStdString();
}

// Package folders a watchdog ended during an installation left behind go at
// the next start; other folders of the temporary folder stay.
TEST_F(ObserverStartup, PackageFoldersLeftBehindGoAtTheNextStart)
{
    TrayHost tray;
    ASSERT_TRUE(tray.start());
    const QDir tmp(home.tmp());
    ASSERT_TRUE(tmp.mkpath("kovra-update-Ab12Cd/verified"));
    QFile left(tmp.filePath("kovra-update-Ab12Cd/verified/kovra_2.3.2.deb"));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("package");
    left.close();
    ASSERT_TRUE(tmp.mkpath("kovra-other"));
    startFirst();
    EXPECT_FALSE(tmp.exists("kovra-update-Ab12Cd"));
    EXPECT_TRUE(tmp.exists("kovra-other"));
    EXPECT_TRUE(home.log().contains("Removed the package folder left behind: " + tmp.filePath("kovra-update-Ab12Cd")))
        << home.log().toStdString();
}
