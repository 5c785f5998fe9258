// The real editor ended by termination signals and by the loss of its X
// server at several moments of its work: its own tear-down runs, it ends
// within the bound with the expected code, and it leaves neither a crash
// report nor a process. A fault in an exit handler leaves a report and no
// process.
#include "../platform/avplayer/media_fixture.h"
#include "geometry/area.h"
#include "mainwindowtestsupport.h"
#include "netsync/projectsync.h"
#include "network/netnstestsupport.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"
#include "support/pixels.h"
#include "support/testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QUuid>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

using namespace kovra::test;

namespace {

// The editor's bound for its tear-down, and what scheduling on a loaded
// machine may add to it.
constexpr int kBoundMs = 10000;
constexpr int kSlackMs = 3000;
constexpr int kMovieType = 4;
constexpr int kDisplayDestination = 3;

enum class Ending { Term, Int, Hup, DisplayKilled };

const char *endingName(Ending e)
{
    switch (e) {
    case Ending::Term: return "SIGTERM";
    case Ending::Int: return "SIGINT";
    case Ending::Hup: return "SIGHUP";
    case Ending::DisplayKilled: return "X server killed";
    }
    return "";
}

int signalOf(Ending e)
{
    return e == Ending::Term ? SIGTERM : e == Ending::Int ? SIGINT : SIGHUP;
}

// Every ending, or those named in KOVRA_ENDINGS ("SIGTERM,SIGHUP"), as the
// bench that repeats rows asks.
QList<Ending> endings()
{
    const QList<QByteArray> only = qgetenv("KOVRA_ENDINGS").split(',');
    QList<Ending> chosen;
    for (Ending e : {Ending::Term, Ending::Int, Ending::Hup, Ending::DisplayKilled})
        if (only == QList<QByteArray>{QByteArray()} || only.contains(endingName(e)))
            chosen << e;
    return chosen;
}

// Processes whose process group is `group`, from /proc.
QList<qint64> groupMembers(qint64 group)
{
    QList<qint64> members;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid pgrp ...: the command may hold blanks and parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toLongLong() == group)
            members << pid;
    }
    return members;
}

QList<qint64> childrenOf(qint64 pid)
{
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-P"), QString::number(pid)});
    pgrep.waitForFinished(10000);
    QList<qint64> children;
    for (const QByteArray &line : pgrep.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            children << line.trimmed().toLongLong();
    return children;
}

bool processExists(qint64 pid)
{
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)) && ::kill(pid_t(pid), 0) == 0;
}

QStringList crashReports(const EditorProcess &editor)
{
    return QDir(editor.home.dataFolder("Kovra2Dravo")).entryList({"CrashDump_*.dmp"}, QDir::Files);
}

bool colourClip(const QString &path, const char *colour)
{
    return kovra::av::test::runFFmpeg({"-f", "lavfi", "-i",
                                       QStringLiteral("color=c=%1:s=64x64:r=25:d=120").arg(QLatin1String(colour)),
                                       "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", path})
           && QFileInfo::exists(path);
}

// One slice over the whole output fed by a deck of movie clips, and a
// still slice of `still` in the middle.
bool writeDeckProject(const QString &file, const QString &folder, int clips,
                      const std::function<void(Project *)> &more = {})
{
    MixerSource::registerKinds();
    QStringList paths;
    for (int i = 0; i < clips; ++i) {
        paths << QDir(folder).filePath(QStringLiteral("clip%1.avi").arg(i));
        if (!QFileInfo::exists(paths.last()) && !colourClip(paths.last(), "lime"))
            return false;
    }
    return writeImageProject(file, folder, {{QRectF(0.4, 0.4, 0.2, 0.2), QColor(Qt::red)}}, [&](Project *p) {
        SourcesFactory *f = p->workContext()->sourcesFactory();
        auto *deck = static_cast<DeckSource *>(
            f->createSource(AreaSource::TypeDeck, QStringLiteral("DECK"), QUuid::createUuid().toString()));
        for (const QString &clip : paths)
            deck->addSource(f->createSource(kMovieType, clip, QString()));
        auto *slice = new Area(p->workContext(), 4);
        slice->setOutputCorners({0.0, 1.0}, {1.0, 1.0}, {1.0, 0.0}, {0.0, 0.0});
        slice->setSource(deck);
        p->addPrimitives({slice});
        if (more)
            more(p);
    });
}

