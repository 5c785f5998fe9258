// "init" through the real watchdog, with a stand-in login manager on a bus of
// the test's own and, in a mount namespace of the watchdog's own, a user
// database that knows one more user: whoever is at the console decides whose
// logon entry is made.
#include "observerfixture.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovra::test {
namespace {

constexpr uint kShowUser = 4242;  // at the console in the rows that say so
constexpr uint kOtherUser = 65534; // runs "init" without rights (a user the bus knows)

enum class Console { Nobody, LoginScreen, Own, ShowUser };

struct InitCase
{
    const char *name;
    Console console;
    bool asOtherUser;
    bool autoStart;
    bool ownEntry;
    bool showUserEntry;
    const char *logged;    // a line the run writes
    const char *notLogged; // one it must not
};

void PrintTo(const InitCase &c, std::ostream *os)
{
    *os << c.name;
}

class InitSession : public ::testing::TestWithParam<InitCase>
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: another user's home and identity";
        QString error;
        ASSERT_TRUE(bus.start(&error)) << error.toStdString();
        home.setSystemBus(bus.address());
        // The show user's home, reachable by that user only.
        QFile::setPermissions(users.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup
                                                | QFile::ExeOther);
        ASSERT_TRUE(QDir(users.path()).mkpath("showuser"));
        ASSERT_EQ(::chown(QFile::encodeName(showHome()).constData(), kShowUser, kShowUser), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(showHome()).constData(), 0700), 0);
        QFile system("/etc/passwd");
        QFile passwd(users.filePath("passwd"));
        ASSERT_TRUE(system.open(QIODevice::ReadOnly) && passwd.open(QIODevice::WriteOnly));
        passwd.write(system.readAll());
        passwd.write(QStringLiteral("showuser:x:%1:%1:Show:%2:/bin/sh\n").arg(kShowUser).arg(showHome()).toUtf8());
    }

    QString showHome() const { return users.filePath("showuser"); }
    QString showEntry() const { return showHome() + "/.config/autostart/kovra-observer.desktop"; }
    QString ownEntry() const { return home.path("config/autostart/kovra-observer.desktop"); }

    // "KovraObserver init" in PID, mount and IPC namespaces of its own, as
    // root or as the other user; its exit code.
    int runInit(bool asOtherUser)
    {
        QStringList command{"--pid", "--fork", "--kill-child", "--mount-proc", "--propagation", "private", "sh", "-c",
                            "mount --bind \"$0\" /etc/passwd && exec \"$@\"", users.filePath("passwd")};
        if (asOtherUser) {
            const QString id = QString::number(kOtherUser);
            // Its home becomes the other user's (the IPC namespace's mount
            // point stays root's).
            const QString owner = id + ":" + id;
            EXPECT_TRUE(runCommand("chown", {owner, home.path()}));
            for (const QString &sub : QDir(home.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                EXPECT_TRUE(runCommand("chown", {"-R", owner, home.path(sub)})) << sub.toStdString();
            command << "setpriv" << "--reuid=" + id << "--regid=" + id << "--clear-groups" << "--";
        }
        command << home.observerProgram() << "init";
        QProcessEnvironment env = home.environment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home.path());
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        home.startInIpc(p, "unshare", command);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(10000);
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }

    ObserverHome home;
    LoginManagerBus bus;
    QTemporaryDir users;
};

TEST_P(InitSession, MakesTheLogonEntryOfTheConsoleUser)
{
    const InitCase c = GetParam();
    QString error;
    switch (c.console) {
    case Console::Nobody:
        break;
    case Console::LoginScreen:
        ASSERT_TRUE(bus.addSession("c1", kShowUser, "showuser", "greeter", &error)) << error.toStdString();
        break;
    case Console::Own:
        ASSERT_TRUE(bus.addSession("c1", 0, "root", "user", &error)) << error.toStdString();
        break;
    case Console::ShowUser:
        ASSERT_TRUE(bus.addSession("c1", kShowUser, "showuser", "user", &error)) << error.toStdString();
        break;
    }
    home.setObserver("AutoStart", c.autoStart);

    EXPECT_EQ(runInit(c.asOtherUser), 0);
    const QString log = home.log();
    EXPECT_TRUE(log.contains("Initialize Observer")) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String(c.logged))) << log.toStdString();
    if (c.notLogged)
        EXPECT_FALSE(log.contains(QLatin1String(c.notLogged))) << log.toStdString();
    EXPECT_EQ(QFileInfo::exists(ownEntry()), c.ownEntry);
    EXPECT_EQ(QFileInfo::exists(showEntry()), c.showUserEntry);
    const QString program = home.observerProgram();
    for (const QString &entry : {ownEntry(), showEntry()}) {
        if (QFileInfo::exists(entry)) {
            EXPECT_TRUE(home.readLines(entry).contains("Exec=\"" + program + '"')) << entry.toStdString();
        }
    }
    if (c.showUserEntry) {
        // Made as that user: theirs, and so are the folders it needed.
        for (const QString &made : QStringList{showHome() + "/.config", showHome() + "/.config/autostart", showEntry()}) {
            struct stat st = {};
            ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0) << made.toStdString();
            EXPECT_EQ(st.st_uid, kShowUser) << made.toStdString();
            EXPECT_EQ(st.st_gid, kShowUser) << made.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Consoles, InitSession,
    ::testing::Values(
        InitCase{"NobodyAtTheConsole", Console::Nobody, false, true, true, false,
                 "StartInteractiveProcess is failed: Noone is logged-in", nullptr},
        InitCase{"ALoginScreenIsNobody", Console::LoginScreen, false, true, true, false,
                 "StartInteractiveProcess is failed: Noone is logged-in", "Logon entry of showuser"},
        InitCase{"OwnSession", Console::Own, false, true, true, false, "Start observer: " KOVRA_BIN_DIR "/KovraObserver",
                 "Noone is logged-in"},
        InitCase{"AnotherUsersSessionAsRoot", Console::ShowUser, false, true, false, true,
                 "Logon entry of showuser: ", "Start observer:"},
        InitCase{"AnotherUsersSessionAutoStartOff", Console::ShowUser, false, false, false, false,
                 "Initialize Observer", "Logon entry of showuser"},
        InitCase{"AnotherUsersSessionWithoutRights", Console::ShowUser, true, true, false, false,
                 "The console session is showuser's: their logon entry can be made only by showuser or with root's "
                 "rights",
                 "Scheduler task successfully registered."}),
    [](const ::testing::TestParamInfo<InitCase> &info) { return std::string(info.param.name); });

// Without a login manager to ask, nobody is taken to be at the console.
TEST(InitWithoutLoginManager, MakesOnlyItsOwnEntry)
{
    ObserverHome home;
    EXPECT_EQ(home.run({"init"}, nullptr), 0);
    EXPECT_TRUE(home.log().contains("The console session is unknown")) << home.log().toStdString();
    EXPECT_TRUE(home.log().contains("StartInteractiveProcess is failed: Noone is logged-in"));
    EXPECT_TRUE(QFileInfo::exists(home.path("config/autostart/kovra-observer.desktop")));
}

} // namespace
} // namespace kovra::test
