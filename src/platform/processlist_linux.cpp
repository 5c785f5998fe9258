/*
 * Finds processes through /proc and can kill them. Each numeric directory but our own is tested
 * for executable name, state, real user and display; an unreadable exe link, status or environment
 * means no match. The kill path runs the same test, but opens a process handle before it and
 * signals through that handle.
 */
#include "platform/processlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kovra::platform {

namespace {

// An environment larger than this is not read whole: the display variables
// of a program we started come early.
constexpr qint64 kEnvironmentBytes = 1 << 20;

// The process state letter of /proc/<pid>/stat, after the command in parentheses.
char processState(const QString &pidDir)
{
    QFile stat(pidDir + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.read(4096);
    // The command may itself hold spaces and parentheses, so the last ')' closes it: in "12 (a) b)
    // S 1" it is at index 8 and the state S at 10.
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
    // "/opt/tool (deleted)" thus still gives "tool".
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return QFileInfo(target).fileName();
}

// The real user of the "Uid:" line of /proc/<pid>/status.
bool realUid(const QString &pidDir, uint *uid)
{
    QFile status(pidDir + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.read(16384).split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // The line lists real, effective, saved and filesystem ids, split by tabs. simplified()
        // turns the tabs into spaces, so field 0 is the real id: 1000 for "Uid: 1000 0 0 0".
        bool ok = false;
        *uid = line.mid(4).simplified().split(' ').value(0).toUInt(&ok);
        return ok;
    }
    return false;
}

// ":0.1" becomes ":0". The dot is sought after the last colon, so the dots of a host name stay:
// "host.lan:0" is unchanged.
QByteArray withoutScreen(QByteArray display)
{
    const int colon = display.lastIndexOf(':');
    const int dot = display.indexOf('.', colon + 1);
    if (colon >= 0 && dot > colon)
        display.truncate(dot);
    return display;
}

bool sameDisplays(const QString &pidDir, const ProcessOwner &owner)
{
    QFile environ(pidDir + QStringLiteral("/environ"));
    if (!environ.open(QIODevice::ReadOnly))
        return false;
    QByteArray display, wayland;
    // Entries end in NUL bytes. A variable that is not found leaves its array empty, which equals
    // an unset one in the owner.
    for (const QByteArray &entry : environ.read(kEnvironmentBytes).split('\0')) {
        if (entry.startsWith("DISPLAY="))
            display = withoutScreen(entry.mid(8));
        else if (entry.startsWith("WAYLAND_DISPLAY="))
            wayland = entry.mid(16);
    }
    return display == owner.display && wayland == owner.waylandDisplay;
}

bool isOwnedProcessNamed(const QString &pidDir, const QString &imageName, const ProcessOwner &owner)
{
    // Tested first, so a process of another name costs a single link read.
    if (executableName(pidDir) != imageName)
        return false;
    const char state = processState(pidDir);
    if (state == 'Z' || state == 'X')
        return false;
    uint uid = 0;
    return realUid(pidDir, &uid) && uid == owner.uid && sameDisplays(pidDir, owner);
}

QList<qint64> candidates()
{
    QList<qint64> pids;
    const qint64 self = ::getpid();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Leaving ourselves out here keeps killProcessesNamed() from signalling its own process.
        if (number && pid != self)
            pids << pid;
    }
    return pids;
}

QString procDir(qint64 pid)
{
    return QStringLiteral("/proc/%1").arg(pid);
}

} // namespace

ProcessOwner ProcessOwner::current()
{
    ProcessOwner owner;
    owner.uid = ::getuid();
    // Cut the same way as in sameDisplays(), so ":0" and ":0.0" compare equal.
    owner.display = withoutScreen(qgetenv("DISPLAY"));
    owner.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    return owner;
}

QList<qint64> processesNamed(const QString &imageName, const ProcessOwner &owner)
{
    QList<qint64> found;
    // executableName() is empty for a process whose link cannot be read, so an empty name would
    // match those.
    if (imageName.isEmpty())
        return found;
    for (qint64 pid : candidates()) {
        if (isOwnedProcessNamed(procDir(pid), imageName, owner))
            found << pid;
    }
    return found;
}

bool isProcessRunning(const QString &imageName, const ProcessOwner &owner)
{
    return !processesNamed(imageName, owner).isEmpty();
}

int killProcessesNamed(const QString &imageName, const ProcessOwner &owner)
{
    int signalled = 0;
    if (imageName.isEmpty())
        return signalled;
    for (qint64 pid : candidates()) {
        if (executableName(procDir(pid)) != imageName)
            continue;
        // The handle names this process for good; the check below then
        // looks at the process it names.
        const int handle = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
        if (handle < 0 && errno == ESRCH)
            continue; // ended meanwhile
        // Without process handles (an old kernel, a filter) the id it is.
        if (isOwnedProcessNamed(procDir(pid), imageName, owner)) {
            // The handle still means the checked process if its id has been reused; kill() goes by
            // the number alone.
            const long sent = handle >= 0 ? ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0)
                                          : ::kill(pid_t(pid), SIGKILL);
            // Counts signals accepted, not processes seen to end; a refused signal is not counted.
            if (sent == 0)
                ++signalled;
        }
        // Reached whether or not the check passed, so no handle stays open.
        if (handle >= 0)
            ::close(handle);
    }
    return signalled;
}

} // namespace kovra::platform