bool screenShows(const PrivateXServer &server, double x, double y, const QColor &colour)
{
    return waitFor([&] {
        const QImage screen = server.grab();
        return !screen.isNull()
               && near(QColor(screen.pixel(int(x * (screen.width() - 1)), int(y * (screen.height() - 1)))), colour,
                       60);
    }, 30000);
}

// One editor run, ended by `ending` once `ready` says the moment has come.
struct EndingRun
{
    std::unique_ptr<PrivateXServer> server = std::make_unique<PrivateXServer>();
    EditorProcess editor;

    EndingRun()
    {
        editor.ownProcessGroup = true;
        // Without a session bus libdbus would start one for the display, which
        // outlives the editor by design.
        editor.environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + editor.home.dir.filePath("no-bus"));
    }

    bool start(const QStringList &args)
    {
        if (!server->start())
            return false;
        editor.display = server->display();
        editor.start(args);
        return editor.process.state() != QProcess::NotRunning;
    }

    // Ends the editor and checks everything the ending must leave.
    void endAndCheck(const char *moment, Ending ending)
    {
        const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        checkEnding(ending);
        const bool clean =
            ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failuresBefore;
        std::printf("ending row: %s %s %s\n", moment, endingName(ending), clean ? "clean" : "unclean");
        std::fflush(stdout);
    }

    void checkEnding(Ending ending)
    {
        SCOPED_TRACE(endingName(ending));
        const qint64 pid = editor.process.processId();
        ASSERT_GT(pid, 0);
        const QList<qint64> children = childrenOf(pid);
        QElapsedTimer clock;
        clock.start();
        if (ending == Ending::DisplayKilled)
            server.reset();
        else
            ASSERT_EQ(::kill(pid_t(pid), signalOf(ending)), 0);
        const int code = editor.waitForExit(kBoundMs + kSlackMs);
        EXPECT_LT(clock.elapsed(), kBoundMs + kSlackMs);
        EXPECT_EQ(code, ending == Ending::DisplayKilled ? 1 : 0) << editor.log().toStdString();
        // What the editor started goes with it, within the same bound.
        EXPECT_TRUE(waitFor([&] {
            if (!groupMembers(pid).isEmpty())
                return false;
            for (qint64 child : children)
                if (processExists(child))
                    return false;
            return true;
        }, int(qMax<qint64>(0, kBoundMs + kSlackMs - clock.elapsed())) + 100))
            << "left behind: " << QStringList([&] {
                   QStringList left;
                   for (qint64 p : groupMembers(pid))
                       left << QString::number(p);
                   return left;
               }()).join(' ').toStdString();
        EXPECT_TRUE(childrenOf(pid).isEmpty());

        const QString log = editor.log();
        if (ending == Ending::DisplayKilled) {
            EXPECT_EQ(log.count("the display is lost, the editor ends."), 1) << log.toStdString();
        } else {
            EXPECT_EQ(log.count(QStringLiteral("%1 received: the editor closes.").arg(endingName(ending))), 1)
                << log.toStdString();
        }
        // A main thread that the broken connection keeps inside the display
        // library cannot run the tear-down: the process then ends at once.
        if (ending == Ending::DisplayKilled && log.contains("The main thread does not answer after the display loss")) {
            EXPECT_FALSE(log.contains("UnhandledException"));
            EXPECT_TRUE(crashReports(editor).isEmpty());
            return;
        }
        // The main window's own tear-down ran, to the end; without a display
        // the part that needs none.
        const bool display = ending != Ending::DisplayKilled;
        const int destructing =
            log.indexOf(display ? "MainWindow destructing..." : "MainWindow ending without its display...");
        EXPECT_GE(destructing, 0) << log.toStdString();
        EXPECT_GT(log.indexOf(display ? "Main form destroyed" : "Main form ended without its display"), destructing);
        EXPECT_GT(log.indexOf("KOVRA 2 exit."), destructing);
        // A port that was opened was closed again.
        EXPECT_EQ(log.count("OSC listining is stopped"), log.count("OSC listining is started"));
        EXPECT_FALSE(log.contains("UnhandledException"));
        EXPECT_FALSE(log.contains("did not end within its bound"));
        EXPECT_TRUE(crashReports(editor).isEmpty());
    }
};

} // namespace

