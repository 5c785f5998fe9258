// Clock schedules on a clock of the test's own: the next firing of each
// kind, the shrinking tick on the way to it, rules switched off over their
// time, and the trigger spec strings.
#include <gtest/gtest.h>
#include <QSignalSpy>

#include "schedulertestsupport.h"
#include "scheduler/schedulerdevice.h"
#include "scheduler/smptedevice.h"
#include "scheduler/taskrule.h"
#include "scheduler/tasktrigger.h"

using namespace kovra::test;

namespace {

// Text must match the format in full, milliseconds included; otherwise the result is an invalid
// QDateTime and comparisons with it mean nothing.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Member order matters here: the clock is built first and destroyed last, so it is in place for
// the scheduler's whole life. The two SMPTE inputs also come before the scheduler that holds
// pointers to them.
struct ScheduleTest : ::testing::Test
{
    ScheduleTest() : clock(at("2026-12-16 09:00:00.000")), scheduler({}, {&smpte1, &smpte2}) {}

    // A rule holding a schedule of `spec` set to `setTime`.
    TimeSchedule *schedule(const char *spec, const QDateTime &setTime, bool on = true)
    {
        // Set the clock before calling this, since the next firing is worked out from the time the
        // clock shows now. Each call adds another rule, and earlier rules and their schedules stay
        // in the scheduler.
        scheduler.setEnabled(true);
        scheduler.addTask();
        TaskRule *rule = scheduler.rules().last();
        rule->setEnabled(on);
        auto *s = qobject_cast<TimeSchedule *>(scheduler.buildTaskTrigger(QString::fromLatin1(spec), rule));
        EXPECT_NE(s, nullptr);
        if (!s)
            return nullptr;
        rule->setStartTrigger(s);
        // The value takes effect in two steps: setValue hands over the time and applyValue puts it
        // to use.
        s->setValue(setTime);
        s->applyValue();
        return s;
    }
    // Runs the schedule's ticks as its timer would until `until`; the times it fired.
    QList<QDateTime> runUntil(TimeSchedule *s, const QDateTime &until)
    {
        // Time moves by whole ticks, so the clock can end up past `until` by part of the last
        // interval, and a firing in that stretch is still counted.
        QList<QDateTime> fired;
        QMetaObject::Connection c = QObject::connect(s, &TaskTriggerBase::triggered, [&] { fired << clock.now(); });
        while (clock.now() < until) {
            // The interval is read anew on each pass because check() may change it. The clock
            // moves before the check, so the first check comes one interval after the current
            // time.
            clock.advance(s->timer()->interval());
            s->check();
        }
        // The lambda writes to the local list by reference, so the connection must not outlive
        // this call.
        QObject::disconnect(c);
        return fired;
    }

    FakeClock clock;
    SMPTEDevice smpte1{QStringLiteral("SMPTE 1")};
    SMPTEDevice smpte2{QStringLiteral("SMPTE 2")};
    SchedulerDevice scheduler;
};

} // namespace

