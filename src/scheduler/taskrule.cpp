/*
 * Carries a rule's trigger signals through to decks, the application or other rules. install()
 * wires the start trigger in two ways: triggered() runs the action once through triggeredStart(),
 * while activated(), track() and deactivated() make a deck follow timecode, where startTrack()
 * must come before track() has an effect. The stop trigger is wired to triggeredStop() alone.
 * One-time starts and tracking both end in playClip() and share the resync state. Actions are held
 * back while the rule or the whole scheduler is off.
 */
#include "scheduler/taskrule.h"

#include <QDebug>

#include "app/kovraapplication.h"
#include "core/msglog.h"
#include "sources/syncitembase.h"
#include "sources/syncpacket.h"
#include "scheduler/schedulerdevice.h"
#include "scheduler/tasktrigger.h"
#include "sources/decksource.h"

TaskRule::TaskRule(SchedulerDevice *scheduler) : QObject(scheduler), m_scheduler(scheduler)
{
}

bool TaskRule::isEffectivelyEnabled() const
{
    return m_enabled && m_scheduler && m_scheduler->isEnabled();
}

void TaskRule::resetTriggers()
{
    if (m_startTrigger)
        m_startTrigger->resetState();
    if (m_stopTrigger)
        m_stopTrigger->resetState();
}

void TaskRule::setEnabled(bool on)
{
    // Set before the triggers are reset, because their status text is shown only for an enabled
    // rule.
    m_enabled = on;
    if (on)
        resetTriggers();
    else
        deactivate();
}

void TaskRule::deactivate()
{
    if (!m_active)
        return;
    // Cleared before the reset: a timecode trigger may then emit deactivated(), and stopTrack()
    // would otherwise log an unexpected end.
    m_active = false;
    m_offset = 0;
    resetTriggers();
}

// Puts a trigger into the start or stop slot. Null empties the slot; the same trigger again
// changes nothing, not even its state.
void TaskRule::install(QPointer<TaskTriggerBase> &slot, TaskTriggerBase *trigger, bool start)
{
    if (slot == trigger)
        return;
    if (slot) {
        // The replaced trigger acts no more while it waits for deletion.
        disconnect(slot, nullptr, this, nullptr);
        slot->deleteLater();
    }
    slot = trigger;
    if (!trigger)
        return;
    if (start) {
        connect(trigger, &TaskTriggerBase::activated, this, &TaskRule::startTrack);
        connect(trigger, &TaskTriggerBase::deactivated, this, &TaskRule::stopTrack);
        connect(trigger, &TaskTriggerBase::track, this, &TaskRule::track);
        connect(trigger, &TaskTriggerBase::triggered, this, &TaskRule::triggeredStart);
    } else {
        connect(trigger, &TaskTriggerBase::triggered, this, &TaskRule::triggeredStop);
    }
    trigger->resetState();
}

void TaskRule::setStartTrigger(TaskTriggerBase *trigger)
{
    install(m_startTrigger, trigger, true);
}

void TaskRule::setStopTrigger(TaskTriggerBase *trigger)
{
    install(m_stopTrigger, trigger, false);
}

void TaskRule::setTarget(int target)
{
    if (target != m_target)
        m_target = target;
}

// Lists the choices for a target. For decks, id 0 is the playlist and n the n-th clip; for rule
// targets the id is a 0-based index shown one higher, so id 4 reads "Task number 5". An unknown
// target gives an empty list.
QList<TaskAction> TaskRule::actionsFor(int target)
{
    QList<TaskAction> out;
    if (target >= FirstDeck && target <= LastDeck) {
        out << TaskAction{0, QStringLiteral("Play playlist")};
        for (int n = 1; n <= kMaxClips; ++n)
            out << TaskAction{n, QStringLiteral("Play clip %1").arg(n)};
    } else if (target == System) {
        out << TaskAction{0, QStringLiteral("Restart")} << TaskAction{1, QStringLiteral("Shoutdown")};
    } else if (target == Application) {
        out << TaskAction{0, QStringLiteral("Quit")};
    } else if (target == EnableTask || target == DisableTask) {
        for (int i = 0; i < kMaxTaskRefs; ++i)
            out << TaskAction{i, QStringLiteral("Task number %1").arg(i + 1)};
    }
    return out;
}

