/*
 * Starts the built editor as a child process and judges it from outside, by its exit code, error
 * output, log, stored settings and the files it leaves behind. A ChildHome gives a run its own
 * settings, log and data, so runs that share one home see each other's traces, and runs in
 * separate homes don't. Most of the tests go through runEditor, which ends an editor that reaches
 * its event loop and hands back one number for the outcome. The test with several live editors and
 * the one under strace drive QProcess themselves, because they need to act while the editor is
 * running.
 */
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <signal.h>
#include <unistd.h>
#include "childprocess.h"
#include "support/testutil.h"

namespace {

// Also the expected value of the "editor" setting and of the path in the firewall rules, so it has
// to be spelled the way the editor reports its own path.
const QString kEditor = QStringLiteral(KOVRA_BIN_DIR "/Kovra2Dravo");

int countOf(const QString &text, const QString &what)
{
    return text.count(what);
}

// Runs the editor; a run that reaches its event loop is ended by SIGTERM once
// its window id is stored (what a session end does).
int runEditor(const ChildHome &home, const QStringList &args, QString *errors, bool *reachedLoop)
{
    // Without "--agent" the key is empty and the setting looked up later is plain "windowid_". A
    // trailing "--agent" with no value gives an empty key too, since value() past the end returns
    // an empty string.
    const int agent = args.indexOf("--agent");
    const QString agentKey = agent >= 0 ? args.value(agent + 1) : QString();
    // The home may hold the log of earlier runs.
    const int loopsBefore = home.editorLog().count("Run main event loop.");
    QProcess editor;
    home.start(editor, kEditor, args);
    *reachedLoop = false;
    // Negative results stand for runs without an exit code: -100 not started, -101 killed after a
    // timeout, -102 ended by a signal. The tests here expect 0 or 1, so each of these shows up as
    // a mismatch. The error text is filled in only when the process ended without being killed
    // here.
    if (!editor.waitForStarted(10000))
        return -100;
    // Ends on whichever comes first, an early exit or one more event loop line than before. In a
    // home that already holds one run, loopsBefore is 1 and the wait is for the second line; a
    // plain search would succeed at once on the old one.
    const bool loop = kovra::test::waitFor([&] {
        return editor.state() == QProcess::NotRunning || home.editorLog().count("Run main event loop.") > loopsBefore;
    }, 20000);
    // The state is asked again because the editor may have exited after logging the line. If the
    // wait timed out, no SIGTERM is sent and the editor gets 20 more seconds to end by itself.
    if (loop && editor.state() != QProcess::NotRunning) {
        *reachedLoop = true;
        // A missing setting converts to 0 as well, so this fails both for an absent id and for a
        // zero one. Nothing waits here: the id must be stored by the time the loop line is in the
        // log.
        EXPECT_NE(home.setting("windowid_" + agentKey).toULongLong(), 0u);
        // Sends SIGTERM. An editor that died of the signal instead of quitting on it would count
        // as a crash exit and come back as -102.
        editor.terminate();
    }
    if (editor.state() != QProcess::NotRunning && !editor.waitForFinished(20000)) {
        editor.kill();
        editor.waitForFinished();
        return -101;
    }
    *errors = QString::fromLocal8Bit(editor.readAllStandardError());
    return editor.exitStatus() == QProcess::NormalExit ? editor.exitCode() : -102;
}

} // namespace

