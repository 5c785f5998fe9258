/*
 * Pins down the byte format of StoreBlock and the checks made on incoming bytes before they are
 * used. A block is the 16-bit marker bdea, a 16-bit id, a 32-bit big-endian content length and the
 * content. The writing tests compare hex dumps; the reading tests feed in hex and check the
 * values, the stream status and often the position reached in a QBuffer. The StreamCount tests
 * cover the helpers that judge a count or a variant before Qt's own readers would act on it.
 */
#include <gtest/gtest.h>
#include <QBuffer>
#include <QDataStream>
#include <QPointF>
#include <QVariant>

#include "core/datastream.h"
#include "core/storeblock.h"
#include "core/streamcount.h"
#include "support/testutil.h"

using kovra::StoreBlock;
using kovra::test::fromHex;
using kovra::test::hex;


TEST(StoreBlock, EmptyRecordIsMarkerAndZeroLength)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // The length is written by the destructor, so bytes is complete only after the closing
        // brace. An empty block still writes its four length bytes.
        StoreBlock block(&out);
    }
    EXPECT_EQ(hex(bytes), "bdeaffff00000000");
}

TEST(StoreBlock, MarkerIsWrittenWhenOpenedContentWhenClosed)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    {
        StoreBlock block(&out);
        EXPECT_EQ(hex(bytes), "bdeaffff");
        block << qint32(5);
        // The content is held back until the block closes, because its length goes in front of it.
        // Until then the outer stream has the four header bytes only.
        EXPECT_EQ(bytes.size(), 4);
    }
    EXPECT_EQ(hex(bytes), "bdeaffff" "00000004" "00000005");
}

TEST(StoreBlock, NestedBlockIsInsideOuterContent)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Declared after out, so it is destroyed first and still has a stream to write its content
        // to.
        StoreBlock outer(&out);
        outer << quint8(1);
        {
            StoreBlock inner(&outer);
            inner << quint8(2);
        }
        outer << quint8(3);
    }
    // The outer length 0b is 11: one byte for 01, nine for the whole inner block (4 header, 4
    // length, 1 content) and one for 03.
    EXPECT_EQ(hex(bytes), "bdeaffff" "0000000b" "01" "bdeaffff" "00000001" "02" "03");

    QDataStream in(bytes);
    // A second argument makes the block read. It is the version that version() hands back, not an
    // id.
    StoreBlock outer(&in, 1);
    quint8 a = 0, b = 0, c = 0;
    outer >> a;
    {
        StoreBlock inner(&outer, 1);
        inner >> b;
    }
    outer >> c;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(outer.status(), QDataStream::Ok);
}

// A newer writer's extra trailing fields are skipped: the next record of the
// outer stream reads from the right place.
TEST(StoreBlock, OlderReaderSkipsTrailingFields)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        {
            StoreBlock block(&out);
            block << qint32(1) << QString("new field") << double(2.5);
        }
        out << qint32(77);
    }
    QDataStream in(bytes);
    qint32 known = 0;
    {
        StoreBlock block(&in, 0x20301);
        block >> known;
        // The text and the double are still unread. Leaving them behind is no error, and the outer
        // stream stays Ok.
        EXPECT_FALSE(block.atEnd());
        EXPECT_EQ(block.version(), 0x20301u);
    }
    qint32 next = 0;
    in >> next;
    EXPECT_EQ(known, 1);
    EXPECT_EQ(next, 77);
    EXPECT_EQ(in.status(), QDataStream::Ok);
}

// One row of the table: the bytes, the id asked for and everything readStoreBlock reports back.
// consumed counts from the start of the buffer, so a byte behind the block, like the 11 in the
// good row, has to stay unread.
struct ReadCase
{
    const char *name;
    const char *bytes;
    quint16 expectedId;
    const char *payloadHex;  // what readStoreBlock returns
    bool wrongId;
    QDataStream::Status status; // of the outer stream afterwards
    qint64 consumed;
    const char *log;         // message expected in the log, or null
};

// GoogleTest finds this function by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class StoreBlockRead : public ::testing::TestWithParam<ReadCase>
{
};

