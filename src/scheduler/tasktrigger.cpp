/*
 * Decides when a task rule fires, from the clock or from an SMPTE input. TimeSchedule polls with a
 * timer that speeds up close to the due time; the SMPTE triggers react to the input's newFrame()
 * and stateChanged(), and some use a timer to bridge the last second. Editor changes go through
 * editValue() to applyValue(), which stores the trigger time and writes it back to the editor.
 * Triggers tell their rule by signals, and resetState() puts a timecode trigger back to waiting.
 */
#include "scheduler/tasktrigger.h"

#include <QDateTimeEdit>
#include <QDebug>
#include <QTimeEdit>

#include "scheduler/smptedevice.h"
#include "scheduler/taskrule.h"

namespace {

// A local static, built on first use; while it is empty, now() reads the system clock.
TimeSchedule::Clock &scheduleClock()
{
    static TimeSchedule::Clock c;
    return c;
}

constexpr qint64 kDayMs = 24 * 3600 * 1000;

} // namespace

TaskTriggerBase::TaskTriggerBase(TaskRule *rule, const QString &sourceName)
    : QObject(rule), m_rule(rule), m_sourceName(sourceName)
{
}

void TaskTriggerBase::editValue(const QVariant &value)
{
    // Ends the circle in which applyValue() sets the editor and the editor's change signal calls
    // back here.
    if (value == m_value)
        return;
    m_value = value;
    applyValue();
}

// Schedule.

void TimeSchedule::setClock(Clock c)
{
    scheduleClock() = std::move(c);
}

QDateTime TimeSchedule::now()
{
    return scheduleClock() ? scheduleClock()() : QDateTime::currentDateTime();
}

TimeSchedule::TimeSchedule(int kind, TaskRule *rule) : TaskTriggerBase(rule, QStringLiteral("Time")), m_kind(kind)
{
    m_value = now();
    applyValue();
    connect(&m_timer, &QTimer::timeout, this, &TimeSchedule::check);
    m_timer.start(kTickMs);
}

void TimeSchedule::applyValue()
{
    const QDateTime t = m_value.toDateTime();
    if (t == m_setTime)
        return;
    m_setTime = t;
    m_nextTime = nextFiring();
    qDebug() << "Set trigger time:" << m_setTime;
    if (m_editor)
        m_editor->setDateTime(m_setTime);
}

// Works out the due time from now() and m_setTime; a repeating kind whose time has passed moves on
// to its next period. Once returns the set time even when it is past, and a past time cannot arm
// check().
QDateTime TimeSchedule::nextFiring() const
{
    const QDateTime current = now();
    const QDate today = current.date();
    const QTime nowTime = current.time();
    const QTime at = m_setTime.time();
    const QDate setDate = m_setTime.date();
    switch (m_kind) {
    case Once:
        return m_setTime;
    case EveryDay:
        return QDateTime(nowTime <= at ? today : today.addDays(1), at);
    case EveryWeek: {
        // Set for Wednesday (3) on a Friday (5), d is -2 and 5 days are added; on the same weekday
        // with the time past, 7.
        const int d = setDate.dayOfWeek() - today.dayOfWeek();
        if (d == 0 && nowTime <= at)
            return QDateTime(today, at);
        return QDateTime(today.addDays(d > 0 ? d : d + 7), at);
    }
    case EveryMonth: {
        const int d = setDate.day() - today.day();
        if (d == 0)
            return QDateTime(nowTime < at ? today : today.addMonths(1), at);
        if (d > 0)
            return QDateTime(today.addDays(d), at);
        const QDate next = today.addMonths(1);
        const QDate first(next.year(), next.month(), 1);
        // The day is cut to the month's length: set for the 30th on 31 January, the next date is
        // 28 or 29 February.
        return QDateTime(QDate(next.year(), next.month(), qMin(setDate.day(), first.daysInMonth())), at);
    }
    case EveryHour: {
        // With minute 15, 10:05 gives 10:15 and 10:15 already gives 11:15; addSecs() carries past
        // midnight.
        const int m = at.minute();
        const QDateTime thisHour(today, QTime(nowTime.hour(), m));
        return nowTime.minute() < m ? thisHour : thisHour.addSecs(3600);
    }
    default:
        qWarning() << "Unknow time schedule type";
        return QDateTime();
    }
}

void TimeSchedule::check()
{
    if (!m_rule || !m_rule->isEffectivelyEnabled())
        return;
    const QDateTime current = now();
    if (!m_nextTime.isValid())
        return;
    if (!(current < m_nextTime) && m_armed) {
        emit triggered();
        // Keeps one due time from firing twice: in the very millisecond of a daily time
        // nextFiring() returns that same time again.
        m_armed = false;
        m_nextTime = nextFiring();
        m_timer.start(kTickMs);
        return;
    }
    // A repeating schedule that was off (or set within a tick) at its time
    // takes its next time anew instead of waiting on a time already past.
    if (!m_armed && !(current < m_nextTime) && m_kind != Once)
        m_nextTime = nextFiring();
    m_armed = m_nextTime.isValid() && current < m_nextTime;
    // Close to the time each wait is a third of what remains, and at the end the whole remainder.
    // When armed, at least 1 ms is left.
    const qint64 remaining = current.msecsTo(m_nextTime);
    if (m_armed && remaining < kNearMs)
        m_timer.start(int(remaining >= kExactMs ? remaining / 3 : remaining));
}

QWidget *TimeSchedule::createEditor()
{
    auto *editor = new QDateTimeEdit(m_value.toDateTime());
    editor->setCalendarPopup(true);
    // Indexed by m_kind, so the order must match the kinds from Once to EveryHour.
    static const char *const formats[] = {"MMM d yy HH:mm", "HH:mm", "ddd HH:mm", "dd HH:mm", "mm:ss"};
    if (m_kind >= Once && m_kind <= EveryHour)
        editor->setDisplayFormat(QString::fromLatin1(formats[m_kind]));
    connect(editor, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime &t) { editValue(t); });
    m_editor = editor;
    return editor;
}

