/*
 * Checks the wire format and the bookkeeping behind it without a socket or a controller:
 * announces, data headers, replies and wake-on-LAN packets, then reassembly, refusal logging,
 * command acceptance, the command registry and two platform helpers. Encoded announces, data
 * headers and replies are held against hand-written bytes or a separate reader as well as their
 * own decoders, so a mistake shared by encoder and decoder still shows. The tests share fixed ids
 * and no changing state, so they can run in any order. The refusal log takes its time from a
 * variable the test sets, so its steps need no waiting.
 */
#include "network/netassembly.h"
#include "network/netprotocol.h"
#include "network/refusallog.h"
#include "core/networkcommand.h"
#include "platform/machine_guid.h"
#include "platform/netiface_list.h"
#include "support/testutil.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QSet>
#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace kovra;
using namespace kovra::net;
using kovra::test::fromHex;
using kovra::test::hex;

namespace {

// A second reader of the datagrams, written from the byte tables and kept
// apart from the codec: every field read by hand from its offset.
struct WireReader {
    // A reference, not a copy: the buffer must outlive the reader, so tests pass a named array and
    // not a temporary.
    const QByteArray &b;
    // The cast to quint8 comes first because char may be signed: without it a byte such as 0xab
    // would widen to a negative number and set the upper bits of the result.
    quint32 byte(int o) const { return quint8(b.at(o)); }
    // Low byte first: the bytes ab 20 give 0xab | 0x20 << 8 = 0x20ab, which is 8363.
    quint32 u16(int o) const { return byte(o) | byte(o + 1) << 8; }
    quint32 u32(int o) const { return u16(o) | u16(o + 2) << 16; }
    // The first three groups are stored as little-endian numbers and the last eight bytes in
    // reading order. The bytes 33 22 11 00 therefore read as 00112233, while 88 99 stays 8899.
    QString uuid(int o) const
    {
        QString s = QStringLiteral("%1-%2-%3-")
                        .arg(u32(o), 8, 16, QLatin1Char('0'))
                        .arg(u16(o + 4), 4, 16, QLatin1Char('0'))
                        .arg(u16(o + 6), 4, 16, QLatin1Char('0'));
        for (int i = 8; i < 16; ++i) {
            // The fourth group is two bytes long, so the dash goes in just before byte 10, the
            // first of the final six.
            if (i == 10)
                s += QLatin1Char('-');
            s += QStringLiteral("%1").arg(byte(o + i), 2, 16, QLatin1Char('0'));
        }
        return s;
    }
    QString text(int o, int size) const
    {
        QByteArray t = b.mid(o, size);
        const int nul = t.indexOf('\0');
        EXPECT_GE(nul, 0) << "text field at " << o << " lacks its terminator";
        return QString::fromLatin1(t.left(nul));
    }
    QString ipv4(int o) const
    {
        // The address travels as one little-endian number, so its last part comes first: 0a 01 a8
        // c0 reads as 0xc0a8010a, printed from the top byte down as 192.168.1.10.
        const quint32 v = u32(o);
        return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg(v >> 16 & 255).arg(v >> 8 & 255).arg(v & 255);
    }
    QString raw(int o, int size) const { return QString::fromLatin1(b.mid(o, size).toHex()); }
};

// Gives the same form as WireReader::uuid, lower case without braces, so the two can be compared
// as text.
QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// The sixteen bytes of the first id all differ from one another, and so do those of the second. A
// swapped or shifted byte in an encoded id therefore changes the result and cannot go unnoticed.
const QUuid kUuidA("{00112233-4455-6677-8899-aabbccddeeff}");
const QUuid kUuidB("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}");
const QUuid kUuidP("{deadbeef-0001-0002-0304-050607080910}");

} // namespace

// ------------------------------------------------------------------ announce

TEST(WireProtocol, AnnounceGoldenBytes)
{
    Announce a;
    a.entity = kUuidA;
    a.master = kUuidB;
    a.version = versionText();
    a.ipv4 = ipv4Of(QHostAddress(QStringLiteral("192.168.1.10")));
    a.dataPort = 8363;
    a.oscPort = 7555;
    a.flags = kFlagSlave;
    a.nodeName = "stage-left";
    a.project = kUuidP;
    a.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const QByteArray bytes = encodeAnnounce(a);
    // Every offset below assumes this layout, whose last field is two bytes at 182, so a wrong
    // size ends the test here.
    ASSERT_EQ(bytes.size(), 184);
    // Each row is compared only over the bytes it spells out. For the two texts that ends at the
    // terminator, which is why the rest of those fields is checked separately after the loop.
    struct Field {
        int offset;
        const char *hex;
    } golden[] = {
        {0, "423b5f9a"},
        {4, "33221100554477668899aabbccddeeff"},
        {20, "3c2d1e0f5a4b78698796a5b4c3d2e1f0"},
        {36, "00000000000000000000000000000000"},
        {52, "322e332e312e3238343920447261766f2028363420626974732900"}, // "2.3.1.2849 Dravo (64 bits)"
        {84, "0a01a8c0"},
        {88, "ab20"},
        {90, "831d"},
        {92, "02000000"},
        {96, "73746167652d6c65667400"},
        {160, "efbeadde0100020003040506070809 10"},
        {176, "001a2b3c4d5e"},
        {182, "0000"},
    };
    for (const Field &f : golden) {
        SCOPED_TRACE(f.offset);
        const QByteArray want = fromHex(f.hex);
        EXPECT_EQ(hex(bytes.mid(f.offset, want.size())), hex(want));
    }
    // Behind the version terminator and the name terminator: zeros only.
    EXPECT_EQ(bytes.mid(52 + 27, 32 - 27), QByteArray(5, '\0'));
    EXPECT_EQ(bytes.mid(96 + 11, 64 - 11), QByteArray(53, '\0'));
}

