/*
 * Finds other nodes by broadcast announces and carries commands between them over UDP, on a thread
 * that owns the sockets and timers. Announces fill the entity table, and that table decides where
 * commands go and whose datagrams are accepted. A small command is one datagram; a larger or
 * acknowledged one becomes a job whose fragments go out in waves and are repeated until the
 * receiver replies "complete". Incoming fragments gather in the sender's record until the message
 * can be delivered as a command signal. Locks nest in the order table, job, announce; taking them
 * the other way round can deadlock.
 */
#include "network/kovranetworkcontroller.h"

#include "core/msglog.h"
#include "network/netsettings.h"
#include "core/networkcommand.h"
#include "platform/machine_guid.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUdpSocket>
#include <cstring>
#include <limits>

namespace kovra {

using namespace net;

namespace {

// Room for a header plus the largest fragment the header's 16-bit length can describe: 66000 -
// 65535 leaves 465 bytes for the header.
constexpr int kJobBufferSize = 66000;

// The constructor looks these codes up in the registry, in this order, and keeps the resulting
// commands in m_commands.
const quint16 kRegisteredCodes[] = {1,   2,   3,   4,   16,  32,   33,   64,   257,  258,  259, 261,
                                    263, 265, 271, 273, 289, 4096, 4098, 4100, 4102, 4104, 8191};

// Times in the tables and jobs are milliseconds on this clock, not wall time, so a change of the
// system clock cannot expire a node or a transfer. The local static makes the first use start it,
// even if two threads arrive together.
QElapsedTimer &monotonic()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}

// Guards both pointers below. The controller's constructor runs with it held, so nothing called
// from there may ask for instance() or existing().
QMutex g_instanceLock;
KovraNetworkController *g_instance = nullptr;
NetworkControllerConfig *g_processConfig = nullptr;

static_assert(NetworkNode::kMasterFlag == kFlagMaster && NetworkNode::kSlaveFlag == kFlagSlave,
              "the node's role flags are the announce's");

// The subsystems below the network reach the process's controller as the
// core's node; installed whenever the controller is linked, so a first use
// from there still makes it.
[[maybe_unused]] const bool g_nodeAccess = [] {
    NetworkNode::setProcessAccess({[]() -> NetworkNode * { return KovraNetworkController::instance(); },
                                   []() -> NetworkNode * { return KovraNetworkController::existing(); }});
    return true;
}();

// Settings may hold a real QUuid or its text. Text that does not parse gives the null UUID, which
// setEntity treats as a missing identity.
QUuid uuidOf(const QVariant &v)
{
    if (v.userType() == QMetaType::QUuid)
        return v.value<QUuid>();
    return QUuid::fromString(v.toString());
}

// A positive whole number from the settings, else the bound as it stands.
template <class T>
void readBound(NetworkSettings &settings, const char *key, T &bound)
{
    const QString name = QString::fromLatin1(key);
    if (!settings.contains(name))
        return;
    bool ok = false;
    const qulonglong v = settings.value(name, {}).toULongLong(&ok);
    // The range check comes before the narrowing cast. With a 32-bit unsigned T, 5000000000
    // exceeds 4294967295 and is refused; the cast alone would have turned it into 705032704.
    if (!ok || v == 0 || v > qulonglong(std::numeric_limits<T>::max())) {
        kWarn() << name << "is not a usable bound, using" << bound;
        return;
    }
    bound = T(v);
}

QString addressText(quint32 ipv4) { return QHostAddress(ipv4).toString(); }

} // namespace

// One outgoing fragmented message. Jobs are shared pointers in m_jobs, guarded by m_jobLock; the
// ticks work on a copied list of them, so a job taken out of the table during a pass stays alive
// until the pass ends.
struct KovraNetworkController::SendJob {
    quint32 messageId = 0;
    quint32 fragmentSize = 0;
    QByteArray payload;
    // Holds the header and one fragment. startTransfer writes the header once and sendFragment
    // patches the two fields that differ between fragments, so sending needs no new allocation.
    QByteArray buffer;
    QUuid target;
    QHostAddress destination;
    quint16 port = 0;
    // Moved on by first-wave sends and by replies, not by repeats of fragment 0. That is what lets
    // a job with a silent receiver reach the inactivity timeout.
    qint64 lastActivity = 0;
    qint64 start = 0;
    quint32 fragmentCount = 1;
    quint32 lastFragmentLength = 0;
    // Index of the next fragment of the first pass. Once it equals fragmentCount, what is sent
    // again depends on the replies.
    quint32 nextFragment = 0;
    int fragmentsSent = 0;
    Reply lastReply;          // messageId 0 until a reply arrived
    bool replyPending = false; // lastReply not yet worked through
    qint64 lastReplyAt = 0;
    qint64 lastProbeAt = 0;
};

// Fills the gaps in the configuration with the process-wide registry, the system's interface list,
// the editor's settings and the machine GUID. It runs on the creating thread, and the last step
// hands the object over to its own thread, so direct use of the timers has to stay above that
// step.
KovraNetworkController::KovraNetworkController(NetworkControllerConfig config)
    : m_cfg(std::move(config))
{
    m_registry = m_cfg.registry ? m_cfg.registry : &NetworkCommandRegistry::processWide();
    for (quint16 code : kRegisteredCodes)
        m_commands.append(m_registry->command(code));
    m_interfaceSource = m_cfg.interfaces ? m_cfg.interfaces : platform::systemNetInterfaceList();
    m_settings = m_cfg.settings ? m_cfg.settings : editorDefaultNetworkSettings();
    if (!m_cfg.machineGuid)
        m_cfg.machineGuid = [] { return platform::machineGuid(); };
    setObjectName(QStringLiteral("NetComm"));
    setProperty("log_thread_name", QStringLiteral("NetComm"));

    const int netPacket = m_settings->value(QStringLiteral("NET_PACKET"), 512).toInt();
    if (clampNetPacket(netPacket) != netPacket)
        kWarn() << "NET_PACKET" << netPacket << "is out of range, using" << clampNetPacket(netPacket);
    // A NET_PACKET of 512, if the clamp keeps it, gives a limit of 484 bytes. The data header has
    // to fit in there too, as sendCommand takes kDataHeaderSize off before it compares.
    m_payloadLimit = clampNetPacket(netPacket) - 28;
    // At least one fragment per wave: with zero, processSendTick would come back tick after tick
    // without moving nextFragment.
    m_waveSize = std::max(1, m_settings->value(QStringLiteral("NET_PACKETS_GROUP"), 16).toInt());
    readBound(*m_settings, "NET_MAX_MESSAGE_BYTES", m_cfg.maxIncomingMessage);
    readBound(*m_settings, "NET_MAX_TRANSFERS_PER_SENDER", m_cfg.maxOpenTransfersPerSender);
    readBound(*m_settings, "NET_MAX_TRANSFERS", m_cfg.maxOpenTransfers);
    readBound(*m_settings, "NET_MAX_HELD_BYTES_PER_SENDER", m_cfg.maxHeldBytesPerSender);
    readBound(*m_settings, "NET_MAX_HELD_BYTES", m_cfg.maxHeldBytes);
    readBound(*m_settings, "NET_MAX_FRAGMENTS_PER_SENDER", m_cfg.maxFragmentsPerSender);
    readBound(*m_settings, "NET_MAX_FRAGMENTS", m_cfg.maxFragments);
    m_refusals = std::make_unique<RefusalLog>([this] { return now(); });

    // One buffer serves both listeners. That works because readAnnounce and readData run on the
    // same thread, and each reads its datagram and uses it before taking the next.
    m_receiveBuffer.resize(kReceiveBufferSize);
    // Qt has to know the type by name before it can copy a QHostAddress into a queued signal or
    // call.
    qRegisterMetaType<QHostAddress>("QHostAddress");

    const NetworkTimings &t = m_cfg.timings;
    // The timers are children of the controller, so moveToThread at the end takes them along. A
    // timer left on the creating thread could not be started or stopped from run() or the ticks.
    m_announceTimer = new QTimer(this);
    m_announceTimer->setInterval(t.announceMs);
    // Collects bursts: start() on a running single-shot timer begins its interval anew, so ten
    // nodes appearing in quick succession give one networkChanged once changeNoticeMs has passed
    // without another change.
    m_changeNotice = new QTimer(this);
    m_changeNotice->setInterval(t.changeNoticeMs);
    m_changeNotice->setSingleShot(true);
    // Single-shot because its period varies: handleData pulls it forward to 1 ms when a fragment
    // leaves a message incomplete, and the tick itself goes back to inputTickMs.
    m_inputTimer = new QTimer(this);
    m_inputTimer->setInterval(t.inputFirstMs);
    m_inputTimer->setSingleShot(true);
    m_sendTimer = new QTimer(this);
    m_sendTimer->setInterval(t.sendTickMs);
    connect(m_announceTimer, &QTimer::timeout, this, &KovraNetworkController::announceTick);
    connect(m_changeNotice, &QTimer::timeout, this, &KovraNetworkController::networkChanged);
    connect(m_inputTimer, &QTimer::timeout, this, &KovraNetworkController::inputAssamblesTick);
    connect(m_sendTimer, &QTimer::timeout, this, &KovraNetworkController::processSendTick);

    m_record.version = versionText();
    m_announceBytes = encodeAnnounce(m_record);

    retrieveNetworksInfo();
    // Timers and sockets live on the controller's own thread.
    moveToThread(this);
}

