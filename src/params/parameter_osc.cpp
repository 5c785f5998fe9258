// OSC access of parameters: values by address, colour components, help lines.
#include <QColor>
#include <QMetaObject>
#include <cmath>
#include <limits>

#include "core/numbers.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"

namespace {

// Judged by the stored type, not by the number: a double 1.0 is a full colour channel (255), an
// integer 1 is just 1.
bool isFloating(const QVariant &value)
{
    const int t = value.userType();
    return t == QMetaType::Double || t == QMetaType::Float;
}

// An OSC number as an int within [lo, hi], without overflowing on the way.
int boundedInt(const QVariant &value, int lo, int hi)
{
    if (isFloating(value))
        return qBound(lo, kovra::roundToInt<int>(value.toDouble(), lo), hi);
    return qBound(lo, kovra::variantToInt<int>(value), hi);
}

// One channel byte: a floating value is a fraction of 255 (truncated), any
// other an integer; only the low 8 bits count.
int channelByte(const QVariant &value)
{
    // 0.5 gives 127 (127.5 truncated), 1.0 gives 255, and 2.0 gives 510, which wraps to 254.
    // fmod() keeps the number small enough for the integer conversion, and the mask turns a
    // negative rest into its low byte: -1.0 gives -255, then 1.
    if (isFloating(value)) {
        // NaN and infinities give NaN here, and 0 below.
        const double scaled = std::fmod(std::trunc(value.toDouble() * 255.0), 256.0);
        return int(kovra::clampToInt<qint64>(scaled)) & 0xFF;
    }
    return int(value.toLongLong() & 0xFF);
}

// Each argument must already lie in 0..255, since nothing is masked here and a larger one would
// spill into its neighbour. The casts come before the shifts because 255 << 24 overflows an int.
quint32 packArgb(int alpha, int red, int green, int blue)
{
    return (quint32(alpha) << 24) | (quint32(red) << 16) | (quint32(green) << 8) | quint32(blue);
}

} // namespace

quint32 colourWord(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QColor:
        return qvariant_cast<QColor>(value).rgba();
    // Signed integers keep their low 32 bits instead of being limited to the range, so an opaque
    // colour sent as a negative int survives: -1 gives 0xFFFFFFFF.
    case QMetaType::Int:
    case QMetaType::LongLong:
        return quint32(value.toLongLong());
    default:
        return kovra::variantToInt<quint32>(value);
    }
}

// Splits at the first slash: "fill/r" needs the OSC name "fill" and passes "r" on as the
// component. True means that the name matched and arguments were present, not that the value was
// accepted, because the check happens later in the queued call. Without arguments the answer is
// false, even for a trigger.
bool Parameter::parseOSCCommand(const QString &command, const QList<QVariant> &arguments)
{
    const int slash = command.indexOf(QLatin1Char('/'));
    const QString head = slash < 0 ? command : command.left(slash);
    if (arguments.isEmpty() || head != m_oscName)
        return false;
    // Applied on a later pass of the event loop; a parameter destroyed in the
    // meantime drops the call.
    if (slash >= 0) {
        // Copied for the lambda, since the caller's command and argument list may be gone when it
        // runs.
        const QString tail = command.mid(slash + 1);
        const QVariant first = arguments.first();
        QMetaObject::invokeMethod(
            this, [this, tail, first]() { applyOSCValue(tail, first); }, Qt::QueuedConnection);
    } else {
        // QList::value() answers an invalid QVariant past the end, which tells
        // applyOSCColorValues() that a channel was not sent.
        const QVariant values[4] = {arguments.value(0), arguments.value(1), arguments.value(2),
                                    arguments.value(3)};
        QMetaObject::invokeMethod(
            this,
            [this, a = values[0], b = values[1], c = values[2], d = values[3]]() {
                applyOSCValues(a, b, c, d);
            },
            Qt::QueuedConnection);
    }
    return true;
}

