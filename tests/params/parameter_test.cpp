/*
 * Pins down how parameters store values, switch type and report changes. The central table test
 * builds a parameter, runs one action and compares three results: the stored variant with its type
 * name, the type code and an ordered log. A Recorder fills that log from the owner callback,
 * handed over at construction, and from valueChange, which is logged only once watch() has been
 * called. The remaining tests cover names, ranges, copying, selector texts, menu actions and the
 * table of editors that a parameter keeps per host widget.
 */
#include <gtest/gtest.h>
#include <QAction>
#include <QWidget>
#include <cmath>
#include <limits>
#include <memory>

#include "paramtest.h"
#include "params/parameterwidget.h"
#include "params/selectorparameter.h"

using paramtest::describe;
using paramtest::Recorder;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct SetCase
{
    const char *label;
    int type;
    // Goes in through the constructor, before range and flags are set, and is held as written: 1.5
    // in a normalised row with range 0 to 10 is a position of 1.5, not 0.15.
    QVariant initial;
    double minimum;
    double maximum;
    bool normalized;
    bool readOnly;
    std::function<void(Parameter &)> act;
    // Type name and text as describe() renders them, so double:3 and int:3 are different results
    // although the numbers are equal.
    const char *stored;
    // Kept apart from the initial type because some setters change it: text turns a real into
    // TYPE_STRING and a bool turns an int into TYPE_BOOL, while a QVariant leaves the type code
    // alone.
    int typeAfter;
    // The full log in order; an empty list demands silence from the callback and the signal alike.
    QStringList notifications;
};

const QStringList kNone;
// Log of a single effective change: the callback entry with the new value comes first, then the
// signal. A repeated report or the reverse order fails the comparison.
QStringList once(const char *value)
{
    return {QStringLiteral("cb ") + QLatin1String(value), QStringLiteral("signal")};
}

} // namespace