// Each row gives a spec, the set time, the current time and the firing expected from them. A daily
// schedule read exactly at its time still answers today, while a monthly one read at 2026-12-05
// 10:00:00 already answers 2027-01-05. Set to the 31st, a monthly schedule gives 1 May when read
// on 20 April, but 30 June once 31 May 10:00 has passed. An hourly one keeps only the minute:
// 07:15:42.123 read at 10:15:20 gives 11:15:00.000. A one-time schedule answers its set time even
// when that is past.
TEST_F(ScheduleTest, NextFiringOfEachKind)
{
    struct Case
    {
        const char *spec;
        const char *set;
        const char *now;
        const char *next;
    };
    // 2026-12-16 is a Wednesday.
    const Case cases[] = {
        {"TimeSchedule@eday", "2026-01-01 10:00:00.000", "2026-12-16 09:59:30.000", "2026-12-16 10:00:00.000"},
        {"TimeSchedule@eday", "2026-01-01 10:00:00.000", "2026-12-16 10:00:00.000", "2026-12-16 10:00:00.000"},
        {"TimeSchedule@eday", "2026-01-01 10:00:00.000", "2026-12-31 10:00:01.000", "2027-01-01 10:00:00.000"},
        {"TimeSchedule@eweek", "2026-12-16 10:00:00.000", "2026-12-23 11:00:00.000", "2026-12-30 10:00:00.000"},
        {"TimeSchedule@eweek", "2026-12-16 10:00:00.000", "2026-12-23 09:00:00.000", "2026-12-23 10:00:00.000"},
        {"TimeSchedule@eweek", "2026-12-16 10:00:00.000", "2026-12-21 12:00:00.000", "2026-12-23 10:00:00.000"},
        {"TimeSchedule@eweek", "2026-12-16 10:00:00.000", "2026-12-19 12:00:00.000", "2026-12-23 10:00:00.000"},
        {"TimeSchedule@emonth", "2026-03-05 10:00:00.000", "2026-04-20 08:00:00.000", "2026-05-05 10:00:00.000"},
        {"TimeSchedule@emonth", "2026-01-31 10:00:00.000", "2026-04-20 08:00:00.000", "2026-05-01 10:00:00.000"},
        {"TimeSchedule@emonth", "2026-01-31 10:00:00.000", "2026-05-31 11:00:00.000", "2026-06-30 10:00:00.000"},
        {"TimeSchedule@emonth", "2026-01-31 10:00:00.000", "2026-05-31 09:00:00.000", "2026-05-31 10:00:00.000"},
        {"TimeSchedule@emonth", "2026-03-05 10:00:00.000", "2026-12-05 10:00:00.000", "2027-01-05 10:00:00.000"},
        {"TimeSchedule@ehour", "2026-01-01 07:15:42.123", "2026-12-16 10:15:20.000", "2026-12-16 11:15:00.000"},
        {"TimeSchedule@ehour", "2026-01-01 07:15:42.123", "2026-12-16 10:14:59.000", "2026-12-16 10:15:00.000"},
        {"TimeSchedule@ehour", "2026-01-01 07:15:42.123", "2026-12-31 23:40:00.000", "2027-01-01 00:15:00.000"},
        {"TimeSchedule@once", "2026-01-01 07:15:00.000", "2026-12-16 10:00:00.000", "2026-01-01 07:15:00.000"},
    };
    for (const Case &c : cases) {
        // The clock goes first, because schedule() computes the next firing from it.
        clock.set(at(c.now));
        TimeSchedule *s = schedule(c.spec, at(c.set));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->nextTime(), at(c.next)) << c.spec << " set " << c.set << " at " << c.now << ": "
                                             << s->nextTime().toString().toStdString();
    }
}

// Edited 30 s ahead: the tick shrinks on the way, fires at the time, and
// again the day after.
TEST_F(ScheduleTest, DailyEditedThirtySecondsAheadFiresOnTimeEachDay)
{
    clock.set(at("2026-12-16 09:59:30.000"));
    TimeSchedule *s = schedule("TimeSchedule@eday", at("2026-12-16 10:00:00.000"));
    EXPECT_EQ(s->timer()->interval(), TimeSchedule::kTickMs);
    // Checked without moving the clock: with 30 s to go this arms the schedule and cuts the tick
    // to 10 s, but does not fire yet.
    s->check();
    EXPECT_TRUE(s->isArmed());
    EXPECT_EQ(s->timer()->interval(), 10000);
    const QList<QDateTime> fired = runUntil(s, at("2026-12-17 10:00:30.000"));
    ASSERT_EQ(fired.size(), 2);
    EXPECT_EQ(fired.at(0), at("2026-12-16 10:00:00.000"));
    // Ticks need not land on the exact millisecond a day later, so the second firing may come up
    // to 100 ms late, but not early.
    EXPECT_GE(fired.at(1), at("2026-12-17 10:00:00.000"));
    EXPECT_LT(fired.at(1), at("2026-12-17 10:00:00.100"));
    // After firing, the schedule has moved on to the following day and is back at the full tick.
    EXPECT_EQ(s->nextTime(), at("2026-12-18 10:00:00.000"));
    EXPECT_EQ(s->timer()->interval(), TimeSchedule::kTickMs);
}

