/*
 * Lets a project hold several named states of the same elements and switch between them. The live
 * elements belong to the current snapshot, whose stored data may lag behind them until
 * saveSnapshot() runs. Selecting another one therefore saves the elements into the snapshot being
 * left, then rewrites them in place from the data of the chosen one. Hidden snapshots stay in the
 * map, where createSnapshot() can revive them, but are not written with the project.
 * storeSnapshots() and restoreSnapshots() carry the list through the current property group as two
 * maps, one of snapshots and one of positions.
 */
#include "project/projectsnapshot.h"

#include <QMutexLocker>
#include <QStringList>
#include <memory>

#include "core/datastream.h"
#include "core/msglog.h"
#include "core/streamcount.h"
#include "geometry/element.h"
#include "project/elementkinds.h"
#include "project/project.h"
#include "project/projectfile.h"

namespace {

const QString kSnapshotsKey = QStringLiteral("SNAPSHOTS");
const QString kSnapshotsOrderKey = QStringLiteral("SNAPSHOTS_ORDER");
const QString kBaseName = QStringLiteral("Base");
constexpr int kFirstUnorderedPosition = 100000;

// Smallest encodings, to bound counts read from a file: key and id (16 each),
// name, owner, version, data; and a key with its position.
constexpr qint64 kMinSnapshotEntry = 16 + 16 + 4 + 16 + 4 + 4;
constexpr qint64 kMinOrderEntry = 16 + 4;
// Type, id, and at least the element header's length.
constexpr qint64 kMinElementRecord = 2 + 4 + 4;

// Qt writes maps from the greatest key to the smallest; readers take the
// count and that many entries.
template <typename V>
QByteArray writeMap(const QMap<QUuid, V> &map)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kovra::pinStreamVersion(out);
    out << map;
    return bytes;
}

// All or nothing: a failure at any entry gives an empty map, which the caller cannot tell from a
// stored empty one.
template <typename V>
QMap<QUuid, V> readMap(const QByteArray &bytes, qint64 minEntry)
{
    QMap<QUuid, V> map;
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    quint32 n = 0;
    if (!kovra::readCount(in, n, minEntry))
        return {};
    for (quint32 i = 0; i < n; ++i) {
        QUuid key;
        V value;
        in >> key >> value;
        if (in.status() != QDataStream::Ok)
            return {};
        map.insert(key, value);
    }
    return map;
}

// Walks snapshot data record by record. Answers false when the data does not
// read to its end cleanly.
template <typename F>
bool walkSnapshotData(const QByteArray &data, F &&perRecord)
{
    // A snapshot that was never saved has no data; that counts as readable, and loading it changes
    // no element.
    if (data.isEmpty())
        return true;
    QDataStream in(data);
    kovra::pinStreamVersion(in);
    qint32 version = 0;
    qint32 count = 0;
    in >> version >> count;
    // The sign is tested before the cast, since -1 would turn into 4294967295.
    if (in.status() != QDataStream::Ok || count < 0 || !kovra::countFits(in, quint32(count), kMinElementRecord))
        return false;
    for (qint32 i = 0; i < count; ++i) {
        qint16 type = 0;
        qint32 id = 0;
        in >> type >> id;
        // Types are written as qint16 and cast back here, so 40000 is stored as -25536 and comes
        // out as 40000 again. The callback must consume exactly the record's body, or the next
        // type and id are read from the wrong place.
        if (in.status() != QDataStream::Ok || !perRecord(quint16(type), id, in, version))
            return false;
        if (in.status() != QDataStream::Ok)
            return false;
    }
    return true;
}

// Reads a record into an element made for the purpose and drops it, so that
// the records after it stay aligned.
bool skipRecord(WorkContext *scratch, quint16 type, QDataStream &in, int version)
{
    const kovra::QuietRecordNumbers quiet;
    std::unique_ptr<Element> e(Project::createElement(scratch, type, in, version));
    // Without an element nothing has consumed the body, so the walk cannot go on to the next
    // record.
    return e != nullptr;
}

} // namespace

// Position and the hidden flag are not part of the record: positions travel in the order map, and
// hidden snapshots are left out by storeSnapshots(). A change of fields here must also be made in
// the reader and in kMinSnapshotEntry.
QDataStream &operator<<(QDataStream &out, const ProjectSnapshot &s)
{
    return out << s.id << s.name << s.owner << s.version << s.data;
}

QDataStream &operator>>(QDataStream &in, ProjectSnapshot &s)
{
    return in >> s.id >> s.name >> s.owner >> s.version >> s.data;
}

QByteArray writeSnapshotMap(const QMap<QUuid, ProjectSnapshot> &map) { return writeMap(map); }
QMap<QUuid, ProjectSnapshot> readSnapshotMap(const QByteArray &bytes)
{
    return readMap<ProjectSnapshot>(bytes, kMinSnapshotEntry);
}
QByteArray writeSnapshotOrder(const QMap<QUuid, int> &order) { return writeMap(order); }
QMap<QUuid, int> readSnapshotOrder(const QByteArray &bytes) { return readMap<int>(bytes, kMinOrderEntry); }