// The thread has to end before the members it uses are destroyed; destroying a running QThread is
// fatal.
KovraNetworkController::~KovraNetworkController()
{
    stop();
}

// Takes effect when instance() next creates a controller; one that already exists keeps the
// configuration it was built with. The copy is owned here and replaces the previous one.
void KovraNetworkController::setProcessConfig(const NetworkControllerConfig &config)
{
    QMutexLocker lock(&g_instanceLock);
    delete g_processConfig;
    g_processConfig = new NetworkControllerConfig(config);
}

// Gives null when there is no controller yet, for callers that must not bring one into being.
KovraNetworkController *KovraNetworkController::existing()
{
    QMutexLocker lock(&g_instanceLock);
    return g_instance;
}

KovraNetworkController *KovraNetworkController::instance()
{
    QMutexLocker lock(&g_instanceLock);
    if (!g_instance)
        g_instance = new KovraNetworkController(g_processConfig ? *g_processConfig
                                                                : NetworkControllerConfig{});
    return g_instance;
}

namespace {
// With the instance lock held.
void endInstanceThread()
{
    g_instance->quit();
    if (!g_instance->wait(1000)) {
        // Deleting a running thread would crash; wait for it to end.
        kWarn() << "Network communication thread is still running, waiting for it";
        g_instance->wait();
    }
}
} // namespace

void KovraNetworkController::stopNetworkController()
{
    QMutexLocker lock(&g_instanceLock);
    if (!g_instance)
        return;
    endInstanceThread();
    delete g_instance;
    g_instance = nullptr;
}

// Ends the thread but keeps the object, so pointers handed out by instance() stay valid, unlike
// after stopNetworkController.
void KovraNetworkController::stopNetworkThread()
{
    QMutexLocker lock(&g_instanceLock);
    if (g_instance)
        endInstanceThread();
}

// Waits without a time limit. quit() takes effect in the event loop, so a slot still running on
// the controller's thread delays the return.
void KovraNetworkController::stop()
{
    if (!isRunning())
        return;
    quit();
    wait();
}

qint64 KovraNetworkController::now() const
{
    return monotonic().elapsed();
}

NetworkCommand *KovraNetworkController::command(quint16 code) const
{
    return m_registry->command(code);
}

// ---------------------------------------------------------------- thread

void KovraNetworkController::run()
{
    kMsg() << "Network communication is started";
    // Sockets must be created on the thread that uses them, hence here and not in the constructor.
    init();
    exec();
    // The farewell goes out while the data socket still exists. Receivers that accept it drop this
    // node at once instead of waiting for its announces to time out.
    if (m_dataSender) {
        const QByteArray bye = encodeSingleDatagram(entityId(), CmdGoingOffline, {});
        writeRaw(bye.constData(), bye.size(), m_cfg.broadcastAddress, m_cfg.broadcastDataPort);
    }
    // A timer may only be stopped from its own thread, and this is the last point at which that
    // thread still runs.
    m_announceTimer->stop();
    m_changeNotice->stop();
    m_inputTimer->stop();
    m_sendTimer->stop();
    deleteSockets();
    m_socketsReady = false;
    kMsg() << "Network communication is finished";
}

// The flag goes down before the sockets do, because sendCommand tests it, from whatever thread
// calls, to learn whether there is something to send with. Clearing the pointers makes the null
// checks in the read loops and in writeRaw work.
void KovraNetworkController::deleteSockets()
{
    m_haveDataSender = false;
    delete m_announceSender;
    delete m_announceListener;
    delete m_dataSender;
    delete m_dataListener;
    m_announceSender = m_announceListener = m_dataSender = m_dataListener = nullptr;
}

// Runs when the thread starts and again, queued from selectInterface, when the local address
// changes. It drops the old sockets first, so a second run cannot leave two listeners behind.
void KovraNetworkController::init()
{
    deleteSockets();
    qDebug() << "KovraNetworkController ports initializing";
    const auto hints = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
    m_announceSender = new QUdpSocket(this);
    m_dataSender = new QUdpSocket(this);
    connect(m_announceSender, &QUdpSocket::errorOccurred, this,
            &KovraNetworkController::dataSocketError);
    // The senders bind to the chosen interface's address, with port 0 letting the system pick a
    // free port. Receivers compare a datagram's source address with the announce's, so both kinds
    // of traffic have to leave from the same address.
    const QHostAddress local = hostAddress();
    qDebug() << "_announce->bind result:" << m_announceSender->bind(local, 0, hints);
    qDebug() << "_dataPort->bind result:" << m_dataSender->bind(local, 0, hints);

    qDebug() << "KovraNetworkController create announce listinning";
    m_announceListener = new QUdpSocket(this);
    // Listening on every IPv4 address with sharing allowed lets several instances on one machine
    // hold the same announce port. A failed bind is only logged, and the thread goes on without
    // hearing announces.
    if (!m_announceListener->bind(QHostAddress::AnyIPv4, m_cfg.announcePort, hints))
        kWarn() << "Announce port" << m_cfg.announcePort << "bind failed:"
                << m_announceListener->errorString();
    connect(m_announceListener, &QUdpSocket::readyRead, this, &KovraNetworkController::readAnnounce);

    quint16 dataPort;
    {
        QMutexLocker lock(&m_announceLock);
        dataPort = m_record.dataPort;
    }
    m_dataListener = new QUdpSocket(this);
    if (!m_dataListener->bind(QHostAddress::AnyIPv4, dataPort, hints))
        kWarn() << "Data port" << dataPort << "bind failed:" << m_dataListener->errorString();
    connect(m_dataListener, &QUdpSocket::readyRead, this, &KovraNetworkController::readData);
    connect(m_dataSender, &QUdpSocket::errorOccurred, this,
            &KovraNetworkController::dataSocketError);
    // Raised after both data sockets exist, so another thread that sees it may queue a send.
    m_haveDataSender = true;

    rebuildAnnounce();
    // Releases the thread waiting in setEnabled, and so comes last.
    m_socketsReady = true;
}

// Only counts. The total appears in the transfer log lines and goes back to zero when a transfer
// starts or a first wave is finished; no decision depends on it.
void KovraNetworkController::dataSocketError(QAbstractSocket::SocketError)
{
    ++m_socketErrors;
}

// ---------------------------------------------------------------- state

void KovraNetworkController::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled && !isRunning()) {
        start(QThread::LowPriority);
        // Waits until init is through, so that a command sent right after enabling finds its
        // sockets. The isRunning test ends the wait if the thread stops before that.
        while (!m_socketsReady && isRunning())
            QThread::msleep(5);
    }
    if (!enabled) {
        {
            // A disabled node belongs to no master, and the announce it starts with when enabled
            // again must not still name the old one.
            QMutexLocker lock(&m_announceLock);
            m_record.master = QUuid();
        }
        rebuildAnnounce();
    }
    // From another thread this call is queued and the timers change on their own thread;
    // networkChanged below is emitted from the caller's thread and may come first.
    QMetaObject::invokeMethod(this, "changeStateInternal");
    emit networkChanged();
}

