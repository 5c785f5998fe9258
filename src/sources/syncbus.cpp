#include "sources/syncbus.h"

#include <atomic>

namespace {

class NoBus final : public SyncBus
{
public:
    void addDevice(SyncDeviceBase *) override {}
    void removeDevice(SyncDeviceBase *) override {}
    SyncAgreement *entry(int, int) override { return nullptr; }
    void unlockEntry() override {}
    void route(SyncDeviceBase *, const SyncPacket &) override {}
    bool claimMaster(SyncDeviceBase *) override { return false; }
    void rebuildTable() override {}
};

// Read by decoder and render threads through the items' entries.
std::atomic<SyncBus *> g_bus{nullptr};

} // namespace

SyncBus *SyncBus::instance()
{
    // Kept for the life of the process, as the controller is: devices
    // unregister from their destructors, also during static destruction.
    static SyncBus *const none = new NoBus;
    SyncBus *bus = g_bus.load();
    return bus ? bus : none;
}

void SyncBus::install(SyncBus *bus)
{
    g_bus.store(bus);
}
