/*
 * Turns milliseconds into ruler labels by division that cuts off and does not round; hours are not
 * wrapped at 24.
 */
#include "params/widgets/timelinemovie.h"

namespace {

constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;

QString two(qint64 v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatTimecode(qint64 ms, double frameRate, bool seconds, bool fractions)
{
    const qint64 h = ms / kHour;
    const qint64 m = ms / kMinute % 60;
    const qint64 s = ms / kSecond % 60;
    if (!seconds)
        return QStringLiteral("%1:%2").arg(two(h), two(m));
    if (!fractions)
        return QStringLiteral("%1:%2:%3").arg(two(h), two(m), two(s));
    // At 25 frames a second, 3661500 ms leaves 500 ms, and 500 * 25 / 1000 = 12.5 is cut to 12:
    // "01:01:01/12".
    const qint64 frame = qint64(double(ms % kSecond) * frameRate / 1000.0);
    return QStringLiteral("%1:%2:%3/%4").arg(two(h), two(m), two(s), two(frame));
}
