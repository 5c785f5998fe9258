#pragma once
#include "params/operatemodule.h"

#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QRecursiveMutex>
#include <QTimer>
#include <QVariant>
#include <atomic>


// Keeps the MIDI settings block that the control maps store under
// "MIDISETS"; the MIDI controller takes this role over.
class MidiSettingsKeeper
{
public:
    virtual ~MidiSettingsKeeper() = default;
    virtual QByteArray saveSettings() = 0;
    virtual void restoreSettings(const QByteArray &bytes, quint32 version) = 0;
    // Two empty port lists and no items.
    static QByteArray emptySettings() { return QByteArray(12, '\0'); }
};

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
    QRecursiveMutex *mutex() { return operateControlLock(); }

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
    static constexpr quint32 kMapVersion = 0x20301;

    // Attaches to the editor's work context and loads the current
    // project's maps; the maps follow every project load and save.
    void setWorkContext(WorkContext *context);
    WorkContext *workContext() const { return m_workContext; }
    // The map commands: the application default maps (each falling back
    // to the factory one), the factory maps, and storing the default.
    void loadApplicationMap();
    void loadFactoryMap();
    void saveApplicationMap();
    void saveProjectMap();

    MidiSettingsKeeper *midiSettings() const { return m_midi; }
    // Not owned; null restores the keeper of the bytes as they came.
    void setMidiSettingsKeeper(MidiSettingsKeeper *keeper);

signals:
    void systemChanged();
    void operatedItemChanged(const QString &address);

public slots:
    void invalidCache();
    void loadingProject();
    void saveingProject();

private:
    OperateSystemController();
    void dropCache();
    void rebuildCache();
    void setOscInputPort(quint32 port);

    QTimer m_changeTimer;
    QList<OperateModule *> m_modules;
    QMultiHash<QString, OperatedItem *> m_addressCache;
    bool m_cacheValid = false;
    std::atomic<bool> m_restartQueued{false};
    WorkContext *m_workContext = nullptr;
    MidiSettingsKeeper *m_midi = nullptr;
};
