#pragma once
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QVariant>

class Parameter;
class ParameterAnimate;
class QTimer;

// Moves numeric parameters towards their targets, one equal step per
// display tick (the clock controller's, else a 16 ms timer of its own).
class Animator : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTimerMs = 16;

    static Animator *instance();
    double ticksPerSecond() const { return m_ticksPerSecond; }
    bool hasOwnTimer() const { return m_ownTimer; }
    bool isTimerActive() const;
    // The running animation of a parameter, or null.
    ParameterAnimate *animationOf(const Parameter *parameter) const;
    int count() const;

public slots:
    void startAnimate(ParameterAnimate *animation);
    void removeAnimate(ParameterAnimate *animation);
    void tick();

private:
    Animator();
    void dropEntry(ParameterAnimate *animation);

    QTimer *m_timer = nullptr;
    bool m_ownTimer = false;
    double m_ticksPerSecond = 60.0;
    mutable QMutex m_mutex;
    QHash<const Parameter *, ParameterAnimate *> m_table;
};

// One running movement of a parameter.
class ParameterAnimate : public QObject
{
    Q_OBJECT
public:
    // Null when the parameter is already being animated; the animator owns
    // the result. An invalid `start` starts from the parameter's value.
    static ParameterAnimate *animate(Parameter *parameter, double seconds, const QVariant &target,
                                     const QVariant &start);
    ~ParameterAnimate() override;

    Parameter *parameter() const { return m_parameter.data(); }
    double stepSize() const { return m_step; }
    double current() const { return m_current; }
    // One tick; false once the animation is complete.
    bool step();

signals:
    void onComplete();

private:
    ParameterAnimate(Parameter *parameter, double seconds, const QVariant &target, const QVariant &start);

    QPointer<Parameter> m_parameter;
    const Parameter *m_key;
    QVariant m_target;
    QVariant m_start;
    double m_step = 0;
    double m_duration = 0;
    double m_current = 0;
};