TEST(WireProtocol, AnnounceTableReadBack)
{
    struct Case {
        const char *what;
        QUuid entity, master, project;
        const char *ip;
        quint16 dataPort, oscPort;
        quint32 flags;
        QByteArray name;
    } cases[] = {
        {"master editor", kUuidA, QUuid(), kUuidP, "10.0.0.1", 8363, 7555, kFlagMaster, "FOH"},
        {"slave attached", kUuidB, kUuidA, kUuidP, "172.16.254.3", 8363, 7000, kFlagSlave, "wall"},
        {"watchdog", kUuidB, QUuid(), QUuid(), "192.168.1.10", 8364, 0,
         kFlagWatchdog | kFlagWatchdogMark, "show-pc"},
        {"no interface yet", kUuidA, QUuid(), QUuid(), "0.0.0.0", 8363, 1, kFlagSlave, ""},
        {"63-byte name", kUuidA, QUuid(), kUuidP, "255.255.255.254", 8363, 65535, kFlagMaster,
         QByteArray(63, 'n')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Announce a;
        a.entity = c.entity;
        a.master = c.master;
        a.version = versionText();
        a.ipv4 = ipv4Of(QHostAddress(QString::fromLatin1(c.ip)));
        a.dataPort = c.dataPort;
        a.oscPort = c.oscPort;
        a.flags = c.flags;
        a.nodeName = c.name;
        a.project = c.project;
        a.mac = {1, 2, 3, 4, 5, 6};
        const QByteArray bytes = encodeAnnounce(a);
        const WireReader r{bytes};
        EXPECT_EQ(r.u32(0), 0x9A5F3B42u);
        EXPECT_EQ(r.uuid(4), plain(c.entity));
        EXPECT_EQ(r.uuid(20), plain(c.master));
        EXPECT_EQ(r.raw(36, 16), QString(32, QLatin1Char('0')));
        EXPECT_EQ(r.text(52, 32), QStringLiteral("2.3.1.2849 Dravo (64 bits)"));
        EXPECT_EQ(r.ipv4(84), QString::fromLatin1(c.ip));
        EXPECT_EQ(r.u16(88), c.dataPort);
        EXPECT_EQ(r.u16(90), c.oscPort);
        EXPECT_EQ(r.u32(92), c.flags);
        EXPECT_EQ(r.text(96, 64), QString::fromLatin1(c.name));
        EXPECT_EQ(r.uuid(160), plain(c.project));
        EXPECT_EQ(r.raw(176, 6), QStringLiteral("010203040506"));
        EXPECT_EQ(r.u16(182), 0u);

        // The decoder is tried only after the independent reader has looked at every field, so
        // agreement here cannot hide an encoder and a decoder that are wrong in the same way.
        const auto back = decodeAnnounce(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->entity, c.entity);
        EXPECT_EQ(back->master, c.master);
        EXPECT_EQ(back->nodeName, c.name);
        EXPECT_EQ(back->flags, c.flags);
    }
}

TEST(WireProtocol, AnnounceDecodeRefusesShortOrForeign)
{
    Announce a;
    a.entity = kUuidA;
    QByteArray bytes = encodeAnnounce(a);
    // One byte short of the 184-byte layout with the magic intact. The next case has the full
    // length and a broken first byte, so each refusal has a single cause.
    EXPECT_FALSE(decodeAnnounce(bytes.left(183)));
    bytes[0] = 0;
    EXPECT_FALSE(decodeAnnounce(bytes));
}

TEST(WireProtocol, AnnounceComparisonIgnoresMacAndGarbageBehindTexts)
{
    Announce a;
    a.entity = kUuidA;
    a.version = versionText();
    a.nodeName = "node";
    a.flags = kFlagSlave;
    const QByteArray base = encodeAnnounce(a);
    // Each row changes one byte of the base announce to a value it did not have, such as the 'o'
    // of "node" at offset 97 to 'x'. A changed magic still counts as the same, so sameAnnounce
    // does not tell whether a datagram is valid; decodeAnnounce does that.
    struct Case {
        const char *what;
        int offset;
        char value;
        bool same;
    } cases[] = {
        {"MAC differs", 178, 0x55, true},
        {"magic differs", 0, 0x11, true},
        {"byte behind name terminator", 96 + 10, 'x', true},
        {"byte behind version terminator", 52 + 30, 'x', true},
        {"name differs", 97, 'x', false},
        {"flags differ", 92, 0x01, false},
        {"master differs", 20, 0x01, false},
        {"data port differs", 88, 0x01, false},
        {"project differs", 175, 0x01, false},
        {"reserved differs", 40, 0x01, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each row. Changes carried over from an earlier row would make a later
        // one differ for the wrong reason.
        QByteArray other = base;
        other[c.offset] = c.value;
        EXPECT_EQ(sameAnnounce(base, other), c.same);
    }
}

TEST(WireProtocol, NodeNameIsCutToWholeCharacters)
{
    // The name field holds 64 bytes and one belongs to the terminator, so 63 bytes pass uncut and
    // 80 are cut to 63.
    EXPECT_EQ(nodeNameBytes(QString(63, QLatin1Char('a'))).size(), 63);
    EXPECT_EQ(nodeNameBytes(QString(80, QLatin1Char('a'))).size(), 63);
    // Two-byte characters in UTF-8: 31 of them fit, never half of one.
    const QByteArray cut = nodeNameBytes(QString(40, QChar(0x00E9)));
    // 31 characters of two bytes make 62. The 32nd would end at byte 64, past the limit of 63, so
    // it is left out whole and one byte stays unused.
    EXPECT_EQ(cut.size(), 62);
    EXPECT_EQ(QString::fromLocal8Bit(cut), QString(31, QChar(0x00E9)));
}

// ------------------------------------------------------------------ data

TEST(WireProtocol, UnacknowledgedDatagramGoldenBytes)
{
    const QByteArray payload = fromHex("c0ffee");
    // A single datagram carries message id 0, and its total size, fragment size and fragment
    // length are all the payload's 3 bytes, with fragment index 0. The header is 44 bytes, 2c in
    // the size field, and the payload follows it directly.
    const QByteArray d = encodeSingleDatagram(kUuidA, 257, payload);
    EXPECT_EQ(hex(d), hex(fromHex("4c34ffd6 2c00 0000"
                                  "33221100554477668899aabbccddeeff"
                                  "0101 0000 00000000 03000000 0300 0300 00000000"
                                  "c0ffee")));
}

TEST(WireProtocol, DataHeaderTableReadBack)
{
    // The numbers fit together as a sender's would: fragment 2 of a 1000-byte message starts at
    // 880 and holds the remaining 120 bytes. The last two rows also set the top bit of the message
    // id and fill the 16-bit sizes.
    struct Case {
        const char *what;
        quint16 code;
        quint32 id, total;
        quint16 fragSize, fragLen;
        quint32 index;
    } cases[] = {
        {"fragment in the middle", 4104, 0x0003BEEF, 1048576, 440, 440, 1200},
        {"last fragment", 33, 0xFFFF0001, 1000, 440, 120, 2},
        {"empty acknowledged", 2, 7, 0, 440, 0, 0},
        {"largest code", 8191, 0x80000000, 65535, 65535, 65535, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DataHeader h;
        h.sender = kUuidB;
        h.code = c.code;
        h.messageId = c.id;
        h.totalSize = c.total;
        h.fragmentSize = c.fragSize;
        h.fragmentLength = c.fragLen;
        h.fragmentIndex = c.index;
        // The buffer starts out filled with 0x77 and not zero, so a field that writeDataHeader
        // failed to write would show, above all the two that must be zero at offsets 6 and 26.
        QByteArray bytes(44, '\x77');
        writeDataHeader(bytes.data(), h);
        const WireReader r{bytes};
        EXPECT_EQ(r.u32(0), 0xD6FF344Cu);
        EXPECT_EQ(r.u16(4), 44u);
        EXPECT_EQ(r.u16(6), 0u);
        EXPECT_EQ(r.uuid(8), plain(kUuidB));
        EXPECT_EQ(r.u16(24), c.code);
        EXPECT_EQ(r.u16(26), 0u);
        EXPECT_EQ(r.u32(28), c.id);
        EXPECT_EQ(r.u32(32), c.total);
        EXPECT_EQ(r.u16(36), c.fragSize);
        EXPECT_EQ(r.u16(38), c.fragLen);
        EXPECT_EQ(r.u32(40), c.index);
        const auto back = decodeDataHeader(bytes.constData(), bytes.size());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->messageId, c.id);
        EXPECT_EQ(back->fragmentIndex, c.index);
        EXPECT_EQ(back->sender, kUuidB);
    }
}

TEST(WireProtocol, DataHeaderDecodeRefusesMalformed)
{
    const QByteArray good = encodeSingleDatagram(kUuidA, 1, {});
    EXPECT_TRUE(decodeDataHeader(good.constData(), good.size()));
    EXPECT_FALSE(decodeDataHeader(good.constData(), 43));
    QByteArray smallHeader = good;
    // Offset 4 holds the header's own size. The datagram still has its 44 bytes, but a stated size
    // of 40 is below what the fields need, so it must be refused.
    smallHeader[4] = 40;
    EXPECT_FALSE(decodeDataHeader(smallHeader.constData(), smallHeader.size()));
    // A reply is 100 bytes long, so it is not refused for being short: the data decoder has to
    // tell the two kinds of datagram apart by their contents.
    QByteArray reply = encodeReply({});
    EXPECT_FALSE(decodeDataHeader(reply.constData(), reply.size()));
}

// ------------------------------------------------------------------ reply

TEST(WireProtocol, ReplyGoldenBytes)
{
    Reply r;
    r.sender = kUuidA;
    r.state = kReplyIncomplete;
    r.messageId = 0x00020105;
    r.ranges[0] = {440, 440};
    r.ranges[1] = {880, 120};
    const QByteArray bytes = encodeReply(r);
    // Numbers are little-endian: 440 is 0x1b8 and becomes b8010000, 880 is 0x370 and becomes
    // 70030000. The message id 0x00020105 becomes 05010200.
    QByteArray want = fromHex("232cfa72 6400 0000"
                              "33221100554477668899aabbccddeeff"
                              "02000000 05010200"
                              "b8010000 b8010000 70030000 78000000");
    // The bytes written out above number 48. The 52 zeros added here cover the six unused ranges
    // of 8 bytes each and the last four bytes, from offset 96.
    want.append(QByteArray(100 - want.size(), '\0'));
    EXPECT_EQ(hex(bytes), hex(want));

    const WireReader w{bytes};
    EXPECT_EQ(w.u32(0), 0x72FA2C23u);
    EXPECT_EQ(w.u16(4), 100u);
    EXPECT_EQ(w.uuid(8), plain(kUuidA));
    EXPECT_EQ(w.u32(24), 2u);
    EXPECT_EQ(w.u32(28), 0x00020105u);
    EXPECT_EQ(w.u32(32), 440u);
    EXPECT_EQ(w.u32(36), 440u);
    EXPECT_EQ(w.u32(40), 880u);
    EXPECT_EQ(w.u32(44), 120u);
    EXPECT_EQ(w.u32(96), 0u);

    const auto back = decodeReply(bytes.constData(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ranges[1], (ByteRange{880, 120}));
    EXPECT_FALSE(decodeReply(bytes.constData(), 99));
}

TEST(WireProtocol, SenderSitsAtOffsetEightInDataAndReplies)
{
    Reply r;
    r.sender = kUuidB;
    const QByteArray reply = encodeReply(r);
    const QByteArray data = encodeSingleDatagram(kUuidB, 2, {});
    EXPECT_EQ(datagramSender(reply.constData(), reply.size()), kUuidB);
    EXPECT_EQ(datagramSender(data.constData(), data.size()), kUuidB);
    // The id fills bytes 8 to 23, so 24 bytes are the least that can hold it. With 23 the answer
    // is a null id, not one read past the end.
    EXPECT_TRUE(datagramSender(data.constData(), 23).isNull());
}

// ------------------------------------------------------------------ wake-on-LAN, MAC

TEST(WireProtocol, WakeOnLanPacket)
{
    MacBytes mac{};
    ASSERT_EQ(macTextToBytes(QStringLiteral("00:1A:2B:3C:4D:5E"), mac), 6);
    const QByteArray p = wakeOnLanPacket(mac);
    // Six bytes of ff and sixteen copies of the six-byte MAC: 6 + 16 * 6 = 102.
    ASSERT_EQ(p.size(), 102);
    const WireReader r{p};
    EXPECT_EQ(r.raw(0, 6), QStringLiteral("ffffffffffff"));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(r.raw(6 + 6 * i, 6), QStringLiteral("001a2b3c4d5e")) << i;
}

TEST(WireProtocol, MacTextToBytes)
{
    // Empty and non-hex groups are skipped without using up a place, and groups after the sixth
    // are ignored. Places not reached keep what the caller had there: five groups leave the final
    // 66 alone, so the returned count is what tells a full address from a partial one.
    struct Case {
        const char *text;
        int filled;
        const char *bytes; // starting from 11 22 33 44 55 66
    } cases[] = {
        {"00:1A:2B:3C:4D:5E", 6, "001a2b3c4d5e"},
        {"00:1a:2b:3c:4d", 5, "001a2b3c4d66"},
        {"aa::bb:zz:cc:dd:ee:ff", 6, "aabbccddeeff"},
        {"", 0, "112233445566"},
        {"01:02:03:04:05:06:07", 6, "010203040506"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        MacBytes mac{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        EXPECT_EQ(macTextToBytes(QString::fromLatin1(c.text), mac), c.filled);
        EXPECT_EQ(hex(QByteArray(reinterpret_cast<const char *>(mac.data()), 6)),
                  QString::fromLatin1(c.bytes));
    }
    // Text is written in capitals, though the cases above show that both are read.
    EXPECT_EQ(macBytesToText({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}), QStringLiteral("00:1A:2B:3C:4D:5E"));
}

// ------------------------------------------------------------------ sizes and ids

TEST(WireProtocol, FragmentPlans)
{
    // An empty message still takes one fragment, of length 0, so there is something to send. A
    // total that divides evenly ends in a full fragment, not an extra empty one: 880 gives 2 and
    // 440. One megabyte is 2383 * 440 + 56, hence 2384 fragments with 56 bytes in the last.
    struct Case {
        quint32 total, fragSize, count, last;
    } cases[] = {
        {0, 440, 1, 0},       {1, 440, 1, 1},        {440, 440, 1, 440},
        {441, 440, 2, 1},     {1000, 440, 3, 120},   {100000, 440, 228, 120},
        {880, 440, 2, 440},   {1048576, 440, 2384, 56},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total);
        const FragmentPlan p = planFragments(c.total, c.fragSize);
        EXPECT_EQ(p.count, c.count);
        EXPECT_EQ(p.lastLength, c.last);
    }
    // 512 less 440 is 72: the 44-byte data header and the 28 bytes of plain IPv4 and UDP headers.
    // The lower clamp of 73 is one more than that.
    EXPECT_EQ(fragmentSizeFor(512), 440);
    EXPECT_EQ(clampNetPacket(10), 73);
    EXPECT_EQ(clampNetPacket(1 << 20), 64564); // datagram fits the receive buffer
    // The fragment size travels in a 16-bit header field, so even an oversized packet setting must
    // give a value that fits.
    EXPECT_LE(fragmentSizeFor(1 << 20), 0xFFFF);
}

TEST(WireProtocol, FragmentsCoveringRanges)
{
    // The last fragment follows from the last byte of the range, not from its end. Bytes 440 to
    // 879 lie in fragment 1 alone, though 880 would already belong to fragment 2. The range from
    // 900 is cut at 1000, whose last byte, 999, is in fragment 2.
    struct Case {
        quint32 offset, length, total, first, last;
    } cases[] = {
        {440, 440, 1000, 1, 1},    // one whole fragment
        {880, 1320, 2200, 2, 4},   // three whole fragments
        {880, 120, 1000, 2, 2},    // the tail
        {0, 1000, 1000, 0, 2},
        {500, 10, 1000, 1, 1},     // not aligned
        {900, 5000, 1000, 2, 2},   // clipped to the message
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        const auto [first, last] = fragmentsCovering({c.offset, c.length}, 440, c.total);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
    const auto [f, l] = fragmentsCovering({2000, 10}, 440, 1000);
    // A range that starts past the end of the message gives a first index above the last, so a
    // loop from first to last does nothing.
    EXPECT_GT(f, l);
}

TEST(WireProtocol, MessageIdLayoutAndNeverZero)
{
    // The counter fills the upper 16 bits, and the code XORed with the low 16 bits of the second
    // argument fills the lower: 0x0101 ^ 0x5678 = 0x5779, so the id is 0x00035779.
    EXPECT_EQ(makeMessageId(257, 0x12345678, 3), (3u << 16) | (257u ^ 0x5678u));
    // Here the code equals the low half and the counter is 0, which would give 0. That is the id
    // unacknowledged datagrams carry, so 1 takes its place. With counter 1 the same input gives
    // 0x10000 and needs no change.
    EXPECT_EQ(makeMessageId(0x1234, 0xAB1234, 0), 1u);
    EXPECT_EQ(makeMessageId(0x1234, 0xAB1234, 1), 1u << 16);
}

// ------------------------------------------------------------------ reassembly

TEST(InputAssemblyTest, CutsRangesAndIgnoresRepeats)
{
    // 1000 bytes in fragments of 440: 0..439, 440..879, 880..999.
    InputAssembly a(9, 1000, 440);
    // Neighbouring bytes differ, and so do bytes 440 apart, since 440 * 7 is not a multiple of
    // 256. A fragment copied to the wrong place would spoil the final comparison.
    const QByteArray payload = [] {
        QByteArray p(1000, '\0');
        for (int i = 0; i < p.size(); ++i)
            p[i] = char(i * 7);
        return p;
    }();
    auto add = [&](quint32 index) {
        const quint32 len = index == 2 ? 120 : 440;
        return a.add(index, payload.constData() + index * 440, len);
    };
    // Neighbouring missing fragments are reported as one range, so an untouched message is a
    // single gap of 1000 bytes. Storing the middle fragment splits it in two.
    EXPECT_EQ(a.missing(), (QVector<ByteRange>{{0, 1000}}));
    EXPECT_EQ(add(1), InputAssembly::Result::Stored);
    EXPECT_EQ(a.missing(), (QVector<ByteRange>{{0, 440}, {880, 120}}));
    // A repeat is reported as such and leaves the gaps as they were, so a fragment sent again
    // cannot count twice towards completion.
    EXPECT_EQ(add(1), InputAssembly::Result::Repeat);
    EXPECT_EQ(a.missing(), (QVector<ByteRange>{{0, 440}, {880, 120}}));
    const Reply r = a.reply(kUuidA);
    EXPECT_EQ(r.state, kReplyIncomplete);
    EXPECT_EQ(r.ranges[0], (ByteRange{0, 440}));
    EXPECT_EQ(r.ranges[1], (ByteRange{880, 120}));
    // Ranges behind the last gap stay at zero, so a length of 0 marks an unused place.
    EXPECT_EQ(r.ranges[2], (ByteRange{0, 0}));
    EXPECT_EQ(add(2), InputAssembly::Result::Stored);
    EXPECT_EQ(add(0), InputAssembly::Result::Stored);
    EXPECT_TRUE(a.complete());
    EXPECT_EQ(a.data(), payload);
    EXPECT_EQ(a.reply(kUuidA).state, kReplyComplete);
}

TEST(InputAssemblyTest, RefusesFragmentsOutsideTheMessage)
{
    InputAssembly a(9, 1000, 440);
    const QByteArray junk(600, 'x');
    EXPECT_EQ(a.add(2, junk.constData(), 440), InputAssembly::Result::Invalid); // past the end
    EXPECT_EQ(a.add(3, junk.constData(), 1), InputAssembly::Result::Invalid);
    EXPECT_EQ(a.add(0, junk.constData(), 441), InputAssembly::Result::Invalid); // longer than a fragment
    EXPECT_EQ(a.add(0, junk.constData(), 0), InputAssembly::Result::Invalid);
    // In 32 bits this offset wraps: 0x7FFFFFFF * 440 becomes 4294966856, and adding the length of
    // 440 gives 0, which a plain check of the end against 1000 would let through.
    EXPECT_EQ(a.add(0x7FFFFFFF, junk.constData(), 440), InputAssembly::Result::Invalid);
    // None of the refused fragments left a mark: the whole message is still missing.
    EXPECT_EQ(a.missing(), (QVector<ByteRange>{{0, 1000}}));
}

TEST(InputAssemblyTest, ReplyListsTheFirstEightGaps)
{
    InputAssembly a(1, 440 * 20, 440);
    const QByteArray frag(440, 'f');
    for (quint32 i = 0; i < 20; i += 2)
        a.add(i, frag.constData(), 440);
    // Storing the even fragments leaves the ten odd ones as separate gaps, none touching another.
    // A reply has room for eight, so the gaps at 7480 and 8360 are left out of it.
    ASSERT_EQ(a.missing().size(), 10);
    const Reply r = a.reply(kUuidA);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(r.ranges[i], (ByteRange{quint32(440 * (2 * i + 1)), 440})) << i;
}

TEST(InputAssemblyTest, OnlyTheLastFragmentMayBeShort)
{
    // 1000 bytes in fragments of 440: only fragment 2 (120 bytes) is short.
    struct Case {
        quint32 index;
        quint32 length;
        InputAssembly::Result result;
    } cases[] = {
        {0, 440, InputAssembly::Result::Stored},  {1, 440, InputAssembly::Result::Stored},
        {2, 120, InputAssembly::Result::Stored},  {0, 1, InputAssembly::Result::Invalid},
        {1, 439, InputAssembly::Result::Invalid}, {2, 119, InputAssembly::Result::Invalid},
    };
    const QByteArray bytes(440, 'b');
    for (const Case &c : cases) {
        // A new assembly for each row, since a fragment stored by an earlier row would turn a
        // later result into a repeat.
        InputAssembly a(3, 1000, 440);
        EXPECT_EQ(a.add(c.index, bytes.constData(), c.length), c.result) << c.index << " " << c.length;
        const bool stored = c.result == InputAssembly::Result::Stored;
        // An invalid fragment must cost nothing: neither the count nor the held bytes may move, or
        // limits based on them would drift.
        EXPECT_EQ(a.storedFragments(), stored ? 1 : 0);
        EXPECT_EQ(a.heldBytes(), stored ? c.length : 0u);
    }
    // A message of one short fragment is its own last fragment.
    InputAssembly single(4, 10, 440);
    EXPECT_EQ(single.add(0, bytes.constData(), 10), InputAssembly::Result::Stored);
    EXPECT_TRUE(single.complete());
}

TEST(InputAssemblyTest, ScatteredFragmentsCostALookupEach)
{
    // Every other one-byte fragment of 400,000: 200,000 gaps. Cut one by one
    // out of a sorted list this takes minutes; a lookup each, a blink.
    constexpr quint32 kFragments = 400000;
    InputAssembly a(5, kFragments, 1);
    const char byte = 'z';
    QElapsedTimer clock;
    clock.start();
    // The odd fragments go in first and leave a gap at every even index, the worst case for a list
    // of gaps. The second loop then closes them one after another.
    for (quint32 i = 1; i < kFragments; i += 2)
        ASSERT_EQ(a.add(i, &byte, 1), InputAssembly::Result::Stored);
    for (quint32 i = 0; i < kFragments; i += 2)
        ASSERT_EQ(a.add(i, &byte, 1), InputAssembly::Result::Stored);
    // The bound is generous because it is meant to catch work that grows with the number of gaps,
    // not to measure the machine.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(a.complete());
    EXPECT_EQ(a.data(), QByteArray(int(kFragments), 'z'));
    // Held memory counts the bookkeeping, not only the payload.
    EXPECT_EQ(a.memoryBytes(), kFragments * (1 + InputAssembly::kFragmentCost));
}

TEST(RefusalLogTest, OneLinePerSenderAndSecond)
{
    qint64 clock = 5000;
    // The log reads the time through this reference, so setting the variable moves its clock.
    RefusalLog refusals([&] { return clock; });
    int asked = 0;
    const auto what = [&] {
        ++asked;
        return QStringLiteral("a thing");
    };
    // A full 1000 ms after a sender's last line a new one is due: 5999 is still silent after 5000,
    // while 6000 writes, and 7000 writes again after 6000. The last column is the running total
    // for all senders, four at the end.
    struct Step {
        qint64 at;
        quint32 sender;
        int linesAfter;
    } steps[] = {
        {5000, 1, 1}, {5000, 1, 1}, {5999, 1, 1}, // the rest of that second is counted
        {5999, 2, 2},                             // another sender has its own second
        {6000, 1, 3},                             // a second on: a line again
        {6001, 1, 3}, {7000, 1, 4},
    };
    for (const Step &s : steps) {
        clock = s.at;
        refusals.refuse(s.sender, QStringLiteral("sender %1").arg(s.sender), what);
        EXPECT_EQ(refusals.linesWritten(), s.linesAfter) << s.at << " " << s.sender;
    }
    // The text is made only for the lines written.
    EXPECT_EQ(asked, 4);
}

TEST(RefusalLogTest, ManySendersStayBounded)
{
    qint64 clock = 0;
    // The window is 1000 ms and 16 senders are remembered. The clock starts at 0, so this also
    // shows that a first refusal at time zero gets its line.
    RefusalLog refusals([&] { return clock; }, 1000, 16);
    for (quint32 s = 0; s < 40; ++s)
        refusals.refuse(s, QString::number(s), [] { return QStringLiteral("x"); });
    // Sixteen remembered senders got a line, and the rest of that second
    // one line between them.
    EXPECT_EQ(refusals.linesWritten(), 17);
    // Once the window has passed, a sender not seen before gets a line again, although the table
    // was full.
    clock = 1000;
    refusals.refuse(100, QStringLiteral("100"), [] { return QStringLiteral("x"); });
    EXPECT_EQ(refusals.linesWritten(), 18);
}

// ------------------------------------------------------------------ who may command

TEST(CommandAcceptance, SenderTable)
{
    const QUuid attachedMaster = kUuidA;
    // What the controller itself acts on when it is a slave of
    // `attachedMaster`; a master acts only on departures.
    struct Sender {
        const char *what;
        QUuid id;
        SenderView view;
        // The codes a slave acts on for this sender, whatever its own watchdog flag says. Code 3
        // is heeded from the attached master alone, code 2 from either master, and code 4 from
        // every sender listed.
        QSet<quint16> slaveHandles;
    } senders[] = {
        {"the attached master", attachedMaster, {true, kFlagMaster, false}, {2, 3, 4}},
        {"another master", kUuidB, {true, kFlagMaster, false}, {2, 4}},
        {"a slave in the table", QUuid::createUuid(), {true, kFlagSlave, true}, {4}},
        {"a node outside it", QUuid::createUuid(), {true, kFlagSlave, false}, {4}},
        {"a node that never announced", QUuid::createUuid(), {false, 0, false}, {4}},
    };
    const quint16 codes[] = {1,   2,   3,   4,   16,  32,   33,   64,   257,  258,  259, 261,
                             263, 265, 271, 273, 289, 4096, 4098, 4100, 4102, 4104, 8191, 777};
    for (const quint32 role : {kFlagSlave, kFlagMaster}) {
        // A master has no master of its own, so it is tested with a null id. The first sender is
        // then just another master to it.
        const QUuid attached = role == kFlagSlave ? attachedMaster : QUuid();
        for (const bool watchdog : {false, true}) {
            const quint32 own = role | (watchdog ? kFlagWatchdog : 0u);
            for (const Sender &s : senders) {
                for (const quint16 code : codes) {
                    SCOPED_TRACE(::testing::Message() << s.what << ", code " << code << ", own flags " << own);
                    // Every message of an announced node reaches its receivers,
                    // which check their peers; a watchdog hears anyone.
                    EXPECT_EQ(acceptsMessage(own, attached, s.id, s.view, code), s.view.known || watchdog);
                    // Handling does not depend on acceptance: code 4 from the node that never
                    // announced is handled even where acceptsMessage says no, as it does for a
                    // node that is not a watchdog.
                    const bool handled = role == kFlagSlave ? s.slaveHandles.contains(code) : code == 4;
                    EXPECT_EQ(handlesControlCommand(own, attached, s.id, s.view, code), handled);
                }
            }
        }
    }
}

// ------------------------------------------------------------------ registry

TEST(CommandRegistry, OneObjectPerCodeUnderConcurrentLookups)
{
    NetworkCommandRegistry registry;
    constexpr int kThreads = 8, kCodes = 2000;
    // Sized before the threads start, and each thread appends to its own inner vector alone, so
    // the results need no lock and the registry is the only thing shared.
    std::vector<std::vector<NetworkCommand *>> seen(kThreads);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // thread runs.
        threads.emplace_back(QThread::create([&, t] {
            // 7 and 2000 have no common factor, so each thread asks for every code from 0 to 1999
            // exactly once, in an order shifted by its number. Every code is thus requested by all
            // eight threads.
            for (int i = 0; i < kCodes; ++i)
                seen[t].push_back(registry.command(quint16((i * 7 + t) % kCodes)));
        }));
        threads.back()->start();
    }
    // All threads must have finished before the vectors are read, and before the registry they use
    // goes away.
    for (auto &th : threads)
        th->wait();
    EXPECT_EQ(registry.size(), kCodes);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kCodes; ++i) {
            NetworkCommand *c = seen[t][i];
            // Looking the code up again must give the very pointer the thread received. Two
            // threads that had each created an object for one code would fail here.
            ASSERT_EQ(c, registry.command(c->code()));
            ASSERT_EQ(c->code(), quint16((i * 7 + t) % kCodes));
        }
    }
}

// ------------------------------------------------------------------ platform layers

TEST(NetInterfaceFilter, KeepsUsableIPv4InOrder)
{
    using platform::NetAddressEntry;
    // Dropped are the loopback entry, the IPv6 address and the entry with no netmask. Two IPv4
    // addresses with the same MAC are both kept, as one interface may have several.
    const QVector<NetAddressEntry> all{
        {"00:00:00:00:00:00", QHostAddress("127.0.0.1"), QHostAddress("255.0.0.0")},
        {"02:00:00:00:00:01", QHostAddress("192.168.1.10"), QHostAddress("255.255.255.0")},
        {"02:00:00:00:00:01", QHostAddress("fe80::1"), QHostAddress("ffff:ffff:ffff:ffff::")},
        {"02:00:00:00:00:01", QHostAddress("10.1.0.5"), QHostAddress("255.255.0.0")},
        {"02:00:00:00:00:02", QHostAddress("10.9.0.5"), QHostAddress()},
    };
    const auto usable = platform::usableIPv4Entries(all);
    // Must hold before the entries are indexed below.
    ASSERT_EQ(usable.size(), 2);
    EXPECT_EQ(usable[0].address, QHostAddress("192.168.1.10"));
    EXPECT_EQ(usable[1].address, QHostAddress("10.1.0.5"));
    EXPECT_EQ(usable[1].macText, QStringLiteral("02:00:00:00:00:01"));
}

TEST(MachineGuidFile, ParsesMachineIdForms)
{
    QTemporaryDir dir;
    // Both the 32 bare digits with a newline and the dashed form are read in the order written,
    // with no byte swapping. The last row has the right length but ends in 'g', so length alone is
    // not enough.
    struct Case {
        const char *content;
        const char *uuid; // empty: null
    } cases[] = {
        {"0123456789abcdef0123456789abcdef\n", "01234567-89ab-cdef-0123-456789abcdef"},
        {"01234567-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdef"},
        {"", ""},
        {"not-a-machine-id", ""},
        {"0123456789abcdef0123456789abcdeg", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        const QString path = dir.filePath(QString::number(n++));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        // Closing flushes the buffered text; the parser opens the path by itself and could
        // otherwise find the file empty.
        f.close();
        const QUuid id = platform::machineGuidFromFile(path);
        EXPECT_EQ(id.isNull() ? QString() : plain(id), QString::fromLatin1(c.uuid));
    }
    // A file that does not exist gives the same null id as unusable content, so callers have one
    // failure to check for.
    EXPECT_TRUE(platform::machineGuidFromFile(dir.filePath("missing")).isNull());
}
