#pragma once
#include <QString>
#include <QStringList>

namespace kovra::platform {

// Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS) write a
// crash report "CrashDump_<yy-MM-dd_HH-mm-ss>_<pid>.dmp" with the stack trace
// into the report folder, then the symbol names and source lines (made by
// the program "kovra_crashsymbols" beside the executable, which also writes
// the log entry), and then end the process the default way (core file where
// the system allows it). Nothing is left running: the symbol writer is
// bounded by its own alarm, by the crashed process's wait and by the end of
// the crashed process.
void installCrashHandler();
// Folder of the reports, ending in a separator; until it is set reports go to stderr only.
void setCrashReportFolder(const QString &folder);
// The log file, written raw by the crash path.
void setCrashLogDescriptor(int fd);

// Reports written since they were last taken (each leaves a marker beside it);
// the markers are removed, so each report is handed out once.
QStringList takePendingCrashReports(const QString &folder);
// The report's text without its stack trace, for the dialog.
QString crashReportSummary(const QString &reportPath);

} // namespace kovra::platform
