// Art-Net on loopback: packets, node parsing, the observer's polls, replies
// and expiry, the controller's entries and texts, destinations and devices.
#include <QComboBox>
#include <QPointer>
#include <QDataStream>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "artnettestsupport.h"
#include "devices/artnet/artnetdestination.h"
#include "devices/artnet/artnetdevice.h"
#include "devices/artnet/artnetobserver.h"
#include "devices/artnet/ipeditwidget.h"
#include "devices/dmx/dmxdevicecontroller.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "dmxtestsupport.h"
#include "floodsupport.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/popupbuttonwidget.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

const QByteArray kMacA = QByteArray::fromHex("0a0b0c0d0e0f");
// The same six bytes as kMacA, in the lower-case, colon-separated form that the observer's
// signals, lockNode() and the list texts use. The two constants have to be changed together.
const QString kMacAText = QStringLiteral("0a:0b:0c:0d:0e:0f");

// The name, MAC and IP are fixed, so replies built here describe one and the same node. They
// differ in ports, bind index and report text, which lets a test send a change to a node the
// observer already knows.
QByteArray reply(const QList<ReplyPort> &ports = {{0x80, 0}}, quint8 bind = 0, const QByteArray &report = {})
{
    return artPollReply(QStringLiteral("Node1"), kMacA, QHostAddress(QStringLiteral("127.0.0.1")), ports, bind, report);
}

// The node addresses one of the observer's signals names, received on the
// test's thread (a signal spy would append on the observer's own thread).
class MacLog : public QObject
{
public:
    // With this as context and a queued connection, the lambda runs on the thread the log lives
    // on, and so needs no lock around macs. The price is that count() moves on only while that
    // thread processes events, so tests wait with waitFor() instead of reading it straight after
    // sending.
    MacLog(ArtNetObserver *observer, void (ArtNetObserver::*signal)(const QString &))
    {
        connect(observer, signal, this, [this](const QString &mac) { macs << mac; }, Qt::QueuedConnection);
    }
    int count() const { return macs.size(); }
    QStringList macs;
};

} // namespace

TEST(ArtNetPackets, PollAndReplyAsSent)
{
    // 14 bytes: the ID "Art-Net" with its NUL, the opcode 0x2000 low byte first, then version 14
    // (0x000e) high byte first and two more bytes. The loopback tests recognise a poll by this
    // length.
    EXPECT_EQ(hex(ArtNetObserver::pollPacket()), QStringLiteral("4172742d4e6574000020000e0040"));
    const QByteArray r = ArtNetObserver::pollReplyPacket(QHostAddress(QStringLiteral("10.1.2.3")),
                                                         QStringLiteral("02:1a:ff:00:10:09"));
    ASSERT_EQ(r.size(), 239);
    EXPECT_EQ(hex(r.mid(8, 10)), QStringLiteral("00210a0102033619021e"));
    // The name fields have fixed widths, 18 bytes at 26 and 64 bytes at 44. Going through
    // constData() ends the text at the first NUL, so the padding does not take part in the
    // comparison.
    EXPECT_EQ(QString::fromLatin1(r.mid(26, 18).constData()), QStringLiteral("Talvenir KOVRA 2"));
    const QString longName = QString::fromLatin1(r.mid(44, 64).constData());
    EXPECT_EQ(longName, QStringLiteral("Talvenir KOVRA 2 Dravo (64 bits). Version 2.3.1.2849 "));
    EXPECT_EQ(longName.size(), 53);
    // The port count 1, high byte first, then four port type bytes of which the first alone is
    // set, to 0x45 (an input, by bit 0x40), then four input status bytes beginning with 0x80.
    EXPECT_EQ(hex(r.mid(172, 10)), QStringLiteral("00014500000080000000"));
    EXPECT_EQ(quint8(r[200]), 1);
    // Six MAC bytes, the IP address a second time, a zero bind index and the flags byte at offset
    // 212. The 26 bytes after it, 213 to 238, fill the packet up to 239 and must be zero.
    EXPECT_EQ(hex(r.mid(201, 12)), QStringLiteral("021aff0010090a01020300") + QStringLiteral("08"));
    EXPECT_EQ(r.mid(213), QByteArray(26, '\0'));

    // A MAC text without six parts fills nothing from missing parts.
    for (const QString &bad : {QStringLiteral("02:1a:ff:00:10"), QString(), QStringLiteral("1:2:3:4:5:6:7")})
        EXPECT_EQ(ArtNetObserver::pollReplyPacket(QHostAddress::LocalHost, bad).mid(201, 6), QByteArray(6, '\0'))
            << bad.toStdString();
}

