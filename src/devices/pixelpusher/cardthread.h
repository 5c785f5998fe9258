#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QThread>
#include <QVector>
#include <atomic>

class DeviceRegistry;
class PixelPusher;
class QUdpSocket;

// Sends the pixel data of one PixelPusher: waits for the controller's
// dataReady, packs the changed strips into datagrams and paces them.
class CardThread : public QThread
{
    Q_OBJECT
public:
    CardThread(PixelPusher *record, int port, DeviceRegistry *registry);
    ~CardThread() override;

    bool cancel();
    // Packs and sends one frame; the bytes of the datagrams built.
    int sendFrame();
    void setAddedPause(qint64 ms) { m_addedPause = ms; }
    qint64 addedPause() const { return m_addedPause; }
    qint64 basePause() const { return m_basePause; }
    quint64 datagramCounter() const { return m_datagramCounter; }
    QHostAddress destinationAddress() const { return m_address; }
    int destinationPort() const { return m_port; }
    // Base pause of a frame: the update period's milliseconds within
    // (1, 100) ms, else 4, times the record's multiplier.
    static qint64 basePauseFor(quint32 updatePeriod, float multiplier);

protected:
    void run() override;

private:
    PixelPusher *m_record;
    DeviceRegistry *m_registry;
    std::atomic<qint64> m_basePause{4};
    std::atomic<qint64> m_addedPause{0};
    // Reused for every frame; grows past eight when a frame needs more.
    QVector<QByteArray> m_packets;
    QUdpSocket *m_socket = nullptr;
    QHostAddress m_address;
    int m_port;
    std::atomic<quint64> m_datagramCounter{0};
    std::atomic<bool> m_cancel{false};
};
