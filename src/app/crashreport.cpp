/*
 * Ties the platform's crash handler to the data folder and the log, and turns the reports left by
 * an earlier run into texts for the log and message boxes.
 */
#include "app/crashreport.h"
#include "app/logging.h"
#include "core/msglog.h"
#include "platform/crashhandler.h"
#include <QMessageBox>

namespace kovra {

void installCrashReports()
{
    platform::installCrashHandler();
}

void connectCrashReportsToLog()
{
    platform::setCrashReportFolder(dataFilePath(QString()));
    if (Logging *log = Logging::instance())
        platform::setCrashLogDescriptor(log->fileDescriptor());
}

QStringList takeCrashReportTexts()
{
    QStringList texts;
    for (const QString &path : platform::takePendingCrashReports(dataFilePath(QString())))
        texts << platform::crashReportSummary(path);
    return texts;
}

void showPendingCrashReports()
{
    for (const QString &text : takeCrashReportTexts()) {
        kMsg() << "The previous run crashed:" << text;
        auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Crash!!!"), text, QMessageBox::Ok);
        // Paths and demangled names ("std::vector<int>") are not markup.
        box->setTextFormat(Qt::PlainText);
        // Nothing else keeps a pointer to the box, and open() returns before it is answered, so it
        // has to delete itself on closing.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

} // namespace kovra
