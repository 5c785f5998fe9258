/*
 * Stores a parameter's value and reports its changes to the owner. The numeric and variant setters
 * end in assignAndNotify, which drops an equal value, stores a new one and, unless the type is a
 * trigger or panel, calls onChangeParameter for the callback and then the signal. A value is held
 * either as it is or, in normalized mode, as a position between minimum and maximum; positionOf
 * and valueAt convert between the two. Editors are found by their host widget, and the destructor
 * detaches them.
 */
#include "params/parameter.h"

#include <QAction>
#include <QDataStream>
#include <cmath>
#include <limits>

#include "core/datastream.h"
#include "core/numbers.h"
#include "core/streamcount.h"
#include "core/msglog.h"
#include "params/parameterwidget.h"

namespace {

// A function-local static is built at the first call, so installing a factory does not depend on
// the initialization order of other source files. It is empty until then, and createWidget answers
// null.
Parameter::EditorFactory &editorFactory()
{
    static Parameter::EditorFactory factory;
    return factory;
}

bool isFloating(const QVariant &value)
{
    const int t = value.userType();
    return t == QMetaType::Double || t == QMetaType::Float;
}

} // namespace

Parameter::Parameter()
    : Parameter(QString(), ChangeCallback())
{
    // Only the default is cleared: the value stays at the 0.0 set by the delegated constructor.
    m_defaultValue = QVariant();
}

Parameter::Parameter(const QString &name, ChangeCallback changeCallback)
    : Parameter(name, TYPE_REAL, true, QVariant(0.0), std::move(changeCallback))
{
}

Parameter::Parameter(const QString &name, int type, bool visible, const QVariant &defaultValue,
                     ChangeCallback changeCallback)
    : m_type(type)
    , m_value(defaultValue)
    , m_defaultValue(defaultValue)
    , m_maximum(type == TYPE_STRING ? 100.0 : 1.0)
    , m_minimum(0.0)
    , m_name(name)
    , m_oscName(oscNameFor(name))
    , m_visible(visible)
    , m_changeCallback(std::move(changeCallback))
{
}

Parameter::~Parameter()
{
    // Cuts the connections of this object's signals first, so that nothing done while detaching
    // reaches a slot through them.
    disconnect();
    // Editors outlive us only as detached widgets; detaching removes each one
    // from the table, so walk a copy.
    const EditorTable editors = m_editors;
    for (IParameterWidget *editor : editors)
        editor->detach();
    m_editors.clear();
}

QString Parameter::oscNameFor(const QString &name)
{
    // Every element makes the same few dozen names again: a project of a
    // thousand slices asks this tens of thousands of times while it loads.
    thread_local QHash<QString, QString> known;
    auto it = known.constFind(name);
    if (it != known.constEnd())
        return *it;
    // "Pan / Tilt, deg" becomes "pantilt". A slash has to go because it would split the OSC
    // address.
    QString word = name.section(QLatin1Char(','), 0, 0).toLower();
    word.remove(QLatin1Char(' '));
    word.remove(QLatin1Char('/'));
    word.remove(QLatin1Char('\\'));
    // Bounds the memory of each thread's table: once it is full, a new name is worked out at every
    // call.
    if (known.size() < 4096)
        known.insert(name, word);
    return word;
}

// The key is the pointer, not the text, so the argument must be a literal that lives and stays
// unchanged for the whole run. A reused buffer would answer with the text it held at its first
// call.
QString Parameter::tableName(const char *literal)
{
    thread_local QHash<const char *, QString> made;
    auto it = made.constFind(literal);
    if (it == made.constEnd())
        it = made.insert(literal, QString::fromLatin1(literal));
    return *it;
}

// Only the value is written; load leaves type, default and range as they are.
void Parameter::save(QDataStream &stream) const
{
    writeStoredValue(stream, m_value);
}

void Parameter::writeStoredValue(QDataStream &stream, const QVariant &value)
{
    // The encoding of a QVariant depends on the stream version, so writing and readStored both pin
    // it before they touch a value.
    kovra::pinStreamVersion(stream);
    stream << value;
}

