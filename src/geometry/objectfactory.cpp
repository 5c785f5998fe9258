/*
 * Looks a class name up among registered meta-objects and has Qt run an invokable constructor,
 * either with no arguments or with a stream and version. An unregistered name gives a plain
 * QObject that carries the name as a property; a constructor that fails gives null.
 */
#include "geometry/objectfactory.h"
#include <QCoreApplication>
#include <QDataStream>
#include "core/msglog.h"
#include "geometry/warpoperation.h"

ObjectFactory::ObjectFactory(QObject *parent) : QObject(parent) {}

ObjectFactory *ObjectFactory::instance()
{
    // The registration gets f directly because a call to instance() from inside this initialiser
    // would enter it again.
    static ObjectFactory *factory = [] {
        auto *f = new ObjectFactory(QCoreApplication::instance());
        registerWarpOperationClasses(f);
        return f;
    }();
    return factory;
}

void ObjectFactory::registerClass(const QString &className, const QMetaObject &metaObject)
{
    m_classes.insert(className, metaObject);
}

QObject *ObjectFactory::placeholder(const QString &className) const
{
    kWarn() << QStringLiteral("Class not found. Generic QObject created for new %1").arg(className);
    auto *object = new QObject;
    object->setProperty("className", className);
    return object;
}

QObject *ObjectFactory::create(const QString &className)
{
    const auto it = m_classes.constFind(className);
    if (it == m_classes.constEnd())
        return placeholder(className);
    QObject *object = it->newInstance();
    if (!object)
        kWarn() << "Error creating " + className;
    return object;
}

QObject *ObjectFactory::create(const QString &className, QDataStream &stream, quint32 version)
{
    const auto it = m_classes.constFind(className);
    if (it == m_classes.constEnd())
        return placeholder(className);
    // Qt picks the constructor by these type names; without one that takes QDataStream& and
    // quint32 the result is null.
    QObject *object = it->newInstance(QGenericArgument("QDataStream&", &stream), Q_ARG(quint32, version));
    if (!object)
        kWarn() << "Error creating " + className;
    return object;
}
