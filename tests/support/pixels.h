#pragma once
// Colour checks for frames read back from GL.
#include <QColor>
#include <algorithm>
#include <cstdlib>

namespace kovra::test {

inline bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline int brightness(const QColor &c)
{
    return std::max({c.red(), c.green(), c.blue()});
}

} // namespace kovra::test
