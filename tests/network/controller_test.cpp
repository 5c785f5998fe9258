/*
 * Runs network controllers against each other inside one process, each on a loopback address of
 * its own, and checks how they attach, transfer, refuse, identify themselves and shut down. A test
 * draws free ports, sets up its nodes, starts them and then waits for a condition, since the
 * results arrive from other threads. Recorder gathers the signals of a controller, FakePeer speaks
 * the wire format by hand where a well-behaved node would not, and LossyShim loses chosen
 * datagrams between two nodes. Settings, interface lists and recorders that must see the first
 * event are put in place before the node starts. Where nothing more may happen, a wait on a
 * condition that stays false gives it time to show.
 */
#include "nettestnode.h"

#include "network/netprotocol.h"
#include "support/testutil.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QPointer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace kovra;
using namespace kovra::net;
using kovra::test::TestNode;
using kovra::test::fastTimings;
using kovra::test::freeUdpPort;
using kovra::test::waitFor;

namespace {

// Collects what a controller reports, on the test's thread.
struct Recorder : QObject {
    // Sender and payload of each delivery, in order of arrival; duplicates are kept, so the size
    // of the list tells whether a message came twice.
    QList<QPair<QUuid, QByteArray>> received;
    // Message id and result as sendFinished gives them. The tests below meet 1 for a completed
    // transfer and -2 for one that ended without its confirmation.
    QList<QPair<uint, int>> finished;
    QList<QUuid> attached;
    int networksChanged = 0;
    int enabled = 0;

    // Connects with this as context object, so a signal raised on another thread is queued to the
    // recorder's thread and the lists need no lock. The entries therefore appear only while the
    // test's thread handles events. May be called for several commands; their deliveries then
    // share one list.
    void listen(NetworkCommand *cmd)
    {
        connect(cmd, &NetworkCommand::doit, this,
                [this](QUuid s, QByteArray d) { received.append({s, d}); });
    }
    void watch(KovraNetworkController &c)
    {
        connect(&c, &KovraNetworkController::sendFinished, this,
                [this](uint id, int r) { finished.append({id, r}); });
        connect(&c, &KovraNetworkController::slaveAttached, this,
                [this](QUuid id) { attached.append(id); });
        connect(&c, &KovraNetworkController::availableNetworksChanged, this,
                [this] { ++networksChanged; });
        connect(&c, &KovraNetworkController::networkEnabled, this, [this] { ++enabled; });
    }
    // Counts exact pairs instead of looking for one, so that a result reported twice for the same
    // message shows up as 2.
    int results(uint id, int r) const { return int(finished.count({id, r})); }
};

// Builds a row for setSlaves. The MAC is kept both as text and as bytes parsed from that text, so
// the two forms agree whatever address the caller gives.
NetworkSlaveInfo slaveEntry(const QUuid &id, const QString &mac = QStringLiteral("02:00:00:00:00:99"))
{
    NetworkSlaveInfo s;
    s.uuid = id;
    s.name = QStringLiteral("slave");
    s.macText = mac;
    macTextToBytes(mac, s.mac);
    return s;
}

// The seed is fixed, so each run sends the same bytes and a failure can be repeated. Varied
// content also shows fragments put together in the wrong order, which a payload of one repeated
// letter would hide.
QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(1234);
    for (int i = 0; i < n; ++i)
        b[i] = char(gen.generate() & 0xFF);
    return b;
}

// A node played by hand from a plain socket: announces itself and records
// every datagram sent to it.
struct FakePeer {
    // Public and changeable: the identity tests overwrite it with another node's id to claim that
    // identity from this peer's own address.
    QUuid id = QUuid::createUuid();
    QUdpSocket socket;
    quint16 port;
    // Grows with each pump until a test clears it, so counts include repeats sent by the node.
    QList<QByteArray> datagrams;

    // Port 0 lets the system choose a free port, which is read back for the announces. Peers used
    // side by side get different addresses, because a node ties an identity to the address it was
    // announced from.
    explicit FakePeer(const char *address = "127.0.0.7")
    {
        socket.bind(QHostAddress(QString::fromLatin1(address)), 0);
        port = socket.localPort();
    }
    // Sends one announce to the loopback broadcast address, which reaches the nodes listening on
    // announcePort. Nothing repeats it, so the node's record of this peer lasts one entity timeout
    // unless the test announces again. The data port named is the one of this socket, so answers
    // come back to pump.
    void announce(quint16 announcePort, quint32 flags, const QUuid &master = {})
    {
        Announce a;
        a.entity = id;
        a.master = master;
        a.version = versionText();
        a.ipv4 = ipv4Of(socket.localAddress());
        a.dataPort = port;
        a.flags = flags;
        a.nodeName = "fake";
        socket.writeDatagram(encodeAnnounce(a), QHostAddress(QStringLiteral("127.255.255.255")),
                             announcePort);
    }
    // Nothing reads the socket in the background. Tests call this inside their wait condition, so
    // that each try looks at what has come in since the last one.
    void pump()
    {
        while (socket.hasPendingDatagrams()) {
            QByteArray d(int(socket.pendingDatagramSize()), '\0');
            socket.readDatagram(d.data(), d.size());
            datagrams.append(d);
        }
    }
    // Sends from the bound socket, so the datagram carries the same source address as the peer's
    // announces; from another socket it could not be matched to them.
    void sendTo(const TestNode &n, const QByteArray &d)
    {
        socket.writeDatagram(d, QHostAddress(n.ip), n.dataPort);
    }
    // Makes one fragment with a header that need not fit the rest. Only the length is taken from
    // the bytes; total, index and fragment size are the caller's, so index 5 of a 1000 byte
    // message can be built although 5 * 440 = 2200 lies past its end.
    QByteArray fragment(quint16 code, quint32 id, quint32 total, quint32 index,
                        const QByteArray &bytes, quint16 fragSize = 440)
    {
        DataHeader h;
        h.sender = this->id;
        h.code = code;
        h.messageId = id;
        h.totalSize = total;
        h.fragmentSize = fragSize;
        h.fragmentLength = quint16(bytes.size());
        h.fragmentIndex = index;
        // The header is written into a buffer of exactly its own size and the bytes are appended
        // after it, which is the layout the receiver parses.
        QByteArray d(kDataHeaderSize, '\0');
        writeDataHeader(d.data(), h);
        return d + bytes;
    }
    // Picks the replies out of what pump has stored and skips datagrams of other kinds. It does
    // not read the socket itself, so pump has to run first for new replies to be seen.
    QList<Reply> replies() const
    {
        QList<Reply> out;
        for (const QByteArray &d : datagrams) {
            if (auto r = decodeReply(d.constData(), d.size()))
                out.append(*r);
        }
        return out;
    }
};

// Starts both nodes and returns once the two sides agree: the slave names its master and the
// master's table shows the slave connected. Waiting for one side alone would let a test send while
// the other still lacks the attachment. The return type is void because ASSERT_TRUE leaves the
// function with a plain return.
void attachPair(TestNode &master, TestNode &slave)
{
    master.start(kFlagMaster, QStringLiteral("master"));
    master.ctl->setSlaves({slaveEntry(slave.id)});
    slave.start(kFlagSlave, QStringLiteral("slave"));
    ASSERT_TRUE(waitFor([&] {
        return slave.ctl->masterId() == master.id
            && master.ctl->slaves().value(slave.id).connected;
    }));
}

} // namespace

// ------------------------------------------------------------------ attachment

