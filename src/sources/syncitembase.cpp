/*
 * Ties an item to its device and to the agreement entry found by the device's channel and the
 * item's sub item. Items that share an entry report the values of the frames they publish,
 * isAgreed() tells whether enough equal reports came in a row, and commitAgreement() records the
 * value and opens a new round. Commands go the other way, as packets emitted to the device's
 * output().
 */
#include "sources/syncitembase.h"

#include <QDebug>

#include "sources/syncbus.h"
#include "sources/syncdevicebase.h"

SyncItemBase::SyncItemBase(SyncDeviceBase *device) : QObject(device), m_device(device)
{
    SyncPacket::registerMetaType();
    if (m_device) {
        m_packet.sender = m_device->id();
        m_device->addItem(this);
        // Inside this constructor the call reaches only the empty base version, so derived items
        // that need the mode must query it in their own constructors.
        deviceModeChanged();
    }
    SyncBus::instance()->rebuildTable();
}

SyncItemBase::~SyncItemBase()
{
    if (m_device)
        m_device->removeItem(this);
    m_device = nullptr;
    SyncBus::instance()->rebuildTable();
}

void SyncItemBase::setSubItem(int n)
{
    if (n == m_subItem)
        return;
    m_subItem = n;
    m_packet.subItem = qint16(n);
    SyncBus::instance()->rebuildTable();
}

void SyncItemBase::sendCommand(int command, qint64 argument, qint64 position)
{
    if (command != SyncPacket::TICK)
        qDebug() << "Send command:" << command << " ch:" << m_packet.channel;
    m_packet.command = command;
    m_packet.position = position;
    m_packet.argument = argument;
    emit outputPacket(m_packet);
}

SyncAgreement *SyncItemBase::lockEntry() const
{
    const SyncDeviceBase *device = m_device;
    if (!device || device->channel() < 0)
        return nullptr;
    return SyncBus::instance()->entry(device->channel(), m_subItem);
}

void SyncItemBase::unlockEntry() const
{
    SyncBus::instance()->unlockEntry();
}

// Runs `f` on the item's locked entry; `outside` when it has none.
template <typename R, typename F> R SyncItemBase::withEntry(R outside, F f) const
{
    SyncAgreement *e = lockEntry();
    if (!e)
        return outside;
    // The result is copied out before the unlock, as the entry may change right after it.
    const R r = f(*e);
    unlockEntry();
    return r;
}

void SyncItemBase::reportValue(qint64 value)
{
    withEntry(false, [value](SyncAgreement &e) {
        // With three items, reports of 40, 40, 40 count 1, 2, 3; a report of 80 after two of 40
        // puts the count back to 1.
        if (e.itemCount > 1)
            e.agreeCount = (e.agreeCount <= 0 || value == e.value) ? e.agreeCount + 1 : 1;
        e.value = value;
        return true;
    });
}

bool SyncItemBase::isAgreed() const
{
    // An item alone in its entry, or without one, counts as agreed and has nobody to wait for.
    return withEntry(true, [](SyncAgreement &e) { return !(e.itemCount >= 2 && e.agreeCount < e.itemCount); });
}

qint64 SyncItemBase::agreedValue() const
{
    return withEntry(qint64(-1), [](SyncAgreement &e) { return e.value; });
}

qint64 SyncItemBase::committedValue() const
{
    return withEntry(qint64(-1), [](SyncAgreement &e) { return e.committed; });
}

void SyncItemBase::commitAgreement()
{
    withEntry(false, [](SyncAgreement &e) {
        e.committed = e.value;
        e.agreeCount = 0;
        return true;
    });
}
