/*
 * Keeps the list of Art-Net destinations: fixed entries for the local adapters, entries for nodes
 * the observer reports, and a separate set of custom destinations that may hang on a listed one.
 * New nodes are listed at once, while changes and losses are collected and applied in one timed
 * batch, after which texts are rebuilt and destinationsListChanged is emitted. Node data is read
 * between lockNode and unlockNodes, and these pairs nest. Entries that are still in use outlive
 * their removal from the list, so holders keep valid pointers.
 */
#include "devices/artnet/artnetcontroller.h"

#include <QDebug>
#include <utility>

#include "core/msglog.h"
#include "devices/artnet/artnetdestination.h"
#include "devices/artnet/artnetnet.h"
#include "devices/artnet/artnetobserver.h"

namespace {
ArtNetController *g_instance = nullptr;
}

ArtNetController *ArtNetController::instance()
{
    if (!g_instance) {
        g_instance = new ArtNetController;
        // The scan runs after g_instance is assigned, so a call to instance() during it returns
        // this object instead of making another.
        g_instance->rescanAdapters();
    }
    return g_instance;
}

ArtNetController *ArtNetController::existing() { return g_instance; }

void ArtNetController::destroyInstance()
{
    if (!g_instance)
        return;
    // Entries are freed while the controller still exists; its destructor deletes only the
    // observer.
    g_instance->releaseDestinations();
    delete g_instance;
    g_instance = nullptr;
}

ArtNetController::ArtNetController() : QObject(nullptr)
{
    m_observer = new ArtNetObserver;
    // Queued delivery runs the slots from this object's event loop, after the observer's emit has
    // returned. A node may be gone by then, so the slots look it up again by MAC and accept null.
    connect(m_observer, &ArtNetObserver::nodeAcquired, this, &ArtNetController::newNodeFound, Qt::QueuedConnection);
    connect(m_observer, &ArtNetObserver::nodeChanged, this, &ArtNetController::nodeChanged, Qt::QueuedConnection);
    connect(m_observer, &ArtNetObserver::nodeGone, this, &ArtNetController::oldNodeGone, Qt::QueuedConnection);
    m_batch.setSingleShot(true);
    m_batch.setInterval(kBatchMs);
    connect(&m_batch, &QTimer::timeout, this, &ArtNetController::applyNodeChanges);
}

ArtNetController::~ArtNetController()
{
    qDebug() << "Destroy ArtNetController";
    delete m_observer;
    if (g_instance == this)
        g_instance = nullptr;
}

void ArtNetController::setAdapterEntry(ArtNetDestination *d, const QHostAddress &adapter, const QHostAddress &target)
{
    {
        // The lock covers the fields alone and is released before the packet and socket calls
        // below.
        QMutexLocker lock(&d->sendLock());
        d->isAdapterEntry = true;
        d->nodeMAC = kovra::artnet::firstAdapterMac();
        d->ethernetAdapter = adapter;
        d->address = target;
        d->dmxAddress = 0;
        d->artnetPort = -1;
    }
    d->copyAddressToPacket();
    d->dropSocket();
}

// Position -1 describes the node as a whole, without a port. For a port that is not a DMX512 or
// Art-Net output it answers false with the node fields already overwritten, so a caller should
// discard a destination that was refused.
bool ArtNetController::setFromNode(ArtNetDestination *d, ArtNetNode *node, int position)
{
    {
        QMutexLocker lock(&d->sendLock());
        d->nodeMAC = node->mac;
        d->address = node->ip;
        d->ethPort = node->udpPort;
        d->ethernetAdapter = node->interfaceAddress;
        d->artnetPort = -1;
        d->dmxAddress = 0;
        if (!node->ports.isEmpty() && position >= 0 && position < node->ports.size()) {
            const ArtNetNodePort &p = node->ports[position];
            if (!p.isOutput || (p.protocol != ARTNET3::PtDMX512 && p.protocol != ARTNET3::PtArtNet))
                return false;
            d->artnetPort = position;
            d->dmxAddress = p.swOut;
        }
    }
    d->copyAddressToPacket();
    // This takes the node lock again while newNodeFound or updateNode still holds it, so the
    // observer's lock must allow nesting by one thread.
    instance()->updateTexts(d);
    return true;
}

void ArtNetController::listEntry(ArtNetDestination *d)
{
    const quint64 key = d->key();
    m_list.insert(key, d);
    // An entry leaves the list when it is destroyed, under the key it had then.
    connect(d, &QObject::destroyed, this, [this, key, d] {
        // The key may have passed to another destination in the meantime; that one must stay. Here
        // d is only compared, not dereferenced, as it is already being destroyed.
        if (m_list.value(key) == d)
            m_list.remove(key);
    });
}