// A rule off at its time, or a schedule set closer than one tick, fires
// the next day instead of never; a one-time schedule in the past never
// fires, one ahead fires once.
TEST_F(ScheduleTest, MissedTimesMoveToTheNextOneWithoutFiring)
{
    clock.set(at("2026-12-16 09:00:00.000"));
    // The rule is off from the start, so 10:00 will pass without this schedule being able to fire.
    TimeSchedule *off = schedule("TimeSchedule@eday", at("2026-12-16 10:00:00.000"), false);
    TaskRule *offRule = off->rule();
    // Only 10 s before the time, which is less than one tick. Here a check still comes before
    // 10:00, unlike in the next test.
    clock.set(at("2026-12-16 09:59:50.000"));
    TimeSchedule *close = schedule("TimeSchedule@eday", at("2026-12-16 10:00:00.000"));
    // The clock goes back to 09:00 so that 08:00 is past and 11:00 still ahead for the two
    // one-time schedules.
    clock.set(at("2026-12-16 09:00:00.000"));
    TimeSchedule *past = schedule("TimeSchedule@once", at("2026-12-16 08:00:00.000"));
    TimeSchedule *ahead = schedule("TimeSchedule@once", at("2026-12-16 11:00:00.000"));

    QSignalSpy offFired(off, &TaskTriggerBase::triggered), closeFired(close, &TaskTriggerBase::triggered),
        pastFired(past, &TaskTriggerBase::triggered), aheadFired(ahead, &TaskTriggerBase::triggered);
    // Sets the time and checks all four schedules by hand, so the test picks the moments and the
    // timers' own intervals play no part.
    const auto tickAll = [&](const char *t) {
        clock.set(at(t));
        for (TimeSchedule *s : {off, close, past, ahead})
            s->check();
    };
    tickAll("2026-12-16 09:59:55.000");
    tickAll("2026-12-16 10:00:00.000");
    tickAll("2026-12-16 10:00:20.000");
    // Switching the rule on after 10:00 does not make up for the missed firing: the count stays 0
    // and the next time becomes 10:00 on the 17th.
    offRule->setEnabled(true);
    tickAll("2026-12-16 10:05:00.000");
    tickAll("2026-12-16 10:05:30.000");
    EXPECT_EQ(offFired.count(), 0);
    EXPECT_EQ(off->nextTime(), at("2026-12-17 10:00:00.000"));
    EXPECT_EQ(closeFired.count(), 1) << "close was armed by the 09:59:55 tick";
    tickAll("2026-12-16 11:00:00.000");
    // Two more ticks after 11:00 show that the one-time schedule does not repeat.
    tickAll("2026-12-16 11:00:30.000");
    tickAll("2026-12-16 12:00:00.000");
    EXPECT_EQ(aheadFired.count(), 1);
    // One tick shortly before the time and one right at it, as on the first day. With its rule now
    // on, `off` fires for the first time and `close` for the second.
    tickAll("2026-12-17 09:59:40.000");
    tickAll("2026-12-17 10:00:00.000");
    EXPECT_EQ(offFired.count(), 1);
    EXPECT_EQ(closeFired.count(), 2);
    EXPECT_EQ(pastFired.count(), 0);
    EXPECT_EQ(aheadFired.count(), 1);
}

// No check falls between setting the schedule at 09:59:50 and its time at 10:00:00, so it is never
// armed for that day. The late check at 10:00:20 must move it to the 17th without firing.
TEST_F(ScheduleTest, SetLessThanOneTickAheadFiresTheNextDay)
{
    clock.set(at("2026-12-16 09:59:50.000"));
    TimeSchedule *s = schedule("TimeSchedule@eday", at("2026-12-16 10:00:00.000"));
    QSignalSpy fired(s, &TaskTriggerBase::triggered);
    // The first tick comes after the time.
    clock.set(at("2026-12-16 10:00:20.000"));
    s->check();
    EXPECT_EQ(fired.count(), 0);
    EXPECT_EQ(s->nextTime(), at("2026-12-17 10:00:00.000"));
    // From 10:00:20 on, ordinary ticks reach the next day's time and fire exactly once.
    EXPECT_EQ(runUntil(s, at("2026-12-17 10:00:10.000")).size(), 1);
}