TEST(ArtNetPackets, ReplyParsedIntoNode)
{
    // The four port types cover the cases of the parser: 0x80 is an output, 0x40 an input, 0xC5
    // has both bits and 0x05 has neither. The zero IP address makes the node fall back on the
    // sender's address.
    QByteArray r = artPollReply(QStringLiteral("Node1"), kMacA, QHostAddress(QHostAddress::AnyIPv4),
                                {{0x80, 3}, {0x05, 0}, {0x40, 0, 7}, {0xC5, 9}}, 0);
    // 0xE6 is 1110 0110 in binary: the top two bits give mode 3, the next two give authority 2,
    // and of the low bits 0x04 (ROM boot) and 0x02 (RDM) are set while 0x01 (UBEA) is clear.
    r[23] = char(0xE6); // mode 3, authority 2, RDM, ROM boot
    // The low four bits are the web, DHCP configured, DHCP capable and 15-bit flags, so all four
    // are expected to be true below.
    r[212] = 0x0F;
    ArtNetNode node(r, QHostAddress(QStringLiteral("127.0.0.9")), QHostAddress::LocalHost, nullptr);
    EXPECT_EQ(node.ip, QHostAddress(QStringLiteral("127.0.0.9"))); // zero IP field: the sender
    EXPECT_EQ(node.mac, kMacAText);
    EXPECT_EQ(node.udpPort, 6454);
    ASSERT_EQ(node.ports.size(), 3); // the entry below 0x40 makes no record
    EXPECT_TRUE(node.ports[0].isOutput);
    EXPECT_EQ(node.ports[0].swOut, 3);
    EXPECT_TRUE(node.ports[1].isInput);
    // portNumber is the zero-based place in the packet, not the index in ports. The skipped entry
    // held place 1, so the input at index 1 keeps number 2.
    EXPECT_EQ(node.ports[1].portNumber, 2);
    // The low six bits of the type give the protocol: 0xC5 without its two direction bits is 5.
    EXPECT_EQ(node.ports[2].protocol, int(ARTNET3::PtArtNet));
    EXPECT_EQ(node.modeState, ARTNET3::Mode_Normal);
    EXPECT_EQ(node.authority, ARTNET3::ProgrammedByNetwork);
    EXPECT_TRUE(node.rdmCapable && node.romBoot && !node.ubeaPresent);
    EXPECT_TRUE(node.supports15Bit && node.dhcpCapable && node.dhcpConfigured && node.webConfig);
    const QString text = node.describe();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Art-Net node Node1 IP: 127.0.0.9:6454 MAC: 0a:0b:0c:0d:0e:0f\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\tHave 3 ports:\n\t1:PtDMX512 /  is output / good_in: 00000000")));
    EXPECT_TRUE(text.contains(QStringLiteral("\tMode state: Mode_Normal\n\tProgrammed authority: ProgrammedByNetwork")));
    // port() holds an index outside the list to its ends: -4 gives the first record, with number
    // 0, and 99 gives the last, with number 3.
    EXPECT_EQ(node.port(-4).portNumber, 0);
    EXPECT_EQ(node.port(99).portNumber, 3);
}

TEST(ArtNetPackets, SameNodeIgnoresReportVersionAndOemAndMergesBoundPorts)
{
    ArtNetNode a(reply({{0x80, 0}}), QHostAddress::LocalHost, QHostAddress::LocalHost, nullptr);
    QByteArray other = reply({{0x80, 0}}, 0, "changed report");
    // Byte 16 belongs to the version and byte 20 to the OEM code. Together with the report text
    // these may differ without the node counting as changed, whereas the other universe in c below
    // does count.
    other[16] = 9;
    other[20] = 7;
    ArtNetNode b(other, QHostAddress::LocalHost, QHostAddress::LocalHost, nullptr);
    EXPECT_TRUE(a.isSameAs(b));
    ArtNetNode c(reply({{0x80, 1}}), QHostAddress::LocalHost, QHostAddress::LocalHost, nullptr);
    EXPECT_FALSE(a.isSameAs(c));

    // A node with more ports than one reply holds sends further replies under other bind indexes.
    // This one carries two ports under index 2.
    ArtNetNode bound(reply({{0x80, 5}, {0x80, 6}}, 2), QHostAddress::LocalHost, QHostAddress::LocalHost, nullptr);
    a.mergeBoundPorts(2, bound.portsOfBind(2));
    // 255 marks a node put together from several replies, so it no longer equals the bind index of
    // a single one.
    EXPECT_EQ(a.bindIndex, 255);
    ASSERT_EQ(a.ports.size(), 3);
    EXPECT_EQ(a.ports[2].swOut, 6);
    // Merging the same bind index again replaces its earlier ports and does not add to them: one
    // root port plus the one now given makes 2, not 4.
    a.mergeBoundPorts(2, bound.portsOfBind(2).mid(0, 1));
    EXPECT_EQ(a.ports.size(), 2);
}

TEST_F(ArtNetLoopback, ObserverPollsAnswersAndTracksNodes)
{
    LogCapture log;
    ArtNetController *controller = ArtNetController::instance();
    ArtNetObserver *observer = controller->observer();
    // The logs are connected before the test sends its first reply, so that no announcement can be
    // missed.
    MacLog acquired(observer, &ArtNetObserver::nodeAcquired);
    MacLog changed(observer, &ArtNetObserver::nodeChanged);
    MacLog gone(observer, &ArtNetObserver::nodeGone);

    // The first poll leaves at once.
    ASSERT_TRUE(waitFor([&] { return countOf(14) >= 1; }, 3000));
    EXPECT_EQ(hex(received.first()), QStringLiteral("4172742d4e6574000020000e0040"));

    // A poll is answered to the poller's address at the fixed port.
    node.writeDatagram(ArtNetObserver::pollPacket(), QHostAddress::LocalHost, observerPort);
    ASSERT_TRUE(waitFor([&] { return countOf(239) >= 1; }, 3000));

    // Short datagrams are dropped without being read past.
    sendToObserver(QByteArray("Art-Net", 8).left(9));
    // Bytes 0 to 211, so the packet stops just before the flags byte at 212 that the parser reads.
    sendToObserver(reply().left(212));
    // A bound reply before its root is ignored.
    sendToObserver(reply({{0x80, 4}}, 2));
    // The two short datagrams give no sign of their own. They were sent before the bound reply, so
    // its log line also tells that the observer is done with them.
    ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("Recieve not root poll")) == 1; }, 3000));
    QCoreApplication::processEvents(); // whatever the observer announced before its line
    EXPECT_EQ(acquired.count(), 0);

    sendToObserver(reply());
    ASSERT_TRUE(waitFor([&] { return acquired.count() == 1; }, 3000));
    EXPECT_EQ(acquired.macs.first(), kMacAText);
    // The same reply again, or one differing only in its report, changes nothing.
    sendToObserver(reply());
    sendToObserver(reply({{0x80, 0}}, 0, "busy"));
    sendToObserver(reply({{0x80, 4}}, 2)); // now merged
    // The merge of bind index 2 is the one change expected. If the repeated reply or the new
    // report counted too, the wait could end before the merge and the checks on the node below
    // would fail.
    ASSERT_TRUE(waitFor([&] { return changed.count() == 1; }, 3000));
    // The node belongs to the observer, which works on its own thread, so the pointer is used only
    // between lockNode() and unlockNodes().
    ArtNetNode *n = observer->lockNode(kMacAText);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->bindIndex, 255);
    // The root's own port and the one port from the bound reply.
    EXPECT_EQ(n->ports.size(), 2);
    observer->unlockNodes();
    // Our own reply is dropped.
    sendToObserver(ArtNetObserver::pollReplyPacket(QHostAddress::LocalHost, QStringLiteral("02:00:00:00:00:01")));

    // Silent for more than 50 s: gone.
    clockOffset() += 50001;
    ASSERT_TRUE(waitFor([&] { return gone.count() == 1; }, 3000));
    EXPECT_EQ(observer->nodeMacs(), QStringList());
    // Still one: neither the repeated replies nor our own reply with the adapter's MAC made a
    // second node.
    EXPECT_EQ(acquired.count(), 1);
}

