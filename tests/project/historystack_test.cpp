#include <gtest/gtest.h>
#include <QSignalSpy>

#include "project/historystack.h"

namespace {

struct Clocked : ::testing::Test
{
    qint64 now = 1000000;
    HistoryStack stack{nullptr, [this] { return now; }};
    QByteArray state(int n, char fill = 'a', int size = 64)
    {
        QByteArray s(size, fill);
        s[0] = char(n);
        return s;
    }
};

} // namespace

TEST_F(Clocked, FullDeltaAndEqualStates)
{
    EXPECT_TRUE(stack.addState(state(1)));
    EXPECT_FALSE(stack.items()[0].delta);
    now += 500;
    EXPECT_TRUE(stack.addState(state(2)));
    EXPECT_TRUE(stack.items()[1].delta);
    now += 500;
    const qint64 total = stack.totalSize();
    EXPECT_FALSE(stack.addState(state(2))); // equal: nothing stored
    EXPECT_EQ(stack.count(), 2);
    EXPECT_EQ(stack.totalSize(), total);
    now += 500;
    EXPECT_TRUE(stack.addState(state(3, 'b', 80))); // other length: full
    EXPECT_FALSE(stack.items()[2].delta);
    EXPECT_EQ(stack.stateAt(1), state(2));
}

// A burst at 0, 100, 300 and 900 ms (with timer ticks between): the first is
// stored at once, the next two collapse into the last of them, which the
// timer stores once the edits paused; 900 ms comes too soon after that point
// and waits for its own tick.
TEST_F(Clocked, BurstCollapses)
{
    QSignalSpy stored(&stack, &HistoryStack::stateStored);
    const qint64 base = now;
    struct Step
    {
        qint64 at;
        int state; // 0: a timer tick
        bool storedNow;
    } steps[] = {
        {0, 1, true}, {100, 2, false}, {300, 3, false}, {600, 0, false},
        {711, 0, true}, {900, 4, false}, {1200, 0, false}, {1320, 0, true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at);
        now = base + s.at;
        const int before = stored.count();
        if (s.state)
            EXPECT_EQ(stack.addState(state(s.state)), s.storedNow);
        else
            stack.timerTick();
        EXPECT_EQ(stored.count() - before, s.storedNow ? 1 : 0);
    }
    ASSERT_EQ(stack.count(), 3);
    EXPECT_EQ(stack.stateAt(0), state(1));
    EXPECT_EQ(stack.stateAt(1), state(3));
    EXPECT_EQ(stack.stateAt(2), state(4));
    EXPECT_FALSE(stack.hasPendingState());
}

// A demand that comes exactly when the burst ends is stored at once, before
// the timer saw the pause: the parked older state is dropped, not stored on
// top of it.
TEST_F(Clocked, DirectStoreDropsTheParkedState)
{
    const qint64 base = now;
    EXPECT_TRUE(stack.addState(state(1)));
    now = base + 100;
    EXPECT_FALSE(stack.addState(state(2)));
    now = base + 100 + HistoryStack::kBurstMs;
    EXPECT_TRUE(stack.addState(state(3)));
    EXPECT_FALSE(stack.hasPendingState());
    now += 1000;
    stack.timerTick();
    ASSERT_EQ(stack.count(), 2);
    EXPECT_EQ(stack.stateAt(1), state(3));
}

TEST_F(Clocked, UndoRedoAndTruncation)
{
    EXPECT_TRUE(stack.undo().isEmpty());
    EXPECT_TRUE(stack.redo().isEmpty());
    for (int i = 1; i <= 4; ++i) {
        now += 1000;
        stack.addState(state(i));
    }
    EXPECT_EQ(stack.undo(), state(3));
    EXPECT_EQ(stack.undo(), state(2));
    EXPECT_EQ(stack.redo(), state(3));
    EXPECT_EQ(stack.undo(), state(2));
    const qint64 twoNewer = stack.items()[2].data.size() + stack.items()[3].data.size();
    const qint64 total = stack.totalSize();
    now += 1000;
    ASSERT_TRUE(stack.addState(state(9)));
    EXPECT_EQ(stack.count(), 3);
    EXPECT_EQ(stack.totalSize(), total - twoNewer + stack.items()[2].data.size());
    EXPECT_TRUE(stack.redo().isEmpty());
    stack.undo();
    stack.undo();
    EXPECT_EQ(stack.undo(), state(1)); // point 0 again
    EXPECT_EQ(stack.currentIndex(), 0);
}

// What an edit's suspension holds back comes as one demand when it ends.
TEST_F(Clocked, SuspendedStoresNothingAndDemandsOnceWhenResumed)
{
    QSignalSpy demands(&stack, &HistoryStack::addStateDemand);
    stack.setSuspended(true);
    HistoryStack::demandState();
    HistoryStack::demandState();
    EXPECT_EQ(demands.count(), 0);
    EXPECT_FALSE(stack.addState(state(1)));
    EXPECT_FALSE(stack.hasPendingState());
    EXPECT_EQ(stack.count(), 0);
    stack.setSuspended(false);
    EXPECT_EQ(demands.count(), 1);
    HistoryStack::demandState();
    EXPECT_EQ(demands.count(), 2);

    // A suspension that held nothing back ends without a demand.
    stack.setSuspended(true);
    stack.setSuspended(false);
    EXPECT_EQ(demands.count(), 2);
}

