// Task rules on decks of stills: what a start trigger does to its deck,
// following a timecode with the three end modes, rules switching others,
// removing rules and the table's target and action combos.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimeLine>

#include "schedulertestsupport.h"
#include "scheduler/schedulerdevice.h"
#include "scheduler/taskrule.h"
#include "scheduler/tasktrigger.h"
#include "sources/decktestsupport.h"

using namespace kovra::test;

namespace {

struct RuleTest : GroupFixture
{
    void SetUp() override
    {
        GroupFixture::SetUp();
        scheduler = std::make_unique<SchedulerDevice>(
            [this](int i) { return i >= 0 && i < decks.size() ? decks.at(i) : nullptr; }, QList<SMPTEDevice *>{});
        scheduler->setEnabled(true);
    }
    void TearDown() override
    {
        scheduler.reset();
        GroupFixture::TearDown();
    }
    // A deck of `clips` stills of `seconds`, at the next console position.
    DeckSource *deckOf(int clips, double seconds = 2, double crossfade = 0)
    {
        DeckSource *d = deck();
        for (int i = 0; i < clips; ++i)
            d->addSource(still(seconds, AreaSource::ToNext, crossfade));
        decks << d;
        return d;
    }
    TaskRule *rule(int target, int action, int endMode = TaskRule::EndNothing)
    {
        scheduler->addTask();
        TaskRule *r = scheduler->rules().last();
        r->setTarget(target);
        r->setAction(TaskAction{action, QString()});
        r->setEndMode(endMode);
        return r;
    }

    QList<DeckSource *> decks;
    std::unique_ptr<SchedulerDevice> scheduler;
};

} // namespace

TEST_F(RuleTest, StartTriggerOnADeck)
{
    DeckSource *d = deckOf(2);
    AreaSource *first = d->sources().at(0);
    AreaSource *second = d->sources().at(1);

    // Clip 3 of two: the deck stops.
    d->start(ActionReason::User);
    ASSERT_TRUE(d->isPlaying());
    rule(1, 3)->triggeredStart();
    EXPECT_FALSE(d->isPlaying());

    // The current clip: started when stopped, left alone while it plays.
    TaskRule *playFirst = rule(1, 1);
    QSignalSpy starts(first, &AreaSource::started);
    playFirst->triggeredStart();
    EXPECT_TRUE(first->isPlaying());
    EXPECT_EQ(starts.count(), 1);
    first->timeLine()->setCurrentTime(700);
    playFirst->triggeredStart();
    EXPECT_EQ(starts.count(), 1);
    EXPECT_EQ(first->timeLine()->currentTime(), 700);

    // Another clip: switched to and started; "Nothing" keeps it local.
    TaskRule *playSecond = rule(1, 2);
    QSignalSpy secondStarts(second, &AreaSource::started);
    playSecond->triggeredStart();
    EXPECT_EQ(d->currentIndex(), 1);
    EXPECT_TRUE(second->isPlaying());
    ASSERT_EQ(secondStarts.count(), 1);
    EXPECT_EQ(secondStarts.at(0).at(0).value<ActionReason::Type>(), ActionReason::Auto);

    // Off, the rule (or the scheduler) does nothing; a missing deck neither.
    d->stop(ActionReason::User);
    playSecond->setEnabled(false);
    playSecond->triggeredStart();
    EXPECT_FALSE(d->isPlaying());
    playSecond->setEnabled(true);
    scheduler->setEnabled(false);
    playSecond->triggeredStart();
    EXPECT_FALSE(d->isPlaying());
    scheduler->setEnabled(true);
    rule(5, 1)->triggeredStart();
    rule(5, 1)->triggeredStop();
    EXPECT_FALSE(d->isPlaying());

    // A stop trigger stops the deck.
    playSecond->triggeredStart();
    ASSERT_TRUE(d->isPlaying());
    playSecond->triggeredStop();
    EXPECT_FALSE(d->isPlaying());
}

TEST_F(RuleTest, CrossfadeStopsTheDeckInsteadOfSwitching)
{
    DeckSource *d = deckOf(3, 4, 1.0);
    d->start(ActionReason::User);
    d->sources().at(0)->timeLine()->setCurrentTime(3500);
    d->doAnimation();
    ASSERT_GT(d->crossfadeProgress(), 0.0f);
    rule(1, 3, TaskRule::EndStop)->triggeredStart();
    EXPECT_EQ(d->currentIndex(), 0);
    EXPECT_FALSE(d->isPlaying());
}

