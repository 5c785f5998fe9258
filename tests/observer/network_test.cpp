// Network commands from tests/network's node program, in a second network
// namespace joined to the watchdog's by a veth pair the test makes.
#include "observerfixture.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

using namespace kovra::test;

namespace {

constexpr int kEditorStartMs = 120000;

// A node program in the node namespace, with the lines it printed.
struct Node
{
    QProcess process;
    QString output;
    void start(const NetNamespace &ns, const QStringList &args)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start("ip", ns.wrap(QStringLiteral(KOVRA_BIN_DIR "/kovra_net_node"), args));
    }
    bool saw(const QString &line)
    {
        output += QString::fromLocal8Bit(process.readAllStandardOutput());
        return output.split('\n').contains(line);
    }
    ~Node()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

class NetworkCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!watchdogNs.ok() || !nodeNs.ok())
            GTEST_SKIP() << "network namespaces are not available here: " << watchdogNs.error().toStdString();
        const QString tag = QString::number(getpid() % 100000);
        QString error;
        const QString va = "kvw" + tag, vb = "kvn" + tag;
        const QList<QStringList> steps{
            {"-n", watchdogNs.name(), "link", "add", va, "type", "veth", "peer", "name", vb, "netns", nodeNs.name()},
            {"-n", watchdogNs.name(), "addr", "add", "10.204.0.1/24", "dev", va},
            {"-n", nodeNs.name(), "addr", "add", "10.204.0.2/24", "dev", vb},
            // A second host on the node's side, for datagrams forged from elsewhere.
            {"-n", nodeNs.name(), "addr", "add", "10.204.0.3/24", "dev", vb},
            {"-n", watchdogNs.name(), "link", "set", va, "up"},
            {"-n", nodeNs.name(), "link", "set", vb, "up"},
        };
        for (const QStringList &step : steps)
            ASSERT_TRUE(runCommand("ip", step, &error)) << step.join(' ').toStdString() << error.toStdString();
        home.setEditor("ObserverNetworkEntityUuid", watchdogId.toString());
        ASSERT_TRUE(tray.start());
        ASSERT_TRUE(home.writeStub("systemctl", home.path("systemctl.txt")));
    }

    // Runs one node that sends `code` to the watchdog once it hears it; true
    // when the watchdog acknowledged the whole message.
    bool send(quint16 code, const QString &role = "master", const QStringList &more = {})
    {
        Node node;
        node.start(nodeNs, QStringList{"--uuid", QUuid::createUuid().toString(), "--role", role, "--slave",
                                       QUuid::createUuid().toString(), "--announce-ms", "300", "--command",
                                       QString::number(code), "--target", watchdogId.toString()}
                               + more);
        return waitFor([&] { return node.saw("finished 1"); }, 30000);
    }

    // The watchdog in its namespace, supervising an editor of an empty
    // project; the editor's pid, 0 when it did not come.
    qint64 startWatchedStage()
    {
        const QString project = home.path("stage.kva");
        if (!writeEmptyProject(project))
            return 0;
        home.configureEditor(project, 1, 15000);
        home.start({}, &watchdogNs);
        return waitForEditor("KOVRA_OBSERVER_stage");
    }

    qint64 waitForEditor(const QString &key, qint64 other = 0)
    {
        qint64 found = 0;
        waitFor([&] {
            const QList<qint64> pids = home.editorPids();
            if (pids.size() != 1 || pids.first() == other || home.blockCounter(key) <= 1)
                return false;
            found = pids.first();
            return true;
        }, kEditorStartMs);
        return found;
    }

    QStringList commandLine(qint64 pid)
    {
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList args;
        for (const QByteArray &arg : f.readAll().split('\0'))
            args << QString::fromLocal8Bit(arg);
        args.removeAll(QString());
        return args;
    }

    NetNamespace watchdogNs{QStringLiteral("w")};
    NetNamespace nodeNs{QStringLiteral("n")};
    ObserverHome home;
    TrayHost tray;
    QUuid watchdogId = QUuid::createUuid();
};

} // namespace

