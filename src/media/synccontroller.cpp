/*
 * Keeps the process-wide list of sync devices and derives from it who receives a packet, who is
 * master of a channel and how many items run at the master's rate. Adding or removing a device
 * rebuilds the table, which calls itemsAtMasterRate() and through it masterRate(); each of them
 * takes m_mutex again, so the mutex has to be recursive. entry() returns with that same mutex
 * held, so its caller keeps other threads out of the registry until unlockEntry().
 */
#include "media/synccontroller.h"

#include <QPointer>

#include "sources/syncdevicebase.h"
#include "sources/syncitembase.h"

SyncController *SyncController::instance()
{
    // Kept for the life of the process: devices unregister from their
    // destructors, also during static destruction.
    static SyncController *const controller = new SyncController;
    return controller;
}

SyncController::SyncController()
{
    SyncPacket::registerMetaType();
    SyncBus::install(this);
}

void SyncController::addDevice(SyncDeviceBase *device)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A device added twice is listed once, but the table is rebuilt either way.
    if (!m_devices.contains(device))
        m_devices.append(device);
    rebuildTable();
}

void SyncController::removeDevice(SyncDeviceBase *device)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_devices.removeAll(device) > 0)
        rebuildTable();
}

QList<SyncDeviceBase *> SyncController::devices() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_devices;
}

bool SyncController::isRegistered(SyncDeviceBase *device) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_devices.contains(device);
}

SyncAgreement *SyncController::entry(int channel, int subItem)
{
    // The range check comes before the lock: a null result leaves the mutex free, so unlockEntry()
    // belongs only after a non-null one.
    if (channel < 1 || channel > kChannels || subItem < 0 || subItem >= kSubItems)
        return nullptr;
    m_mutex.lock();
    return &m_table[channel][subItem];
}

void SyncController::route(SyncDeviceBase *sender, const SyncPacket &packet)
{
    // The lock covers only the choice of receivers: their handlers run
    // playback code that takes the render or a hand-off mutex, while the
    // render and decoder threads hold those and wait for this one.
    QList<QPointer<SyncDeviceBase>> receivers;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (SyncDeviceBase *d : qAsConst(m_devices)) {
            if (d == sender || d->isMaster() || !d->isEnabled() || d->channel() != int(packet.channel))
                continue;
            receivers << d;
        }
    }
    // An earlier receiver's handler may have deleted a later one; its QPointer is then null and it
    // is skipped.
    for (const QPointer<SyncDeviceBase> &d : qAsConst(receivers))
        if (d)
            d->input(packet);
}

bool SyncController::claimMaster(SyncDeviceBase *device)
{
    if (!device || !device->mayBecomeMaster())
        return false;
    const QList<SyncDeviceBase *> all = devices();
    if (!all.contains(device) || m_masterLocked)
        return false;
    const int channel = device->channel();
    // The first pass only asks: one refusal on the channel returns before any setMaster(), so the
    // old master stays. A device that may not lose mastership objects only while it holds it.
    for (SyncDeviceBase *o : all) {
        if (o == device || o->channel() != channel)
            continue;
        if (!o->mayYieldToOther())
            return false;
        if (!o->mayLoseMaster() && o->isMaster())
            return false;
    }
    for (SyncDeviceBase *o : all)
        if (o->channel() == channel)
            o->setMaster(o == device);
    return true;
}

void SyncController::rebuildTable()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto &row : m_table)
        for (SyncAgreement &e : row)
            e = SyncAgreement();
    for (SyncDeviceBase *d : qAsConst(m_devices)) {
        const int channel = d->channel();
        if (channel < 1 || channel > kChannels)
            continue;
        for (SyncItemBase *item : d->items()) {
            const int sub = item->subItem();
            if (sub < 0 || sub >= kSubItems)
                continue;
            // The count covers the whole channel, so several items on one sub item just store the
            // same number again. With a master item at 25 and others at 25 and 30 it is 2; without
            // a master rate it is 0.
            m_table[channel][sub].itemCount = itemsAtMasterRate(channel, sub).size();
        }
    }
}

double SyncController::masterRate(int channel, int subItem) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (SyncDeviceBase *d : m_devices) {
        if (d->channel() != channel || !d->isMaster())
            continue;
        for (SyncItemBase *item : d->items())
            if (item->subItem() == subItem)
                return item->sourceRate();
    }
    return 0.0;
}

QList<SyncItemBase *> SyncController::itemsAtMasterRate(int channel, int subItem) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    QList<SyncItemBase *> out;
    const double rate = masterRate(channel, subItem);
    if (rate == 0.0)
        return out;
    for (SyncDeviceBase *d : m_devices) {
        if (d->channel() != channel)
            continue;
        for (SyncItemBase *item : d->items())
            if (item->subItem() == subItem && item->sourceRate() == rate)
                out << item;
    }
    return out;
}