TEST(NetworkController, MasterAndSlaveAttachThenSilentMasterExpires)
{
    // A freshly drawn announce port per test keeps its nodes from meeting those of a test that
    // uses another port.
    const quint16 announcePort = freeUdpPort();
    NetworkTimings t = fastTimings();
    // Slower than the fast timings, so that the periods stand out from scheduling noise. The
    // timeout is three announce periods, 3 * 400 = 1200 ms, so one lost announce does not expire a
    // node.
    t.announceMs = 400;
    t.entityTimeoutMs = 1200;
    TestNode master("127.0.0.2", announcePort, t), slave("127.0.0.3", announcePort, t);
    Recorder rec;
    QElapsedTimer clock;
    clock.start();
    master.start(kFlagMaster, QStringLiteral("master"));
    rec.watch(*master.ctl);
    master.ctl->setSlaves({slaveEntry(slave.id)});
    slave.start(kFlagSlave, QStringLiteral("slave"));
    // Two announce periods, plus room for a busy machine.
    ASSERT_TRUE(waitFor([&] { return rec.attached.contains(slave.id); }, 2 * t.announceMs + 1500));
    EXPECT_EQ(slave.ctl->masterId(), master.id);
    EXPECT_TRUE(master.ctl->slaves().value(slave.id).connected);
    // The slave alone is expected here: the master's own announce, if heard, does not show in this
    // snapshot, although entities() can hold the node itself, as a later test relies on.
    EXPECT_EQ(master.ctl->entitiesSnapshot(), QList<QUuid>{slave.id});
    EXPECT_EQ(slave.ctl->entityName(master.id), QStringLiteral("master"));
    // The slave's announce names its master.
    EXPECT_EQ(getUuid(slave.ctl->announceBytes().constData() + ann::Master), master.id);

    // The master goes quiet without a word: the slave drops it after the timeout.
    ASSERT_TRUE(slave.ctl->entities().contains(master.id));
    master.ctl->setEnabled(false);
    clock.restart();
    ASSERT_TRUE(waitFor([&] { return !slave.ctl->entities().contains(master.id); },
                        t.entityTimeoutMs + 3 * t.announceMs));
    // When the clock restarts, the last announce heard can already be almost one period old. The
    // slave may thus drop the master after about 1200 - 400 = 800 ms, which is the lowest time
    // accepted.
    EXPECT_GE(clock.elapsed(), t.entityTimeoutMs - t.announceMs);
    // Still following that master, so that it is taken back when it returns.
    EXPECT_EQ(slave.ctl->masterId(), master.id);
}

