#pragma once
#include <QObject>
#include <atomic>

#include "sources/syncpacket.h"

class SyncDeviceBase;
struct SyncAgreement;

// The per-media endpoint of the sync bus: a child of its device, it sends
// its media's commands and turns received packets into playback actions.
class SyncItemBase : public QObject
{
    Q_OBJECT
public:
    explicit SyncItemBase(SyncDeviceBase *device);
    ~SyncItemBase() override;

    SyncDeviceBase *device() const { return m_device; }
    const SyncPacket &packet() const { return m_packet; }
    int subItem() const { return m_subItem; }
    void setSubItem(int n);

    // Called by the source for every frame it publishes, with its time.
    void reportValue(qint64 value);

    virtual bool isAgreed() const;
    virtual qint64 agreedValue() const;
    virtual qint64 committedValue() const;
    virtual void commitAgreement();
    virtual void processPacket(const SyncPacket &packet) = 0;
    virtual void deviceModeChanged() {}
    virtual void spareHook() {}
    virtual void sendCommand(int command, qint64 argument, qint64 position);
    // Frames per second of the item's media.
    virtual double sourceRate() const { return 0.0; }
    // Playing length in ms, -1 when unknown.
    virtual qint64 sourceDuration() const { return -1; }

signals:
    void outputPacket(const SyncPacket &packet);

protected:
    // Emits the packet as it stands (position reports, which are not logged).
    void emitPacket() { emit outputPacket(m_packet); }
    SyncPacket m_packet;

private:
    friend class SyncDeviceBase;
    // The entry of this item, locked; null outside the table. unlockEntry
    // after use when not null.
    SyncAgreement *lockEntry() const;
    void unlockEntry() const;
    template <typename R, typename F> R withEntry(R outside, F f) const;

    SyncDeviceBase *m_device = nullptr;
    std::atomic<int> m_subItem{0};
};
