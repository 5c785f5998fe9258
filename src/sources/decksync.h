#pragma once
#include <QPointer>

#include "sources/syncdevicebase.h"
#include "sources/syncitembase.h"

class DeckSource;

// A deck's endpoint on the sync bus: carries the deck's own item and its
// clips' items. Decks of one channel hand the master role to whichever the
// user acts on.
class DeckSyncDevice : public SyncDeviceBase
{
    Q_OBJECT
public:
    explicit DeckSyncDevice(DeckSource *deck);
    DeckSource *deck() const { return m_deck; }

    // A network slave machine never leads its decks.
    bool mayBecomeMaster() const override;
    bool mayYieldToOther() const override { return true; }
    bool mayLoseMaster() const override { return true; }

    // Whether the multi-machine network runs, and whether this machine is
    // its master.
    static bool networkActive();
    static bool networkMaster();
    // The network runs and this machine is one of its slaves.
    static bool networkSlave();

private:
    DeckSource *m_deck;
};

// The deck-level item (sub item -1): clip selection and transport commands
// of the channel's master deck.
class DeckSyncItem : public SyncItemBase
{
    Q_OBJECT
public:
    DeckSyncItem(SyncDeviceBase *device, DeckSource *deck);
    ~DeckSyncItem() override;
    DeckSource *deck() const { return m_deck; }
    void processPacket(const SyncPacket &packet) override;
    qint64 sourceDuration() const override;

private:
    QPointer<DeckSource> m_deck;
};