// Reads m_enabled when it runs, not when it was queued. After a quick off and on, both queued
// calls see true, so the timers end up running whichever call comes last.
void KovraNetworkController::changeStateInternal()
{
    if (m_enabled) {
        m_announceTimer->start(m_cfg.timings.announceMs);
        m_inputTimer->start(m_cfg.timings.inputFirstMs);
        m_sendTimer->start(m_cfg.timings.sendTickMs);
        emit networkEnabled();
    } else {
        m_announceTimer->stop();
        m_inputTimer->stop();
        m_sendTimer->stop();
        emit networkDisabled();
    }
}

void KovraNetworkController::reset()
{
    // Cleared right away, not once the thread has stopped its timers: an
    // enable queued behind the reset would make the thread skip it, and
    // readers ignore announces while disabled, so nothing refills the tables.
    setEnabled(false);
    resetIntl();
}

void KovraNetworkController::resetIntl()
{
    {
        QMutexLocker table(&m_tableLock);
        m_entities.clear();
        m_slaves.clear();
        m_delivered.clear();
        m_transferSenders.clear();
        // Taken inside the table lock, the same order as when a reply is handled. The jobs
        // disappear without a sendFinished for their ids.
        QMutexLocker jobs(&m_jobLock);
        m_jobs.clear();
    }
    m_socketsReady = false;
    m_wakeOnLanRepeats = 12;
    {
        QMutexLocker lock(&m_announceLock);
        m_record.master = QUuid();
        m_record.project = QUuid();
    }
    // The cleared fields go out with the next announce.
    rebuildAnnounce();
}

// ---------------------------------------------------------------- identity

void KovraNetworkController::setEntity(const QString &nodeName, const QUuid &projectId,
                                       quint32 flags, quint16 oscPort)
{
    // The editor and the watchdog keep their identities under different settings keys, so two
    // processes sharing the same settings do not overwrite each other's.
    const bool watchdog = flags & kFlagWatchdog;
    const QString key = watchdog ? QStringLiteral("ObserverNetworkEntityUuid")
                                 : QStringLiteral("KovraNetworkEntityUuid");
    QUuid id;
    if (m_settings->contains(key))
        id = uuidOf(m_settings->value(key, {}));
    if (id.isNull()) {
        // Missing or unreadable: derive it from the machine, and never take
        // the null UUID, which means "none" or "all" on the wire.
        id = m_cfg.machineGuid();
        // Both programs on one machine start from the same GUID. Inverting data3 gives the
        // watchdog an identity of its own, and the same one each time: 0x4A3F becomes 0xB5C0.
        if (!id.isNull() && watchdog)
            id.data3 = quint16(~id.data3);
        if (id.isNull())
            id = QUuid::createUuid();
        kMsg() << "Use as machine GUID:" << id;
        // Stored so that the next start finds the same identity, even when it was random. Other
        // nodes know this one by its id alone.
        m_settings->setValue(key, id.toString());
    }
    {
        QMutexLocker lock(&m_announceLock);
        m_record.nodeName = nodeNameBytes(nodeName);
        m_record.project = projectId;
        m_record.entity = id;
        m_record.flags = flags;
        m_record.oscPort = oscPort;
        // init binds the data listener to this port, so the entity should be set before the
        // controller is enabled; a listener already open keeps its port until init runs again.
        m_record.dataPort = watchdog ? m_cfg.watchdogDataPort : m_cfg.editorDataPort;
        m_wakeOnLanRepeats = 12;
    }
    // A running controller announces the new entity from its next tick on.
    rebuildAnnounce();
}

// To be called after changing m_record, with m_announceLock released, since it takes that lock
// itself. Until then announceTick goes on sending the bytes of the previous state.
void KovraNetworkController::rebuildAnnounce()
{
    {
        QMutexLocker lock(&m_announceLock);
        m_announceBytes = encodeAnnounce(m_record);
    }
    // Queued even on the controller's own thread: deliver calls this with the table lock held, and
    // the tick should not run in the middle of its work.
    QMetaObject::invokeMethod(this, "announceTick", Qt::QueuedConnection);
}

// Swaps the two role bits in one step under the lock, so no reader sees both or neither in
// between. A node that becomes master gives up its own master. If the master bit already matches
// the argument, nothing is changed or announced.
void KovraNetworkController::setMaster(bool master)
{
    {
        QMutexLocker lock(&m_announceLock);
        if (bool(m_record.flags & kFlagMaster) == master)
            return;
        m_record.flags &= ~(kFlagMaster | kFlagSlave);
        if (master) {
            m_record.flags |= kFlagMaster;
            m_record.master = QUuid();
        } else {
            m_record.flags |= kFlagSlave;
        }
    }
    rebuildAnnounce();
    emit networkChanged();
}

void KovraNetworkController::setNodeName(const QString &name)
{
    {
        QMutexLocker lock(&m_announceLock);
        m_record.nodeName = nodeNameBytes(name);
    }
    rebuildAnnounce();
}

void KovraNetworkController::setOscPort(quint16 port)
{
    {
        QMutexLocker lock(&m_announceLock);
        if (m_record.oscPort == port)
            return;
        m_record.oscPort = port;
    }
    rebuildAnnounce();
}

void KovraNetworkController::setAutoWakeOnLan(bool on)
{
    m_autoWakeOnLan = on;
}

// Changes the record but not the encoded announce: ownFlags reports the new flags at once, other
// nodes hear of them after the next rebuildAnnounce.
void KovraNetworkController::setEntityFlags(quint32 flags)
{
    QMutexLocker lock(&m_announceLock);
    m_record.flags = flags;
}

quint32 KovraNetworkController::ownFlags() const
{
    QMutexLocker lock(&m_announceLock);
    return m_record.flags;
}

bool KovraNetworkController::isMaster() const
{
    return ownFlags() & kFlagMaster;
}

bool KovraNetworkController::isSlave() const
{
    return ownFlags() & kFlagSlave;
}

QUuid KovraNetworkController::entityId() const
{
    QMutexLocker lock(&m_announceLock);
    return m_record.entity;
}

QUuid KovraNetworkController::masterId() const
{
    QMutexLocker lock(&m_announceLock);
    return m_record.master;
}

QHostAddress KovraNetworkController::hostAddress() const
{
    QMutexLocker lock(&m_announceLock);
    return QHostAddress(m_record.ipv4);
}

QByteArray KovraNetworkController::announceBytes() const
{
    QMutexLocker lock(&m_announceLock);
    return m_announceBytes;
}

// ---------------------------------------------------------------- interfaces

QVector<platform::NetInterfaceEntry> KovraNetworkController::interfaces() const
{
    QMutexLocker lock(&m_interfaceLock);
    return m_interfaces;
}

// Compares a hash of the MAC and address texts with that of the last look, so the call in each
// announce tick costs little while nothing changes. On a change it keeps the chosen address if it
// is still listed, and otherwise falls back to the first interface.
void KovraNetworkController::retrieveNetworksInfo()
{
    const QVector<platform::NetInterfaceEntry> list = m_interfaceSource->usableEntries();
    QString text;
    for (const auto &e : list)
        text += e.macText + e.address.toString();
    {
        QMutexLocker lock(&m_interfaceLock);
        m_interfaces = list;
    }
    const int hash = int(qHash(text, 0));
    if (hash == m_fingerprint)
        return;
    kMsg() << "Check the network interfaces";
    m_fingerprint = hash;
    const QHostAddress chosen = hostAddress();
    const bool haveChosen = ipv4Of(chosen) != 0;
    if (haveChosen) {
        for (const auto &e : list) {
            // The chosen address survived, for instance when a second adapter was plugged in. The
            // sockets stay as they are and listeners just learn that the list is different.
            if (e.address == chosen) {
                emit availableNetworksChanged();
                return;
            }
        }
        kWarn() << "The used ethernet interface [" << chosen.toString() << "] has been lost.";
    }
    // With nothing to switch to, the old address stays in the record, and a later change of the
    // list comes through here again.
    if (list.isEmpty())
        kWarn() << "Not found network interfaces";
    else
        selectInterface(0);
    emit availableNetworksChanged();
}

