// One line a second per source, the count of what was held back, and a
// bounded table of sources under a flood of new ones.
#include "core/lograte.h"

#include <gtest/gtest.h>

using namespace kovra;

namespace {

struct Step
{
    qint64 atMs;
    const char *source;
    bool allowed;
    int dropped; // reported with an allowed line
};

// Plays the steps on a limiter of one line a second per source and
// `linesInAll` a second in all (0: no such cap).
template <size_t N>
void play(int linesInAll, const Step (&steps)[N])
{
    qint64 now = 0;
    LogRate rate(1000, 256, [&] { return now * 1000; }, linesInAll);
    for (const Step &s : steps) {
        SCOPED_TRACE(std::to_string(s.atMs) + " " + s.source);
        now = s.atMs;
        int dropped = -1;
        EXPECT_EQ(rate.allow(QString::fromLatin1(s.source), &dropped), s.allowed);
        if (s.allowed)
            EXPECT_EQ(dropped, s.dropped);
    }
}

} // namespace

TEST(LogRate, OneLineASecondPerSource)
{
    const Step steps[] = {
        {0, "a", true, 0},     {10, "a", false, 0},  {20, "b", true, 0},  {999, "a", false, 0},
        {1000, "a", true, 2},  {1001, "b", false, 0}, {1500, "b", true, 1}, {5000, "a", true, 0},
        {5000, "a", false, 0}, {6000, "a", true, 1},
    };
    play(0, steps);
}

TEST(LogRate, AFloodOfNewSourcesSharesOneEntryOnceTheTableIsFull)
{
    qint64 now = 0;
    LogRate rate(1000, 4, [&] { return now * 1000; });
    int allowed = 0;
    for (int i = 0; i < 10000; ++i)
        allowed += rate.allow(QStringLiteral("sender %1").arg(i)) ? 1 : 0;
    // Four sources of their own, then one line for all the others.
    EXPECT_EQ(allowed, 5);
    // A source that had its line still waits out its second.
    EXPECT_FALSE(rate.allow(QStringLiteral("sender 0")));
    // A second later the old entries make room again.
    now = 1000;
    EXPECT_TRUE(rate.allow(QStringLiteral("sender 20000")));
    EXPECT_TRUE(rate.allow(QStringLiteral("sender 0")));
}

// Lines held back come due once their interval is over, each key once; a key
// quiet for a whole interval leaves the table.
TEST(LogRate, HeldBackLinesComeDueForASummary)
{
    qint64 now = 0;
    LogRate rate(1000, 256, [&] { return now * 1000; });
    for (int i = 0; i < 3; ++i)
        rate.allow(QStringLiteral("x"));
    rate.allow(QStringLiteral("y"));
    EXPECT_TRUE(rate.takeDue().isEmpty()) << "nothing is due within the interval";
    now = 1000;
    const QHash<QString, int> due = rate.takeDue();
    EXPECT_EQ(due, (QHash<QString, int>{{QStringLiteral("x"), 2}}));
    now = 1500;
    EXPECT_TRUE(rate.takeDue().isEmpty()) << "taken once";
    int held = -1;
    EXPECT_FALSE(rate.allow(QStringLiteral("x"), &held)) << "the summary counts as its line";
    now = 2500;
    EXPECT_TRUE(rate.allow(QStringLiteral("x"), &held));
    EXPECT_EQ(held, 1);
}

// With a cap in all, a few lines pass per interval whoever sends; a sender
// refused by the cap gets its line, with the count, once the cap allows.
TEST(LogRate, AFewLinesPerIntervalInAll)
{
    const Step steps[] = {
        {0, "a", true, 0},     {10, "a", false, 0},   {999, "a", false, 0},  {1000, "a", true, 2},
        {1001, "b", true, 0},  {1002, "c", true, 0},  {1003, "d", true, 0},  {1004, "e", false, 0},
        {1500, "e", false, 0}, {2000, "e", true, 2},  {2001, "d", false, 0}, {2002, "f", true, 0},
    };
    play(4, steps);
}