// SMPTE kinds.

SMPTETriggerBase::SMPTETriggerBase(SMPTEDevice *input, TaskRule *rule)
    : TaskTriggerBase(rule, input ? input->name() : QString()), m_input(input)
{
    // Frames within the last second restart it, so the latest of them decides when it runs out.
    m_timer.setSingleShot(true);
}

void SMPTETriggerBase::applyValue()
{
    const QTime t = m_value.toTime();
    if (t == m_triggerTime)
        return;
    m_triggerTime = t;
    qDebug() << "Set trigger time:" << m_triggerTime;
    if (m_editor)
        m_editor->setTime(m_triggerTime);
}

QWidget *SMPTETriggerBase::createEditor()
{
    auto *editor = new QTimeEdit(m_value.toTime());
    editor->setDisplayFormat(QStringLiteral("HH:mm:ss.z"));
    editor->setFocusPolicy(Qt::StrongFocus);
    connect(editor, &QTimeEdit::timeChanged, this, [this](const QTime &t) { editValue(t); });
    m_editor = editor;
    return editor;
}

// Milliseconds from the input's time to the trigger time by the shorter way round midnight,
// positive while the time is ahead. From 23:59:59 to 00:00:01 the raw -86398000 becomes 2000.
qint64 SMPTETriggerBase::distance() const
{
    qint64 d = m_input->timeOfDay().msecsTo(m_triggerTime);
    if (d > kDayMs / 2)
        d -= kDayMs;
    else if (d <= -kDayMs / 2)
        d += kDayMs;
    return d;
}

SMPTEStartStopTrigger::SMPTEStartStopTrigger(SMPTEDevice *input, TaskRule *rule, bool onDetect)
    : TaskTriggerBase(rule, input->name()), m_input(input), m_onDetect(onDetect)
{
    connect(input, &SMPTEDevice::stateChanged, this, &SMPTEStartStopTrigger::inputStateChanged);
}

void SMPTEStartStopTrigger::inputStateChanged()
{
    const int state = m_input->state();
    qDebug() << "SMPTE state:" << state;
    if ((m_onDetect && state == SMPTEDevice::Detected) || (!m_onDetect && state == SMPTEDevice::NoSignal)) {
        emit triggered();
        if (m_rule)
            m_rule->showStatus(m_onDetect ? QStringLiteral("DETECTED") : QStringLiteral("LOST"));
    }
}

SMPTETimeReachTrigger::SMPTETimeReachTrigger(SMPTEDevice *input, TaskRule *rule) : SMPTETriggerBase(input, rule)
{
    connect(input, &SMPTEDevice::newFrame, this, &SMPTETimeReachTrigger::newFrame);
    connect(&m_timer, &QTimer::timeout, this, &TaskTriggerBase::triggered);
}

void SMPTETimeReachTrigger::newFrame()
{
    if (m_triggerTime.isNull())
        return;
    const qint64 d = distance();
    // A frame 600 ms before the time starts a 600 ms timer, so the trigger fires even if the
    // signal then stops. Timecode that jumps over this last second does not start it.
    if (d >= 1 && d <= 999)
        m_timer.start(int(d));
}

SMPTETimecodeTrigger::SMPTETimecodeTrigger(SMPTEDevice *input, TaskRule *rule) : SMPTETriggerBase(input, rule)
{
    connect(input, &SMPTEDevice::newFrame, this, &SMPTETimecodeTrigger::newFrame);
    connect(input, &SMPTEDevice::stateChanged, this, &SMPTETimecodeTrigger::inputStateChanged);
    connect(&m_timer, &QTimer::timeout, this, &SMPTETimecodeTrigger::timeout);
}

void SMPTETimecodeTrigger::activate()
{
    if (m_active)
        return;
    m_active = true;
    emit activated();
}

void SMPTETimecodeTrigger::newFrame()
{
    if (m_rule)
        m_rule->showStatus(m_input->timeOfDay().toString(QStringLiteral("HH:mm:ss.zzz")));
    if (m_triggerTime.isNull())
        return;
    const qint64 d = distance();
    if (d >= 1 && d <= 999) {
        // A fallback: while frames keep coming, the first one past the time activates the trigger;
        // the timer does so when none arrives.
        m_timer.start(int(d + kLateMs));
    } else if (d < 0) {
        m_reached = true;
        activate();
    }
    if (m_active)
        emit track(-d);
}

void SMPTETimecodeTrigger::timeout()
{
    activate();
    m_reached = true;
}

void SMPTETimecodeTrigger::inputStateChanged()
{
    // A loss before the time was reached has no effect. Afterwards m_reached survives the loss, so
    // a returning signal activates the trigger at once, ahead of its first newFrame().
    if (!m_reached)
        return;
    const int state = m_input->state();
    if (m_active && state == SMPTEDevice::NoSignal) {
        m_active = false;
        emit deactivated();
        if (m_rule)
            m_rule->showStatus(QStringLiteral("LOST"));
        qWarning() << "SMPTE signal is lost.";
    } else if (!m_active && state == SMPTEDevice::Detected) {
        activate();
    }
}

void SMPTETimecodeTrigger::resetState()
{
    // A timer still running would activate the trigger after the reset.
    m_timer.stop();
    if (m_active) {
        m_active = false;
        emit deactivated();
    }
    if (m_rule)
        m_rule->showStatus(QStringLiteral("WAIT"));
    // If the timecode is already past the time, the next frame sets this again and activates the
    // trigger.
    m_reached = false;
}