// Project members ------------------------------------------------------------

QByteArray Project::snapshotData() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kovra::pinStreamVersion(out);
    const QList<Element *> all = orderedElements(false);
    // Version and count, then type, id and body for each element: the order walkSnapshotData()
    // reads them in.
    out << qint32(ProjectSnapshot::kRecordVersion) << qint32(all.size());
    for (const Element *e : all) {
        out << qint16(e->objectType()) << qint32(e->id());
        e->save(out);
    }
    return bytes;
}

void Project::createSnapshot(const QString &name, const QUuid &id, const QUuid &owner)
{
    if (name.isEmpty())
        return;
    // A hidden snapshot of the same name is revived first, with its data and position, under the
    // new id and owner. A hidden "Cam(offline)" matches the name "Cam".
    for (auto it = m_snapshotMap.begin(); it != m_snapshotMap.end(); ++it) {
        if (!it->hidden || QString(it->name).remove(QStringLiteral("(offline)")) != name)
            continue;
        // Copied because erase() ends the entry; the map is keyed by id, so a new id needs a new
        // entry.
        ProjectSnapshot revived = *it;
        revived.hidden = false;
        revived.id = id;
        revived.owner = owner;
        m_snapshotMap.erase(it);
        m_snapshotMap.insert(id, revived);
        selectSnapshot(id);
        kMsg() << "Restore snapshot by name:" << name << " [" << id << "]";
        return;
    }
    auto known = m_snapshotMap.find(id);
    if (known != m_snapshotMap.end() && known->hidden) {
        known->hidden = false;
        known->name = name;
        selectSnapshot(id);
        kMsg() << "Restore snapshot by id:" << name << " [" << id << "]";
        return;
    }
    kMsg() << "Create snapshot:" << name << " [" << id << "]";
    ProjectSnapshot s;
    s.id = id;
    s.name = name;
    s.owner = owner;
    // Drawn from the element id counter, which grows with each use, so a later snapshot sorts
    // after an earlier one.
    s.position = m_nextElementId++;
    m_snapshotMap.insert(id, s);
    // The snapshot being left keeps the present elements; the new one gets
    // its data when it is left in turn.
    saveSnapshot(m_currentSnapshot);
    m_currentSnapshot = id;
    // The elements stay as they are, as the new snapshot starts from them, so projectChanged is
    // not sent.
    emit snapshotChanged();
}

void Project::selectSnapshot(const QUuid &id)
{
    if (id == m_currentSnapshot || !m_snapshotMap.contains(id))
        return;
    kMsg() << "Select snapshot: " << id << " current:" << m_currentSnapshot;
    // Must come before the load, which overwrites the elements this snapshot still needs to keep.
    saveSnapshot(m_currentSnapshot);
    m_currentSnapshot = id;
    loadSnapshot(id);
    emit snapshotChanged();
    emit projectChanged();
    emit currentPrimitiveChanged();
}

void Project::saveSnapshot(const QUuid &id)
{
    auto it = m_snapshotMap.find(id);
    if (it == m_snapshotMap.end())
        return;
    it->data = snapshotData();
    kMsg() << "Save snapshot " << id << " size:" << it->data.size();
}

void Project::loadSnapshot(const QUuid &id)
{
    auto it = m_snapshotMap.constFind(id);
    if (it == m_snapshotMap.constEnd()) {
        kWarn() << "Snapshot " << id << " is not found!";
        return;
    }
    const QByteArray data = it->data;
    kMsg() << "Load snapshot " << id << " size:" << data.size();
    std::unique_ptr<WorkContext> scratch = projectfile::scratchContext();
    // Applied only once it reads to its end, so that damaged data never
    // leaves the elements half rewritten.
    const bool readable = walkSnapshotData(data, [&](quint16 type, qint32, QDataStream &in, int version) {
        return skipRecord(scratch.get(), type, in, version);
    });
    if (!readable) {
        kWarn() << "Snapshot " << id << " holds damaged data; the elements are kept as they are.";
        return;
    }
    // Held until the function returns, so it covers both the rewriting and updateOrder(); the
    // trial pass above runs without it. With a null mutex the locker does nothing.
    QMutexLocker lock(m_workContext ? m_workContext->renderMutex() : nullptr);
    walkSnapshotData(data, [&](quint16 type, qint32 elementId, QDataStream &in, int version) {
        // Records find their element by id and type. An element deleted since the save is not made
        // again: its record is read and dropped so that the next one lines up. Elements the data
        // does not mention keep their state.
        Element *e = element(elementId);
        if (e && e->objectType() == type) {
            e->restore(in, version, false);
            return true;
        }
        return skipRecord(scratch.get(), type, in, version);
    });
    updateOrder();
}