TEST_F(ArtNetLoopback, NoInterfaceNoPollUntilRescan)
{
    // Set before the test's first call of instance(), so that the controller starts without an
    // adapter. What remains is the Localhost entry, which then also serves as the default
    // destination.
    interfaces->setEntries({});
    ArtNetController *controller = ArtNetController::instance();
    EXPECT_EQ(controller->entries().size(), 1);
    EXPECT_EQ(controller->defaultDestination()->listText, QStringLiteral("Localhost [eth:127.0.0.1]"));
    // The condition is never met on purpose: this gives a poll 300 ms to turn up, and the result
    // of the wait does not matter.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(countOf(14), 0);
    interfaces->setEntries({{QStringLiteral("02:00:00:00:00:01"), QHostAddress::LocalHost}});
    controller->observer()->requestRescan();
    ASSERT_TRUE(waitFor([&] { return countOf(14) >= 1; }, 3000));
}

TEST_F(ArtNetLoopback, ControllerEntriesTextsAndRelinking)
{
    interfaces->setEntries({{QStringLiteral("02:00:00:00:00:0a"), QHostAddress(QStringLiteral("127.0.0.2"))},
                            {QStringLiteral("02:00:00:00:00:0b"), QHostAddress(QStringLiteral("127.0.0.3"))}});
    ArtNetController *controller = ArtNetController::instance();
    QStringList texts;
    for (ArtNetDestination *d : controller->entries())
        texts << d->listText;
    // Each of the two adapters gives a broadcast and a unicast entry, and Localhost makes the
    // fifth. The order of the adapters matters, since the default is the broadcast entry of the
    // first one.
    EXPECT_EQ(texts.size(), 5);
    EXPECT_TRUE(texts.contains(QStringLiteral("Broadcast [eth:127.0.0.2]")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Unicast [eth:127.0.0.3]")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Localhost [eth:127.0.0.1]")));
    EXPECT_EQ(controller->defaultDestination()->listText, QStringLiteral("Broadcast [eth:127.0.0.2]"));
    // A rescan that finds the same adapters must neither double the entries nor move the default.
    controller->rescanAdapters();
    EXPECT_EQ(controller->entries().size(), 5);
    EXPECT_EQ(controller->defaultDestination()->listText, QStringLiteral("Broadcast [eth:127.0.0.2]"));

    // A project stored with a custom destination copied from the node's first port.
    QByteArray stored;
    {
        ArtNetDestination entry;
        entry.address = QHostAddress(QStringLiteral("127.0.0.1"));
        entry.artnetPort = 0;
        entry.dmxAddress = 0;
        // createCustom() copies the fields of the entry, so the entry may go out of scope. The
        // test deletes the custom destination itself, leaving the stored bytes alone to carry it
        // to restore().
        ArtNetDestination *custom = ArtNetDestination::createCustom(&entry);
        QDataStream out(&stored, QIODevice::WriteOnly);
        custom->save(out);
        delete custom;
    }
    QDataStream in(stored);
    ArtNetDestination *restored = ArtNetDestination::restore(in, 0x20300);
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(restored->isCustom);
    // Being registered is what lets the controller find a custom destination again and link it to
    // a better parent when nodes appear. Deleting it takes it off this list, as the end of the
    // test checks.
    EXPECT_TRUE(controller->registeredCustom().contains(restored));
    ASSERT_NE(restored->parent, nullptr);
    // The stored adapter is gone: the first adapter's unicast entry stands in.
    EXPECT_EQ(restored->parent->listText, QStringLiteral("Unicast [eth:127.0.0.2]"));
    EXPECT_EQ(restored->ethernetAdapter, QHostAddress(QStringLiteral("127.0.0.2")));
    QSignalSpy relinked(restored, &ArtNetDestination::destinationChanged);

    // The node answers with two outputs and one input.
    ASSERT_TRUE(observerReady());
    sendToObserver(artPollReply(QStringLiteral("Node1"), kMacA, QHostAddress(QStringLiteral("127.0.0.1")),
                                {{0x80, 0}, {0x80, 1}, {0x40, 0, 0}}));
    QSignalSpy listChanged(controller, &ArtNetController::destinationsListChanged);
    // Five adapter entries plus one for each of the node's two outputs. The input port makes no
    // entry, as it is no place to send to.
    ASSERT_TRUE(waitFor([&] { return controller->entries().size() == 7; }, 3000));
    QStringList nodeTexts;
    for (ArtNetDestination *d : controller->entries())
        if (!d->isAdapterEntry)
            nodeTexts << d->listText + QStringLiteral(" / ") + d->shortText;
    // Port numbers in the texts count from 1, while artnetPort counts from 0. The short text ends
    // in net and universe, so the second output reads 0|1.
    EXPECT_EQ(nodeTexts, QStringList({QStringLiteral("Node1:1 [0a:0b:0c:0d:0e:0f] / 127.0.0.1:1 0|0"),
                                      QStringLiteral("Node1:2 [0a:0b:0c:0d:0e:0f] / 127.0.0.1:2 0|1")}));
    ASSERT_TRUE(waitFor([&] { return relinked.count() == 1; }, 1000));
    EXPECT_FALSE(restored->parent->isAdapterEntry);
    EXPECT_EQ(restored->parent->artnetPort, 0);

    // Gone: the entries stay with the not-found texts.
    clockOffset() += 50001;
    // The first entry with the not-found text decides the result. Either of the node's two ports
    // may come first, so both short texts are accepted.
    ASSERT_TRUE(waitFor([&] {
        for (ArtNetDestination *d : controller->entries())
            if (d->listText == QStringLiteral("Node not found [0a:0b:0c:0d:0e:0f]"))
                return d->shortText == QStringLiteral("!N/A! 127.0.0.1 0|0") || d->shortText.endsWith("0|1");
        return false;
    }, 3000));
    delete restored;
    EXPECT_TRUE(controller->registeredCustom().isEmpty());
}

