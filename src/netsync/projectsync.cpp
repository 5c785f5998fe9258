/*
 * Keeps the slaves' projects in step with the master's. On the master, changed elements are
 * collected and sent on a 50 ms tick to the slave whose snapshot is current, while a whole-project
 * change starts a 500 ms timer after which the project goes out to the known entities. On a slave,
 * projects and edits are accepted from the master alone, and a received project is checked and
 * then loaded once the console is cleared. Writers and readers share pinned streams, so fields
 * must be read in the order they were written. A switch of role swaps one set of connections for
 * the other.
 */
#include "netsync/projectsync.h"

#include <QDataStream>
#include <QHostAddress>
#include <QLineEdit>
#include <QSet>
#include <QSize>
#include <memory>

#include "console/mediamanagerform.h"
#include "control/operatesystemcontroller.h"
#include "core/datastream.h"
#include "render/canvas/canvas.h"
#include "core/msglog.h"
#include "core/streamcount.h"
#include "geometry/element.h"
#include "network/kovranetworkcontroller.h"
#include "core/networkcommand.h"
#include "outputs/outputwindowhookup.h"
#include "outputs/screenwindow2.h"
#include "params/widgets/multiselectordialog.h"
#include "project/lostmediadialog.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "core/workcontext.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"

using kovra::KovraNetworkController;
using kovra::NetworkCommand;
using kovra::NetworkSlaveInfo;

namespace {

// Leads the element and source edits, ahead of the project UUID. The receiver passes it on to
// restore() as the version the items were written in.
constexpr qint32 kPayloadVersion = 0x20301;

// The project's identity is the master's: a slave works on a group of its
// own, which has none.
QUuid projectUuid(Project *project)
{
    // The null group is named outright instead of reading the current one, because
    // propertiesRestored() makes a slave's own group current.
    const QVariant id = project->properties().group(QUuid()).values.value(QStringLiteral("UUID"));
    // The value may be held as a UUID or as text. A missing value or text that is no UUID gives a
    // null UUID.
    return id.userType() == QMetaType::QUuid ? id.toUuid() : QUuid::fromString(id.toString());
}

// Reads a count and that many items of at least `minItemBytes` each, every
// one by `readItem`: false, with no items, when any of it does not read.
template <typename Items, typename ReadItem>
bool readItems(QDataStream &in, qint64 minItemBytes, Items &items, ReadItem readItem)
{
    quint32 count = 0;
    // The status is tested before each item, so a stream that fails midway ends the loop at once
    // instead of filling the list with default items up to the count.
    if (kovra::readCount(in, count, minItemBytes))
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i)
            items << readItem(in);
    if (in.status() == QDataStream::Ok)
        return true;
    // Items read before the failure go too, so a caller never works on half a list.
    items.clear();
    return false;
}

// The same over a byte array. Bytes left after the last item are not looked at.
template <typename Items, typename ReadItem>
bool readItems(const QByteArray &bytes, qint64 minItemBytes, Items &items, ReadItem readItem)
{
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    return readItems(in, minItemBytes, items, readItem);
}

// A payload written by `write` on a pinned stream.
template <typename Write>
QByteArray payloadOf(Write write)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // Pinned before the first write: the encoding of Qt types depends on the stream version, and
    // the readers pin theirs the same way.
    kovra::pinStreamVersion(out);
    write(out);
    return payload;
}

// The names of the sources a slave is not bound to. No bytes, or bytes that do not read, give an
// empty set, which means bound to everything. A string takes at least its 4-byte length, so three
// names need 4 + 3 * 4 = 16 bytes or more.
QSet<QString> readSkipSet(const QByteArray &bytes)
{
    QSet<QString> set;
    if (!bytes.isEmpty())
        readItems(bytes, 4, set, [](QDataStream &in) {
            QString s;
            in >> s;
            return s;
        });
    return set;
}

using ReplaceList = QList<QPair<QString, QString>>;

// Pairs of a lost path and its replacement, oldest first. The minimum of 8 bytes is two string
// lengths of 4. Bytes that do not read give an empty list.
ReplaceList readPairs(const QByteArray &bytes)
{
    ReplaceList pairs;
    if (!bytes.isEmpty())
        readItems(bytes, 8, pairs, [](QDataStream &in) {
            QString a, b;
            in >> a >> b;
            return qMakePair(a, b);
        });
    return pairs;
}

} // namespace

