#pragma once
#include <QMetaObject>

#include "sources/syncitembase.h"

class AreaSource;
class AudioSourceFFmpeg;
class MovieSourceFFmpeg;

// A sync item that acts on one source (not owned). It lets go of the
// source's pointer to it before it is torn down, so that the producer and
// render threads never reach a half-destroyed item.
class SourceSyncItem : public SyncItemBase
{
    Q_OBJECT
public:
    SourceSyncItem(SyncDeviceBase *device, AreaSource *source);
    ~SourceSyncItem() override;
    AreaSource *source() const { return m_source; }

protected:
    // "<name> in <deck>" for the command logs.
    QString whereText() const;
    AreaSource *m_source;
};

// The item of sources without one of their own: start, stop and rewind.
class DefaultSyncItem : public SourceSyncItem
{
    Q_OBJECT
public:
    DefaultSyncItem(SyncDeviceBase *device, AreaSource *source);
    void processPacket(const SyncPacket &packet) override;
};

// Movie and audio items: a master reports its play position on every tick
// of the media clock; a follower corrects its drift and carries out the
// transport commands.
class TimedSyncItem : public SourceSyncItem
{
    Q_OBJECT
public:
    // The network's say in who reports positions: whether it runs and
    // whether this machine is its master. Read from the network controller
    // when one exists; tests replace it.
    struct NetworkState
    {
        bool active = false;
        bool master = false;
    };
    using NetworkStateFn = NetworkState (*)();
    static void setNetworkState(NetworkStateFn fn);
    static NetworkState networkState();

    TimedSyncItem(SyncDeviceBase *device, AreaSource *source, const char *className);
    ~TimedSyncItem() override;
    void deviceModeChanged() override { onChangeDeviceMode(); }
    void onChangeDeviceMode();
    qint64 sourceDuration() const override;
    bool isReporting() const { return bool(m_reporting); }

protected:
    // Folds or rejects a reported position; false: skip the correction.
    bool positionInClip(qint64 t, qint64 *b) const;
    void reportPosition(double seconds);
    // Drift correction from a position report; the movie's form also sets
    // the volume and starts only as its deck's current clip.
    void correctPosition(const SyncPacket &packet, bool video);
    void runCommand(const SyncPacket &packet, bool steps);

private:
    const char *m_className;
    QMetaObject::Connection m_reporting;
};

class VideoFFmpegSyncItem : public TimedSyncItem
{
    Q_OBJECT
public:
    VideoFFmpegSyncItem(SyncDeviceBase *device, MovieSourceFFmpeg *source);
    void processPacket(const SyncPacket &packet) override;
    double sourceRate() const override;
};

class AudioFFmpegSyncItem : public TimedSyncItem
{
    Q_OBJECT
public:
    AudioFFmpegSyncItem(SyncDeviceBase *device, AudioSourceFFmpeg *source);
    void processPacket(const SyncPacket &packet) override;
    double sourceRate() const override { return 0.0; }
};
