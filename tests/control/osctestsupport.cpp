#include "osctestsupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUdpSocket>

namespace osctest {
namespace {
QMutex g_logMutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&g_logMutex);
        g_lines.append(text);
    }
    if (g_previous && type >= QtWarningMsg)
        g_previous(type, context, text);
}
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_logMutex);
    g_lines.clear();
    g_previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
}

QStringList LogCapture::lines()
{
    QMutexLocker lock(&g_logMutex);
    return g_lines;
}

int LogCapture::count(const QString &fragment)
{
    QMutexLocker lock(&g_logMutex);
    int n = 0;
    for (const QString &line : qAsConst(g_lines))
        if (line.contains(fragment))
            ++n;
    return n;
}

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

int runProgram(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(timeoutMs))
        return -1;
    process.waitForFinished(timeoutMs);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool haveProgram(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace osctest
