#include "sources/decksync.h"

#include "core/msglog.h"
#include "core/networknode.h"
#include "sources/decksource.h"

DeckSyncDevice::DeckSyncDevice(DeckSource *deck) : SyncDeviceBase(deck), m_deck(deck)
{
    setName(QStringLiteral("Deck[") + deck->displayName() + QLatin1Char(']'));
}

bool DeckSyncDevice::networkActive()
{
    const kovra::NetworkNode *net = kovra::NetworkNode::existing();
    return net && net->isEnabled();
}

bool DeckSyncDevice::networkMaster()
{
    const kovra::NetworkNode *net = kovra::NetworkNode::existing();
    return net && net->isMaster();
}

bool DeckSyncDevice::networkSlave()
{
    const kovra::NetworkNode *net = kovra::NetworkNode::existing();
    return net && net->isEnabled() && net->isSlave();
}

bool DeckSyncDevice::mayBecomeMaster() const
{
    return !networkActive() || networkMaster();
}

DeckSyncItem::DeckSyncItem(SyncDeviceBase *device, DeckSource *deck) : SyncItemBase(device), m_deck(deck)
{
}

// The deck's own device deletes this item inside the deck's destructor,
// while a frame may still be finishing on the render thread: the deck lets
// go of it before any of it is torn down.
DeckSyncItem::~DeckSyncItem()
{
    if (m_deck)
        m_deck->forgetSyncItem(this);
}

qint64 DeckSyncItem::sourceDuration() const
{
    return m_deck ? m_deck->playDuration() : 0;
}

void DeckSyncItem::processPacket(const SyncPacket &packet)
{
    DeckSource *deck = m_deck.data();
    if (!deck)
        return;
    const qint64 argument = packet.argument;
    // Indexes outside int range name no clip.
    const int index = argument < 0 || argument > INT_MAX ? -1 : int(argument);
    switch (packet.command) {
    case SyncPacket::START: {
        kMsg() << "Command START in deck:" + deck->displayName() + " clip:" << argument;
        // A clip this playlist lacks leaves the deck stopped rather than
        // starting another clip than the master's.
        AreaSource *current = deck->selectItem(argument < 0 ? 0 : index, ActionReason::Sync)
                                  ? deck->currentSource()
                                  : nullptr;
        if (current && !current->isPlaying() && !(deck->crossfadeProgress() > 0))
            current->start(ActionReason::Sync);
        break;
    }
    case SyncPacket::STOP:
        if (AreaSource *current = deck->currentSource())
            current->stop(ActionReason::Sync);
        break;
    case SyncPacket::NEXTFILE:
        kMsg() << "Command NEXTFILE:" + deck->displayName();
        // As at the clip's natural end.
        if (AreaSource *current = deck->currentSource())
            emit current->stopped(ActionReason::Auto);
        break;
    case SyncPacket::SELECTITEM: {
        kMsg() << "Command SELECTITEM for deck:" + deck->displayName() + " to " << argument;
        const int unchanged = deck->crossfadeProgress() > 0 ? deck->nextIndex(deck->currentIndex())
                                                            : deck->currentIndex();
        if (index >= 0 && index != unchanged)
            deck->selectItem(index, ActionReason::Sync);
        // Passed on, so that the deck's network peer hears it too.
        if (device() && !device()->isMaster())
            if (SyncItemBase *own = m_deck ? m_deck->syncItem() : nullptr)
                own->sendCommand(SyncPacket::SELECTITEM, argument, -1);
        break;
    }
    default:
        break;
    }
}