// A timecode of 2 s stills: three clips, 6000 ms.
TEST_F(RuleTest, FollowingTheTimecode)
{
    LogLines log;
    DeckSource *d = deckOf(3);
    ASSERT_EQ(d->playDuration(), 6000);

    TaskRule *r = rule(1, 0, TaskRule::EndNothing);
    r->startTrack();
    EXPECT_TRUE(r->isActive());
    EXPECT_TRUE(r->isResyncPending());
    // While the resync runs, a start trigger does nothing to the deck.
    r->triggeredStart();
    EXPECT_FALSE(d->isPlaying());

    // Five ticks after activation, one per frame that chooses a clip.
    for (qint64 t = 2500; t < 2500 + 8 * 40; t += 40)
        r->track(t);
    EXPECT_EQ(d->currentIndex(), 1);
    EXPECT_TRUE(d->isPlaying());
    EXPECT_FALSE(r->isResyncPending());
    EXPECT_EQ(r->resyncCount(), TaskRule::kResyncTicks);
    EXPECT_EQ(log.count(QStringLiteral("resyncs clip 1 at 500")), 1);
    EXPECT_EQ(log.count(QStringLiteral("resyncs clip")), 5);
    r->track(-5);
    EXPECT_TRUE(r->isActive());

    // "Nothing": past the end, the following ends; the deck plays on.
    r->track(6001);
    EXPECT_FALSE(r->isActive());
    EXPECT_TRUE(d->isPlaying());

    // "Stop": ends the following and stops the deck.
    r->setEndMode(TaskRule::EndStop);
    r->startTrack();
    r->track(5000);
    EXPECT_EQ(d->currentIndex(), 2);
    r->track(6500);
    EXPECT_FALSE(r->isActive());
    EXPECT_FALSE(d->isPlaying());

    // Lost signal: inactive, the deck untouched, offset kept.
    r->setEndMode(TaskRule::EndRepeat);
    r->startTrack();
    r->track(13000);
    EXPECT_EQ(r->offset(), 12000);
    EXPECT_EQ(d->currentIndex(), 0);
    r->stopTrack();
    EXPECT_FALSE(r->isActive());
    EXPECT_EQ(r->offset(), 12000);
    EXPECT_EQ(log.count(QStringLiteral("is deactivated unexpectedly")), 1);
    r->startTrack();
    r->track(14500);
    EXPECT_EQ(r->offset(), 12000);
    // Back before the offset: moved back by whole lengths first.
    r->track(2500);
    EXPECT_EQ(r->offset(), 0);
    EXPECT_EQ(d->currentIndex(), 1);
    // Switching the rule off resets the offset.
    r->track(20000);
    EXPECT_EQ(r->offset(), 18000);
    r->setEnabled(false);
    EXPECT_FALSE(r->isActive());
    EXPECT_EQ(r->offset(), 0);
}

// The fold gives what the two loops give, for jumps both ways.
TEST_F(RuleTest, RepeatFoldMatchesTheLoops)
{
    DeckSource *d = deckOf(3);
    const qint64 length = d->playDuration();
    TaskRule *r = rule(1, 0, TaskRule::EndRepeat);
    r->startTrack();
    qint64 offset = 0;
    const qint64 times[] = {100, 6001, 12000, 12001, 30000, 59999, 7, 6000, 45123, 18001, 2, 86399999, 5999, 6000};
    for (qint64 t : times) {
        qint64 elapsed = t - offset;
        if (elapsed > length || elapsed < 0) {
            while (offset > t)
                offset -= length;
            elapsed = t - offset;
            while (elapsed > length) {
                offset += length;
                elapsed -= length;
            }
        }
        r->track(t);
        EXPECT_EQ(r->offset(), offset) << t;
        ASSERT_TRUE(r->isActive());
    }
}

