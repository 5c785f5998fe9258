#pragma once
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QRecursiveMutex>
#include <QTimer>
#include <QVariant>
#include <atomic>

class OperateModule;
class OperatedItem;

// The process-wide registry of control modules: owns the control lock,
// resolves addresses (and aliases) to items through a lazily rebuilt cache,
// and announces changes of the address space.
class OperateSystemController : public QObject
{
    Q_OBJECT
public:
    static OperateSystemController *instance();

    // The control lock: taken before module item or handler tables are read
    // or changed. No handler runs while it is held.
    QRecursiveMutex *mutex() { return &m_controlLock; }

    void registerModule(OperateModule *module);
    void unregisterModule(OperateModule *module);
    bool isRegistered(const OperateModule *module);
    QList<OperateModule *> modules();

    // Items registered under exactly this address or alias, the most
    // recently cached first.
    QList<OperatedItem *> itemsForAddress(const QString &address);
    // Delivers to every item of the address; their handlers run later on
    // the main thread. False when the address has no item.
    bool execute(const QString &address, const QVariantList &arguments);
    // The first valid value of the address's items, else invalid.
    QVariant value(const QString &address);

    static constexpr int kChangeDelayMs = 500;

signals:
    void systemChanged();
    void operatedItemChanged(const QString &address);

public slots:
    void invalidCache();

private:
    OperateSystemController();
    void dropCache();
    void rebuildCache();

    QRecursiveMutex m_controlLock;
    QTimer m_changeTimer;
    QList<OperateModule *> m_modules;
    QMultiHash<QString, OperatedItem *> m_addressCache;
    bool m_cacheValid = false;
    std::atomic<bool> m_restartQueued{false};
};