TEST_F(NetworkCommands, OnlyAnAnnouncedMasterFinishesAndStartsTheEditor)
{
    const qint64 editor = startWatchedStage();
    ASSERT_NE(editor, 0) << home.log().toStdString();

    // A slave's command is delivered but not obeyed; a node that never
    // announced is not even heard.
    EXPECT_TRUE(send(4100, "slave"));
    EXPECT_TRUE(home.waitForLog("Ignored the network command 4100")) << home.log().toStdString();
    {
        Node raw;
        raw.start(nodeNs, {"--uuid", QUuid::createUuid().toString(), "--command", "4100", "--raw-to", "10.204.0.1"});
        ASSERT_TRUE(waitFor([&] { return raw.saw("raw 4100"); }, 20000));
        waitFor([] { return false; }, 3000);
    }
    EXPECT_FALSE(home.log().contains("Finish Kovra by network command"));
    EXPECT_FALSE(processGone(editor));

    // The master's finish stops the editor and suspends the supervision.
    ASSERT_TRUE(send(4100));
    EXPECT_TRUE(home.waitForLog("Finish Kovra by network command")) << home.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return processGone(editor); }, 30000));
    EXPECT_TRUE(waitFor([&] { return home.editorLog().contains("KOVRA 2 exit."); }, 20000));

    // Its start brings the editor up as a network slave, saved for later starts.
    ASSERT_TRUE(send(4096));
    const qint64 slave = waitForEditor("KOVRA_OBSERVER_slave", editor);
    ASSERT_NE(slave, 0) << home.log().toStdString();
    const QStringList args = commandLine(slave);
    EXPECT_EQ(args.mid(1), (QStringList{"--disablerestore", "--network", "slave"})) << args.join(' ').toStdString();
    EXPECT_EQ(home.observerValue("Activity1/networkSlave").toString(), "true");
}

TEST_F(NetworkCommands, AMastersCommandFromAnotherAddressIsRefused)
{
    const qint64 editor = startWatchedStage();
    ASSERT_NE(editor, 0) << home.log().toStdString();

    // A master announces from 10.204.0.2; another host forges its finish.
    const QString masterId = QUuid::createUuid().toString();
    {
        Node master;
        master.start(nodeNs, {"--uuid", masterId, "--role", "master", "--slave", QUuid::createUuid().toString(),
                              "--announce-ms", "300"});
        ASSERT_TRUE(waitFor([&] { return master.saw("entities " + std::min(masterId, watchdogId.toString()) + " "
                                                    + std::max(masterId, watchdogId.toString())); }, 20000))
            << master.output.toStdString();
        Node forger;
        forger.start(nodeNs, {"--uuid", masterId, "--command", "4100", "--raw-to", "10.204.0.1", "--raw-port", "8364",
                              "--from", "10.204.0.3"});
        ASSERT_TRUE(waitFor([&] { return forger.saw("raw 4100"); }, 20000));
        EXPECT_TRUE(home.waitForLog("Refused command 4100 for another node's identity from 10.204.0.3 " + masterId))
            << home.log().toStdString();
        waitFor([] { return false; }, 2000);
        EXPECT_FALSE(home.log().contains("Finish Kovra by network command"));
        EXPECT_FALSE(processGone(editor));
    }

    // The master itself, from its own address, is obeyed.
    Node master;
    master.start(nodeNs, {"--uuid", masterId, "--role", "master", "--slave", QUuid::createUuid().toString(),
                          "--announce-ms", "300", "--command", "4100", "--target", watchdogId.toString()});
    ASSERT_TRUE(waitFor([&] { return master.saw("finished 1"); }, 30000)) << master.output.toStdString();
    EXPECT_TRUE(home.waitForLog("Finish Kovra by network command")) << home.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return processGone(editor); }, 30000));
}

TEST_F(NetworkCommands, RebootAndShutdownStopTheEditorFirst)
{
    home.configureEditor(QString(), 1, 15000);
    home.setObserver("Activity1/networkSlave", true);
    home.start({}, &watchdogNs);
    const qint64 editor = waitForEditor("KOVRA_OBSERVER_slave");
    ASSERT_NE(editor, 0) << home.log().toStdString();

    ASSERT_TRUE(send(4102));
    EXPECT_TRUE(home.waitForLog("Reboot the system")) << home.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return home.readLines(home.path("systemctl.txt")) == QStringList{"reboot"}; }, 30000));
    // The tool runs once the editor has let go of its block; the process
    // itself may still be on its way out.
    EXPECT_TRUE(waitFor([&] { return processGone(editor); }, 20000)) << home.editorLog().toStdString();

    ASSERT_TRUE(send(4096));
    const qint64 second = waitForEditor("KOVRA_OBSERVER_slave", editor);
    ASSERT_NE(second, 0) << home.log().toStdString();
    ASSERT_TRUE(send(8191));
    EXPECT_TRUE(waitFor([&] {
        return home.readLines(home.path("systemctl.txt")) == QStringList{"reboot", "poweroff"};
    }, 30000)) << home.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return processGone(second); }, 20000));

    // A restart while the supervision is suspended starts the editor and
    // leaves the supervision running.
    ASSERT_TRUE(send(4098));
    const qint64 third = waitForEditor("KOVRA_OBSERVER_slave", second);
    EXPECT_NE(third, 0) << home.log().toStdString();
    EXPECT_EQ(home.log().count("Finish Kovra by network command"), 3);
    // The supervision runs again: a killed editor comes back.
    ASSERT_NE(third, 0);
    ASSERT_EQ(::kill(pid_t(third), SIGKILL), 0);
    EXPECT_NE(waitForEditor("KOVRA_OBSERVER_slave", third), 0) << home.log().toStdString();
}

