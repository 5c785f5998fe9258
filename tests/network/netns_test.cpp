// Two nodes in two network namespaces joined by a veth pair that the test
// makes and removes itself: the protocol runs with its real ports and the
// limited broadcast address, and nothing leaves the pair.
#include "network/netnstestsupport.h"
#include "support/testutil.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QUuid>
#include <gtest/gtest.h>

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

        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(waitFor([&] {
            return master.saw("attached " + slaveId) && slave.saw("master " + masterId);
        }, 2 * announceMs)) << master.lines.join('\n').toStdString() << "\n--\n"
                            << slave.lines.join('\n').toStdString();
        EXPECT_LE(clock.elapsed(), 2 * announceMs);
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
                            expireMs + 3 * announceMs));
        EXPECT_GE(clock.elapsed(), expireMs - announceMs);
        EXPECT_TRUE(slave.lastStartingWith("entities ").contains(slaveId));
    }
}
