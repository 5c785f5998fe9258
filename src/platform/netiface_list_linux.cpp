/*
 * Turns Qt's view of the network interfaces into the list of usable IPv4 addresses. Each
 * usableEntries() call gathers the addresses of all interfaces into one flat list and passes it to
 * usableIPv4Entries(), which works on plain data and so needs no real interface.
 */
#include "platform/netiface_list.h"

#include <QNetworkInterface>

namespace kovra::platform {

QVector<NetInterfaceEntry> usableIPv4Entries(const QVector<NetAddressEntry> &all)
{
    QVector<NetInterfaceEntry> out;
    for (const NetAddressEntry &e : all) {
        if (e.address.isLoopback() || e.address.protocol() != QAbstractSocket::IPv4Protocol
            || e.netmask.isNull())
            continue;
        out.append({e.macText, e.address});
    }
    return out;
}

namespace {

class SystemNetInterfaceList : public NetInterfaceList {
public:
    QVector<NetInterfaceEntry> usableEntries() override
    {
        QVector<NetAddressEntry> all;
        const auto ifaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &iface : ifaces) {
            const auto entries = iface.addressEntries();
            // An interface with two addresses gives two entries with the same hardware address.
            for (const QNetworkAddressEntry &e : entries)
                all.append({iface.hardwareAddress(), e.ip(), e.netmask()});
        }
        return usableIPv4Entries(all);
    }
};

} // namespace

std::shared_ptr<NetInterfaceList> systemNetInterfaceList()
{
    return std::make_shared<SystemNetInterfaceList>();
}

} // namespace kovra::platform
