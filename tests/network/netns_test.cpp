// Two nodes in two network namespaces joined by a veth pair that the test
// makes and removes itself: the protocol runs with its real ports and the
// limited broadcast address, and nothing leaves the pair.
#include "network/netnstestsupport.h"
#include "support/testutil.h"

#include "network/kovranetworkcontroller.h"
#include "network/netsettings.h"
#include "core/networkcommand.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>

#include <cstdio>

using namespace kovra::test;

TEST_F(NetNamespaces, MasterAndSlaveAttachExchangeAMegabyteAndSilentMasterExpires)
{
    constexpr int announceMs = 500, expireMs = 2000;
    const QString masterId = QUuid::createUuid().toString();
    const QString slaveId = QUuid::createUuid().toString();
    const QStringList periods{"--announce-ms", QString::number(announceMs), "--expire-ms",
                              QString::number(expireMs)};
    {
        NodeProcess master, slave;
        constexpr int kBytes = 1 << 20;
        master.start(m_a, QStringList{"--uuid", masterId, "--role", "master", "--slave", slaveId,
                                      "--send-bytes", QString::number(kBytes)} + periods);
        ASSERT_TRUE(waitFor([&] { return master.saw("ready " + masterId + " 10.203.0.1"); }, 10000))
            << master.lines.join('\n').toStdString();
        slave.start(m_b, QStringList{"--uuid", slaveId, "--role", "slave"} + periods);
        ASSERT_TRUE(waitFor([&] { return slave.saw("ready " + slaveId + " 10.203.0.2"); }, 10000))
            << slave.lines.join('\n').toStdString();

        // The attach follows the slave's first announce; the bound is wide
        // because both nodes may wait for a loaded processor.
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(waitFor([&] {
            return master.saw("attached " + slaveId) && slave.saw("master " + masterId);
        }, 20 * announceMs)) << master.lines.join('\n').toStdString() << "\n--\n"
                             << slave.lines.join('\n').toStdString();
        ASSERT_TRUE(slave.lastStartingWith("entities ").contains(masterId));

        // Once attached, the master sends 1 MB acknowledged across the pair.
        QByteArray payload(kBytes, Qt::Uninitialized);
        for (int i = 0; i < kBytes; ++i)
            payload[i] = char(i * 131 % 251);
        const QString received = "received " + masterId + " " + QString::number(kBytes) + " "
            + QCryptographicHash::hash(payload, QCryptographicHash::Sha1).toHex();
        ASSERT_TRUE(waitFor([&] { return master.saw("finished 1") && slave.saw(received); }, 10000))
            << master.lines.join('\n').toStdString() << "\n--\n" << slave.lines.join('\n').toStdString();
        waitFor([] { return false; }, 2 * announceMs);
        EXPECT_EQ(slave.lines.count(received), 1);
        EXPECT_EQ(master.lines.filter(QStringLiteral("finished")), QStringList{"finished 1"});

        // The master dies without a word; the slave keeps its entry until the
        // silence lasts longer than the expiry.
        master.process.kill();
        master.process.waitForFinished(3000);
        clock.restart();
        ASSERT_TRUE(waitFor([&] { return !slave.lastStartingWith("entities ").contains(masterId); },
                            expireMs + 10 * announceMs));
        EXPECT_GE(clock.elapsed(), expireMs - announceMs);
        EXPECT_TRUE(slave.lastStartingWith("entities ").contains(slaveId));
    }
}


