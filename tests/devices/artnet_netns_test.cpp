// Art-Net against olad in a network namespace of the test's own: discovery
// both ways, expiry, and ArtDmx as tshark decodes it and olad reads it.
#include <QElapsedTimer>
#include <QSignalSpy>

#include "artnetnetns.h"
#include "artnettestsupport.h"
#include "devices/artnet/artnetdestination.h"
#include "devices/artnet/artnetdevice.h"
#include "devices/artnet/artnetobserver.h"
#include "pixelmap/pixelmaptestsupport.h"
#include "dmxtestsupport.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

// Joins the network namespaces with an Art-Net clock that a test can push forward, so that expiry
// needs no real wait. GoogleTest calls SetUp() and TearDown(), which call the namespaces' own
// setUp() and tearDown(); the names differ only in case.
struct OladTest : ::testing::Test, ArtNetNamespaces {
    ProjectFixture fx;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(setUp());
        if (skipped)
            GTEST_SKIP() << "network namespaces are not available here";
        kovra::artnet::resetEnvironment();
        // The offset lives outside the fixture and may still hold the jump of an earlier test.
        clockOffset() = 0;
        kovra::artnet::environment().clockMs = offsetClock;
    }
    void TearDown() override
    {
        // The controller goes first, while the environment and the namespaces it works in still
        // exist.
        ArtNetController::destroyInstance();
        kovra::artnet::resetEnvironment();
        tearDown();
    }
};

} // namespace

TEST_F(OladTest, DiscoveryBothWaysAndExpiry)
{
    LogCapture log;
    // Capturing starts before olad, so the first polls and replies are in the recording too.
    startCapture();
    startOlad();
    patchInput(0, 1);
    patchInput(1, 2);
    // An output port makes olad poll the network.
    patchOutput(0, 9);

    QElapsedTimer clock;
    clock.start();
    ArtNetController *controller = ArtNetController::instance();
    ASSERT_TRUE(waitFor([&] { return oladEntryAt(1) && oladEntryAt(2); }, 20000))
        << decode("udp", {"ip.src", "ip.dst", "udp.srcport", "udp.dstport", "artnet.header.opcode"}).join('\n').toStdString();
    // The wait above allows 20 s, but discovery has to be done within 5. A slow one thus fails
    // here with its measured time.
    EXPECT_LT(clock.elapsed(), 5000);
    ArtNetDestination *first = oladEntryAt(1);
    EXPECT_EQ(first->address, QHostAddress(QString(kOladIp)));
    EXPECT_EQ(first->ethernetAdapter, QHostAddress(QString(kOurIp)));
    EXPECT_TRUE(first->listText.startsWith("OlaNode:")) << first->listText.toStdString();
    EXPECT_TRUE(first->listText.endsWith(" [" + mac() + "]")) << first->listText.toStdString();
    // The default destination is our adapter's broadcast.
    EXPECT_EQ(controller->defaultDestination()->listText, QString("Broadcast [eth:%1]").arg(kOurIp));

    // olad's poll gets our reply.
    ASSERT_TRUE(waitFor([&] { return log.count(QString("get poll from: %1").arg(kOladIp)) > 0; }, 20000));
    const QStringList polls = decode(QString("artnet.header.opcode == 0x2000 && ip.src == %1").arg(kOurIp),
                                     {"frame.len", "artnet.header.protver", "artnet.poll.diag_priority"});
    ASSERT_FALSE(polls.isEmpty());
    // 56 bytes are 14 of Ethernet, 20 of IP and 8 of UDP header plus a 14-byte ArtPoll. The fields
    // are separated by tabs, and 14 is the protocol version.
    EXPECT_EQ(polls.first(), "56\t14\t64"); // Priority 0x40
    const QStringList replies = decode(QString("artnet.header.opcode == 0x2100 && ip.src == %1").arg(kOurIp),
                                       {"udp.length", "ip.dst", "artnet.poll_reply.short_name",
                                        "artnet.poll_reply.long_name", "artnet.poll_reply.style"});
    ASSERT_FALSE(replies.isEmpty());
    // 247 is the 8-byte UDP header plus a 239-byte ArtPollReply. The reply goes to olad's own
    // address, not to the broadcast address.
    EXPECT_EQ(replies.first(), QString("247\t%1\tTalvenir KOVRA 2\tTalvenir KOVRA 2 Dravo (64 bits). Version "
                                       "2.3.1.2849 \t0x01").arg(kOladIp));

    // olad stops; 50 s later on our clock it is gone and its entries say so.
    QSignalSpy gone(controller->observer(), &ArtNetObserver::nodeGone);
    stopOlad();
    // olad must be stopped before the jump, since a reply arriving after it would renew the node.
    clockOffset() += 50001;
    ASSERT_TRUE(waitFor([&] { return gone.count() == 1; }, 5000));
    // An empty list does not pass: the entries of a lost node stay and change their text.
    ASSERT_TRUE(waitFor([&] {
        const QList<ArtNetDestination *> entries = oladEntries();
        if (entries.isEmpty())
            return false;
        for (ArtNetDestination *d : entries)
            if (d->listText != "Node not found [" + mac() + "]")
                return false;
        return true;
    }, 10000));
}

