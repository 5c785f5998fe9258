/*
 * Builds the list of serial ports on demand from two sources: the system's ports and a
 * process-wide list of link paths. A lookup by name rebuilds that list, so it reflects what is
 * present at the time of the call. The link list is guarded by one mutex, while the switch for
 * system ports is an atomic read outside it.
 */
#include "devices/serial/serialports.h"

#include <QFileInfo>
#include <QMutex>
#include <QSerialPortInfo>
#include <QStringList>
#include <atomic>

namespace {

QMutex g_linksLock;
std::atomic<bool> g_systemPorts{true};
QStringList &links()
{
    static QStringList list;
    return list;
}

} // namespace

QList<SerialPortEntry> SerialPortList::available()
{
    QList<SerialPortEntry> out;
    const QList<QSerialPortInfo> system = g_systemPorts ? QSerialPortInfo::availablePorts() : QList<QSerialPortInfo>();
    for (const QSerialPortInfo &info : system) {
        SerialPortEntry e;
        e.name = info.portName();
        e.systemLocation = info.systemLocation();
        e.manufacturer = info.manufacturer();
        e.serialNumber = info.serialNumber();
        e.vendorId = info.vendorIdentifier();
        e.productId = info.productIdentifier();
        out << e;
    }
    QMutexLocker lock(&g_linksLock);
    // A link whose path does not exist now is skipped but stays registered, so it is listed again
    // once the path appears.
    for (const QString &path : qAsConst(links()))
        if (QFileInfo::exists(path)) {
            SerialPortEntry e;
            e.name = path;
            e.systemLocation = path;
            out << e;
        }
    return out;
}

bool SerialPortList::find(const QString &name, SerialPortEntry *entry)
{
    if (name.isEmpty())
        return false;
    for (const SerialPortEntry &e : available())
        if (e.name == name) {
            if (entry)
                *entry = e;
            return true;
        }
    return false;
}

void SerialPortList::addLink(const QString &path)
{
    QMutexLocker lock(&g_linksLock);
    if (!links().contains(path))
        links() << path;
}

void SerialPortList::removeLink(const QString &path)
{
    QMutexLocker lock(&g_linksLock);
    links().removeAll(path);
}

void SerialPortList::setSystemPortsListed(bool on) { g_systemPorts = on; }
