#pragma once
#include <QPointer>

#include "params/parameter.h"

// Presents another parameter under its own name, optionally with bool values
// inverted. Values, range and persistence go to the target; flags, texts and
// editors stay the proxy's own.
class ProxyParameter : public Parameter
{
    Q_OBJECT
public:
    ProxyParameter(Parameter *target, const QString &name, bool visible, const QVariant &value,
                   ChangeCallback changeCallback);
    ~ProxyParameter() override;

    using Parameter::setValue;

    void save(QDataStream &stream) const override;
    void load(QDataStream &stream, int version) override;
    int type() const override;
    void setValue(const QString &text) override;
    void setValue(bool value) override;
    void setValue(double value) override;
    QVariant value() const override;
    double toDouble() const override;
    QString toString() const override;
    bool toBool() const override;
    QVariant defaultValue() const override;
    void setDefaultValue(const QVariant &value) override;
    void reset() override;
    bool isNormalized() const override;
    void setNormalized(bool normalized) override;
    double normalizedValue() const override;
    void setNormalizedValue(double position) override;
    void setMaximum(const QVariant &maximum) override;
    QVariant maximum() const override;
    void setMinimum(const QVariant &minimum) override;
    QVariant minimum() const override;

    bool isInverted() const { return m_invert; }
    void setInverted(bool invert) { m_invert = invert; }
    Parameter *target() const { return m_target; }

private:
    bool m_invert = false;
    // Guarded: a target destroyed first leaves the proxy acting on its own fields.
    QPointer<Parameter> m_target;
    QMetaObject::Connection m_forwarder;
};