QList<TaskAction> TaskRule::actions() const
{
    return actionsFor(m_target);
}

DeckSource *TaskRule::deck() const
{
    return isDeckTarget() && m_scheduler ? m_scheduler->deckAt(m_target - 1) : nullptr;
}

// Runs again for each tracked frame, so a current clip that already plays is left alone rather
// than restarted.
void TaskRule::playClip(DeckSource *deck, int c, int reason)
{
    const auto why = ActionReason::Type(reason);
    const auto startCurrent = [deck, why] {
        AreaSource *current = deck->currentSource();
        if (current && !current->isPlaying())
            current->start(why);
    };
    if (c == deck->currentIndex()) {
        startCurrent();
    } else if (c >= 0 && c < deck->count() && !(deck->crossfadeProgress() > 0)) {
        qDebug() << "Scheduler switch current clip to: " << c;
        deck->selectItem(c, why);
        startCurrent();
    } else {
        // A clip stopped for playback's reason makes the deck go on to the
        // next one: a stop is always the scheduler's own.
        deck->stop(ActionReason::Schedule);
    }
}

void TaskRule::triggeredStart()
{
    if (!isEffectivelyEnabled())
        return;
    kMsg().noquote() << "Task start '" + m_name + "' is triggered";
    if (isDeckTarget()) {
        DeckSource *d = deck();
        // As long as a tracked start still has resync ticks to go, a one-time trigger must not
        // switch the clip under it.
        if (!d || m_resyncPending)
            return;
        m_resyncCount = 0;
        // Ids 0 and 1 both start clip index 0; id 3 starts index 2.
        const int c = m_action.id == 0 ? 0 : m_action.id - 1;
        playClip(d, c, m_endMode == EndNothing ? ActionReason::Auto : ActionReason::Schedule);
        return;
    }
    switch (m_target) {
    case System:
        if (kovra::kovraApp) {
            if (m_action.id == 0)
                kovra::kovraApp->setRestartRequested(true);
            else if (m_action.id == 1)
                kovra::kovraApp->setShutdownRequested(true);
        }
        // Comes after the request is set, so that code run by the closing window already finds it.
        if (m_scheduler)
            m_scheduler->closeWindow();
        break;
    case Application:
        if (kovra::kovraApp)
            kovra::kovraApp->quitWithoutConfirm();
        break;
    case EnableTask:
    case DisableTask: {
        if (!m_scheduler)
            return;
        const QList<TaskRule *> rules = m_scheduler->rules();
        // The id is a position in the present rule list, so it means whichever rule stands there
        // now; one past the end is ignored.
        if (m_action.id < 0 || m_action.id >= rules.size())
            return;
        rules.at(m_action.id)->setEnabled(m_target == EnableTask);
        m_scheduler->updateTable();
        break;
    }
    default:
        break;
    }
}

void TaskRule::triggeredStop()
{
    if (!isEffectivelyEnabled())
        return;
    DeckSource *d = deck();
    if (!d)
        return;
    kMsg().noquote() << "Task stop '" + m_name + "' is triggered";
    m_resyncCount = 0;
    d->stop(ActionReason::Schedule);
}

void TaskRule::startTrack()
{
    if (m_active || !isEffectivelyEnabled())
        return;
    kMsg().noquote() << "Task '" + m_name + "' is track started";
    // The next ticks of track() send the clip its position. The offset is kept, so a repeating
    // rule can go on in its round after a signal loss.
    m_resyncPending = true;
    m_resyncCount = 0;
    m_active = true;
}

