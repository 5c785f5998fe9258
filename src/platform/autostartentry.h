#pragma once
#include <QString>

namespace kovra::platform {

// The logon task as an XDG autostart entry of the user
// (<configDir>/autostart/<fileName>): the desktop session starts the
// program at every logon.
class AutostartEntry
{
public:
    // Without `configDir`, this user's ($XDG_CONFIG_HOME).
    explicit AutostartEntry(const QString &fileName = QStringLiteral("kovra-observer.desktop"),
                            const QString &configDir = QString());

    QString path() const;
    // (Re)writes the entry for `program` (native path), started in its folder.
    bool add(const QString &program) const;
    // True when the entry exists and starts exactly `program`.
    bool check(const QString &program) const;
    // Removes the entry; true also when there was none.
    bool remove() const;

    // `program` quoted for an Exec key, as the desktop entry format wants it.
    static QString execValue(const QString &program);

private:
    QString m_fileName;
    QString m_configDir;
};

} // namespace kovra::platform