ProjectSync::ProjectSync(WorkContext *context) : m_context(context)
{
    // Each start() while the timer runs begins the wait again: changes at 0, 200 and 400 ms give
    // one send at 900 ms.
    m_projectTimer.setInterval(500);
    m_projectTimer.setSingleShot(true);
    connect(&m_projectTimer, &QTimer::timeout, this, &ProjectSync::sendProject);
    // Repeats, unlike the project timer, and runs only between networkEnabled() as master and the
    // loss of that role.
    m_eventsTimer.setInterval(50);
    connect(&m_eventsTimer, &QTimer::timeout, this, &ProjectSync::sendEvents);

    KovraNetworkController *net = network();
    // Queued, so these handlers run from the event loop: a switch made by setEnabled() in
    // loadedProject() is handled after that function has also put the loaded slave list in place.
    connect(net, &KovraNetworkController::networkChanged, this, &ProjectSync::networkChanged, Qt::QueuedConnection);
    connect(net, &KovraNetworkController::networkEnabled, this, &ProjectSync::networkEnabled, Qt::QueuedConnection);
    connect(net, &KovraNetworkController::networkDisabled, this, &ProjectSync::networkDisabled,
            Qt::QueuedConnection);
    Project *project = m_context->project();
    connect(project, &Project::projectStartSave, this, &ProjectSync::savingProject);
    connect(project, &Project::newProjectLoaded, this, &ProjectSync::loadedProject);

    // The hooks are set once and outlive changes of role, so those that send ask for the role at
    // the time of the call.
    WorkContext::NetworkSyncHooks hooks;
    // Only an enabled master sends.
    auto onMaster = [this] { return network()->isEnabled() && network()->isMaster(); };
    hooks.sendProject = [this, onMaster] {
        if (onMaster())
            sendProject();
    };
    hooks.sendProjectData = [this, onMaster](const QUuid &client) {
        if (onMaster())
            sendProjectData(client);
    };
    hooks.sendCursor = [this, onMaster] {
        if (!onMaster())
            return;
        if (auto *canvas = qobject_cast<Canvas *>(m_context->canvas()))
            sendCursor(canvas->pointerPosition());
    };
    // Not tied to the role: the dialog edits the project's properties, and sendProject() returns
    // by itself when this side does not replicate as master.
    hooks.selectNetworkBind = [this](const QString &source) { selectNetworkBindForSource(source); };
    m_context->setNetworkSyncHooks(hooks);
}

ProjectSync::~ProjectSync()
{
    // The hooks capture this object, so they have to leave the context before it is gone. The
    // context must therefore outlive it.
    m_context->setNetworkSyncHooks({});
}

KovraNetworkController *ProjectSync::network() const
{
    return KovraNetworkController::instance();
}

bool ProjectSync::fromMaster(const QUuid &sender) const
{
    // The null test matters while no master is known: a message with a null sender would otherwise
    // match a null master.
    const QUuid master = network()->masterId();
    return !master.isNull() && sender == master;
}

bool ProjectSync::inSlaveTable(const QUuid &sender) const
{
    // A slave that is in the table counts whether or not it is connected at the moment.
    return network()->slaves().contains(sender);
}

QString ProjectSync::slaveDisplayName(const NetworkSlaveInfo &slave)
{
    // A slave "left" that is away reads "left(offline)". The bind dialog recognises its rows by
    // this text, so both passes over the slaves must build it the same way.
    return slave.connected ? slave.name : slave.name + QStringLiteral("(offline)");
}

// ---------------------------------------------------------------- roles

void ProjectSync::networkEnabled()
{
    KovraNetworkController *net = network();
    // networkChanged() calls this again when the role flips without a disable in between, so the
    // steps below have to stand being repeated.
    m_replicationEnabled = true;
    // The role this side is wired for, which networkChanged() compares with the controller's.
    m_replicationMaster = net->isMaster();
    // Both roles can be asked to flash. The guard keeps one connection across role flips; a second
    // would flash the window twice for one command.
    if (!m_flashConnection)
        m_flashConnection = connect(net->command(kovra::CmdFlashOutput), &NetworkCommand::doit, this,
                                    &ProjectSync::flashOutput, Qt::QueuedConnection);
    if (m_replicationMaster) {
        kMsg() << "ProjectSync::networkChanged: is Master";
        disconnectSlaveSide();
        connectMasterSide();
        Project *project = m_context->project();
        // The present state is kept under the null snapshot, which is then selected, so
        // replication begins on the master's own view and not on one slave's.
        project->saveSnapshot(QUuid());
        project->selectSnapshot(QUuid());
        syncSlaveSnapshots();
        // A slave can answer the attach before this side is connected (the
        // switch reaches it queued): its notice went by unheard.
        const QHash<QUuid, NetworkSlaveInfo> slaves = net->slaves();
        for (auto it = slaves.cbegin(); it != slaves.cend(); ++it)
            if (it->connected)
                slaveAttached(it.key());
        m_eventsTimer.start();
    } else {
        kMsg() << "ProjectSync::networkChanged: is Slave";
        m_eventsTimer.stop();
        disconnectMasterSide();
        connectSlaveSide();
    }
}

void ProjectSync::networkDisabled()
{
    kMsg() << "ProjectSync::networkChanged: is Disable:" << network()->isMaster();
    // Cleared first: a networkChanged() still in the queue then returns without wiring or syncing
    // anything.
    m_replicationEnabled = false;
    m_eventsTimer.stop();
    disconnect(m_flashConnection);
    // Emptied as well as disconnected, since networkEnabled() connects again only when this handle
    // is empty.
    m_flashConnection = {};
    disconnectMasterSide();
    disconnectSlaveSide();
    Project *project = m_context->project();
    // The current snapshot may be a slave's, so the view goes back to the null one now that no
    // slave is served.
    project->saveSnapshot(QUuid());
    project->selectSnapshot(QUuid());
}

void ProjectSync::networkChanged()
{
    kMsg() << "ProjectSync::networkChanged()";
    if (!m_replicationEnabled)
        return;
    KovraNetworkController *net = network();
    // The role can change while the network stays enabled. The wiring is then rebuilt for the new
    // role before the snapshots are synced below.
    if (net->isMaster() != m_replicationMaster)
        networkEnabled();
    if (m_replicationEnabled && net->isEnabled() && net->isMaster())
        syncSlaveSnapshots();
}