TEST_F(ArtNetLoopback, NodeWithoutPortsGetsOneEntry)
{
    ArtNetController *controller = ArtNetController::instance();
    ASSERT_TRUE(observerReady());
    // The braces pass an empty port list, which is not the same as leaving the argument out: the
    // default is one output.
    sendToObserver(reply({}));
    // Broadcast and unicast for the one adapter, Localhost, and a single entry for the node as a
    // whole. Its artnetPort is -1, and its text has no port number after the name.
    ASSERT_TRUE(waitFor([&] { return controller->entries().size() == 4; }, 3000));
    for (ArtNetDestination *d : controller->entries())
        if (!d->isAdapterEntry) {
            EXPECT_EQ(d->artnetPort, -1);
            EXPECT_EQ(d->listText, QStringLiteral("Node1 [0a:0b:0c:0d:0e:0f]"));
            EXPECT_EQ(d->title, QStringLiteral("Art-Net node 'Node1', net:0, sub-universe:0"));
        }
}

// ArtDmx ---------------------------------------------------------------------

struct ArtDmxTest : ArtNetLoopback {
    QUdpSocket sink;
    void SetUp() override
    {
        ArtNetLoopback::SetUp();
        ASSERT_TRUE(sink.bind(QHostAddress(QHostAddress::LocalHost), 0));
    }
    // Changes the destination in place and returns the same pointer, so that a new one can be
    // redirected inside the call that hands it to a device.
    ArtNetDestination *toSink(ArtNetDestination *d)
    {
        d->address = QHostAddress::LocalHost;
        d->ethPort = sink.localPort();
        d->ethernetAdapter = QHostAddress::LocalHost;
        return d;
    }
    // Collects until n packets are there or 3 s have passed, so it may return fewer than asked
    // for, or more. Callers therefore check the size before indexing. Packets taken here are gone
    // for the next call.
    QList<QByteArray> packets(int n)
    {
        QList<QByteArray> out;
        waitFor([&] {
            while (sink.hasPendingDatagrams())
                out << sink.receiveDatagram().data();
            return out.size() >= n;
        }, 3000);
        return out;
    }
    // The channel count stands high byte first at offsets 16 and 17: 0x02 0x00 is 512.
    int length(const QByteArray &p) { return quint8(p[16]) << 8 | quint8(p[17]); }
};

TEST_F(ArtDmxTest, WritesKeepEarlierChannelsAndSequenceWraps)
{
    ArtNet3DMXDevice device(&wc());
    // A new device copies the default destination: the first adapter's broadcast.
    EXPECT_EQ(device.destination()->address, QHostAddress(QHostAddress::Broadcast));
    EXPECT_EQ(device.destination()->ethPort, 6454);
    toSink(device.destination());
    QByteArray high(100, char(0xAB)), low(10, char(0x11));
    // Of the 100 channels only 12 fit, 500 to 511. The packet is then the 18-byte header plus 512
    // channels, which gives the 530 bytes reported as the write result.
    device.write(500, high.constData(), 100);
    EXPECT_EQ(device.lastWriteResult(), 530);
    device.write(0, low.constData(), 10);
    QList<QByteArray> p = packets(2);
    ASSERT_EQ(p.size(), 2);
    ASSERT_EQ(p[0].size(), 530);
    EXPECT_EQ(quint8(p[0][12]), 0);
    EXPECT_EQ(length(p[0]), 512);
    EXPECT_EQ(p[0].mid(18 + 500), QByteArray(12, char(0xAB)));
    EXPECT_EQ(p[0].mid(18, 500), QByteArray(500, '\0'));
    // The length field covers just the 10 channels written, yet the datagram still carries the
    // whole buffer. That is why the values from the first write can be seen behind them.
    EXPECT_EQ(length(p[1]), 10);
    EXPECT_EQ(p[1].mid(18, 10), low);
    EXPECT_EQ(p[1].mid(18 + 500), QByteArray(12, char(0xAB)));

    // Outside channels 0-511 nothing is written or sent.
    for (int start : {-1, 512, 100000})
        device.write(start, high.constData(), 100);
    // Read in rounds: loopback drops what overflows the receive buffer.
    for (int i = 2; i < 129; ++i)
        device.write(0, low.constData(), 1);
    // Two packets were sent before, numbered 0 and 1, and these 127 bring the total to 129. A
    // packet from one of the refused writes would show up here as an extra one.
    ASSERT_EQ(packets(127).size(), 127);
    for (int i = 129; i < 256; ++i)
        device.write(0, low.constData(), 1);
    p = packets(127);
    ASSERT_EQ(p.size(), 127);
    // 2 + 127 + 127 makes 256 packets, so the last has sequence 255 and the next one starts again
    // at 0.
    EXPECT_EQ(quint8(p.last()[12]), 255);
    device.write(1, low.constData(), 1); // the 257th
    p = packets(1);
    ASSERT_EQ(p.size(), 1);
    EXPECT_EQ(quint8(p[0][12]), 0);
    EXPECT_EQ(p[0].mid(18 + 500), QByteArray(12, char(0xAB)));
}

