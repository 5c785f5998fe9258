/*
 * Keeps one store per name in a process-wide registry and uses two kinds of lock. The registry's
 * mutex covers lookup and creation, while a store's own mutex covers its reads and writes. Callers
 * receive a plain pointer from instance(); the registry keeps the owning one. Writes go to a user
 * or a machine QSettings, but value() and contains() ask the user one alone.
 */
#include "app/settingsstore.h"
#include "core/msglog.h"
#include <QHash>
#include <QSettings>

namespace kovra {

namespace {

struct StoreRegistry
{
    QMutex lock;
    QHash<QString, std::shared_ptr<SettingsStore>> stores;
};

StoreRegistry &registry()
{
    // Built on the first call, which C++ makes thread-safe, so it does not depend on the order of
    // static initialisation between files.
    static StoreRegistry r;
    return r;
}

} // namespace

SettingsStore *SettingsStore::instance(const QString &name)
{
    const QString key = name.isEmpty() ? QString::fromLatin1(kEditorStoreName) : name;
    StoreRegistry &r = registry();
    // Held until the new store is inserted, so two threads asking for the same name cannot create
    // two stores.
    QMutexLocker lock(&r.lock);
    auto it = r.stores.constFind(key);
    if (it != r.stores.constEnd())
        return it->get();
    // The constructor is private, so std::make_shared could not call it; a member function's own
    // new can.
    std::shared_ptr<SettingsStore> store(new SettingsStore(key), [](SettingsStore *s) { delete s; });
    r.stores.insert(key, store);
    return store.get();
}

SettingsStore::SettingsStore(const QString &name)
    : m_name(name)
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    kMsg() << "Init settings for:" << name << "Current user:" << user;
    const QString org = QString::fromLatin1(kOrganisationName);
    m_user = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, org, name);
    // Reads must not fall through to the machine scope.
    m_user->setFallbacksEnabled(false);
    m_machine = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::SystemScope, org, name);
}

SettingsStore::~SettingsStore() = default;

void useSystemConfigDirsFromEnvironment()
{
    // "/a:/b" gives "/a", and ":/b" gives "/b" because empty parts are skipped.
    // QSettings::setPath() does not affect existing QSettings objects, so call this before the
    // first instance().
    const QString first = qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0);
    if (!first.isEmpty())
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, first);
}

QVariant SettingsStore::value(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker lock(&m_lock);
    return m_user->value(key, defaultValue);
}

// A value written with machineScope true is not returned by value() or contains(), which read the
// user scope.
void SettingsStore::setValue(const QString &key, const QVariant &value, bool machineScope)
{
    QMutexLocker lock(&m_lock);
    if (machineScope) {
        m_machine->setValue(key, value);
        m_machine->sync();
        m_user->sync();
        return;
    }
    m_user->setValue(key, value);
    m_user->sync();
    m_machine->sync();
    if (m_user->status() != QSettings::NoError)
        kWarn() << "The settings saving error, code:" << m_user->status();
}

bool SettingsStore::contains(const QString &key) const
{
    QMutexLocker lock(&m_lock);
    return m_user->contains(key);
}

void SettingsStore::remove(const QString &key)
{
    QMutexLocker lock(&m_lock);
    // QSettings also removes the keys below this one. There is no sync here, so the file changes
    // at the next sync, such as the one in setValue().
    m_user->remove(key);
}

} // namespace kovra