// The slave's controller runs in this process, in namespace A; a Python
// peer floods it from a second address in B with forged fragments, node
// identities and the master's identity, while the real master in B sends a
// megabyte.
TEST_F(NetNamespaces, FloodLeavesTheSlaveBoundedAndItsRealMasterServed)
{
    ASSERT_TRUE(runIp({"-n", m_b, "addr", "add", "10.203.0.3/24", "dev", m_vb}));
    const QUuid slaveId = QUuid::createUuid(), masterId = QUuid::createUuid();
    InNamespace inA;
    ASSERT_TRUE(inA.enter(m_a));

    auto settings = std::make_shared<kovra::MemoryNetworkSettings>();
    settings->setValue(QStringLiteral("KovraNetworkEntityUuid"), slaveId.toString());
    // Bounds small enough that the flood meets every one of them.
    constexpr int kHeldPerSender = 8 << 20, kHeld = 24 << 20;
    settings->setValue(QStringLiteral("NET_MAX_HELD_BYTES_PER_SENDER"), kHeldPerSender);
    settings->setValue(QStringLiteral("NET_MAX_HELD_BYTES"), kHeld);
    settings->setValue(QStringLiteral("NET_MAX_FRAGMENTS_PER_SENDER"), 20000);
    kovra::NetworkCommandRegistry registry;
    kovra::NetworkControllerConfig config;
    config.settings = settings;
    config.registry = &registry;
    config.wakeOnLanAddress = QHostAddress::LocalHost;
    config.timings.announceMs = 500;
    kovra::KovraNetworkController slave(config);
    QObject receiver;
    QList<QByteArray> projects;
    QObject::connect(registry.command(kovra::CmdProject), &kovra::NetworkCommand::doit, &receiver,
                     [&](QUuid from, QByteArray data) {
                         if (from == masterId)
                             projects.append(data);
                     });
    slave.setEntity(QStringLiteral("slave"), QUuid(), kovra::net::kFlagSlave, 7555);
    slave.setEnabled(true);
    ASSERT_EQ(slave.hostAddress(), QHostAddress(QStringLiteral("10.203.0.1")));

    constexpr int kBytes = 1 << 20;
    NodeProcess master;
    master.start(m_b, {"--uuid", masterId.toString(), "--role", "master", "--slave", slaveId.toString(),
                       "--announce-ms", "500", "--send-bytes", QString::number(kBytes), "--send-after-ms", "3000"});
    ASSERT_TRUE(waitFor([&] { return slave.masterId() == masterId && master.saw("attached " + slaveId.toString()); },
                        20000))
        << master.lines.join('\n').toStdString();

    waitFor([] { return false; }, 500);
    const qint64 beforeKb = residentKb();
    const int threadsBefore = threadCount();
    MainThreadWatch watch;

    QProcess flood;
    flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    flood.start(QStringLiteral("ip"), {"netns", "exec", m_b, "python3", QStringLiteral(KOVRA_FLOOD_PEER), "--bind",
                                       "10.203.0.3", "--target", "10.203.0.1", "--seconds", "8", "--spoof",
                                       masterId.toString()});
    ASSERT_TRUE(flood.waitForStarted(10000));

    // The master's megabyte goes out three seconds after the attach, in the
    // thick of the flood, and arrives whole and once.
    QByteArray payload(kBytes, Qt::Uninitialized);
    for (int i = 0; i < kBytes; ++i)
        payload[i] = char(i * 131 % 251);
    ASSERT_TRUE(waitFor([&] { return !projects.isEmpty(); }, 20000)) << master.lines.join('\n').toStdString();
    EXPECT_TRUE(projects.first() == payload);
    EXPECT_TRUE(waitFor([&] { return master.saw("finished 1"); }, 10000)) << master.lines.join('\n').toStdString();
    ASSERT_TRUE(waitFor([&] { return flood.state() == QProcess::NotRunning; }, 30000));
    const QString flooded = QString::fromLocal8Bit(flood.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(flooded.startsWith("flooded ")) << flooded.toStdString();
    watch.tick.stop();

    const qint64 growthKb = watch.peakKb - beforeKb;
    std::printf("flood: %s datagrams, resident growth %lld KiB, worst main-thread lateness %lld ms\n",
                qPrintable(flooded.mid(8)), static_cast<long long>(growthKb), static_cast<long long>(watch.worstLateMs));
    // What the bounds let the flood hold, the node table and room for the
    // master's megabyte and the allocator.
    EXPECT_LT(growthKb, (kHeld >> 10) + 32 * 1024);
    EXPECT_LT(watch.worstLateMs, 250);
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_EQ(projects.size(), 1);
    // The forged detach was no detach, and the master's identity stayed
    // with its address.
    EXPECT_EQ(slave.masterId(), masterId);
    EXPECT_EQ(QHostAddress(slave.entityInfo(masterId).sourceAddress), QHostAddress(QStringLiteral("10.203.0.2")));
    EXPECT_LE(slave.entities().size(), config.maxEntities);
    slave.stop();
}
