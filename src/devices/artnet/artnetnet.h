#pragma once
#include <QHostAddress>
#include <QString>
#include <functional>
#include <memory>

class QUdpSocket;

namespace kovra::platform {
class NetInterfaceList;
}

namespace kovra::artnet {

constexpr quint16 kArtNetPort = 6454;

// What the Art-Net side takes from its surroundings: the interfaces, the
// ports, the poll target and the clock. Tests replace them before the
// controller is made, so that everything runs on loopback.
struct Environment {
    std::shared_ptr<platform::NetInterfaceList> interfaces; // the system's when empty
    quint16 listenPort = kArtNetPort;                       // where the observer binds
    quint16 peerPort = kArtNetPort;                         // where polls and replies go
    QHostAddress broadcast{QHostAddress::Broadcast};        // where polls go
    std::function<qint64()> clockMs;                        // monotonic; a steady clock when empty
};

Environment &environment();
void resetEnvironment();

// The IPv4 addresses of the interfaces that are up and not loopbacks.
QList<QHostAddress> adapterAddresses();
// The hardware address of the first such interface, "00:00:00:00:00:00" when none.
QString firstAdapterMac();
qint64 nowMs();

// Datagrams sent from `socket` leave through the interface that holds
// `local`, whatever the routing table says about a broadcast. Best effort:
// addresses the system does not know (test lists) leave by the table.
void pinToInterface(QUdpSocket &socket, const QHostAddress &local);

} // namespace kovra::artnet
