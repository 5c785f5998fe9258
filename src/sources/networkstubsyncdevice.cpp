/*
 * Links a deck's sync device to the network. On the master machine input() stamps a packet with
 * this device's channel and sends it to the slaves; on a slave readPacket() checks it and output()
 * feeds it to the deck. updateState() sets the role again whenever the network or the channel
 * changes.
 */
#include "sources/networkstubsyncdevice.h"

#include "core/msglog.h"
#include "core/networkcommand.h"
#include "core/networknode.h"

#include <cstring>

using kovra::NetworkNode;

namespace {

NetworkNode *network()
{
    return NetworkNode::instance();
}

// Where the 16-bit channel starts in the packet's bytes; input() overwrites this one and the next.
constexpr int kChannelOffset = 40;

} // namespace

NetworkStubSyncDevice::NetworkStubSyncDevice(SyncDeviceBase *deckDevice)
    : SyncDeviceBase(deckDevice), m_deckDevice(deckDevice)
{
    setName(QStringLiteral("Network"));
    updateState();
    if (NetworkNode *net = network()) {
        connect(net, &NetworkNode::networkChanged, this, &NetworkStubSyncDevice::updateState,
                Qt::QueuedConnection);
        connect(net->command(kovra::CmdSyncPacket), &kovra::NetworkCommand::doit, this,
                &NetworkStubSyncDevice::readPacket, Qt::UniqueConnection);
    }
    connect(this, &SyncDeviceBase::channelChanged, this, &NetworkStubSyncDevice::updateState);
}

// The network leads the deck only on a slave or without a network node; mayYieldToOther() is the
// opposite answer.
bool NetworkStubSyncDevice::mayBecomeMaster() const
{
    const NetworkNode *net = network();
    return !net || !net->isMaster();
}

bool NetworkStubSyncDevice::mayYieldToOther() const
{
    const NetworkNode *net = network();
    return net && net->isMaster();
}

void NetworkStubSyncDevice::updateState()
{
    NetworkNode *net = network();
    if (!net || !net->isEnabled()) {
        setEnabled(false);
        return;
    }
    // The deck's device is enabled and linked before this one goes on.
    m_deckDevice->setEnabled(true);
    link(m_deckDevice, this);
    setEnabled(true);
    // On a slave the network leads the deck, on the master machine the deck leads the network.
    setMaster(!net->isMaster());
}

void NetworkStubSyncDevice::input(const SyncPacket &packet)
{
    NetworkNode *net = network();
    if (!net || !net->isMaster())
        return;
    QByteArray bytes = packet.toBytes();
    // The channel is written into the copied bytes, so the caller's packet stays unchanged.
    // Channel -2 is 0xFFFE and goes out as FE, then FF.
    const qint16 ch = qint16(channel());
    // Little-endian, as the packet lies in memory.
    bytes[kChannelOffset] = char(quint16(ch) & 0xFF);
    bytes[kChannelOffset + 1] = char(quint16(ch) >> 8);
    if (packet.command != SyncPacket::TICK)
        kMsg() << "NetworkStubSyncDevice::input ch:" << ch << " cmd:" << packet.command;
    net->sendToSlaves(net->command(kovra::CmdSyncPacket), bytes, packet.command != SyncPacket::TICK);
}

void NetworkStubSyncDevice::readPacket(QUuid senderId, QByteArray data)
{
    NetworkNode *net = network();
    if (!net || net->isMaster())
        return;
    // Only the current master is listened to; with no master known every packet is dropped.
    if (net->masterId().isNull() || senderId != net->masterId())
        return;
    if (data.size() != SyncPacket::kSize) {
        kWarn() << "Wrong sync data size";
        return;
    }
    SyncPacket packet;
    if (!packet.fromBytes(data))
        return;
    // Packets for all decks arrive here, and each device takes just those of its own channel.
    if (int(packet.channel) == channel())
        output(packet);
}

void NetworkStubSyncDevice::output(const SyncPacket &packet)
{
    // Ticks are left out of the log here as in input().
    if (packet.command != SyncPacket::TICK)
        kMsg() << "NetworkStubSyncDevice::output ch:" << packet.channel << " cmd:" << packet.command;
    SyncDeviceBase::output(packet);
}
