/*
 * Checks the OSC encoder and parser against hand-built bytes, then against each other. Small
 * helpers put together padded strings, big-endian words, bundle headers and size-prefixed
 * elements, so that a test can spell out a datagram piece by piece and spoil just one of them.
 * Encoder tests compare the output of data() with expected bytes as hex text. Parser tests go
 * through parse(), which owns the result, and look at both the packet and the error code, because
 * a missing packet alone does not tell an empty datagram from a malformed one.
 */
#include "control/osc/oscpacket.h"
#include "control/osc/oscparser.h"
#include "support/testutil.h"

#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>

using kovra::test::fromHex;
using kovra::test::hex;

namespace {

// The caller gets sole ownership of the packet, or a null pointer when the parser gives none.
// Tests that care only for the packet leave out error, so the parser is also run with a null error
// pointer.
std::unique_ptr<OSCPacket> parse(const QByteArray &bytes, int *error = nullptr)
{
    return std::unique_ptr<OSCPacket>(parseOscPacket(bytes.constData(), bytes.size(), error));
}

// Pads with one to four zeros, never none, because the string needs a terminator even when its
// length is already a multiple of four: "/a" gets two zeros and takes 4 bytes, "abcd" gets four
// and takes 8.
QByteArray oscString(const QByteArray &s)
{
    return s + QByteArray(4 - s.size() % 4, '\0');
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// The size in front counts the content only, not its own four bytes: an 8-byte message becomes 12
// bytes starting with 00000008.
QByteArray element(const QByteArray &bytes)
{
    return be32(quint32(bytes.size())) + bytes;
}

// The explicit length 8 keeps the zero after "#bundle", at which a plain C string would end. The
// time tag is 0 and 1, which OSC reserves for "immediately", so the header is 16 bytes.
QByteArray bundleHeader()
{
    return QByteArray("#bundle\0", 8) + be32(0) + be32(1);
}

} // namespace

// An argument the encoder has no form for leaves neither a tag nor data, so a lone uint encodes to
// the same bytes as no arguments at all: the address and a bare comma.
TEST(OscEncoder, MessagesEncodeToTheirWireForm)
{
    struct Case
    {
        const char *name;
        QString address;
        QVariantList args;
        const char *hex;
    };
    // A list is written as its items' tags between brackets, here ",[ds]", followed by the items'
    // data with no count. The double 2.5 gives 4004000000000000 and "x" gives 78000000.
    QVariantList nested{QVariant(2.5), QVariant(QStringLiteral("x"))};
    const Case cases[] = {
        {"no arguments", "/a", {}, "2f610000" "2c000000"},
        {"empty address", "", {}, "00000000" "2c000000"},
        {"string of four", "/a", {QStringLiteral("abcd")}, "2f610000" "2c730000" "61626364" "00000000"},
        {"string of five", "/a", {QStringLiteral("abcde")}, "2f610000" "2c730000" "61626364" "65000000"},
        {"three ints", "/a", {1, 2, -1},
         "2f610000" "2c696969" "00000000" "00000001" "00000002" "ffffffff"},
        {"bool has a tag and no data", "/a", {true, false}, "2f610000" "2c544600"},
        {"uint has no form", "/a", {QVariant(uint(7))}, "2f610000" "2c000000"},
        {"float", "/a", {QVariant(1.0f)}, "2f610000" "2c660000" "3f800000"},
        {"long long", "/a", {QVariant(qlonglong(1))}, "2f610000" "2c680000" "0000000000000001"},
        {"double", "/a", {QVariant(1.0)}, "2f610000" "2c640000" "3ff0000000000000"},
        {"char", "/a", {QVariant(QChar(0x263a))}, "2f610000" "2c630000" "0000263a"},
        {"list", "/a", {QVariant(nested)},
         "2f610000" "2c5b6473" "5d000000" "4004000000000000" "78000000"},
        {"byte array has no form", "/a", {QVariant(QByteArray("zz"))}, "2f610000" "2c000000"},
        {"utf-8 address", QString::fromUtf8("/\xc3\xa9"), {}, "2fc3a900" "2c000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OSCMessage msg(c.address, c.args);
        EXPECT_EQ(hex(msg.data()), hex(fromHex(c.hex)));
    }
}

TEST(OscEncoder, NullArgumentsAreDroppedOrSkipped)
{
    // Three kinds of null are tried: an invalid QVariant, a null string and a null byte array.
    // addArgument refuses all of them, so only the 3 is left.
    OSCMessage msg("/a");
    msg.addArgument(QVariant());
    msg.addArgument(QVariant(QString()));
    msg.addArgument(QVariant(QByteArray()));
    msg.addArgument(3);
    EXPECT_EQ(msg.arguments().size(), 1);
    // Null entries given to the constructor stay, but are not encoded.
    OSCMessage kept("/a", {QVariant(), 3});
    EXPECT_EQ(kept.arguments().size(), 2);
    // The kept null leaves no placeholder on the wire, so two stored arguments encode to the same
    // bytes as the single 3.
    EXPECT_EQ(hex(kept.data()), hex(msg.data()));
}

TEST(OscEncoder, DataIsEncodedOnceAndCached)
{
    OSCMessage msg("/a");
    const QByteArray first = msg.data();
    // The first data() call fixes the bytes. An argument added later does not reach the wire, so a
    // message must be complete before it is first encoded.
    msg.addArgument(5);
    EXPECT_EQ(msg.data(), first);
    EXPECT_TRUE(msg.isEncoded());
}

TEST(OscEncoder, Bundles)
{
    OSCBundle empty;
    EXPECT_EQ(hex(empty.data()), hex(bundleHeader()));

    OSCBundle timed;
    timed.setTime(QDateTime::fromSecsSinceEpoch(1, Qt::UTC));
    // OSC time counts seconds from 1900 and Qt from 1970, 2208988800 seconds apart, so second 1 is
    // written as 2208988801 with a zero fraction.
    EXPECT_EQ(hex(timed.data()), hex(QByteArray("#bundle\0", 8) + be32(2208988801u) + be32(0)));

    OSCBundle nullTime;
    nullTime.setTime(QDateTime());
    // A null time is not an error: it falls back to the immediate tag, as in a bundle whose time
    // was never set.
    EXPECT_EQ(hex(nullTime.data()), hex(bundleHeader()));

    // The bundles are handed their packets as raw pointers and the test deletes none of them. Only
    // outer lives on the stack.
    auto *inner = new OSCBundle;
    inner->addPacket(new OSCMessage("/a"));
    OSCBundle outer;
    outer.addPacket(inner);
    const QByteArray msg = fromHex("2f610000" "2c000000");
    // Sizes nest from the inside out: the message has 8 bytes, the inner bundle 16 + 4 + 8 = 28,
    // and the outer one 16 + 4 + 28 = 48.
    EXPECT_EQ(hex(outer.data()), hex(bundleHeader() + element(bundleHeader() + element(msg))));
}

TEST(OscParser, ValidDatagramsGiveTypedMessages)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString address;
        QVariantList args;
    };
    // The count says 3 although four bytes follow: padding is not counted, and must not show up in
    // the parsed byte array.
    const QByteArray blob3 = be32(3) + QByteArray("\x01\x02\x03\x00", 4);
    // A float tag arrives as a double, so 3fc00000 is expected as plain 1.5. An empty blob leaves
    // no argument, so the list can be shorter than the tags: ",bi" gives only the 9.
    const Case cases[] = {
        {"no arguments", fromHex("2f610000" "2c000000"), "/a", {}},
        {"no type tags at all is refused elsewhere; empty tag list", oscString("/x") + oscString(","), "/x", {}},
        {"int float string", oscString("/a/b") + oscString(",ifs") + be32(7) + fromHex("3fc00000") + oscString("hey"),
         "/a/b", {7, 1.5, QStringLiteral("hey")}},
        {"true false", oscString("/t") + oscString(",TF"), "/t", {true, false}},
        {"long and double", oscString("/h") + oscString(",hd") + fromHex("fffffffffffffffe") + fromHex("4004000000000000"),
         "/h", {qlonglong(-2), 2.5}},
        {"blob of three", oscString("/b") + oscString(",b") + blob3, "/b", {QByteArray("\x01\x02\x03", 3)}},
        {"empty blob adds nothing", oscString("/b") + oscString(",bi") + be32(0) + be32(9), "/b", {9}},
        {"utf-8 string", oscString("/s") + oscString(",s") + oscString("\xc3\xa9"), "/s", {QString::fromUtf8("\xc3\xa9")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value that is not the expected one, so the check for 0 shows that the parser
        // wrote it.
        int error = -1;
        auto packet = parse(c.bytes, &error);
        ASSERT_TRUE(packet);
        EXPECT_EQ(error, 0);
        // Must come before the static_cast, which checks nothing at run time.
        ASSERT_FALSE(packet->isBundle());
        auto *msg = static_cast<OSCMessage *>(packet.get());
        EXPECT_EQ(msg->address(), c.address);
        ASSERT_EQ(msg->arguments().size(), c.args.size());
        for (int i = 0; i < c.args.size(); ++i) {
            // QVariant's == converts between number types, so an int 7 would equal a long long 7.
            // The type has to be compared separately.
            EXPECT_EQ(msg->arguments()[i].userType(), c.args[i].userType()) << i;
            EXPECT_EQ(msg->arguments()[i], c.args[i]) << i;
        }
    }
}

TEST(OscParser, MalformedDatagramsAreRejectedWithTheirCode)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        int error;
    };
    // An empty tag list is valid, so in the cases that use it the address alone is at fault.
    const QByteArray tags = oscString(",");
    // The parser is stricter than the encoder: char and array tags, which the encoder writes, are
    // refused here. The counts near 2^32 are multiples of four, so alignment does not catch them,
    // and in 32-bit arithmetic 0xfffffffc + 4 wraps to 0 and would pass a careless range check. An
    // error inside an element refuses the whole bundle, even after a good first element, and a bad
    // message keeps its own code.
    const Case cases[] = {
        {"six bytes", QByteArray("/abcde", 6), OscBadLength},
        {"no leading slash", oscString("a") + tags, OscBadAddress},
        {"address never ends", QByteArray("/abc"), OscBadAddress},
        {"address padding not zero", QByteArray("/a\0x", 4) + tags, OscBadAddress},
        {"no type tags", oscString("/abc"), OscBadTypeTags},
        {"type tags without comma", oscString("/a") + oscString("i") + be32(1), OscBadTypeTags},
        {"type tags never end", oscString("/a") + QByteArray(",iii"), OscBadTypeTags},
        {"type tag padding not zero", oscString("/a") + QByteArray(",i\0x", 4) + be32(1), OscBadTypeTags},
        {"char tag", oscString("/a") + oscString(",c") + be32(65), OscUnknownTag},
        {"nil tag", oscString("/a") + oscString(",N"), OscUnknownTag},
        {"array tag", oscString("/a") + oscString(",[i]") + be32(1), OscUnknownTag},
        {"int missing", oscString("/a") + oscString(",i"), OscBadArgument},
        {"double cut", oscString("/a") + oscString(",d") + be32(1), OscBadArgument},
        {"string never ends", oscString("/a") + oscString(",s") + QByteArray("abcd"), OscBadArgument},
        {"string padding not zero", oscString("/a") + oscString(",s") + QByteArray("ab\0x", 4), OscBadArgument},
        {"blob count at the end", oscString("/a") + oscString(",b"), OscBadArgument},
        {"blob longer than the rest", oscString("/a") + oscString(",b") + be32(8) + be32(0), OscBadArgument},
        {"blob count near 2^32", oscString("/a") + oscString(",b") + be32(0xfffffffcu) + be32(0), OscBadArgument},
        {"blob padding not zero", oscString("/a") + oscString(",b") + be32(1) + QByteArray("\x01\x01\0\0", 4), OscBadArgument},
        {"bytes left over", oscString("/a") + oscString(",i") + be32(1) + be32(2), OscBadArgument},
        {"bundle header only", bundleHeader(), OscBadBundle},
        {"bundle misspelt", QByteArray("#bundlx\0", 8) + be32(0) + be32(1) + be32(0), OscBadBundle},
        {"short hash packet", QByteArray("#bun"), OscBadBundle},
        {"element size not aligned", bundleHeader() + be32(6) + oscString("/a") + oscString(","), OscBadBundle},
        {"element past the end", bundleHeader() + be32(64) + oscString("/a") + oscString(","), OscBadBundle},
        {"element size near 2^32", bundleHeader() + be32(0xfffffffcu) + oscString("/a") + oscString(","), OscBadBundle},
        {"second element bad", bundleHeader() + element(fromHex("2f610000" "2c000000")) + be32(2) + be32(0), OscBadBundle},
        {"bad message in bundle", bundleHeader() + element(oscString("a") + tags), OscBadAddress},
        {"bad nested bundle", bundleHeader() + element(bundleHeader()), OscBadBundle},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int error = -1;
        auto packet = parse(c.bytes, &error);
        EXPECT_FALSE(packet);
        EXPECT_EQ(error, c.error);
    }
}