// Checks one value, converts it to the kind that type() reports and stores it. The component
// matters for colours only.
void Parameter::applyOSCValue(const QString &component, const QVariant &value)
{
    if (!acceptValue(value, "OSC"))
        return;
    // Values are clamped before they are stored, so the owner hears of one
    // change, with the value that stays.
    const bool clamp = !m_noClamp;
    switch (type()) {
    case TYPE_REAL: {
        double x = value.toDouble();
        if (clamp) {
            const double lo = minimum().toDouble();
            const double hi = maximum().toDouble();
            // The limits are put in order first because qBound() needs that: with minimum 10 and
            // maximum 0, an incoming 12 becomes 10.
            x = qBound(qMin(lo, hi), x, qMax(lo, hi));
        }
        setValue(x);
        break;
    }
    case TYPE_INT: {
        int lo = std::numeric_limits<int>::min();
        int hi = std::numeric_limits<int>::max();
        if (clamp) {
            lo = qMin(minimum().toInt(), maximum().toInt());
            hi = qMax(minimum().toInt(), maximum().toInt());
        }
        setValue(boundedInt(value, lo, hi));
        break;
    }
    case TYPE_SELECTOR: {
        int lo = std::numeric_limits<int>::min();
        int hi = std::numeric_limits<int>::max();
        // An index outside the cases names nothing, whatever the clamp flag.
        const auto *selector = qobject_cast<const SelectorParameter *>(this);
        // With three cases, 7 becomes 2 and -1 becomes 0. An empty list leaves the index
        // unlimited.
        if (selector && !selector->caseList().isEmpty()) {
            lo = 0;
            hi = selector->caseList().size() - 1;
        }
        setValue(boundedInt(value, lo, hi));
        break;
    }
    case TYPE_BOOL:
        setValue(value.toBool());
        break;
    case TYPE_FILE:
    case TYPE_STRING:
        setValue(value.toString());
        break;
    case TYPE_COLOR:
        applyOSCColorComponent(component, value);
        break;
    // A trigger has nothing to store, so the value is dropped and only onChangeParameter() runs.
    case TYPE_TRIGGER:
        onChangeParameter();
        break;
    case TYPE_PANEL:
        setValue(boundedInt(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        onChangeParameter();
        break;
    default:
        break;
    }
}

// Reads the current colour, replaces one component and writes the whole word back, so components
// sent one after another add up. Only the first letter counts, in lower case; with any other
// letter, or none, the word is written back as it was.
void Parameter::applyOSCColorComponent(const QString &component, const QVariant &value)
{
    quint32 w = colourWord(this->value());
    const int c = channelByte(value);
    const QChar letter = component.isEmpty() ? QChar() : component.at(0);
    if (letter == QLatin1Char('r')) {
        w = (w & 0xFF00FFFFu) | (quint32(c) << 16);
    } else if (letter == QLatin1Char('g')) {
        w = (w & 0xFFFF00FFu) | (quint32(c) << 8);
    } else if (letter == QLatin1Char('b')) {
        w = (w & 0xFFFFFF00u) | quint32(c);
    } else if (letter == QLatin1Char('a')) {
        w = (w & 0x00FFFFFFu) | (quint32(c) << 24);
    } else if (letter == QLatin1Char('h') || letter == QLatin1Char('s')
               || letter == QLatin1Char('l')) {
        // Hue, saturation and lightness have no bits of their own in the word, so it goes through
        // HSL and back, with alpha carried along.
        QColor colour = QColor::fromRgba(w).toHsl();
        int hue = qMax(colour.hslHue(), 0); // achromatic colours answer -1
        int saturation = colour.hslSaturation();
        int lightness = colour.lightness();
        // The byte is spread over the colour circle: 128 gives 128 * 360 / 255 = 180 degrees.
        if (letter == QLatin1Char('h'))
            hue = c * 360 / 255;
        else if (letter == QLatin1Char('s'))
            saturation = c;
        else
            lightness = c;
        colour.setHsl(hue, saturation, lightness, colour.alpha());
        w = colour.rgba();
    }
    setValue(uint(w));
}

void Parameter::applyOSCValues(const QVariant &first, const QVariant &second,
                               const QVariant &third, const QVariant &fourth)
{
    if (type() == TYPE_COLOR)
        applyOSCColorValues(first, second, third, fourth);
    else
        applyOSCValue(QString(), first);
}

// The type of the first argument decides how all of them are read: 1.0, 0.5, 0 gives 0xFFFF7F00,
// while 255, 128, 0 gives 0xFFFF8000. A missing alpha means opaque, and a missing blue counts as
// 0.
void Parameter::applyOSCColorValues(const QVariant &first, const QVariant &second,
                                    const QVariant &third, const QVariant &fourth)
{
    // All four are checked before anything is built, so one refusal leaves the colour untouched.
    for (const QVariant *v : {&first, &second, &third, &fourth})
        if (!acceptValue(*v, "OSC"))
            return;
    quint32 w;
    if (isFloating(first)) {
        // Fractions of 255 for every channel, whatever types the later ones have.
        auto fraction = [](const QVariant &v) { return channelByte(QVariant(v.toDouble())); };
        w = packArgb(fourth.isValid() ? fraction(fourth) : 255, fraction(first), fraction(second),
                     fraction(third));
    } else if (!second.isValid()) {
        w = colourWord(first); // one packed ARGB word
    } else {
        auto byte = [](const QVariant &v) { return int(v.toLongLong() & 0xFF); };
        w = packArgb(fourth.isValid() ? byte(fourth) : 255, byte(first), byte(second), byte(third));
    }
    setValue(uint(w));
}

// Triggers and panels get UnknownType, for which codesForMetaType() has no argument codes.
int Parameter::valueMetaType() const
{
    switch (type()) {
    case TYPE_REAL:
        return QMetaType::Double;
    case TYPE_INT:
    case TYPE_SELECTOR:
        return QMetaType::Int;
    case TYPE_BOOL:
        return QMetaType::Bool;
    case TYPE_FILE:
    case TYPE_STRING:
        return QMetaType::QString;
    case TYPE_COLOR:
        return QMetaType::QColor;
    default:
        return QMetaType::UnknownType;
    }
}

// arg() replaces numbered markers only, so %ADDR% stays in the result as a placeholder. Selectors,
// panels and other kinds without a case get an empty text.
QString Parameter::oscHelpText(const QString &component, const QString &description) const
{
    const QString text = description.isEmpty() ? m_description : description;
    const QString lo = QString::number(minimum().toDouble());
    const QString hi = QString::number(maximum().toDouble());
    // One arg() call, so that a "%" in the description is never substituted.
    switch (type()) {
    case TYPE_REAL:
        if (isNormalized())
            return QStringLiteral("<b>%ADDR% f</b>, %1 where f from [0.0:1.0]").arg(text);
        return QStringLiteral("<b>%ADDR% f</b>, %1 where f from [%2:%3]").arg(text, lo, hi);
    case TYPE_INT:
        return QStringLiteral("<b>%ADDR% i</b>, %1 where i from [%2:%3]").arg(text, lo, hi);
    case TYPE_BOOL:
        return QStringLiteral("<b>%ADDR% i</b>, %1 where i from [0 - false, 1 - true, -1 - toggle]")
            .arg(text);
    case TYPE_FILE:
    case TYPE_STRING:
        return QStringLiteral("<b>%ADDR% s</b>, %1 [string]").arg(text);
    case TYPE_COLOR:
        if (!component.isEmpty())
            return QStringLiteral("<b>%ADDR% f</b>, where f from 0.0 to 1.0. %1").arg(text);
        return QStringLiteral("<b>%ADDR% f f f f</b> - equal to r,g,b,a values, where each value "
                              "from 0.0 to 1.0. %1")
            .arg(text);
    case TYPE_TRIGGER:
        return QStringLiteral("<b>%ADDR%</b>, %1 [w/o parameters, just trigger]").arg(text);
    default:
        return QString();
    }
}