void ProjectSync::connectMasterSide()
{
    // A filled list means the side is already wired. Connecting again would deliver every signal
    // twice.
    if (!m_masterConnections.isEmpty())
        return;
    KovraNetworkController *net = network();
    Project *project = m_context->project();
    auto &c = m_masterConnections;
    // Changes in progress and finished ones feed the same list of ids, which holds an element once
    // however many signals name it.
    c << connect(m_context, &WorkContext::elementsChanged, this, &ProjectSync::elementsChanged);
    c << connect(m_context, &WorkContext::elementsChanging, this, &ProjectSync::elementsChanged);
    // Starts the timer directly, so a burst of changes ends in one sendProject() after the last of
    // them.
    c << connect(project, &Project::projectChanged, &m_projectTimer, qOverload<>(&QTimer::start));
    c << connect(project, &Project::snapshotChanged, this, &ProjectSync::targetChanged);
    c << connect(project, &Project::overlayGfxChanged, this, &ProjectSync::sendOverlayGfx);
    if (SourcesFactory *factory = m_context->sourcesFactory())
        c << connect(factory, &SourcesFactory::sourcesChanged, &m_projectTimer, qOverload<>(&QTimer::start));
    // Entering show mode selects the null snapshot. targetChanged() then leaves no target, and
    // edits stop going to a single slave.
    c << connect(project, &Project::liveModeChanged, this, [project] {
        if (project->showMode())
            project->selectSnapshot(QUuid());
    });
    c << connect(OperateSystemController::instance(), &OperateSystemController::operatedItemChanged, this,
                 &ProjectSync::sendOSCData);
    c << connect(net, &KovraNetworkController::slaveAttached, this, &ProjectSync::slaveAttached,
                 Qt::QueuedConnection);
    c << connect(net->command(kovra::CmdRequestMediaReplace), &NetworkCommand::doit, this,
                 &ProjectSync::requestMediaReplaceArrived, Qt::QueuedConnection);
    c << connect(net->command(kovra::CmdRequestProjectData), &NetworkCommand::doit, this,
                 &ProjectSync::requestProjectDataArrived, Qt::QueuedConnection);
}

void ProjectSync::disconnectMasterSide()
{
    for (const QMetaObject::Connection &c : qAsConst(m_masterConnections))
        disconnect(c);
    m_masterConnections.clear();
    // A project send still waiting is dropped together with the role it was started under.
    m_projectTimer.stop();
}

void ProjectSync::connectSlaveSide()
{
    if (!m_slaveConnections.isEmpty())
        return;
    KovraNetworkController *net = network();
    // The receivers share one signature, sender and payload, so a command needs just its code and
    // its method here. Queued, they run from the event loop and not inside the network code's
    // emit.
    const auto slot = [&](quint16 code, void (ProjectSync::*receiver)(QUuid, QByteArray)) {
        m_slaveConnections << connect(net->command(code), &NetworkCommand::doit, this, receiver,
                                      Qt::QueuedConnection);
    };
    slot(kovra::CmdProject, &ProjectSync::projectArrived);
    slot(kovra::CmdElements, &ProjectSync::elementsArrived);
    slot(kovra::CmdSources, &ProjectSync::sourcesArrived);
    slot(kovra::CmdOscData, &ProjectSync::oscArrived);
    slot(kovra::CmdCursor, &ProjectSync::cursorArrived);
    slot(kovra::CmdOverlayGraphics, &ProjectSync::overlayGfxArrived);
}

void ProjectSync::disconnectSlaveSide()
{
    for (const QMetaObject::Connection &c : qAsConst(m_slaveConnections))
        disconnect(c);
    m_slaveConnections.clear();
}

void ProjectSync::targetChanged()
{
    // The id of a slave's snapshot is the slave's own UUID, as syncSlaveSnapshots() creates it, so
    // the current snapshot names the receiver of edits. It is null on the master's own snapshot,
    // and the per-slave senders then do nothing.
    m_target = m_context->project()->currentSnapshot();
}

// ---------------------------------------------------------------- master

void ProjectSync::sendProject()
{
    // Asked here as well as in the hook, because the timer and the bind dialog call this method
    // directly.
    if (!m_replicationEnabled || !m_replicationMaster)
        return;
    kMsg() << "SEND PROJECT to ALL clients";
    Project *project = m_context->project();
    // Brings the current snapshot up to date before the project is written, so the latest edits
    // are part of what is sent.
    project->saveSnapshot(project->currentSnapshot());
    // Serialized anew for each receiver, since the bytes depend on the machine they are saved for.
    for (const QUuid &id : network()->entitiesSnapshot())
        sendTo(id, kovra::CmdProject, serializeProjectFor(id), true);
}

void ProjectSync::sendProjectData(const QUuid &slave)
{
    kMsg() << "ProjectSync::sendProjectData";
    Project *project = m_context->project();
    // As in sendProject(), the current snapshot is stored first; otherwise the slave would get its
    // state from before the latest edits.
    project->saveSnapshot(project->currentSnapshot());
    sendTo(slave, kovra::CmdProject, serializeProjectFor(slave), false);
}

