#pragma once
#include <QByteArray>
#include <QDataStream>
#include <QMap>
#include <QString>
#include <QUuid>

// One named mapping configuration: the saved records of every element.
// `hidden` and `position` live in memory only; the file keeps positions in
// their own map.
struct ProjectSnapshot
{
    static constexpr qint32 kRecordVersion = 0x20301;

    QUuid id;
    QString name;
    QUuid owner;
    qint32 version = kRecordVersion;
    QByteArray data;
    bool hidden = false;
    int position = 0;
};

QDataStream &operator<<(QDataStream &out, const ProjectSnapshot &snapshot);
QDataStream &operator>>(QDataStream &in, ProjectSnapshot &snapshot);

// The property-store forms of the snapshot list and of their positions. A
// stream error leaves the map empty.
QByteArray writeSnapshotMap(const QMap<QUuid, ProjectSnapshot> &map);
QMap<QUuid, ProjectSnapshot> readSnapshotMap(const QByteArray &bytes);
QByteArray writeSnapshotOrder(const QMap<QUuid, int> &order);
QMap<QUuid, int> readSnapshotOrder(const QByteArray &bytes);
