#pragma once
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

} // namespace kovra