void ProjectSync::sendTo(const QUuid &target, quint16 code, const QByteArray &payload, bool reliable)
{
    KovraNetworkController *net = network();
    net->sendCommand(target, net->command(code), payload, reliable);
}

QByteArray ProjectSync::serializeProjectFor(const QUuid &slave)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::ReadWrite);
    kovra::pinStreamVersion(out);
    Project *project = m_context->project();
    // The target machine is state of the project and not an argument of save(). It must be set
    // back to null afterwards, or the next ordinary save would still be written for this slave.
    project->setSaveForMachine(slave);
    project->save(out, false);
    project->setSaveForMachine(QUuid());
    return bytes;
}

void ProjectSync::elementsChanged(QVector<Element *> changed)
{
    // Ids are kept instead of pointers, because an element may be deleted before the next tick.
    // One that changes ten times within 50 ms is listed once and sent in its latest state.
    for (Element *e : changed)
        if (e && !m_pendingElementIds.contains(e->id()))
            m_pendingElementIds.append(e->id());
}

void ProjectSync::sendEvents()
{
    // Without a target the ids stay in the list and go out once a slave's snapshot is selected.
    if (m_pendingElementIds.isEmpty() || m_target.isNull())
        return;
    Project *project = m_context->project();
    // Elements deleted since their change are left out here, before writing: the count precedes
    // the items and has to match them. With ids 4, 7 and 9 pending and 7 deleted, the count is 2.
    QList<Element *> found;
    for (int id : qAsConst(m_pendingElementIds))
        if (Element *e = project->element(id))
            found.append(e);
    const QByteArray payload = payloadOf([&](QDataStream &out) {
        out << kPayloadVersion << projectUuid(project) << qint32(found.size());
        for (Element *e : qAsConst(found)) {
            // Type and id take 2 + 4 = 6 bytes, the least size per element that elementsArrived()
            // reckons with.
            out << qint16(e->objectType()) << qint32(e->id());
            e->save(out);
        }
    });
    sendTo(m_target, kovra::CmdElements, payload, false);
    m_pendingElementIds.resize(0);
}

void ProjectSync::sendCursor(const QPointF &point)
{
    if (m_target.isNull())
        return;
    sendTo(m_target, kovra::CmdCursor, payloadOf([&](QDataStream &out) { out << point; }), false);
}

void ProjectSync::sendOverlayGfx()
{
    if (m_target.isNull())
        return;
    // The whole list goes out each time and replaces the slave's, so an empty list clears the
    // graphics there.
    const QVector<OverlayItem> &items = m_context->project()->overlayGraphics();
    const QByteArray payload = payloadOf([&](QDataStream &out) {
        out << qint32(items.size());
        for (const OverlayItem &item : items)
            out << qint32(item.kind) << item.first << item.second << item.color;
    });
    sendTo(m_target, kovra::CmdOverlayGraphics, payload, true);
}

void ProjectSync::sendOSCData(const QString &address)
{
    // The value is fetched at the time of sending. It goes to the slaves as a group, whichever
    // snapshot is selected.
    const QVariant value = OperateSystemController::instance()->value(address);
    const QByteArray payload = payloadOf([&](QDataStream &out) { out << address << value; });
    qDebug() << "sendOSCData:" << address << " value:" << value;
    KovraNetworkController *net = network();
    net->sendToSlaves(net->command(kovra::CmdOscData), payload, true);
}

void ProjectSync::sourcesChanged(QList<AreaSource *> changed)
{
    if (!m_target.isNull())
        sendSourcesData(m_target, changed);
}

void ProjectSync::sendSourcesData(const QUuid &slave, const QList<AreaSource *> &sources)
{
    const QByteArray payload = payloadOf([&](QDataStream &out) {
        out << kPayloadVersion << projectUuid(m_context->project());
        // Sources without references are left out. They are filtered before writing because the
        // count goes ahead of the items.
        QList<AreaSource *> written;
        for (AreaSource *s : sources)
            if (s && s->referenceCount() > 0)
                written.append(s);
        out << qint32(written.size());
        for (AreaSource *s : qAsConst(written)) {
            out << qint32(s->sourceType()) << s->key();
            s->store(out);
        }
    });
    qDebug() << "sendSourcesData";
    sendTo(slave, kovra::CmdSources, payload, false);
}

void ProjectSync::slaveAttached(QUuid slaveId)
{
    sendProjectData(slaveId);
    kMsg() << "Slave attached and the project is sended";
}

void ProjectSync::requestProjectDataArrived(QUuid senderId, QByteArray)
{
    // Answers requestProjectFromMaster(): a slave whose project UUID differs from that of an edit
    // asks for the whole project. Senders outside the slave table get no answer.
    if (!inSlaveTable(senderId))
        return;
    kMsg() << "requestProjectDataArrived from:" << senderId;
    sendProjectData(senderId);
}

void ProjectSync::flashOutput(QUuid, QByteArray)
{
    kMsg() << "ProjectSync::flashOutput";
    // existing() may give no clock, and its window may be of another class. In both cases nothing
    // flashes.
    VSyncBasedClockController *clock = VSyncBasedClockController::existing();
    if (auto *window = clock ? qobject_cast<ScreenWindow2 *>(clock->screenWindow()) : nullptr)
        window->flash();
}

// ---------------------------------------------------------------- per-slave

