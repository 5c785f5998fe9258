#pragma once
// Art-Net replies of the tests' own and a node on loopback that hears
// and answers the observer.
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

#include "devices/artnet/artnetcontroller.h"
#include "support/testutil.h"
#include "devices/artnet/artnetnet.h"
#include "pixelmap/pixelmaptestsupport.h"
#include "platform/netiface_list.h"

namespace kovra::test {

struct ReplyPort {
    quint8 type = 0x80; // output, DMX512
    quint8 swOut = 0;
    quint8 swIn = 0;
};

// An ArtPollReply with the fields tests vary; the rest zero.
inline QByteArray artPollReply(const QString &shortName, const QByteArray &mac6, const QHostAddress &ip,
                               const QList<ReplyPort> &ports, quint8 bindIndex = 0, const QByteArray &report = {})
{
    QByteArray p(239, '\0');
    memcpy(p.data(), "Art-Net\0", 8);
    p[8] = 0x00;
    p[9] = 0x21;
    const quint32 v = ip.toIPv4Address();
    for (int i = 0; i < 4; ++i)
        p[10 + i] = char(v >> (24 - 8 * i));
    p[14] = 0x36;
    p[15] = 0x19;
    const QByteArray name = shortName.toLatin1();
    memcpy(p.data() + 26, name.constData(), size_t(qMin(17, name.size())));
    memcpy(p.data() + 108, report.constData(), size_t(qMin(63, report.size())));
    p[173] = char(ports.size());
    for (int i = 0; i < ports.size() && i < 4; ++i) {
        p[174 + i] = char(ports[i].type);
        p[186 + i] = char(ports[i].swIn);
        p[190 + i] = char(ports[i].swOut);
    }
    memcpy(p.data() + 201, mac6.constData(), 6);
    p[211] = char(bindIndex);
    return p;
}

inline quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return s.localPort();
}

// A clock the tests move on: the real one plus an offset.
inline std::atomic<qint64> &clockOffset()
{
    static std::atomic<qint64> offset{0};
    return offset;
}

inline qint64 offsetClock()
{
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t.elapsed() + clockOffset().load();
}

// The observer polls a node socket on loopback and listens on a port of its
// own; the interfaces are a fake list.
struct ArtNetLoopback : ::testing::Test {
    ProjectFixture fx;
    WorkContext &wc() { return fx.wc; }
    std::shared_ptr<platform::FakeNetInterfaceList> interfaces = std::make_shared<platform::FakeNetInterfaceList>(
        QVector<platform::NetInterfaceEntry>{{QStringLiteral("02:00:00:00:00:01"), QHostAddress::LocalHost}});
    QUdpSocket node; // where polls go and replies come from
    quint16 observerPort = 0;

    void SetUp() override
    {
        artnet::resetEnvironment();
        clockOffset() = 0;
        ASSERT_TRUE(node.bind(QHostAddress(QHostAddress::LocalHost), 0));
        observerPort = freeUdpPort();
        artnet::Environment &env = artnet::environment();
        env.interfaces = interfaces;
        env.listenPort = observerPort;
        env.peerPort = node.localPort();
        env.broadcast = QHostAddress::LocalHost;
        env.clockMs = offsetClock;
    }
    void TearDown() override
    {
        ArtNetController::destroyInstance();
        artnet::resetEnvironment();
    }
    // The observer's sockets are open once its first poll arrived.
    bool observerReady()
    {
        return kovra::test::waitFor([&] { return countOf(14) >= 1; }, 3000);
    }
    void sendToObserver(const QByteArray &bytes)
    {
        node.writeDatagram(bytes, QHostAddress::LocalHost, observerPort);
    }
    // Datagrams that reached the node socket, oldest first.
    QList<QByteArray> received;
    void pump()
    {
        while (node.hasPendingDatagrams())
            received << node.receiveDatagram().data();
    }
    int countOf(int size)
    {
        pump();
        int n = 0;
        for (const QByteArray &b : qAsConst(received))
            n += b.size() == size;
        return n;
    }
};

} // namespace kovra::test
