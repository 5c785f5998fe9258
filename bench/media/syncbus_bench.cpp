// The sync bus work of one rendered frame against its floor: a bare mutex
// lock and a copy of one 56-byte packet.
#include <benchmark/benchmark.h>

#include <QMutex>
#include <cstring>
#include <memory>
#include <vector>

#include "media/synccontroller.h"
#include "sources/syncdevicebase.h"
#include "sources/syncitembase.h"

namespace {

class Device : public SyncDeviceBase
{
};

class Item : public SyncItemBase
{
public:
    explicit Item(SyncDeviceBase *d) : SyncItemBase(d) { SyncController::instance()->rebuildTable(); }
    void processPacket(const SyncPacket &packet) override { last = packet.position; }
    double sourceRate() const override { return 25.0; }
    qint64 last = 0;
};

// One master and 8 followers on channel 1, one item each.
struct Bus
{
    std::vector<std::unique_ptr<Device>> devices;
    Item *master = nullptr;
    std::vector<Item *> followers;

    Bus()
    {
        // Made first: the controller is the bus the devices register with.
        SyncController::instance();
        for (int i = 0; i < 9; ++i) {
            auto d = std::make_unique<Device>();
            d->setChannel(1);
            d->setEnabled(true);
            d->setMaster(i == 0);
            d->registerDevice();
            auto *item = new Item(d.get());
            if (i == 0)
                master = item;
            else
                followers.push_back(item);
            devices.push_back(std::move(d));
        }
    }
};

void BM_FrameBusWork(benchmark::State &state)
{
    Bus bus;
    qint64 t = 0;
    for (auto _ : state) {
        t += 40;
        bus.master->reportValue(t);
        for (Item *f : bus.followers)
            f->reportValue(t);
        benchmark::DoNotOptimize(bus.master->isAgreed());
        bus.master->commitAgreement();
        bus.master->sendCommand(SyncPacket::TICK, 0, t);
    }
    if (bus.followers.back()->last != t)
        state.SkipWithError("the tick did not reach the followers");
}
BENCHMARK(BM_FrameBusWork);

void BM_MutexAndPacketCopy(benchmark::State &state)
{
    QMutex mutex;
    SyncPacket a, b;
    for (auto _ : state) {
        mutex.lock();
        a.position += 40;
        std::memcpy(static_cast<void *>(&b), &a, sizeof a);
        benchmark::DoNotOptimize(b);
        mutex.unlock();
    }
}
BENCHMARK(BM_MutexAndPacketCopy);

} // namespace

BENCHMARK_MAIN();