void TaskRule::stopTrack()
{
    // Skipped when deactivate() caused the signal, since m_active is then already false. The deck
    // is not touched here and plays on.
    if (m_active && isEffectivelyEnabled()) {
        m_active = false;
        kMsg().noquote() << "Task '" + m_name + "' is deactivated unexpectedly";
    }
    m_resyncCount = 0;
}

void TaskRule::activatedStopTrigger()
{
    if (!m_active || !isEffectivelyEnabled())
        return;
    if (DeckSource *d = deck())
        d->stop(ActionReason::Schedule);
    deactivate();
    kMsg().noquote() << "Task '" + m_name + "' is track stopped";
}

// Follows timecode: t is the milliseconds past the trigger time, and negative values, sent before
// that time, are ignored. Works out the position inside the current round, applies the end mode,
// then has the deck play the matching clip.
void TaskRule::track(qint64 t)
{
    if (!m_active || !isEffectivelyEnabled() || t < 0)
        return;
    DeckSource *d = deck();
    if (!d)
        return;
    qint64 elapsed = t - m_offset;
    const bool playlist = m_action.id == 0;
    const QList<AreaSource *> clips = d->sources();
    // Stays -1 for a clip number beyond the deck's clips; without a positive length the end mode
    // is not applied.
    qint64 length = -1;
    if (playlist)
        length = d->playDuration();
    else if (m_action.id - 1 < clips.size())
        length = clips.at(m_action.id - 1)->playDuration();

    if (length > 0 && (elapsed > length || elapsed < 0)) {
        if (m_endMode == EndNothing) {
            deactivate();
            return;
        }
        if (m_endMode == EndStop) {
            deactivate();
            d->stop(ActionReason::Schedule);
            return;
        }
        // Covers timecode that jumps back too: with length 10000, offset 30000 and t 12000, the
        // offset drops by 20000 to 10000, leaving 2000.
        if (m_endMode == EndRepeat) {
            // Whole lengths at once: the offset ends at or below t, then
            // within one length of it.
            if (m_offset > t)
                m_offset -= ((m_offset - t + length - 1) / length) * length;
            elapsed = t - m_offset;
            if (elapsed > length) {
                // With length 10000 and elapsed 35000, n is 3 and 5000 is left. The minus one
                // keeps an exact end inside the round: 20000 gives n 1 and elapsed 10000.
                const qint64 n = (elapsed - 1) / length;
                m_offset += n * length;
                elapsed -= n * length;
            }
        }
    }

    int c = -1;
    qint64 clipStart = 0;
    if (playlist)
        c = d->clipAtTime(elapsed, &clipStart);
    else
        c = m_action.id - 1;
    playClip(d, c, ActionReason::Auto);

    if (m_resyncPending && c >= 0 && c < clips.size()) {
        if (SyncItemBase *item = clips.at(c)->syncItem()) {
            SyncPacket packet;
            packet.command = SyncPacket::TICK;
            // Position inside the clip: 65000 into a playlist whose clip starts at 60000 gives
            // 5000. For a single clip the start stays 0.
            packet.position = elapsed - clipStart;
            kMsg().noquote() << "Task '" + m_name + "' resyncs clip" << c << "at" << packet.position;
            item->processPacket(packet);
        }
        // The fifth tick with a valid clip ends the resync, whether or not the clip has a sync
        // item.
        if (++m_resyncCount > TaskRule::kResyncTicks - 1)
            m_resyncPending = false;
    }
}

void TaskRule::showStatus(const QString &text)
{
    if (!isEffectivelyEnabled())
        return;
    DeckSource *d = deck();
    if (!d)
        return;
    const QString source = m_startTrigger ? m_startTrigger->sourceName() : QString();
    d->setInfoText(QStringLiteral("%1<br/>%2 <b>%3</b>").arg(m_name, source, text));
}