namespace {

// `name` is called only for a log line, so that readers of many values make
// no text for them.
template <typename Name> bool finiteOrRefused(const QVariant &value, const Name &name, const char *where)
{
    // Integers, text and other variants that are not floating pass untested.
    if (!isFloating(value) || std::isfinite(value.toDouble()))
        return true;
    kWarn() << "Parameter" << name() << ":" << where << "refused the non-finite value" << value.toDouble();
    return false;
}

template <typename Name> bool readStored(QDataStream &stream, QVariant &value, const Name &name)
{
    kovra::pinStreamVersion(stream);
    // Reads into a local, because a failing read may already have changed its target and the
    // warnings still print the kept value.
    QVariant loaded;
    if (!kovra::readPlainVariant(stream, loaded)) {
        // Qt sizes some values by a count it reads from the stream: a forged
        // one must not reserve gigabytes.
        if (!kovra::variantFits(stream)) {
            kWarn() << "Parameter" << name() << ": its stored value is damaged, kept" << value;
            return false;
        }
        stream >> loaded;
        if (stream.status() != QDataStream::Ok) {
            kWarn() << "Parameter" << name() << ": its stored value could not be read, kept" << value;
            return false;
        }
    }
    if (!finiteOrRefused(loaded, name, "load"))
        return false;
    value = loaded;
    return true;
}

} // namespace

bool Parameter::readStoredValue(QDataStream &stream, QVariant &value, const char *name)
{
    return readStored(stream, value, [name] { return QLatin1String(name); });
}

void Parameter::load(QDataStream &stream, int version)
{
    Q_UNUSED(version)
    QVariant loaded = m_value;
    // A stored value equal to the current one ends here too, without a notification.
    if (!readStored(stream, loaded, [this]() -> const QString & { return m_name; }) || loaded == m_value)
        return;
    m_value = loaded;
    if (notifiesOnAssign())
        onChangeParameter();
}

int Parameter::type() const
{
    return m_type;
}

// Changes the kind alone: the held value is neither converted nor announced.
void Parameter::setType(int type)
{
    m_type = type;
}

void Parameter::setValue(const QString &text)
{
    const QVariant v(text);
    if (v == m_value)
        return;
    // A file path stays a file path; any other kind given text becomes text.
    if (m_type != TYPE_FILE)
        m_type = TYPE_STRING;
    m_value = v;
    // The type is now file or string, and both notify, so notifiesOnAssign need not be asked.
    onChangeParameter();
}

void Parameter::setValue(bool value)
{
    // The type changes before the assignment because assignAndNotify looks at it: a trigger or
    // panel given a bool becomes a bool and notifies.
    m_type = TYPE_BOOL;
    assignAndNotify(QVariant(value));
}

void Parameter::setValue(double value)
{
    if (!acceptValue(QVariant(value), "setValue"))
        return;
    // The int and bool calls cannot loop: setValue(int) comes back here only for TYPE_REAL, which
    // assigns directly.
    switch (m_type) {
    case TYPE_INT:
    case TYPE_SELECTOR:
    case TYPE_PANEL:
        // Integer kinds keep their kind: the number is rounded into int range.
        setValue(kovra::roundToInt<int>(value));
        return;
    case TYPE_BOOL:
        setValue(value != 0.0);
        return;
    case TYPE_REAL:
        // In normalized mode the position is stored: 50 in a range of 0 to 200 is held as 0.25.
        assignAndNotify(QVariant(m_normalized ? positionOf(value) : value));
        return;
    default:
        assignAndNotify(QVariant(value));
        return;
    }
}

void Parameter::setValue(uint value)
{
    // A real may have to become a position, so it takes the double overload; other kinds store the
    // integer as it is.
    if (m_type == TYPE_REAL) {
        setValue(double(value));
        return;
    }
    assignAndNotify(QVariant(value));
}

void Parameter::setValue(int value)
{
    if (m_type == TYPE_REAL) {
        setValue(double(value));
        return;
    }
    assignAndNotify(QVariant(value));
}

// Stores the variant as given, with no rounding, change of type or conversion to a position. A
// caller setting a normalized parameter this way must pass the position itself.
void Parameter::setValue(const QVariant &value)
{
    if (!acceptValue(value, "setValue"))
        return;
    assignAndNotify(value);
}