// Takes ownership of fresh. If its key is already listed, fresh is deleted, so callers must go on
// with the returned pointer.
ArtNetDestination *ArtNetController::listOrReuse(ArtNetDestination *fresh)
{
    if (ArtNetDestination *held = m_list.value(fresh->key())) {
        delete fresh;
        return held;
    }
    listEntry(fresh);
    return fresh;
}

// Existing entries are reused, so pointers held elsewhere survive a rescan. Adapters A and B give
// localhost plus a broadcast and a unicast entry each; the default becomes A's broadcast, or
// localhost when there is no adapter.
void ArtNetController::rescanAdapters()
{
    const QList<QHostAddress> adapters = kovra::artnet::adapterAddresses();
    auto *local = new ArtNetDestination;
    setAdapterEntry(local, QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHost));
    ArtNetDestination *localhost = listOrReuse(local);
    m_default = nullptr;
    for (const QHostAddress &a : adapters) {
        auto *bc = new ArtNetDestination;
        setAdapterEntry(bc, a, QHostAddress(QHostAddress::Broadcast));
        ArtNetDestination *broadcast = listOrReuse(bc);
        if (!m_default)
            m_default = broadcast;
        auto *uc = new ArtNetDestination;
        setAdapterEntry(uc, a, QHostAddress(QHostAddress::AnyIPv4));
        listOrReuse(uc);
    }
    if (!m_default)
        m_default = localhost;
    for (ArtNetDestination *d : qAsConst(m_list))
        if (d->isAdapterEntry)
            updateTexts(d);
    emit destinationsListChanged();
}

ArtNetDestination *ArtNetController::findEntry(quint64 key) const { return m_list.value(key); }

// Gives one entry per usable output port, or a single entry for a node without ports. The result
// can be empty, and the caller owns the entries until it lists or deletes them.
QList<ArtNetDestination *> ArtNetController::makeNodeEntries(ArtNetNode *node)
{
    QList<ArtNetDestination *> out;
    if (node->ports.isEmpty()) {
        auto *d = new ArtNetDestination;
        setFromNode(d, node, -1);
        out << d;
        return out;
    }
    for (int i = 0; i < node->ports.size(); ++i) {
        auto *d = new ArtNetDestination;
        if (setFromNode(d, node, i))
            out << d;
        else
            delete d;
    }
    return out;
}

void ArtNetController::addNodeEntry(ArtNetDestination *entry)
{
    const quint64 key = entry->key();
    if (ArtNetDestination *other = m_list.value(key); other && other != entry)
        unlist(key, other); // it leaves the list, whoever holds it keeps it
    listEntry(entry);
    qCDebug(lcMsg).noquote() << "New Art-Net node was discovered:" << entry->listText << " mac:" << entry->nodeMAC
                             << " ip:" << entry->address.toString() << " port/unit:" << entry->artnetPort;
    // Custom destinations that were made from this key, or are waiting for it, are attached to the
    // new entry. The parent test keeps those already attached from signalling again.
    for (ArtNetDestination *c : qAsConst(m_custom)) {
        if ((c->parentHash == key || c->wantedParentKey == key) && c->parent != entry) {
            c->parent = entry;
            c->parentHash = key;
            c->wantedParentKey = 0;
            emit c->destinationChanged();
        }
    }
}

void ArtNetController::newNodeFound(const QString &mac)
{
    qDebug().noquote() << "ArtNetController::newNodeFound:" << mac;
    ArtNetNode *node = m_observer->lockNode(mac);
    if (!node) {
        // The unlock is needed after a failed lookup too, since each lockNode call is paired with
        // one unlockNodes.
        m_observer->unlockNodes();
        return;
    }
    // The node is back, so it must no longer count towards the gone nodes that pruneGone drops.
    m_goneOrder.removeOne(mac);
    qDebug().noquote() << node->describe();
    for (ArtNetDestination *e : makeNodeEntries(node))
        addNodeEntry(e);
    m_observer->unlockNodes();
    scheduleRefresh();
}

void ArtNetController::nodeChanged(const QString &mac)
{
    // A set, so many reports from one node within a batch cost one update.
    m_pendingChanges.insert(mac);
    scheduleRefresh();
}

