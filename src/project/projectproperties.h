#pragma once
#include <QByteArray>
#include <QDataStream>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariant>

#include "core/datastream.h"

// One owner's entries: the null id is this machine, any other id one
// network machine.
struct PropertyGroup
{
    QUuid id;
    QHash<QString, QByteArray> datas;
    QHash<QString, QVariant> values;
};

// The project's open key/value store, saved with the project as one block.
class ProjectProperties : public QObject
{
    Q_OBJECT
public:
    explicit ProjectProperties(QObject *parent = nullptr);

    QByteArray value(const QString &key) const;
    QByteArray valueOf(const QUuid &owner, const QString &key);

    template <typename T>
    void setValue(const QString &key, const T &value)
    {
        current()->datas.insert(key, serialize(value));
    }
    template <typename T>
    void setValue(const QUuid &owner, const QString &key, const T &value)
    {
        group(owner).datas.insert(key, serialize(value));
    }

    PropertyGroup &group(const QUuid &owner);
    const PropertyGroup *group(const QUuid &owner) const;
    const QHash<QUuid, PropertyGroup> &groups() const { return m_groups; }

    PropertyGroup *current() const { return m_current; }
    // A network slave works on the group of its own id.
    void setCurrent(const QUuid &owner);

    int intValue(const QString &key, int fallback) const;
    bool boolValue(const QString &key, bool fallback) const;
    double doubleValue(const QString &key, double fallback) const;

    void reset();
    void store(QDataStream &stream) const;
    // False when the block is damaged; the store is then left empty.
    bool restore(QDataStream &stream, quint32 version);

    template <typename T>
    static QByteArray serialize(const T &value)
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        out << value;
        return bytes;
    }

signals:
    void afterRestore();

private:
    bool readGroups(QDataStream &in);
    bool restoreLegacy(QDataStream &stream);
    void logDump() const;

    QHash<QUuid, PropertyGroup> m_groups;
    PropertyGroup *m_current = nullptr;
};
