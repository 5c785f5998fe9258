// Qt Core only: the FFGL plug-in asks here who holds an editor's key.
#include "platform/instanceguard.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>

namespace kovra::platform {

QString instanceRuntimeFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime folder, locks and sockets go to the temporary one.
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

QString instanceLockPath(const QString &name)
{
    return instanceRuntimeFolder() + QLatin1Char('/') + name + QStringLiteral(".lock");
}

qint64 instanceHolder(const QString &lockPath, const QString &argument)
{
    qint64 pid = -1;
    QString host, application;
    if (!QLockFile(lockPath).getLockInfo(&pid, &host, &application) || pid <= 0)
        return -1;
    // Signal 0 sends nothing and just tests the pid; EPERM means the process exists but belongs to
    // another user.
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return -1;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The state letter follows the program name in parentheses. A stat file that cannot be opened
    // does not end the check.
    if (stat.open(QIODevice::ReadOnly) && stat.read(4096).contains(") Z "))
        return -1; // ended, not yet reaped
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return -1;
    // Arguments are separated by zero bytes, and one must match whole: "ab" does not match "abc".
    const QList<QByteArray> arguments = cmdline.read(64 * 1024).split('\0');
    return arguments.contains(QFile::encodeName(argument)) ? pid : -1;
}

} // namespace kovra::platform