// A restore's quiet time and a drag's suspension are held apart: the quiet
// time ending under a drag leaves the drag suspended; a drag pressed in the
// quiet time ends it at its release, a hover does not; an earlier
// restore's end leaves a later restore's quiet time running.
TEST_F(Clocked, RestoreQuietTimeAndDragSuspensionAreApart)
{
    QSignalSpy demands(&stack, &HistoryStack::addStateDemand);
    const auto runTimers = [] { QCoreApplication::processEvents(); };

    stack.beginRestoreQuiet();
    HistoryStack::demandState(); // the restore's own: dropped for good
    stack.setSuspended(false);   // a hover
    EXPECT_TRUE(stack.restoreQuietActive());
    stack.setSuspended(true); // a press during the quiet time
    HistoryStack::demandState();
    stack.endRestoreQuietAfter(0);
    runTimers();
    EXPECT_FALSE(stack.restoreQuietActive());
    EXPECT_TRUE(stack.isSuspended()) << "the quiet time's end resumed the drag";
    EXPECT_EQ(demands.count(), 0);
    HistoryStack::demandState(); // the drag's own, after the quiet time
    EXPECT_FALSE(stack.addState(state(1)));
    EXPECT_EQ(demands.count(), 0);
    stack.setSuspended(false); // the release: the drag's held demand
    EXPECT_EQ(demands.count(), 1);

    stack.beginRestoreQuiet();
    stack.endRestoreQuietAfter(60000);
    stack.setSuspended(true);
    HistoryStack::demandState(); // in the quiet time: not held
    stack.setSuspended(false);   // the release ends the quiet time
    EXPECT_FALSE(stack.isSuspended());
    EXPECT_EQ(demands.count(), 1) << "a quiet time's demand came back";
    HistoryStack::demandState();
    EXPECT_EQ(demands.count(), 2);

    stack.beginRestoreQuiet();
    stack.endRestoreQuietAfter(0);
    stack.beginRestoreQuiet(); // a second restore before the first one's end
    runTimers();
    EXPECT_TRUE(stack.restoreQuietActive());
    stack.endRestoreQuietAfter(0);
    runTimers();
    EXPECT_FALSE(stack.isSuspended());
}

TEST_F(Clocked, ClockGoingBackwardsCountsAsAPause)
{
    EXPECT_TRUE(stack.addState(state(1)));
    now -= 5000;
    EXPECT_TRUE(stack.addState(state(2)));
}

// Every state reads back equal in a long session, while delta chains stay
// short and the number of points stays capped.
TEST_F(Clocked, LongSessionStaysBounded)
{
    QList<QByteArray> states;
    for (int i = 0; i < HistoryStack::kMaxPoints + 50; ++i) {
        now += 1000;
        QByteArray s = state(i % 250, 'x', 256);
        s[1 + i % 200] = char(i);
        s[255] = char(i / 256);
        ASSERT_TRUE(stack.addState(s));
        states.append(s);
    }
    EXPECT_EQ(stack.count(), HistoryStack::kMaxPoints);
    int chain = 0, longest = 0;
    for (const HistoryItem &item : stack.items()) {
        chain = item.delta ? chain + 1 : 0;
        longest = qMax(longest, chain);
    }
    EXPECT_FALSE(stack.items()[0].delta);
    EXPECT_LT(longest, HistoryStack::kFullEvery);
    const int dropped = states.size() - stack.count();
    for (int i = 0; i < stack.count(); ++i)
        ASSERT_EQ(stack.stateAt(i), states[dropped + i]) << i;
    qint64 sum = 0;
    for (const HistoryItem &item : stack.items())
        sum += item.data.size();
    EXPECT_EQ(sum, stack.totalSize());
}

TEST_F(Clocked, RestartWithGivesABasePoint)
{
    stack.addState(state(1));
    now += 1000;
    stack.addState(state(2));
    stack.restartWith(state(7));
    EXPECT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.currentIndex(), 0);
    EXPECT_EQ(stack.undo(), state(7));
}

// The base point a restart leaves uncompressed reads the same before and
// after it is compressed, by a tick or by the next point, and the total
// follows what is held.
TEST_F(Clocked, RestartedBaseIsCompressedLater)
{
    const QByteArray base = state(7, 'z', 4096);
    QByteArray next = base;
    next[100] = 'y';
    for (const bool byTick : {true, false}) {
        SCOPED_TRACE(byTick ? "by a tick" : "by the next point");
        stack.restartWith(base);
        ASSERT_EQ(stack.count(), 1);
        EXPECT_FALSE(stack.items()[0].packed);
        EXPECT_EQ(stack.totalSize(), base.size());
        EXPECT_EQ(stack.stateAt(0), base);
        now += 1000;
        if (byTick) {
            stack.timerTick();
            EXPECT_EQ(stack.count(), 1);
        } else {
            ASSERT_TRUE(stack.addState(next));
            EXPECT_TRUE(stack.items()[1].delta);
            EXPECT_EQ(stack.stateAt(1), next);
        }
        EXPECT_TRUE(stack.items()[0].packed);
        EXPECT_LT(stack.totalSize(), base.size());
        qint64 sum = 0;
        for (const HistoryItem &item : stack.items())
            sum += item.data.size();
        EXPECT_EQ(sum, stack.totalSize());
        EXPECT_EQ(stack.stateAt(0), base);
    }
}