// The index refers to the list as it is now, and one out of range is ignored. Choosing the current
// address again does nothing, which spares the sockets a needless rebind.
void KovraNetworkController::selectInterface(int index)
{
    const QVector<platform::NetInterfaceEntry> list = interfaces();
    if (index < 0 || index >= list.size())
        return;
    const platform::NetInterfaceEntry entry = list.at(index);
    {
        QMutexLocker lock(&m_announceLock);
        if (m_record.ipv4 == ipv4Of(entry.address))
            return;
        m_record.ipv4 = ipv4Of(entry.address);
        macTextToBytes(entry.macText, m_record.mac);
    }
    qDebug() << "Set new local interface MAC:" << entry.macText << " IP:" << entry.address.toString();
    // Sockets are rebound on the controller thread, never inside one of
    // their own signal handlers.
    if (isRunning())
        QMetaObject::invokeMethod(this, "init", Qt::QueuedConnection);
}

// ---------------------------------------------------------------- announces

void KovraNetworkController::announceTick()
{
    // While disabled, a tick queued by rebuildAnnounce sends nothing but still clears out silent
    // nodes.
    if (m_enabled) {
        retrieveNetworksInfo();
        {
            QMutexLocker lock(&m_announceLock);
            // The bytes are sent under the lock because another thread may be replacing them in
            // rebuildAnnounce.
            if (m_announceSender)
                m_announceSender->writeDatagram(m_announceBytes, m_cfg.broadcastAddress,
                                                m_cfg.announcePort);
        }
        // Wakes offline slaves for 12 ticks after setEntity or a reset. At an announce every 2.5 s
        // that is about 30 s, or less when rebuildAnnounce queues extra ticks, as those count too.
        if (isMaster() && m_autoWakeOnLan && m_wakeOnLanRepeats > 0) {
            --m_wakeOnLanRepeats;
            QHash<QUuid, NetworkSlaveInfo> copy;
            {
                // Works on a copy, so the table is not locked while the wake-up packets are sent.
                QMutexLocker table(&m_tableLock);
                copy = m_slaves;
            }
            for (const NetworkSlaveInfo &s : qAsConst(copy)) {
                if (!s.connected)
                    sendWakeOnLan(s.macText, m_cfg.wakeOnLanAddress);
            }
        }
    }
    cleanupTick();
}

void KovraNetworkController::readAnnounce()
{
    // Datagrams are taken out of the socket even while disabled: QUdpSocket does not signal
    // readyRead again while earlier datagrams lie unread.
    while (m_announceListener && m_announceListener->hasPendingDatagrams()) {
        QHostAddress fromAddress;
        const qint64 n =
            m_announceListener->readDatagram(m_receiveBuffer.data(), kReceiveBufferSize, &fromAddress);
        // The size is tested before the magic is read, since the buffer may still hold the bytes
        // of an earlier datagram. A read error gives -1 and is skipped here as well.
        if (!m_enabled || n < kAnnounceSize
            || getU32(m_receiveBuffer.constData()) != kAnnounceMagic)
            continue;
        const quint32 from = ipv4Of(fromAddress);
        const QByteArray bytes(m_receiveBuffer.constData(), kAnnounceSize);
        const QUuid id = getUuid(bytes.constData() + ann::Entity);
        const QUuid master = getUuid(bytes.constData() + ann::Master);
        if (id.isNull())
            continue;
        // The node's own broadcasts come back to it and are let through from its own address, so
        // the node is in its own entity table. The same id from elsewhere is another machine and
        // must not replace that entry.
        if (id == entityId() && !isOwnAddress(from)) {
            noteOwnIdentityElsewhere(from);
            continue;
        }
        QMutexLocker table(&m_tableLock);
        if (!m_enabled)
            continue; // disabled or reset since the check above
        auto it = m_entities.find(id);
        // An identity belongs to the address it was first heard from until
        // it falls silent: another host cannot take it over by announcing it.
        // The own one follows this node's own interface.
        if (it != m_entities.end() && it->announced() && it->sourceAddress != from && id != entityId()) {
            const quint32 bound = it->sourceAddress;
            refuse(from, id, [bound] {
                return QStringLiteral("an announce (the identity is announced from %1)").arg(addressText(bound));
            });
            continue;
        }
        if (it == m_entities.end() && m_entities.size() >= m_cfg.maxEntities) {
            refuse(from, id, [this] {
                return QStringLiteral("an announce (the node table is full: %1 nodes)").arg(m_cfg.maxEntities);
            });
            continue;
        }
        // A changed announce replaces the whole record; an unchanged one only refreshes the
        // last-seen times further down, which keeps the steady stream of announces from triggering
        // change notices.
        if (it == m_entities.end() || !sameAnnounce(it->announce, bytes)) {
            NetworkEntityInfo record;
            record.announce = bytes;
            record.sourceAddress = from;
            it = m_entities.insert(id, record);
            qDebug() << "Read announce from " << it->nodeName() << " " << id
                     << " network size:" << m_entities.size() << " master:" << master;
            m_changeNotice->start();
        }
        // The master's half of attaching. A slave that is offline or names no master gets an
        // attach command through attachSlave; it then announces this node as its master, and that
        // next announce leads back here, where attachSlave marks it connected. A lost command is
        // made good by the following announce.
        auto slave = m_slaves.find(id);
        if (slave != m_slaves.end()) {
            if (!slave->connected || master.isNull()) {
                qDebug() << "Attach slave:" << id;
                attachSlave(id);
            } else if (slave->name != it->nodeName()) {
                slave->name = it->nodeName();
                emit networkChanged();
            }
        }
        // Looked up again because attachSlave emits signals, and a slot run directly from them may
        // have changed the table and left the iterator stale.
        it = m_entities.find(id);
        if (it != m_entities.end()) {
            it->lastSeen = QDateTime::currentDateTime();
            it->lastSeenMs = now();
        }
    }
}

// The chosen address is tried first, then the machine's other interfaces. The two locks are taken
// one after the other, not nested.
bool KovraNetworkController::isOwnAddress(quint32 address) const
{
    {
        QMutexLocker lock(&m_announceLock);
        // No interface chosen: nothing to tell our announces from others by.
        if (m_record.ipv4 == 0 || m_record.ipv4 == address)
            return true;
    }
    QMutexLocker lock(&m_interfaceLock);
    for (const platform::NetInterfaceEntry &e : m_interfaces) {
        if (ipv4Of(e.address) == address)
            return true;
    }
    return false;
}

void KovraNetworkController::noteOwnIdentityElsewhere(quint32 address)
{
    // Once per address: a cloned machine announces every 2.5 s for as long
    // as it runs.
    if (m_ownIdentityElsewhere.contains(address) || m_ownIdentityElsewhere.size() >= 256)
        return;
    m_ownIdentityElsewhere.insert(address);
    const bool watchdog = ownFlags() & kFlagWatchdog;
    kWarn().noquote() << QStringLiteral(
                             "Another node at %1 announces this node's own identity %2: the two drop each "
                             "other's datagrams. Give one of them an identity of its own with the setting "
                             "\"%3\" (\"Instance's ID\" in the network settings).")
                             .arg(addressText(address), entityId().toString(),
                                  watchdog ? QStringLiteral("ObserverNetworkEntityUuid")
                                           : QStringLiteral("KovraNetworkEntityUuid"));
}

// The text comes as a function, so the refusal log can decide whether to write a line before
// anyone pays for building it.
void KovraNetworkController::refuse(quint32 address, const QUuid &claimed, const std::function<QString()> &what)
{
    m_refusals->refuse(address, addressText(address) + QLatin1Char(' ') + claimed.toString(), what);
}