TEST(NetworkController, DepartingNodeIsDroppedAtOnce)
{
    const quint16 announcePort = freeUdpPort();
    NetworkTimings t = fastTimings();
    // Far beyond the 2000 ms allowed below, so a removal within that time can only come from word
    // of the departure, not from the entity timeout.
    t.entityTimeoutMs = 20000;
    TestNode leaving("127.0.0.2", announcePort, t), staying("127.0.0.3", announcePort, t);
    // The two nodes have different data ports, so the leaving node's broadcast data port is
    // pointed at the one the staying node listens on. It is set before start, ahead of the
    // controller using it.
    leaving.config.broadcastDataPort = staying.dataPort;
    leaving.start(kFlagSlave);
    staying.start(kFlagSlave);
    ASSERT_TRUE(waitFor([&] { return staying.ctl->entities().contains(leaving.id); }));
    QElapsedTimer clock;
    clock.start();
    // Unlike setEnabled(false), which the test above uses to let a node fall silent, stop tells
    // the others that the node is going.
    leaving.ctl->stop();
    ASSERT_TRUE(waitFor([&] { return !staying.ctl->entities().contains(leaving.id); }, 2000));
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST(NetworkController, EveryMessageIsDeliveredButOnlyAMasterAttaches)
{
    const quint16 announcePort = freeUdpPort();
    TestNode master("127.0.0.2", announcePort), slave("127.0.0.3", announcePort),
        stranger("127.0.0.4", announcePort);
    // Attach commands go to a recorder of their own, so the count of project deliveries below is
    // not disturbed by them.
    Recorder rec;
    rec.listen(slave.cmd(CmdProject));
    Recorder attaches;
    attaches.listen(slave.cmd(CmdAttachSlave));

    slave.start(kFlagSlave);
    master.start(kFlagMaster, QStringLiteral("master"));
    stranger.start(kFlagSlave, QStringLiteral("stranger"));
    // Both directions are needed for each pair. A sender that does not know its target sends
    // nothing and gets id 0, and a receiver refuses a single datagram from a node it has not heard
    // announce. Skipping this wait would make the first message a matter of luck.
    ASSERT_TRUE(waitFor([&] {
        return slave.ctl->entities().contains(master.id)
            && slave.ctl->entities().contains(stranger.id)
            && master.ctl->entities().contains(slave.id)
            && stranger.ctl->entities().contains(slave.id);
    }));
    // Before any attach, and from a node that is not the master: the
    // receivers see the sender and decide themselves.
    master.ctl->sendCommand(slave.id, master.cmd(CmdProject), "too early", false);
    ASSERT_TRUE(waitFor([&] { return rec.received.size() == 1; }));

    master.ctl->attachSlave(slave.id);
    ASSERT_TRUE(waitFor([&] { return slave.ctl->masterId() == master.id; }));
    stranger.ctl->sendCommand(slave.id, stranger.cmd(CmdProject), "from stranger", false);
    // 3000 bytes do not fit one datagram of 440, so this goes as a transfer of seven fragments,
    // six full ones and a last of 3000 - 6 * 440 = 360 bytes. Both ways of sending are thus tried
    // from a node that is not the master.
    stranger.ctl->sendCommand(slave.id, stranger.cmd(CmdProject), QByteArray(3000, 's'), true);
    // A node that is no master cannot take the slave over.
    stranger.ctl->sendCommand(slave.id, stranger.cmd(CmdAttachSlave), {}, false);
    master.ctl->sendCommand(slave.id, master.cmd(CmdProject), "from master", false);
    ASSERT_TRUE(waitFor([&] { return rec.received.size() == 4; }));
    // The stranger's attach command has to have arrived before the master is checked again.
    // Without this wait the final check could pass merely because the command was still under way.
    ASSERT_TRUE(waitFor([&] {
        for (const auto &r : qAsConst(attaches.received))
            if (r.first == stranger.id)
                return true;
        return false;
    }));
    QList<QPair<QUuid, QByteArray>> expected{{master.id, "too early"},
                                             {stranger.id, "from stranger"},
                                             {stranger.id, QByteArray(3000, 's')},
                                             {master.id, "from master"}};
    // Looks for each message without asking for an order, since a transfer needs several datagrams
    // and a reply and may end after a single datagram that was sent later.
    for (const auto &e : expected)
        EXPECT_TRUE(rec.received.contains(e)) << e.second.left(20).toStdString();
    EXPECT_EQ(slave.ctl->masterId(), master.id);
}

TEST(NetworkController, DetachFreesTheSlave)
{
    const quint16 announcePort = freeUdpPort();
    TestNode master("127.0.0.2", announcePort), slave("127.0.0.3", announcePort);
    attachPair(master, slave);
    master.ctl->detachSlave(slave.id);
    ASSERT_TRUE(waitFor([&] { return slave.ctl->masterId().isNull(); }));
    // Detaching also takes the row out of the master's table; a row left there would make the
    // master attach the slave again on its own, as attachPair relies on.
    EXPECT_FALSE(master.ctl->slaves().contains(slave.id));
    // A slave cannot detach anyone.
    slave.ctl->detachSlave(master.id);
    slave.ctl->attachSlave(master.id);
    EXPECT_TRUE(slave.ctl->slaves().isEmpty());
}

// ------------------------------------------------------------------ transfers

namespace {

// Sits between two loopback nodes: takes what is sent to each node's address
// and passes it on through another loopback address, from the address it
// came from, dropping the first sending of the listed fragments and the
// first "complete" replies.
class LossyShim {
public:
    // What to lose. The two budgets count down as replies are dropped, so the shim works on a copy
    // and the test's case keeps its original numbers for the checks afterwards.
    struct Plan {
        std::vector<std::pair<quint32, quint32>> droppedFragments; // [first, end)
        int droppedCompleteReplies = 0;
        int droppedIncompleteReplies = 0;
    };

    // Takes over the exact address and data port of both nodes, so what is sent to them lands
    // here. A node itself is then reached at the same port through a second loopback address,
    // which needs its socket to accept more than its own address. The outgoing sockets are bound
    // to the nodes' real addresses, because a receiver ties an identity to the source address and
    // would refuse anything coming from elsewhere.
    LossyShim(const TestNode &sender, const TestNode &receiver, Plan plan)
        : m_plan(std::move(plan))
    {
        m_toReceiver = bindTo(receiver.ip, receiver.dataPort);
        m_toSender = bindTo(sender.ip, sender.dataPort);
        m_fromSender = bindTo(sender.ip, 0);
        m_fromReceiver = bindTo(receiver.ip, 0);
        m_receiverAlt = address("127.0.0.14", receiver.dataPort);
        m_senderAlt = address("127.0.0.15", sender.dataPort);
        // Started last: the loop reads the descriptors and target addresses without a lock, so
        // they have to be complete before the thread exists.
        m_thread = std::thread([this] { loop(); });
    }
    // The order matters. The flag ends the loop after at most one 5 ms poll, the join waits for
    // that, and only then are the descriptors closed; closing them earlier would leave the thread
    // polling numbers that might already belong to another socket.
    ~LossyShim()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : {m_toReceiver, m_toSender, m_fromSender, m_fromReceiver})
            ::close(fd);
    }
    // May be called from the test's thread while the shim is still running, since the counters are
    // atomic.
    int droppedFragments() const { return m_droppedFragments; }
    int droppedReplies() const { return m_droppedReplies; }

private:
    static sockaddr_in address(const QString &ip, quint16 port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip.toLatin1().constData(), &a.sin_addr);
        return a;
    }
    // Opens a datagram socket on the given address; port 0 takes any free one. A failed bind is
    // reported through EXPECT, which unlike ASSERT can be used in a function that returns a value.
    // The caller owns the descriptor.
    static int bindTo(const QString &ip, quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Has to be set before bind, since it is what lets the shim and a node hold the same port
        // number at the same time.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Asks for 4 MiB, enough for a one megabyte burst of fragments plus overhead, though the
        // system may grant less. With a small buffer the kernel would lose datagrams that the plan
        // does not list and the counters do not see.
        const int big = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        const sockaddr_in a = address(ip, port);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a), 0);
        return fd;
    }
    // Decides on one datagram and updates the books; runs on the shim's thread only, so the plan
    // and the set of seen fragments need no lock. Message id 0 marks single datagrams, which are
    // not counted as fragments and go on to the reply test like anything else without a usable
    // data header.
    bool drop(const char *d, int n)
    {
        if (const auto h = decodeDataHeader(d, n); h && h->messageId) {
            const bool listed = std::any_of(
                m_plan.droppedFragments.begin(), m_plan.droppedFragments.end(),
                [&](auto r) { return h->fragmentIndex >= r.first && h->fragmentIndex < r.second; });
            // Each fragment is entered, listed or not, and the insertion succeeds only the first
            // time. With the range {5, 9}, fragments 5 to 8 are lost once each and their repeats
            // pass, so the transfer can still complete.
            const bool first = m_seen.insert({h->messageId, h->fragmentIndex}).second;
            if (listed && first) {
                ++m_droppedFragments;
                return true;
            }
        } else if (const auto r = decodeReply(d, n)) {
            // A reference into the plan, so that the countdown lasts from one call to the next.
            // With a budget of 2, the first two complete replies are lost and the third passes.
            // Any state other than complete is charged to the incomplete budget.
            int &budget = r->state == kReplyComplete ? m_plan.droppedCompleteReplies
                                                     : m_plan.droppedIncompleteReplies;
            if (budget > 0) {
                --budget;
                ++m_droppedReplies;
                return true;
            }
        }
        return false;
    }
    void loop()
    {
        // Larger than the biggest UDP datagram, whose length field ends at 65535, so nothing is
        // cut short on its way through.
        QByteArray buf(70000, '\0');
        pollfd fds[2] = {{m_toReceiver, POLLIN, 0}, {m_toSender, POLLIN, 0}};
        while (!m_stop) {
            // The 5 ms limit bounds how long a stop request goes unnoticed on an idle connection.
            // A poll that times out or fails just leads back to the test of the flag.
            if (::poll(fds, 2, 5) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                // One datagram is read per ready socket and round. Those left behind make the next
                // poll return at once, so neither direction can hold up the other during a burst.
                const ssize_t n = ::recv(fds[i].fd, buf.data(), buf.size(), 0);
                if (n <= 0 || drop(buf.constData(), int(n)))
                    continue;
                const sockaddr_in &to = i == 0 ? m_receiverAlt : m_senderAlt;
                ::sendto(i == 0 ? m_fromSender : m_fromReceiver, buf.constData(), size_t(n), 0,
                         reinterpret_cast<const sockaddr *>(&to), sizeof to);
            }
        }
    }

    Plan m_plan;
    int m_toReceiver, m_toSender, m_fromSender, m_fromReceiver;
    sockaddr_in m_receiverAlt, m_senderAlt;
    // Message id and fragment index of each fragment that came by. Keyed by both, so a second
    // message would have its own first sendings.
    std::set<std::pair<quint32, quint32>> m_seen;
    std::atomic<int> m_droppedFragments{0}, m_droppedReplies{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

TEST(NetworkTransfer, OneMegabyteArrivesExactlyOnceThroughLosses)
{
    // 1 MB in fragments of 440 bytes: 2384 fragments, the last of 56 bytes.
    // Every loss below must cost time, never a second delivery or a failure.
    const QByteArray megabyte = randomBytes(1 << 20);
    // In the plans below {2383, 2384} is the short last fragment alone and {0, 2384} the whole
    // message. The case of 3000 bytes has only seven fragments, so its single reply is also the
    // final one.
    struct Case {
        const char *what;
        int size;
        LossyShim::Plan plan;
    } cases[] = {
        {"no loss, the final reply lost", 1 << 20, {{}, 1, 0}},
        {"ranges lost, then the final reply", 1 << 20, {{{5, 9}, {300, 340}, {1000, 1001}, {2383, 2384}}, 1, 0}},
        {"first fragment and two final replies lost", 1 << 20, {{{0, 1}, {17, 18}}, 2, 0}},
        {"whole first wave lost", 1 << 20, {{{0, 2384}}, 1, 0}},
        {"gap replies and final reply lost", 1 << 20, {{{40, 80}, {2000, 2100}}, 1, 3}},
        {"one wave, its only reply lost", 3000, {{}, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray payload = megabyte.left(c.size);
        const quint16 announcePort = freeUdpPort();
        TestNode sender("127.0.0.2", announcePort), receiver("127.0.0.3", announcePort);
        // Built before attachPair starts the nodes, so the shim's addresses are in place when the
        // first datagrams are sent. Its plan is a copy, which leaves c.plan untouched for the last
        // check.
        LossyShim shim(sender, receiver, c.plan);
        attachPair(sender, receiver);
        Recorder rec;
        rec.watch(*sender.ctl);
        rec.listen(receiver.cmd(CmdProject));

        const quint32 id = sender.ctl->sendCommand(receiver.id, sender.cmd(CmdProject), payload, true);
        ASSERT_NE(id, 0u);
        // Both ends are awaited. With the final reply lost, the receiver can have delivered long
        // before the sender learns of it, and the sender reports success only after a later reply
        // gets through.
        ASSERT_TRUE(waitFor([&] { return !rec.finished.isEmpty() && !rec.received.isEmpty(); }, 15000))
            << "finished " << rec.finished.size() << " received " << rec.received.size();
        // Long enough for any repeat of the sender or the receiver to show.
        waitFor([] { return false; }, 1500);
        ASSERT_EQ(rec.received.size(), 1);
        EXPECT_EQ(rec.received[0].first, sender.id);
        // Compared inside EXPECT_TRUE, so that a mismatch does not print a megabyte from each
        // side.
        EXPECT_TRUE(rec.received[0].second == payload);
        EXPECT_EQ(rec.results(id, 1), 1);
        EXPECT_EQ(rec.results(id, -2), 0);
        // At least, not exactly: the counter also includes dropped incomplete replies, so the gap
        // case can reach 1 + 3 = 4 where only the one complete reply is asked for.
        EXPECT_GE(shim.droppedReplies(), c.plan.droppedCompleteReplies);
    }
}

TEST(NetworkTransfer, PayloadLimitDecidesBetweenDatagramAndTransfer)
{
    const quint16 announcePort = freeUdpPort();
    TestNode node("127.0.0.2", announcePort);
    FakePeer peer;
    Recorder rec;
    node.start(kFlagMaster);
    rec.watch(*node.ctl);
    peer.announce(announcePort, kFlagSlave);
    ASSERT_TRUE(waitFor([&] { return node.ctl->entities().contains(peer.id); }));

    // 440 bytes are the most that one datagram takes. Such a message gets id 0, which means that
    // it is sent once and that no result will follow.
    EXPECT_EQ(node.ctl->sendCommand(peer.id, node.cmd(CmdCursor), QByteArray(440, 'a'), false), 0u);
    ASSERT_TRUE(waitFor([&] { peer.pump(); return peer.datagrams.size() == 1; }));
    // The 44 bytes of the data header plus 440 bytes of payload.
    ASSERT_EQ(peer.datagrams[0].size(), 484);
    auto h = decodeDataHeader(peer.datagrams[0].constData(), 484);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->messageId, 0u);
    EXPECT_EQ(h->totalSize, 440u);
    EXPECT_EQ(h->fragmentSize, 440);
    EXPECT_EQ(h->fragmentLength, 440);
    EXPECT_EQ(h->sender, node.id);
    EXPECT_EQ(h->code, CmdCursor);

    peer.datagrams.clear();
    // One byte more turns the message into a transfer with an id, although the last argument does
    // not ask for one.
    const quint32 id = node.ctl->sendCommand(peer.id, node.cmd(CmdCursor), QByteArray(441, 'b'), false);
    ASSERT_NE(id, 0u);
    // At least two, because the peer has not answered yet and the sender may already be repeating.
    // For the same reason only the first two lengths are compared below: 440 and the remaining 1.
    ASSERT_TRUE(waitFor([&] { peer.pump(); return peer.datagrams.size() >= 2; }));
    QList<int> lengths;
    for (const QByteArray &d : qAsConst(peer.datagrams)) {
        h = decodeDataHeader(d.constData(), d.size());
        ASSERT_TRUE(h);
        EXPECT_EQ(h->messageId, id);
        EXPECT_EQ(h->totalSize, 441u);
        lengths.append(h->fragmentLength);
    }
    EXPECT_EQ(lengths.mid(0, 2), (QList<int>{440, 1}));
    // The peer plays the receiver's part by hand: one complete reply with its own id and the
    // message's id is what lets the sender report success.
    Reply done;
    done.sender = peer.id;
    done.state = kReplyComplete;
    done.messageId = id;
    peer.socket.writeDatagram(encodeReply(done), QHostAddress(node.ip), node.dataPort);
    ASSERT_TRUE(waitFor([&] { return rec.results(id, 1) == 1; }));

    // Unknown targets get nothing.
    EXPECT_EQ(node.ctl->sendCommand(QUuid::createUuid(), node.cmd(CmdCursor), "x", true), 0u);
}

TEST(NetworkTransfer, UnknownReplyStateIsNoSuccess)
{
    const quint16 announcePort = freeUdpPort();
    NetworkTimings t = fastTimings();
    // Short enough to wait for. The five rounds below take about 250 ms, so they fall into the
    // time in which the transfer is still open.
    t.inactivityTimeoutMs = 600;
    TestNode node("127.0.0.2", announcePort, t);
    FakePeer peer, impostor("127.0.0.8");
    Recorder rec;
    node.start(kFlagMaster);
    rec.watch(*node.ctl);
    peer.announce(announcePort, kFlagSlave);
    impostor.announce(announcePort, kFlagSlave);
    ASSERT_TRUE(waitFor([&] {
        return node.ctl->entities().contains(peer.id) && node.ctl->entities().contains(impostor.id);
    }));
    // The last argument asks for confirmation, so even these five bytes are followed up and end in
    // a sendFinished with this id.
    const quint32 id = node.ctl->sendCommand(peer.id, node.cmd(CmdOscData), "hello", true);
    ASSERT_TRUE(waitFor([&] { peer.pump(); return !peer.datagrams.isEmpty(); }));
    // Right sender and right message, but a state that is neither complete nor incomplete. It must
    // not be read as success just because it is not a request for more.
    Reply odd;
    odd.sender = peer.id;
    odd.state = 7;
    odd.messageId = id;
    // The reverse: a proper complete reply for the right message, but from a node that was not the
    // target. The sender has to compare the reply's origin with the one it sent to, not just the
    // message id.
    Reply forged;
    forged.sender = impostor.id;
    forged.state = kReplyComplete;
    forged.messageId = id;
    for (int i = 0; i < 5; ++i) {
        peer.socket.writeDatagram(encodeReply(odd), QHostAddress(node.ip), node.dataPort);
        impostor.socket.writeDatagram(encodeReply(forged), QHostAddress(node.ip), node.dataPort);
        waitFor([] { return false; }, 50);
    }
    ASSERT_TRUE(waitFor([&] { return !rec.finished.isEmpty(); }, 3000));
    // The whole list is compared, so an early success from one of the odd replies fails the test
    // even if the timeout were reported after it.
    EXPECT_EQ(rec.finished, (QList<QPair<uint, int>>{{id, -2}}));
}

TEST(NetworkTransfer, ReceiverAnswersRepeatsOfADeliveredMessageWithoutDeliveringAgain)
{
    const quint16 announcePort = freeUdpPort();
    TestNode watchdog("127.0.0.2", announcePort);
    FakePeer peer;
    Recorder rec;
    rec.listen(watchdog.cmd(CmdRebootSystem));
    watchdog.start(kFlagWatchdog | kFlagWatchdogMark);
    peer.announce(announcePort, kFlagMaster);
    ASSERT_TRUE(waitFor([&] { return watchdog.ctl->entities().contains(peer.id); }));

    // Two messages of one fragment each. The second has a total of zero and no bytes: an empty
    // message is still a message and is delivered and confirmed like another.
    const QByteArray one = peer.fragment(CmdRebootSystem, 0x10007, 100, 0, QByteArray(100, 'r'));
    const QByteArray empty = peer.fragment(CmdRebootSystem, 0x20007, 0, 0, {});
    // Repeats as a sender would make them after losing the reply. Three rounds of two messages are
    // six fragments that call for six complete replies, but for only two deliveries.
    for (int i = 0; i < 3; ++i) {
        peer.sendTo(watchdog, one);
        peer.sendTo(watchdog, empty);
        waitFor([] { return false; }, 60);
    }
    ASSERT_TRUE(waitFor([&] {
        peer.pump();
        int complete = 0;
        for (const Reply &r : peer.replies())
            complete += r.state == kReplyComplete;
        return complete >= 6;
    }));
    waitFor([] { return false; }, 200);
    ASSERT_EQ(rec.received.size(), 2);
    EXPECT_EQ(rec.received[0].second, QByteArray(100, 'r'));
    EXPECT_EQ(rec.received[1].second, QByteArray());
}

TEST(NetworkTransfer, OversizedAndStaleIncomingMessagesAreDropped)
{
    const quint16 announcePort = freeUdpPort();
    TestNode watchdog("127.0.0.2", announcePort);
    // Lowers the limit to 1 MiB, so that one byte more is enough to be over it. Set before start,
    // like the other configuration changes here.
    watchdog.config.maxIncomingMessage = 1 << 20;
    FakePeer peer, silent("127.0.0.9");
    Recorder rec;
    rec.listen(watchdog.cmd(CmdInstallUpdate));
    watchdog.start(kFlagWatchdog);
    peer.announce(announcePort, kFlagMaster);
    ASSERT_TRUE(waitFor([&] { return watchdog.ctl->entities().contains(peer.id); }));
    // Number of transfers open from the announced peer. It asks for a fresh copy of the record at
    // each call, so it can be used inside waits.
    auto incoming = [&] { return watchdog.ctl->entityInfo(peer.id).incoming.size(); };

    // A first fragment announcing more than the limit makes no transfer.
    peer.sendTo(watchdog, peer.fragment(CmdInstallUpdate, 0x30001, (1 << 20) + 1, 0, QByteArray(440, 'x')));
    // Nor one whose bytes lie outside its message, nor one longer than the datagram.
    peer.sendTo(watchdog, peer.fragment(CmdInstallUpdate, 0x30002, 1000, 5, QByteArray(440, 'x')));
    // The header still promises 440 bytes, but only 430 follow it.
    QByteArray cut = peer.fragment(CmdInstallUpdate, 0x30003, 1000, 0, QByteArray(440, 'x'));
    cut.chop(10);
    peer.sendTo(watchdog, cut);
    // A node that never announced is taken under a bare record, which has
    // no address to answer to.
    silent.sendTo(watchdog, silent.fragment(CmdInstallUpdate, 0x30004, 1000, 0, QByteArray(440, 'x')));
    // This datagram was sent after the three bad ones, so its record appearing is also the sign
    // that those have had their turn before the count is checked.
    ASSERT_TRUE(waitFor([&] { return watchdog.ctl->entities().contains(silent.id); }));
    EXPECT_EQ(incoming(), 0);
    EXPECT_EQ(watchdog.ctl->entityInfo(silent.id).incoming.size(), 1);
    waitFor([] { return false; }, 200);
    silent.pump();
    EXPECT_TRUE(silent.replies().isEmpty());

    // A started message that gets no more fragments is asked for, then dropped.
    peer.sendTo(watchdog, peer.fragment(CmdInstallUpdate, 0x30005, 1000, 0, QByteArray(440, 'y')));
    ASSERT_TRUE(waitFor([&] {
        peer.pump();
        for (const Reply &r : peer.replies()) {
            // The first 440 of 1000 bytes are there, so the reply has to ask for the range
            // starting at 440 with a length of 560, that is, up to the end.
            if (r.messageId == 0x30005 && r.state == kReplyIncomplete && r.ranges[0] == ByteRange{440, 560})
                return true;
        }
        return false;
    }));
    ASSERT_TRUE(waitFor([&] { return incoming() == 0; }, 3000));
    // Throws away the requests made while the transfer was open. Whatever arrives in the following
    // 200 ms would be a request for a message that is already given up.
    peer.pump();
    peer.datagrams.clear();
    waitFor([] { return false; }, 200);
    peer.pump();
    EXPECT_TRUE(peer.replies().isEmpty());
    EXPECT_TRUE(rec.received.isEmpty());
}

TEST(NetworkTransfer, IncomingTransfersTakeMemoryAsFragmentsArriveWithinBounds)
{
    const quint16 announcePort = freeUdpPort();
    TestNode master("127.0.0.2", announcePort), receiver("127.0.0.3", announcePort);
    // Adds up the open transfers and the bytes they really hold over all senders the receiver
    // knows. The claimed totals do not enter, which is the point of the comparison below.
    const auto held = [&] {
        quint64 bytes = 0;
        int open = 0;
        for (const NetworkEntityInfo &e : receiver.ctl->entities()) {
            open += e.incoming.size();
            for (const InputAssembly &a : e.incoming)
                bytes += a.heldBytes();
        }
        return std::make_pair(open, bytes);
    };
    attachPair(master, receiver);
    Recorder rec;
    rec.listen(receiver.cmd(CmdProject));

    // Twenty senders, each at an address of its own, two first fragments
    // each, every one claiming 256 MiB.
    std::vector<std::unique_ptr<FakePeer>> peers;
    for (int i = 0; i < 20; ++i) {
        // Held by pointer because a FakePeer contains a QUdpSocket, which can be neither copied
        // nor moved when the vector grows.
        peers.push_back(std::make_unique<FakePeer>(qPrintable(QStringLiteral("127.0.1.%1").arg(i + 1))));
        peers.back()->announce(announcePort, kFlagMaster);
    }
    ASSERT_TRUE(waitFor([&] {
        for (const auto &p : peers)
            if (!receiver.ctl->entities().contains(p->id))
                return false;
        return true;
    }));
    for (const auto &p : peers)
        for (quint32 m = 1; m <= 2; ++m)
            p->sendTo(receiver, p->fragment(CmdProject, 0x40000 + m, 256u << 20, 0, QByteArray(440, 'f')));
    // Twenty senders with two transfers each. Together they claim 40 * 256 MiB = 10 GiB, while the
    // bytes held are only the 40 * 440 = 17600 that have arrived.
    ASSERT_TRUE(waitFor([&] { return held().first == 40; }));
    EXPECT_EQ(held().second, 40u * 440u);

    // A real megabyte still gets through.
    const QByteArray megabyte = randomBytes(1 << 20);
    master.ctl->sendCommand(receiver.id, master.cmd(CmdProject), megabyte, true);
    ASSERT_TRUE(waitFor([&] { return !rec.received.isEmpty(); }, 20000));
    EXPECT_EQ(rec.received[0].first, master.id);
    EXPECT_TRUE(rec.received[0].second == megabyte);

    // One sender gets no more than its share of open transfers.
    FakePeer &greedy = *peers.front();
    // Ten more transfers from a sender that has opened two before. Whether or not those two are
    // still open, the number settles at eight and the remaining fragments open nothing.
    for (quint32 m = 3; m <= 12; ++m)
        greedy.sendTo(receiver, greedy.fragment(CmdProject, 0x40000 + m, 256u << 20, 0, QByteArray(440, 'g')));
    ASSERT_TRUE(waitFor([&] { return receiver.ctl->entityInfo(greedy.id).incoming.size() == 8; }));
    // Fragments that were still queued when the count reached eight get time to be handled, so the
    // second check shows a limit and not a passing value.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(receiver.ctl->entityInfo(greedy.id).incoming.size(), 8);
}

TEST(NetworkTransfer, TransferBeyondTheByteBoundIsDropped)
{
    const quint16 announcePort = freeUdpPort();
    TestNode receiver("127.0.0.3", announcePort);
    // Ten fragments and the one gap behind them, bookkeeping included.
    receiver.config.maxHeldBytesPerSender = 10 * (440 + InputAssembly::kFragmentCost) + InputAssembly::kGapCost;
    receiver.start(kFlagSlave);
    FakePeer peer;
    peer.announce(announcePort, kFlagMaster);
    ASSERT_TRUE(waitFor([&] { return receiver.ctl->entities().contains(peer.id); }));
    const auto incoming = [&] { return receiver.ctl->entityInfo(peer.id).incoming.size(); };
    for (quint32 i = 0; i < 10; ++i)
        peer.sendTo(receiver, peer.fragment(CmdProject, 0x50001, 1 << 20, i, QByteArray(440, 'b')));
    // Makes sure that the ten were accepted before the eleventh is sent; otherwise an empty list
    // further down could mean that nothing was ever stored. heldBytes counts payload alone, 4400
    // bytes, while the bound above also includes the bookkeeping.
    ASSERT_TRUE(waitFor([&] {
        const auto info = receiver.ctl->entityInfo(peer.id);
        return info.incoming.size() == 1 && info.incoming.first().heldBytes() == 10 * 440;
    }));
    // The eleventh fragment goes over the bound by its own 440 bytes and their cost. The result is
    // not a refused fragment but the loss of the whole transfer, which frees what it held.
    peer.sendTo(receiver, peer.fragment(CmdProject, 0x50001, 1 << 20, 10, QByteArray(440, 'b')));
    ASSERT_TRUE(waitFor([&] { return incoming() == 0; }));
}

TEST(NetworkTransfer, ShortFragmentsHoldNothingAndFragmentCountsAreBoundedBySetting)
{
    const quint16 announcePort = freeUdpPort();
    TestNode receiver("127.0.0.3", announcePort);
    // Given through the settings store instead of the config struct, and before start, so that the
    // controller finds it when it comes up.
    receiver.settings->setValue(QStringLiteral("NET_MAX_FRAGMENTS_PER_SENDER"), 50);
    receiver.start(kFlagSlave);
    test::LogLines log;
    FakePeer peer;
    peer.announce(announcePort, kFlagMaster);
    ASSERT_TRUE(waitFor([&] { return receiver.ctl->entities().contains(peer.id); }));
    // Sums the fragments held over all open transfers of the peer. The limit is on their number
    // because tiny fragments cost far more in bookkeeping than in bytes.
    const auto stored = [&] {
        int n = 0;
        for (const InputAssembly &a : receiver.ctl->entityInfo(peer.id).incoming)
            n += a.storedFragments();
        return n;
    };

    // One-byte pieces of 440-byte fragments: no sender cuts them, nothing is held.
    for (quint32 i = 0; i < 200; ++i)
        peer.sendTo(receiver, peer.fragment(CmdProject, 0x60001, 1 << 20, i, QByteArray(1, 'x')));
    ASSERT_TRUE(waitFor([&] { return !log.containing("not a fragment senders cut").isEmpty(); }));
    EXPECT_EQ(receiver.ctl->entityInfo(peer.id).incoming.size(), 0);
    // The two hundred refusals of that second make one line.
    EXPECT_EQ(log.containing("Refused").size(), 1) << log.containing("Refused").join('\n').toStdString();
    // The line has to name the address the datagrams came from, which is the default address of a
    // FakePeer.
    EXPECT_TRUE(log.containing("Refused")[0].contains("127.0.0.7")) << log.containing("Refused")[0].toStdString();

    // One-byte fragments that are whole: held until the setting's count.
    for (quint32 i = 0; i < 50; ++i)
        peer.sendTo(receiver, peer.fragment(CmdProject, 0x60002, 1000, i, QByteArray(1, 'y'), 1));
    // With a fragment size of 1, a single byte is a complete piece, so the check that refused the
    // first two hundred does not apply and only the count limits them.
    ASSERT_TRUE(waitFor([&] { return stored() == 50; }));
    // The fifty-first piece goes over the setting and takes the whole transfer with it, as with
    // the byte bound above.
    peer.sendTo(receiver, peer.fragment(CmdProject, 0x60002, 1000, 50, QByteArray(1, 'y'), 1));
    ASSERT_TRUE(waitFor([&] { return receiver.ctl->entityInfo(peer.id).incoming.isEmpty(); }));
}

TEST(NetworkTransfer, EveryRefusedDatagramLeavesALineNamingItsSender)
{
    const quint16 announcePort = freeUdpPort();
    TestNode receiver("127.0.0.3", announcePort);
    receiver.start(kFlagSlave);
    test::LogLines log;
    Recorder rec;
    rec.listen(receiver.cmd(CmdProject));
    struct Case {
        const char *address;
        bool announced;
        // A function rather than a finished datagram, since the bytes contain the id of a peer
        // that is only created inside the loop.
        std::function<QByteArray(FakePeer &)> datagram;
        const char *line;
    };
    // The sizes behind the cases: left(47) keeps the 44 byte header and three of the five payload
    // bytes, left(30) does not even keep the header, fragment 3 begins at 3 * 440 = 1320 in a
    // message of 500, and the fourth total is one byte above 256 MiB.
    const QList<Case> cases{
        {"127.0.2.1", false, [](FakePeer &p) { return encodeSingleDatagram(p.id, CmdProject, "hello"); },
         "command 257 from a node that never announced"},
        {"127.0.2.2", true, [](FakePeer &p) { return encodeSingleDatagram(p.id, CmdProject, "hello").left(47); },
         "shorter than the size it gives"},
        {"127.0.2.3", true, [](FakePeer &p) { return p.fragment(CmdProject, 0x80001, 500, 3, QByteArray(440, 'o')); },
         "a fragment outside its message"},
        {"127.0.2.4", true, [](FakePeer &p) { return p.fragment(CmdProject, 0x80002, (256u << 20) + 1, 0, QByteArray(440, 'o')); },
         "of 268435457 bytes (at most 268435456)"},
        {"127.0.2.5", true, [](FakePeer &p) { return encodeSingleDatagram(p.id, CmdProject, {}).left(30); },
         "no data header"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // A new address for each case. Refusals that follow each other within a second share a
        // line when they come from one sender, so with a common address the later cases could go
        // without one.
        FakePeer peer(c.address);
        if (c.announced) {
            peer.announce(announcePort, kFlagMaster);
            ASSERT_TRUE(waitFor([&] { return receiver.ctl->entities().contains(peer.id); }));
        }
        peer.sendTo(receiver, c.datagram(peer));
        ASSERT_TRUE(waitFor([&] { return !log.containing(c.line).isEmpty(); }));
        const QString line = log.containing(c.line).first();
        EXPECT_TRUE(line.contains(QStringLiteral("from %1 %2").arg(c.address, peer.id.toString()))) << line.toStdString();
    }
    EXPECT_TRUE(rec.received.isEmpty());
}

TEST(NetworkIdentity, AnIdentityBelongsToTheAddressItAnnouncesFrom)
{
    const quint16 announcePort = freeUdpPort();
    TestNode master("127.0.0.2", announcePort), slave("127.0.0.3", announcePort);
    attachPair(master, slave);
    Recorder rec;
    // All on one recorder, as its list must stay empty whichever command gets through. It is
    // attached after attachPair, so the genuine attach command is not among the entries.
    for (quint16 code : {CmdProject, CmdElements, CmdOscData, CmdDetachSlave, CmdAttachSlave, CmdGoingOffline})
        rec.listen(slave.cmd(code));
    test::LogLines log;

    // Another host takes the master's identity, read from its announces.
    FakePeer spoofer("127.0.0.9");
    // From here on the announces and fragments of this peer carry the master's id; only the source
    // address tells the two apart.
    spoofer.id = master.id;
    struct Forged {
        const char *what;
        quint16 code;
        QByteArray payload;
    };
    const QList<Forged> forged{{"project", CmdProject, "forged project"},
                               {"elements", CmdElements, "forged elements"},
                               {"OSC relay", CmdOscData, "forged osc"},
                               {"detach", CmdDetachSlave, {}},
                               {"departure", CmdGoingOffline, {}}};
    spoofer.announce(announcePort, kFlagMaster);
    for (const Forged &f : forged)
        spoofer.sendTo(slave, encodeSingleDatagram(master.id, f.code, f.payload));
    // A transfer too, fragment by fragment.
    spoofer.sendTo(slave, spoofer.fragment(CmdProject, 0x70001, 440, 0, QByteArray(440, 'p')));
    // The first log line proves that the forged datagrams are arriving. The 300 ms after it let
    // the rest of the batch be handled, so that the empty list means refusal and not delay.
    ASSERT_TRUE(waitFor([&] { return !log.containing("Refused").isEmpty(); }));
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(rec.received.isEmpty()) << rec.received.size();
    EXPECT_EQ(slave.ctl->masterId(), master.id);
    // The master's record must be unchanged by the announce: still its own address, its name and
    // not the "fake" of the peer, and no transfer opened by the forged fragment.
    const NetworkEntityInfo bound = slave.ctl->entityInfo(master.id);
    EXPECT_EQ(QHostAddress(bound.sourceAddress), QHostAddress(QStringLiteral("127.0.0.2")));
    EXPECT_EQ(bound.nodeName(), QStringLiteral("master"));
    EXPECT_TRUE(bound.incoming.isEmpty());
    // One line for that second, naming the address and the identity it claimed.
    const QStringList lines = log.containing("Refused");
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains("127.0.0.9 " + master.id.toString())) << lines[0].toStdString();

    // The real master is still obeyed, and the next second's line counts
    // what went unlogged.
    master.ctl->sendCommand(slave.id, master.cmd(CmdProject), "real project", false);
    ASSERT_TRUE(waitFor([&] { return rec.received.size() == 1; }));
    EXPECT_EQ(rec.received[0], qMakePair(master.id, QByteArray("real project")));
    QElapsedTimer clock;
    clock.start();
    // Keeps sending while it waits, because a line is written only when a datagram is refused
    // after the quiet second; without new datagrams the second line would not come.
    ASSERT_TRUE(waitFor([&] {
        spoofer.sendTo(slave, encodeSingleDatagram(master.id, CmdProject, "again"));
        return log.containing("Refused").size() == 2;
    }, 5000));
    // Part of the second has gone by in the 300 ms wait and the real delivery above, so less than
    // a full second is asked for.
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_TRUE(log.containing("Refused")[1].contains("more since the last line")) << log.containing("Refused")[1].toStdString();
    EXPECT_EQ(rec.received.size(), 1);

    // Once the master has fallen silent its identity is free again.
    master.ctl->setEnabled(false);
    // The record has to expire first. As long as it exists, announces of that id from another
    // address are turned away.
    ASSERT_TRUE(waitFor([&] { return !slave.ctl->entities().contains(master.id); }, 5000));
    // Announces anew on each try, since a single announce could be missed, until the id is
    // recorded under the other address.
    ASSERT_TRUE(waitFor([&] {
        spoofer.announce(announcePort, kFlagMaster);
        return slave.ctl->entityInfo(master.id).sourceAddress == ipv4Of(QHostAddress(QStringLiteral("127.0.0.9")));
    }));
}

TEST(NetworkIdentity, AnotherNodeWithTheOwnIdentityIsLoggedOncePerAddress)
{
    // The two roles store their identity under different keys, and the message has to name the key
    // that the user of that node would need to change.
    struct Case {
        quint32 flags;
        const char *setting;
    };
    for (const Case &c : {Case{kFlagSlave, "\"KovraNetworkEntityUuid\""},
                          Case{kFlagWatchdog, "\"ObserverNetworkEntityUuid\""}}) {
        SCOPED_TRACE(c.setting);
        const quint16 announcePort = freeUdpPort();
        TestNode node("127.0.0.4", announcePort);
        test::LogLines log;
        node.start(c.flags, QStringLiteral("original"));
        Recorder rec;
        rec.listen(node.cmd(CmdProject));
        // The node hears its own announce and keeps a record of itself. That record is what the
        // clones must not overwrite, so it has to exist before they speak.
        ASSERT_TRUE(waitFor([&] { return node.ctl->entities().contains(node.id); }));
        FakePeer cloneA("127.0.0.5"), cloneB("127.0.0.6");
        for (FakePeer *clone : {&cloneA, &cloneB})
            clone->id = node.id;
        // Three rounds from two addresses give six announces and six commands, but just one line
        // per address.
        for (int round = 0; round < 3; ++round) {
            for (FakePeer *clone : {&cloneA, &cloneB}) {
                clone->announce(announcePort, kFlagSlave);
                clone->sendTo(node, encodeSingleDatagram(node.id, CmdProject, "from a clone"));
            }
        }
        ASSERT_TRUE(waitFor([&] { return log.containing("announces this node's own identity").size() == 2; }));
        waitFor([] { return false; }, 500);
        const QStringList lines = log.containing("announces this node's own identity");
        ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
        // Two lines could also both be about the same clone; this makes sure that there is one for
        // each.
        for (const char *address : {"127.0.0.5", "127.0.0.6"})
            EXPECT_EQ(lines.filter(address).size(), 1) << address;
        for (const QString &line : lines) {
            EXPECT_TRUE(line.contains(c.setting)) << line.toStdString();
            EXPECT_TRUE(line.contains(node.id.toString())) << line.toStdString();
        }
        EXPECT_TRUE(rec.received.isEmpty());
        // Its own record stays its own.
        EXPECT_EQ(node.ctl->entityInfo(node.id).nodeName(), QStringLiteral("original"));
        EXPECT_EQ(QHostAddress(node.ctl->entityInfo(node.id).sourceAddress), QHostAddress(QStringLiteral("127.0.0.4")));
    }
}

// ------------------------------------------------------------------ wake-on-LAN

TEST(NetworkWakeOnLan, PacketsGoToTheGivenAddressAndStopAfterTwelveRounds)
{
    const quint16 announcePort = freeUdpPort();
    TestNode master("127.0.0.2", announcePort);
    QUdpSocket listener;
    // Bound before anything is sent, since a datagram to a port without a listener is lost.
    ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, master.config.wakeOnLanPort));
    QList<QByteArray> packets;
    auto pump = [&] {
        while (listener.hasPendingDatagrams()) {
            QByteArray d(int(listener.pendingDatagramSize()), '\0');
            listener.readDatagram(d.data(), d.size());
            packets.append(d);
        }
    };
    // Started without the master role, so the packet asked for by hand comes alone, and the
    // automatic ones begin only when the role is switched on below.
    master.start(kFlagSlave);
    master.ctl->sendWakeOnLan(QStringLiteral("00:1A:2B:3C:4D:5E"), QHostAddress::LocalHost);
    ASSERT_TRUE(waitFor([&] { pump(); return packets.size() == 1; }));
    EXPECT_EQ(packets[0], wakeOnLanPacket({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));

    // Automatic: a master wakes its missing slaves once per announce tick, 12 times.
    packets.clear();
    // The id is a fresh one that no node here announces, so the slave stays missing and the master
    // keeps trying until its rounds are used up.
    master.ctl->setSlaves({slaveEntry(QUuid::createUuid(), QStringLiteral("02:AA:BB:CC:DD:EE"))});
    master.ctl->setMaster(true);
    ASSERT_TRUE(waitFor([&] { pump(); return packets.size() >= 12; }, 4000));
    // Further announce ticks pass in this time; a thirteenth packet would show in the count after
    // the pump.
    waitFor([] { return false; }, 500);
    pump();
    EXPECT_EQ(packets.size(), 12);
    EXPECT_EQ(packets.last(), wakeOnLanPacket({0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
}

// ------------------------------------------------------------------ interfaces

TEST(NetworkInterfaces, LostInterfaceFallsBackToTheFirst)
{
    const quint16 announcePort = freeUdpPort();
    TestNode node("127.0.0.2", announcePort), observer("127.0.0.3", announcePort);
    // In these entries the last byte of the MAC equals the last part of the address, which makes
    // it easy to see that the two were taken from the same adapter.
    const platform::NetInterfaceEntry a{QStringLiteral("02:00:00:00:00:02"), QHostAddress("127.0.0.2")};
    const platform::NetInterfaceEntry b{QStringLiteral("02:00:00:00:00:06"), QHostAddress("127.0.0.6")};
    const platform::NetInterfaceEntry c{QStringLiteral("02:00:00:00:00:08"), QHostAddress("127.0.0.8")};
    node.interfaces->setEntries({a, b});
    Recorder rec;
    node.start(kFlagSlave);
    rec.watch(*node.ctl);
    observer.start(kFlagSlave);
    EXPECT_EQ(node.ctl->hostAddress(), a.address);
    // The observer has to know the old address first, so that the later check proves a change and
    // not a first sighting.
    ASSERT_TRUE(waitFor([&] { return observer.ctl->entityInfo(node.id).sourceAddress == ipv4Of(a.address); }));

    node.interfaces->setEntries({b});
    // The announce is rebuilt just after the address changes.
    ASSERT_TRUE(waitFor([&] {
        return node.ctl->hostAddress() == b.address && rec.networksChanged == 1
            && getU32(node.ctl->announceBytes().constData() + ann::Ipv4) == ipv4Of(b.address);
    }));
    const QByteArray ann = node.ctl->announceBytes();
    EXPECT_EQ(getU32(ann.constData() + ann::Ipv4), ipv4Of(b.address));
    // The MAC changes along with the address; its last byte is now that of the second adapter.
    EXPECT_EQ(quint8(ann.at(ann::Mac + 5)), 0x06);
    // The sockets were bound again: the announces now come from the new address.
    ASSERT_TRUE(waitFor([&] {
        const NetworkEntityInfo e = observer.ctl->entityInfo(node.id);
        return getU32(e.announce.constData() + ann::Ipv4) == ipv4Of(b.address)
            && e.sourceAddress == ipv4Of(b.address);
    }));

    // A second adapter: announced to listeners, the chosen one stays.
    const int before = rec.networksChanged;
    // The new adapter comes first in the list. A controller that simply took the first entry on
    // each change would switch to it, while one that keeps a choice still present stays where it
    // is.
    node.interfaces->setEntries({c, b});
    ASSERT_TRUE(waitFor([&] { return rec.networksChanged > before && node.ctl->interfaces().size() == 2; }));
    EXPECT_EQ(node.ctl->hostAddress(), b.address);
    EXPECT_EQ(node.ctl->interfaces().size(), 2);

    // Nothing left: the last address stays in use.
    node.interfaces->setEntries({});
    ASSERT_TRUE(waitFor([&] { return node.ctl->interfaces().isEmpty(); }));
    // Time for a late change of address to show after the empty list has been noticed.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(node.ctl->hostAddress(), b.address);
}

// ------------------------------------------------------------------ identity and state

TEST(NetworkIdentity, StoredMachineOrFreshButNeverNull)
{
    // The third group, 7788, becomes 8877 for the watchdog, so a watchdog and another node on the
    // same machine do not announce the same identity.
    const QUuid machine("{11223344-5566-7788-99aa-bbccddeeff00}");
    const QUuid stored("{abcdefab-1111-2222-3333-444455556666}");
    struct Case {
        const char *what;
        QVariant storedValue; // invalid: absent
        QUuid machineGuid;
        quint32 flags;
        QUuid expected; // null: a fresh random one
    } cases[] = {
        {"stored identity", stored.toString(), machine, kFlagSlave, stored},
        {"stored as a UUID value", QVariant::fromValue(stored), machine, kFlagSlave, stored},
        {"editor takes the machine id", QVariant(), machine, kFlagMaster, machine},
        {"watchdog inverts its third group", QVariant(), machine, kFlagWatchdog,
         QUuid("{11223344-5566-8877-99aa-bbccddeeff00}")},
        {"unreadable stored value", QStringLiteral("not a uuid"), machine, kFlagSlave, machine},
        {"no machine id", QVariant(), QUuid(), kFlagSlave, QUuid()},
        {"no machine id, watchdog", QVariant(), QUuid(), kFlagWatchdog, QUuid()},
        {"stored null identity", QUuid().toString(), QUuid(), kFlagSlave, QUuid()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString key = c.flags & kFlagWatchdog ? QStringLiteral("ObserverNetworkEntityUuid")
                                                    : QStringLiteral("KovraNetworkEntityUuid");
        // One store per case, shared by both controllers through the config. It begins empty
        // unless the case puts a value in.
        auto settings = std::make_shared<MemoryNetworkSettings>();
        if (c.storedValue.isValid())
            settings->setValue(key, c.storedValue);
        // Declared before the controllers, which get a plain pointer to it, so that it is
        // destroyed after them.
        NetworkCommandRegistry registry;
        NetworkControllerConfig config;
        config.settings = settings;
        config.interfaces = std::make_shared<platform::FakeNetInterfaceList>();
        config.machineGuid = [&] { return c.machineGuid; };
        config.registry = &registry;
        KovraNetworkController ctl(config);
        // The second argument is the project, not the identity. The identity is found during this
        // call, so the controller need not be enabled for the check.
        ctl.setEntity(QStringLiteral("n"), QUuid(), c.flags, 0);
        const QUuid id = ctl.entityId();
        EXPECT_FALSE(id.isNull());
        // For a random identity there is nothing to compare with; that it is not null has been
        // checked already, and the second controller shows that it lasts.
        if (!c.expected.isNull()) {
            EXPECT_EQ(id, c.expected);
        }
        // Kept: the next start has the same identity.
        KovraNetworkController again(config);
        // In the cases without a machine id, only the shared settings can bring back the same
        // value, so this proves that a random identity is stored.
        again.setEntity(QStringLiteral("n"), QUuid(), c.flags, 0);
        EXPECT_EQ(again.entityId(), id);
    }
}

TEST(NetworkState, SecondEnableDoesNothingAndResetEmptiesTables)
{
    const quint16 announcePort = freeUdpPort();
    TestNode node("127.0.0.2", announcePort), other("127.0.0.3", announcePort);
    Recorder rec;
    // The controller is made by hand so that the recorder is connected before the first enable;
    // the first networkEnabled would otherwise be missed.
    node.ctl = std::make_unique<KovraNetworkController>(node.config);
    rec.watch(*node.ctl);
    // A project id that is not null, so that its disappearance from the announce after the reset
    // can be seen.
    node.ctl->setEntity(QStringLiteral("n"), QUuid::createUuid(), kFlagMaster, 1);
    node.ctl->setEnabled(true);
    node.ctl->setEnabled(true);
    other.start(kFlagSlave);
    node.ctl->setSlaves({slaveEntry(other.id)});
    ASSERT_TRUE(waitFor([&] { return node.ctl->slaves().value(other.id).connected; }));
    waitFor([&] { return rec.enabled > 0; }); // queued from the controller thread
    EXPECT_EQ(rec.enabled, 1);
    // Announces carry the project until the reset.
    EXPECT_FALSE(getUuid(node.ctl->announceBytes().constData() + ann::Project).isNull());

    node.ctl->reset();
    ASSERT_TRUE(waitFor([&] { return !node.ctl->isEnabled() && node.ctl->entities().isEmpty(); }));
    // The other node goes on announcing, so a controller that still listened would fill its tables
    // again in this time.
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(node.ctl->entities().isEmpty());
    EXPECT_TRUE(node.ctl->slaves().isEmpty());
    EXPECT_TRUE(getUuid(node.ctl->announceBytes().constData() + ann::Project).isNull());

    node.ctl->setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return node.ctl->entities().contains(other.id); }));
    waitFor([&] { return rec.enabled > 1; });
    EXPECT_EQ(rec.enabled, 2);
}

TEST(NetworkState, UnknownCodeGetsAnObject)
{
    const quint16 announcePort = freeUdpPort();
    TestNode master("127.0.0.2", announcePort), slave("127.0.0.3", announcePort);
    attachPair(master, slave);
    // Taken after the attach, whose own commands may have added objects. Each node has its own
    // registry, so making the command on the master does not change this count.
    const int before = slave.registry.size();
    master.ctl->sendCommand(slave.id, master.cmd(12345), "new", false);
    ASSERT_TRUE(waitFor([&] { return slave.registry.size() == before + 1; }));
}

TEST(NetworkState, WatchdogAnnouncesItsOwnPortAndFlags)
{
    const quint16 announcePort = freeUdpPort();
    TestNode watchdog("127.0.0.2", announcePort);
    watchdog.config.watchdogDataPort = freeUdpPort();
    watchdog.ctl = std::make_unique<KovraNetworkController>(watchdog.config);
    watchdog.ctl->setEntity(QStringLiteral("show-pc"), QUuid(), kFlagWatchdog, 0);
    // Adds the second flag after the entity is set. The announce has to carry both, which together
    // are 0x500.
    watchdog.ctl->setEntityFlags(kFlagWatchdog | kFlagWatchdogMark);
    watchdog.ctl->setEnabled(true);
    // The node is read through the announce it hears from itself, so the values have been through
    // encoding, the network and decoding.
    ASSERT_TRUE(waitFor([&] { return watchdog.ctl->entities().contains(watchdog.id); }));
    const auto a = decodeAnnounce(watchdog.ctl->entityInfo(watchdog.id).announce);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->dataPort, watchdog.config.watchdogDataPort);
    EXPECT_EQ(a->oscPort, 0);
    EXPECT_EQ(a->flags, 0x500u);
    EXPECT_TRUE(a->master.isNull());
    EXPECT_TRUE(a->project.isNull());
    EXPECT_EQ(a->nodeName, QByteArray("show-pc"));
    EXPECT_EQ(a->ipv4, ipv4Of(QHostAddress("127.0.0.2")));
}

TEST(NetworkState, ProcessControllerIsMadeOnceAndStopped)
{
    TestNode node("127.0.0.2", freeUdpPort());
    // Has to come before the first instance(), since the controller is made from the configuration
    // in force at that moment.
    KovraNetworkController::setProcessConfig(node.config);
    KovraNetworkController *first = KovraNetworkController::instance();
    EXPECT_EQ(KovraNetworkController::instance(), first);
    EXPECT_EQ(first->hostAddress(), QHostAddress("127.0.0.2"));
    first->setEntity(QStringLiteral("p"), QUuid(), kFlagSlave, 1);
    first->setEnabled(true);
    EXPECT_TRUE(first->isRunning());
    // A QPointer turns null when its object is destroyed, so it shows that stopping deletes the
    // controller and does not merely disable it.
    const QPointer<KovraNetworkController> watch(first);
    KovraNetworkController::stopNetworkController();
    ASSERT_TRUE(watch.isNull());

    // The pointer was cleared: the next controller is made anew, from the
    // configuration of now.
    TestNode later("127.0.0.3", freeUdpPort());
    KovraNetworkController::setProcessConfig(later.config);
    KovraNetworkController *second = KovraNetworkController::instance();
    EXPECT_EQ(second->hostAddress(), QHostAddress("127.0.0.3"));
    EXPECT_TRUE(second->entityId().isNull());
    EXPECT_FALSE(second->isRunning());
    KovraNetworkController::stopNetworkController();
    // Replaces the configuration by an empty one, because the node it came from is a local
    // variable and the config can hold plain pointers such as the registry.
    KovraNetworkController::setProcessConfig({});
}

// The subsystems below the network see the same process controller through
// the core's node: made by the first use from either side, gone when stopped.
TEST(NetworkState, CoreNodeIsTheProcessController)
{
    // Removes a controller that an earlier test may have left, as the next check expects that none
    // exists. Setting a configuration alone makes none either.
    KovraNetworkController::stopNetworkController();
    TestNode node("127.0.0.2", freeUdpPort());
    KovraNetworkController::setProcessConfig(node.config);
    EXPECT_EQ(NetworkNode::existing(), nullptr);
    NetworkNode *made = NetworkNode::instance();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, KovraNetworkController::existing());
    EXPECT_EQ(NetworkNode::existing(), made);
    EXPECT_EQ(NetworkNode::instance(), made);
    EXPECT_EQ(made->hostAddressText(), QStringLiteral("127.0.0.2"));
    // Both sides must get the same command object; with two, a receiver connected through one
    // would not hear what arrives for the other.
    EXPECT_EQ(made->command(CmdSyncPacket), KovraNetworkController::existing()->command(CmdSyncPacket));

    int changed = 0;
    // There is no context object, so the lambda runs in the thread that emits. The count is
    // compared right after the call, which needs the signal to be raised within setMaster.
    QObject::connect(made, &NetworkNode::networkChanged, [&] { ++changed; });
    made->setMaster(true);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(made->isMaster());

    // The names of the slave table come in the table's order.
    NetworkSlaveInfo named = slaveEntry(QUuid::createUuid());
    named.name = QStringLiteral("left");
    NetworkSlaveInfo unnamed = slaveEntry(QUuid::createUuid(), QStringLiteral("02:00:00:00:00:98"));
    unnamed.name.clear();
    KovraNetworkController::existing()->setSlaves({named, unnamed});
    // A QHash does not keep the order of insertion, so the expected list is read from a copy of
    // the table instead of being written as left, then unnamed. The row without a name is expected
    // too, with an empty text.
    const QHash<QUuid, NetworkSlaveInfo> table = KovraNetworkController::existing()->slaves();
    QList<QPair<QUuid, QString>> expected;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        expected.append({it.key(), it->name});
    EXPECT_EQ(made->slaveNames(), expected);
    EXPECT_EQ(expected.size(), 2);

    KovraNetworkController::stopNetworkController();
    EXPECT_EQ(NetworkNode::existing(), nullptr);
    KovraNetworkController::setProcessConfig({});
}

TEST(NetworkInterfaces, NothingChosenUntilAnInterfaceAppears)
{
    TestNode node("127.0.0.2", freeUdpPort());
    // The list is emptied before start, so the node comes up with no adapter at all. It runs with
    // address 0 and announces 0 until one appears.
    node.interfaces->setEntries({});
    node.start(kFlagSlave);
    EXPECT_EQ(ipv4Of(node.ctl->hostAddress()), 0u);
    EXPECT_EQ(getU32(node.ctl->announceBytes().constData() + ann::Ipv4), 0u);
    node.interfaces->setEntries({{QStringLiteral("02:00:00:00:00:05"), QHostAddress("127.0.0.5")}});
    ASSERT_TRUE(waitFor([&] { return node.ctl->hostAddress() == QHostAddress("127.0.0.5"); }));
    // Waited for separately, because the announce is rebuilt a little after the address itself
    // changes.
    ASSERT_TRUE(waitFor([&] {
        return getU32(node.ctl->announceBytes().constData() + ann::Ipv4) == ipv4Of(QHostAddress("127.0.0.5"));
    }));
}