// A signal while the project loads is taken once the load is done.
TEST(EditorEnding, DuringTheProjectLoad)
{
    for (Ending ending : endings()) {
        EndingRun run;
        const QString project = run.editor.home.dir.filePath("load.kva");
        ASSERT_TRUE(writeDeckProject(project, run.editor.home.dir.path(), 6));
        ASSERT_TRUE(run.start({"--debug", "--disablerestore", "--opendisplay", project}));
        ASSERT_TRUE(run.editor.waitForLog("Loading project:")) << run.editor.log().toStdString();
        run.endAndCheck("load", ending);
    }
}

TEST(EditorEnding, WithTheDisplayOutputOpen)
{
    for (Ending ending : endings()) {
        EndingRun run;
        const QString project = run.editor.home.dir.filePath("output.kva");
        ASSERT_TRUE(writeImageProject(project, run.editor.home.dir.path(), {{QRectF(0, 0, 1, 1), QColor(Qt::blue)}}));
        ASSERT_TRUE(run.start({"--debug", "--disablerestore", "--opendisplay", project}));
        ASSERT_TRUE(screenShows(*run.server, 0.5, 0.5, Qt::blue)) << run.editor.log().toStdString();
        run.endAndCheck("output", ending);
    }
}

TEST(EditorEnding, WhileADeckPlaysOnTheOutput)
{
    for (Ending ending : endings()) {
        EndingRun run;
        const QString project = run.editor.home.dir.filePath("decks.kva");
        ASSERT_TRUE(writeDeckProject(project, run.editor.home.dir.path(), 1));
        ASSERT_TRUE(run.start({"--debug", "--disablerestore", "--opendisplay", project}));
        ASSERT_TRUE(run.editor.waitForLog("OSC listining is started")) << run.editor.log().toStdString();
        ASSERT_TRUE(run.editor.sendOsc("/kovra/deck1/play"));
        ASSERT_TRUE(screenShows(*run.server, 0.1, 0.1, Qt::green)) << run.editor.log().toStdString();
        run.endAndCheck("decks", ending);
    }
}

// A box waits for an answer nobody gives (the report of an earlier crash).
TEST(EditorEnding, WithABoxWaitingForAnAnswer)
{
    for (Ending ending : endings()) {
        EndingRun run;
        const QString folder = run.editor.home.dataFolder("Kovra2Dravo");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString report = folder + "/CrashDump_26-01-01_00-00-00_1";
        QFile dump(report + ".dmp");
        ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
        dump.write("An exception occured which wasnt handled!\n");
        dump.close();
        QFile marker(report + ".pending");
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.close();
        ASSERT_TRUE(run.start({"--debug", "--disablerestore"}));
        ASSERT_TRUE(run.editor.waitForLog("The previous run crashed:")) << run.editor.log().toStdString();
        ASSERT_TRUE(run.editor.waitForLog("OSC listining is started")) << run.editor.log().toStdString();
        ASSERT_TRUE(QFile::remove(report + ".dmp")); // the report the check below must not count
        run.endAndCheck("box", ending);
    }
}

class EditorEndingOnNetwork : public NetNamespaces
{
};