// Each row of the table is one start in a new home, so no row depends on its place. The rows cover
// parser errors, runs that finish before any window exists, and runs that reach the event loop and
// are ended by runEditor.
TEST(EditorStartup, CommandLineCourses)
{
    struct Case {
        QStringList args;
        int exitCode;
        bool runsLoop;
        bool editorSettingWritten;
        int displayWarnings;
        QStringList logged;     // each in the log
        QStringList notLogged;  // none in the log
        QString stderrText;     // in the error output
    };
    // Its absence in the rows with exit code 1 shows that those runs stop before the banner is
    // logged.
    const QString banner = QStringLiteral("KOVRA 2 Dravo (64 bits)");
    const QString warning = QStringLiteral("   ERROR: displaynumber: Display number is not valid");
    // A key of 65 letters is one over the limit of 64. With both "--agent-load" and "--agent" the
    // load wins: it runs for K and the check for other instances never starts. The display number
    // is judged only together with "--opendisplay": 3 without it gives no warning, while 0, x and
    // -2 with it give one each and 2 gives none. A bad number does not stop the start.
    const Case cases[] = {
        {{"--bogus"}, 1, false, false, 0, {}, {banner}, "Unknown option 'bogus'"},
        {{"--help"}, 1, false, false, 0, {}, {banner}, "Unknown option 'help'"},
        {{"--agent"}, 1, false, false, 0, {}, {banner}, "Missing value after '--agent'"},
        {{"--agent", "../x"}, 1, false, false, 0, {"Invalid agent key"}, {banner}, "Invalid agent key \"../x\""},
        {{"--agent-load", QString(65, 'k')}, 1, false, false, 0, {}, {banner}, "1 to 64 letters, digits"},
        {{"--agent-load", "K", "--agent", "J"}, 0, false, false, 0, {"Silent load ffgl for: K", "Silent load is complete"},
         {"Creating context...", "Checking other instances"}, ""},
        {{"--init"}, 0, false, false, 0,
         {banner, "Post-setup initialization is finished.", "Firewall rule recorded: \"KOVRA-out\" outbound",
          "Firewall rule recorded: \"KOVRA-in\" inbound", "No firewall is managed on this system"},
         {"Creating main window..."}, ""},
        {{}, 0, true, true, 0,
         {banner, "Creating context...", "Creating main window...", "KOVRA 2 finishing.", "KOVRA 2 exit."},
         {"Checking other instances", "SSL version use for build"}, ""},
        {{"--debug", "--network", "Master"}, 0, true, true, 0,
         {"Start hang watch thread for:", "SSL version use for build: "}, {}, ""},
        {{"--displaynumber", "3"}, 0, true, true, 0, {}, {}, ""},
        {{"--opendisplay", "--displaynumber", "0"}, 0, true, true, 1, {}, {}, ""},
        {{"--opendisplay", "--displaynumber", "x"}, 0, true, true, 1, {}, {}, ""},
        {{"--opendisplay", "--displaynumber", "-2"}, 0, true, true, 1, {}, {}, ""},
        {{"--opendisplay", "--displaynumber", "2", "--minimized", "--debug"}, 0, true, true, 0, {"Show main window minimized"}, {}, ""},
        {{"--agent", "K1", "--noQuitConfirm"}, 0, true, true, 0, {"Checking other instances..."}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Built anew for each row, since settings and log lines of an earlier row would otherwise
        // satisfy or spoil the checks below.
        ChildHome home;
        QString errors;
        bool loop = false;
        EXPECT_EQ(runEditor(home, c.args, &errors, &loop), c.exitCode) << errors.toStdString();
        EXPECT_EQ(loop, c.runsLoop);
        const QString log = home.editorLog();
        // In the table this is true for the same rows as runsLoop: "--init" and "--agent-load"
        // must finish without recording the editor's path.
        EXPECT_EQ(home.hasSetting("editor"), c.editorSettingWritten);
        if (c.editorSettingWritten) {
            EXPECT_EQ(home.setting("editor").toString(), kEditor);
            EXPECT_EQ(home.setting("FORCE_MAX_GPU_POWER").toBool(), true);
        }
        // The window id is only stored while the event loop runs.
        EXPECT_FALSE(home.hasSetting("windowid_") || home.hasSetting("windowid_K1"));
        // An exact count, so a warning logged twice fails as well as a missing one.
        EXPECT_EQ(countOf(log, warning), c.displayWarnings) << log.toStdString();
        for (const QString &line : c.logged) {
            EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
        }
        for (const QString &line : c.notLogged) {
            EXPECT_FALSE(log.contains(line)) << line.toStdString();
        }
        // An empty text means that the error output is not checked, not that it must be empty.
        if (!c.stderrText.isEmpty()) {
            EXPECT_TRUE(errors.contains(c.stderrText)) << errors.toStdString();
        }
        // Rows with an agent option are left out because a malformed key can be logged: "../x"
        // leaves "Invalid agent key" in the log although the run ends with 1.
        if (c.exitCode == 1 && !c.args.contains("--agent") && !c.args.contains("--agent-load")) {
            EXPECT_TRUE(log.isEmpty()) << "parser errors come before the log opens";
        }
    }
}

namespace {

// One entry of the JSON record. A key that is absent or of another type reads as an empty string,
// 0 or false, so it fails the later comparison with the expected value.
struct RecordedRule
{
    QString name, description, path, group;
    int protocol, direction;
    qint64 profiles;
    int action;
    bool enabled;
};

// Sets `parsed` to false when the text is no JSON object. An object whose "rules" is not an array
// still counts as parsed and gives an empty list: {"rules": 5} yields true and no rules.
QList<RecordedRule> recordedRules(const ChildHome &home, bool *parsed)
{
    const QJsonDocument doc = QJsonDocument::fromJson(home.read(home.dir.filePath("config/TALVENIR/firewall-rules.json")).toUtf8());
    *parsed = doc.isObject();
    QList<RecordedRule> rules;
    for (const QJsonValue &v : doc.object().value("rules").toArray()) {
        const QJsonObject o = v.toObject();
        // The values are matched to the members by position, and neighbours share a type, so a
        // swapped pair would compile. JSON numbers are doubles; 2147483647 is held exactly and
        // survives the cast.
        rules << RecordedRule{o.value("name").toString(), o.value("description").toString(),
                              o.value("applicationName").toString(), o.value("grouping").toString(),
                              o.value("protocol").toInt(), o.value("direction").toInt(),
                              qint64(o.value("profiles").toDouble()), o.value("action").toInt(),
                              o.value("enabled").toBool()};
    }
    return rules;
}

} // namespace

// "--init" run again, and over a record left damaged or holding stale rules,
// leaves exactly the editor's two rules, outbound first, for its own path.
TEST(EditorStartup, InitRecordsTheFirewallRulesOnceByName)
{
    const QString record = QStringLiteral("config/TALVENIR/firewall-rules.json");
    struct Case {
        const char *what;
        QByteArray before; // the record before the first run; null: none
        QStringList otherNames; // other programs' rules that stay
        bool damagedLogged;
        bool outFirst; // a rule already recorded keeps its place
    };
    // Shares its name, direction and group with the rule the editor writes but differs in
    // description, path, protocol, profiles, action and enabled, so an editor that only checks for
    // the name would leave it wrong.
    const QByteArray staleRule =
        R"({"name":"KOVRA-in","description":"old","applicationName":"/old/place/Kovra2Dravo","protocol":6,)"
        R"("direction":1,"grouping":"KOVRAs rules group","profiles":1,"action":0,"enabled":false})";
    // Has the same group and a name that begins alike, which shows that the editor replaces rules
    // by their full name and not by group or prefix.
    const QByteArray observerRule =
        R"({"name":"KOVRA-Observer-out","description":"Allow outbound network traffic from KOVRA",)"
        R"("applicationName":"/x/KovraObserver","protocol":256,"direction":2,"grouping":"KOVRAs rules group",)"
        R"("profiles":2147483647,"action":1,"enabled":true})";
    // {"rules": 5} is valid JSON yet counts as damaged. In the last row two copies of KOVRA-in
    // stand around the observer's rule: they must shrink to one, KOVRA-out must come after it, and
    // the total is 2 + 1 = 3 rules.
    const Case cases[] = {
        {"no record", QByteArray(), {}, false, true},
        {"damaged record", "{\"rules\": [ {\"name\": \"KOV", {}, true, true},
        {"not a rule list", "{\"rules\": 5}", {}, true, true},
        {"moved program and copies", "{\"rules\":[" + staleRule + "," + observerRule + "," + staleRule + "]}",
         {"KOVRA-Observer-out"}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChildHome home;
        // Null, not empty, is the mark for "no record": an empty but non-null array would create
        // an empty file.
        if (!c.before.isNull()) {
            QDir(home.dir.path()).mkpath("config/TALVENIR");
            // Closed at the end of this block, so the content is on disk before the editor starts.
            QFile f(home.dir.filePath(record));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.before);
        }
        // The second run finds the record the first one wrote and must neither add rules nor call
        // it damaged.
        for (int run = 0; run < 2; ++run) {
            QString errors;
            bool loop = false;
            ASSERT_EQ(runEditor(home, {"--init"}, &errors, &loop), 0) << errors.toStdString();
        }
        const QString log = home.editorLog();
        EXPECT_EQ(log.count("Post-setup initialization is finished."), 2);
        EXPECT_EQ(log.contains("Firewall rule record is damaged and is rewritten"), c.damagedLogged);
        // Once over both runs: the first finds the damage and rewrites the record, the second
        // reads a sound one.
        EXPECT_EQ(log.count("Firewall rule record is damaged"), c.damagedLogged ? 1 : 0);
        bool parsed = false;
        const QList<RecordedRule> rules = recordedRules(home, &parsed);
        ASSERT_TRUE(parsed) << home.read(home.dir.filePath(record)).toStdString();
        QStringList names, kovra;
        for (const RecordedRule &r : rules) {
            names << r.name;
            if (!r.name.startsWith("KOVRA-Observer"))
                kovra << r.name;
        }
        // Comparing the whole list checks the order and the absence of copies in one step.
        EXPECT_EQ(kovra, (c.outFirst ? QStringList{"KOVRA-out", "KOVRA-in"} : QStringList{"KOVRA-in", "KOVRA-out"}))
            << names.join(' ').toStdString();
        for (const QString &other : c.otherNames)
            EXPECT_EQ(names.count(other), 1) << other.toStdString();
        // Catches a rule under an unexpected name, which the checks by name would miss.
        EXPECT_EQ(names.size(), 2 + c.otherNames.size());
        for (const RecordedRule &r : rules) {
            if (!kovra.contains(r.name))
                continue;
            SCOPED_TRACE(r.name.toStdString());
            const bool out = r.name == "KOVRA-out";
            // Both texts are compared letter for letter with what the editor records, so the
            // spelling here has to follow the editor's.
            EXPECT_EQ(r.description, out ? "Allow outbound network traffic from KOVRA"
                                         : "Allow incomming network traffic for KOVRA");
            EXPECT_EQ(r.path, kEditor);
            EXPECT_EQ(r.group, "KOVRAs rules group");
            EXPECT_EQ(r.protocol, 256);
            EXPECT_EQ(r.direction, out ? 2 : 1);
            EXPECT_EQ(r.profiles, 0x7FFFFFFF);
            EXPECT_EQ(r.action, 1);
            EXPECT_TRUE(r.enabled);
        }
    }
}

// All editors here share one home, and with it one settings store and one log. The tests for
// "windowid_" settings tell when an editor is up, and counts in the shared log tell how many main
// windows were made.
TEST(EditorStartup, SecondStartWithTheSameAgentKeyBringsTheFirstForward)
{
    ChildHome home;
    QProcess first;
    home.start(first, kEditor, {"--agent", "K"});
    // The second start must not come before the first editor is known by its window id, or the two
    // would race for the key. Going on without it would make the rest meaningless, hence the
    // ASSERT.
    ASSERT_TRUE(kovra::test::waitFor([&] { return home.setting("windowid_K").toULongLong() != 0; }, 20000))
        << home.editorLog().toStdString();
    const QVariant editorBefore = home.setting("editor");

    QProcess second;
    home.start(second, kEditor, {"--agent", "K"});
    // Nothing terminates this process: it has to end by itself, with code 0.
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The line may be logged after the second process has ended, so it is waited for and not read
    // once.
    EXPECT_TRUE(kovra::test::waitFor([&] {
        return home.editorLog().contains("Window brought to the front for another start with this agent key");
    }, 10000)) << home.editorLog().toStdString();
    // One line in the log of both processes means that the second never made a window.
    EXPECT_EQ(home.editorLog().count("Creating main window..."), 1);
    EXPECT_EQ(home.setting("editor"), editorBefore);
    EXPECT_EQ(first.state(), QProcess::Running);

    // Another key is served by an editor of its own.
    QProcess other;
    home.start(other, kEditor, {"--agent", "L"});
    EXPECT_TRUE(kovra::test::waitFor([&] { return home.setting("windowid_L").toULongLong() != 0; }, 20000));
    other.terminate();
    EXPECT_TRUE(other.waitForFinished(20000));

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
    // Also needed for the next step: an id left behind would satisfy the wait for the third editor
    // before that editor had stored its own.
    EXPECT_FALSE(home.hasSetting("windowid_K"));

    // With the first gone, the key is free again.
    QProcess third;
    home.start(third, kEditor, {"--agent", "K"});
    EXPECT_TRUE(kovra::test::waitFor([&] { return home.setting("windowid_K").toULongLong() != 0; }, 20000));
    third.terminate();
    EXPECT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitCode(), 0);
}

