/*
 * Collects Qt log messages in one list while a LogCapture lives. Its constructor empties the list
 * and installs the handler, and its destructor puts the previous handler back.
 */
#include "dmxtestsupport.h"

#include <QMutex>

namespace kovra::test {

namespace {
QMutex g_logLock;
void recordLog(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    QMutexLocker lock(&g_logLock); // driver threads log too
    capturedLog() << QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') + text;
}
} // namespace

QStringList &capturedLog()
{
    static QStringList log;
    return log;
}

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_logLock);
    capturedLog().clear();
    previous = qInstallMessageHandler(recordLog);
}

LogCapture::~LogCapture() { qInstallMessageHandler(previous); }

int LogCapture::count(const QString &text) const
{
    // Counts messages containing the text, category prefix included; matching is case-sensitive.
    QMutexLocker lock(&g_logLock);
    return capturedLog().filter(text).size();
}

} // namespace kovra::test