// The master editor ends while it sends its project to a slave it has just
// attached.
TEST_F(EditorEndingOnNetwork, DuringAProjectTransfer)
{
    for (Ending ending : endings()) {
        SCOPED_TRACE(endingName(ending));
        NodeProcess slave;
        const QString slaveId = QUuid::createUuid().toString();
        slave.start(m_b, {"--uuid", slaveId, "--role", "slave"});
        ASSERT_TRUE(waitFor([&] { return slave.saw("ready " + slaveId + " 10.203.0.2"); }, 20000));

        EndingRun run;
        run.editor.netns = m_a;
        const QString masterId = QUuid::createUuid().toString();
        QSettings(run.editor.home.settingsFile(), QSettings::IniFormat).setValue("KovraNetworkEntityUuid", masterId);
        const QString project = run.editor.home.dir.filePath("master.kva");
        ASSERT_TRUE(writeDeckProject(project, run.editor.home.dir.path(), 2, [&](Project *p) {
            ProjectProperties &props = p->properties();
            props.group(QUuid()).values.insert(QStringLiteral("NETWORK_ENABLE"), true);
            props.current()->values.insert(QStringLiteral("NETWORK_MASTER"), true);
            kovra::NetworkSlaveInfo info;
            info.name = QStringLiteral("slave");
            info.uuid = QUuid::fromString(slaveId);
            props.group(QUuid()).datas.insert(QStringLiteral("NETWORK_SLAVES2"), ProjectSync::writeSlaveList({info}));
            props.setValue(info.uuid, QStringLiteral("RESSLV"), QSize(800, 600));
            props.group(info.uuid).values.insert(QStringLiteral("CURDST"), kDisplayDestination);
            p->createSnapshot(QStringLiteral("slave"), info.uuid, info.uuid);
            p->selectSnapshot(QUuid());
        }));
        ASSERT_TRUE(run.start({"--debug", "--disablerestore", project}));
        ASSERT_TRUE(waitFor([&] { return slave.saw("master " + masterId); }, 60000))
            << slave.lines.join('\n').toStdString() << "\n--\n" << run.editor.log().toStdString();
        run.endAndCheck("transfer", ending);
    }
}

// A fault in an exit handler after the tear-down: the crash report is
// written, with its symbols, and nothing of the editor is left 10 s later.
TEST(EditorEnding, FaultInAnExitHandlerLeavesAReportAndNoProcess)
{
    // No core file from the crash.
    struct rlimit none = {0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &none), 0);
    EndingRun run;
    run.editor.environment.insert("KOVRA_TEST_FAULT_AT_EXIT", "1");
    const QString project = run.editor.home.dir.filePath("fault.kva");
    ASSERT_TRUE(writeImageProject(project, run.editor.home.dir.path(), {{QRectF(0, 0, 1, 1), QColor(Qt::blue)}}));
    ASSERT_TRUE(run.start({"--debug", "--disablerestore", project}));
    ASSERT_TRUE(run.editor.waitForLog("OSC listining is started")) << run.editor.log().toStdString();
    const qint64 pid = run.editor.process.processId();
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    ASSERT_TRUE(run.editor.process.waitForFinished(kBoundMs + kSlackMs + 10000));
    EXPECT_EQ(run.editor.process.exitStatus(), QProcess::CrashExit);

    QElapsedTimer clock;
    clock.start();
    const auto leftOver = [&] { return groupMembers(pid).size() + childrenOf(pid).size(); };
    EXPECT_TRUE(waitFor([&] { return leftOver() == 0; }, 10000)) << groupMembers(pid).size();

    const QStringList reports = crashReports(run.editor);
    ASSERT_EQ(reports.size(), 1);
    const QString report = run.editor.home.read(run.editor.home.dataFolder("Kovra2Dravo") + "/" + reports.first());
    EXPECT_TRUE(report.contains("Code: EXCEPTION_ACCESS_VIOLATION (SIGSEGV, signal 11)")) << report.toStdString();
    const int symbols = report.indexOf("STACKTRACE (symbols):");
    ASSERT_GE(symbols, 0) << report.toStdString();
    EXPECT_GT(report.indexOf("faultInExitHandler", symbols), symbols) << report.toStdString();
    EXPECT_TRUE(report.contains("(Kovra2Dravo)")) << report.toStdString();
    const QString log = run.editor.log();
    EXPECT_EQ(log.count("SIGTERM received: the editor closes."), 1);
    EXPECT_LT(log.indexOf("KOVRA 2 exit."), log.indexOf("Test switch: a fault in an exit handler"));
    EXPECT_EQ(log.count("   ERROR: UnhandledException!!!"), 1) << log.toStdString();
    EXPECT_GT(log.indexOf("faultInExitHandler"), log.indexOf("UnhandledException!!!"));
    EXPECT_TRUE(log.contains("An exception occured which wasnt handled!"));
}