// A crash report left by an earlier run is shown by the next start, once.
TEST(EditorStartup, NextStartShowsTheReportOfAnEarlierCrash)
{
    ChildHome home;
    const QString folder = home.dataFolder("Kovra2Dravo");
    QDir().mkpath(folder);
    // The two files belong together by this common name: ".dmp" holds the report, ".pending" marks
    // it as not yet shown.
    const QString base = folder + "/CrashDump_26-12-16_10-00-00_4242";
    QFile report(base + ".dmp");
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    // The log is expected to quote the text up to the blank line, so the stack trace stays out of
    // it.
    report.write("An exception occured which wasnt handled!\nCode: EXCEPTION_ACCESS_VIOLATION (SIGSEGV, signal 11)\n"
                 "\nSTACKTRACE:\n#0 somewhere\n");
    report.close();
    // The temporary closes at the end of the statement and leaves an empty file; its presence is
    // what counts.
    QFile(base + ".pending").open(QIODevice::WriteOnly);

    for (int run = 0; run < 2; ++run) {
        QString errors;
        bool loop = false;
        EXPECT_EQ(runEditor(home, {}, &errors, &loop), 0) << errors.toStdString();
        EXPECT_TRUE(loop);
    }
    const QString log = home.editorLog();
    // The "\\n" is a backslash and an n: the log shows the report quoted, with its line break
    // escaped. The count is 1 over two runs.
    EXPECT_EQ(log.count("The previous run crashed: \"An exception occured which wasnt handled!\\nCode: "
                        "EXCEPTION_ACCESS_VIOLATION (SIGSEGV, signal 11)\""), 1) << log.toStdString();
    // Removing the marker is what keeps the second run silent, while the report itself stays for
    // the user.
    EXPECT_FALSE(QFile::exists(base + ".pending"));
    EXPECT_TRUE(QFile::exists(base + ".dmp"));
}

