/*
 * Discovers Art-Net nodes on a thread of its own and signals when one appears, changes or goes.
 * Each pass of run() moves datagrams from the sockets into m_queue, handles them, then sends
 * batched change signals, polls and drops silent nodes. Replies become ArtNetNode objects in
 * m_nodes, keyed by MAC text, with m_lastSeen, m_byAge, m_senderOf and m_nodesOfSender kept in
 * step beside it. Other threads reach the nodes through lockNode() and unlockNodes(), which hold
 * the same mutex the observer takes to change the table.
 */
#include "devices/artnet/artnetobserver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaEnum>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <utility>

#include "core/msglog.h"
#include "devices/artnet/artnetnet.h"

namespace {

constexpr int kPollPeriodMs = 5000;
// Ten poll periods, so a node may leave several polls in a row unanswered before expireNodes()
// drops it.
constexpr int kExpiryMs = 50000;
constexpr int kIdSize = 10; // ID and OpCode
// Keep this within 17 bytes: pollReplyPacket() cuts it there, while handleReply() compares the
// whole text to recognise replies sent under this name.
constexpr char kShortName[] = "Talvenir KOVRA 2";

template <typename E> QString enumName(int value)
{
    // A value outside the enum has no key, and the result is then an empty string.
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(value));
}

// Keeps the low byte and pads to eight digits: 5 gives "00000101".
QString bin8(int v) { return QStringLiteral("%1").arg(v & 0xFF, 8, 2, QLatin1Char('0')); }

// The text ends at the first NUL; a field filled to its last byte has none and is taken whole.
QString latinText(const QByteArray &bytes, int offset, int size)
{
    const QByteArray field = bytes.mid(offset, size);
    const int end = field.indexOf('\0');
    return QString::fromLocal8Bit(end < 0 ? field : field.left(end));
}

// Bytes past the end read as 0, so the parser can use fixed offsets without checking the length at
// each one.
quint8 at(const QByteArray &b, int i) { return i < b.size() ? quint8(b[i]) : 0; }

// The opcode goes out low byte first: 0x2100 is written as 0x00, 0x21. The packet must already
// hold at least ten bytes.
void writeHeader(QByteArray &p, quint16 opcode)
{
    memcpy(p.data(), "Art-Net\0", 8);
    p[8] = char(opcode & 0xFF);
    p[9] = char(opcode >> 8);
}

void putIp(QByteArray &p, int offset, const QHostAddress &a)
{
    const quint32 v = a.toIPv4Address();
    p[offset] = char(v >> 24);
    p[offset + 1] = char(v >> 16);
    p[offset + 2] = char(v >> 8);
    p[offset + 3] = char(v);
}

QHostAddress readIp(const QByteArray &b, int offset)
{
    return QHostAddress(quint32(at(b, offset)) << 24 | quint32(at(b, offset + 1)) << 16
                        | quint32(at(b, offset + 2)) << 8 | at(b, offset + 3));
}

} // namespace

// Node ------------------------------------------------------------------------

QString ArtNetNodePort::text() const
{
    return QStringLiteral("%1 / %2%3 / good_in: %4 / good_out: %5 / sw_in: %6 / sw_out: %7")
        .arg(enumName<ARTNET3::ENUM_PortTypes>(protocol), isOutput ? QStringLiteral(" is output") : QString(),
             isInput ? QStringLiteral("is input") : QString(), bin8(goodInput), bin8(goodOutput), bin8(swIn),
             bin8(swOut));
}

// Orders by bind, then by port within the bind. isSameAs() compares two lists position by
// position, so both must be sorted by this same rule.
static bool portLess(const ArtNetNodePort &a, const ArtNetNodePort &b)
{
    return a.bindIndex != b.bindIndex ? a.bindIndex < b.bindIndex : a.portNumber < b.portNumber;
}