void Project::hideSnapshot(const QUuid &id)
{
    auto it = m_snapshotMap.find(id);
    if (it == m_snapshotMap.end())
        return;
    if (id == m_currentSnapshot) {
        // Saved first so that createSnapshot() can later bring the snapshot back as it was when
        // hidden.
        saveSnapshot(id);
        m_currentSnapshot = QUuid();
        loadSnapshot(QUuid());
        emit projectChanged();
        emit currentPrimitiveChanged();
    }
    kMsg() << "Hide snapshot:" << id;
    m_snapshotMap[id].hidden = true;
    emit snapshotChanged();
}

void Project::deleteSnapshot(const QUuid &id)
{
    if (!m_snapshotMap.contains(id))
        return;
    // Unlike hiding, nothing is saved, because the entry and its data are about to go.
    if (id == m_currentSnapshot) {
        m_currentSnapshot = QUuid();
        loadSnapshot(QUuid());
        emit projectChanged();
        emit currentPrimitiveChanged();
    }
    kMsg() << "Delete snapshot:" << id;
    m_snapshotMap.remove(id);
    emit snapshotChanged();
}

void Project::renameSnapshot(const QUuid &id, const QString &name)
{
    auto it = m_snapshotMap.find(id);
    if (it == m_snapshotMap.end() || it->name == name)
        return;
    it->name = name;
    emit snapshotChanged();
}

// Ignores case, so "base" finds "Base". Hidden snapshots do not count, which leaves their names
// free to be used and revived.
bool Project::hasSnapshotNamed(const QString &name) const
{
    for (const ProjectSnapshot &s : m_snapshotMap)
        if (!s.hidden && s.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QMap<int, ProjectSnapshot> Project::snapshots() const
{
    QMap<int, ProjectSnapshot> out;
    // insertMulti keeps snapshots that share a position; a plain insert would lose all but the
    // last.
    for (const ProjectSnapshot &s : m_snapshotMap)
        if (!s.hidden)
            out.insertMulti(s.position, s);
    return out;
}

QString Project::currentSnapshotName() const
{
    // The network switch is read from the null id's group, whichever group is current. A missing
    // group or entry counts as off.
    const PropertyGroup *local = m_properties.group(QUuid());
    const bool network = local && local->values.value(QStringLiteral("NETWORK_ENABLE")).toBool();
    if (network && m_currentSnapshot.isNull())
        return QStringLiteral("Local");
    return m_snapshotMap.value(m_currentSnapshot).name;
}

void Project::resetSnapshots()
{
    m_snapshotMap.clear();
    // Set before the call below, so that the save inside createSnapshot() puts the present
    // elements into the new base snapshot.
    m_currentSnapshot = QUuid();
    createSnapshot(kBaseName, QUuid(), QUuid());
}

// Data goes out as last saved; the current snapshot is not refreshed from the elements here.
void Project::storeSnapshots()
{
    QMap<QUuid, ProjectSnapshot> visible;
    QMap<QUuid, int> order;
    for (const ProjectSnapshot &s : qAsConst(m_snapshotMap)) {
        if (s.hidden)
            continue;
        visible.insert(s.id, s);
        order.insert(s.id, s.position);
    }
    // The lists live in the current group, so restoreSnapshots() finds them only with the same
    // owner current.
    PropertyGroup *g = m_properties.current();
    g->datas.insert(kSnapshotsKey, writeSnapshotMap(visible));
    g->datas.insert(kSnapshotsOrderKey, writeSnapshotOrder(order));
}

void Project::restoreSnapshots()
{
    const PropertyGroup *g = m_properties.current();
    if (!g->datas.contains(kSnapshotsKey)) {
        resetSnapshots();
        return;
    }
    // A missing or unreadable order gives an empty map, and the positions are then made up below.
    const QMap<QUuid, int> order = readSnapshotOrder(g->datas.value(kSnapshotsOrderKey));
    const QMap<QUuid, ProjectSnapshot> read = readSnapshotMap(g->datas.value(kSnapshotsKey));
    m_snapshotMap.clear();
    // With no order stored, the null id gets 0 and two others get 100000 and 100001, in the order
    // of their ids.
    int unordered = kFirstUnorderedPosition;
    for (auto it = read.constBegin(); it != read.constEnd(); ++it) {
        ProjectSnapshot s = it.value();
        s.hidden = false;
        if (order.contains(it.key()))
            s.position = order.value(it.key());
        else
            s.position = it.key().isNull() ? 0 : unordered++;
        m_snapshotMap.insert(it.key(), s);
    }
    // A list that lost the current snapshot, or every snapshot, falls back
    // to the base one: the elements must belong to some snapshot.
    if (!m_snapshotMap.contains(m_currentSnapshot)) {
        // Changes which snapshot is current without loading its data, so the elements stay as they
        // are. If the base one is missing too, createSnapshot() makes it and saves the present
        // elements into it.
        m_currentSnapshot = QUuid();
        if (!m_snapshotMap.contains(QUuid()))
            createSnapshot(kBaseName, QUuid(), QUuid());
    }
    QStringList names;
    for (const ProjectSnapshot &s : qAsConst(m_snapshotMap))
        names << QStringLiteral("%1 [%2]").arg(s.name, s.id.toString());
    kMsg() << "Restored snapshots in the project:" << names;
}
