/*
 * Declares two DMX outputs that send channel data over Art-Net, the second extending the first
 * from one destination to a list of them. The subclass overrides the write, the stream methods and
 * two hooks, releaseUniverses() and followDestination(), through which it hears that the base's
 * destination is leaving or has changed. Widgets and destinations are held through QPointer, so
 * their owners may delete them and the device then sees null.
 */
#pragma once
#include <QComboBox>
#include <QGridLayout>
#include <QMutex>
#include <QPointer>
#include <QRecursiveMutex>
#include <atomic>

#include "devices/artnet/artnetdestination.h"
#include "devices/artnet/ipeditwidget.h"
#include "devices/dmx/dmxdevicebase.h"


// One DMX universe sent as ArtDmx through an Art-Net destination.
class ArtNet3DMXDevice : public DMXDeviceBase
{
    Q_OBJECT
public:
    explicit ArtNet3DMXDevice(WorkContext *context);
    ~ArtNet3DMXDevice() override;

    void dispose() override;
    QWidget *settingsWidget(QWidget *parent) override;
    void write(int start, const char *data, int length) override;
    // What the last write's send returned (530, -1, or the length without a destination).
    qint64 lastWriteResult() const { return m_lastResult; }
    int deviceId() override;
    QString typeName() override;
    QString title() override;
    void save(QDataStream &stream) override;
    void load(QDataStream &stream, int version) override;

    void setDestination(ArtNetDestination *d);
    void fillNodeList();
    // Can be null: the QPointer behind it clears itself when the destination object is deleted.
    ArtNetDestination *destination() const { return m_destination; }
    QComboBox *nodeChooser() const { return m_nodeChooser; }
    QComboBox *netSelector() const { return m_netSelector; }
    QComboBox *universeSelector() const { return m_universeSelector; }
    IPEditWidget *ipEditor() const { return m_ipEdit; }

signals:
    void destinationChanged();

public slots:
    void slotDestinationChanged();
    void choiceArtNetNode(int index);
    void subnetChanged(int index);
    void universeChanged(int index);
    void destinationsListChanged();
    void ipChanged();

protected:
    void updateWidgets();
    // The setter comes in as a member pointer, so one routine can serve several parts of the
    // address.
    void editPortAddress(int value, int current, void (ArtNetDestination::*set)(int));
    // Called under the destination lock before the current destination goes.
    virtual void releaseUniverses() {}
    // The destination changed under the device (a shared entry edited elsewhere, a re-link).
    virtual void followDestination() {}
    void announceSharedChange();
    QGridLayout *grid() const { return m_grid; }

    // A parent widget deletes its children, so these pointers read as null both before they are
    // set and after the widgets are gone.
    QPointer<QComboBox> m_netSelector;
    QPointer<QComboBox> m_nodeChooser;
    QPointer<QComboBox> m_universeSelector;
    QPointer<IPEditWidget> m_ipEdit;
    int m_lastIndex = 0;
    QPointer<ArtNetDestination> m_destination;
    QPointer<QGridLayout> m_grid;
    // Keeps `write` on the sender thread and destination changes apart.
    QRecursiveMutex m_destLock;
    qint64 m_lastResult = 0;
};

// A run of consecutive universes from one channel buffer.
class ArtNet3MultiDMXDevice : public ArtNet3DMXDevice
{
    Q_OBJECT
public:
    ArtNet3MultiDMXDevice(WorkContext *context, int universeCount);
    ~ArtNet3MultiDMXDevice() override;

    static constexpr int kMaxUniverses = 255;
    static constexpr int kMaxAlign = 6;

    QWidget *settingsWidget(QWidget *parent) override;
    void write(int start, const char *data, int length) override;
    int deviceId() override;
    QString typeName() override;
    QString title() override;
    int maxChannels() override;
    void save(QDataStream &stream) override;
    void load(QDataStream &stream, int version) override;

    void setUniverseCount(int count);
    int universeCount();
    int pixelAlign() const { return m_pixelAlign; }
    // Out-of-range values are clamped, not rejected: 9 becomes 6 and -1 becomes 0.
    void setPixelAlign(int align) { m_pixelAlign = qBound(0, align, kMaxAlign); }
    int channelCapacity() const;
    QList<ArtNetDestination *> universes();

protected:
    void releaseUniverses() override;
    void followDestination() override;

private:
    // Atomic, so that the setter and a reader on another thread need no lock for it.
    std::atomic<int> m_pixelAlign{3};
    int m_requestedCount = 1;
    // An entry turns null when its destination is deleted but keeps its place in the list, so
    // check each one before use.
    QList<QPointer<ArtNetDestination>> m_universes;
    QMutex m_universeMutex;
};
