/*
 * Keeps one ArtDmx packet ready per target and patches only the parts that change. The setters
 * alter the address under the lock, refresh copies it into the header and renews the texts, and
 * send adds channel data and transmits. The lock is a plain QMutex, so a setter must let go of it
 * before refresh takes it again. Saved records come back through restore, which may hand out an
 * entry already listed instead of a new object. Custom copies are QObject children of their
 * source, which is how the source knows it is still referenced.
 */
#include "devices/artnet/artnetdestination.h"

#include <QDataStream>
#include <QDebug>
#include <QUdpSocket>

#include "core/storeblock.h"
#include "devices/artnet/artnetcontroller.h"
#include "devices/artnet/artnetnet.h"
#include "devices/artnet/artnetobserver.h"

ArtNetDestination::ArtNetDestination(QObject *parentObject) : QObject(parentObject), m_packet(kPacketSize, '\0')
{
    // The eighth byte is the zero that ends the ID. Bytes 8 and 9 are the opcode 0x5000, low byte
    // first, and byte 11 is the protocol version.
    memcpy(m_packet.data(), "Art-Net\0", 8);
    m_packet[8] = 0x00;
    m_packet[9] = 0x50;
    m_packet[11] = 14;
}

ArtNetDestination::~ArtNetDestination() { delete m_socket; }

quint64 ArtNetDestination::key() const
{
    const quint64 high = quint64(address.toIPv4Address()) << 32;
    if (isAdapterEntry)
        return high | ethernetAdapter.toIPv4Address();
    return high | quint64(quint8(artnetPort)) << 16 | dmxAddress;
}

void ArtNetDestination::copyAddressToPacket()
{
    QMutexLocker lock(&m_lock);
    m_packet[14] = char(subUniverse());
    m_packet[15] = char(net());
}

qint64 ArtNetDestination::send(const char *data, int start, int count)
{
    if (start < 0 || start >= 512 || count < 0)
        return -1;
    QMutexLocker lock(&m_lock);
    // With start 500 and count 20, 12 bytes are copied and the length becomes 512, stored high
    // byte first as 2 and 0. Channels outside the written range keep their values from earlier
    // sends.
    count = qMin(count, 512 - start);
    memcpy(m_packet.data() + kDataOffset + start, data, size_t(count));
    m_packet[12] = char(sequence++);
    const int length = start + count;
    m_packet[16] = char(length >> 8);
    m_packet[17] = char(length & 0xFF);
    // The socket is made on the first send and after dropSocket, so it binds to the adapter set at
    // that moment.
    if (!m_socket) {
        m_socket = new QUdpSocket;
        qDebug().noquote() << "Created socket for eth:" << ethernetAdapter.toString();
        m_socket->bind(ethernetAdapter, 0, QUdpSocket::ReuseAddressHint);
        kovra::artnet::pinToInterface(*m_socket, ethernetAdapter);
    }
    return m_socket->writeDatagram(m_packet.constData(), kPacketSize, address, quint16(ethPort));
}

void ArtNetDestination::dropSocket()
{
    QMutexLocker lock(&m_lock);
    delete m_socket;
    m_socket = nullptr;
}

void ArtNetDestination::refresh()
{
    copyAddressToPacket();
    ArtNetController::instance()->updateTexts(this);
}

void ArtNetDestination::setAddress(const QHostAddress &a)
{
    {
        QMutexLocker lock(&m_lock);
        address = a;
        // A hand-set address no longer stands for a node's output port.
        artnetPort = -1;
    }
    refresh();
}

void ArtNetDestination::setNetDmxAddress(int value)
{
    qDebug() << "setNetDmxAddress:" << value << " for " << this;
    {
        QMutexLocker lock(&m_lock);
        // Only bits 8 to 14 change: 0x0105 with net 2 becomes 0x0205, and a value of 130 wraps to
        // 2.
        dmxAddress = quint16((dmxAddress & 0x00FF) | (value & 0x7F) << 8);
    }
    refresh();
}

void ArtNetDestination::setUniDmxAddress(int value)
{
    qDebug() << "setUniDmxAddress:" << value << " for " << this;
    {
        QMutexLocker lock(&m_lock);
        dmxAddress = quint16((dmxAddress & 0xFF00) | (value & 0xFF));
    }
    refresh();
}