// A Qt message handler is a plain function pointer and can capture nothing, so the messages pass
// through this global. The test clears it before each row.
QStringList g_messages;
void collect(QtMsgType, const QMessageLogContext &, const QString &msg) { g_messages << msg; }

TEST_P(StoreBlockRead, Table)
{
    const ReadCase &c = GetParam();
    QByteArray bytes = fromHex(c.bytes);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    g_messages.clear();
    QtMessageHandler old = qInstallMessageHandler(collect);
    // Starts as true, so the rows that expect false prove that readStoreBlock sets the flag
    // itself, even when the read fails.
    bool wrongId = true;
    const QByteArray payload = kovra::readStoreBlock(in, c.expectedId, wrongId);
    qInstallMessageHandler(old);
    EXPECT_EQ(hex(payload), QString(c.payloadHex));
    EXPECT_EQ(wrongId, c.wrongId);
    EXPECT_EQ(in.status(), c.status);
    EXPECT_EQ(buffer.pos(), c.consumed);
    // A null log demands silence: the truncated rows set the stream status but must log nothing.
    if (c.log)
        EXPECT_TRUE(g_messages.join('\n').contains(c.log)) << g_messages.join('\n').toStdString();
    else
        EXPECT_TRUE(g_messages.isEmpty()) << g_messages.join('\n').toStdString();
}