TEST_F(ArtDmxTest, MultiUniverseSplitsAtTheAlignedCapacity)
{
    ArtNet3MultiDMXDevice device(&wc(), 4);
    toSink(device.destination());
    // The base universe is set close to the end of a net, so that the four universes cross into
    // the next one.
    device.destination()->setUniDmxAddress(0xFE);
    // Done again after the base address has changed, and before toSink(), so that the destinations
    // redirected below are the ones write() will use.
    device.setUniverseCount(4);
    for (ArtNetDestination *d : device.universes())
        toSink(d);
    // 510 channels for each of 4 universes: 512 rounded down to whole pixels, for example 170
    // pixels of three channels. No pixel is split between two packets.
    EXPECT_EQ(device.maxChannels(), 2040);
    EXPECT_TRUE(device.title().endsWith(QStringLiteral(" + 4 universes")));
    QByteArray data(2040, '\0');
    // Each byte holds the number of its universe, 1 to 4, so a split at any place other than 510
    // would put a wrong value into some packet.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i / 510 + 1);
    device.write(0, data.constData(), data.size());
    QList<QByteArray> p = packets(4);
    ASSERT_EQ(p.size(), 4);
    // 0xFE plus 0 to 3 gives 0xFE, 0xFF, 0x100 and 0x101. The overflow goes into byte 15, the net,
    // while byte 14 holds the low eight bits.
    const int ports[4][2] = {{0, 0xFE}, {0, 0xFF}, {1, 0x00}, {1, 0x01}};
    for (int u = 0; u < 4; ++u) {
        EXPECT_EQ(quint8(p[u][15]), ports[u][0]) << u;
        EXPECT_EQ(quint8(p[u][14]), ports[u][1]) << u;
        EXPECT_EQ(length(p[u]), 510);
        EXPECT_EQ(p[u].mid(18, 510), QByteArray(510, char(u + 1)));
        EXPECT_EQ(p[u].mid(18 + 510), QByteArray(2, '\0'));
    }
    // 1, 2 and 4 divide 512 evenly, so nothing is lost and 4 x 512 is 2048. An align of 0 must act
    // as no alignment and must not be divided by.
    for (int align : {0, 1, 2, 4}) {
        device.setPixelAlign(align);
        EXPECT_EQ(device.maxChannels(), 2048) << align;
    }
    // A count of 0 is raised to 1, so the device keeps at least one universe.
    device.setUniverseCount(0);
    EXPECT_TRUE(device.title().endsWith(QStringLiteral(" + 1 universes")));
}

TEST_F(ArtDmxTest, StoredDevicesComeBackAndForgedRangesAreHeld)
{
    QByteArray stored;
    {
        ArtNet3MultiDMXDevice device(&wc(), 8);
        device.destination()->setAddress(QHostAddress(QStringLiteral("127.0.0.5")));
        device.destination()->setNetDmxAddress(3);
        device.setPixelAlign(4);
        QDataStream out(&stored, QIODevice::WriteOnly);
        device.save(out);
    }
    {
        // Made with another count than the stored one, so the 8 below can only come from load().
        ArtNet3MultiDMXDevice back(&wc(), 1);
        QDataStream in(stored);
        back.load(in, 0x20300);
        EXPECT_EQ(back.universeCount(), 8);
        EXPECT_EQ(back.pixelAlign(), 4);
        EXPECT_EQ(back.destination()->address, QHostAddress(QStringLiteral("127.0.0.5")));
        EXPECT_EQ(back.destination()->net(), 3);
        EXPECT_EQ(back.typeName(), QStringLiteral("127.0.0.5 3|0+8"));
    }
    // A forged count and align are held to the panel's ranges.
    QByteArray forged = stored;
    {
        QDataStream patch(&forged, QIODevice::WriteOnly);
        // A buffer opened with WriteOnly keeps its contents, so seeking to the last eight bytes
        // overwrites just the two final qint32 values, the universe count and then the pixel
        // align.
        patch.device()->seek(forged.size() - 8);
        patch << qint32(20000000) << qint32(100000);
    }
    ArtNet3MultiDMXDevice back(&wc(), 1);
    QDataStream in(forged);
    back.load(in, 0x20300);
    // 20000000 is cut to 255 and 100000 to 6. Without these limits a damaged project could ask for
    // a huge number of universes.
    EXPECT_EQ(back.universeCount(), 255);
    EXPECT_EQ(back.pixelAlign(), 6);
    QByteArray data(600, '\0');
    // Nothing is checked about the packets. The call has to get through a write with the largest
    // count and align.
    back.write(0, data.constData(), data.size());
    // A damaged record gives a default destination, not a crash.
    QByteArray junk("\x01\x02\x03", 3);
    QDataStream bad(junk);
    ArtNet3DMXDevice single(&wc());
    single.load(bad, 0x20300);
    EXPECT_NE(single.destination(), nullptr);
}