// Drops nodes whose announces have stopped, along with their half-received messages and remembered
// ids. A slave stays in the slave table as offline, so readAnnounce can attach it again when it
// returns.
void KovraNetworkController::cleanupTick()
{
    QMutexLocker table(&m_tableLock);
    if (m_entities.isEmpty())
        return;
    const qint64 t = now();
    bool removed = false;
    for (auto it = m_entities.begin(); it != m_entities.end();) {
        // A record with a negative lastSeenMs is exempt from the timeout.
        if (it->lastSeenMs >= 0 && t - it->lastSeenMs > m_cfg.timings.entityTimeoutMs) {
            const QUuid id = it.key();
            it = m_entities.erase(it);
            auto slave = m_slaves.find(id);
            if (slave != m_slaves.end())
                slave->connected = false;
            m_delivered.remove(id);
            qDebug() << "Removed network entity:" << id;
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed)
        m_changeNotice->start();
}

// ---------------------------------------------------------------- slaves

NetworkSlaveInfo KovraNetworkController::slaveFromEntity(const QUuid &id,
                                                         const NetworkEntityInfo &e) const
{
    NetworkSlaveInfo s;
    s.name = e.nodeName();
    s.mac = e.mac();
    s.macText = macBytesToText(s.mac);
    s.uuid = id;
    s.address = QHostAddress(e.sourceAddress);
    s.connected = false;
    return s;
}

// Has two outcomes: if the node already announces this one as its master, it is marked connected;
// otherwise it is sent the command and stays offline until its announce agrees. readAnnounce and
// setSlaves call this with the table lock held, so that lock has to be recursive.
void KovraNetworkController::attachSlave(const QUuid &slave)
{
    if (!isMaster()) {
        qDebug() << "Non-master entity can not attach the slave.";
        return;
    }
    QMutexLocker table(&m_tableLock);
    auto it = m_entities.find(slave);
    if (it == m_entities.end())
        return;
    const bool alreadyMine = it->masterId() == entityId();
    // Overwrites an existing entry with the name, MAC and address from the latest announce, which
    // also resets connected; the branches below set it again.
    NetworkSlaveInfo &entry = m_slaves[slave] = slaveFromEntity(slave, *it);
    qDebug() << "IsConnected:" << entry.connected << " alreadyMySlave:" << alreadyMine;
    if (alreadyMine) {
        entry.connected = true;
        // Emitted under the table lock. A directly connected slot runs inside it and must not wait
        // for another thread that needs the table.
        emit networkChanged();
        emit slaveAttached(slave);
    } else {
        qDebug() << "Send attach command for:" << slave;
        entry.connected = false;
        // Sent without acknowledgement, as the slave's own announce serves as the answer.
        sendCommand(slave, command(CmdAttachSlave), {}, false);
    }
}

void KovraNetworkController::detachSlave(const QUuid &slave)
{
    if (!isMaster()) {
        qDebug() << "Non-master entity can not detach the slave.";
        return;
    }
    // Out of the table before the slave hears of it: its next announce (no
    // master) must not find it there and attach it again.
    {
        QMutexLocker table(&m_tableLock);
        m_slaves.remove(slave);
    }
    // The address comes from the entity table, so the command still finds the slave after its
    // removal from the slave table.
    sendCommand(slave, command(CmdDetachSlave), {}, false);
    emit networkChanged();
}

// Replaces the slave table with the given list, for example one stored with a project, and then
// calls in those listed nodes that are already on the network under another master or none. Nodes
// not heard yet are attached when they announce.
void KovraNetworkController::setSlaves(const QList<NetworkSlaveInfo> &slaves)
{
    QMutexLocker table(&m_tableLock);
    m_slaves.clear();
    for (const NetworkSlaveInfo &s : slaves) {
        m_slaves.insert(s.uuid, s);
        qDebug().noquote() << "In project slave:" << s.name + (s.connected ? "" : "(offline)")
                           << " id:" << s.uuid.toString();
    }
    const QUuid self = entityId();
    // Walks over a copy of the keys and looks each one up afresh, because attachSlave may run
    // slots that alter the table.
    const QList<QUuid> known = m_entities.keys();
    for (const QUuid &id : known) {
        auto it = m_entities.find(id);
        if (m_slaves.contains(id) && it != m_entities.end() && it->masterId() != self)
            attachSlave(id);
    }
}

// Copies that share nothing with the tables the receive thread changes in
// place: Qt's check that no other copy holds a table's nodes does not order
// that copy's last reads before the change.
QHash<QUuid, NetworkEntityInfo> KovraNetworkController::entities() const
{
    QMutexLocker table(&m_tableLock);
    QHash<QUuid, NetworkEntityInfo> copy = m_entities;
    copy.detach();
    return copy;
}

QHash<QUuid, NetworkSlaveInfo> KovraNetworkController::slaves() const
{
    QMutexLocker table(&m_tableLock);
    QHash<QUuid, NetworkSlaveInfo> copy = m_slaves;
    copy.detach();
    return copy;
}

QList<QPair<QUuid, QString>> KovraNetworkController::slaveNames() const
{
    QMutexLocker table(&m_tableLock);
    QList<QPair<QUuid, QString>> out;
    for (auto it = m_slaves.constBegin(); it != m_slaves.constEnd(); ++it)
        out.append({it.key(), it->name});
    return out;
}

// An unknown id gives a default record, recognisable by announced() being false.
NetworkEntityInfo KovraNetworkController::entityInfo(const QUuid &id) const
{
    QMutexLocker table(&m_tableLock);
    return m_entities.value(id);
}

QString KovraNetworkController::entityName(const QUuid &id) const
{
    QMutexLocker table(&m_tableLock);
    auto it = m_entities.constFind(id);
    return it == m_entities.constEnd() ? QStringLiteral("Not found") : it->nodeName();
}

// Returns the ids of connected slaves, not the whole entity table.
QList<QUuid> KovraNetworkController::entitiesSnapshot() const
{
    QMutexLocker table(&m_tableLock);
    QList<QUuid> out;
    for (auto it = m_slaves.constBegin(); it != m_slaves.constEnd(); ++it) {
        if (it->connected)
            out.append(it.key());
    }
    return out;
}

void KovraNetworkController::sendWakeOnLan(const QString &macText, const QHostAddress &address)
{
    MacBytes mac{};
    macTextToBytes(macText, mac);
    const QByteArray packet = wakeOnLanPacket(mac);
    qDebug() << "Send WOL for :" << macText;
    // A socket of its own lets this be called from any thread; m_dataSender belongs to the
    // controller's.
    QUdpSocket socket;
    socket.writeDatagram(packet, address, m_cfg.wakeOnLanPort);
}

// ---------------------------------------------------------------- sending

void KovraNetworkController::writeRaw(const char *data, int size, const QHostAddress &host,
                                      quint16 port)
{
    if (!m_dataSender)
        return;
    // Sleeps between attempts on the controller's thread, so a failing network holds up everything
    // there for up to ten waits. After that the datagram is given up: a lost fragment is asked for
    // again by the receiver's reply, a lost single datagram is gone.
    for (int attempt = 1; attempt <= 10; ++attempt) {
        if (m_dataSender->writeDatagram(data, size, host, port) == size)
            return;
        qDebug() << "Error write datagram: wait and try again! attemps:" << attempt
                 << " wait:" << m_cfg.timings.retryWaitMs;
        QThread::msleep(m_cfg.timings.retryWaitMs);
    }
}

void KovraNetworkController::writeData(const QByteArray &datagram, const QHostAddress &host,
                                       ushort port)
{
    writeRaw(datagram.constData(), datagram.size(), host, port);
}

// A null target means broadcast. The result is a transfer id that sendFinished will report later,
// or 0, which stands both for a command sent as a single datagram and for one that could not be
// sent.
quint32 KovraNetworkController::sendCommand(const QUuid &target, NetworkCommand *cmd,
                                            const QByteArray &payload, bool acknowledged)
{
    if (!m_haveDataSender || !cmd)
        return 0;
    QHostAddress dest = m_cfg.broadcastAddress;
    quint16 port = m_cfg.broadcastDataPort;
    {
        QMutexLocker table(&m_tableLock);
        if (!target.isNull()) {
            auto it = m_entities.constFind(target);
            // A record without an announce has no address to send to.
            if (it == m_entities.constEnd() || !it->announced())
                return 0;
            dest = QHostAddress(it->sourceAddress);
            port = it->dataPort();
        }
    }
    // With a limit of 484 bytes, a payload that fits beside the header goes out as one datagram.
    // One byte more, or a wish for acknowledgement, turns it into a transfer.
    if (acknowledged || payload.size() > m_payloadLimit - kDataHeaderSize)
        return startTransfer(payload, cmd->code(), target, dest, port);
    const QByteArray datagram = encodeSingleDatagram(entityId(), cmd->code(), payload);
    // On the controller's own thread the datagram leaves before this returns; from elsewhere it is
    // queued, because the socket may only be used there.
    if (QThread::currentThread() == this)
        writeData(datagram, dest, port);
    else
        // A functor rather than Q_ARG copies: the bytes' last holder then
        // lets go of them in code the thread checker sees, not inside Qt.
        QMetaObject::invokeMethod(
            this, [this, datagram, dest, port] { writeData(datagram, dest, port); }, Qt::QueuedConnection);
    return 0;
}

void KovraNetworkController::sendToSlaves(NetworkCommand *cmd, const QByteArray &payload,
                                          bool acknowledged)
{
    // Takes a copy of the ids, so no lock is held while sending. Slaves that are not in the entity
    // table are passed over by sendCommand, and acknowledged messages become a separate transfer
    // for each slave.
    const QList<QUuid> ids = slaves().keys();
    for (const QUuid &id : ids)
        sendCommand(id, cmd, payload, acknowledged);
}

// Prepares the job on the caller's thread and leaves the sending to a queued processSendTick. For
// a broadcast the target is null, and then a reply from any node counts for the job.
quint32 KovraNetworkController::startTransfer(const QByteArray &payload, quint16 code,
                                              const QUuid &target, const QHostAddress &dest,
                                              quint16 port)
{
    auto job = std::make_shared<SendJob>();
    job->fragmentSize = quint32(fragmentSize());
    const FragmentPlan plan = planFragments(quint32(payload.size()), job->fragmentSize);
    job->fragmentCount = plan.count;
    job->lastFragmentLength = plan.lastLength;
    job->payload = payload;
    job->target = target;
    job->destination = dest;
    job->port = port;
    job->start = job->lastActivity = now();
    job->buffer = QByteArray(kJobBufferSize, '\0');

    QMutexLocker jobs(&m_jobLock);
    quint32 id;
    // The id is chosen under the job lock and drawn again while it is in use, because replies are
    // matched to jobs by this id.
    do {
        id = makeMessageId(code, QDateTime::currentMSecsSinceEpoch(), m_transferCounter++);
    } while (m_jobs.contains(id));
    job->messageId = id;
    DataHeader h;
    h.sender = entityId();
    h.code = code;
    h.messageId = id;
    h.totalSize = quint32(payload.size());
    h.fragmentSize = quint16(job->fragmentSize);
    writeDataHeader(job->buffer.data(), h);
    m_jobs.insert(id, job);
    m_socketErrors = 0;
    qDebug() << "Start sending data of " << payload.size() << "bytes"
             << " to IP:" << dest.toString() << ":" << port;
    QMetaObject::invokeMethod(this, "processSendTick", Qt::QueuedConnection);
    return id;
}

// Copies one fragment behind the prepared header and sends it. For 1000 bytes cut at 400, index 2
// is the last fragment and takes 200 bytes from offset 800; index 3 is outside and ignored.
void KovraNetworkController::sendFragment(SendJob &job, quint32 index)
{
    if (index >= job.fragmentCount)
        return;
    const quint32 length =
        index + 1 == job.fragmentCount ? job.lastFragmentLength : job.fragmentSize;
    char *p = job.buffer.data();
    // The length and index are the header fields that change from fragment to fragment.
    putU16(p + 38, quint16(length));
    putU32(p + 40, index);
    // The offset is computed in 64 bits: fragment 10000000 of 440 bytes starts at 4400000000,
    // beyond what 32 bits can hold.
    std::memcpy(p + kDataHeaderSize, job.payload.constData() + quint64(index) * job.fragmentSize,
                length);
    writeRaw(p, int(kDataHeaderSize + length), job.destination, job.port);
    ++job.fragmentsSent;
}

// Called after the job lock is released, so a slot may start the next transfer, which needs that
// lock. A result of 1 means delivered, -2 timed out or cancelled.
void KovraNetworkController::emitFinished(const QVector<Finished> &finished)
{
    for (const Finished &f : finished)
        emit sendFinished(f.id, f.result);
}

// Does one round for the open jobs: sends the next wave of a first pass, nudges receivers that
// have fallen silent, and ends jobs without activity.
void KovraNetworkController::processSendTick()
{
    QVector<Finished> finished;
    bool waveRemains = false;
    {
        QMutexLocker lock(&m_jobLock);
        const NetworkTimings &t = m_cfg.timings;
        const QList<JobPtr> jobs = m_jobs.values();
        for (const JobPtr &job : jobs) {
            if (job->nextFragment < job->fragmentCount) {
                // With 40 fragments and a wave of 16, three ticks send 0 to 15, 16 to 31 and 32 to
                // 39. The first two ask for another tick after waveIntervalMs and leave the loop,
                // the third completes the first pass.
                const quint32 end = std::min(job->fragmentCount, job->nextFragment + m_waveSize);
                for (quint32 k = job->nextFragment; k < end; ++k)
                    sendFragment(*job, k);
                job->nextFragment = end;
                job->lastActivity = now();
                if (end < job->fragmentCount) {
                    waveRemains = true;
                    break;
                }
                qDebug() << "First wave sending complete," << " errors:" << m_socketErrors;
                m_socketErrors = 0;
            } else if (job->lastReply.messageId == 0) {
                // The start time does not move, so once noReplyRepeatMs is over, fragment 0 is
                // repeated at each tick that gets here until a reply comes or the job times out.
                if (now() - job->start > t.noReplyRepeatMs) {
                    kWarn() << "No reply, repeat first packet";
                    sendFragment(*job, 0);
                }
            } else if (now() - job->lastReplyAt > t.replySilenceProbeMs
                       && now() - job->lastProbeAt > t.replySilenceProbeMs) {
                // Replies stopped before the transfer ended: the receiver may
                // have answered "complete" and lost it. Fragment 0 asks again.
                job->lastProbeAt = now();
                sendFragment(*job, 0);
            }
        }
        // Without a wave left over, jobs that had fragments to send have just been served and
        // their activity renewed. Checking now keeps a job from timing out merely because it
        // queued behind a longer one.
        if (!waveRemains) {
            for (const JobPtr &job : jobs) {
                if (now() - job->lastActivity > t.inactivityTimeoutMs
                    && m_jobs.contains(job->messageId)) {
                    kWarn() << "Reply: timeout";
                    m_jobs.remove(job->messageId);
                    finished.append({job->messageId, -2});
                }
            }
        }
    }
    m_sendTimer->start(waveRemains ? m_cfg.timings.waveIntervalMs : m_cfg.timings.sendTickMs);
    emitFinished(finished);
}

// Works through the replies that handleReply stored: ends jobs that are complete or too old and
// sends the missing ranges of the others again.
void KovraNetworkController::processReplyTick()
{
    QVector<Finished> finished;
    bool again = false;
    {
        QMutexLocker lock(&m_jobLock);
        const QList<JobPtr> jobs = m_jobs.values();
        for (const JobPtr &job : jobs) {
            if (!job->replyPending)
                continue;
            // A reply counts as activity even if it reports no progress, so the age limit below is
            // what stops a transfer that goes on being answered without finishing.
            job->lastActivity = now();
            Reply &r = job->lastReply;
            if (r.state == kReplyComplete) {
                // Checked before the age limit: a late "complete" is still a
                // delivered message.
                m_jobs.remove(job->messageId);
                const qint64 ms = std::max<qint64>(1, job->lastActivity - job->start);
                qDebug() << "Sending finished OK code, all sended packets:" << job->fragmentsSent
                         << " (repeated:" << job->fragmentsSent - int(job->fragmentCount)
                         << " errors:" << m_socketErrors << ")";
                qDebug() << "Sending time:" << ms << "msec, size:" << job->payload.size()
                         << "bytes, speed:"
                         << job->payload.size() / 1024.0 / 1024.0 / (ms / 1000.0) << "Mb/s";
                finished.append({job->messageId, 1});
                continue;
            }
            if (job->lastActivity - job->start > m_cfg.timings.maxTransferMs) {
                kWarn() << "Sending is too long, something wrong, cancel...";
                m_jobs.remove(job->messageId);
                finished.append({job->messageId, -2});
                continue;
            }
            // A reply that comes during the first pass also lists fragments that were simply not
            // sent yet; acting on it would send them twice.
            if (job->nextFragment < job->fragmentCount) {
                job->replyPending = false; // the next reply comes after the first wave
                continue;
            }
            int sent = 0;
            bool more = false;
            // Repeats are limited per pass, but the limit is tested after a whole range. With a
            // wave of 16 and ranges of 20 and 5 fragments, this pass sends the 20 and stops, and
            // the next sends the 5.
            for (ByteRange &range : r.ranges) {
                if (range.length == 0)
                    continue;
                const auto [first, last] =
                    fragmentsCovering(range, job->fragmentSize, quint32(job->payload.size()));
                qDebug() << "lost range - start packet: " << first
                         << " packets:" << range.length / job->fragmentSize;
                for (quint32 k = first; k <= last && first <= last; ++k) {
                    sendFragment(*job, k);
                    ++sent;
                }
                // Marks the range as done, so the following pass over the same reply skips it.
                range.length = 0;
                if (sent > m_waveSize) {
                    more = true;
                    break;
                }
            }
            job->replyPending = more;
            again = again || more;
        }
    }
    if (again)
        QTimer::singleShot(1, this, &KovraNetworkController::processReplyTick);
    emitFinished(finished);
}

// ---------------------------------------------------------------- receiving

void KovraNetworkController::readData()
{
    while (m_dataListener && m_dataListener->hasPendingDatagrams()) {
        QHostAddress from;
        const qint64 n =
            m_dataListener->readDatagram(m_receiveBuffer.data(), kReceiveBufferSize, &from);
        if (n > 0)
            handleDatagram(m_receiveBuffer.constData(), int(n), ipv4Of(from));
    }
}

// Decides whether a datagram's sender may be heard before its content is looked at. The table lock
// is held from here on through handling and delivery, so slots run directly by a command signal
// run under it.
void KovraNetworkController::handleDatagram(const char *data, int size, quint32 from)
{
    const QUuid sender = datagramSender(data, size);
    if (sender.isNull() || sender == entityId())
        return;
    const quint32 magic = getU32(data);
    if (magic != kDataMagic && magic != kReplyMagic)
        return;
    // Nodes heard announcing may send; a watchdog takes anyone, under a
    // bare record, which has nowhere to reply to.
    QMutexLocker table(&m_tableLock);
    auto it = m_entities.find(sender);
    // The code lies in bytes 24 and 25, so 26 bytes are needed to read it. It is used for the
    // refusal texts here; handleData decodes the header itself.
    const quint16 code = magic == kDataMagic && size >= 26 ? getU16(data + 24) : 0;
    if (it == m_entities.end()) {
        if (!(ownFlags() & kFlagWatchdog)) {
            refuse(from, sender, [code, reply = magic == kReplyMagic] {
                return reply ? QStringLiteral("a reply from a node that never announced")
                             : QStringLiteral("command %1 from a node that never announced").arg(code);
            });
            return;
        }
        // A reply needs no record: handleReply matches it against the open jobs, so none is
        // created for it.
        if (magic == kReplyMagic) {
            handleReply(sender, data, size);
            return;
        }
        // Counted afresh each time, since a bare record becomes an announced one as soon as its
        // node is heard announcing.
        int bare = 0;
        for (const NetworkEntityInfo &e : qAsConst(m_entities))
            bare += e.announced() ? 0 : 1;
        if (bare >= m_cfg.maxBareRecords) {
            refuse(from, sender, [code, limit = m_cfg.maxBareRecords] {
                return QStringLiteral("command %1: too many senders that never announced (%2)").arg(code).arg(limit);
            });
            return;
        }
        it = m_entities.insert(sender, NetworkEntityInfo());
    } else if (it->announced() && it->sourceAddress != from) {
        // Whatever an announced node sends comes from where it announces.
        const bool reply = magic == kReplyMagic;
        refuse(from, sender, [reply, code] {
            return reply ? QStringLiteral("a reply for another node's identity")
                         : QStringLiteral("command %1 for another node's identity").arg(code);
        });
        return;
    }
    if (magic == kDataMagic)
        handleData(sender, *it, data, size, from);
    else
        handleReply(sender, data, size);
}

// Kept per sender, because nodes pick their message ids independently and two of them may use the
// same one.
bool KovraNetworkController::deliveredBefore(const QUuid &sender, quint32 messageId) const
{
    auto it = m_delivered.constFind(sender);
    return it != m_delivered.constEnd() && it->contains(messageId);
}

void KovraNetworkController::noteDelivered(const QUuid &sender, quint32 messageId)
{
    m_delivered[sender].insert(messageId, now());
}

// Checks run from cheap to costly: header, the sender's right to send this command, single
// datagrams, repeats, then the fragment's place in its message. Nothing is stored for a fragment
// until it has passed them.
void KovraNetworkController::handleData(const QUuid &sender, NetworkEntityInfo &entity,
                                        const char *data, int size, quint32 from)
{
    const std::optional<DataHeader> h = decodeDataHeader(data, size);
    const auto malformed = [&](const char *why) {
        refuse(from, sender, [why, size] { return QStringLiteral("a datagram of %1 bytes: %2").arg(size).arg(QLatin1String(why)); });
    };
    if (!h || h->headerSize > size) {
        malformed("no data header");
        return;
    }
    const char *body = data + h->headerSize;
    const quint32 available = quint32(size - h->headerSize);
    const SenderView view{entity.announced(), entity.flags(), m_slaves.contains(sender)};
    if (!acceptsMessage(ownFlags(), masterId(), sender, view, h->code)) {
        qDebug() << "Ignored command" << h->code << "from" << sender;
        return;
    }
    // Id 0 marks a message that fits in one datagram. It gets no reply, and bytes after the stated
    // size are ignored.
    if (h->messageId == 0) {
        if (h->totalSize > available) {
            malformed("shorter than the size it gives");
            return;
        }
        deliver(sender, h->code, QByteArray(body, int(h->totalSize)));
        return;
    }
    if (deliveredBefore(sender, h->messageId)) {
        // A repeat after our "complete" got lost: answer again, deliver once.
        Reply done;
        done.sender = entityId();
        done.state = kReplyComplete;
        done.messageId = h->messageId;
        sendReply(entity, done);
        return;
    }
    if (h->totalSize == 0) {
        const NetworkEntityInfo copy = entity;
        // Noted before delivery, because delivering a going-offline command clears the sender's
        // list; noting it afterwards would bring the list back for a node that has left.
        noteDelivered(sender, h->messageId);
        Reply done;
        done.sender = entityId();
        done.state = kReplyComplete;
        done.messageId = h->messageId;
        deliver(sender, h->code, {});
        sendReply(copy, done);
        return;
    }
    // For 1000 bytes cut at 400, index 2 with 200 bytes ends exactly at 1000 and passes; with 300
    // bytes it would end at 1100 and is refused. The product is taken in 64 bits so a huge index
    // cannot wrap around into range.
    if (h->fragmentLength > available || h->fragmentLength > h->fragmentSize
        || quint64(h->fragmentIndex) * h->fragmentSize + h->fragmentLength > h->totalSize) {
        malformed("a fragment outside its message");
        return;
    }
    if (h->totalSize > m_cfg.maxIncomingMessage) {
        const quint32 total = h->totalSize, limit = m_cfg.maxIncomingMessage;
        refuse(from, sender, [total, limit, code = h->code] {
            return QStringLiteral("a message of command %1 of %2 bytes (at most %3)").arg(code).arg(total).arg(limit);
        });
        return;
    }
    auto a = entity.incoming.find(h->messageId);
    if (a == entity.incoming.end()) {
        TransferLoad own, all;
        // Looked at before the new assembly is opened, so a limit of 8 allows eight open transfers
        // and refuses the ninth.
        transferLoad(entity, own, all);
        if (own.transfers >= m_cfg.maxOpenTransfersPerSender || all.transfers >= m_cfg.maxOpenTransfers) {
            refuse(from, sender, [open = own.transfers, code = h->code] {
                return QStringLiteral("a transfer of command %1: too many incoming transfers open (%2 from it)")
                    .arg(code)
                    .arg(open);
            });
            return;
        }
        a = entity.incoming.insert(h->messageId,
                                   InputAssembly(h->messageId, h->totalSize, h->fragmentSize));
        a->lastFragmentMs = now();
        m_transferSenders.insert(sender);
    }
    // A fragment that disagrees with the first one about size or cut belongs to a different
    // message under the same id, and is left out.
    if (a->totalSize() != h->totalSize || a->fragmentSize() != h->fragmentSize)
        return;
    const InputAssembly::Result added = a->add(h->fragmentIndex, body, h->fragmentLength);
    if (added == InputAssembly::Result::Invalid) {
        refuse(from, sender, [length = h->fragmentLength, index = h->fragmentIndex, code = h->code] {
            return QStringLiteral("fragment %1 of %2 bytes of command %3: not a fragment senders cut")
                .arg(index)
                .arg(length)
                .arg(code);
        });
        // An assembly opened by this very fragment holds nothing, and keeping it would use up one
        // of the sender's transfer places until it expired.
        if (a->storedFragments() == 0)
            entity.incoming.erase(a);
        return;
    }
    // Only a fragment that was stored renews the time, so repeats of parts already held do not
    // keep an incomplete message from expiring.
    if (added == InputAssembly::Result::Stored) {
        a->lastFragmentMs = now();
        TransferLoad own, all;
        transferLoad(entity, own, all);
        if (own.memory > m_cfg.maxHeldBytesPerSender || all.memory > m_cfg.maxHeldBytes
            || own.fragments > m_cfg.maxFragmentsPerSender || all.fragments > m_cfg.maxFragments) {
            refuse(from, sender, [own, all, id = h->messageId, total = h->totalSize] {
                return QStringLiteral("message %1 of %2 bytes: incoming transfers hold too much "
                                      "(%3 bytes in %4 fragments from it, %5 bytes in %6 fragments in all)")
                    .arg(id)
                    .arg(total)
                    .arg(own.memory)
                    .arg(own.fragments)
                    .arg(all.memory)
                    .arg(all.fragments);
            });
            // Gives up the whole message, which frees its memory at once; the sender's earlier
            // messages in progress stay.
            entity.incoming.erase(a);
            return;
        }
    }
    if (!a->complete()) {
        // Restarted by each fragment that leaves the message incomplete, so a burst is answered
        // once, 1 ms after it pauses, rather than fragment by fragment.
        m_inputTimer->start(1);
        return;
    }
    // Both the message and the reply are taken out before the erase, which ends the assembly they
    // come from.
    const QByteArray message = a->data();
    const Reply done = a->reply(entityId());
    entity.incoming.erase(a);
    const NetworkEntityInfo copy = entity; // deliver may remove the sender's record
    noteDelivered(sender, h->messageId);
    deliver(sender, h->code, message);
    sendReply(copy, done);
}

// Adds up the open transfers, in total and for the sender's address. Identities announced from one
// address share a budget: with 3 and 2 transfers open, each is judged by 5. It adds to the loads
// without clearing them, so callers pass fresh ones.
void KovraNetworkController::transferLoad(const NetworkEntityInfo &sender, TransferLoad &fromAddress,
                                          TransferLoad &all)
{
    for (auto id = m_transferSenders.begin(); id != m_transferSenders.end();) {
        auto e = m_entities.constFind(*id);
        // Senders with nothing open are dropped from the set on the way, which keeps this walk
        // short without upkeep where assemblies are erased.
        if (e == m_entities.constEnd() || e->incoming.isEmpty()) {
            id = m_transferSenders.erase(id);
            continue;
        }
        // A watchdog's bare records have no address of their own: they
        // share one budget.
        const bool same = sender.announced() ? e->announced() && e->sourceAddress == sender.sourceAddress
                                             : !e->announced();
        for (const InputAssembly &x : e->incoming) {
            for (TransferLoad *load : {&all, same ? &fromAddress : nullptr}) {
                if (!load)
                    continue;
                ++load->transfers;
                load->fragments += quint64(x.storedFragments());
                load->memory += x.memoryBytes();
            }
        }
        ++id;
    }
}

// Stores the reply and leaves the resending to processReplyTick a moment later. If several replies
// for a job arrive before that, the latest one replaces the others, being the most recent picture
// of what is missing.
void KovraNetworkController::handleReply(const QUuid &sender, const char *data, int size)
{
    const std::optional<Reply> r = decodeReply(data, size);
    if (!r)
        return;
    QMutexLocker lock(&m_jobLock);
    const JobPtr job = m_jobs.value(r->messageId);
    // A reply to a job that has ended finds nothing here. For a job with a target, another node's
    // reply must not finish it or steer its repeats.
    if (!job || (!job->target.isNull() && job->target != sender))
        return;
    if (r->state != kReplyComplete && r->state != kReplyIncomplete) {
        kWarn() << "Reply: unknow code" << r->state;
        return;
    }
    job->lastReply = *r;
    job->replyPending = true;
    job->lastReplyAt = now();
    QTimer::singleShot(1, this, &KovraNetworkController::processReplyTick);
}

// Written once, without the retries of writeRaw. A lost "incomplete" is repeated by the next input
// tick, a lost "complete" when the sender probes with fragment 0. Bare records have no address and
// get no reply.
void KovraNetworkController::sendReply(const NetworkEntityInfo &entity, const Reply &reply)
{
    if (!m_dataSender || !entity.announced() || entity.sourceAddress == 0)
        return;
    const QByteArray bytes = encodeReply(reply);
    m_dataSender->writeDatagram(bytes, QHostAddress(entity.sourceAddress), entity.dataPort());
}

// Applies the commands the network layer handles itself, then passes the command on. The role and
// tables are changed first, so a subscriber that asks the controller sees the new state.
void KovraNetworkController::deliver(const QUuid &sender, quint16 code, const QByteArray &payload)
{
    auto entity = m_entities.constFind(sender);
    const SenderView view{entity != m_entities.constEnd() && entity->announced(),
                          entity != m_entities.constEnd() ? entity->flags() : 0u, m_slaves.contains(sender)};
    const bool handled = handlesControlCommand(ownFlags(), masterId(), sender, view, code);
    if (handled && code == CmdDetachSlave) {
        {
            QMutexLocker lock(&m_announceLock);
            m_record.master = QUuid();
        }
        rebuildAnnounce();
        // Runs under the table lock, like the command signal below.
        emit networkChanged();
    } else if (handled && code == CmdAttachSlave && sender != masterId()) {
        {
            QMutexLocker lock(&m_announceLock);
            // The announce rebuilt from this is the slave's answer: the master sees itself named
            // in it and marks the slave connected. An attach from the current master changes
            // nothing.
            m_record.master = sender;
        }
        rebuildAnnounce();
        emit networkChanged();
    }
    if (handled && code == CmdGoingOffline) {
        // From here on the sender's record is gone, which is why handleData keeps a copy of it for
        // the reply.
        m_entities.remove(sender);
        m_delivered.remove(sender);
        auto slave = m_slaves.find(sender);
        if (slave != m_slaves.end())
            slave->connected = false;
        qDebug() << "Network entity going offline:" << sender;
        m_changeNotice->start();
    }
    emit command(code)->doit(sender, payload);
}

// Tells senders what their unfinished messages still lack, drops those that have stood still too
// long, and forgets old message ids.
void KovraNetworkController::inputAssamblesTick()
{
    {
        QMutexLocker table(&m_tableLock);
        const qint64 t = now();
        const QUuid self = entityId();
        for (auto e = m_entities.begin(); e != m_entities.end();) {
            for (auto a = e->incoming.begin(); a != e->incoming.end();) {
                if (t - a->lastFragmentMs > m_cfg.timings.incompleteExpiryMs) {
                    kWarn() << "Dropped incomplete message" << a->messageId() << "from"
                            << e.key() << ":" << a->totalSize() << "bytes";
                    a = e->incoming.erase(a);
                } else {
                    sendReply(*e, a->reply(self));
                    ++a;
                }
            }
            ++e;
        }
        for (auto d = m_delivered.begin(); d != m_delivered.end();) {
            for (auto m = d->begin(); m != d->end();) {
                // Once an id is forgotten, a repeat of that message would be delivered a second
                // time, so deliveredMemoryMs has to outlast the time a sender may go on repeating.
                if (t - m.value() > m_cfg.timings.deliveredMemoryMs)
                    m = d->erase(m);
                else
                    ++m;
            }
            if (d->isEmpty())
                d = m_delivered.erase(d);
            else
                ++d;
        }
    }
    // The timer fires once per start, so the tick arranges the next one itself.
    m_inputTimer->start(m_cfg.timings.inputTickMs);
}

} // namespace kovra
