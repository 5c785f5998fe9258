/*
 * Reads thread ids from the kernel, in the form that tgkill takes.
 */
#include "platform/threadlist.h"
#include <QDir>
#include <sys/syscall.h>
#include <unistd.h>

namespace kovra::platform {

// A snapshot: threads may start or end before the caller uses the ids.
QList<qint64> processThreadIds()
{
    QList<qint64> ids;
    const QStringList entries = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 id = entry.toLongLong(&ok);
        if (ok)
            ids << id;
    }
    return ids;
}

qint64 currentThreadId()
{
    return static_cast<qint64>(::syscall(SYS_gettid));
}

} // namespace kovra::platform
