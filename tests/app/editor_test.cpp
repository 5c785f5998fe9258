#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include "childprocess.h"
#include "support/testutil.h"

namespace {

const QString kEditor = QStringLiteral(KOVRA_BIN_DIR "/Kovra2Dravo");

int countOf(const QString &text, const QString &what)
{
    return text.count(what);
}

// Runs the editor; a run that reaches its event loop is ended by SIGTERM once
// its window id is stored (what a session end does).
int runEditor(const ChildHome &home, const QStringList &args, QString *errors, bool *reachedLoop)
{
    const int agent = args.indexOf("--agent");
    const QString agentKey = agent >= 0 ? args.value(agent + 1) : QString();
    // The home may hold the log of earlier runs.
    const int loopsBefore = home.editorLog().count("Run main event loop.");
    QProcess editor;
    home.start(editor, kEditor, args);
    *reachedLoop = false;
    if (!editor.waitForStarted(10000))
        return -100;
    const bool loop = kovra::test::waitFor([&] {
        return editor.state() == QProcess::NotRunning || home.editorLog().count("Run main event loop.") > loopsBefore;
    }, 20000);
    if (loop && editor.state() != QProcess::NotRunning) {
        *reachedLoop = true;
        EXPECT_NE(home.setting("windowid_" + agentKey).toULongLong(), 0u);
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
    const QString banner = QStringLiteral("KOVRA 2 Dravo (64 bits)");
    const QString warning = QStringLiteral("   ERROR: displaynumber: Display number is not valid");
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
        ChildHome home;
        QString errors;
        bool loop = false;
        EXPECT_EQ(runEditor(home, c.args, &errors, &loop), c.exitCode) << errors.toStdString();
        EXPECT_EQ(loop, c.runsLoop);
        const QString log = home.editorLog();
        EXPECT_EQ(home.hasSetting("editor"), c.editorSettingWritten);
        if (c.editorSettingWritten) {
            EXPECT_EQ(home.setting("editor").toString(), kEditor);
            EXPECT_EQ(home.setting("FORCE_MAX_GPU_POWER").toBool(), true);
        }
        // The window id is only stored while the event loop runs.
        EXPECT_FALSE(home.hasSetting("windowid_") || home.hasSetting("windowid_K1"));
        EXPECT_EQ(countOf(log, warning), c.displayWarnings) << log.toStdString();
        for (const QString &line : c.logged) {
            EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
        }
        for (const QString &line : c.notLogged) {
            EXPECT_FALSE(log.contains(line)) << line.toStdString();
        }
        if (!c.stderrText.isEmpty()) {
            EXPECT_TRUE(errors.contains(c.stderrText)) << errors.toStdString();
        }
        if (c.exitCode == 1 && !c.args.contains("--agent") && !c.args.contains("--agent-load")) {
            EXPECT_TRUE(log.isEmpty()) << "parser errors come before the log opens";
        }
    }
}

namespace {

struct RecordedRule
{
    QString name, description, path, group;
    int protocol, direction;
    qint64 profiles;
    int action;
    bool enabled;
};

QList<RecordedRule> recordedRules(const ChildHome &home, bool *parsed)
{
    const QJsonDocument doc = QJsonDocument::fromJson(home.read(home.dir.filePath("config/TALVENIR/firewall-rules.json")).toUtf8());
    *parsed = doc.isObject();
    QList<RecordedRule> rules;
    for (const QJsonValue &v : doc.object().value("rules").toArray()) {
        const QJsonObject o = v.toObject();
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
    const QByteArray staleRule =
        R"({"name":"KOVRA-in","description":"old","applicationName":"/old/place/Kovra2Dravo","protocol":6,)"
        R"("direction":1,"grouping":"KOVRAs rules group","profiles":1,"action":0,"enabled":false})";
    const QByteArray observerRule =
        R"({"name":"KOVRA-Observer-out","description":"Allow outbound network traffic from KOVRA",)"
        R"("applicationName":"/x/KovraObserver","protocol":256,"direction":2,"grouping":"KOVRAs rules group",)"
        R"("profiles":2147483647,"action":1,"enabled":true})";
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
        if (!c.before.isNull()) {
            QDir(home.dir.path()).mkpath("config/TALVENIR");
            QFile f(home.dir.filePath(record));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.before);
        }
        for (int run = 0; run < 2; ++run) {
            QString errors;
            bool loop = false;
            ASSERT_EQ(runEditor(home, {"--init"}, &errors, &loop), 0) << errors.toStdString();
        }
        const QString log = home.editorLog();
        EXPECT_EQ(log.count("Post-setup initialization is finished."), 2);
        EXPECT_EQ(log.contains("Firewall rule record is damaged and is rewritten"), c.damagedLogged);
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
        EXPECT_EQ(kovra, (c.outFirst ? QStringList{"KOVRA-out", "KOVRA-in"} : QStringList{"KOVRA-in", "KOVRA-out"}))
            << names.join(' ').toStdString();
        for (const QString &other : c.otherNames)
            EXPECT_EQ(names.count(other), 1) << other.toStdString();
        EXPECT_EQ(names.size(), 2 + c.otherNames.size());
        for (const RecordedRule &r : rules) {
            if (!kovra.contains(r.name))
                continue;
            SCOPED_TRACE(r.name.toStdString());
            const bool out = r.name == "KOVRA-out";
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

TEST(EditorStartup, SecondStartWithTheSameAgentKeyBringsTheFirstForward)
{
    ChildHome home;
    QProcess first;
    home.start(first, kEditor, {"--agent", "K"});
    ASSERT_TRUE(kovra::test::waitFor([&] { return home.setting("windowid_K").toULongLong() != 0; }, 20000))
        << home.editorLog().toStdString();
    const QVariant editorBefore = home.setting("editor");

    QProcess second;
    home.start(second, kEditor, {"--agent", "K"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(kovra::test::waitFor([&] {
        return home.editorLog().contains("Window brought to the front for another start with this agent key");
    }, 10000)) << home.editorLog().toStdString();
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
    const QString base = folder + "/CrashDump_26-12-16_10-00-00_4242";
    QFile report(base + ".dmp");
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write("An exception occured which wasnt handled!\nCode: EXCEPTION_ACCESS_VIOLATION (SIGSEGV, signal 11)\n"
                 "\nSTACKTRACE:\n#0 somewhere\n");
    report.close();
    QFile(base + ".pending").open(QIODevice::WriteOnly);

    for (int run = 0; run < 2; ++run) {
        QString errors;
        bool loop = false;
        EXPECT_EQ(runEditor(home, {}, &errors, &loop), 0) << errors.toStdString();
        EXPECT_TRUE(loop);
    }
    const QString log = home.editorLog();
    EXPECT_EQ(log.count("The previous run crashed: \"An exception occured which wasnt handled!\\nCode: "
                        "EXCEPTION_ACCESS_VIOLATION (SIGSEGV, signal 11)\""), 1) << log.toStdString();
    EXPECT_FALSE(QFile::exists(base + ".pending"));
    EXPECT_TRUE(QFile::exists(base + ".dmp"));
}