TEST_F(ArtDmxTest, PanelChooserGroupsRescanAndSelectors)
{
    interfaces->setEntries({{QStringLiteral("02:00:00:00:00:0a"), QHostAddress(QStringLiteral("127.0.0.2"))}});
    ArtNetController *controller = ArtNetController::instance();
    ASSERT_TRUE(observerReady());
    sendToObserver(reply({{0x80, 0}}));
    ASSERT_TRUE(waitFor([&] { return controller->entries().size() == 4; }, 3000));
    ArtNet3DMXDevice device(&wc());
    std::unique_ptr<QWidget> panel(device.settingsWidget(nullptr));
    QComboBox *chooser = device.nodeChooser();
    QStringList items;
    for (int i = 0; i < chooser->count(); ++i)
        items << chooser->itemText(i);
    // Nodes, adapter entries and the re-scan action, with separators between the groups. A
    // separator takes up an index of its own, hence the empty texts at 1 and 5 and the numbers
    // used below.
    EXPECT_EQ(items, QStringList({QStringLiteral("Node1 [0a:0b:0c:0d:0e:0f]"), QString(),
                                  QStringLiteral("Localhost [eth:127.0.0.1]"), QStringLiteral("Unicast [eth:127.0.0.2]"),
                                  QStringLiteral("Broadcast [eth:127.0.0.2]"), QString(),
                                  QStringLiteral("Re-scan ethernet adapters")}));
    EXPECT_EQ(chooser->currentIndex(), 4);
    EXPECT_EQ(device.typeName(), QStringLiteral("Broadcast 0|0"));
    EXPECT_EQ(device.title(), QStringLiteral("Broadcast[127.0.0.2]-> net:0, sub-universe:0"));
    // 128 nets of 256 universes each make up the 15-bit port address, 32768 in all.
    EXPECT_EQ(device.netSelector()->count(), 128);
    EXPECT_EQ(device.universeSelector()->count(), 256);
    EXPECT_EQ(device.netSelector()->itemText(10), QStringLiteral("10 (0x0A)"));
    EXPECT_FALSE(device.ipEditor()->isEnabled());

    // Re-scan returns to the item taken before.
    chooser->setCurrentIndex(6);
    EXPECT_EQ(chooser->currentIndex(), 4);

    // Unicast template from a broadcast: 0.0.0.0 and the editor enabled.
    chooser->setCurrentIndex(3);
    EXPECT_EQ(device.destination()->address, QHostAddress(QHostAddress::AnyIPv4));
    EXPECT_TRUE(device.ipEditor()->isEnabled());
    device.universeSelector()->setCurrentIndex(10);
    EXPECT_EQ(device.destination()->subUniverse(), 10);
    device.ipEditor()->setIP(QStringLiteral("127.0.0.7"));
    // The test emits the signal itself, in place of a user who has finished typing. The device
    // then takes the address over from the editor.
    emit device.ipEditor()->signalIPChange();
    EXPECT_EQ(device.title(), QStringLiteral("Art-Net node IP:127.0.0.7, net:0, sub-universe:10"));

    // A node port: the shared entry, the editor disabled.
    chooser->setCurrentIndex(0);
    // A node port is used as the controller's own entry and not as a copy, so devices on the same
    // port share one object.
    EXPECT_FALSE(device.destination()->isCustom);
    EXPECT_FALSE(device.ipEditor()->isEnabled());
    // A destination the list does not hold shows "Not found node" on top.
    device.setDestination(ArtNetDestination::createCustom(nullptr));
    device.fillNodeList();
    EXPECT_EQ(chooser->itemText(0), QStringLiteral("Not found node"));
}

TEST_F(ArtDmxTest, DmxControllerMakesRestoresAndReleasesArtNetDevices)
{
    QByteArray stored;
    {
        DMXDeviceController dmx(&wc());
        // Called for the new controller before its menu button is used, and again before restore()
        // further down.
        dmx.devicesWidget(nullptr);
        ASSERT_NE(dmx.artnetMenuButton(), nullptr);
        EXPECT_EQ(dmx.artnetMenuButton()->text(), QStringLiteral("Add Art-Net"));
        QStringList entries;
        for (QWidget *w : dmx.artnetMenuButton()->popupWidgets)
            entries << qobject_cast<ButtonWidget *>(w)->text();
        EXPECT_EQ(entries, QStringList({"Art-Net single universe", "Art-Net multi-universes (x4)",
                                        "Art-Net multi-universes (x8)", "Art-Net multi-universes (x16)",
                                        "Art-Net multi-universes (x32)", "Art-Net multi-universes (x64)",
                                        "Art-Net multi-universes (x96)"}));
        qobject_cast<ButtonWidget *>(dmx.artnetMenuButton()->popupWidgets[0])->click();
        qobject_cast<ButtonWidget *>(dmx.artnetMenuButton()->popupWidgets[1])->click();
        ASSERT_EQ(dmx.holders().size(), 2);
        EXPECT_EQ(dmx.holders()[0]->device()->typeId(), 1);
        // The second menu item is the x4 device: 4 x 510 channels.
        EXPECT_EQ(dmx.holders()[1]->device()->maxChannels(), 2040);
        QDataStream out(&stored, QIODevice::WriteOnly);
        dmx.save(out);
    }
    // existing() looks for the Art-Net controller without creating it. It is null here because the
    // devices went with the DMX controller at the end of the block, and nothing else held the
    // Art-Net controller.
    EXPECT_EQ(ArtNetController::existing(), nullptr);
    DMXDeviceController dmx(&wc());
    dmx.devicesWidget(nullptr);
    QDataStream in(stored);
    dmx.restore(in, 0x20300);
    ASSERT_EQ(dmx.holders().size(), 2);
    EXPECT_EQ(dmx.holders()[0]->device()->typeId(), 1);
    // An ASSERT, because the cast on the next line relies on this type.
    ASSERT_EQ(dmx.holders()[1]->device()->typeId(), 2);
    EXPECT_EQ(static_cast<ArtNet3MultiDMXDevice *>(dmx.holders()[1]->device())->universeCount(), 4);
    EXPECT_EQ(in.status(), QDataStream::Ok);
}

TEST_F(ArtDmxTest, OlderSingleUniverseRecordsHoldNoDevice)
{
    // Before 0x20200 a single-universe holder stored nothing after its type.
    QByteArray stored;
    {
        QDataStream out(&stored, QIODevice::WriteOnly);
        out << qint32(5) << 1.0 << 1.0 << 1.0 << 1.0 << qint32(255) << false << qint32(0);
        // 0x1234 stands behind the holder's record. Reading it back after load() shows that the
        // holder stopped exactly at its end and did not take following bytes for a device.
        out << qint32(1) << qint64(0) << qint32(0x1234);
    }
    QDataStream in(stored);
    DMXDeviceHolder holder(&wc(), nullptr);
    holder.load(in, 0x20100);
    EXPECT_EQ(holder.device(), nullptr);
    EXPECT_FALSE(holder.isDeviceSelectable());
    qint32 next = 0;
    in >> next;
    EXPECT_EQ(next, 0x1234);
}

