#pragma once
#include <QList>
#include <QString>

// One serial port as the panels list it.
struct SerialPortEntry
{
    QString name;           // shown and stored
    QString systemLocation; // what the port opens
    QString manufacturer;
    QString serialNumber;
    quint16 vendorId = 0;
    quint16 productId = 0;
};

// The serial ports present: the system's (QSerialPortInfo::availablePorts)
// and the links added here. Qt lists no pseudo terminals, so pty links
// stand in for ports where there is no hardware; a link is named by its
// path.
class SerialPortList
{
public:
    static QList<SerialPortEntry> available();
    // The present port of that name; false when there is none.
    static bool find(const QString &name, SerialPortEntry *entry = nullptr);
    static void addLink(const QString &path);
    static void removeLink(const QString &path);
    // Tests leave the machine's own ports alone.
    static void setSystemPortsListed(bool on);
};