namespace {

// The files a run changed, from strace's record of its file calls: opens
// for writing, and every call that makes, renames, links or removes a name
// (the target of a link or rename). Relative names are kept as they are.
QStringList changedFiles(const QString &trace)
{
    // Captures the call's name, its arguments and its result. `42 openat(AT_FDCWD, "/x", O_RDWR) =
    // 3` gives openat, the text between the parentheses, and 3. The leading number is the process
    // id that strace -f puts first.
    static const QRegularExpression call(QStringLiteral(R"re(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))re"));
    // A backslash takes the next character with it, so an escaped quote inside a name does not end
    // it.
    static const QRegularExpression quoted(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    static const QRegularExpression writing(QStringLiteral("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|O_TMPFILE"));
    QStringList changed;
    QFile f(trace);
    // The placeholder lies outside every home, so a missing trace fails the test instead of
    // passing as "nothing changed".
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no trace)")};
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
        const QRegularExpressionMatch m = call.match(line);
        // A call that returned a negative result changed nothing.
        if (!m.hasMatch() || m.captured(3).toInt() < 0)
            continue;
        const QString name = m.captured(1);
        QStringList paths;
        for (auto it = quoted.globalMatch(m.captured(2)); it.hasNext();)
            paths << it.next().captured(1);
        if (paths.isEmpty())
            continue;
        if (name == QLatin1String("open") || name == QLatin1String("openat")) {
            if (m.captured(2).contains(writing))
                changed << paths.first();
        } else if (name.startsWith(QLatin1String("link")) || name.startsWith(QLatin1String("rename"))
                   || name.startsWith(QLatin1String("symlink"))) {
            // rename("a", "b") adds both b and a, since the old name disappears; link("a", "b")
            // adds only b.
            changed << paths.last();
            if (name.startsWith(QLatin1String("rename")))
                changed << paths.first();
        } else {
            changed << paths.first();
        }
    }
    changed.removeDuplicates();
    return changed;
}

} // namespace