// Reads a poll reply at its fixed offsets, the same layout that pollReplyPacket() writes.
ArtNetNode::ArtNetNode(const QByteArray &b, const QHostAddress &sender, const QHostAddress &iface, QObject *parent)
    : QObject(parent), interfaceAddress(iface)
{
    ip = readIp(b, 10);
    if (ip.toIPv4Address() == 0)
        ip = sender;
    // Byte order differs between fields: the port and esta have the low byte first, version and
    // oem the high byte first.
    udpPort = quint16(at(b, 14) | at(b, 15) << 8);
    QStringList macParts;
    // Lower-case hex, two digits a byte, so 10 becomes "0a". The joined text is the key of the
    // node table, so its format must not vary.
    for (int i = 201; i <= 206; ++i)
        macParts << QStringLiteral("%1").arg(at(b, i), 2, 16, QLatin1Char('0'));
    mac = macParts.join(QLatin1Char(':'));
    bindIp = readIp(b, 207);
    bindIndex = at(b, 211);
    version = quint16(at(b, 16) << 8 | at(b, 17));
    netSwitch = at(b, 18);
    subSwitch = at(b, 19);
    oem = quint16(at(b, 20) << 8 | at(b, 21));
    ubeaVersion = at(b, 22);
    // Flags and two-bit fields share this byte: 0x62 gives rdmCapable true, authority 2 and
    // modeState 1.
    const quint8 status1 = at(b, 23);
    esta = quint16(at(b, 24) | at(b, 25) << 8);
    ubeaPresent = status1 & 1;
    rdmCapable = status1 & 2;
    romBoot = status1 & 4;
    authority = ARTNET3::ProgrammedAuthority((status1 >> 4) & 3);
    modeState = ARTNET3::ModeState((status1 >> 6) & 3);
    shortName = latinText(b, 26, 18);
    longName = latinText(b, 44, 64);
    nodeReport = latinText(b, 108, 64);
    for (int i = 0; i < 4; ++i) {
        const quint8 type = at(b, 174 + i);
        // A slot with neither the input bit 0x40 nor the output bit 0x80 is skipped, yet
        // portNumber keeps the slot's index, so numbers can have gaps. A type of 0x85 is an output
        // with protocol 5.
        if (!(type & 0xC0))
            continue;
        ArtNetNodePort p;
        p.portNumber = i;
        p.bindIndex = bindIndex;
        p.isInput = type & 0x40;
        p.isOutput = type & 0x80;
        p.protocol = type & 0x3F;
        p.goodInput = at(b, 178 + i);
        p.goodOutput = at(b, 182 + i);
        p.swIn = at(b, 186 + i);
        p.swOut = at(b, 190 + i);
        ports << p;
    }
    std::stable_sort(ports.begin(), ports.end(), portLess);
    swVideo = at(b, 194);
    swMacro = at(b, 195);
    swRemote = at(b, 196);
    style = at(b, 200);
    const quint8 status2 = at(b, 212);
    supports15Bit = status2 & 8;
    dhcpCapable = status2 & 4;
    dhcpConfigured = status2 & 2;
    webConfig = status2 & 1;
}

QString ArtNetNode::describe() const
{
    QString portsText = QStringLiteral("Have %1 ports:\n").arg(ports.size());
    for (int i = 0; i < ports.size(); ++i)
        portsText += QStringLiteral("\t%1:%2\n").arg(i + 1).arg(ports[i].text());
    const auto yes = [](bool v) { return v ? QStringLiteral("Yes") : QStringLiteral("No"); };
    // One arg() call takes at most nine strings and fills the lowest markers left. The three calls
    // therefore cover %1 to %9, %10 to %18 and %19 to %24, and the arguments must stay in that
    // order.
    return QStringLiteral("Art-Net node %1 IP: %2:%3 MAC: %4\n\tVersion: %5\n\tNetSwitch/SubSwith: %6/%7\n\tOEM: "
                          "0x%8\n\tLong name: %9\n\tReport: %10\n\t%11\n\tBind IP/index: %12/%13\n\tDevice type: "
                          "%14\n\tSupport Art-Net3:%15\n\tSupport DHCP: %16\n\tDHCP configured: %17\n\tWeb Config "
                          "Available: %18\n\tSupport RDM: %19\n\tMode state: %20\n\tProgrammed authority: "
                          "%21\n\tSw video: %22\n\tSw macro: %23\n\tSw_remote: %24\n")
        .arg(shortName, ip.toString(), QString::number(udpPort), mac, QString::number(version), bin8(netSwitch),
             bin8(subSwitch), QStringLiteral("%1").arg(oem, 4, 16, QLatin1Char('0')), longName)
        .arg(nodeReport, portsText, bindIp.toString(), QString::number(bindIndex),
             enumName<ARTNET3::ENUM_StyleCodes>(style), yes(supports15Bit), yes(dhcpCapable), yes(dhcpConfigured),
             yes(webConfig))
        .arg(yes(rdmCapable), enumName<ARTNET3::ModeState>(modeState),
             enumName<ARTNET3::ProgrammedAuthority>(authority), QString::number(swVideo),
             QString::number(swMacro), QString::number(swRemote));
}