// Setting 0.25 twice reports once, whereas reset() reports even an equal value. Panels and
// triggers store silently. Non-finite numbers leave the old value in place, whether they arrive as
// a double, as a float inside a QVariant or as a position. A double given to an int is rounded,
// 2.6 to 3, and clampValue() limits a normalised real to 0 to 1 instead of its range.
TEST(Parameter, SettersStoreTypeAndNotify)
{
    using P = Parameter;
    // A normalised real stores (value - minimum) / (maximum - minimum): 0.5 in 0 to 10 becomes
    // 0.05, and in the reversed range 10 to 0 it becomes (0.5 - 10) / (0 - 10) = 0.95. For a plain
    // real setNormalizedValue() goes the other way, 0 + 0.25 * 10 = 2.5, but on a normalised real
    // it stores the 0.25 unchanged.
    const SetCase cases[] = {
        {"real double", P::TYPE_REAL, 0.0, 0, 1, false, false, [](P &p) { p.setValue(0.5); },
         "double:0.5", P::TYPE_REAL, once("double:0.5")},
        {"real same value twice", P::TYPE_REAL, 0.0, 0, 1, false, false,
         [](P &p) { p.setValue(0.25); p.setValue(0.25); }, "double:0.25", P::TYPE_REAL,
         once("double:0.25")},
        {"real equal value", P::TYPE_REAL, 0.5, 0, 1, false, false, [](P &p) { p.setValue(0.5); },
         "double:0.5", P::TYPE_REAL, kNone},
        {"normalised real stores position", P::TYPE_REAL, 0.0, 0, 10, true, false,
         [](P &p) { p.setValue(0.5); }, "double:0.05", P::TYPE_REAL, once("double:0.05")},
        {"normalised reversed range", P::TYPE_REAL, 0.0, 10, 0, true, false,
         [](P &p) { p.setValue(0.5); }, "double:0.95", P::TYPE_REAL, once("double:0.95")},
        {"real given int stores double", P::TYPE_REAL, 0.0, 0, 1, false, false,
         [](P &p) { p.setValue(3); }, "double:3", P::TYPE_REAL, once("double:3")},
        {"real given uint stores double", P::TYPE_REAL, 0.0, 0, 1, false, false,
         [](P &p) { p.setValue(4u); }, "double:4", P::TYPE_REAL, once("double:4")},
        {"int", P::TYPE_INT, 0, 0, 10, false, false, [](P &p) { p.setValue(7); }, "int:7",
         P::TYPE_INT, once("int:7")},
        {"int given double keeps int", P::TYPE_INT, 0, 0, 10, false, false,
         [](P &p) { p.setValue(2.6); }, "int:3", P::TYPE_INT, once("int:3")},
        {"selector given double keeps selector", P::TYPE_SELECTOR, 0, 0, 1, false, false,
         [](P &p) { p.setValue(1.0); }, "int:1", P::TYPE_SELECTOR, once("int:1")},
        {"bool given double keeps bool", P::TYPE_BOOL, false, 0, 1, false, false,
         [](P &p) { p.setValue(2.0); }, "bool:true", P::TYPE_BOOL, once("bool:true")},
        {"custom given double keeps custom", P::TYPE_CUSTOM, QVariant(), 0, 1, false, false,
         [](P &p) { p.setValue(2.0); }, "double:2", P::TYPE_CUSTOM, once("double:2")},
        {"colour given double keeps colour", P::TYPE_COLOR, 0u, 0, 1, false, false,
         [](P &p) { p.setValue(1.0); }, "double:1", P::TYPE_COLOR, once("double:1")},
        {"panel int is silent", P::TYPE_PANEL, 0, 0, 1, false, false, [](P &p) { p.setValue(7); },
         "int:7", P::TYPE_PANEL, kNone},
        {"panel reset is silent", P::TYPE_PANEL, 0, 0, 1, false, false, [](P &p) { p.reset(); },
         "int:0", P::TYPE_PANEL, kNone},
        {"trigger variant is silent", P::TYPE_TRIGGER, QVariant(), 0, 1, false, false,
         [](P &p) { p.setValue(QVariant(5)); }, "int:5", P::TYPE_TRIGGER, kNone},
        {"bool", P::TYPE_BOOL, false, 0, 1, false, false, [](P &p) { p.setValue(true); },
         "bool:true", P::TYPE_BOOL, once("bool:true")},
        {"int given bool becomes bool", P::TYPE_INT, 5, 0, 10, false, false,
         [](P &p) { p.setValue(true); }, "bool:true", P::TYPE_BOOL, once("bool:true")},
        {"file given new text stays file", P::TYPE_FILE, QString("a.png"), 0, 1, false, false,
         [](P &p) { p.setValue(QString("b.png")); }, "QString:b.png", P::TYPE_FILE,
         once("QString:b.png")},
        {"file given same text", P::TYPE_FILE, QString("a.png"), 0, 1, false, false,
         [](P &p) { p.setValue(QString("a.png")); }, "QString:a.png", P::TYPE_FILE, kNone},
        {"string literal is text, not bool", P::TYPE_STRING, QString(), 0, 100, false, false,
         [](P &p) { p.setValue("abc"); }, "QString:abc", P::TYPE_STRING, once("QString:abc")},
        {"real given text becomes string", P::TYPE_REAL, 0.0, 0, 1, false, false,
         [](P &p) { p.setValue(QString("x")); }, "QString:x", P::TYPE_STRING, once("QString:x")},
        {"colour word", P::TYPE_COLOR, 0u, 0, 1, false, false,
         [](P &p) { p.setValue(0xFF102030u); }, "uint:4279246896", P::TYPE_COLOR,
         once("uint:4279246896")},
        {"variant keeps type", P::TYPE_INT, 0, 0, 10, false, false,
         [](P &p) { p.setValue(QVariant(QString("4"))); }, "QString:4", P::TYPE_INT,
         once("QString:4")},
        {"quiet assignment", P::TYPE_REAL, 0.0, 0, 1, false, false,
         [](P &p) { p.setValueQuiet(0.75); }, "double:0.75", P::TYPE_REAL, kNone},
        {"reset notifies when equal", P::TYPE_REAL, 0.0, 0, 1, false, false,
         [](P &p) { p.reset(); }, "double:0", P::TYPE_REAL, once("double:0")},
        {"normalised value maps into range", P::TYPE_REAL, 0.0, 0, 10, false, false,
         [](P &p) { p.setNormalizedValue(0.25); }, "double:2.5", P::TYPE_REAL, once("double:2.5")},
        {"normalised value on a normalised real", P::TYPE_REAL, 0.0, 0, 10, true, false,
         [](P &p) { p.setNormalizedValue(0.25); }, "double:0.25", P::TYPE_REAL,
         once("double:0.25")},
        {"normalised value on an int is a double", P::TYPE_INT, 0, 0, 10, false, false,
         [](P &p) { p.setNormalizedValue(0.25); }, "double:2.5", P::TYPE_INT, once("double:2.5")},
        {"normalised value read-only", P::TYPE_REAL, 0.0, 0, 10, false, true,
         [](P &p) { p.setNormalizedValue(0.25); }, "double:0", P::TYPE_REAL, kNone},
        {"clamp int above range", P::TYPE_INT, 50, 0, 10, false, false,
         [](P &p) { p.clampValue(); }, "int:10", P::TYPE_INT, once("int:10")},
        {"clamp int read-only", P::TYPE_INT, 50, 0, 10, false, true, [](P &p) { p.clampValue(); },
         "int:50", P::TYPE_INT, kNone},
        {"clamp real below range", P::TYPE_REAL, -2.0, -1, 1, false, false,
         [](P &p) { p.clampValue(); }, "double:-1", P::TYPE_REAL, once("double:-1")},
        {"clamp normalised real", P::TYPE_REAL, 1.5, 0, 10, true, false,
         [](P &p) { p.clampValue(); }, "double:1", P::TYPE_REAL, once("double:1")},
        {"clamp in range", P::TYPE_REAL, 0.5, 0, 1, false, false, [](P &p) { p.clampValue(); },
         "double:0.5", P::TYPE_REAL, kNone},
        {"clamp never touches strings", P::TYPE_STRING, QString("zzz"), 0, 1, false, false,
         [](P &p) { p.clampValue(); }, "QString:zzz", P::TYPE_STRING, kNone},
        {"NaN refused", P::TYPE_REAL, 0.5, 0, 1, false, false, [](P &p) { p.setValue(kNaN); },
         "double:0.5", P::TYPE_REAL, kNone},
        {"infinity refused on an int", P::TYPE_INT, 2, 0, 10, false, false,
         [](P &p) { p.setValue(-kInf); }, "int:2", P::TYPE_INT, kNone},
        {"NaN variant refused", P::TYPE_REAL, 0.5, 0, 1, false, false,
         [](P &p) { p.setValue(QVariant(kNaN)); }, "double:0.5", P::TYPE_REAL, kNone},
        {"NaN float refused quietly too", P::TYPE_REAL, 0.5, 0, 1, false, false,
         [](P &p) { p.setValueQuiet(QVariant(std::numeric_limits<float>::quiet_NaN())); },
         "double:0.5", P::TYPE_REAL, kNone},
        {"infinite position refused", P::TYPE_REAL, 0.5, 0, 1, false, false,
         [](P &p) { p.setNormalizedValue(kInf); }, "double:0.5", P::TYPE_REAL, kNone},
        {"blocked signals store silently", P::TYPE_REAL, 0.0, 0, 1, false, false,
         [](P &p) { p.blockSignals(true); p.setValue(0.5); p.blockSignals(false); },
         "double:0.5", P::TYPE_REAL, kNone},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Declared before the parameter so that it is destroyed after it; the callback holds a
        // pointer to this recorder.
        Recorder rec;
        Parameter p(QStringLiteral("Value"), c.type, true, c.initial, rec.callback());
        // The callback is live by now, so a report from one of these setters would end up in the
        // log and fail the row. The range must not clamp either: a row with int 50 and maximum 10
        // needs the 50 to survive until its action calls clampValue().
        p.setMinimum(c.minimum);
        p.setMaximum(c.maximum);
        p.setNormalized(c.normalized);
        p.setReadOnly(c.readOnly);
        // Connected after the setup and before the action, so that signal entries come from the
        // action alone.
        rec.watch(p);
        c.act(p);
        EXPECT_EQ(describe(p.value()), QString::fromLatin1(c.stored));
        EXPECT_EQ(p.type(), c.typeAfter);
        EXPECT_EQ(rec.log, c.notifications);
    }
}

