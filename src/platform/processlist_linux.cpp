#include "platform/processlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <signal.h>
#include <unistd.h>

namespace kovra::platform {

namespace {

// The process state letter of /proc/<pid>/stat, after the command in parentheses.
char processState(const QString &pidDir)
{
    QFile stat(pidDir + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
}

QString executableName(const QString &pidDir)
{
    QString target = QFile::symLinkTarget(pidDir + QStringLiteral("/exe"));
    if (target.isEmpty())
        return QString();
    // A program file replaced while it runs (a rebuild, an update).
    const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return QFileInfo(target).fileName();
}

} // namespace

QList<qint64> processesNamed(const QString &imageName)
{
    QList<qint64> found;
    if (imageName.isEmpty())
        return found;
    const qint64 self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == self)
            continue;
        const QString dir = QStringLiteral("/proc/") + entry;
        if (executableName(dir) != imageName)
            continue;
        const char state = processState(dir);
        if (state == 'Z' || state == 'X')
            continue;
        found << pid;
    }
    return found;
}

bool isProcessRunning(const QString &imageName)
{
    return !processesNamed(imageName).isEmpty();
}

int killProcessesNamed(const QString &imageName)
{
    int signalled = 0;
    for (qint64 pid : processesNamed(imageName)) {
        if (::kill(pid_t(pid), SIGKILL) == 0)
            ++signalled;
    }
    return signalled;
}

} // namespace kovra::platform
