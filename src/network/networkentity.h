#pragma once
#include "network/netassembly.h"
#include "network/netprotocol.h"

#include <QDateTime>
#include <QHostAddress>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QUuid>

namespace kovra {

// A node heard on the network.
struct NetworkEntityInfo {
    QByteArray announce = QByteArray(net::kAnnounceSize, '\0'); // last differing announce
    QDateTime lastSeen;          // null until an announce arrives
    quint32 sourceAddress = 0;   // where its announces come from; data goes there
    QMap<quint32, net::InputAssembly> incoming;
    qint64 lastSeenMs = -1;      // monotonic twin of lastSeen, for expiry

    bool announced() const { return net::getU32(announce.constData()) == net::kAnnounceMagic; }
    QUuid entity() const { return net::getUuid(announce.constData() + net::ann::Entity); }
    QUuid masterId() const { return net::getUuid(announce.constData() + net::ann::Master); }
    quint32 flags() const { return net::getU32(announce.constData() + net::ann::Flags); }
    quint16 dataPort() const { return net::getU16(announce.constData() + net::ann::DataPort); }
    quint16 oscPort() const { return net::getU16(announce.constData() + net::ann::OscPort); }
    QUuid projectId() const { return net::getUuid(announce.constData() + net::ann::Project); }
    QString nodeName() const
    {
        return QString::fromLocal8Bit(
            net::getText(announce.constData() + net::ann::Name, net::kNodeNameField));
    }
    net::MacBytes mac() const
    {
        net::MacBytes m;
        std::copy_n(reinterpret_cast<const quint8 *>(announce.constData()) + net::ann::Mac, 6,
                    m.begin());
        return m;
    }
};

// One slave of a master's slave table.
struct NetworkSlaveInfo {
    QString name;
    QString macText; // "AA:BB:CC:DD:EE:FF"
    QUuid uuid;
    QHostAddress address;
    net::MacBytes mac{};
    bool connected = false;
};

} // namespace kovra

Q_DECLARE_METATYPE(kovra::NetworkSlaveInfo)