TEST_F(ArtDmxTest, DestinationsChangeWhileTheSenderWrites)
{
    // The panel replaces destinations on the main thread while "PxlSend" writes.
    ArtNet3MultiDMXDevice multi(&wc(), 4);
    ArtNet3DMXDevice single(&wc());
    // toSink() writes the fields directly, so the first destinations are redirected before the
    // sender thread starts.
    toSink(multi.destination());
    toSink(single.destination());
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread sender([&] {
        // Sized for four universes while the count below runs from 1 to 8, so write() meets data
        // both longer and shorter than the universes it has at that moment.
        const QByteArray data(2040, char(7));
        while (!stop) {
            multi.write(0, data.constData(), data.size());
            single.write(0, data.constData(), 512);
            ++writes;
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Each round waits until the sender has finished another pair of writes. Otherwise the 300
        // changes could all run between two writes and nothing would overlap.
        const int before = writes;
        // The new destination is redirected before it is handed over, so the sender never sees one
        // whose fields are still being filled in.
        multi.setDestination(toSink(ArtNetDestination::createCustom(nullptr)));
        single.setDestination(toSink(ArtNetDestination::createCustom(nullptr)));
        multi.setUniverseCount(1 + i % 8);
        while (writes == before)
            std::this_thread::yield();
    }
    stop = true;
    sender.join();
    // 299 % 8 is 3, so the last round has set 4 universes.
    EXPECT_EQ(multi.universeCount(), 1 + 299 % 8);
}

TEST_F(ArtNetLoopback, ChangedNodeUpdatesEntriesInPlaceAndDropsVanishedPorts)
{
    ArtNetController *controller = ArtNetController::instance();
    ASSERT_TRUE(observerReady());
    sendToObserver(reply({{0x80, 0}, {0x80, 1}, {0x80, 2}}));
    // Built anew on each call, since the controller's list changes while the test waits.
    const auto nodeEntries = [&] {
        QList<ArtNetDestination *> out;
        for (ArtNetDestination *d : controller->entries())
            if (!d->isAdapterEntry)
                out << d;
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return nodeEntries().size() == 3; }, 3000));
    ArtNetDestination *kept = nodeEntries().first();
    // QPointer turns null when its object is deleted, which is how the test tells an entry that
    // has merely left the list from one that has been freed.
    QPointer<ArtNetDestination> vanished = nodeEntries().at(1);
    QPointer<ArtNetDestination> unheld = nodeEntries().last();
    QSignalSpy updated(kept, &ArtNetDestination::destinationChanged);
    // A device sends through one of the ports that will vanish.
    ArtNet3DMXDevice holder(&wc());
    holder.setDestination(vanished);

    // The same node, now with one port and another long name.
    QByteArray changed = reply({{0x80, 0}});
    // Offset 44 is the long name, so the reply differs in more than its ports.
    memcpy(changed.data() + 44, "renamed", 7);
    sendToObserver(changed);
    ASSERT_TRUE(waitFor([&] { return nodeEntries().size() == 1; }, 3000));
    // The entry for the port that stays must be the same object, as devices may hold it. It is
    // updated in place and announces that once. With a single port left, the text drops the port
    // number.
    EXPECT_EQ(nodeEntries().first(), kept);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(kept->listText, QStringLiteral("Node1 [0a:0b:0c:0d:0e:0f]"));
    ASSERT_FALSE(vanished.isNull()); // out of the list, still alive for the device that holds it
    EXPECT_EQ(holder.destination(), vanished.data());
    // What nothing holds is freed, so that ever changing replies leave nothing behind.
    EXPECT_TRUE(waitFor([&] { return unheld.isNull(); }, 3000));
}

TEST_F(ArtDmxTest, UnicastTemplatesKeepTypedAddressAndSharedEntriesChangeForEveryDevice)
{
    interfaces->setEntries({{QStringLiteral("02:00:00:00:00:0a"), QHostAddress(QStringLiteral("127.0.0.2"))},
                            {QStringLiteral("02:00:00:00:00:0b"), QHostAddress(QStringLiteral("127.0.0.3"))}});
    ArtNetController *controller = ArtNetController::instance();
    ASSERT_TRUE(observerReady());
    sendToObserver(reply({{0x80, 0}}));
    ASSERT_TRUE(waitFor([&] { return controller->entries().size() == 6; }, 3000));
    ArtNet3DMXDevice a(&wc()), b(&wc());
    std::unique_ptr<QWidget> panelA(a.settingsWidget(nullptr)), panelB(b.settingsWidget(nullptr));
    QComboBox *chooser = a.nodeChooser();
    chooser->setCurrentIndex(chooser->findText(QStringLiteral("Unicast [eth:127.0.0.2]")));
    a.ipEditor()->setIP(QStringLiteral("127.0.0.9"));
    emit a.ipEditor()->signalIPChange();
    a.universeSelector()->setCurrentIndex(5);
    chooser->setCurrentIndex(chooser->findText(QStringLiteral("Unicast [eth:127.0.0.3]")));
    EXPECT_EQ(a.destination()->address, QHostAddress(QStringLiteral("127.0.0.9")));
    EXPECT_EQ(a.destination()->subUniverse(), 5);
    EXPECT_EQ(a.destination()->ethernetAdapter, QHostAddress(QStringLiteral("127.0.0.3")));

    // Both on the node's entry: a universe chosen in one panel is the other's too.
    const QString node = QStringLiteral("Node1 [0a:0b:0c:0d:0e:0f]");
    chooser->setCurrentIndex(chooser->findText(node));
    b.nodeChooser()->setCurrentIndex(b.nodeChooser()->findText(node));
    // The same object and not two equal ones, which is why a universe set through one panel
    // reaches the other device and its selector.
    ASSERT_EQ(a.destination(), b.destination());
    a.universeSelector()->setCurrentIndex(7);
    EXPECT_EQ(b.destination()->subUniverse(), 7);
    EXPECT_EQ(b.universeSelector()->currentIndex(), 7);
}

