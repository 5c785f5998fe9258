/*
 * Gathers Qt log lines into one shared list while a capture object lives, and helps tests pick a
 * port and run outside programs. Log calls can come from several threads, so the list and the
 * earlier handler sit behind one mutex. Captures must not overlap: a second one clears the list
 * and replaces the saved handler.
 */
#include "osctestsupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUdpSocket>
#include <mutex>

namespace osctest {
namespace {
// A standard mutex: the MIDI tests run under ThreadSanitizer, which does not
// see Qt's own locks.
std::mutex g_logMutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QtMessageHandler previous;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_lines.append(text);
        previous = g_previous;
    }
    if (previous && type >= QtWarningMsg)
        previous(type, context, text);
}
} // namespace

LogCapture::LogCapture()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_lines.clear();
    // Installed under the lock, so a message from another thread waits in capture() until
    // g_previous is set.
    g_previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
}

QStringList LogCapture::lines()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_lines;
}

int LogCapture::count(const QString &fragment)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    int n = 0;
    for (const QString &line : qAsConst(g_lines))
        if (line.contains(fragment))
            ++n;
    return n;
}

quint16 freeUdpPort()
{
    QUdpSocket probe;
    // Port 0 lets the system choose; the port is released on return, not reserved.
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
