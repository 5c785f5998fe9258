/*
 * Gives the Art-Net code its interfaces, hardware address and clock out of one process-wide
 * Environment, and ties sockets to interfaces. The address queries share interfaceList(), which
 * fetches the system's list at first need and keeps it in the environment. Nothing here locks, so
 * the environment must be replaced before other threads use it.
 */
#include "devices/artnet/artnetnet.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QUdpSocket>

#include <sys/socket.h>

#include "platform/netiface_list.h"

namespace kovra::artnet {

Environment &environment()
{
    static Environment env;
    return env;
}

// Also drops the cached interface list, so the next query fetches the system's again.
void resetEnvironment() { environment() = Environment(); }

static std::shared_ptr<platform::NetInterfaceList> interfaceList()
{
    Environment &env = environment();
    if (!env.interfaces)
        env.interfaces = platform::systemNetInterfaceList();
    return env.interfaces;
}

QList<QHostAddress> adapterAddresses()
{
    QList<QHostAddress> out;
    for (const platform::NetInterfaceEntry &e : interfaceList()->usableEntries())
        out << e.address;
    return out;
}

QString firstAdapterMac()
{
    const auto entries = interfaceList()->usableEntries();
    return entries.isEmpty() ? QStringLiteral("00:00:00:00:00:00") : entries.first().macText.toLower();
}

qint64 nowMs()
{
    if (environment().clockMs)
        return environment().clockMs();
    // The lambda runs once, so time counts from the first call and 0 is a valid reading.
    static QElapsedTimer steady = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return steady.elapsed();
}

void pinToInterface(QUdpSocket &socket, const QHostAddress &local)
{
    if (local.isNull() || local == QHostAddress(QHostAddress::AnyIPv4) || local.isLoopback())
        return;
    const auto ifaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : ifaces) {
        for (const QNetworkAddressEntry &e : iface.addressEntries()) {
            if (e.ip() != local)
                continue;
            const QByteArray name = iface.name().toLocal8Bit();
            // Needs an open descriptor, so the socket must be bound first.
            setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_BINDTODEVICE, name.constData(),
                       socklen_t(name.size()));
            return;
        }
    }
}

} // namespace kovra::artnet