TEST(OscParser, BundlesAreFlattenedInOrder)
{
    const QByteArray m1 = oscString("/one") + oscString(",i") + be32(1);
    const QByteArray m2 = oscString("/two") + oscString(",s") + oscString("2");
    const QByteArray m3 = oscString("/three") + oscString(",");
    // The messages sit one, two and three levels deep, and a zero-sized element closes the outer
    // bundle.
    const QByteArray bytes = bundleHeader() + element(m1)
        + element(bundleHeader() + element(m2) + element(bundleHeader() + element(m3))) + be32(0);
    auto packet = parse(bytes);
    ASSERT_TRUE(packet);
    ASSERT_TRUE(packet->isBundle());
    auto *bundle = static_cast<OSCBundle *>(packet.get());
    // The nested bundles dissolve into the outer one in reading order, and the zero-sized element
    // adds nothing.
    ASSERT_EQ(bundle->elements().size(), 3);
    const char *addresses[] = {"/one", "/two", "/three"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(bundle->elements()[i]->isBundle());
        EXPECT_EQ(static_cast<OSCMessage *>(bundle->elements()[i])->address(), addresses[i]);
    }
    EXPECT_EQ(bundle->time(), OSCBundle::immediateTime());

    // A bundle whose only element is empty is an empty bundle, no error.
    auto empty = parse(bundleHeader() + be32(0));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(static_cast<OSCBundle *>(empty.get())->elements().isEmpty());

    // An empty datagram is nothing, and no error.
    int error = -1;
    // This null packet comes with error 0, so a caller must read the code to tell "nothing there"
    // from "refused".
    EXPECT_FALSE(parse(QByteArray(), &error));
    EXPECT_EQ(error, 0);
}