QList<ArtNetNodePort> ArtNetNode::portsOfBind(quint8 bind) const
{
    QList<ArtNetNodePort> out;
    for (const ArtNetNodePort &p : ports)
        if (p.bindIndex == bind)
            out << p;
    return out;
}

// The index is clamped: with three ports, 7 gives the last one and -1 the first.
ArtNetNodePort ArtNetNode::port(int i) const { return ports.value(qBound(0, i, ports.size() - 1)); }

// A bindIndex of 255 marks a node whose ports were merged from several binds. Such a node is
// compared with a plain reply only on the reply's own bind, since the reply knows nothing of the
// others. With two different plain binds both lists stay empty and the fields at the end decide.
bool ArtNetNode::isSameAs(const ArtNetNode &o) const
{
    QList<ArtNetNodePort> mine, theirs;
    if (bindIndex == 255 && o.bindIndex == 255) {
        mine = ports;
        theirs = o.ports;
    } else if (bindIndex == 255 || o.bindIndex == 255) {
        const quint8 bind = bindIndex == 255 ? o.bindIndex : bindIndex;
        mine = portsOfBind(bind);
        theirs = o.portsOfBind(bind);
    } else if (bindIndex == o.bindIndex) {
        mine = portsOfBind(bindIndex);
        theirs = o.portsOfBind(bindIndex);
    }
    if (mine.size() != theirs.size())
        return false;
    for (int i = 0; i < mine.size(); ++i) {
        const ArtNetNodePort &a = mine[i], &b = theirs[i];
        if (a.isInput != b.isInput || a.isOutput != b.isOutput || a.protocol != b.protocol
            || a.goodInput != b.goodInput || a.goodOutput != b.goodOutput || a.swIn != b.swIn || a.swOut != b.swOut)
            return false;
    }
    // Fields such as version, oem and nodeReport are not compared, so a change in those alone does
    // not make handleReply() replace the known node.
    return mac == o.mac && ip == o.ip && netSwitch == o.netSwitch && subSwitch == o.subSwitch
        && modeState == o.modeState && shortName == o.shortName && longName == o.longName && udpPort == o.udpPort
        && dhcpConfigured == o.dhcpConfigured && authority == o.authority && swVideo == o.swVideo
        && swMacro == o.swMacro && swRemote == o.swRemote && style == o.style && bindIp == o.bindIp;
}

// Swaps one bind's ports for the incoming ones and leaves the other binds alone, so a repeated
// reply adds no duplicates. The incoming ports must carry this same bind number, or the next merge
// would not find them to remove.
void ArtNetNode::mergeBoundPorts(quint8 bind, const QList<ArtNetNodePort> &incoming)
{
    bindIndex = 255;
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [bind](const ArtNetNodePort &p) { return p.bindIndex == bind; }),
                ports.end());
    ports += incoming;
    std::stable_sort(ports.begin(), ports.end(), portLess);
}

// Observer --------------------------------------------------------------------

