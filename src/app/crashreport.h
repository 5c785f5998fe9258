#pragma once
#include <QStringList>

namespace kovra {

// Routes fatal signals into crash reports in the data folder and the log.
// Call installCrashReports first thing, the rest once the log is open.
void installCrashReports();
void connectCrashReportsToLog();

// Texts of the crash reports written since the last start (each handed out once).
QStringList takeCrashReportTexts();
// Shows the dialog of the reports left by an earlier crash, without blocking start-up.
void showPendingCrashReports();

} // namespace kovra