TEST_F(RuleTest, RulesSwitchOtherRulesAndRemovalRenumbers)
{
    scheduler->setEnabled(false);
    scheduler->addTask();
    EXPECT_FALSE(scheduler->rules().last()->isEnabled());
    scheduler->reset();
    EXPECT_TRUE(scheduler->rules().isEmpty());
    EXPECT_FALSE(scheduler->isEnabled());
    scheduler->setEnabled(true);

    QWidget *form = scheduler->createForm(nullptr);
    std::unique_ptr<QWidget> owner(form);
    TaskRule *enabler = rule(TaskRule::EnableTask, 2);
    TaskRule *disabler = rule(TaskRule::DisableTask, 2);
    TaskRule *third = rule(1, 0);
    third->setEnabled(false);
    enabler->triggeredStart();
    EXPECT_TRUE(third->isEnabled());
    third->startTrack();
    third->track(30000);
    ASSERT_TRUE(third->isActive());
    disabler->triggeredStart();
    EXPECT_FALSE(third->isEnabled());
    EXPECT_FALSE(third->isActive());
    // The table follows.
    QTableWidget *table = scheduler->table();
    auto *box = table->cellWidget(2, SchedulerDevice::ColEnabled)->findChild<QCheckBox *>();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    // Beyond the rules: nothing.
    rule(TaskRule::EnableTask, 9)->triggeredStart();
    EXPECT_FALSE(third->isEnabled());

    // Removing rule 2 of 4 renumbers, renames nothing; references shift.
    table->setCurrentCell(1, 0);
    scheduler->removeTask();
    ASSERT_EQ(scheduler->rules().size(), 3);
    EXPECT_EQ(scheduler->rules().at(1), third);
    EXPECT_EQ(third->number(), 2);
    EXPECT_EQ(third->name(), QStringLiteral("New rule 3"));
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(1, SchedulerDevice::ColNumber)->text(), QStringLiteral("2"));
    EXPECT_EQ(table->item(1, SchedulerDevice::ColName)->text(), QStringLiteral("New rule 3"));
    enabler->triggeredStart();
    EXPECT_FALSE(third->isEnabled());
    EXPECT_TRUE(scheduler->rules().at(2)->isEnabled());
    table->setCurrentCell(-1, -1);
    scheduler->removeTask();
    EXPECT_EQ(scheduler->rules().size(), 3);
}

TEST_F(RuleTest, TableCombosSetTheRule)
{
    deckOf(2);
    std::unique_ptr<QWidget> form(scheduler->createForm(nullptr));
    scheduler->addTask();
    TaskRule *r = scheduler->rules().last();
    QTableWidget *table = scheduler->table();
    const auto combo = [&](int column) { return qobject_cast<QComboBox *>(table->cellWidget(0, column)); };
    ASSERT_NE(combo(SchedulerDevice::ColTarget), nullptr);
    EXPECT_EQ(combo(SchedulerDevice::ColTarget)->currentText(), QStringLiteral("Deck 1"));
    EXPECT_EQ(combo(SchedulerDevice::ColAction)->count(), 33);
    EXPECT_EQ(combo(SchedulerDevice::ColStart)->count(), 14);
    EXPECT_EQ(combo(SchedulerDevice::ColStop)->count(), 10);
    EXPECT_EQ(combo(SchedulerDevice::ColEnd)->currentText(), QStringLiteral("Nothing"));

    combo(SchedulerDevice::ColAction)->setCurrentIndex(3);
    EXPECT_EQ(r->action().id, 3);
    EXPECT_EQ(r->action().text, QStringLiteral("Play clip 3"));
    combo(SchedulerDevice::ColTarget)->setCurrentIndex(combo(SchedulerDevice::ColTarget)->findText("System"));
    EXPECT_EQ(r->target(), int(TaskRule::System));
    EXPECT_EQ(r->action().id, 0);
    EXPECT_EQ(r->action().text, QStringLiteral("Restart"));
    EXPECT_EQ(combo(SchedulerDevice::ColAction)->count(), 2);
    combo(SchedulerDevice::ColEnd)->setCurrentIndex(1);
    EXPECT_EQ(r->endMode(), int(TaskRule::EndRepeat));

    // A schedule gets its editor; "No trigger" takes it away; an input
    // that does not exist gives none.
    QComboBox *start = combo(SchedulerDevice::ColStart);
    start->setCurrentIndex(start->findText("Every day"));
    ASSERT_NE(r->startTrigger(), nullptr);
    EXPECT_EQ(r->startTrigger()->spec(), QStringLiteral("TimeSchedule@eday"));
    EXPECT_NE(table->cellWidget(0, SchedulerDevice::ColStartEdit), nullptr);
    start->setCurrentIndex(start->findText("SMPTE1 time track"));
    EXPECT_EQ(r->startTrigger(), nullptr);
    EXPECT_EQ(table->cellWidget(0, SchedulerDevice::ColStartEdit), nullptr);

    // A rebuild selects the trigger's item again and changes no rule.
    start->setCurrentIndex(start->findText("Every week"));
    TaskTriggerBase *weekly = r->startTrigger();
    scheduler->updateTable();
    EXPECT_EQ(combo(SchedulerDevice::ColStart)->currentText(), QStringLiteral("Every week"));
    EXPECT_EQ(r->startTrigger(), weekly);
    EXPECT_EQ(combo(SchedulerDevice::ColTarget)->currentText(), QStringLiteral("System"));
}