// `current` is the caller's copy of the node's listed entries, and matches are taken out of it. If
// it holds keys K1 and K2 and the node now yields K1 and K3, K1 is updated in place, K3 is listed,
// and K2 is left over and unlisted.
void ArtNetController::updateNode(const QString &mac, QMap<quint64, ArtNetDestination *> current)
{
    ArtNetNode *node = m_observer->lockNode(mac);
    if (!node) {
        m_observer->unlockNodes();
        return;
    }
    for (ArtNetDestination *fresh : makeNodeEntries(node)) {
        const quint64 key = fresh->key();
        if (ArtNetDestination *held = current.take(key)) {
            // The listed object is refreshed rather than replaced, so its users keep their
            // pointer. The port was just accepted for fresh under the same lock, so it is accepted
            // again here.
            setFromNode(held, node, fresh->artnetPort);
            emit held->destinationChanged();
            fresh->deleteLater();
        } else {
            if (ArtNetDestination *other = m_list.value(key))
                unlist(key, other);
            listEntry(fresh);
        }
    }
    for (auto it = current.constBegin(); it != current.constEnd(); ++it)
        if (m_list.value(it.key()) == it.value())
            unlist(it.key(), it.value());
    m_observer->unlockNodes();
}

void ArtNetController::oldNodeGone(const QString &mac)
{
    // Kept in order of loss without duplicates, so pruneGone can drop the oldest first.
    if (!m_goneOrder.contains(mac))
        m_goneOrder.append(mac);
    scheduleRefresh();
}

void ArtNetController::scheduleRefresh()
{
    // A running timer is not restarted; otherwise a steady stream of news could postpone the
    // refresh without end.
    if (!m_batch.isActive())
        m_batch.start();
}

// One pass over the list for all the news of a batch: under a flood the
// main thread does work per batch, not per datagram.
void ArtNetController::applyNodeChanges()
{
    if (!m_pendingChanges.isEmpty()) {
        QHash<QString, QMap<quint64, ArtNetDestination *>> byMac;
        // Groups the affected entries by MAC in a single walk, so updateNode need not search the
        // whole list for each node. Adapter entries also carry a MAC and must be kept out.
        for (auto it = m_list.constBegin(); it != m_list.constEnd(); ++it)
            if (!it.value()->isAdapterEntry && m_pendingChanges.contains(it.value()->nodeMAC))
                byMac[it.value()->nodeMAC].insert(it.key(), it.value());
        // Emptied before the work starts, so a change recorded during the updates stays for the
        // next batch.
        const QSet<QString> changed = std::exchange(m_pendingChanges, {});
        for (const QString &mac : changed)
            updateNode(mac, byMac.value(mac));
    }
    pruneGone();
    refreshAll();
}

// Keeps the entries of the latest kKeptGoneNodes lost nodes. Two nodes over the limit means the
// two that were lost first are considered for removal.
void ArtNetController::pruneGone()
{
    if (m_goneOrder.size() <= kKeptGoneNodes)
        return;
    QSet<QString> dropped;
    while (m_goneOrder.size() > kKeptGoneNodes)
        dropped.insert(m_goneOrder.takeFirst());
    // A node that answered again keeps its entries.
    for (auto it = dropped.begin(); it != dropped.end();) {
        const bool back = m_observer->lockNode(*it) != nullptr;
        m_observer->unlockNodes();
        it = back ? dropped.erase(it) : std::next(it);
    }
    // Collected first, because unlist removes from m_list and would disturb the iteration.
    QList<QPair<quint64, ArtNetDestination *>> leaving;
    for (auto it = m_list.constBegin(); it != m_list.constEnd(); ++it) {
        ArtNetDestination *d = it.value();
        // An entry something still uses stays, with its not-found texts.
        if (!d->isAdapterEntry && dropped.contains(d->nodeMAC) && !inUse(d))
            leaving << qMakePair(it.key(), d);
    }
    for (const auto &l : qAsConst(leaving))
        unlist(l.first, l.second);
}

bool ArtNetController::inUse(ArtNetDestination *d) const
{
    if (d == m_default || d->isReferenced())
        return true;
    // Custom destinations can refer to an entry by key as well as by pointer, so both are checked.
    const quint64 key = d->key();
    for (ArtNetDestination *c : m_custom)
        if (c->parent == d || c->parentHash == key || c->wantedParentKey == key)
            return true;
    return false;
}

void ArtNetController::unlist(quint64 key, ArtNetDestination *d)
{
    if (m_list.value(key) == d)
        m_list.remove(key);
    // Deletion waits for the event loop, so callers further up may still touch d. An entry in use
    // is left alive outside the list.
    if (!inUse(d))
        d->deleteLater();
}

