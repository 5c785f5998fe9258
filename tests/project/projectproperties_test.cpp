/*
 * Checks how the project's property groups are looked up, converted, stored and restored. Values
 * written to one store are streamed to bytes and read into a second one, which is then compared
 * with the first. Damaged blocks and the older hash layout go through the same restore() call,
 * whose version argument selects the layout.
 */
#include <gtest/gtest.h>
#include <QRect>
#include <QSignalSpy>

#include "core/datastream.h"
#include "project/projectproperties.h"
#include "support/testutil.h"

using kovra::test::fromHex;
using kovra::test::hex;

TEST(ProjectProperties, FreshStoreHasTheNullGroup)
{
    ProjectProperties p;
    EXPECT_EQ(p.groups().size(), 1);
    EXPECT_TRUE(p.groups().contains(QUuid()));
    EXPECT_EQ(p.current()->id, QUuid());
    EXPECT_TRUE(p.value("ANY").isEmpty());
    const QUuid other = QUuid::createUuid();
    EXPECT_EQ(p.group(other).id, other == QUuid() ? QUuid() : other);
    EXPECT_EQ(static_cast<const ProjectProperties &>(p).group(QUuid::createUuid()), nullptr);
    EXPECT_TRUE(p.valueOf(QUuid::createUuid(), "X").isEmpty());
    // The null group, the one group(other) created, and one that valueOf() added for its unknown
    // id. The const lookup gave nullptr and added nothing.
    EXPECT_EQ(p.groups().size(), 3);
}

TEST(ProjectProperties, TypedGetters)
{
    ProjectProperties p;
    p.current()->values.insert("N", 5);
    p.current()->values.insert("TEXT", "abc");
    p.current()->values.insert("NUMTEXT", "2.5");
    p.current()->values.insert("B", true);
    // The fallback is for absent keys only. Text that does not convert gives 0, so "2.5" is 0 as
    // an int but 2.5 as a double, while ABSENT returns 42 and 4.2.
    struct Case
    {
        const char *key;
        int i;
        double d;
    } cases[] = {{"N", 5, 5.0}, {"TEXT", 0, 0.0}, {"NUMTEXT", 0, 2.5}, {"ABSENT", 42, 4.2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(p.intValue(c.key, 42), c.i);
        EXPECT_DOUBLE_EQ(p.doubleValue(c.key, 4.2), c.d);
    }
    EXPECT_TRUE(p.boolValue("B", false));
    EXPECT_TRUE(p.boolValue("ABSENT", true));
}

TEST(ProjectProperties, StoreAndRestoreRoundTrip)
{
    ProjectProperties p;
    const QUuid slave = QUuid::createUuid();
    p.current()->values.insert("GVOL", 0.5);
    p.current()->values.insert("UUID", QUuid::createUuid());
    p.setValue("MDISP", QList<QRect>{QRect(0, 0, 10, 10)});
    p.setValue(slave, "RESSLV", QSize(1920, 1080));
    p.group(slave).values.insert("CURDST", 3);
    p.setCurrent(slave);

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        p.store(out);
        // A sentinel behind the block: reading 99 after restore() shows that it consumed exactly
        // its own bytes.
        out << qint32(99);
    }
    EXPECT_EQ(hex(bytes.left(4)), "bdeaffff");

    ProjectProperties back;
    QSignalSpy restored(&back, &ProjectProperties::afterRestore);
    QDataStream in(bytes);
    back.restore(in, 0x20301);
    qint32 after = 0;
    in >> after;
    EXPECT_EQ(after, 99);
    EXPECT_EQ(restored.count(), 1);
    // The current group is not carried over: the slave group was current when stored, yet the
    // restored store is on the null group.
    EXPECT_EQ(back.current()->id, QUuid());
    ASSERT_EQ(back.groups().size(), 2);
    for (const QUuid &id : {QUuid(), slave}) {
        // The const overload returns nullptr for a missing group, where the other one would create
        // it and hide the loss.
        const PropertyGroup *a = static_cast<const ProjectProperties &>(p).group(id);
        const PropertyGroup *b = static_cast<const ProjectProperties &>(back).group(id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->values, b->values);
        EXPECT_EQ(a->datas, b->datas);
        EXPECT_EQ(b->id, id);
    }
    // valueOf() hands back the serialized bytes, so the size has to be streamed out again.
    QDataStream size(back.valueOf(slave, "RESSLV"));
    QSize s;
    size >> s;
    EXPECT_EQ(s, QSize(1920, 1080));
}

TEST(ProjectProperties, BrokenBlocksLeaveOnlyTheNullGroup)
{
    ProjectProperties p;
    p.current()->values.insert("GVOL", 0.5);
    QByteArray good;
    {
        QDataStream out(&good, QIODevice::WriteOnly);
        p.store(out);
    }
    QByteArray truncatedTable = good;
    // Keep the block frame, cut the group table short inside it.
    {
        // Skips the 4-byte marker and the 4-byte length that precede the block's content.
        QByteArray body = good.mid(8);
        body.chop(6);
        truncatedTable = fromHex("bdeaffff");
        QDataStream out(&truncatedTable, QIODevice::Append);
        // Streaming the byte array writes a new length that matches the shortened body, so the
        // frame is intact and only the table inside ends early.
        out << body;
    }
    // Marker, a block length of 4, then a group count of 2147483647 with no group data behind it.
    QByteArray forgedCount = fromHex("bdeaffff 00000004 7fffffff");
    struct Case
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"wrong marker", fromHex("12345678 00000000")},
        {"truncated table", truncatedTable},
        {"forged group count", forgedCount},
        {"truncated block", good.left(good.size() - 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProjectProperties back;
        // Old content must vanish even when the restore fails, so the store is given a value to
        // lose.
        back.current()->values.insert("OLD", 1);
        QDataStream in(c.bytes);
        back.restore(in, 0x20301);
        EXPECT_EQ(back.groups().size(), 1);
        EXPECT_TRUE(back.current()->values.isEmpty());
        EXPECT_EQ(back.current()->id, QUuid());
    }
}

TEST(ProjectProperties, LegacyTable)
{
    QHash<QString, QVariant> ptys{{"GVOL", 0.5}};
    QHash<QString, QByteArray> legacy{{"PTYS", ProjectProperties::serialize(ptys)},
                                      {"DISP", "disp-bytes"},
                                      {"CURDST", "dst"},
                                      {"OTHER", "x"}};
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        out << legacy;
    }
    ProjectProperties p;
    QDataStream in(bytes);
    // This lower version makes restore() expect a bare hash, with no marker or block length in
    // front.
    p.restore(in, 0x20200);
    EXPECT_TRUE(in.atEnd());
    EXPECT_DOUBLE_EQ(p.doubleValue("GVOL", 0), 0.5);
    // The PTYS entry is unpacked into values, while CURDST becomes a single value that keeps its
    // raw bytes.
    EXPECT_EQ(p.current()->values.value("CURDST"), QVariant(QByteArray("dst")));
    EXPECT_EQ(p.value("DISP"), QByteArray("disp-bytes"));
    // A key the legacy reader does not know is dropped from both maps.
    EXPECT_FALSE(p.current()->datas.contains("OTHER"));
    EXPECT_FALSE(p.current()->values.contains("OTHER"));
}
