/*
 * Ties a start trigger and an optional stop trigger to a target and an action. The triggers reach
 * the rule by signals: triggeredStart() and triggeredStop() act once, while track() follows
 * timecode between startTrack() and stopTrack(). A rule is a child of its scheduler and acts only
 * when both its own flag and the scheduler are on.
 */
#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class DeckSource;
class SchedulerDevice;
#include "scheduler/tasktrigger.h"

// One choice of what to do to a target. The meaning of id depends on the target, and equality
// compares the text as well.
struct TaskAction
{
    int id = 0;
    QString text;
    bool operator==(const TaskAction &o) const { return id == o.id && text == o.text; }
};

// One row of the scheduler: a start trigger (and maybe a stop trigger)
// acting on a deck, the system, the editor or another rule.
class TaskRule : public QObject
{
    Q_OBJECT
public:
    // Deck targets are console positions counted from 1 and are tested as a range; the other
    // values stand alone.
    enum Target { FirstDeck = 1, LastDeck = 8, System = 100, Application = 200, EnableTask = 300, DisableTask = 301 };
    // What track() does once the clip or playlist length is passed: let go of the deck, stop it,
    // or begin another round.
    enum EndMode { EndNothing = 1, EndStop = 2, EndRepeat = 3 };
    static constexpr int kMaxClips = 32;
    static constexpr int kMaxTaskRefs = 32;
    static constexpr int kResyncTicks = 5;

    explicit TaskRule(SchedulerDevice *scheduler);

    int number() const { return m_number; }
    void setNumber(int n) { m_number = n; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on);
    bool isEffectivelyEnabled() const;
    TaskTriggerBase *startTrigger() const { return m_startTrigger; }
    TaskTriggerBase *stopTrigger() const { return m_stopTrigger; }
    void setStartTrigger(TaskTriggerBase *trigger);
    void setStopTrigger(TaskTriggerBase *trigger);
    int target() const { return m_target; }
    void setTarget(int target);
    TaskAction action() const { return m_action; }
    void setAction(const TaskAction &action) { m_action = action; }
    QList<TaskAction> actions() const;
    static QList<TaskAction> actionsFor(int target);
    int endMode() const { return m_endMode; }
    void setEndMode(int mode) { m_endMode = mode; }
    bool isActive() const { return m_active; }
    bool isResyncPending() const { return m_resyncPending; }
    int resyncCount() const { return m_resyncCount; }
    qint64 offset() const { return m_offset; }
    void deactivate();
    void showStatus(const QString &text);

public slots:
    void startTrack();
    void track(qint64 timecode);
    void stopTrack();
    void activatedStopTrigger();
    void triggeredStart();
    void triggeredStop();

private:
    DeckSource *deck() const;
    bool isDeckTarget() const { return m_target >= FirstDeck && m_target <= LastDeck; }
    void resetTriggers();
    // Starts, switches to or stops the deck for clip c.
    void playClip(DeckSource *deck, int c, int reason);
    void install(QPointer<TaskTriggerBase> &slot, TaskTriggerBase *trigger, bool start);

    int m_number = 0;
    QString m_name;
    bool m_enabled = false;
    // Both become null by themselves when the trigger is deleted, so they are checked before use.
    QPointer<TaskTriggerBase> m_startTrigger;
    QPointer<TaskTriggerBase> m_stopTrigger;
    int m_target = FirstDeck;
    TaskAction m_action;
    int m_endMode = EndNothing;
    bool m_resyncPending = false;
    bool m_active = false;
    SchedulerDevice *m_scheduler;
    // Milliseconds of finished rounds in repeat mode, taken off the timecode in track().
    qint64 m_offset = 0;
    int m_resyncCount = 0;
};