void ArtNetController::refreshAll()
{
    for (ArtNetDestination *d : qAsConst(m_list))
        updateTexts(d);
    emit destinationsListChanged();
}

void ArtNetController::registerDestination(ArtNetDestination *d)
{
    if (d->isCustom) {
        // A second registration would connect the destroyed handler again.
        if (m_custom.contains(d))
            return;
        m_custom.insert(d);
        connect(d, &QObject::destroyed, this, [this, d] { m_custom.remove(d); });
        return;
    }
    // When the key is taken, the entry already listed stays and d is not added.
    if (!m_list.contains(d->key()))
        listEntry(d);
}

void ArtNetController::releaseDestinations()
{
    // Works on a copy with the set already cleared, since each deletion fires the handler that
    // removes from m_custom.
    const QList<ArtNetDestination *> custom = m_custom.values();
    m_custom.clear();
    for (ArtNetDestination *d : custom)
        if (!d->QObject::parent()) // children go with their entry
            delete d;
    // Deleting an entry frees the custom copies made from it as well.
    const QList<QPointer<ArtNetDestination>> all = [this] {
        // Deleting one entry can destroy others in this list; their QPointers turn null, and
        // deleting null does nothing.
        QList<QPointer<ArtNetDestination>> out;
        for (ArtNetDestination *d : qAsConst(m_list))
            out << d;
        return out;
    }();
    m_list.clear();
    for (const QPointer<ArtNetDestination> &d : all)
        delete d.data();
    m_default = nullptr;
}

// A known node takes precedence, then adapter entries, then custom ones; what remains is a node
// that no longer answers to its MAC. The node lock is held throughout because the texts read the
// node's fields.
void ArtNetController::updateTexts(ArtNetDestination *d)
{
    ArtNetNode *node = m_observer->lockNode(d->nodeMAC);
    d->nodeNotFound = false;
    const QString net = QString::number(d->net());
    const QString sub = QString::number(d->subUniverse());
    const QString addr = d->address.toString();
    const bool broadcast = d->address == QHostAddress(QHostAddress::Broadcast);
    const QString eth = d->ethernetAdapter.toString();
    // Ports count from 0 inside and from 1 in the texts: artnetPort 0 becomes ":1", and -1 gives
    // no suffix.
    const QString suffix = d->artnetPort < 0 ? QString() : QStringLiteral(":%1").arg(d->artnetPort + 1);
    if (node) {
        d->listText = node->ports.size() < 2
            ? QStringLiteral("%1 [%2]").arg(node->shortName, d->nodeMAC)
            : QStringLiteral("%1:%2 [%3]").arg(node->shortName).arg(d->artnetPort + 1).arg(d->nodeMAC);
        d->shortText = QStringLiteral("%3%4 %1|%2").arg(net, sub, addr, suffix);
        d->title = QStringLiteral("Art-Net node '%3', net:%1, sub-universe:%2").arg(net, sub, node->shortName);
    } else if (d->isAdapterEntry) {
        if (broadcast)
            d->listText = QStringLiteral("Broadcast [eth:%1]").arg(eth);
        else if (d->ethernetAdapter == QHostAddress(QHostAddress::LocalHost))
            d->listText = QStringLiteral("Localhost [eth:%1]").arg(eth);
        else
            d->listText = QStringLiteral("Unicast [eth:%1]").arg(eth);
        d->shortText.clear();
        d->title.clear();
    } else if (d->isCustom && broadcast) {
        d->listText = QStringLiteral("Broadcast [eth:%1]").arg(eth);
        d->shortText = QStringLiteral("Broadcast %2|%3").arg(net, sub);
        d->title = QStringLiteral("Broadcast[%1]-> net:%2, sub-universe:%3").arg(eth, net, sub);
    } else if (d->isCustom) {
        d->listText = QStringLiteral("Unicast to %1").arg(addr);
        d->shortText = QStringLiteral("%1 %2|%3").arg(addr, net, sub);
        d->title = QStringLiteral("Art-Net node IP:%1, net:%2, sub-universe:%3").arg(addr, net, sub);
    } else {
        d->listText = QStringLiteral("Node not found [%1]").arg(d->nodeMAC);
        d->shortText = QStringLiteral("!N/A! %1 %2|%3").arg(addr, net, sub);
        d->title = d->listText;
        // Cleared at the start of each call, so the mark disappears on the first refresh after the
        // node is found again.
        d->nodeNotFound = true;
    }
    m_observer->unlockNodes();
}