// Made-up nodes from loopback addresses of their own: the table holds at
// most 32 nodes of one address and 256 in all, and once full a newcomer
// takes only the place of a node that missed a poll, the oldest first.
TEST_F(ArtNetLoopback, NodeTableIsBoundedPerAddressAndInAll)
{
    RefusalLog refusals;
    ArtNetController *controller = ArtNetController::instance();
    ArtNetObserver *observer = controller->observer();
    MacLog gone(observer, &ArtNetObserver::nodeGone);
    ASSERT_TRUE(observerReady());
    std::vector<std::unique_ptr<QUdpSocket>> senders;
    for (int i = 0; i < 9; ++i) {
        senders.push_back(std::make_unique<QUdpSocket>());
        ASSERT_TRUE(senders.back()->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(i + 1)), 0));
    }
    // 02, then the sender in one byte and n in four: sender 1 with n = 5 gives 02:01:00:00:00:05.
    // No two made-up nodes can share a MAC.
    const auto macOf = [](int sender, int n) {
        return QByteArray::fromHex(QStringLiteral("02%1%2").arg(sender, 2, 16, QLatin1Char('0')).arg(n, 8, 16, QLatin1Char('0')).toLatin1());
    };
    const auto macText = [&](int sender, int n) {
        QStringList parts;
        for (char c : macOf(sender, n))
            parts << QStringLiteral("%1").arg(quint8(c), 2, 16, QLatin1Char('0'));
        return parts.join(QLatin1Char(':'));
    };
    // Starts from what the observer has handled so far. Counting datagrams is needed here because
    // a refused node gives no signal that the test could wait for.
    quint64 expected = observer->datagramsHandled();
    const auto send = [&](int sender, int first, int count, quint8 bind = 0, const QList<ReplyPort> &ports = {{0x80, 0}}) {
        for (int n = first; n < first + count; ++n) {
            senders[size_t(sender)]->writeDatagram(artPollReply(QStringLiteral("Made"), macOf(sender, n),
                                                                QHostAddress(QStringLiteral("127.0.0.1")), ports, bind),
                                                   QHostAddress::LocalHost, observerPort);
            // The socket's queue is not the subject here.
            if ((n - first) % 64 == 63)
                waitFor([&] { return observer->datagramsHandled() >= expected + quint64(n - first); }, 3000);
        }
        expected += quint64(count);
        return waitFor([&] { return observer->datagramsHandled() >= expected; }, 5000);
    };

    // The stages run in order on one table. nodes and goneSoFar are therefore totals after the
    // stage, not what it added.
    struct Stage {
        const char *what;
        std::function<bool()> flood;
        int nodes, goneSoFar;
    };
    const Stage stages[] = {
        {"40 from one address: 32 kept", [&] { return send(0, 0, 40); }, 32, 0},
        {"32 from each of 7 more: the table is full",
         [&] {
             for (int s = 1; s < 8; ++s)
                 if (!send(s, 0, 32))
                     return false;
             return true;
         },
         256, 0},
        {"a newcomer while every node answers: refused", [&] { return send(8, 0, 5); }, 256, 0},
        {"a poll missed, one node answers again, 40 newcomers: 32 oldest silent ones give way",
         [&] {
             // One millisecond past the limit, so every node in the table now counts as silent.
             // Node 5 of sender 0 then answers and is fresh again before the newcomers arrive.
             clockOffset() += ArtNetObserver::kUnansweredMs + 1;
             return send(0, 5, 1) && send(8, 5, 40);
         },
         256, 32},
    };
    for (const Stage &s : stages) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(s.flood());
        EXPECT_EQ(observer->nodeMacs().size(), s.nodes);
        ASSERT_TRUE(waitFor([&] { return gone.count() == s.goneSoFar; }, 3000)) << gone.count();
    }
    // The node that answered stayed; the newcomers took the oldest places.
    const QStringList known = observer->nodeMacs();
    // The 32 that gave way are the 31 other nodes of sender 0 and node 0 of sender 1, so node 1 of
    // sender 1 is the oldest one left. Of the 40 newcomers, numbers 5 to 36 got in, which is the
    // limit for one address.
    EXPECT_TRUE(known.contains(macText(0, 5)));
    EXPECT_FALSE(known.contains(macText(0, 0)));
    EXPECT_FALSE(known.contains(macText(1, 0)));
    EXPECT_TRUE(known.contains(macText(1, 1)));
    EXPECT_TRUE(known.contains(macText(8, 5 + 31)));
    // One line per burst and address: the last one came 8 s after the one before.
    EXPECT_EQ(refusals.lines(QStringLiteral("127.0.1.1")), 1);
    // Two bursts from this address: the 5 refused while the table was full, and the 8 above its
    // limit of 32 after the clock had moved.
    EXPECT_EQ(refusals.lines(QStringLiteral("127.0.1.9")), 2) << refusals.sample().join('\n').toStdString();

    // Bound replies may not grow one node past 32 ports.
    const int before = refusals.total();
    // 18 replies of 4 ports each, on top of the root's one port, ask for 73 ports in one node.
    for (int bind = 2; bind < 20; ++bind)
        ASSERT_TRUE(send(1, 1, 1, quint8(bind), {{0x80, 0}, {0x80, 1}, {0x80, 2}, {0x80, 3}}));
    ArtNetNode *grown = observer->lockNode(macText(1, 1));
    ASSERT_NE(grown, nullptr);
    EXPECT_LE(grown->ports.size(), ArtNetObserver::kMaxPortsPerNode);
    // 1 + 7 x 4 is 29, and the next reply would make 33. Both refusing that reply whole and
    // filling up to 32 pass this check.
    EXPECT_GE(grown->ports.size(), ArtNetObserver::kMaxPortsPerNode - 3);
    observer->unlockNodes();
    // The many refused replies of this burst add up to one log line.
    EXPECT_EQ(refusals.total(), before + 1);

    // The node entries of gone nodes that nothing uses do not pile up.
    clockOffset() += 50001;
    ASSERT_TRUE(waitFor([&] { return observer->nodeMacs().isEmpty(); }, 3000));
    ASSERT_TRUE(waitFor([&] {
        int notFound = 0;
        for (ArtNetDestination *d : controller->entries())
            notFound += d->nodeNotFound;
        return notFound <= ArtNetController::kKeptGoneNodes * 4;
    }, 3000));
}