TEST_F(OladTest, ArtDmxDecodedByTsharkAndReadInOlad)
{
    startCapture();
    startOlad();
    for (int port = 0; port < 4; ++port)
        patchInput(port, port + 1);
    ArtNetController::instance();
    ASSERT_TRUE(waitFor([&] { return oladEntryAt(1) && oladEntryAt(4); }, 20000));

    ArtNet3DMXDevice single(&fx.wc);
    single.setDestination(oladEntryAt(1));
    const QByteArray high(100, char(0xAB)), low(10, char(0x11));
    // Of the 100 bytes only 12 fit between channel 500 and the end of the universe at 512; the
    // rest is cut off.
    single.write(500, high.constData(), high.size());
    ASSERT_TRUE(waitFor([&] { return oladDmx(1).mid(500) == QByteArray(12, char(0xAB)); }, 20000));
    single.write(0, low.constData(), low.size());
    ASSERT_TRUE(waitFor([&] { return oladDmx(1).left(10) == low; }, 20000));
    // With the two writes above this makes 257 packets, enough to see the sequence number reach
    // 255 and return to 0.
    for (int i = 2; i < 257; ++i) {
        single.write(0, low.constData(), low.size());
        if (i % 64 == 0) // olad reads as it goes
            waitFor([] { return false; }, 20);
    }

    // Four universes at align 3: 510 channels each at port addresses 1 to 4.
    ArtNet3MultiDMXDevice multi(&fx.wc, 4);
    multi.setDestination(oladEntryAt(1));
    EXPECT_EQ(multi.maxChannels(), 2040);
    QByteArray frame(2040, '\0');
    // Each universe gets its own fill, 0x20 to 0x23, so a part sent to the wrong one is noticed.
    for (int i = 0; i < frame.size(); ++i)
        frame[i] = char(0x20 + i / 510);
    multi.write(0, frame.constData(), frame.size());
    for (int u = 0; u < 4; ++u)
        EXPECT_TRUE(waitFor([&] { return oladDmx(u + 1).left(510) == QByteArray(510, char(0x20 + u)); }, 20000)) << u;

    const QStringList single1 = decode(QString("artnet.header.opcode == 0x5000 && artnet.output.universe == 1"),
                                       {"artnet.output.sequence", "artnet.output.length", "udp.payload"});
    // 257 packets come from the single device and one from the multi-universe device, which also
    // sends to universe 1.
    ASSERT_GE(single1.size(), 258);
    const auto field = [&](int packet, int f) { return single1[packet].split('\t').value(f); };
    EXPECT_EQ(field(0, 0), "0");
    EXPECT_EQ(field(0, 1), "512");
    EXPECT_EQ(field(1, 1), "10");
    const QByteArray second = QByteArray::fromHex(field(1, 2).remove(':').toLatin1());
    // The length field says 10, yet the datagram carries the 18-byte header and all 512 channels,
    // so the earlier values can be checked in it.
    ASSERT_EQ(second.size(), 530);
    EXPECT_EQ(second.mid(18 + 500), QByteArray(12, char(0xAB))); // kept from the first write
    EXPECT_EQ(field(256, 0), "0");
    EXPECT_EQ(field(255, 0), "255");
    // A length of 510 picks out the multi-universe device, as the single one sent lengths of 512
    // and 10. The exact list also proves one packet per universe, in ascending order.
    QStringList universes = decode("artnet.header.opcode == 0x5000 && artnet.output.length == 510",
                                   {"artnet.output.universe"});
    EXPECT_EQ(universes, QStringList({"1", "2", "3", "4"}));
}