QByteArray ProjectSync::writeSlaveList(const QList<NetworkSlaveInfo> &slaves)
{
    // readSlaveList() takes the fields in this order, so the two must change together. Whether a
    // slave was connected is not stored.
    return payloadOf([&](QDataStream &out) {
        out << qint32(slaves.size());
        for (const NetworkSlaveInfo &s : slaves)
            out << s.name << s.uuid << s.macText
                << QByteArray(reinterpret_cast<const char *>(s.mac.data()), int(s.mac.size())) << s.address;
    });
}

QList<NetworkSlaveInfo> ProjectSync::readSlaveList(const QByteArray &bytes)
{
    // The minimum of 29 adds the 4-byte lengths of the name, the MAC text and the MAC bytes, 16
    // bytes of UUID and 1 byte for an address without a value: 4 + 16 + 4 + 4 + 1.
    QList<NetworkSlaveInfo> list;
    if (bytes.isEmpty())
        return list;
    // name, UUID, MAC text, MAC bytes and address take at least 29 bytes.
    const bool read = readItems(bytes, 29, list, [](QDataStream &in) {
        NetworkSlaveInfo s;
        QByteArray mac;
        in >> s.name >> s.uuid >> s.macText >> mac >> s.address;
        // The stored length may differ from the array's. The smaller one is copied, so 3 stored
        // bytes fill the first three places and surplus bytes are ignored.
        std::copy_n(mac.constData(), std::min<int>(mac.size(), int(s.mac.size())), s.mac.begin());
        return s;
    });
    if (!read)
        kWarn() << "NETWORK_SLAVES2 does not read; the slave list is empty";
    return list;
}

void ProjectSync::savingProject()
{
    Project *project = m_context->project();
    if (!project->isNetworkMaster())
        return;
    // Offline slaves are in the table too and are saved with the rest. The list goes to the null
    // group, where loadedProject() looks for it.
    const QList<NetworkSlaveInfo> slaves = network()->slaves().values();
    project->properties().group(QUuid()).datas.insert(QStringLiteral("NETWORK_SLAVES2"), writeSlaveList(slaves));
    kMsg() << "Saved slaves count:" << slaves.size();
}

void ProjectSync::loadedProject()
{
    Project *project = m_context->project();
    KovraNetworkController *net = network();
    // The project's settings are applied before the network is switched on, so that it starts with
    // them and not with those of the project before.
    const bool enabled = project->isNetworkEnabled();
    if (enabled)
        project->applyNetworkSettings();
    net->setEnabled(enabled);
    if (project->isNetworkMaster()) {
        QList<NetworkSlaveInfo> slaves;
        // The older key is looked up in the current group, the newer one in the null group.
        PropertyGroup *current = project->properties().current();
        if (current->datas.contains(QStringLiteral("NETWORK_SLAVES"))) {
            // The older form: a list of UUIDs under its own key.
            readItems(current->datas.value(QStringLiteral("NETWORK_SLAVES")), 16, slaves, [](QDataStream &in) {
                NetworkSlaveInfo s;
                s.name = QStringLiteral("N/A");
                in >> s.uuid;
                return s;
            });
            // Removed once read, so that the next load takes the list savingProject() writes in
            // the newer form.
            current->datas.remove(QStringLiteral("NETWORK_SLAVES"));
        } else {
            slaves = readSlaveList(project->properties().valueOf(QUuid(), QStringLiteral("NETWORK_SLAVES2")));
        }
        net->setSlaves(slaves);
        kMsg() << "Loaded slaves count:" << slaves.size();
    }
    // Syncs the snapshots with the loaded slaves when replication is already running. If the
    // network was only just enabled, this returns at once and the queued networkEnabled() does the
    // work.
    networkChanged();
}

void ProjectSync::syncSlaveSnapshots()
{
    const QHash<QUuid, NetworkSlaveInfo> slaves = network()->slaves();
    kMsg() << "Clients:" << slaves.size();
    Project *project = m_context->project();
    // Starts with the ids of the snapshots other than the null one and loses those of known
    // slaves; what remains is hidden. With snapshots A and B and slaves B and C, B is renamed, C
    // is created and A is hidden.
    QList<QUuid> left;
    for (const ProjectSnapshot &s : project->snapshots())
        if (!s.id.isNull())
            left.append(s.id);
    for (auto it = slaves.constBegin(); it != slaves.constEnd(); ++it) {
        const QUuid u = it.key();
        const QString name = slaveDisplayName(*it);
        bool found = false;
        for (const ProjectSnapshot &s : project->snapshots())
            found = found || s.owner == u;
        left.removeAll(u);
        if (found) {
            project->renameSnapshot(u, name);
        } else {
            // Id and owner are both the slave's UUID. The sending of edits by m_target and
            // loadSnapshot() on the slave rely on this.
            project->createSnapshot(name, u, u);
            // A slave without a size of its own starts with the master's target size. A stored one
            // is kept.
            if (project->properties().valueOf(u, QStringLiteral("RESSLV")).isEmpty())
                project->properties().setValue(u, QStringLiteral("RESSLV"), project->targetSize());
        }
    }
    for (const QUuid &id : qAsConst(left))
        project->hideSnapshot(id);
    // Taken again at the end, since the steps above change the snapshots.
    m_target = project->currentSnapshot();
}