ArtNetObserver::ArtNetObserver() : QThread(nullptr)
{
    setProperty("log_thread_name", QStringLiteral("ArtNet"));
    // The object must live in its own thread: run() creates sockets and nodes there as its
    // children, and Qt requires parent and child to share a thread.
    moveToThread(this);
    // Set before the thread runs: a destructor that comes first must win.
    m_running = true;
    // Discovery starts with construction, so a node may be found before the caller has connected
    // to the signals; nodeMacs() lists those already known.
    start(QThread::LowestPriority);
}

ArtNetObserver::~ArtNetObserver()
{
    qDebug() << "Destroy ArtNetObserver";
    // run() tests this flag at each pass, and the timer wakes an idle loop every 10 ms, so one
    // second is normally ample.
    m_running = false;
    if (!wait(1000)) {
        // The thread still uses this object: freeing it now would be a use after free.
        kWarn() << "Art-Net observer thread still running, waiting for it";
        wait();
    }
    m_lastSeen.clear();
}

const char *ArtNetObserver::ownShortName() { return kShortName; }

QByteArray ArtNetObserver::pollPacket()
{
    QByteArray p(14, '\0');
    writeHeader(p, ARTNET3::OpPoll);
    // The low byte of the Art-Net protocol version, which merely happens to equal the packet's
    // length.
    p[11] = 14;
    p[12] = 0x00;
    p[13] = char(ARTNET3::DpMed);
    return p;
}

QByteArray ArtNetObserver::pollReplyPacket(const QHostAddress &iface, const QString &mac)
{
    // Zero-filled, so bytes not set below go out as 0 and the texts stay NUL-terminated.
    QByteArray p(239, '\0');
    writeHeader(p, ARTNET3::OpPollReply);
    putIp(p, 10, iface);
    p[14] = char(kovra::artnet::kArtNetPort & 0xFF);
    p[15] = char(kovra::artnet::kArtNetPort >> 8);
    // ArtNetNode would read these two bytes as version 2 * 256 + 30 = 542.
    p[16] = 2;
    p[17] = 30;
    p[21] = char(0xFF);
    const QByteArray shortName(kShortName);
    // At most 17 of the field's 18 bytes are used, which leaves room for the closing NUL; the long
    // name likewise gets 63 of 64.
    memcpy(p.data() + 26, shortName.constData(), size_t(qMin(shortName.size(), 17)));
    const QByteArray longName = QStringLiteral("Talvenir KOVRA 2 Dravo (64 bits). Version %1.%2 %3")
                                    .arg(QStringLiteral("2.3.1"), QStringLiteral("2849"), QString())
                                    .toLatin1();
    memcpy(p.data() + 44, longName.constData(), size_t(qMin(longName.size(), 63)));
    p[173] = 1;
    // Read back by ArtNetNode, this is slot 0 as an input with protocol 5: 0x40 is the input bit
    // and 0x05 the rest.
    p[174] = 0x45;
    p[178] = char(0x80);
    p[200] = char(ARTNET3::StController);
    // A text without six parts fills nothing from the missing ones.
    const QStringList parts = mac.split(QLatin1Char(':'));
    if (parts.size() == 6)
        for (int i = 0; i < 6; ++i)
            p[201 + i] = char(parts[i].toUInt(nullptr, 16));
    putIp(p, 207, iface);
    p[212] = 0x08;
    return p;
}

// Returns with the lock held even when the node is unknown and the result is null, so each call
// needs its unlockNodes(). The pointer is good only until then, as the observer may replace or
// drop the node afterwards.
ArtNetNode *ArtNetObserver::lockNode(const QString &mac)
{
    m_nodeLock.lock();
    return m_nodes.value(mac);
}

void ArtNetObserver::unlockNodes() { m_nodeLock.unlock(); }

// A snapshot: a node may be gone before the caller asks lockNode() for it, which then returns
// null.
QStringList ArtNetObserver::nodeMacs()
{
    QMutexLocker lock(&m_nodeLock);
    return m_nodes.keys();
}

