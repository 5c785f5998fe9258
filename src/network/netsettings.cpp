/*
 * Two stores behind one settings interface: a hash that lives only in memory, and the user's
 * native QSettings store. Every access takes the mutex of its own store object, so threads can
 * share one.
 */
#include "network/netsettings.h"

#include "core/msglog.h"

#include <QSettings>

namespace kovra {

QVariant MemoryNetworkSettings::value(const QString &key, const QVariant &fallback)
{
    // The lock covers this call only: another thread may write between contains() and value().
    QMutexLocker lock(&m_lock);
    return m_values.value(key, fallback);
}

bool MemoryNetworkSettings::contains(const QString &key)
{
    QMutexLocker lock(&m_lock);
    return m_values.contains(key);
}

void MemoryNetworkSettings::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_lock);
    m_values.insert(key, value);
}

namespace {

class EditorNetworkSettings : public NetworkSettings {
public:
    QVariant value(const QString &key, const QVariant &fallback) override
    {
        QMutexLocker lock(&m_lock);
        return m_store.value(key, fallback);
    }
    bool contains(const QString &key) override
    {
        QMutexLocker lock(&m_lock);
        return m_store.contains(key);
    }
    void setValue(const QString &key, const QVariant &value) override
    {
        QMutexLocker lock(&m_lock);
        m_store.setValue(key, value);
        // Written out at once, so that the status read next reflects this save. A failure is only
        // logged; the caller is not told.
        m_store.sync();
        if (m_store.status() != QSettings::NoError)
            kWarn() << "The settings saving error, code:" << m_store.status();
    }

private:
    QMutex m_lock;
    QSettings m_store{QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("TALVENIR"),
                      QStringLiteral("Kovra2Dravo")};
};

} // namespace

std::shared_ptr<NetworkSettings> editorDefaultNetworkSettings()
{
    // Each call builds a separate object with its own mutex.
    return std::make_shared<EditorNetworkSettings>();
}

} // namespace kovra