void ProjectSync::selectNetworkBindForSource(const QString &sourceName)
{
    // A copy, so the loops before and after the dialog run over the same slaves even if the table
    // changes while it is open.
    const QHash<QUuid, NetworkSlaveInfo> slaves = network()->slaves();
    Project *project = m_context->project();
    QStringList items, unchecked;
    for (auto it = slaves.constBegin(); it != slaves.constEnd(); ++it) {
        const QString name = slaveDisplayName(*it);
        items << name;
        if (readSkipSet(project->properties().valueOf(it.key(), QStringLiteral("SKIP_SAVE_SET"))).contains(sourceName))
            unchecked << name;
    }
    MultiSelectorDialog dialog(items, m_context->mainWindow());
    dialog.setWindowTitle(QStringLiteral("Select bind in network"));
    dialog.setUncheckedItems(unchecked);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList nowUnchecked = dialog.uncheckedItems();
    bool changed = false;
    for (auto it = slaves.constBegin(); it != slaves.constEnd(); ++it) {
        // Read again instead of being kept from the first loop: the dialog runs an event loop,
        // during which the properties may change.
        QSet<QString> set = readSkipSet(project->properties().valueOf(it.key(), QStringLiteral("SKIP_SAVE_SET")));
        const bool off = nowUnchecked.contains(slaveDisplayName(*it));
        if (off && !set.contains(sourceName)) {
            set.insert(sourceName);
            changed = true;
        } else if (!off && set.contains(sourceName)) {
            set.remove(sourceName);
            changed = true;
        }
        project->properties().setValue(it.key(), QStringLiteral("SKIP_SAVE_SET"), set);
    }
    // The project is sent once, after the loop, and only if the source entered or left at least
    // one slave's set.
    if (changed)
        sendProject();
}

void ProjectSync::requestMediaReplaceArrived(QUuid senderId, QByteArray data)
{
    if (!inSlaveTable(senderId))
        return;
    QStringList lost;
    // The slave wrote a QStringList, which is a count followed by the strings, the very form
    // readItems() expects.
    const bool read = readItems(data, 4, lost, [](QDataStream &in) {
        QString path;
        in >> path;
        return path;
    });
    if (!read) {
        kWarn() << "requestMediaReplaceArrived: the payload runs short, dropped";
        return;
    }
    kMsg() << "requestMediaReplaceArrived for sender:" << senderId.toString() << " files:" << lost;
    Project *project = m_context->project();
    // New answers are appended to those stored for this slave, so earlier replacements stay in
    // force.
    ReplaceList pairs = readPairs(project->properties().valueOf(senderId, QStringLiteral("MEDIASREPLACE")));
    const QString machine = network()->entityName(senderId);
    for (const QString &path : qAsConst(lost)) {
        LostMediaResolverDialog dialog(m_context->mainWindow());
        dialog.setWindowTitle(QStringLiteral("The file is not found on: ") + machine);
        dialog.setReplaceMode(true);
        dialog.setTargetString(path);
        // Each lost path adds one pair, even when its dialog is cancelled. For a, b and c with b
        // cancelled, the list grows by a with its new value, b with _CANCEL_ and c with its new
        // value.
        if (dialog.exec() == QDialog::Accepted)
            pairs.append({dialog.targetString(), dialog.lineEditNewFolder->text()});
        else
            pairs.append({path, QStringLiteral("_CANCEL_")});
    }
    project->properties().setValue(senderId, QStringLiteral("MEDIASREPLACE"), pairs);
    // The slave gets the answers as part of the project, which it then loads afresh.
    sendProjectData(senderId);
}

// ---------------------------------------------------------------- slave

void ProjectSync::projectArrived(QUuid senderId, QByteArray data)
{
    if (!fromMaster(senderId))
        return;
    kMsg() << "Project arrived, size:" << data.size();
    Project *project = m_context->project();
    SourcesFactory *factory = m_context->sourcesFactory();
    // A project must not be restored over one still loading. The call repeats itself with the same
    // data every 250 ms until the load is over, and the sender is checked anew each time.
    if (project->isLoading() || (factory && factory->isLoading())) {
        kMsg() << "The previous loading not finnished. New project loading is deferred.";
        QTimer::singleShot(250, this, [this, senderId, data] { projectArrived(senderId, data); });
        return;
    }
    // Refused before anything is torn down: the slave keeps its project.
    QString why;
    if (!Project::checkBody(data, Project::kNewProjectVersion, 0, &why)) {
        kWarn() << "The received project is refused:" << why;
        return;
    }
    // Set from the start of the clearing until loadReceivedProject() resets it. If B and then C
    // arrive while the console is cleared for A, only C is loaded.
    if (m_clearConnection) {
        // The console is still being cleared for an earlier project: the
        // newest is the one loaded, so that no later edit is lost.
        m_pendingProject = data;
        return;
    }
    // The ticks stay suspended across the clearing and the load. resumeAfterLoad() must be reached
    // on the way out, through loadFinished or after a failed restore.
    if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
        clock->suspendTicks();
    if (factory) {
        // A handler left from an earlier project is dropped first, so that one finished load
        // resumes the clock once.
        disconnect(m_loadFinishedConnection);
        m_loadFinishedConnection = connect(factory, &SourcesFactory::loadFinished, this, [this] { resumeAfterLoad(); });
    }
    MediaManagerForm *console = m_context->mediaConsole();
    if (!console) {
        loadReceivedProject(data);
        return;
    }
    // The data and the connection are in place before clearConsole() is called, so a completion
    // signalled within that call is not missed.
    m_pendingProject = data;
    m_clearConnection = connect(console, &MediaManagerForm::clearConsoleComplete, this, [this] {
        // Taken from the member when the clearing ends and not captured at its start, because a
        // newer project may have replaced it meanwhile.
        const QByteArray newest = std::move(m_pendingProject);
        m_pendingProject = QByteArray();
        loadReceivedProject(newest);
    });
    console->clearConsole(false);
}

