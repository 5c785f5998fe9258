/*
 * Plays a pixel pusher on the loopback interface, so a test can see what a sender transmits. One
 * thread takes datagrams from the data socket and stores them with their arrival time. A second,
 * started on request, repeats the announcement that carries the data port. Tests read the stored
 * list through copies taken under the mutex.
 */
#include "fakepixelpusher.h"

#include <QtEndian>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace kovra::test {

namespace {
sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
} // namespace

// Binding to port 0 lets the system pick a free port, which getsockname then reads back. The
// socket is closed again so that the caller can bind the port itself.
quint16 freeLoopbackUdpPort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

quint32 FakePixelPusher::Datagram::counter() const
{
    // Little-endian: bytes 01 00 00 00 give 1. A datagram shorter than four bytes gives 0.
    return bytes.size() >= 4 ? qFromLittleEndian<quint32>(bytes.constData()) : 0;
}

QList<QPair<int, QByteArray>> FakePixelPusher::Datagram::strips(int stripBytes) const
{
    QList<QPair<int, QByteArray>> out;
    // Each record is one strip number byte and stripBytes of data, after the 4-byte counter. With
    // stripBytes 3, a 12-byte datagram has records at 4 and 8; an incomplete last record is
    // dropped.
    for (int at = 4; at + 1 + stripBytes <= bytes.size(); at += 1 + stripBytes)
        out << qMakePair(int(quint8(bytes[at])), bytes.mid(at + 1, stripBytes));
    return out;
}

FakePixelPusher::FakePixelPusher()
{
    // Announced as a signed 16-bit number: the port must stay below 32768.
    m_dataSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::random_device seed;
    std::mt19937 pick(seed());
    // A port already in use makes bind fail, and the next attempt draws another. m_dataPort stays
    // 0 until one succeeds.
    for (int attempt = 0; attempt < 1000 && !m_dataPort; ++attempt) {
        const auto port = quint16(std::uniform_int_distribution<int>(20000, 32767)(pick));
        sockaddr_in a = loopback(port);
        if (::bind(m_dataSocket, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            m_dataPort = port;
    }
    m_sendSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
    m_receiver = std::thread([this] {
        QByteArray buffer(65536, '\0');
        while (!m_stop) {
            pollfd p{m_dataSocket, POLLIN, 0};
            // The 50 ms limit lets the loop see m_stop even when nothing arrives; otherwise the
            // join in the destructor could wait forever.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(m_dataSocket, buffer.data(), size_t(buffer.size()), 0);
            if (n < 0)
                continue;
            timespec stamp{};
            std::chrono::nanoseconds arrival = std::chrono::steady_clock::now().time_since_epoch();
            if (::ioctl(m_dataSocket, SIOCGSTAMPNS, &stamp) == 0)
                arrival = std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
            Datagram d{buffer.left(int(n)), arrival};
            QMutexLocker lock(&m_mutex);
            m_datagrams << d;
        }
    });
}

FakePixelPusher::~FakePixelPusher()
{
    // Both threads must have ended before the sockets they use are closed.
    silent();
    m_stop = true;
    m_receiver.join();
    ::close(m_dataSocket);
    ::close(m_sendSocket);
}

QByteArray FakePixelPusher::announcement() const
{
    QByteArray d(24 + setup.payloadSize, '\0');
    auto *p = reinterpret_cast<uchar *>(d.data());
    std::copy(setup.mac.begin(), setup.mac.end(), p);
    p[6] = 127;
    p[9] = 1;
    p[10] = setup.deviceType;
    p[11] = 1;
    qToLittleEndian<quint16>(setup.softwareRevision, p + 18);
    uchar *q = p + 24;
    const int n = setup.payloadSize;
    uchar payload[38] = {};
    payload[0] = setup.strips;
    payload[1] = setup.maxStripsPerPacket;
    qToLittleEndian<quint16>(setup.pixelsPerStrip, payload + 2);
    qToLittleEndian<quint32>(setup.updatePeriod, payload + 4);
    qToLittleEndian<quint32>(setup.powerTotal, payload + 8);
    qToLittleEndian<quint32>(setup.deltaSequence, payload + 12);
    qToLittleEndian<qint32>(setup.controller, payload + 16);
    qToLittleEndian<qint32>(setup.group, payload + 20);
    qToLittleEndian<quint16>(m_dataPort, payload + 28);
    for (int i = 0; i < 8; ++i)
        payload[30 + i] = i < setup.strips ? 1 : 0;
    // A payloadSize below 38 cuts the payload short: with 28, the port at offset 28 is not sent. A
    // larger one leaves zeros at the end.
    std::copy(payload, payload + qMin(n, 38), q);
    return d;
}

void FakePixelPusher::announce(quint16 discoveryPort)
{
    const QByteArray d = announcement();
    sockaddr_in a = loopback(discoveryPort);
    ::sendto(m_sendSocket, d.constData(), size_t(d.size()), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
}

void FakePixelPusher::startAnnouncing(quint16 discoveryPort, int intervalMs)
{
    // An earlier announcer must be joined first, since assigning to a running std::thread ends the
    // program.
    silent();
    m_announcing = true;
    // The thread sends this copy, so later changes to setup show only after another
    // startAnnouncing.
    const QByteArray d = announcement();
    m_announcer = std::thread([this, discoveryPort, intervalMs, d] {
        sockaddr_in a = loopback(discoveryPort);
        while (m_announcing) {
            ::sendto(m_sendSocket, d.constData(), size_t(d.size()), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
            // Sleeping in 10 ms steps keeps silent() from waiting a whole interval. The interval
            // rounds up: 25 ms becomes three sleeps, 30 ms.
            for (int waited = 0; waited < intervalMs && m_announcing; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

void FakePixelPusher::silent()
{
    m_announcing = false;
    // Not joinable if nothing was started or it was already joined, so repeated calls do nothing
    // more.
    if (m_announcer.joinable())
        m_announcer.join();
}

QList<FakePixelPusher::Datagram> FakePixelPusher::datagrams() const
{
    QMutexLocker lock(&m_mutex);
    return m_datagrams;
}

int FakePixelPusher::count() const
{
    QMutexLocker lock(&m_mutex);
    return m_datagrams.size();
}

void FakePixelPusher::clear()
{
    QMutexLocker lock(&m_mutex);
    m_datagrams.clear();
}

} // namespace kovra::test
