#pragma once
#include <QList>
#include <QObject>
#include <atomic>
#include <mutex>

#include "sources/syncbus.h"
#include "sources/syncpacket.h"

class SyncDeviceBase;
class SyncItemBase;

// The process-wide registry of sync devices: routes a master's packets to
// the other devices of its channel, decides master claims and keeps the
// agreement table the renderer waits on. It is the devices' bus from its
// making on.
class SyncController : public QObject, public SyncBus
{
    Q_OBJECT
public:
    static constexpr int kChannels = 4;
    static constexpr int kSubItems = 256;

    static SyncController *instance();

    void addDevice(SyncDeviceBase *device) override;
    void removeDevice(SyncDeviceBase *device) override;
    QList<SyncDeviceBase *> devices() const;
    bool isRegistered(SyncDeviceBase *device) const;

    // Null outside channels 1..4 and sub items 0..255; otherwise the entry
    // with the mutex locked: unlockEntry() after use.
    SyncAgreement *entry(int channel, int subItem) override;
    void unlockEntry() override { m_mutex.unlock(); }

    // Gives the packet to every other enabled non-master device of its
    // channel.
    void route(SyncDeviceBase *sender, const SyncPacket &packet) override;
    bool claimMaster(SyncDeviceBase *device) override;
    void rebuildTable() override;
    double masterRate(int channel, int subItem) const;
    QList<SyncItemBase *> itemsAtMasterRate(int channel, int subItem) const;

    bool masterLocked() const { return m_masterLocked; }
    void setMasterLocked(bool locked) { m_masterLocked = locked; }

private:
    SyncController();

    // A pthread mutex, so that thread checkers see every hand-over.
    mutable std::recursive_mutex m_mutex;
    QList<SyncDeviceBase *> m_devices;
    SyncAgreement m_table[kChannels + 1][kSubItems];
    std::atomic<bool> m_masterLocked{false};
};
