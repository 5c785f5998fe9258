/*
 * Pins the byte form in which parameters are saved and what loading does to the value and its
 * listeners. A record holds the value alone, with no name or parameter kind, so an owner first
 * recreates its parameters from code and then loads them in the order in which they were saved.
 * Loading a different value notifies as a normal change does, apart from triggers and panels. A
 * record that cannot be read, or that holds NaN or infinity, leaves the value alone.
 */
#include <gtest/gtest.h>
#include <QDataStream>
#include <QPointF>
#include <limits>

#include "core/datastream.h"
#include "paramtest.h"
#include "params/proxyparameter.h"
#include "params/selectorparameter.h"
#include "support/testutil.h"

using paramtest::describe;
using paramtest::Recorder;

namespace {

// Takes the stream version as an argument so that a test can hand save() a foreign one and show
// that the bytes do not depend on it.
QByteArray saved(const Parameter &p, QDataStream::Version streamVersion = QDataStream::Qt_5_15)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    p.save(out);
    return bytes;
}

void loadInto(Parameter &p, const QByteArray &bytes)
{
    // Reads from a const array, so the same record can be loaded again or compared later.
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    p.load(in, 0);
}

} // namespace

// Every kind writes its value as one QVariant (type id, null flag, payload);
// the bytes are what stored projects hold, so they must not move.
TEST(ParameterPersistence, EveryTypeRoundTripsThroughGoldenBytes)
{
    using P = Parameter;
    const struct
    {
        const char *label;
        int type;
        QVariant value;
        // Hex text in pieces that the compiler joins. For 0.5 these are type id 6, a clear null
        // flag and the double in big-endian order. String lengths count bytes of UTF-16, so the
        // five characters of "a.png" give 0000000a.
        const char *golden;
        // False for triggers and panels, which take the stored value silently.
        bool notifiesOnLoad;
    } cases[] = {
        {"real", P::TYPE_REAL, 0.5, "00000006" "00" "3fe0000000000000", true},
        {"int", P::TYPE_INT, 7, "00000002" "00" "00000007", true},
        {"bool", P::TYPE_BOOL, true, "00000001" "00" "01", true},
        {"file", P::TYPE_FILE, QString("a.png"),
         "0000000a" "00" "0000000a" "0061002e0070006e0067", true},
        {"custom", P::TYPE_CUSTOM, QPointF(1.0, 2.0),
         "0000001a" "00" "3ff0000000000000" "4000000000000000", true},
        {"selector", P::TYPE_SELECTOR, 2, "00000002" "00" "00000002", true},
        {"colour", P::TYPE_COLOR, 0xFF102030u, "00000003" "00" "ff102030", true},
        {"trigger", P::TYPE_TRIGGER, QVariant(), "00000000" "01", false},
        {"string", P::TYPE_STRING, QString::fromUtf8("h\xc3\xa9"),
         "0000000a" "00" "00000004" "006800e9", true},
        {"panel", P::TYPE_PANEL, 1, "00000002" "00" "00000001", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Parameter source(QStringLiteral("Value"), c.type, true, c.value, {});
        const QByteArray bytes = saved(source);
        EXPECT_EQ(kovra::test::hex(bytes), QString::fromLatin1(c.golden));
        // Whatever version the owner's stream had, the record is the same.
        EXPECT_EQ(saved(source, QDataStream::Qt_4_0), bytes);

        // The owner recreates the parameter from code, then loads the value.
        const QVariant other = c.type == P::TYPE_TRIGGER ? QVariant(1) : QVariant();
        Recorder rec;
        // Starts from a value that differs from the record, otherwise a load that did nothing
        // could pass. Most rows start invalid; the trigger starts at 1 because its record is the
        // invalid value.
        Parameter restored(QStringLiteral("Value"), c.type, true, other, rec.callback());
        rec.watch(restored);
        loadInto(restored, bytes);
        EXPECT_EQ(describe(restored.value()), describe(c.value));
        EXPECT_EQ(restored.type(), c.type);
        // Two entries are one callback and one signal.
        EXPECT_EQ(rec.log.size(), c.notifiesOnLoad ? 2 : 0);
    }
}

TEST(ParameterPersistence, SelectorAndProxyWriteTheSameRecord)
{
    SelectorParameter s(QStringLiteral("Mode"), true, 1, {"A", "B"}, {});
    // The index is stored, not the label, so reordering the items changes what a saved record
    // means.
    EXPECT_EQ(kovra::test::hex(saved(s)), "00000002" "00" "00000001");

    // A proxy's record is its target's, and loading it reaches the target.
    Parameter flag(QStringLiteral("Enabled"), Parameter::TYPE_BOOL, true, true, {});
    ProxyParameter proxy(&flag, QStringLiteral("Disabled"), true, false, {});
    proxy.setInverted(true);
    // The proxy reads false here, yet the byte is 01: inversion does not enter the record.
    EXPECT_EQ(kovra::test::hex(saved(proxy)), "00000001" "00" "01");
    Parameter off(QStringLiteral("Enabled"), Parameter::TYPE_BOOL, true, false, {});
    // The stored false goes to the target as it is; inverting it on the way would leave the flag
    // true.
    loadInto(proxy, saved(off));
    EXPECT_FALSE(flag.toBool());
}

TEST(ParameterPersistence, LoadNotifiesOnlyOnChange)
{
    Recorder rec;
    Parameter p(QStringLiteral("Level"), rec.callback());
    rec.watch(p);
    // Quiet, so that the log is still empty when the first load is checked.
    p.setValueQuiet(0.25);
    const QByteArray same = saved(p);
    loadInto(p, same);
    EXPECT_TRUE(rec.log.isEmpty());

    Parameter other(QStringLiteral("Level"), {});
    other.setValueQuiet(0.75);
    loadInto(p, saved(other));
    EXPECT_EQ(p.toDouble(), 0.75);
    EXPECT_EQ(rec.log, QStringList({"cb double:0.75", "signal"}));

    // An integer record loaded into a real parameter is kept as it is; the
    // conversions absorb it.
    Parameter integer(QStringLiteral("Level"), Parameter::TYPE_INT, true, 4, {});
    loadInto(p, saved(integer));
    EXPECT_EQ(describe(p.value()), "int:4");
    EXPECT_EQ(p.toDouble(), 4.0);
}

TEST(ParameterPersistence, BadRecordsLeaveTheValue)
{
    // The first three end too early: the string announces 16 bytes and brings 2. The last two are
    // complete and read without error, so they need the separate test for finite numbers.
    const struct
    {
        const char *label;
        const char *bytes;
    } cases[] = {
        {"empty", ""},
        {"truncated double", "00000006" "00" "3fe0"},
        {"truncated string", "0000000a" "00" "00000010" "0061"},
        {"NaN", "00000006" "00" "7ff8000000000000"},
        {"infinity", "00000006" "00" "7ff0000000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Recorder rec;
        Parameter p(QStringLiteral("Level"), rec.callback());
        rec.watch(p);
        // A value that none of the records holds, so an accidental assignment would show.
        p.setValueQuiet(0.25);
        loadInto(p, kovra::test::fromHex(c.bytes));
        EXPECT_EQ(describe(p.value()), "double:0.25");
        EXPECT_TRUE(rec.log.isEmpty());
    }
}

TEST(ParameterPersistence, OwnerRecordKeepsParametersInOrder)
{
    Parameter level(QStringLiteral("Level"), {});
    SelectorParameter mode(QStringLiteral("Mode"), true, 0, {"A", "B", "C"}, {});
    Parameter name(QStringLiteral("Name"), Parameter::TYPE_STRING, true, QString(), {});
    level.setValue(0.5);
    mode.setValue(2);
    name.setValue(QStringLiteral("x"));

    QByteArray bytes;
    {
        // The inner block ends the writing stream before the bytes are read back.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        level.save(out);
        mode.save(out);
        name.save(out);
    }
    Parameter level2(QStringLiteral("Level"), {});
    SelectorParameter mode2(QStringLiteral("Mode"), true, 0, {"A", "B", "C"}, {});
    Parameter name2(QStringLiteral("Name"), Parameter::TYPE_STRING, true, QString(), {});
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    // Same order as the saves, since nothing in a record tells whose it is; swapping two lines
    // would hand a value to the wrong parameter.
    level2.load(in, 0x20300);
    mode2.load(in, 0x20300);
    name2.load(in, 0x20300);
    // Shows that the three loads together consumed exactly what was written, so data stored after
    // them would still line up.
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(level2.toDouble(), 0.5);
    EXPECT_EQ(mode2.toString(), "C");
    EXPECT_EQ(name2.toString(), "x");
}
