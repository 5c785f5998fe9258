#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QMetaMethod>
#include <QMutex>
#include <QObject>
#include <QPointer>

class QDataStream;
class QUdpSocket;

// One Art-Net target: address, port, net and sub-universe, local adapter;
// owns the ArtDmx packet and the socket it leaves from.
class ArtNetDestination : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPacketSize = 530;
    static constexpr int kDataOffset = 18;

    explicit ArtNetDestination(QObject *parentObject = nullptr);
    ~ArtNetDestination() override;

    quint64 key() const;
    // Puts `count` bytes at channel `start` and sends the packet; the bytes
    // the socket sent (530) or -1. Nothing outside Data is ever written.
    qint64 send(const char *data, int start, int count);
    void refresh();
    void setAddress(const QHostAddress &a);
    void setNetDmxAddress(int net);
    void setUniDmxAddress(int subUni);
    int net() const { return (dmxAddress >> 8) & 0x7F; }
    int subUniverse() const { return dmxAddress & 0xFF; }

    void save(QDataStream &stream) const;
    static ArtNetDestination *restore(QDataStream &stream, int version);
    static ArtNetDestination *createCustom(ArtNetDestination *parent);

    // Held by `send` and by every change of where the packet goes: a shared
    // entry changes on the main thread while devices send through it.
    QMutex &sendLock() { return m_lock; }
    // Drops the socket, so that the next send binds afresh.
    void dropSocket();
    const QByteArray &packet() const { return m_packet; }
    void copyAddressToPacket();
    // A device sends through it or a custom copy was made from it.
    bool isReferenced() const
    {
        return !children().isEmpty() || isSignalConnected(QMetaMethod::fromSignal(&ArtNetDestination::destinationChanged));
    }

    QString nodeMAC;
    QHostAddress address{QHostAddress::Broadcast};
    qint32 ethPort = 6454;
    qint32 artnetPort = -1;
    quint16 dmxAddress = 0;
    QHostAddress ethernetAdapter{QHostAddress::AnyIPv4};
    bool isCustom = false;
    bool isAdapterEntry = false;
    quint8 sequence = 0;
    bool nodeNotFound = false;
    QString listText, shortText, title;
    QPointer<ArtNetDestination> parent;
    quint64 parentHash = 0;
    // The stored parent's key while a stand-in is the parent, so that the
    // node's entry takes its place when the node answers.
    quint64 wantedParentKey = 0;

signals:
    void destinationChanged();

private:
    QMutex m_lock;
    QUdpSocket *m_socket = nullptr;
    QByteArray m_packet;
};

QDebug operator<<(QDebug d, const ArtNetDestination *dest);
