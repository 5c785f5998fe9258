/*
 * Passes packets between sync items, linked peer devices and the bus. A packet emitted by an item
 * enters output(), which hands it to the input() of the peers and, for an enabled master on a
 * non-zero channel, to the bus as well. input() delivers to the items whose sub item matches. A
 * change of channel or master state makes the bus rebuild its table; a change of the enabled or
 * master state is passed on to the items.
 */
#include "sources/syncdevicebase.h"

#include <QDebug>
#include <QPointer>

#include "sources/syncbus.h"
#include "sources/syncitembase.h"

SyncDeviceBase::SyncDeviceBase(QObject *parent) : QObject(parent), m_id(QUuid::createUuid())
{
    SyncPacket::registerMetaType();
}

SyncDeviceBase::~SyncDeviceBase()
{
    SyncBus::instance()->removeDevice(this);
    // The items go first, while this device is whole: other threads may
    // still read an item's device until the item is gone.
    const QList<SyncItemBase *> items = m_items;
    for (SyncItemBase *item : items)
        disconnect(item, &SyncItemBase::outputPacket, this, &SyncDeviceBase::output);
    // Deleting an item calls removeItem() on this device, which changes m_items, so the deletion
    // walks the copy.
    qDeleteAll(items);
    m_items.clear();
}

void SyncDeviceBase::link(SyncDeviceBase *a, SyncDeviceBase *b)
{
    // A device linked to itself would get its own output back as input.
    if (!a || !b || a == b)
        return;
    if (!a->m_peers.contains(b))
        a->m_peers.append(b);
    if (!b->m_peers.contains(a))
        b->m_peers.append(a);
}

void SyncDeviceBase::setChannel(int channel)
{
    if (channel == m_channel)
        return;
    m_channel = channel;
    SyncBus::instance()->rebuildTable();
    emit channelChanged();
}

void SyncDeviceBase::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    for (SyncItemBase *item : QList<SyncItemBase *>(m_items))
        item->deviceModeChanged();
}

void SyncDeviceBase::setMaster(bool master)
{
    if (master == m_master)
        return;
    // Set before the items are told, because they read isMaster() to decide whether to report
    // positions.
    m_master = master;
    for (SyncItemBase *item : QList<SyncItemBase *>(m_items))
        item->deviceModeChanged();
    emit masterChanged();
    SyncBus::instance()->rebuildTable();
}

void SyncDeviceBase::registerDevice()
{
    SyncBus::instance()->addDevice(this);
}

void SyncDeviceBase::unregisterDevice()
{
    SyncBus::instance()->removeDevice(this);
}

void SyncDeviceBase::input(const SyncPacket &packet)
{
    const QList<SyncItemBase *> items = m_items;
    if (packet.command != SyncPacket::TICK)
        qDebug() << "Input packet for:" << m_name << " sync items:" << items.size()
                 << " packet ch:" << packet.channel << " sub item:" << packet.subItem;
    // A handler may delete items of this device.
    QList<QPointer<SyncItemBase>> guarded;
    for (SyncItemBase *item : items)
        if (item->subItem() == int(packet.subItem))
            guarded << item;
    for (const QPointer<SyncItemBase> &item : qAsConst(guarded))
        if (item && item->device() == this)
            item->processPacket(packet);
}

void SyncDeviceBase::output(const SyncPacket &packet)
{
    for (SyncDeviceBase *peer : QList<SyncDeviceBase *>(m_peers))
        peer->input(packet);
    if (m_master && m_enabled && m_channel != 0)
        transmit(m_channel, packet);
}

void SyncDeviceBase::transmit(int channel, const SyncPacket &packet)
{
    // The channel is stamped on a copy, so the packet that the item and the peers see keeps its
    // own.
    SyncPacket copy = packet;
    copy.channel = qint16(channel);
    SyncBus::instance()->route(this, copy);
}

void SyncDeviceBase::addItem(SyncItemBase *item)
{
    // A second connection would send each packet of the item twice.
    if (m_items.contains(item))
        return;
    m_items.append(item);
    connect(item, &SyncItemBase::outputPacket, this, &SyncDeviceBase::output);
}

void SyncDeviceBase::removeItem(SyncItemBase *item)
{
    disconnect(item, &SyncItemBase::outputPacket, this, &SyncDeviceBase::output);
    m_items.removeAll(item);
}
