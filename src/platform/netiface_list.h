#pragma once
#include <QHostAddress>
#include <QMutex>
#include <QString>
#include <QVector>
#include <memory>

namespace kovra::platform {

// One address of one network interface as the system reports it.
struct NetAddressEntry {
    QString macText;      // hardware address, six hex pairs joined by ":"
    QHostAddress address;
    QHostAddress netmask;
};

// One usable interface address for the multi-machine network.
struct NetInterfaceEntry {
    QString macText;
    QHostAddress address;
    bool operator==(const NetInterfaceEntry &o) const
    {
        return macText == o.macText && address == o.address;
    }
};

// Keeps, in order, the IPv4 addresses that are not loopback and have a netmask.
QVector<NetInterfaceEntry> usableIPv4Entries(const QVector<NetAddressEntry> &all);

// The list of usable interface addresses, asked afresh on every call.
class NetInterfaceList {
public:
    virtual ~NetInterfaceList() = default;
    virtual QVector<NetInterfaceEntry> usableEntries() = 0;
};

// The system's interfaces.
std::shared_ptr<NetInterfaceList> systemNetInterfaceList();

// A list that tests set by hand; readable from any thread.
class FakeNetInterfaceList : public NetInterfaceList {
public:
    explicit FakeNetInterfaceList(QVector<NetInterfaceEntry> entries = {});
    void setEntries(const QVector<NetInterfaceEntry> &entries);
    QVector<NetInterfaceEntry> usableEntries() override;

private:
    QMutex m_lock;
    QVector<NetInterfaceEntry> m_entries;
};

} // namespace kovra::platform