// Neither the callback nor valueChange runs, and a refused value leaves the old one in place.
void Parameter::setValueQuiet(const QVariant &value)
{
    if (acceptValue(value, "setValueQuiet"))
        m_value = value;
}

QVariant Parameter::value() const
{
    return m_value;
}

double Parameter::toDouble() const
{
    return m_value.toDouble();
}

int Parameter::toInt() const
{
    return m_value.toInt();
}

uint Parameter::toUInt() const
{
    return m_value.toUInt();
}

bool Parameter::toBool() const
{
    return m_value.toBool();
}

QString Parameter::toString() const
{
    return m_value.toString();
}

QVariant Parameter::defaultValue() const
{
    return m_defaultValue;
}

void Parameter::setDefaultValue(const QVariant &value)
{
    if (acceptValue(value, "setDefaultValue"))
        m_defaultValue = value;
}

// Unlike assignAndNotify this does not compare first, so a parameter already at its default
// notifies again.
void Parameter::reset()
{
    m_value = m_defaultValue;
    if (notifiesOnAssign())
        onChangeParameter();
}

bool Parameter::isNormalized() const
{
    return m_normalized;
}

// The held number is not converted, only read differently: with a range of 0 to 10, a stored 5 has
// the real value 5 before normalizing and 50 after.
void Parameter::setNormalized(bool normalized)
{
    m_normalized = normalized;
}

// The result is not clamped: a value outside the range gives a position below 0 or above 1.
double Parameter::positionOf(double value) const
{
    const double lo = m_minimum.toDouble();
    const double hi = m_maximum.toDouble();
    if (lo < hi)
        return (value - lo) / (hi - lo);
    if (lo == hi)
        return 0.0; // no range to place the value in
    // The range may run backwards: with minimum 10 and maximum 0, the value 7.5 gives 1 - 7.5 / 10
    // = 0.25.
    return 1.0 - (value - hi) / (lo - hi);
}

double Parameter::valueAt(double position) const
{
    const double lo = m_minimum.toDouble();
    const double hi = m_maximum.toDouble();
    if (lo < hi)
        return (hi - lo) * position + lo;
    // The inverse for a backwards range: 0.25 between 10 and 0 gives 10 * 0.75 + 0 = 7.5. With
    // equal bounds the span is zero and the result is that bound.
    return (lo - hi) * (1.0 - position) + hi;
}

double Parameter::normalizedValue() const
{
    const double v = m_value.toDouble();
    return m_normalized ? v : positionOf(v);
}

double Parameter::realValue() const
{
    const double v = m_value.toDouble();
    return m_normalized ? valueAt(v) : v;
}

void Parameter::setNormalizedValue(double position)
{
    // The read-only flag is checked here and in clampValue, not in the setValue overloads.
    if (m_readOnly || !acceptValue(QVariant(position), "setNormalizedValue"))
        return;
    const QVariant v(m_normalized ? position : valueAt(position));
    if (v == m_value)
        return;
    m_value = v;
    onChangeParameter();
}

// The held number stays untouched, even outside the new range, until clampValue runs. A normalized
// parameter therefore changes its real value: position 0.5 means 5 with a maximum of 10 and 10
// with a maximum of 20, from a minimum of 0.
void Parameter::setMaximum(const QVariant &maximum)
{
    if (maximum == m_maximum)
        return;
    m_maximum = maximum;
    emit maximumChanged();
}

QVariant Parameter::maximum() const
{
    return m_maximum;
}

void Parameter::setMinimum(const QVariant &minimum)
{
    if (minimum == m_minimum)
        return;
    m_minimum = minimum;
    emit minimumChanged();
}

QVariant Parameter::minimum() const
{
    return m_minimum;
}

// Gives one editor per host. A new editor is not entered in the table here; that happens through
// addEditor.
IParameterWidget *Parameter::createWidget(QWidget *host)
{
    if (IParameterWidget *existing = m_editors.value(host))
        return existing;
    const EditorFactory &factory = editorFactory();
    return factory ? factory(this, host) : nullptr;
}

IParameterWidget *Parameter::createCustomWidget(QWidget *host)
{
    Q_UNUSED(host)
    return nullptr;
}

