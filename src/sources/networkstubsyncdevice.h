#pragma once
#include <QByteArray>
#include <QUuid>

#include "sources/syncdevicebase.h"

// Carries one deck's part of the sync bus over the network: on the master
// machine it sends the deck's packets to every slave, on a slave it feeds
// the packets of the master's deck at the same console position into the
// deck. Its channel is the complement of the deck's position.
class NetworkStubSyncDevice : public SyncDeviceBase
{
    Q_OBJECT
public:
    // `deckDevice` is also the parent: the two go together.
    explicit NetworkStubSyncDevice(SyncDeviceBase *deckDevice);

    bool mayBecomeMaster() const override;
    bool mayYieldToOther() const override;
    void input(const SyncPacket &packet) override;

public slots:
    void output(const SyncPacket &packet) override;
    void updateState();
    void readPacket(QUuid senderId, QByteArray data);

private:
    SyncDeviceBase *m_deckDevice;
};