TEST(OscParser, DeepNestingDoesNotExhaustTheStack)
{
    const QByteArray msg = oscString("/deep") + oscString(",");
    // A parser that called itself for each level would need 20000 nested calls here. The test
    // calls the parser directly, since these 400012 bytes would not fit in a UDP datagram.
    const int depth = 20000;
    QByteArray bytes;
    bytes.reserve(depth * 20 + msg.size());
    // Each level takes 20 bytes, a 16-byte header and a 4-byte size, and its size covers all that
    // follows: 19999 * 20 + 12 = 399992 for the outermost, 12 for the innermost, which holds just
    // the message.
    for (int i = 0; i < depth; ++i)
        bytes += bundleHeader() + be32(quint32((depth - 1 - i) * 20 + msg.size()));
    bytes += msg;
    auto packet = parse(bytes);
    ASSERT_TRUE(packet);
    ASSERT_EQ(static_cast<OSCBundle *>(packet.get())->elements().size(), 1);
}

TEST(OscParser, EncoderOutputParsesBack)
{
    auto *bundle = new OSCBundle;
    // 1 << 40 does not fit in 32 bits, so it comes back right only if it travels as a 64-bit
    // value.
    bundle->addPacket(new OSCMessage("/x/y", {1, qlonglong(1) << 40, 0.25f, 3.5, QStringLiteral("text"), true, false}));
    bundle->addPacket(new OSCMessage("/z"));
    std::unique_ptr<OSCBundle> owner(bundle);
    auto packet = parse(bundle->data());
    ASSERT_TRUE(packet);
    auto *back = static_cast<OSCBundle *>(packet.get());
    ASSERT_EQ(back->elements().size(), 2);
    auto *msg = static_cast<OSCMessage *>(back->elements()[0]);
    // The float comes back as a double. 0.25 is exact in both types, so equality holds without a
    // tolerance.
    EXPECT_EQ(msg->arguments(),
              (QVariantList{1, qlonglong(1) << 40, 0.25, 3.5, QStringLiteral("text"), true, false}));
}
