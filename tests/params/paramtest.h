#pragma once
#include <QObject>
#include <QStringList>
#include <QVariant>

#include "params/parameter.h"

#include <ostream>

// Readable gtest output for Qt texts (found by argument-dependent lookup).
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']';
}

namespace paramtest {

// A value with its variant type, so that a double 3 and an int 3 differ.
inline QString describe(const QVariant &v)
{
    if (!v.isValid())
        return QStringLiteral("invalid");
    return QString::fromLatin1(v.typeName()) + QLatin1Char(':') + v.toString();
}

// Records the owner callback and valueChange in the order they happen.
struct Recorder
{
    QStringList log;

    Parameter::ChangeCallback callback()
    {
        return [this](const QVariant &v) { log << QStringLiteral("cb ") + describe(v); };
    }
    void watch(Parameter &p)
    {
        QObject::connect(&p, &Parameter::valueChange, [this] { log << QStringLiteral("signal"); });
    }
};

} // namespace paramtest