void ArtNetDestination::save(QDataStream &stream) const
{
    kovra::StoreBlock block(&stream);
    block << isCustom << qint16(dmxAddress) << qint32(artnetPort) << address << qint32(ethPort) << ethernetAdapter
          << nodeMAC << qint64(wantedParentKey ? wantedParentKey : parent ? parent->key() : 0);
}

ArtNetDestination *ArtNetDestination::restore(QDataStream &stream, int version)
{
    ArtNetController *controller = ArtNetController::instance();
    ArtNetObserver *observer = controller->observer();
    observer->lockNode(QString());
    auto *d = new ArtNetDestination;
    qint64 parentKey = 0;
    {
        kovra::StoreBlock block(&stream, unsigned(version));
        qint16 dmx = 0;
        qint32 port = -1, eth = 6454;
        block >> d->isCustom >> dmx >> port >> d->address >> eth >> d->ethernetAdapter >> d->nodeMAC >> parentKey;
        if (block.status() != QDataStream::Ok) {
            qWarning() << "Art-Net destination record is damaged";
            d->isCustom = false;
            d->address = QHostAddress(QHostAddress::Broadcast);
            d->ethernetAdapter = QHostAddress(QHostAddress::AnyIPv4);
            d->nodeMAC.clear();
            parentKey = 0;
        } else {
            d->dmxAddress = quint16(dmx);
            d->artnetPort = port;
            d->ethPort = eth;
        }
    }
    const QList<QHostAddress> adapters = kovra::artnet::adapterAddresses();
    if (!adapters.contains(d->ethernetAdapter) && !adapters.isEmpty())
        d->ethernetAdapter = adapters.first();
    if (parentKey != 0) {
        d->parentHash = quint64(parentKey);
        d->parent = controller->findEntry(d->parentHash);
        if (!d->parent) {
            d->wantedParentKey = quint64(parentKey);
            d->parentHash = d->ethernetAdapter.toIPv4Address();
            d->parent = controller->findEntry(d->parentHash);
        }
        if (!d->parent) {
            d->parent = controller->defaultDestination();
            d->parentHash = d->parent ? d->parent->key() : 0;
        }
    }
    qDebug() << "restore dest - isCustom:" << d->isCustom << " dmxAddress:" << d->dmxAddress
             << " artnetPort:" << d->artnetPort << " address:" << d->address << " ethPort:" << d->ethPort
             << " ethernetAdapter:" << d->ethernetAdapter << " nodeMAC:" << d->nodeMAC
             << " parentHash:" << d->parentHash << " parent:" << d->parent.data();
    // A shared record resolves to the listed entry with the same key, so the caller may get an
    // object that others use too. Custom ones stay separate.
    if (!d->isCustom) {
        if (ArtNetDestination *listed = controller->findEntry(d->key())) {
            delete d;
            observer->unlockNodes();
            return listed;
        }
    }
    controller->registerDestination(d);
    d->refresh();
    observer->unlockNodes();
    return d;
}

ArtNetDestination *ArtNetDestination::createCustom(ArtNetDestination *parent)
{
    // The QObject parent makes the source count as referenced, and deleting the source deletes the
    // copy.
    auto *d = new ArtNetDestination(parent);
    d->parent = parent;
    d->parentHash = parent ? parent->key() : 0;
    if (parent) {
        d->address = parent->address;
        d->artnetPort = -1;
        d->nodeMAC = parent->nodeMAC;
        d->setNetDmxAddress(parent->net());
        d->setUniDmxAddress(parent->subUniverse());
        d->ethernetAdapter = parent->ethernetAdapter;
    } else {
        d->address = QHostAddress(QHostAddress::AnyIPv4);
        d->artnetPort = -1;
        d->nodeMAC = kovra::artnet::firstAdapterMac();
    }
    d->isCustom = true;
    d->refresh();
    return d;
}

QDebug operator<<(QDebug d, const ArtNetDestination *dest)
{
    QDebugStateSaver saver(d);
    if (!dest)
        return d << "ArtNetDestination(none)";
    return d.nospace() << "ArtNetDestination(" << dest->address.toString() << ":" << dest->ethPort << " net "
                       << dest->net() << " sub " << dest->subUniverse() << ")";
}
