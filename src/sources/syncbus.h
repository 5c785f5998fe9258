#pragma once
#include <QtGlobal>

class SyncDeviceBase;
struct SyncPacket;

// One group of items that must show the same frame.
struct SyncAgreement
{
    int itemCount = 0;
    int agreeCount = 0;
    qint64 value = 0;
    qint64 committed = -1;
};

// What the sync devices and items ask of the process-wide bus. Its
// controller (the registry, the routing and the agreement table) belongs
// to the media subsystem and installs itself when it is made; until then
// the bus registers nothing, routes nothing and has no entries.
class SyncBus
{
public:
    static SyncBus *instance();
    static void install(SyncBus *bus);

    virtual void addDevice(SyncDeviceBase *device) = 0;
    virtual void removeDevice(SyncDeviceBase *device) = 0;
    // Null outside channels 1..4 and sub items 0..255; otherwise the entry
    // locked: unlockEntry() after use.
    virtual SyncAgreement *entry(int channel, int subItem) = 0;
    virtual void unlockEntry() = 0;
    virtual void route(SyncDeviceBase *sender, const SyncPacket &packet) = 0;
    virtual bool claimMaster(SyncDeviceBase *device) = 0;
    virtual void rebuildTable() = 0;

protected:
    ~SyncBus() = default;
};