// A wrong id is only reported: the payload is still returned and consumed. A wrong marker stops
// the read after the 4 header bytes, since the length behind it cannot be relied on. With both
// wrong, both messages are logged, yet wrongId stays false. truncated_payload announces 16 bytes
// and has 2: the position runs to the end at 10, but the partial payload is not returned.
INSTANTIATE_TEST_SUITE_P(
    Blocks, StoreBlockRead,
    ::testing::Values(
        ReadCase{"good", "bdea0007 00000002 abcd 11", 7, "abcd", false, QDataStream::Ok, 10, nullptr},
        ReadCase{"good_ffff", "bdeaffff 00000001 ee", 0xFFFF, "ee", false, QDataStream::Ok, 9, nullptr},
        ReadCase{"wrong_id", "bdea0008 00000002 abcd 11", 7, "abcd", true, QDataStream::Ok, 10,
                 "It is wrong block id"},
        ReadCase{"wrong_marker", "12340007 00000002 abcd", 7, "", false, QDataStream::ReadCorruptData, 4,
                 "It is wrong block marker"},
        ReadCase{"wrong_marker_and_id", "12340008 00000002 abcd", 7, "", false, QDataStream::ReadCorruptData, 4,
                 "It is wrong block marker\nIt is wrong block id"},
        ReadCase{"truncated_payload", "bdeaffff 00000010 abcd", 0xFFFF, "", false, QDataStream::ReadPastEnd, 10,
                 nullptr},
        ReadCase{"truncated_marker", "bdea", 0xFFFF, "", false, QDataStream::ReadPastEnd, 2, nullptr}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// Reads nothing once the stream failed: a reader never continues from a
// misaligned position.
TEST(StoreBlock, FailedStreamIsNotReadFurther)
{
    // The first four bytes are no valid header, and a good block starts right behind them at
    // offset 4. If the second block ignored the failed status, it would read ee from there and
    // move the position.
    QByteArray bytes = fromHex("12345678 bdeaffff 00000001 ee");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    {
        StoreBlock first(&in, 1);
        quint8 v = 9;
        first >> v;
        // The target is set to 0 when nothing can be read, so a caller that ignores the status
        // sees 0 and not its old value.
        EXPECT_EQ(v, 0);
        EXPECT_NE(first.status(), QDataStream::Ok);
    }
    EXPECT_EQ(buffer.pos(), 4);
    {
        StoreBlock second(&in, 1);
        quint8 v = 9;
        second >> v;
        EXPECT_EQ(v, 0);
        EXPECT_NE(second.status(), QDataStream::Ok);
    }
    EXPECT_EQ(buffer.pos(), 4);
}

// A block of another id is read all the same, and the outer stream goes on
// right behind it.
TEST(StoreBlock, WrongIdBlockIsReadAllTheSame)
{
    QByteArray bytes = fromHex("bdea0001 00000001 ee 00000007");
    QDataStream in(bytes);
    {
        // The 1 is the version, so it has nothing to do with the id 0001 in the bytes. The id is
        // wrong because ffff is expected, as the stream at the end shows.
        StoreBlock block(&in, 1);
        EXPECT_TRUE(block.isWrongId());
        quint8 v = 9;
        block >> v;
        EXPECT_EQ(v, 0xee);
        EXPECT_EQ(block.status(), QDataStream::Ok);
    }
    qint32 next = 0;
    in >> next;
    EXPECT_EQ(next, 7);
    EXPECT_EQ(in.status(), QDataStream::Ok);

    QByteArray good = fromHex("bdeaffff 00000000");
    QDataStream goodIn(good);
    StoreBlock plain(&goodIn, 1);
    EXPECT_FALSE(plain.isWrongId());
}

// Only the marker decides, so id 0001 passes like ffff. A bare bdea with no id behind it is not
// enough, and an empty stream gives false without moving.
TEST(StoreBlock, PeekDoesNotConsume)
{
    struct Case
    {
        const char *bytes;
        bool marker;
    } cases[] = {{"bdeaffff00", true}, {"bdea0001", true}, {"bdeb0000", false}, {"bdea", false}, {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        QByteArray bytes = fromHex(c.bytes);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QDataStream in(&buffer);
        EXPECT_EQ(kovra::peekStoreBlock(in), c.marker);
        EXPECT_EQ(buffer.pos(), 0);
    }
}

// Plain flags and numbers that are all there are read in one step, exactly
// as Qt's reader reads them; anything else (other kinds, null values, values
// cut short) is left untouched for the checked path.
TEST(StreamCount, PlainValuesReadLikeQtReadsThem)
{
    // The kinds taken are bool, int, uint and double. -1e300 does not survive being stored as a
    // float, so the result is compared with what Qt reads from the same bytes and not with v.
    const QVariantList plain = {true, false, 7, -7, 7u, 0xFFFFFFFFu, 0.25, -1e300};
    const QVariantList other = {qint64(-7), QString("slice"), QVariantList{1}, QPointF(1, 2), QVariant()};
    for (const auto order : {QDataStream::BigEndian, QDataStream::LittleEndian})
        for (const auto precision : {QDataStream::DoublePrecision, QDataStream::SinglePrecision})
            for (const QVariantList *list : {&plain, &other})
                for (const QVariant &v : *list) {
                    QByteArray whole;
                    {
                        QDataStream out(&whole, QIODevice::WriteOnly);
                        // Version, byte order and precision are not stored in the bytes, so
                        // writer, reader and the comparison stream must all be set alike.
                        kovra::pinStreamVersion(out);
                        out.setByteOrder(order);
                        out.setFloatingPointPrecision(precision);
                        out << v;
                    }
                    // A cut of 1 drops the last byte. Even a plain kind must then be declined with
                    // the status still Ok and the position at 0, so that the caller can try the
                    // checked path on the same stream.
                    for (int cut = 0; cut <= 1; ++cut) {
                        SCOPED_TRACE(QString("%1 %2 cut %3").arg(v.typeName()).arg(whole.toHex().constData()).arg(cut)
                                         .toStdString());
                        QByteArray bytes = whole.left(whole.size() - cut);
                        QBuffer buffer(&bytes);
                        buffer.open(QIODevice::ReadOnly);
                        QDataStream in(&buffer);
                        kovra::pinStreamVersion(in);
                        in.setByteOrder(order);
                        in.setFloatingPointPrecision(precision);
                        QVariant read;
                        const bool taken = kovra::readPlainVariant(in, read);
                        EXPECT_EQ(in.status(), QDataStream::Ok);
                        if (list == &plain && !cut) {
                            ASSERT_TRUE(taken);
                            EXPECT_EQ(buffer.pos(), whole.size());
                            QDataStream qt(whole);
                            kovra::pinStreamVersion(qt);
                            qt.setByteOrder(order);
                            qt.setFloatingPointPrecision(precision);
                            QVariant expected;
                            qt >> expected;
                            EXPECT_EQ(read.userType(), expected.userType());
                            EXPECT_EQ(read, expected);
                        } else {
                            EXPECT_FALSE(taken);
                            EXPECT_EQ(buffer.pos(), 0);
                        }
                    }
                }
    // A double marked null goes the long way.
    QByteArray null = fromHex("00000006 01 3fd0000000000000");
    QBuffer buffer(&null);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    kovra::pinStreamVersion(in);
    QVariant read;
    // The bytes are complete and hold 0.25; the null flag 01 alone makes the reader decline.
    EXPECT_FALSE(kovra::readPlainVariant(in, read));
    EXPECT_EQ(buffer.pos(), 0);
}

TEST(StreamCount, CountsAreBoundedByBytesLeft)
{
    QByteArray bytes = fromHex("00000003 00000001 00000002 00000003");
    QDataStream in(bytes);
    quint32 n = 0;
    // The last argument is the least number of bytes an entry takes. Three entries of 4 bytes need
    // 12, exactly what is left behind the count, so the limit itself passes.
    EXPECT_TRUE(kovra::readCount(in, n, 4));
    EXPECT_EQ(n, 3u);

    QByteArray forged = fromHex("7fffffff 00000001");
    QDataStream bad(forged);
    EXPECT_FALSE(kovra::readCount(bad, n, 4));
    // n still held 3 from the good stream. A refused count is set to 0, so a loop over it does
    // nothing.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bad.status(), QDataStream::ReadCorruptData);
}

// A value is taken when all of it is there, and refused (stream marked, left
// where it was) when it runs short, holds a forged count or is of a kind
// whose Qt reader trusts counts; plain numbers, flags and texts take the
// short way that needs no trial read, the rest the full walk.
TEST(StreamCount, VariantFitsTheBytesLeft)
{
    auto saved = [](const QVariant &v, QDataStream::FloatingPointPrecision precision) {
        QByteArray b;
        QDataStream out(&b, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        out.setFloatingPointPrecision(precision);
        out << v;
        return b;
    };
    // The numbers here are exact in a float too, so each value compares equal to what is read back
    // in both precisions.
    const QVariantList values = {true, 7, 7u, qint64(-7), quint64(7), 0.25, QString("slice"), QString(),
                                 QString(""), QVariantList{1, "a"}, QPointF(1, 2), QVariant()};
    for (const auto precision : {QDataStream::DoublePrecision, QDataStream::SinglePrecision}) {
        for (const QVariant &v : values) {
            const QByteArray whole = saved(v, precision);
            for (int cut = 0; cut <= 1; ++cut) {
                SCOPED_TRACE(QString("%1 %2 cut %3").arg(v.typeName()).arg(whole.toHex().constData()).arg(cut)
                                 .toStdString());
                if (cut && whole.size() <= 5)
                    continue; // nothing after the header to cut
                QByteArray bytes = whole.left(whole.size() - cut);
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::ReadOnly);
                QDataStream in(&buffer);
                kovra::pinStreamVersion(in);
                in.setFloatingPointPrecision(precision);
                EXPECT_EQ(kovra::variantFits(in), cut == 0);
                EXPECT_EQ(buffer.pos(), 0);
                // Unlike readPlainVariant, a refusal marks the stream as corrupt although the
                // position has not moved.
                EXPECT_EQ(in.status(), cut ? QDataStream::ReadCorruptData : QDataStream::Ok);
                if (!cut) {
                    QVariant read;
                    in >> read;
                    EXPECT_EQ(read, v);
                }
            }
        }
    }
    // A text of an odd number of bytes, a list of a forged length and a brush
    // (a kind Qt reads by counts it trusts) are refused.
    for (const char *hex : {"0000000a 00 00000003 616263", "00000009 00 7fffffff", "00000042 00 00 000000ff"}) {
        // All 3 announced bytes of the text are there, so a check of the length against the bytes
        // left would pass. It is refused because UTF-16 takes two bytes a unit. The list claims
        // 0x7fffffff entries with nothing behind the count.
        SCOPED_TRACE(hex);
        QByteArray bytes = fromHex(hex);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QDataStream in(&buffer);
        kovra::pinStreamVersion(in);
        EXPECT_FALSE(kovra::variantFits(in));
        EXPECT_EQ(in.status(), QDataStream::ReadCorruptData);
    }
}
