#pragma once
#include <QVariant>
#include <cmath>
#include <limits>
#include <type_traits>

namespace kovra {

// A floating value from outside (OSC, MIDI, network, files) as an integer of
// type Int: truncated toward zero and clamped to Int's range first, since a
// conversion of a value outside it is undefined behaviour. NaN gives `nan`.
template <typename Int>
inline Int clampToInt(double value, Int nan = 0)
{
    static_assert(std::is_integral<Int>::value, "an integer type");
    if (std::isnan(value))
        return nan;
    // Powers of two, so both limits are exact doubles.
    const double above = std::ldexp(1.0, std::numeric_limits<Int>::digits);
    const double below = std::is_signed<Int>::value ? -above : 0.0;
    if (value >= above)
        return std::numeric_limits<Int>::max();
    if (value <= below)
        return std::numeric_limits<Int>::min();
    return Int(value);
}

// The same, rounded to the nearest integer (halves away from zero) first.
template <typename Int>
inline Int roundToInt(double value, Int nan = 0)
{
    return clampToInt<Int>(std::round(value), nan);
}

// A number held in a QVariant from outside as Int: a floating one as
// clampToInt gives it, a wider integer bounded to Int's range, anything else
// (text, flags) as QVariant converts it. `ok` as QVariant's own conversion
// sets it, and false for NaN.
template <typename Int>
inline Int variantToInt(const QVariant &value, bool *ok = nullptr)
{
    constexpr Int lowest = std::numeric_limits<Int>::min();
    constexpr Int highest = std::numeric_limits<Int>::max();
    const int type = value.userType();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double d = value.toDouble();
        if (ok)
            *ok = !std::isnan(d);
        return clampToInt<Int>(d);
    }
    if (type == QMetaType::ULongLong) {
        const qulonglong u = value.toULongLong(ok);
        return u > qulonglong(highest) ? highest : Int(u);
    }
    const qlonglong v = value.toLongLong(ok);
    if (v < 0 && (!std::is_signed<Int>::value || v < qlonglong(lowest)))
        return lowest;
    if (v > 0 && qulonglong(v) > qulonglong(highest))
        return highest;
    return Int(v);
}

} // namespace kovra
