/*
 * Checks how parameters take OSC input, from raw arguments through conversion and clamping to the
 * stored value and its notifications, and how a proxy passes such traffic to its target. The value
 * and command tables build a fresh parameter for each row from a factory, so no row inherits state
 * from another. In the value table a Recorder logs callbacks and signals in order, which pins how
 * often listeners hear of a change as well as its result. Direct calls take effect before they
 * return, while parsed commands are queued, so the event loop has to run before their effect can
 * be seen.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QAction>
#include <QColor>
#include <limits>
#include <memory>

#include "paramtest.h"
#include "params/proxyparameter.h"
#include "params/selectorparameter.h"

using paramtest::describe;
using paramtest::Recorder;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// An invalid QVariant, used by values() for the arguments that a message does not carry.
const QVariant kNo;

using Make = std::function<std::unique_ptr<Parameter>(Parameter::ChangeCallback)>;

// Returns a factory instead of a parameter, because the callback belongs to a Recorder that exists
// only once a row runs. The start value is assigned quietly, since the callback is already
// connected and an ordinary assignment could put an entry in the log before the action under test.
Make real(double value, double lo, double hi, bool normalized = false, bool noClamp = false)
{
    return [=](Parameter::ChangeCallback cb) {
        auto p = std::make_unique<Parameter>(QStringLiteral("Opacity"), std::move(cb));
        p->setMinimum(lo);
        p->setMaximum(hi);
        p->setNormalized(normalized);
        p->setValueQuiet(value);
        p->setNoClamp(noClamp);
        return p;
    };
}

// Here the start value goes in through the constructor, so no later assignment can notify. The
// range of 0 to 1 is a default that the int rows replace with 0 to 10.
Make typed(int type, const QVariant &value, double lo = 0, double hi = 1, bool noClamp = false)
{
    return [=](Parameter::ChangeCallback cb) {
        auto p = std::make_unique<Parameter>(QStringLiteral("Value"), type, true, value,
                                             std::move(cb));
        p->setMinimum(lo);
        p->setMaximum(hi);
        p->setNoClamp(noClamp);
        return p;
    };
}

// Sets no minimum or maximum: the limit comes from the three items, so the highest index is 2.
Make selector(int index, bool noClamp = false)
{
    return [=](Parameter::ChangeCallback cb) {
        auto p = std::make_unique<SelectorParameter>(QStringLiteral("Mode"), true, index,
                                                     QStringList{"A", "B", "C"}, std::move(cb));
        p->setNoClamp(noClamp);
        return std::unique_ptr<Parameter>(std::move(p));
    };
}

// The cast makes the variant an unsigned int, the type that word() expects in the stored value.
Make colour(quint32 word)
{
    return typed(Parameter::TYPE_COLOR, QVariant(uint(word)));
}

// The log of exactly one change: the callback with the new value first, then the signal. A swapped
// order or a repeated entry fails the comparison.
QStringList once(const QString &value)
{
    return {QStringLiteral("cb ") + value, QStringLiteral("signal")};
}
// Rows give colours in hex, but the expected text is decimal: 0x80000000 becomes
// "uint:2147483648".
QString word(quint32 w)
{
    return QStringLiteral("uint:") + QString::number(w);
}

// The lambda keeps the component pointer and reads it when the row runs, so the text has to
// outlive the table; string literals do.
std::function<void(Parameter &)> value(const char *component, const QVariant &v)
{
    return [=](Parameter &p) { p.applyOSCValue(QString::fromLatin1(component), v); };
}
// Builds a message of up to four arguments, which takes a different path from value(): one int
// sent this way to a colour is a whole packed word, not a component.
std::function<void(Parameter &)> values(const QVariant &a, const QVariant &b = kNo,
                                        const QVariant &c = kNo, const QVariant &d = kNo)
{
    return [=](Parameter &p) { p.applyOSCValues(a, b, c, d); };
}

struct OscCase
{
    const char *label;
    Make make;
    std::function<void(Parameter &)> act;
    // Text in the form produced by describe(), type name included, so a value of the right size
    // but the wrong type fails too.
    QString stored;
    // The complete expected log; empty when the input is refused or leaves the value as it was.
    QStringList notifications;
};

} // namespace

// NaN and infinity are refused for numeric types. Other numbers are limited to the range even if
// its ends are swapped: -3 in the range 10 to 0 gives 0. Switching clamping off lets an int take
// 25, but 1e30 still stops at 2147483647, and a selector still keeps its index among its items, so
// 9 gives 2. The limited value is what counts as a change: 25 sent to an int already at 10
// notifies nobody. Triggers and panels differ, as they announce even an unchanged value.
TEST(ParameterOsc, ValuesByTypeClampedOnceAndChecked)
{
    using P = Parameter;
    const QStringList none;
    // Colour components read a floating-point number as a fraction and an int as a byte. 0.5 * 255
    // is 127.5, cut to 127 or 0x7F. Excess is masked, not clamped: 300 is 0x12C and leaves 0x2C,
    // and 2.0 gives 510 or 0x1FE and leaves 0xFE. Hue uses the same scale, so 85 of 255 is a third
    // of the circle, which leads from red to green. Whole colours sent as three channels become
    // opaque, while a single int supplies all four bytes, alpha included.
    const OscCase cases[] = {
        {"real", real(0, 0, 1), value("", 0.25), "double:0.25", once("double:0.25")},
        {"real from int", real(0, 0, 10), value("", 3), "double:3", once("double:3")},
        {"real clamped above", real(0, 0, 10), value("", 1e300), "double:10", once("double:10")},
        {"real clamped in reversed range", real(5, 10, 0), value("", -3.0), "double:0",
         once("double:0")},
        {"normalised real clamped to its range", real(0, 0, 10, true), value("", 20.0),
         "double:1", once("double:1")},
        {"real without clamp", real(0, 0, 10, false, true), value("", 25.0), "double:25",
         once("double:25")},
        {"real NaN refused", real(0.5, 0, 1), value("", kNaN), "double:0.5", none},
        {"real infinity refused", real(0.5, 0, 1), value("", kInf), "double:0.5", none},
        {"int clamped once", typed(P::TYPE_INT, 0, 0, 10), value("", 25), "int:10",
         once("int:10")},
        {"int without clamp", typed(P::TYPE_INT, 0, 0, 10, true), value("", 25), "int:25",
         once("int:25")},
        {"int already at the clamped value", typed(P::TYPE_INT, 10, 0, 10), value("", 25),
         "int:10", none},
        {"int from a double rounds", typed(P::TYPE_INT, 0, 0, 10), value("", 3.6), "int:4",
         once("int:4")},
        {"int from a huge double", typed(P::TYPE_INT, 0, 0, 10, true), value("", 1e30),
         "int:2147483647", once("int:2147483647")},
        {"int from text", typed(P::TYPE_INT, 0, 0, 10), value("", QString("7")), "int:7",
         once("int:7")},
        {"int NaN refused", typed(P::TYPE_INT, 2, 0, 10), value("", kNaN), "int:2", none},
        {"selector index clamped above", selector(0), value("", 7), "int:2", once("int:2")},
        {"selector index clamped below", selector(1), value("", -4), "int:0", once("int:0")},
        {"selector index clamped despite no-clamp", selector(0, true), value("", 9), "int:2",
         once("int:2")},
        {"selector index in range", selector(0), value("", 1), "int:1", once("int:1")},
        {"selector infinity refused", selector(1), value("", -kInf), "int:1", none},
        {"bool true", typed(P::TYPE_BOOL, false), value("", 1), "bool:true", once("bool:true")},
        {"bool -1 is true", typed(P::TYPE_BOOL, false), value("", -1), "bool:true",
         once("bool:true")},
        {"bool 0", typed(P::TYPE_BOOL, true), value("", 0), "bool:false", once("bool:false")},
        {"string", typed(P::TYPE_STRING, QString()), value("", QString("abc")), "QString:abc",
         once("QString:abc")},
        {"file stays file", typed(P::TYPE_FILE, QString("a.png")), value("", QString("b.png")),
         "QString:b.png", once("QString:b.png")},
        {"trigger fires, value ignored", typed(P::TYPE_TRIGGER, 3), value("", 99), "int:3",
         once("int:3")},
        {"panel announces the same index", typed(P::TYPE_PANEL, 2), value("", 2), "int:2",
         once("int:2")},
        {"panel new index", typed(P::TYPE_PANEL, 0), value("", 1), "int:1", once("int:1")},
        {"custom ignores OSC", typed(P::TYPE_CUSTOM, 5), value("", 6), "int:5", none},

        // Colour components of alpha 255, red 16, green 32, blue 48.
        {"colour g 0.5 gives 127", colour(0xFF102030), value("g", 0.5), word(0xFF107F30),
         once(word(0xFF107F30))},
        {"colour g from a float", colour(0xFF102030), value("g", 0.5f), word(0xFF107F30),
         once(word(0xFF107F30))},
        {"colour r as a byte", colour(0xFF102030), value("r", 255), word(0xFFFF2030),
         once(word(0xFFFF2030))},
        {"colour b 0.0", colour(0xFF102030), value("b", 0.0), word(0xFF102000),
         once(word(0xFF102000))},
        {"colour a 0.5", colour(0xFF102030), value("alpha", 0.5), word(0x7F102030),
         once(word(0x7F102030))},
        {"colour byte keeps its low 8 bits", colour(0xFF102030), value("r", 300),
         word(0xFF2C2030), once(word(0xFF2C2030))},
        {"colour fraction above 1 keeps its low 8 bits", colour(0xFF102030), value("r", 2.0),
         word(0xFFFE2030), once(word(0xFFFE2030))},
        {"colour unknown component", colour(0xFF102030), value("x", 0.5), word(0xFF102030),
         none},
        {"colour upper case does not match", colour(0xFF102030), value("G", 0.5),
         word(0xFF102030), none},
        {"colour without component", colour(0xFF102030), value("", 0.5), word(0xFF102030), none},
        {"colour component NaN refused", colour(0xFF102030), value("g", kNaN), word(0xFF102030),
         none},
        // Red has HSL lightness 128 of 255, so its green comes out a shade light.
        {"colour hue turns red green", colour(0xFFFF0000), value("h", 85), word(0xFF01FF01),
         once(word(0xFF01FF01))},
        {"colour lightness full is white", colour(0xFFFF0000), value("l", 1.0),
         word(0xFFFFFFFF), once(word(0xFFFFFFFF))},
        {"colour lightness zero keeps alpha", colour(0x80FF0000), value("l", 0), word(0x80000000),
         once(word(0x80000000))},
        {"colour saturation of a grey starts from hue 0", colour(0xFF808080), value("s", 255),
         word(0xFFFF0101), once(word(0xFFFF0101))},

        // Several values at once.
        {"colour doubles opaque", colour(0), values(1.0, 0.0, 0.0), word(0xFFFF0000),
         once(word(0xFFFF0000))},
        {"colour doubles with alpha", colour(0), values(1.0, 0.0, 0.0, 0.5), word(0x7FFF0000),
         once(word(0x7FFF0000))},
        {"colour packed word", colour(0), values(int(0x11223344)), word(0x11223344),
         once(word(0x11223344))},
        {"colour packed negative word", colour(0), values(int(0xFF102030)), word(0xFF102030),
         once(word(0xFF102030))},
        {"colour int channels", colour(0), values(16, 32, 48), word(0xFF102030),
         once(word(0xFF102030))},
        {"colour int channels with alpha", colour(0), values(16, 32, 48, 128), word(0x80102030),
         once(word(0x80102030))},
        {"colour doubles with NaN refused", colour(0xFF102030), values(1.0, kNaN, 0.0),
         word(0xFF102030), none},
        {"several values on an int take the first, clamped", typed(P::TYPE_INT, 0, 0, 10),
         values(25, 1, 2), "int:10", once("int:10")},
        {"several values on a selector", selector(0), values(5), "int:2", once("int:2")},
    };
    for (const OscCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Declared before the parameter and so destroyed after it, which keeps the callback's
        // target alive for as long as the parameter can call it.
        Recorder rec;
        std::unique_ptr<Parameter> p = c.make(rec.callback());
        // The callback was handed over at construction; this adds the signal, the second half of
        // what once() expects.
        rec.watch(*p);
        c.act(*p);
        EXPECT_EQ(describe(p->value()), c.stored);
        EXPECT_EQ(rec.log, c.notifications);
    }
}

// A command has to match the parameter's lower-case name exactly, so "opacity" reaches "Opacity"
// but "Opacity" itself is refused. Text after a slash selects a colour component, as in "value/g".
// A real uses the first argument and ignores the rest, while a message without arguments is
// refused.
TEST(ParameterOsc, CommandsAreAcceptedByNameAndAppliedLater)
{
    const QList<QVariant> quarter{0.25};
    const struct
    {
        const char *label;
        Make make;
        const char *command;
        QList<QVariant> arguments;
        // The immediate reply says that the command was recognised, not that the value will
        // change: "value/" is accepted, yet its empty component matches nothing.
        bool accepted;
        QString after;
    } cases[] = {
        {"own name", real(0, 0, 1), "opacity", quarter, true, "double:0.25"},
        {"other case refused", real(0, 0, 1), "Opacity", quarter, false, "double:0"},
        {"no argument refused", real(0, 0, 1), "opacity", {}, false, "double:0"},
        {"other name refused", real(0, 0, 1), "opacit", quarter, false, "double:0"},
        {"extra arguments ignored", real(0, 0, 1), "opacity", {0.5, 1, 2, 3, 4, 5}, true,
         "double:0.5"},
        {"clamped as single values are", real(0, 0, 1), "opacity", {7.0}, true, "double:1"},
        {"colour component", colour(0xFF102030), "value/g", {0.5}, true, word(0xFF107F30)},
        {"colour whole", colour(0xFF102030), "value", {0.0, 1.0, 0.0}, true, word(0xFF00FF00)},
        {"empty component changes nothing", colour(0xFF102030), "value/", {0.5}, true,
         word(0xFF102030)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // An empty callback is passed, so these rows also require changes to work with nobody
        // listening.
        std::unique_ptr<Parameter> p = c.make({});
        const QString before = describe(p->value());
        EXPECT_EQ(p->parseOSCCommand(QString::fromLatin1(c.command), c.arguments), c.accepted);
        EXPECT_EQ(describe(p->value()), before); // nothing before the event loop runs
        // Delivers the queued call. Without this the value would still be the old one in the check
        // below.
        QCoreApplication::processEvents();
        EXPECT_EQ(describe(p->value()), c.after);
    }
}

// Qt discards calls queued for an object that has been destroyed. There is no value left to
// compare, so the test holds if the event loop runs through without a crash.
TEST(ParameterOsc, QueuedCallToADestroyedParameterIsDropped)
{
    auto p = std::make_unique<Parameter>(QStringLiteral("Opacity"), Parameter::ChangeCallback());
    EXPECT_TRUE(p->parseOSCCommand(QStringLiteral("opacity"), {0.5}));
    // Has to come after the command is queued and before the loop runs, as that is the gap under
    // test.
    p.reset();
    QCoreApplication::processEvents(); // must not touch the deleted parameter
}

TEST(ParameterOsc, ValueMetaTypes)
{
    using P = Parameter;
    // Written as plain numbers so that a change of the ids shows up here. Custom, trigger and
    // panel report 0, having no fixed value type.
    const struct
    {
        int type;
        int metaType;
    } cases[] = {{P::TYPE_REAL, 6},   {P::TYPE_INT, 2},      {P::TYPE_BOOL, 1},
                 {P::TYPE_FILE, 10},  {P::TYPE_CUSTOM, 0},   {P::TYPE_SELECTOR, 2},
                 {P::TYPE_COLOR, 67}, {P::TYPE_TRIGGER, 0},  {P::TYPE_STRING, 10},
                 {P::TYPE_PANEL, 0}};
    for (const auto &c : cases) {
        Parameter p(QStringLiteral("X"), c.type, true, QVariant(), {});
        EXPECT_EQ(p.valueMetaType(), c.metaType) << c.type;
    }
    // Ties the 67 in the table to the Qt build in use.
    EXPECT_EQ(int(QMetaType::QColor), 67);
}

TEST(ParameterOsc, HelpTexts)
{
    using P = Parameter;
    // %ADDR% has to survive in the result as a placeholder. An empty description falls back to the
    // parameter's own, set to "own" below, and a given one replaces it. The last row guards the
    // way the text is put together: chained QString::arg() calls would take the "%2 %1" inside a
    // description for places to fill.
    const struct
    {
        const char *label;
        int type;
        bool normalized;
        // Shown as the limits for a real or int, except that a normalised real shows 0.0 to 1.0
        // whatever its range is.
        double lo, hi;
        // Matters for colours: "r" gives the form with one number, an empty name the form with
        // four.
        const char *component;
        const char *description;
        const char *text;
    } cases[] = {
        {"real", P::TYPE_REAL, false, -1, 2.5, "", "", "<b>%ADDR% f</b>, own where f from [-1:2.5]"},
        {"normalised real", P::TYPE_REAL, true, 0, 10, "", "", "<b>%ADDR% f</b>, own where f from [0.0:1.0]"},
        {"int", P::TYPE_INT, false, 0, 100, "", "given", "<b>%ADDR% i</b>, given where i from [0:100]"},
        {"bool", P::TYPE_BOOL, false, 0, 1, "", "", "<b>%ADDR% i</b>, own where i from [0 - false, 1 - true, -1 - toggle]"},
        {"file", P::TYPE_FILE, false, 0, 1, "", "", "<b>%ADDR% s</b>, own [string]"},
        {"string", P::TYPE_STRING, false, 0, 100, "", "", "<b>%ADDR% s</b>, own [string]"},
        {"colour component", P::TYPE_COLOR, false, 0, 1, "r", "", "<b>%ADDR% f</b>, where f from 0.0 to 1.0. own"},
        {"colour whole", P::TYPE_COLOR, false, 0, 1, "", "", "<b>%ADDR% f f f f</b> - equal to r,g,b,a values, where each value from 0.0 to 1.0. own"},
        {"trigger", P::TYPE_TRIGGER, false, 0, 1, "", "", "<b>%ADDR%</b>, own [w/o parameters, just trigger]"},
        {"selector", P::TYPE_SELECTOR, false, 0, 1, "", "", ""},
        {"custom", P::TYPE_CUSTOM, false, 0, 1, "", "", ""},
        {"panel", P::TYPE_PANEL, false, 0, 1, "", "", ""},
        {"percent signs stay", P::TYPE_INT, false, 0, 1, "", "50%2 %1", "<b>%ADDR% i</b>, 50%2 %1 where i from [0:1]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Parameter p(QStringLiteral("X"), c.type, true, QVariant(), {});
        p.setDescription(QStringLiteral("own"));
        p.setNormalized(c.normalized);
        p.setMinimum(c.lo);
        p.setMaximum(c.hi);
        EXPECT_EQ(p.oscHelpText(QString::fromLatin1(c.component), QString::fromLatin1(c.description)),
                  QString::fromLatin1(c.text));
    }

    SelectorParameter s(QStringLiteral("Power"), true, 0, {"Off", "On"}, {});
    // The separator follows the last item too, so the expected text ends in ", ]".
    EXPECT_EQ(s.caseListHelpText(QString()), "<b>i</b> [0-Off, 1-On, ]");
}

TEST(ProxyParameter, InvertedBoolForwardsToTarget)
{
    Recorder targetRec, proxyRec;
    Parameter target(QStringLiteral("Enabled"), Parameter::TYPE_BOOL, true, true,
                     targetRec.callback());
    // The OSC name stops at the comma and is in lower case, so "Disabled, flag" answers to
    // "disabled".
    ProxyParameter proxy(&target, QStringLiteral("Disabled, flag"), true, false,
                         proxyRec.callback());
    // From here on the proxy shows the opposite of its target, which started as true; hence the
    // false read below.
    proxy.setInverted(true);
    proxyRec.watch(proxy);
    EXPECT_EQ(proxy.type(), Parameter::TYPE_BOOL);
    EXPECT_EQ(proxy.oscName(), "disabled");
    EXPECT_FALSE(proxy.toBool());

    proxy.setValue(true);
    EXPECT_FALSE(target.toBool());
    // There is no "signal" entry because targetRec was given the callback but does not watch the
    // target.
    EXPECT_EQ(targetRec.log, QStringList({"cb bool:false"}));
    // The proxy's owner hears the target's own (not inverted) value.
    EXPECT_EQ(proxyRec.log, QStringList({"cb bool:false", "signal"}));
    EXPECT_TRUE(proxy.toBool());

    // The menu action goes through the proxy, so it inverts too.
    QObject owner;
    QAction *action = proxy.createMenuAction(&owner);
    ASSERT_NE(action, nullptr);
    // The proxy is true at this point, so the action has to start checked although the target is
    // false.
    EXPECT_TRUE(action->isChecked());
    action->trigger(); // unchecks: disabled off, so enabled on
    EXPECT_TRUE(target.toBool());

    // OSC on the proxy reaches the target through the forwarded setter.
    proxy.applyOSCValue(QString(), 1);
    EXPECT_FALSE(target.toBool());
}

TEST(ProxyParameter, ForwardsRangeValueAndNumbers)
{
    Parameter target(QStringLiteral("Level"), {});
    target.setMaximum(10.0);
    ProxyParameter proxy(&target, QStringLiteral("Alias"), true, 0.0, {});
    // Written through to the target: the proxy keeps no range of its own while it has one, so both
    // now span 2 to 10.
    proxy.setMinimum(2.0);
    EXPECT_EQ(target.minimum().toDouble(), 2.0);
    EXPECT_EQ(proxy.maximum().toDouble(), 10.0);

    proxy.setValue(4); // own int setter of a real: goes through the forwarded double one
    EXPECT_EQ(describe(target.value()), "double:4");
    EXPECT_EQ(proxy.toDouble(), 4.0);
    // Half of the way from 2 to 10 is 2 + 0.5 * 8 = 6.
    proxy.setNormalizedValue(0.5);
    EXPECT_EQ(target.toDouble(), 6.0);
    proxy.applyOSCValue(QString(), 50.0); // clamped to the target's range
    EXPECT_EQ(target.toDouble(), 10.0);
    target.setDefaultValue(3.0);
    // Takes the default set on the target, 3, and not the 0.0 that the proxy was built with.
    proxy.reset();
    EXPECT_EQ(target.toDouble(), 3.0);
    EXPECT_EQ(proxy.toString(), "3");

    // Quiet and variant assignments stay on the proxy.
    proxy.setValueQuiet(9.0);
    EXPECT_EQ(target.toDouble(), 3.0);
}

TEST(ProxyParameter, OutlivedTargetLeavesAPlainParameter)
{
    auto target = std::make_unique<Parameter>(QStringLiteral("Level"), Parameter::ChangeCallback());
    ProxyParameter proxy(target.get(), QStringLiteral("Alias"), true, 0.25, {});
    target.reset();
    // The proxy notices the destruction by itself, so code that uses target() has to expect null.
    EXPECT_EQ(proxy.target(), nullptr);
    // The proxy's own value, given at construction, takes over once there is nothing to forward
    // to; later assignments stay here.
    EXPECT_EQ(proxy.toDouble(), 0.25);
    proxy.setValue(0.5);
    EXPECT_EQ(proxy.toDouble(), 0.5);
}