TEST_F(ScheduleTest, SpecStrings)
{
    // Must exist before any trigger is built, to catch the line logged for the unknown kind.
    LogLines log;
    scheduler.addTask();
    TaskRule *rule = scheduler.rules().last();
    struct Case
    {
        const char *spec;
        const char *type; // null: no trigger
        // For a TimeSchedule this is the expected kind, with -1 for an unknown one. For the SMPTE
        // triggers it is the input number, counted from 1. Rows without a trigger do not use it.
        int kindOrInput;
    };
    const Case cases[] = {
        {"TimeSchedule@ehour", "TimeSchedule", TimeSchedule::EveryHour},
        {"TimeSchedule@once", "TimeSchedule", TimeSchedule::Once},
        {"TimeSchedule@emonth", "TimeSchedule", TimeSchedule::EveryMonth},
        {"TimeSchedule@sometimes", "TimeSchedule", -1},
        {"SMPTETimecodeTrigger@3", nullptr, 0},
        {"SMPTETimecodeTrigger@2", "SMPTETimecodeTrigger", 2},
        {"SMPTETimeReachTrigger@1", "SMPTETimeReachTrigger", 1},
        {"SMPTETimeReachTrigger@", nullptr, 0},
        {"SMPTEStartStopTrigger@0:start", nullptr, 0},
        {"SMPTEStartStopTrigger@2:start", "SMPTEStartStopTrigger", 2},
        {"SMPTEStartStopTrigger@1:stop", "SMPTEStartStopTrigger", 1},
        {"smptetimecodetrigger@1", nullptr, 0},
        {"Nothing@1", nullptr, 0},
    };
    for (const Case &c : cases) {
        TaskTriggerBase *t = scheduler.buildTaskTrigger(QString::fromLatin1(c.spec), rule);
        if (!c.type) {
            // No trigger comes back for an input number of 0, 3 or nothing, as there are two
            // inputs, nor for an unknown type name or one in the wrong case.
            EXPECT_EQ(t, nullptr) << c.spec;
            continue;
        }
        ASSERT_NE(t, nullptr) << c.spec;
        EXPECT_EQ(t->typeName(), QString::fromLatin1(c.type));
        // The trigger gives back the very spec it was built from, even for the unknown kind
        // "sometimes".
        EXPECT_EQ(t->spec(), QString::fromLatin1(c.spec));
        // The rule becomes the QObject parent, so the trigger is deleted along with it.
        EXPECT_EQ(t->parent(), rule);
        if (auto *s = qobject_cast<TimeSchedule *>(t)) {
            EXPECT_EQ(s->kind(), c.kindOrInput) << c.spec;
            EXPECT_EQ(s->sourceName(), QStringLiteral("Time"));
        } else {
            SMPTEDevice *want = c.kindOrInput == 1 ? &smpte1 : &smpte2;
            EXPECT_EQ(t->sourceName(), want->name()) << c.spec;
        }
        if (auto *ss = qobject_cast<SMPTEStartStopTrigger *>(t))
            EXPECT_EQ(ss->onDetect(), QString::fromLatin1(c.spec).endsWith("start"));
    }

    // An unknown kind logs and never fires.
    EXPECT_GE(log.count(QStringLiteral("Unknow time schedule type")), 1);
    // Scheduler and rule are both on, so only the unknown kind can keep the schedule silent in the
    // ticks below.
    scheduler.setEnabled(true);
    rule->setEnabled(true);
    auto *unknown = qobject_cast<TimeSchedule *>(scheduler.buildTaskTrigger("TimeSchedule@sometimes", rule));
    rule->setStartTrigger(unknown);
    QSignalSpy fired(unknown, &TaskTriggerBase::triggered);
    for (int i = 0; i < 200; ++i) {
        clock.advance(TimeSchedule::kTickMs);
        unknown->check();
    }
    EXPECT_EQ(fired.count(), 0);
    // An unknown kind has no next time at all, which shows as an invalid QDateTime.
    EXPECT_FALSE(unknown->nextTime().isValid());
}