void ProjectSync::resumeAfterLoad()
{
    if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
        clock->resumeTicks();
    // Works once per load: later loadFinished signals, which do not belong to a received project,
    // leave the clock alone.
    disconnect(m_loadFinishedConnection);
    m_loadFinishedConnection = {};
}

void ProjectSync::loadReceivedProject(const QByteArray &data)
{
    // Ends the wait for the console. With m_clearConnection empty again, the next project to
    // arrive starts a clearing of its own.
    if (MediaManagerForm *console = m_context->mediaConsole())
        disconnect(console, &MediaManagerForm::clearConsoleComplete, this, nullptr);
    m_clearConnection = {};
    Project *project = m_context->project();
    KovraNetworkController *net = network();
    emit project->startedLoadingNewProject();
    // Kept before the restore overwrites it, to tell below whether the master renamed this node.
    const QString oldName = project->networkName();
    // Connected for the span of restoreState() alone, so that restores of other kinds do not move
    // the properties to the slave's group.
    const QMetaObject::Connection restored =
        connect(&project->properties(), &ProjectProperties::afterRestore, this, &ProjectSync::propertiesRestored);
    const bool ok = project->restoreState(data, Project::ReceivedRestore);
    disconnect(restored);
    if (!ok) {
        kWarn() << "The received project does not read; the old one stays";
        // The clock was suspended for this project. On this early return it has to be resumed here
        // instead of waiting for loadFinished.
        resumeAfterLoad();
        return;
    }
    // The snapshot the master keeps for this slave, whose id is this node's UUID.
    project->loadSnapshot(net->entityId());
    // Overlay graphics travel in a message of their own, so those shown with the previous project
    // are cleared here.
    project->setOverlayGraphics({});
    project->updatePrimitivesGeometry();
    // Read from the slave's own group, current since propertiesRestored(). Without a stored size,
    // or with one that does not read, an invalid QSize is set.
    QSize size;
    const QByteArray res = project->properties().value(QStringLiteral("RESSLV"));
    if (!res.isEmpty()) {
        QDataStream in(res);
        kovra::pinStreamVersion(in);
        in >> size;
        if (in.status() != QDataStream::Ok)
            size = QSize();
    }
    project->setTargetSize(size);
    if (SourcesFactory *factory = m_context->sourcesFactory()) {
        // Files missing here are reported to the master, whose operator picks replacements. They
        // come back as another whole project through projectArrived().
        const auto lost = factory->lostFiles();
        if (!lost.isEmpty()) {
            QStringList paths;
            for (const auto &entry : lost)
                paths << entry.second;
            const QByteArray payload = payloadOf([&](QDataStream &out) { out << paths; });
            kMsg() << "Send request for replace lost files:" << paths;
            sendTo(net->masterId(), kovra::CmdRequestMediaReplace, payload, true);
        }
    }
    const QString newName = project->networkName();
    if (newName != oldName) {
        kMsg() << "Slave's name is changed:" << newName;
        net->setNodeName(newName);
        emit project->networkNameChanged();
    }
    setCanvasFullRedraw();
    m_context->updateCanvas();
    m_context->toolsFocusChanged();
}

void ProjectSync::propertiesRestored()
{
    ProjectProperties &properties = m_context->project()->properties();
    kMsg() << "ProjectSync::propertiesRestored";
    kMsg() << "Current property grp: " << (properties.current() ? properties.current()->id : QUuid());
    const QByteArray snapshots = properties.valueOf(QUuid(), QStringLiteral("SNAPSHOTS"));
    // An order means nothing without snapshots, so it is taken as empty when there are none.
    const QByteArray order =
        snapshots.isEmpty() ? QByteArray() : properties.valueOf(QUuid(), QStringLiteral("SNAPSHOTS_ORDER"));
    const QUuid own = network()->entityId();
    // From here on, properties read without naming a group come from this slave's own, as the
    // target size in loadReceivedProject() does.
    properties.setCurrent(own);
    m_context->project()->refreshFaderMode();
    PropertyGroup &group = properties.group(own);
    // The master keeps the snapshots in the null group. They are carried over to the slave's
    // group, which is the current one here.
    group.datas.insert(QStringLiteral("SNAPSHOTS"), writeSnapshotMap(readSnapshotMap(snapshots)));
    group.datas.insert(QStringLiteral("SNAPSHOTS_ORDER"), writeSnapshotOrder(readSnapshotOrder(order)));
    // Marks the slave's own snapshot as current, the same one loadReceivedProject() loads next.
    group.values.insert(QStringLiteral("CRNT_SS"), own);
}

void ProjectSync::setCanvasFullRedraw()
{
    if (auto *canvas = qobject_cast<Canvas *>(m_context->canvas()))
        canvas->setFullRedraw();
}

