/*
 * Declares a creation interface keyed by class name and the shared QObject registry behind it.
 * Classes are registered first; create then either constructs one or returns a placeholder for a
 * name it does not know.
 */
#pragma once
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QString>

class QDataStream;

template <typename T> class AbstractFactory
{
public:
    virtual ~AbstractFactory() = default;
    virtual T *create(const QString &className) = 0;
    virtual T *create(const QString &className, QDataStream &stream, quint32 version) = 0;
};

// Process-wide registry that makes QObject classes by name through their
// invokable constructors.
class ObjectFactory : public QObject, public AbstractFactory<QObject>
{
    Q_OBJECT
public:
    static ObjectFactory *instance();

    void registerClass(const QString &className, const QMetaObject &metaObject);
    // Tells beforehand whether create would fall back to the placeholder.
    bool isRegistered(const QString &className) const { return m_classes.contains(className); }

    QObject *create(const QString &className) override;
    QObject *create(const QString &className, QDataStream &stream, quint32 version) override;

private:
    explicit ObjectFactory(QObject *parent);
    QObject *placeholder(const QString &className) const;

    // Registering a name again replaces its entry.
    QHash<QString, QMetaObject> m_classes;
};