void ArtNetObserver::run()
{
    QEventLoop loop;
    openSockets();
    // Negative means never polled, so the first pass that has a socket polls without waiting out
    // the period.
    m_lastPoll = -1;
    // A pass runs at least every 10 ms, and at once when datagrams come: a
    // thread asleep for 10 ms lets a flood overrun the sockets' buffers.
    QTimer pass;
    pass.setInterval(10);
    pass.start();
    while (m_running) {
        loop.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
        // Every socket is read at every pass, whatever notifications came:
        // a backlog left on one would wait for the next datagram.
        receivePacket();
        // Replies are handled before expireNodes() runs, so one read in this pass still saves its
        // node.
        handleQueue();
        flushChanges(false);
        pollIfDue();
        expireNodes();
        // Replaced and expired nodes go now: the loop is not exec'd, so
        // its passes alone would never free them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Tested and cleared in one step, so a request that comes while the sockets reopen is kept
        // for the next pass. The swap happens between passes because receivePacket() iterates over
        // m_sockets.
        if (m_rescan.exchange(false)) {
            closeSockets();
            openSockets();
        }
    }
    {
        // Waits for a reader that still holds a node from lockNode() before the nodes are freed.
        QMutexLocker lock(&m_nodeLock);
        qDeleteAll(m_nodes);
        m_nodes.clear();
    }
    closeSockets();
    // Nodes handed to deleteLater() after the last pass's own sweep are freed here, while their
    // thread still runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ArtNetObserver::openSockets()
{
    const kovra::artnet::Environment &env = kovra::artnet::environment();
    const QList<QHostAddress> addresses = kovra::artnet::adapterAddresses();
    for (const QHostAddress &a : addresses) {
        // An address listed twice gets one socket, since the address is the key under which
        // answers find it.
        if (a.protocol() != QAbstractSocket::IPv4Protocol || m_sockets.contains(a))
            continue;
        auto *s = new QUdpSocket(this);
        connect(s, &QUdpSocket::readyRead, this, &ArtNetObserver::receivePacket);
        // Sharing lets other Art-Net programs on this host use the port too. The bind must come
        // first, because it creates the descriptor that the buffer option and pinToInterface() act
        // on.
        s->bind(a, env.listenPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        // Room for a burst; the system caps it at what it allows.
        s->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 << 20);
        kovra::artnet::pinToInterface(*s, a);
        m_sockets.insert(a, s);
    }
    // On Linux a socket bound to a unicast address hears no broadcast.
    if (!m_sockets.isEmpty()) {
        m_broadcastSocket = new QUdpSocket(this);
        connect(m_broadcastSocket, &QUdpSocket::readyRead, this, &ArtNetObserver::receivePacket);
        m_broadcastSocket->bind(QHostAddress::AnyIPv4, env.listenPort,
                                QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        m_broadcastSocket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 << 20);
    }
}

// Deletes at once instead of deferring, so that the old sockets have let go of their addresses
// before run() opens new ones.
void ArtNetObserver::closeSockets()
{
    for (QUdpSocket *s : qAsConst(m_sockets)) {
        s->close();
        delete s;
    }
    m_sockets.clear();
    delete m_broadcastSocket;
    m_broadcastSocket = nullptr;
}

// Finds which of our addresses a datagram came in on, needed because the broadcast socket hears
// all interfaces. It tries the destination itself, then the addresses of the receiving interface,
// then the only socket if there is just one. A null result means it could not tell, and
// answerPoll() then sends nothing.
QHostAddress ArtNetObserver::interfaceOf(const QHostAddress &destination, int interfaceIndex) const
{
    if (m_sockets.contains(destination))
        return destination;
    if (interfaceIndex > 0) {
        const QNetworkInterface iface = QNetworkInterface::interfaceFromIndex(interfaceIndex);
        for (const QNetworkAddressEntry &e : iface.addressEntries())
            if (m_sockets.contains(e.ip()))
                return e.ip();
    }
    if (m_sockets.size() == 1)
        return m_sockets.constBegin().key();
    return {};
}

// Only fills m_queue; parsing is left to handleQueue(). It runs both as the readyRead slot and
// directly from run(), so finding nothing to read is normal.
void ArtNetObserver::receivePacket()
{
    // Only polls and replies are read, both far below this: a larger
    // datagram is cut, not allocated whole.
    constexpr int kReadSize = 1024;
    for (auto it = m_sockets.constBegin(); it != m_sockets.constEnd(); ++it) {
        QUdpSocket *s = it.value();
        // The cap keeps a flood on one socket from holding up the others and the rest of the pass.
        for (int n = 0; n < kMaxReadsPerPass && s->hasPendingDatagrams(); ++n) {
            // The reported size can be -1, which is raised to 0; a datagram of 4000 bytes is read
            // as 1024.
            QByteArray bytes(int(qBound<qint64>(0, s->pendingDatagramSize(), kReadSize)), '\0');
            QHostAddress sender;
            quint16 port = 0;
            const qint64 got = s->readDatagram(bytes.data(), bytes.size(), &sender, &port);
            if (got < 0)
                break;
            bytes.truncate(int(got));
            m_queue.append({it.key(), sender, port, bytes});
        }
    }
    if (!m_broadcastSocket)
        return;
    for (int n = 0; n < kMaxReadsPerPass && m_broadcastSocket->hasPendingDatagrams(); ++n) {
        const QNetworkDatagram d = m_broadcastSocket->receiveDatagram(kReadSize);
        if (!d.isValid())
            break;
        QHostAddress sender = d.senderAddress();
        bool ok = false;
        const QHostAddress v4(sender.toIPv4Address(&ok));
        if (ok)
            sender = v4;
        m_queue.append({interfaceOf(d.destinationAddress(), int(d.interfaceIndex())), sender,
                        quint16(d.senderPort()), d.data()});
    }
}

void ArtNetObserver::handleQueue()
{
    while (!m_queue.isEmpty()) {
        const ArtNetPacket packet = m_queue.takeFirst();
        ++m_handled;
        const QByteArray &b = packet.bytes;
        // Too short for ID and OpCode: nothing to read.
        if (b.size() < kIdSize || memcmp(b.constData(), "Art-Net", 7) != 0)
            continue;
        // Low byte first, matching writeHeader(): bytes 0x00, 0x21 give 0x2100. Opcodes other than
        // the two below are dropped.
        const int opcode = at(b, 8) | at(b, 9) << 8;
        if (opcode == ARTNET3::OpPoll)
            answerPoll(packet.sender, packet.interfaceAddress);
        else if (opcode == ARTNET3::OpPollReply)
            handleReply(b, packet.sender, packet.interfaceAddress);
    }
}

void ArtNetObserver::pollIfDue()
{
    const qint64 now = kovra::artnet::nowMs();
    // Without a socket nothing is polled: the first interface polls at once.
    if ((m_lastPoll >= 0 && now - m_lastPoll < kPollPeriodMs) || m_sockets.isEmpty())
        return;
    const kovra::artnet::Environment &env = kovra::artnet::environment();
    const QByteArray poll = pollPacket();
    // Each socket sends its own copy, so the poll goes out through every interface that
    // pinToInterface() could tie down.
    for (QUdpSocket *s : qAsConst(m_sockets))
        s->writeDatagram(poll, env.broadcast, env.peerPort);
    // Counted from this pass, not from the time the poll was due, so a delayed pass shifts later
    // polls and causes no burst.
    m_lastPoll = now;
}

void ArtNetObserver::answerPoll(const QHostAddress &sender, const QHostAddress &iface)
{
    qDebug().noquote() << "get poll from:" << sender.toString() << " on ethernet:" << iface.toString();
    QUdpSocket *s = iface.isNull() ? nullptr : m_sockets.value(iface);
    if (!s)
        return;
    // The answer leaves from the interface that heard the poll and carries its address, but the
    // MAC is the first adapter's whichever interface that is. It goes to the configured peer port,
    // not to the port the poll came from.
    s->writeDatagram(pollReplyPacket(iface, kovra::artnet::firstAdapterMac()), sender,
                     kovra::artnet::environment().peerPort);
}

// Takes one reply through the table: bound replies are merged into a known node, a root reply
// refreshes or replaces its node, and an unknown root must pass admit(). The new object is either
// stored or deleted on each path.
void ArtNetObserver::handleReply(const QByteArray &bytes, const QHostAddress &sender, const QHostAddress &iface)
{
    if (bytes.size() < ArtNetNode::kMinReplySize) {
        refuse(sender, QStringLiteral("reply of %1 bytes, shorter than %2").arg(bytes.size()).arg(ArtNetNode::kMinReplySize));
        return;
    }
    auto *node = new ArtNetNode(bytes, sender, iface, this);
    // Replies under this program's own name are dropped, so it does not list itself as a node.
    if (node->shortName == QLatin1String(kShortName)) {
        delete node;
        return;
    }
    // Held to the end, including while nodeAcquired is emitted, so other threads never see the
    // table and its counters out of step.
    QMutexLocker lock(&m_nodeLock);
    qDebug().noquote() << "poll recieved:" << node->mac << " bind_index:" << node->bindIndex;
    const QString mac = node->mac;
    ArtNetNode *known = m_nodes.value(mac);
    // Indexes 0 and 1 are the root; higher ones only add ports to a root that is already known.
    if (node->bindIndex > 1) {
        if (!known) {
            qDebug() << "Recieve not root poll - ignore, wait root Poll.";
        } else if (known->ports.size() - known->portsOfBind(node->bindIndex).size() + node->ports.size()
                   > kMaxPortsPerNode) {
            // The test counts the ports as they would be after the merge: 8 known, less 4 old ones
            // of this bind, plus 4 incoming is still 8. A plain sum would refuse a mere repeat.
            refuse(sender, QStringLiteral("bound ports %1 of node %2: more than %3 ports")
                               .arg(node->bindIndex)
                               .arg(mac)
                               .arg(kMaxPortsPerNode));
        } else {
            known->mergeBoundPorts(node->bindIndex, node->portsOfBind(node->bindIndex));
            m_pendingChanges.insert(mac);
        }
        // Leaves without touch(), so bound replies do not keep a node alive; only the root's do.
        delete node;
        return;
    }
    const qint64 now = kovra::artnet::nowMs();
    if (known) {
        // Comes before the comparison, because an unchanged reply must still renew the node's age.
        touch(mac, now);
        if (known->isSameAs(*node)) {
            delete node;
            return;
        }
        // The replacement holds only the ports of this root reply; those merged from other binds
        // come back with their next replies. m_senderOf is left alone, so the node still counts
        // against the address that first announced it.
        m_nodes.insert(mac, node);
        m_pendingChanges.insert(mac);
        known->deleteLater();
        return;
    }
    // Must run before the insert, since it may drop another node to make room.
    if (!admit(mac, sender)) {
        delete node;
        return;
    }
    m_nodes.insert(mac, node);
    const quint32 from = sender.toIPv4Address();
    m_senderOf.insert(mac, from);
    ++m_nodesOfSender[from];
    touch(mac, now);
    emit nodeAcquired(mac);
}

// Decides whether an unknown node may enter, and may evict one, so the caller must hold
// m_nodeLock. The limit per sender is tested first, so an address at its limit cannot push out
// other nodes.
bool ArtNetObserver::admit(const QString &mac, const QHostAddress &sender)
{
    if (m_nodesOfSender.value(sender.toIPv4Address()) >= kMaxNodesPerSender) {
        refuse(sender, QStringLiteral("node %1: the address already announces %2 nodes").arg(mac).arg(kMaxNodesPerSender));
        return false;
    }
    if (m_nodes.size() < kMaxNodes)
        return true;
    // Full: the node silent longest gives way, once it has missed a poll.
    const qint64 now = kovra::artnet::nowMs();
    if (m_byAge.empty() || now - m_byAge.begin()->first <= kUnansweredMs) {
        refuse(sender, QStringLiteral("node %1: %2 nodes are known and all answer").arg(mac).arg(kMaxNodes));
        return false;
    }
    // A copy, because forget() erases the entry this text comes from and the name is still needed
    // for the signal.
    const QString dropped = m_byAge.begin()->second;
    refuse(sender, QStringLiteral("room for node %1: node %2 dropped, silent for %3 ms")
                       .arg(mac, dropped)
                       .arg(now - m_byAge.begin()->first));
    forget(dropped);
    emit nodeGone(dropped);
    return true;
}

// Keeps m_lastSeen and m_byAge in agreement. The old pair is erased by its old time before the new
// one goes in: a node seen at 1000 and again at 6000 swaps (1000, mac) for (6000, mac). A leftover
// pair would make expireNodes() drop a live node.
void ArtNetObserver::touch(const QString &mac, qint64 now)
{
    auto seen = m_lastSeen.find(mac);
    if (seen != m_lastSeen.end()) {
        m_byAge.erase(std::make_pair(seen.value(), mac));
        seen.value() = now;
    } else {
        m_lastSeen.insert(mac, now);
    }
    m_byAge.insert(std::make_pair(now, mac));
}

// Removes a node from the table and all its side records; the caller holds m_nodeLock and emits
// nodeGone itself.
void ArtNetObserver::forget(const QString &mac)
{
    if (ArtNetNode *n = m_nodes.take(mac))
        n->deleteLater();
    if (auto seen = m_lastSeen.find(mac); seen != m_lastSeen.end()) {
        m_byAge.erase(std::make_pair(seen.value(), mac));
        m_lastSeen.erase(seen);
    }
    if (auto from = m_senderOf.find(mac); from != m_senderOf.end()) {
        auto count = m_nodesOfSender.find(from.value());
        // An entry that falls to zero is removed, so the map holds only addresses that still have
        // nodes.
        if (count != m_nodesOfSender.end() && --count.value() <= 0)
            m_nodesOfSender.erase(count);
        m_senderOf.erase(from);
    }
    // Keeps nodeChanged from following nodeGone for the same node.
    m_pendingChanges.remove(mac);
}

void ArtNetObserver::refuse(const QHostAddress &sender, const QString &what)
{
    // The key is the sender's address, so all messages about one address share it whatever their
    // reason.
    kovra::warnRated(m_refusals, sender.toString(),
                     [&] { return QStringLiteral("Art-Net: refused from %1: %2").arg(sender.toString(), what); });
}

void ArtNetObserver::flushChanges(bool force)
{
    const qint64 now = kovra::artnet::nowMs();
    // force skips the wait but not the test for emptiness. After a quiet spell the first change
    // goes out at the next pass, and those that follow wait for the interval; several changes to
    // one node in that time give one signal.
    if (m_pendingChanges.isEmpty() || (!force && now - m_lastChangeFlush < kChangeBatchMs))
        return;
    QMutexLocker lock(&m_nodeLock);
    m_lastChangeFlush = now;
    // Emptied before the signals go out, so a change noted meanwhile belongs to the next batch.
    const QSet<QString> changed = std::exchange(m_pendingChanges, {});
    for (const QString &mac : changed)
        if (m_nodes.contains(mac))
            emit nodeChanged(mac);
}

void ArtNetObserver::expireNodes()
{
    QMutexLocker lock(&m_nodeLock);
    const qint64 now = kovra::artnet::nowMs();
    // The oldest entry comes first, so the loop can stop at the first node still in time. A node
    // last seen at 10000 stays at 60000 and goes at 60001.
    while (!m_byAge.empty() && now - m_byAge.begin()->first > kExpiryMs) {
        // Copied because forget() takes a reference and still uses the name after erasing this
        // entry.
        const QString mac = m_byAge.begin()->second;
        forget(mac);
        emit nodeGone(mac);
    }
}
