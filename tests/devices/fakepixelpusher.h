#pragma once
// A PixelPusher of the tests' own on loopback: it announces itself to a
// discovery port with its address and data port, and records every data
// datagram it is sent on its own thread.
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace kovra::test {

class FakePixelPusher
{
public:
    struct Setup
    {
        std::array<quint8, 6> mac{{0xd8, 0x80, 0x39, 0x01, 0xaa, 0x0f}};
        quint8 deviceType = 2;
        quint16 softwareRevision = 130;
        quint8 strips = 8;
        quint8 maxStripsPerPacket = 2;
        quint16 pixelsPerStrip = 4;
        quint32 updatePeriod = 8000;
        quint32 powerTotal = 0;
        quint32 deltaSequence = 0;
        qint32 controller = 0;
        qint32 group = 0;
        // Payload bytes sent: 28 leaves the port out, 38 has port and flags.
        int payloadSize = 38;
    };
    struct Datagram
    {
        QByteArray bytes;
        // When the kernel took it in: a busy receiver does not move it.
        std::chrono::nanoseconds arrival;
        quint32 counter() const;
        // Strip index and pixel bytes, for strips of `stripBytes` bytes.
        QList<QPair<int, QByteArray>> strips(int stripBytes) const;
    };

    FakePixelPusher();
    ~FakePixelPusher();

    quint16 dataPort() const { return m_dataPort; }
    QByteArray announcement() const;
    void announce(quint16 discoveryPort);
    // Announces once a second (or every `intervalMs`) until silent().
    void startAnnouncing(quint16 discoveryPort, int intervalMs = 1000);
    void silent();
    QList<Datagram> datagrams() const;
    int count() const;
    void clear();

    Setup setup;

private:
    int m_dataSocket = -1;
    int m_sendSocket = -1;
    quint16 m_dataPort = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_announcing{false};
    std::thread m_receiver;
    std::thread m_announcer;
    mutable QMutex m_mutex;
    QList<Datagram> m_datagrams;
};

// A UDP port free on loopback now.
quint16 freeLoopbackUdpPort();

} // namespace kovra::test
