#pragma once
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include "devices/artnet/artnetdestination.h"

class ArtNetNode;
class ArtNetObserver;

// Knows where Art-Net output can go: adapter entries, localhost and the
// output ports of discovered nodes, on the main thread.
class ArtNetController : public QObject
{
    Q_OBJECT
public:
    static ArtNetController *instance();
    static ArtNetController *existing();
    // Releases the destinations and deletes the instance; the next
    // `instance` makes a new one.
    static void destroyInstance();
    ~ArtNetController() override;

    ArtNetObserver *observer() const { return m_observer; }
    void rescanAdapters();
    ArtNetDestination *findEntry(quint64 key) const;
    ArtNetDestination *defaultDestination() const { return m_default; }
    void registerDestination(ArtNetDestination *d);
    void updateTexts(ArtNetDestination *d);
    void releaseDestinations();
    QList<ArtNetDestination *> entries() const { return m_list.values(); }
    QList<ArtNetDestination *> registeredCustom() const { return m_custom.values(); }

    // Fills a list entry from a node port; false when the port is not a
    // DMX512 or Art-Net output.
    static bool setFromNode(ArtNetDestination *d, ArtNetNode *node, int position);
    static void setAdapterEntry(ArtNetDestination *d, const QHostAddress &adapter, const QHostAddress &target);

    // Gone nodes whose unused entries stay listed (as not found); older
    // ones leave the list, so that a flood of made-up nodes does not pile up.
    static constexpr int kKeptGoneNodes = 32;
    // Node news is gathered this long before the list is rebuilt once.
    static constexpr int kBatchMs = 50;

signals:
    void destinationsListChanged();

public slots:
    void newNodeFound(const QString &mac);
    void nodeChanged(const QString &mac);
    void oldNodeGone(const QString &mac);

private:
    ArtNetController();
    QList<ArtNetDestination *> makeNodeEntries(ArtNetNode *node);
    void addNodeEntry(ArtNetDestination *entry);
    ArtNetDestination *listOrReuse(ArtNetDestination *fresh);
    void listEntry(ArtNetDestination *d);
    void refreshAll();
    void scheduleRefresh();
    void applyNodeChanges();
    void updateNode(const QString &mac, QMap<quint64, ArtNetDestination *> current);
    // The entry leaves the list; freed when nothing refers to it.
    void unlist(quint64 key, ArtNetDestination *d);
    bool inUse(ArtNetDestination *d) const;
    void pruneGone();

    ArtNetObserver *m_observer = nullptr;
    QMap<quint64, ArtNetDestination *> m_list;
    QSet<ArtNetDestination *> m_custom;
    QPointer<ArtNetDestination> m_default;
    QTimer m_batch;
    QSet<QString> m_pendingChanges;
    QList<QString> m_goneOrder;
};