QAction *Parameter::createMenuAction(QObject *parent)
{
    if (m_type != TYPE_BOOL)
        return nullptr;
    auto *action = new QAction(m_name, parent);
    action->setStatusTip(m_description);
    action->setCheckable(true);
    // The check mark is taken from the value once. Setting it from code does not emit triggered,
    // so it cannot write back to the parameter.
    action->setChecked(toBool());
    // Through the virtual, so that a proxy forwards the state to its target.
    connect(action, &QAction::triggered, this, [this](bool checked) { setValue(checked); });
    return action;
}

void Parameter::clampValue()
{
    if (m_readOnly)
        return;
    QVariant clamped;
    if (m_type == TYPE_INT) {
        // Ordering the bounds lets a backwards range work: with minimum 10 and maximum 0, a value
        // of 12 becomes 10.
        const int lo = qMin(m_minimum.toInt(), m_maximum.toInt());
        const int hi = qMax(m_minimum.toInt(), m_maximum.toInt());
        const int v = m_value.toInt();
        if (v < lo)
            clamped = lo;
        else if (v > hi)
            clamped = hi;
    } else if (m_type == TYPE_REAL) {
        // A normalized real holds a position, so its bounds are 0 and 1 whatever the range.
        double lo = 0.0;
        double hi = 1.0;
        if (!m_normalized) {
            lo = qMin(m_minimum.toDouble(), m_maximum.toDouble());
            hi = qMax(m_minimum.toDouble(), m_maximum.toDouble());
        }
        const double v = m_value.toDouble();
        if (v < lo)
            clamped = lo;
        else if (v > hi)
            clamped = hi;
    }
    // Still invalid when the value was in range or the type is neither int nor real: nothing is
    // stored or announced.
    if (!clamped.isValid())
        return;
    m_value = clamped;
    onChangeParameter();
}

// Copies without notifying. The callback comes along, so later changes here call the other
// parameter's owner; description, no-clamp flag and editors stay this object's own.
void Parameter::copyFrom(const Parameter &other)
{
    m_changeCallback = other.m_changeCallback;
    m_name = other.m_name;
    m_oscName = other.m_oscName;
    m_type = other.m_type;
    m_value = other.m_value;
    m_defaultValue = other.m_defaultValue;
    m_maximum = other.m_maximum;
    m_minimum = other.m_minimum;
    m_visible = other.m_visible;
    m_normalized = other.m_normalized;
    m_groupStart = other.m_groupStart;
    m_groupCollapsed = other.m_groupCollapsed;
    m_groupTitle = other.m_groupTitle;
    m_readOnly = other.m_readOnly;
}

void Parameter::addEditor(QWidget *host, IParameterWidget *editor)
{
    // Replaces an earlier editor of the same host without detaching it.
    m_editors.insert(host, editor);
}

void Parameter::removeEditor(QWidget *host, IParameterWidget *editor)
{
    // A later editor of the same host may have replaced this one.
    auto it = m_editors.find(host);
    if (it != m_editors.end() && it.value() == editor)
        m_editors.erase(it);
}

// setReadOnly and setVisible only store their flags; this call passes them on to the editors.
void Parameter::syncWidgetStates()
{
    for (IParameterWidget *editor : qAsConst(m_editors)) {
        editor->setReadOnly(m_readOnly);
        editor->setVisible(m_visible);
    }
}

void Parameter::setEditorFactory(EditorFactory factory)
{
    editorFactory() = std::move(factory);
}

void Parameter::onChangeParameter()
{
    // Blocking signals would silence only valueChange by itself; this check silences the callback
    // as well.
    if (signalsBlocked())
        return;
    if (m_changeCallback) {
        // The callback may set the value again, so it gets a copy that cannot change under it.
        const QVariant current = m_value;
        m_changeCallback(current);
    }
    emit valueChange();
}

void Parameter::assignAndNotify(const QVariant &value)
{
    // This also ends feedback: a listener that sets the same value again causes no second round.
    if (value == m_value)
        return;
    m_value = value;
    if (notifiesOnAssign())
        onChangeParameter();
}

bool Parameter::notifiesOnAssign() const
{
    return m_type != TYPE_TRIGGER && m_type != TYPE_PANEL;
}

bool Parameter::acceptValue(const QVariant &value, const char *where) const
{
    return finiteOrRefused(value, [this]() -> const QString & { return m_name; }, where);
}
