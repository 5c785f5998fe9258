#pragma once
#include <QString>
#include <QStringList>

namespace kovra::platform {

// Runs in a child copy of the crashed process after the report file is on
// disk, to put the crash into the log; the crashed process itself only makes
// async-signal-safe calls.
using CrashLogHook = void (*)(const char *reportText, void *const *frames, int frameCount);

// Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS) write a
// crash report "CrashDump_<yy-MM-dd_HH-mm-ss>_<pid>.dmp" with the stack trace
// into the report folder and then end the process the default way (core file
// where the system allows it).
void installCrashHandler();
// Folder of the reports, ending in a separator; until it is set reports go to stderr only.
void setCrashReportFolder(const QString &folder);
void setCrashLogHook(CrashLogHook hook);
// The log file, written raw when the hook could not run.
void setCrashLogDescriptor(int fd);

// Reports written since they were last taken (each leaves a marker beside it);
// the markers are removed, so each report is handed out once.
QStringList takePendingCrashReports(const QString &folder);
// The report's text without its stack trace, for the dialog.
QString crashReportSummary(const QString &reportPath);

} // namespace kovra::platform
