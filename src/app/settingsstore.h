#pragma once
#include <QMutex>
#include <QString>
#include <QVariant>
#include <memory>

class QSettings;

namespace kovra {

// A named pair of native settings (user and machine scope) of organisation
// "TALVENIR". Stores are made on first use and live until the process ends;
// they are used from render threads too, so every operation takes the store's lock.
class SettingsStore
{
public:
    // An empty name means the editor's store "Kovra2Dravo". Never delete the result.
    static SettingsStore *instance(const QString &name = QString());

    ~SettingsStore();

    QString name() const { return m_name; }
    // User scope only; the machine scope is never read here.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    // Writes one scope and syncs both, so other processes see the value at once.
    void setValue(const QString &key, const QVariant &value, bool machineScope = false);
    bool contains(const QString &key) const;
    void remove(const QString &key);

private:
    explicit SettingsStore(const QString &name);

    QString m_name;
    std::unique_ptr<QSettings> m_user;
    std::unique_ptr<QSettings> m_machine;
    mutable QMutex m_lock;
};

// Points the machine scope at the first folder of XDG_CONFIG_DIRS when it is
// set, as the desktop's other programs read it; otherwise it stays /etc/xdg.
void useSystemConfigDirsFromEnvironment();

constexpr const char *kEditorStoreName = "Kovra2Dravo";
constexpr const char *kOrganisationName = "TALVENIR";

} // namespace kovra