TEST_F(NetworkCommands, OnlyAGoodlySignedUpdateReachesThePackageTool)
{
    // A key of the test's own signs the package; the watchdog trusts its keyring.
    SigningKey key(home.path());
    ASSERT_TRUE(key.make());
    const QString keyring = key.keyring();
    const QString plain = home.path("kovra_2.3.2.deb");
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(70000, 'k') + "package end");
    }
    const QString signedFile = plain + ".gpg";
    ASSERT_TRUE(key.sign(plain, signedFile));
    const QString tampered = home.path("tampered.gpg");
    ASSERT_TRUE(writeTampered(signedFile, tampered));

    // A supervised editor runs while the packages come.
    const QString project = home.path("show.kva");
    ASSERT_TRUE(writeEmptyProject(project));
    home.configureEditor(project, 1, 3000);
    home.setObserver("UPDATE_KEYRING", keyring);
    const QString record = home.path("tool.txt");
    ASSERT_TRUE(home.writeStub("pkgtool", record, "sha1sum \"$2\" >> '" + record + "'"));
    home.setObserver("UPDATE_INSTALLER", QStringList{home.stubFolder() + "/pkgtool", "install", "%1"});
    QProcess *watchdog = home.start({}, &watchdogNs);
    ASSERT_TRUE(home.waitForLog("Observer window is built"));
    const qint64 editor = waitForEditor(QStringLiteral("KOVRA_OBSERVER_show"));
    ASSERT_NE(editor, 0) << home.log().toStdString();
    const auto packageFolders = [&] {
        return QDir(home.tmp()).entryList({"kovra-update-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    };

    struct Refused
    {
        QString name;
        QString file;
    };
    const QList<Refused> refused{{"kovra_2.3.2.deb.gpg", tampered}, {"kovra_2.3.2.deb", plain},
                                 {"../x", signedFile}, {"..", signedFile}};
    int failures = 0;
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name.toStdString());
        ASSERT_TRUE(send(4104, "master", {"--package-name", r.name, "--package-file", r.file}));
        EXPECT_TRUE(home.waitForLog("Can not start the update installation.", ++failures)) << home.log().toStdString();
        EXPECT_TRUE(home.log().contains("Refused the update package " + r.name + " from ")) << home.log().toStdString();
        EXPECT_EQ(watchdog->state(), QProcess::Running);
        // Refused before anything stops, and nothing of it stays on disk.
        EXPECT_FALSE(processGone(editor));
        EXPECT_EQ(packageFolders(), QStringList());
    }
    // A payload that does not read as a name and a package changes nothing.
    const QString garbage = home.path("garbage.bin");
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x00\x00\x10");
    }
    ASSERT_TRUE(send(4104, "master", {"--payload-file", garbage}));
    EXPECT_TRUE(home.waitForLog("The update command payload is not readable")) << home.log().toStdString();
    EXPECT_EQ(home.log().count("Finish Kovra by network command"), 0);
    EXPECT_EQ(home.editorPids(), QList<qint64>{editor});
    EXPECT_EQ(watchdog->state(), QProcess::Running);
    EXPECT_FALSE(QFile::exists(record));

    ASSERT_TRUE(send(4104, "master", {"--package-name", "kovra_2.3.2.deb.gpg", "--package-file", signedFile}));
    ASSERT_TRUE(waitFor([&] { return home.readLines(record).size() == 2; }, 30000)) << home.log().toStdString();
    const QStringList lines = home.readLines(record);
    EXPECT_TRUE(lines[0].startsWith("install /")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("/verified/kovra_2.3.2.deb")) << lines[0].toStdString();
    QFile original(plain);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_TRUE(lines[1].startsWith(QCryptographicHash::hash(original.readAll(), QCryptographicHash::Sha1).toHex()));
    // A good package stops the editor first (the line may reach the log
    // file after the tool has written its record).
    EXPECT_TRUE(waitFor([&] { return home.log().count("Finish Kovra by network command") >= 1; }, 10000));
    EXPECT_EQ(home.log().count("Finish Kovra by network command"), 1);
    EXPECT_TRUE(waitFor([&] { return processGone(editor); }, 30000));
    // The watchdog quits once the tool has ended and its folder is gone.
    EXPECT_TRUE(waitFor([&] { return watchdog->state() == QProcess::NotRunning; }, 20000));
    EXPECT_TRUE(home.log().contains("The package tool ended with 0")) << home.log().toStdString();
    EXPECT_EQ(packageFolders(), QStringList());
}
