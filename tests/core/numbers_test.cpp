// Outside numbers to integers, and the one-line-per-interval log limiter.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/lograte.h"
#include "core/numbers.h"

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double k2p31 = 2147483648.0;
// Powers of two are exact as doubles, but 2^63 - 1 is not and rounds up to 2^63. So this is the
// first double too large for a qint64, while -2^63 still fits.
constexpr double k2p63 = 9223372036854775808.0;
} // namespace

// Every value lands inside the target's range; the limits themselves are
// kept, one step past them is clamped, and NaN gives the fallback.
TEST(ClampToInt, ExtremeValuesStayInRange)
{
    // Each value is tried on four targets. Fractions are cut toward zero, so -0.9 gives 0 and -2.9
    // gives -2, while unsigned targets stop at 0. 2^31 shows the limits apart: int is held at its
    // maximum, quint32 keeps the value and quint16 stops at 65535.
    const struct
    {
        double value;
        int asInt;
        qint64 asInt64;
        quint16 asPort;
        quint32 asUnsigned;
    } cases[] = {
        {0.0, 0, 0, 0, 0},
        {-0.9, 0, 0, 0, 0},
        {2.9, 2, 2, 2, 2},
        {-2.9, -2, -2, 0, 0},
        {65535.5, 65535, 65535, 65535, 65535},
        {65536.0, 65536, 65536, 65535, 65536},
        {k2p31 - 1, INT32_MAX, INT64_C(2147483647), 65535, 2147483647u},
        {k2p31, INT32_MAX, INT64_C(2147483648), 65535, 2147483648u},
        {-k2p31, INT32_MIN, INT64_C(-2147483648), 0, 0},
        {-k2p31 - 1, INT32_MIN, INT64_C(-2147483649), 0, 0},
        {4294967296.0, INT32_MAX, INT64_C(4294967296), 65535, UINT32_MAX},
        {1e18, INT32_MAX, INT64_C(1000000000000000000), 65535, UINT32_MAX},
        {-1e18, INT32_MIN, INT64_C(-1000000000000000000), 0, 0},
        {k2p63, INT32_MAX, INT64_MAX, 65535, UINT32_MAX},
        {-k2p63, INT32_MIN, INT64_MIN, 0, 0},
        {1e300, INT32_MAX, INT64_MAX, 65535, UINT32_MAX},
        {kInf, INT32_MAX, INT64_MAX, 65535, UINT32_MAX},
        {-kInf, INT32_MIN, INT64_MIN, 0, 0},
        {kNaN, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(kovra::clampToInt<int>(c.value), c.asInt);
        EXPECT_EQ(kovra::clampToInt<qint64>(c.value), c.asInt64);
        EXPECT_EQ(kovra::clampToInt<quint16>(c.value), c.asPort);
        EXPECT_EQ(kovra::clampToInt<quint32>(c.value), c.asUnsigned);
    }
    // The table used the default fallback of 0; here the caller picks its own.
    EXPECT_EQ(kovra::clampToInt<int>(kNaN, -1), -1);
    // The largest double below 2^63 is still a qint64.
    const double below = std::nextafter(k2p63, 0.0);
    // Doubles just under 2^63 are 1024 apart, so this one is 2^63 - 1024 and must come through
    // unchanged, not be raised to the maximum.
    EXPECT_EQ(kovra::clampToInt<qint64>(below), qint64(below));
}

TEST(ClampToInt, RoundingForm)
{
    // Halves round away from zero. The limit has to be applied after rounding: 2^31 - 0.5 is below
    // 2^31 but rounds up to it, one past the largest int.
    const struct
    {
        double value;
        int rounded;
    } cases[] = {{2.5, 3}, {-2.5, -3}, {2.49, 2}, {k2p31 - 0.5, INT32_MAX}, {-k2p31 - 0.5, INT32_MIN},
                 {kInf, INT32_MAX}, {kNaN, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(kovra::roundToInt<int>(c.value), c.rounded) << c.value;
}

// Numbers in variants as stored files and datagrams bring them: every kind
// lands in range, text converts as Qt converts it, NaN is not a number.
TEST(ClampToInt, VariantsOfEveryKind)
{
    // Integers are limited too, not cut to their low bits: 2^32 + 1 cast to int would typically
    // give 1. A limited value still counts as ok; only NaN, an empty variant and text that is not
    // an integer do not. So the text "1e300" gives 0, while a huge double gives the maximum.
    const struct
    {
        const char *what;
        QVariant value;
        int asInt;
        quint16 asPort;
        bool ok;
    } cases[] = {
        {"int", QVariant(7), 7, 7, true},
        {"negative int", QVariant(-7), -7, 0, true},
        {"double", QVariant(7.9), 7, 7, true},
        {"huge double", QVariant(1e18), INT32_MAX, 65535, true},
        {"huge negative double", QVariant(-1e18), INT32_MIN, 0, true},
        {"NaN", QVariant(kNaN), 0, 0, false},
        {"infinity", QVariant(kInf), INT32_MAX, 65535, true},
        {"float", QVariant(float(3.5e38f)), INT32_MAX, 65535, true},
        {"2^32 + 1 as int64", QVariant(qlonglong(4294967297LL)), INT32_MAX, 65535, true},
        {"-2^32 + 1 as int64", QVariant(qlonglong(-4294967295LL)), INT32_MIN, 0, true},
        {"largest uint64", QVariant(qulonglong(~0ULL)), INT32_MAX, 65535, true},
        {"uint", QVariant(uint(4000000000u)), INT32_MAX, 65535, true},
        {"integer text", QVariant(QStringLiteral("42")), 42, 42, true},
        {"number text that is not an integer", QVariant(QStringLiteral("1e300")), 0, 0, false},
        {"flag", QVariant(true), 1, 1, true},
        {"nothing", QVariant(), 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of what is expected, so a call that never writes the flag fails
        // the check.
        bool ok = !c.ok;
        EXPECT_EQ(kovra::variantToInt<int>(c.value, &ok), c.asInt);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(kovra::variantToInt<quint16>(c.value), c.asPort);
    }
    // Read as signed, the largest uint64 would be -1; it must become the largest qint64 instead.
    // The smallest qint64 is already in range and stays exact.
    EXPECT_EQ(kovra::variantToInt<qint64>(QVariant(qulonglong(~0ULL))), INT64_MAX);
    EXPECT_EQ(kovra::variantToInt<qint64>(QVariant(qlonglong(INT64_MIN))), INT64_MIN);
}

