#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStandardPaths>
#include "app/crashreport.h"
#include "app/logging.h"
#include "childprocess.h"
#include "platform/crashhandler.h"

namespace {

const QString kHelper = QStringLiteral(KOVRA_BIN_DIR "/app_crash_helper");

QStringList reportsIn(const QString &folder)
{
    return QDir(folder).entryList({"CrashDump_*.dmp"}, QDir::Files, QDir::Name);
}

// Runs the helper in `mode` to its end; the exit code, or -1 for a crash.
int runHelper(const ChildHome &home, const char *mode)
{
    QProcess helper;
    home.start(helper, kHelper, {QString::fromLatin1(mode)});
    if (!helper.waitForFinished(30000))
        return -100;
    return helper.exitStatus() == QProcess::CrashExit ? -1 : helper.exitCode();
}

QString helperLog(const ChildHome &home)
{
    return home.read(home.dataFolder("KovraCrashHelper") + "/helper_log.txt");
}

} // namespace

TEST(CrashReport, CrashingChildsLeaveOneReportEachWithStackTrace)
{
    ChildHome home;
    // Two crashes within the same second keep both reports.
    QProcess a, b;
    home.start(a, kHelper, {"crash"});
    home.start(b, kHelper, {"crash"});
    ASSERT_TRUE(a.waitForFinished(30000));
    ASSERT_TRUE(b.waitForFinished(30000));
    EXPECT_EQ(a.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(b.exitStatus(), QProcess::CrashExit);

    const QString folder = home.dataFolder("KovraCrashHelper");
    const QStringList reports = reportsIn(folder);
    ASSERT_EQ(reports.size(), 2) << folder.toStdString();
    for (const QString &name : reports) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(QRegularExpression("^CrashDump_\\d\\d-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_\\d+\\.dmp$").match(name).hasMatch());
        const QString report = home.read(folder + "/" + name);
        EXPECT_TRUE(report.startsWith("An exception occured which wasnt handled!\nCode: EXCEPTION_ACCESS_VIOLATION (SIGSEGV, signal 11)"))
            << report.toStdString();
        EXPECT_TRUE(report.contains("app_crash_helper)\nCodebase: 0x")) << report.toStdString();
        EXPECT_TRUE(report.contains("\nSTACKTRACE:\n"));
        // The symbol section names the faulting function, demangled, then its caller.
        const int symbols = report.indexOf("STACKTRACE (symbols):");
        ASSERT_GE(symbols, 0) << report.toStdString();
        const int fault = report.indexOf("crashhelper::crashHelperFault(int*)", symbols);
        EXPECT_GT(fault, symbols) << report.toStdString();
        // The caller's line comes from the debug information.
        EXPECT_TRUE(QRegularExpression(" in main\\+0x[0-9a-f]+ \\(app_crash_helper\\) at crash_helper\\.cpp:\\d+\n")
                        .match(report).hasMatch()) << report.toStdString();
        EXPECT_GT(report.indexOf(" in main+0x", fault), fault);
    }
    const QString log = helperLog(home);
    EXPECT_EQ(log.count("   ERROR: UnhandledException!!!"), 2) << log.toStdString();
    EXPECT_EQ(log.count("An exception occured which wasnt handled!"), 2);
    EXPECT_TRUE(log.contains("crashhelper::crashHelperFault(int*)"));

    // The next start shows each report once.
    const QStringList pending = kovra::platform::takePendingCrashReports(folder);
    EXPECT_EQ(pending.size(), 2);
    EXPECT_TRUE(kovra::platform::takePendingCrashReports(folder).isEmpty());
    const QString summary = kovra::platform::crashReportSummary(pending.value(0));
    EXPECT_TRUE(summary.startsWith("An exception occured which wasnt handled!"));
    EXPECT_FALSE(summary.contains("STACKTRACE"));
    EXPECT_EQ(reportsIn(folder).size(), 2) << "the reports themselves stay";
}

// A report's names are shown as they are, never taken for markup.
TEST(CrashReport, PendingReportIsShownAsPlainText)
{
    QStandardPaths::setTestModeEnabled(true);
    const QString folder = QFileInfo(kovra::dataFilePath(QString())).absolutePath();
    const QString base = folder + "/CrashDump_2026-12-17_00-00-00_4242";
    const QString text = QStringLiteral("Crash in std::vector<int>::at <b>/tmp/<i>odd</i>.kva</b>");
    {
        QFile report(base + ".dmp");
        ASSERT_TRUE(report.open(QIODevice::WriteOnly));
        report.write(text.toUtf8());
        QFile marker(base + ".pending");
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }
    kovra::showPendingCrashReports();
    QMessageBox *shown = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->text() == text)
            shown = box;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    delete shown;
    QFile::remove(base + ".dmp");
    QStandardPaths::setTestModeEnabled(false);
}

// Qt aborts right after a fatal message; its lines and those queued before it
// must be in the file, and the abort leaves a crash report.
TEST(CrashReport, FatalMessageIsOnDiskBeforeTheAbort)
{
    ChildHome home;
    EXPECT_EQ(runHelper(home, "fatal"), -1);
    const QString folder = home.dataFolder("KovraCrashHelper");
    const QString log = helperLog(home);
    const QRegularExpression lines(
        "Main-[0-9A-F]{3}  SYS-WRN: helper warning before the end\n"
        "[0-9:.]+   Main-[0-9A-F]{3}    FATAL: helper fatal line\n"
        "[0-9:.]+   Main-[0-9A-F]{3}    FATAL: in \\(");
    EXPECT_TRUE(lines.match(log).hasMatch()) << log.toStdString();
    const QStringList reports = reportsIn(folder);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(home.read(folder + "/" + reports.first()).contains("Code: Unknown exception (SIGABRT, signal 6)"));
}

// A hang question nobody answers does not hold the program's end: the watch
// gives up the question and ends with the program.
TEST(HangWatch, AnUnansweredQuestionEndsWithTheProgram)
{
    ChildHome home;
    EXPECT_EQ(runHelper(home, "hangunanswered"), 0);
    EXPECT_TRUE(helperLog(home).contains("Application is hang!!!")) << helperLog(home).toStdString();
    EXPECT_FALSE(helperLog(home).contains("Destroyed while thread is still running"));
}

// Blocked after the main window's activity timer ran, and stuck in an event
// of the main loop before that timer ever ran (a scene script at start-up).
TEST(HangWatch, BlockedMainThreadIsReportedWithStacksAndAborts)
{
    for (const char *mode : {"hang", "hangearly"}) {
        SCOPED_TRACE(mode);
        ChildHome home;
        EXPECT_EQ(runHelper(home, mode), 2);
        const QString log = helperLog(home);
        const int hang = log.indexOf("   ERROR: Application is hang!!!");
        ASSERT_GE(hang, 0) << log.toStdString();
        const int mainStack = log.indexOf("         : Main thread STACKTRACE:", hang);
        EXPECT_GT(mainStack, hang) << log.toStdString();
        const int blocked = log.indexOf("crashhelper::hangHelperBlock()", mainStack);
        EXPECT_GT(blocked, mainStack) << log.toStdString();
        const QRegularExpression other("\\d+ thread STACKTRACE:\\n(.*\\n)*.*crashhelper::hangHelperSideThread");
        EXPECT_TRUE(other.match(log, mainStack).hasMatch()) << log.toStdString();
        EXPECT_TRUE(log.endsWith("Application aborted!\n")) << log.toStdString();
    }
}
