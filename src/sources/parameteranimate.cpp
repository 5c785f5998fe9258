/*
 * Moves parameter values over time. animate() builds a movement that works out its step and enters
 * itself in the singleton's table, tick() then calls step() on each entry, and finished ones are
 * signalled, dropped and deleted later. The table is keyed by parameter, so a parameter has one
 * movement at a time. The mutex guards that table and is not recursive: code that holds it must
 * not call back into the animator's locking methods.
 */
#include "sources/parameteranimate.h"

#include <QMutexLocker>
#include <QTimer>
#include <cmath>

#include "core/numbers.h"
#include "params/parameter.h"
#include "render/clockcontroller.h"

Animator *Animator::instance()
{
    // Never deleted: animations may end during static destruction.
    static Animator *const animator = new Animator;
    return animator;
}

Animator::Animator()
{
    // The tick source is chosen once, when the singleton is first used; a clock created afterwards
    // is not picked up.
    if (VSyncBasedClockController *clock = VSyncBasedClockController::existing()) {
        connect(clock, &VSyncBasedClockController::syncTick, this, &Animator::tick);
        m_ticksPerSecond = clock->refreshRate();
        m_ownTimer = false;
        return;
    }
    m_ownTimer = true;
    m_ticksPerSecond = 60.0;
    m_timer = new QTimer(this);
    m_timer->setInterval(kTimerMs);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &Animator::tick);
}

bool Animator::isTimerActive() const
{
    return m_timer && m_timer->isActive();
}

ParameterAnimate *Animator::animationOf(const Parameter *parameter) const
{
    QMutexLocker lock(&m_mutex);
    return m_table.value(parameter, nullptr);
}

int Animator::count() const
{
    QMutexLocker lock(&m_mutex);
    return m_table.size();
}

void Animator::startAnimate(ParameterAnimate *animation)
{
    QMutexLocker lock(&m_mutex);
    // An own timer runs only while the table has entries: the first insert starts it and
    // dropEntry() stops it after the last.
    if (m_ownTimer && m_table.isEmpty())
        m_timer->start();
    m_table.insert(animation->parameter(), animation);
}

void Animator::dropEntry(ParameterAnimate *animation)
{
    disconnect(animation, nullptr, this, nullptr);
    disconnect(this, nullptr, animation, nullptr);
    QMutexLocker lock(&m_mutex);
    // The search goes by value, since the weak parameter pointer may already be null and can't
    // serve as the key.
    for (auto it = m_table.begin(); it != m_table.end();) {
        if (it.value() == animation)
            it = m_table.erase(it);
        else
            ++it;
    }
    if (m_ownTimer && m_table.isEmpty())
        m_timer->stop();
}

void Animator::removeAnimate(ParameterAnimate *animation)
{
    emit animation->onComplete();
    dropEntry(animation);
}

void Animator::tick()
{
    QList<ParameterAnimate *> completed;
    {
        QMutexLocker lock(&m_mutex);
        const auto table = m_table;
        for (ParameterAnimate *a : table)
            if (!a->step())
                completed << a;
    }
    // Completion is handled after the lock is released, because dropEntry() takes the same mutex
    // and slots may query the animator.
    for (ParameterAnimate *a : qAsConst(completed)) {
        emit a->onComplete();
        dropEntry(a);
        a->deleteLater();
    }
}

ParameterAnimate *ParameterAnimate::animate(Parameter *parameter, double seconds, const QVariant &target,
                                            const QVariant &start)
{
    if (!parameter || Animator::instance()->animationOf(parameter))
        return nullptr;
    return new ParameterAnimate(parameter, seconds, target, start);
}

ParameterAnimate::ParameterAnimate(Parameter *parameter, double seconds, const QVariant &target,
                                   const QVariant &start)
    : QObject(Animator::instance())
    , m_parameter(parameter)
    , m_key(parameter)
    , m_target(target)
    , m_start(start)
    , m_duration(seconds)
{
    Animator *animator = Animator::instance();
    connect(parameter, &QObject::destroyed, this, [this, animator] {
        animator->removeAnimate(this);
        deleteLater();
    });
    if (start.isValid()) {
        // A given start is clamped to the range: with 0 to 10, a start of 12 begins at 10.
        m_current = qBound(parameter->minimum().toDouble(), start.toDouble(), parameter->maximum().toDouble());
        parameter->setValue(m_current);
    } else {
        m_current = parameter->toDouble();
    }
    // Seconds become a number of ticks: 0.5 s at 50 ticks per second is 500 / 20 = 25, so going
    // from 0 to 100 gives a step of 4.
    const int n = kovra::clampToInt<int>(seconds * 1000.0 / (1000.0 / animator->ticksPerSecond()));
    m_step = (m_target.toDouble() - m_current) / n;
    animator->startAnimate(this);
}

ParameterAnimate::~ParameterAnimate()
{
    // Gone without completing (its parent went, or someone deleted it).
    if (Animator::instance()->animationOf(m_key) == this)
        Animator::instance()->removeAnimate(this);
}

bool ParameterAnimate::step()
{
    Parameter *p = m_parameter.data();
    const double target = m_target.toDouble();
    // The sign of the step tells which side the target must be on. A step of 0 completes at once,
    // and a target inside the range is noticed on the tick after the value reached it.
    if (!p || !((m_step > 0 && target > m_current) || (m_step < 0 && m_current > target)))
        return false;
    m_current += m_step;
    bool done = false;
    const double minimum = p->minimum().toDouble();
    const double maximum = p->maximum().toDouble();
    if (minimum > m_current) {
        m_current = minimum;
        done = true;
    }
    if (m_current > maximum || qFuzzyCompare(m_current, maximum)) {
        m_current = maximum;
        done = true;
    }
    p->setValue(m_current);
    return !done;
}
