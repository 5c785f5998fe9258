#pragma once
#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <memory>

namespace kovra {

// The few settings the network controller reads and writes, so that the
// program can hand in its own settings store and tests a store in memory.
class NetworkSettings {
public:
    virtual ~NetworkSettings() = default;
    virtual QVariant value(const QString &key, const QVariant &fallback) = 0;
    virtual bool contains(const QString &key) = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
};

class MemoryNetworkSettings : public NetworkSettings {
public:
    QVariant value(const QString &key, const QVariant &fallback) override;
    bool contains(const QString &key) override;
    void setValue(const QString &key, const QVariant &value) override;

private:
    QMutex m_lock;
    QHash<QString, QVariant> m_values;
};

// The editor's default per-user store, used when the program hands in none.
std::shared_ptr<NetworkSettings> editorDefaultNetworkSettings();

} // namespace kovra
