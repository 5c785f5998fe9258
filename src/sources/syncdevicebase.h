#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <atomic>

#include "sources/syncpacket.h"

class SyncItemBase;

// An endpoint of the sync bus: owns sync items, is linked to peer devices,
// sits on a channel (0: none, 1..4 local, negative: network stubs) and may
// be the master of that channel.
class SyncDeviceBase : public QObject
{
    Q_OBJECT
public:
    explicit SyncDeviceBase(QObject *parent = nullptr);
    ~SyncDeviceBase() override;

    QUuid id() const { return m_id; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    bool isMaster() const { return m_master; }
    bool isEnabled() const { return m_enabled; }
    int channel() const { return m_channel; }
    void setChannel(int channel);
    void setEnabled(bool enabled);
    void setMaster(bool master);
    const QList<SyncItemBase *> &items() const { return m_items; }
    const QList<SyncDeviceBase *> &peers() const { return m_peers; }

    // Links are never undone; linked devices are destroyed together.
    static void link(SyncDeviceBase *a, SyncDeviceBase *b);

    virtual bool mayBecomeMaster() const { return false; }
    virtual bool mayYieldToOther() const { return false; }
    virtual bool mayLoseMaster() const { return false; }
    virtual void registerDevice();
    virtual void unregisterDevice();
    // Hands the packet to the items of its sub item.
    virtual void input(const SyncPacket &packet);
    virtual void transmit(int channel, const SyncPacket &packet);

signals:
    void masterChanged();
    void channelChanged();

public slots:
    virtual void output(const SyncPacket &packet);

private:
    friend class SyncItemBase;
    void addItem(SyncItemBase *item);
    void removeItem(SyncItemBase *item);

    QUuid m_id;
    QString m_name;
    // Read by decoder and render threads through the agreement table.
    std::atomic<bool> m_master{false};
    std::atomic<bool> m_enabled{false};
    std::atomic<int> m_channel{0};
    QList<SyncItemBase *> m_items;
    QList<SyncDeviceBase *> m_peers;
};
