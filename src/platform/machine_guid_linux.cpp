/*
 * Reads a machine id from a text file and accepts it only as 32 hex digits; each failed check
 * gives the null UUID.
 */
#include "platform/machine_guid.h"

#include <QFile>

#include <cctype>

namespace kovra::platform {

QUuid machineGuidFromFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = f.read(128).trimmed();
    text.replace('-', QByteArray());
    if (text.size() != 32)
        return {};
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    }
    // Regroups the digits as 8-4-4-4-12, the form that QUuid::fromString parses.
    const QByteArray dashed = text.mid(0, 8) + '-' + text.mid(8, 4) + '-' + text.mid(12, 4)
        + '-' + text.mid(16, 4) + '-' + text.mid(20);
    return QUuid::fromString(QLatin1String(dashed));
}

QUuid machineGuid()
{
    // The second path is tried only when the first yields no id.
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const QUuid id = machineGuidFromFile(QString::fromLatin1(path));
        if (!id.isNull())
            return id;
    }
    return {};
}

} // namespace kovra::platform
