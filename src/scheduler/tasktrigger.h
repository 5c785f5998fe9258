#pragma once
#include "app/startupvalues.h"
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTime>
#include <QTimer>
#include <QVariant>
#include <functional>

class QDateTimeEdit;
class QTimeEdit;
class QWidget;
class SMPTEDevice;
class TaskRule;

// What tells a task rule when to act. Built from a spec string (the class
// name, "@" and an argument), owned by its rule.
class TaskTriggerBase : public QObject
{
    Q_OBJECT
public:
    TaskTriggerBase(TaskRule *rule, const QString &sourceName);

    TaskRule *rule() const { return m_rule; }
    QString sourceName() const { return m_sourceName; }
    QVariant value() const { return m_value; }
    void setValue(const QVariant &value) { m_value = value; }
    bool isActive() const { return m_active; }
    QString spec() const { return m_spec; }
    void setSpec(const QString &spec) { m_spec = spec; }

    virtual QString typeName() const = 0;
    // Takes the stored value over into the trigger's working time.
    virtual void applyValue() {}
    virtual QWidget *createEditor() { return nullptr; }
    virtual void resetState() {}

signals:
    void activated();
    void track(qint64 timecode);
    void deactivated();
    void triggered();

protected:
    // Stores an edited value and applies it when it changed.
    void editValue(const QVariant &value);

    TaskRule *m_rule;
    QString m_sourceName;
    QVariant m_value;
    bool m_active = false;
    QString m_spec;
};

// A clock schedule: once, every hour, day, week or month.
class TimeSchedule : public TaskTriggerBase
{
    Q_OBJECT
public:
    enum Kind { Once = 0, EveryDay = 1, EveryWeek = 2, EveryMonth = 3, EveryHour = 4 };
    static constexpr int kTickMs = 30000;
    static constexpr qint64 kNearMs = 80000;
    static constexpr qint64 kExactMs = 5000;

    TimeSchedule(int kind, TaskRule *rule);

    QString typeName() const override { return kovra::kTimeScheduleTriggerName; }
    void applyValue() override;
    QWidget *createEditor() override;
    void resetState() override { m_armed = false; }

    int kind() const { return m_kind; }
    QDateTime setTime() const { return m_setTime; }
    QDateTime nextTime() const { return m_nextTime; }
    bool isArmed() const { return m_armed; }
    QTimer *timer() { return &m_timer; }
    QDateTime nextFiring() const;

    // The clock every schedule reads; tests put their own.
    using Clock = std::function<QDateTime()>;
    static void setClock(Clock clock);
    static QDateTime now();

public slots:
    void check();

private:
    int m_kind;
    QDateTime m_setTime;
    QDateTime m_nextTime;
    QPointer<QDateTimeEdit> m_editor;
    QTimer m_timer;
    bool m_armed = false;
};

// Base of the kinds that watch one SMPTE input.
class SMPTETriggerBase : public TaskTriggerBase
{
    Q_OBJECT
public:
    SMPTETriggerBase(SMPTEDevice *input, TaskRule *rule);
    SMPTEDevice *input() const { return m_input; }
    QTime triggerTime() const { return m_triggerTime; }
    void applyValue() override;
    QWidget *createEditor() override;

protected:
    // Signed ms from the input's time of day to the trigger time, within one day.
    qint64 distance() const;

    SMPTEDevice *m_input;
    QTime m_triggerTime;
    QPointer<QTimeEdit> m_editor;
    QTimer m_timer;
};

// Fires when the input's signal is detected (or lost).
class SMPTEStartStopTrigger : public TaskTriggerBase
{
    Q_OBJECT
public:
    SMPTEStartStopTrigger(SMPTEDevice *input, TaskRule *rule, bool onDetect);
    QString typeName() const override { return kovra::kSmpteStartStopTriggerName; }
    bool onDetect() const { return m_onDetect; }

private:
    void inputStateChanged();
    SMPTEDevice *m_input;
    bool m_onDetect;
};

// Fires at the set time when frames come in during its last second.
class SMPTETimeReachTrigger : public SMPTETriggerBase
{
    Q_OBJECT
public:
    SMPTETimeReachTrigger(SMPTEDevice *input, TaskRule *rule);
    QString typeName() const override { return kovra::kSmpteTimeReachTriggerName; }

private:
    void newFrame();
};

// Becomes active once the timecode passes the set time and then reports
// every frame's distance from it.
class SMPTETimecodeTrigger : public SMPTETriggerBase
{
    Q_OBJECT
public:
    static constexpr int kLateMs = 5;
    SMPTETimecodeTrigger(SMPTEDevice *input, TaskRule *rule);
    QString typeName() const override { return kovra::kSmpteTimecodeTriggerName; }
    void resetState() override;
    bool isReached() const { return m_reached; }

private:
    void newFrame();
    void timeout();
    void inputStateChanged();
    void activate();
    bool m_reached = false;
};
