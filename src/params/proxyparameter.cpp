#include "params/proxyparameter.h"

// The type and value handed to the base class are what the proxy falls back on without a target. A
// null target makes it a TYPE_REAL parameter.
ProxyParameter::ProxyParameter(Parameter *target, const QString &name, bool visible,
                               const QVariant &value, ChangeCallback changeCallback)
    : Parameter(name, target ? target->type() : TYPE_REAL, visible, value, changeCallback)
    , m_target(target)
{
    if (!target)
        return;
    // Target changes reach the proxy's owner (with the target's own value) and
    // the proxy's editors.
    m_forwarder = connect(target, &Parameter::valueChange, this,
                          [this, callback = std::move(changeCallback)]() {
                              // The callback runs before the proxy's signal, so the owner has
                              // handled the change by the time the editors hear of it.
                              if (callback && m_target)
                                  callback(m_target->value());
                              emit valueChange();
                          });
}

ProxyParameter::~ProxyParameter()
{
    // Cut before the members are destroyed, so that the forwarding lambda cannot run on a
    // half-destroyed proxy.
    disconnect(m_forwarder);
}

// With a live target only its data is written, without the proxy's name or inversion flag. load()
// branches the same way.
void ProxyParameter::save(QDataStream &stream) const
{
    if (m_target)
        m_target->save(stream);
    else
        Parameter::save(stream);
}

void ProxyParameter::load(QDataStream &stream, int version)
{
    if (m_target)
        m_target->load(stream, version);
    else
        Parameter::load(stream, version);
}

int ProxyParameter::type() const
{
    return m_target ? m_target->type() : Parameter::type();
}

void ProxyParameter::setValue(const QString &text)
{
    if (m_target)
        m_target->setValue(text);
    else
        Parameter::setValue(text);
}

// With inversion on, setValue(true) hands false to the target, and toBool() turns that false back
// into true.
void ProxyParameter::setValue(bool value)
{
    const bool v = m_invert ? !value : value;
    if (m_target)
        m_target->setValue(v);
    else
        Parameter::setValue(v);
}

void ProxyParameter::setValue(double value)
{
    if (m_target)
        m_target->setValue(value);
    else
        Parameter::setValue(value);
}

QVariant ProxyParameter::value() const
{
    return m_target ? m_target->value() : Parameter::value();
}

double ProxyParameter::toDouble() const
{
    return m_target ? m_target->toDouble() : Parameter::toDouble();
}

QString ProxyParameter::toString() const
{
    return m_target ? m_target->toString() : Parameter::toString();
}

bool ProxyParameter::toBool() const
{
    const bool v = m_target ? m_target->toBool() : Parameter::toBool();
    return m_invert ? !v : v;
}

QVariant ProxyParameter::defaultValue() const
{
    return m_target ? m_target->defaultValue() : Parameter::defaultValue();
}

void ProxyParameter::setDefaultValue(const QVariant &value)
{
    if (m_target)
        m_target->setDefaultValue(value);
    else
        Parameter::setDefaultValue(value);
}

void ProxyParameter::reset()
{
    if (m_target)
        m_target->reset();
    else
        Parameter::reset();
}

bool ProxyParameter::isNormalized() const
{
    return m_target ? m_target->isNormalized() : Parameter::isNormalized();
}

void ProxyParameter::setNormalized(bool normalized)
{
    if (m_target)
        m_target->setNormalized(normalized);
    else
        Parameter::setNormalized(normalized);
}

double ProxyParameter::normalizedValue() const
{
    return m_target ? m_target->normalizedValue() : Parameter::normalizedValue();
}

void ProxyParameter::setNormalizedValue(double position)
{
    if (m_target)
        m_target->setNormalizedValue(position);
    else
        Parameter::setNormalizedValue(position);
}

// The limit is set on the target itself, so it holds for everyone who uses the target, not just
// for this proxy.
void ProxyParameter::setMaximum(const QVariant &maximum)
{
    if (m_target)
        m_target->setMaximum(maximum);
    else
        Parameter::setMaximum(maximum);
}

QVariant ProxyParameter::maximum() const
{
    return m_target ? m_target->maximum() : Parameter::maximum();
}

void ProxyParameter::setMinimum(const QVariant &minimum)
{
    if (m_target)
        m_target->setMinimum(minimum);
    else
        Parameter::setMinimum(minimum);
}

QVariant ProxyParameter::minimum() const
{
    return m_target ? m_target->minimum() : Parameter::minimum();
}