void ProjectSync::requestProjectFromMaster()
{
    // The payload is empty, because the sender's id tells the master whom to answer.
    sendTo(network()->masterId(), kovra::CmdRequestProjectData, QByteArray(), false);
}

// The head of an edit from the master: false when it does not read (the
// stream failed) or is for another project, which is then asked for.
bool ProjectSync::readEditHead(QDataStream &in, qint32 &version)
{
    QUuid project;
    in >> version >> project;
    // Tested before the UUIDs are compared: a message that runs short is dropped and must not pass
    // for an edit of another project, which would set off a request.
    if (in.status() != QDataStream::Ok)
        return false;
    if (project != projectUuid(m_context->project())) {
        requestProjectFromMaster();
        return false;
    }
    return true;
}

void ProjectSync::elementsArrived(QUuid senderId, QByteArray data)
{
    if (!fromMaster(senderId))
        return;
    QDataStream in(data);
    kovra::pinStreamVersion(in);
    qint32 version = 0;
    if (!readEditHead(in, version)) {
        // A false result has two causes, told apart by the stream: a short message is logged,
        // while for another project the request has already gone out.
        if (in.status() != QDataStream::Ok)
            kWarn() << "Elements from the master run short, dropped";
        return;
    }
    Project *p = m_context->project();
    quint32 count = 0;
    if (!kovra::readCount(in, count, 6)) {
        kWarn() << "Elements from the master run short, dropped";
        return;
    }
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        qint16 type = 0;
        qint32 id = 0;
        in >> type >> id;
        Element *e = p->element(id);
        // The id alone is not enough, as an element of another type would read other fields. The
        // casts undo the signed 16-bit form: type 40000 arrives as -25536, and quint16 turns it
        // back into 40000.
        if (e && e->objectType() == quint32(quint16(type))) {
            e->restore(in, version, false);
        } else {
            // Read and thrown away: the stream stays aligned, the element
            // comes with the next whole project.
            std::unique_ptr<Element> skipped(Project::createElement(m_context, quint16(type), in, version));
            // Without an element nothing has consumed its data, so the start of the next one is
            // unknown and the rest is left unread. Elements restored before this stay changed.
            if (!skipped)
                break;
        }
    }
    if (in.status() != QDataStream::Ok)
        kWarn() << "Elements from the master run short";
    setCanvasFullRedraw();
    m_context->updateCanvas();
}

void ProjectSync::sourcesArrived(QUuid senderId, QByteArray data)
{
    if (!fromMaster(senderId))
        return;
    QDataStream in(data);
    kovra::pinStreamVersion(in);
    qint32 version = 0;
    if (!readEditHead(in, version))
        return;
    SourcesFactory *factory = m_context->sourcesFactory();
    if (!factory)
        return;
    QList<AreaSource *> toLoad;
    // Loading starts even after a failed read, for the sources gathered in toLoad up to then.
    if (!factory->restore(in, version, &toLoad))
        kWarn() << "Sources from the master do not read";
    factory->startLoading(toLoad);
    m_context->updateCanvas();
}

void ProjectSync::oscArrived(QUuid senderId, QByteArray data)
{
    if (!fromMaster(senderId))
        return;
    QDataStream in(data);
    kovra::pinStreamVersion(in);
    QString address;
    in >> address;
    QVariant value;
    // The variant is checked before it is read, and the status once more after, since the value
    // itself may still run short.
    if (in.status() != QDataStream::Ok || !kovra::variantFits(in)) {
        kWarn() << "An OSC value from the master does not read, dropped";
        return;
    }
    in >> value;
    if (in.status() != QDataStream::Ok) {
        kWarn() << "An OSC value from the master does not read, dropped";
        return;
    }
    OperateSystemController::instance()->execute(address, QVariantList{value});
}

void ProjectSync::cursorArrived(QUuid senderId, QByteArray data)
{
    if (!fromMaster(senderId))
        return;
    QDataStream in(data);
    kovra::pinStreamVersion(in);
    QPointF point;
    in >> point;
    // A point that does not read leaves the pointer where it was, rather than moving it to the
    // origin.
    if (in.status() != QDataStream::Ok)
        return;
    if (auto *canvas = qobject_cast<Canvas *>(m_context->canvas()))
        canvas->setPointerPosition(point);
    // The master's pointer, shown where its operator points on this output.
    if (ScreenWindow2 *window = kovra::outputWindow())
        window->setCursorPosition(point);
    m_context->updateCanvas();
}

void ProjectSync::overlayGfxArrived(QUuid senderId, QByteArray data)
{
    if (!fromMaster(senderId))
        return;
    // The least size per item is 4 bytes of kind, two points of two 8-byte doubles and a colour of
    // 1 + 5 * 2 bytes: 4 + 32 + 11 = 47. Two items thus need 4 + 94 = 98 bytes with the count.
    QVector<OverlayItem> items;
    // kind, two points and a colour.
    const bool read = readItems(data, 4 + 32 + 11, items, [](QDataStream &in) {
        OverlayItem item;
        qint32 kind = 0;
        in >> kind >> item.first >> item.second >> item.color;
        item.kind = kind;
        return item;
    });
    if (!read) {
        kWarn() << "Overlay graphics from the master run short, dropped";
        return;
    }
    m_context->project()->setOverlayGraphics(items);
    m_context->updateCanvas();
}