// An everyday start as root under a temporary home, with the machine's own
// settings folder in place (no XDG_CONFIG_DIRS), changes no file outside
// that home: its settings go to the user's store, and the FFGL hosts' program
// paths are written by "--init" alone. The machine folder is a scratch
// mount of the run's own, so that a fault never reaches the real one.
TEST(EditorStartup, AnEverydayStartChangesNoFileOutsideItsHome)
{
    // The private mount made below needs root as well.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the machine scope is only writable as root";
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        GTEST_SKIP() << "strace is not installed";
    if (!QDir(QStringLiteral("/etc/xdg")).exists())
        GTEST_SKIP() << "no machine settings folder to cover";
    ChildHome home;
    QDir(home.dir.path()).mkpath(QStringLiteral("tmp"));
    QDir(home.dir.path()).mkpath(QStringLiteral("cache"));
    // With XDG_CONFIG_DIRS unset Qt falls back to /etc/xdg, the folder that the tmpfs covers.
    // Temporary files and caches are steered into the home so that they count as inside.
    QProcessEnvironment env = home.environment();
    env.remove(QStringLiteral("XDG_CONFIG_DIRS"));
    env.insert(QStringLiteral("TMPDIR"), home.dir.filePath("tmp"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.dir.filePath("cache"));
    const QString trace = home.dir.filePath("trace.txt");
    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(home.dir.path());
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The shell takes the trace path as $0 and the editor as "$@", which avoids quoting either
    // inside the script. unshare, sh and strace replace one another by exec, so run.processId()
    // ends up as strace's own id; the search for the editor depends on that. The mount exists only
    // in this private namespace and goes away with it.
    run.start(QStringLiteral("unshare"),
              {"--mount", "--propagation", "private", "--", "sh", "-c",
               "mount -t tmpfs kvxdg /etc/xdg && exec strace -f -qq -e signal=none "
               "-e trace=open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat,rmdir,"
               "link,linkat,symlink,symlinkat,truncate -o \"$0\" \"$@\"",
               trace, kEditor});
    ASSERT_TRUE(run.waitForStarted(10000));
    ASSERT_TRUE(kovra::test::waitFor([&] {
        return home.editorLog().contains("Run main event loop.") || run.state() == QProcess::NotRunning;
    }, 120000)) << home.editorLog().toStdString();
    // The wait also ends when the process is gone, so an early exit is told apart here.
    ASSERT_EQ(run.state(), QProcess::Running) << home.editorLog().toStdString();
    // Ended as a session end does: the editor is strace's child.
    qint64 editor = 0;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The line reads "pid (name) state parent ...", and the name may itself hold spaces or
        // parentheses. Splitting after the last ")" makes "42 (a b) S 7" into S and 7, so index 1
        // is the parent.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1).toLongLong() == run.processId()
            && QFileInfo(QFile::symLinkTarget("/proc/" + entry + "/exe")).fileName() == "Kovra2Dravo")
            editor = entry.toLongLong();
    }
    // kill() with 0 would signal the test's own process group, so the search must have succeeded.
    ASSERT_NE(editor, 0);
    ::kill(pid_t(editor), SIGTERM);
    ASSERT_TRUE(run.waitForFinished(60000));
    // A normal end and a written setting show that the run did its usual work; a start that did
    // nothing would pass the check of files too easily.
    EXPECT_TRUE(home.editorLog().contains("KOVRA 2 exit.")) << home.editorLog().toStdString();
    EXPECT_TRUE(home.hasSetting("editor"));

    // The closing slash keeps a sibling such as /tmp/ab from passing as part of /tmp/a.
    const QString inside = QDir::cleanPath(home.dir.path()) + QLatin1Char('/');
    QStringList outside;
    // A relative name does not begin with the home's path and is therefore reported.
    for (const QString &path : changedFiles(trace)) {
        // Devices and the sound libraries' shared memory are no files of the disk.
        if (path.startsWith(inside) || path.startsWith(QLatin1String("/dev/"))
            || path.startsWith(QLatin1String("/proc/self/fd/")))
            continue;
        outside << path;
    }
    EXPECT_TRUE(outside.isEmpty()) << outside.join(QLatin1Char('\n')).toStdString();
}