// The result ends at the comma, is lowercased and loses blanks, slashes and backslashes: "Fade In,
// sec" first drops ", sec" and then becomes fadein. An empty display name gives an empty result,
// not a fallback.
TEST(Parameter, OscNameFollowsDisplayName)
{
    const struct
    {
        const char *name;
        const char *osc;
    } cases[] = {
        {"Auto perspective", "autoperspective"}, {"Fade In, sec", "fadein"},
        {"Crossfade time, sec", "crossfadetime"}, {"On/Off", "onoff"},
        {"Curvature\\Power", "curvaturepower"},   {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Parameter p(QString::fromLatin1(c.name), {});
        EXPECT_EQ(p.oscName(), QString::fromLatin1(c.osc));
    }
}

TEST(Parameter, ConstructorsSetRangeAndDefaults)
{
    Parameter text(QStringLiteral("Text"), Parameter::TYPE_STRING, true, QString("a"), {});
    // The default maximum depends on the type, 100 for text and 1 for a bool, and is held as a
    // double even though the value itself is not a number.
    EXPECT_EQ(describe(text.maximum()), "double:100");
    EXPECT_EQ(describe(text.minimum()), "double:0");
    Parameter flag(QStringLiteral("Flag"), Parameter::TYPE_BOOL, false, true, {});
    EXPECT_EQ(describe(flag.maximum()), "double:1");
    EXPECT_FALSE(flag.isVisible());
    EXPECT_EQ(describe(flag.value()), "bool:true");
    EXPECT_EQ(describe(flag.defaultValue()), "bool:true");

    Parameter shorthand(QStringLiteral("Level"), {});
    EXPECT_EQ(shorthand.type(), Parameter::TYPE_REAL);
    EXPECT_EQ(describe(shorthand.value()), "double:0");
    EXPECT_EQ(describe(shorthand.defaultValue()), "double:0");
    EXPECT_TRUE(shorthand.isVisible());

    Parameter bare;
    EXPECT_EQ(describe(bare.value()), "double:0");
    // The value of a bare parameter is a double 0 while its default is an invalid variant, so code
    // must not take the two as equal here.
    EXPECT_FALSE(bare.defaultValue().isValid());
    EXPECT_FALSE(bare.isNormalized() || bare.isGroupStart() || bare.isGroupCollapsed()
                 || bare.isReadOnly() || bare.isNoClamp());
    bare.setValue(0.5); // no callback: still signals
    EXPECT_EQ(bare.toDouble(), 0.5);
}

// Each row goes there and back: in -1 to 1 the value 0.5 is stored as (0.5 + 1) / 2 = 0.75, and
// realValue() returns -1 + 0.75 * 2 = 0.5.
TEST(Parameter, RealValueUndoesNormalisation)
{
    const struct
    {
        double minimum, maximum, stored, real;
    } cases[] = {{0, 10, 0.05, 0.5}, {10, 0, 0.95, 0.5}, {-1, 1, 0.75, 0.5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.minimum);
        Parameter p(QStringLiteral("X"), {});
        p.setMinimum(c.minimum);
        p.setMaximum(c.maximum);
        // Has to be on before setValue(), because the flag decides at the moment of writing
        // whether a position or the number itself is stored.
        p.setNormalized(true);
        p.setValue(c.real);
        EXPECT_NEAR(p.toDouble(), c.stored, 1e-12);
        EXPECT_NEAR(p.realValue(), c.real, 1e-12);
        EXPECT_NEAR(p.normalizedValue(), c.stored, 1e-12);
        p.setNormalized(false); // flag only, the held value stays
        EXPECT_NEAR(p.toDouble(), c.stored, 1e-12);
    }
    // With equal bounds the position formula would divide by zero. The result only has to be
    // finite; no particular position is promised.
    Parameter flat(QStringLiteral("Flat"), {});
    flat.setMinimum(2.0);
    flat.setMaximum(2.0);
    EXPECT_TRUE(std::isfinite(flat.normalizedValue()));
}

TEST(Parameter, RangeChangesSignalOnlyWhenDifferent)
{
    Recorder rec;
    // Starts above the maximum set below, so that a hidden clamp would show as 10 instead of 50.
    Parameter p(QStringLiteral("X"), Parameter::TYPE_INT, true, 50, rec.callback());
    int maxSignals = 0, minSignals = 0;
    QObject::connect(&p, &Parameter::maximumChanged, [&] { ++maxSignals; });
    QObject::connect(&p, &Parameter::minimumChanged, [&] { ++minSignals; });
    p.setMaximum(10);
    p.setMaximum(10.0); // equal by value
    p.setMinimum(0.0);  // equal to the default minimum
    p.setMinimum(-5);
    // Four calls give two signals: 10 and 10.0 compare equal across int and double, and 0.0
    // matches the minimum that the parameter starts with.
    EXPECT_EQ(maxSignals, 1);
    EXPECT_EQ(minSignals, 1);
    EXPECT_EQ(p.toInt(), 50); // neither clamped nor notified
    EXPECT_TRUE(rec.log.isEmpty());
}

TEST(Parameter, CallbackSeesValueAlreadyStored)
{
    // The callback needs the parameter it is being passed to, so it goes through a pointer that is
    // filled in after construction. A callback during construction would dereference null.
    Parameter *self = nullptr;
    QVariant seen;
    // Reads the parameter back instead of using the argument, which shows that an owner can query
    // the new value from within its callback.
    Parameter p(QStringLiteral("X"), [&](const QVariant &) { seen = self->value(); });
    self = &p;
    p.setValue(0.3);
    EXPECT_EQ(seen.toDouble(), 0.3);
}

TEST(SelectorParameter, CaseTextsAndTypeCode)
{
    Recorder rec;
    SelectorParameter s(QStringLiteral("Mode"), true, 0, {"Off", "On"}, rec.callback());
    rec.watch(s);
    EXPECT_EQ(s.type(), Parameter::TYPE_SELECTOR);
    EXPECT_EQ(describe(s.value()), "int:0");
    EXPECT_EQ(s.toString(), "Off");
    // Covers the last valid index, one past the end and a negative one. Both outside indexes give
    // the same fixed text, compared exactly as it is spelled.
    const struct
    {
        int index;
        const char *text;
    } cases[] = {{1, "On"}, {2, "Unknow"}, {-1, "Unknow"}};
    for (const auto &c : cases) {
        // Quiet, so that these writes leave no entries in the log compared at the end of the test.
        s.setValueQuiet(c.index);
        EXPECT_EQ(s.toString(), QString::fromLatin1(c.text)) << c.index;
    }

    int changed = 0;
    QObject::connect(&s, &SelectorParameter::caseListChanged, [&] { ++changed; });
    s.setCaseList({"A", "B", "C"});
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(s.caseList(), QStringList({"A", "B", "C"}));

    // Text is stored as it is and the type stays TYPE_SELECTOR, unlike a real, which becomes
    // TYPE_STRING when it is given text.
    s.setValue(QString("free text"));
    EXPECT_EQ(describe(s.value()), "QString:free text");
    EXPECT_EQ(s.type(), Parameter::TYPE_SELECTOR);
    EXPECT_EQ(rec.log, once("QString:free text"));
}

TEST(Parameter, CopyFromKeepsDescriptionAndNoClamp)
{
    Recorder rec;
    Parameter source(QStringLiteral("Gain, dB"), Parameter::TYPE_INT, false, 3, rec.callback());
    // Makes the value 4 differ from the default 3, so that a copy mixing up the two would be
    // noticed.
    source.setValueQuiet(4);
    source.setMinimum(-10);
    source.setMaximum(10);
    source.setNormalized(true);
    source.setGroupStart(true);
    source.setGroupCollapsed(true);
    source.setGroupTitle(QStringLiteral("Audio"));
    source.setReadOnly(true);
    // Description and no-clamp are the two settings that copyFrom() leaves out; they are set here
    // so that their absence from the target can be seen.
    source.setDescription(QStringLiteral("source help"));
    source.setNoClamp(true);

    Parameter target;
    target.setDescription(QStringLiteral("own help"));
    // The target's own callback is not this recorder's, so the log can only gain signal entries.
    // It stays empty because copying emits no valueChange.
    Recorder targetRec;
    targetRec.watch(target);
    target.copyFrom(source);
    EXPECT_EQ(target.name(), "Gain, dB");
    EXPECT_EQ(target.oscName(), "gain");
    EXPECT_EQ(target.type(), Parameter::TYPE_INT);
    EXPECT_EQ(describe(target.value()), "int:4");
    EXPECT_EQ(describe(target.defaultValue()), "int:3");
    EXPECT_EQ(describe(target.minimum()), "int:-10");
    EXPECT_EQ(describe(target.maximum()), "int:10");
    EXPECT_FALSE(target.isVisible());
    EXPECT_TRUE(target.isNormalized() && target.isGroupStart() && target.isGroupCollapsed()
                && target.isReadOnly());
    EXPECT_EQ(target.groupTitle(), "Audio");
    EXPECT_EQ(target.description(), "own help");
    EXPECT_FALSE(target.isNoClamp());
    EXPECT_TRUE(targetRec.log.isEmpty());
    // The callback came along: the copy reports to the source's owner.
    rec.watch(target);
    // Read-only came over with the copy and is lifted before the write.
    target.setReadOnly(false);
    // The copied normalisation does not touch an int: it stays 5 instead of becoming the position
    // (5 + 10) / 20 = 0.75.
    target.setValue(5);
    EXPECT_EQ(rec.log, once("int:5"));
}

namespace {

// Smallest editor that can enter a parameter's editor table. The QWidget base makes the host its
// Qt parent and so its owner, and the IParameterWidget base receives the same host, which is the
// key in the table. Constructing one is enough to be listed, with or without the factory.
class FakeEditor : public QWidget, public IParameterWidget
{
public:
    FakeEditor(QWidget *host, Parameter *p)
        : QWidget(host)
        , IParameterWidget(host, p)
    {
    }
    // Deleting through this pointer destroys the whole editor, since QWidget has a virtual
    // destructor.
    QWidget *widget() override { return this; }
    int widgetType() const override { return 0; }
};

} // namespace

TEST(Parameter, EditorTableFollowsEditorsAndParameterLifetime)
{
    // The hosts outlive the parameter, and they own the editors as Qt children, so an editor can
    // still exist when its parameter is gone.
    QWidget hostA, hostB;
    auto p = std::make_unique<Parameter>(QStringLiteral("X"), Parameter::ChangeCallback());
    Parameter::setEditorFactory([](Parameter *param, QWidget *host) -> IParameterWidget * {
        return new FakeEditor(host, param);
    });
    IParameterWidget *a = p->createWidget(&hostA);
    ASSERT_NE(a, nullptr);
    // A host has one entry, so a second request for it returns the existing editor instead of
    // calling for another.
    EXPECT_EQ(p->createWidget(&hostA), a);
    IParameterWidget *b = p->createWidget(&hostB);
    EXPECT_NE(b, a);
    EXPECT_EQ(p->editors().size(), 2);
    // The factory belongs to the class, not to this parameter, so it is cleared to keep it from
    // reaching other tests.
    Parameter::setEditorFactory({});

    p->setReadOnly(true);
    p->setVisible(false);
    p->syncWidgetStates();
    EXPECT_TRUE(a->isReadOnly());
    // The host is never shown, so isVisible() would be false in any case; isVisibleTo() tells
    // whether the editor itself was hidden.
    EXPECT_FALSE(a->widget()->isVisibleTo(&hostA));

    delete b->widget(); // an editor that goes away leaves the table
    EXPECT_EQ(p->editors().size(), 1);

    // A replaced editor's destruction does not drop its successor.
    auto *older = new FakeEditor(&hostA, p.get());
    // Constructing an editor for an occupied host takes over the entry, although the previous
    // editor is still alive.
    EXPECT_EQ(p->editors().value(&hostA), older);
    delete a->widget();
    // A dying editor may remove the entry only while it is still its own; removal by host alone
    // would drop the newer editor.
    EXPECT_EQ(p->editors().value(&hostA), older);

    // Destroys the parameter through the unique_ptr; this is not Parameter::reset(). The surviving
    // editor must end up with a null parameter instead of a dangling pointer.
    p.reset();
    EXPECT_TRUE(older->isDetached());
    EXPECT_EQ(older->parameter(), nullptr);
}

TEST(Parameter, MenuActionOnlyForBool)
{
    Recorder rec;
    Parameter flag(QStringLiteral("Show grid"), Parameter::TYPE_BOOL, true, true, rec.callback());
    flag.setDescription(QStringLiteral("Shows the grid"));
    rec.watch(flag);
    // Declared after the parameter, so it is destroyed first and takes the action with it while
    // the parameter still exists.
    QObject owner;
    QAction *action = flag.createMenuAction(&owner);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->parent(), &owner);
    EXPECT_EQ(action->text(), "Show grid");
    EXPECT_EQ(action->statusTip(), "Shows the grid");
    EXPECT_TRUE(action->isCheckable());
    EXPECT_TRUE(action->isChecked());
    // Triggering a checkable action flips it, here from checked to unchecked, and the parameter
    // reports that as one ordinary change.
    action->trigger();
    EXPECT_FALSE(flag.toBool());
    EXPECT_EQ(rec.log, once("bool:false"));

    Parameter real(QStringLiteral("Level"), {});
    EXPECT_EQ(real.createMenuAction(&owner), nullptr);
}
