// The project's network settings against a real controller on loopback.
#include <gtest/gtest.h>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>

#include "network/nettestnode.h"
#include "project/project.h"
#include "projectfixture.h"
#include "support/testutil.h"

using namespace kovra;
using namespace kovra::test;

namespace {

// This fixture points the controller at a TestNode's config on loopback. The controller is reached
// through a static instance(), so it is stopped both before and after a test and does not carry
// state into the next one.
struct ProjectNetwork : ProjectFixture
{
    void SetUp() override
    {
        // Stopping comes before the config change, here and in TearDown, so that a running
        // controller does not have its config swapped underneath it.
        KovraNetworkController::stopNetworkController();
        KovraNetworkController::setProcessConfig(self.config);
        project->newProject();
        // The number has no meaning beyond this test: it comes back in the OscPort field of the
        // datagram checked below.
        project->setOscPortQuery([] { return quint16(7612); });
    }
    void TearDown() override
    {
        KovraNetworkController::stopNetworkController();
        KovraNetworkController::setProcessConfig({});
    }
    KovraNetworkController *net() { return KovraNetworkController::instance(); }
    // Reads the name out of the bytes the controller announces rather than from the project, which
    // shows that the setting has reached the controller.
    QString announcedName()
    {
        const QByteArray a = net()->announceBytes();
        return QString::fromLocal8Bit(net::getText(a.constData() + net::ann::Name, net::kNodeNameField));
    }

    // Must stay declared before self: members are initialised in declaration order, and self takes
    // this port.
    quint16 announcePort = freeUdpPort();
    TestNode self{QStringLiteral("127.0.0.2"), announcePort};
};

} // namespace

// The cases run in order on one project, so a later case starts from the name, role and enabled
// state that the earlier ones left.
TEST_F(ProjectNetwork, NameRoleAndWakeOnLan)
{
    struct Case {
        const char *what;
        // Returns void because ASSERT_ macros leave the enclosing function with a plain return. A
        // failed ASSERT_ thus ends its own case, and the loop goes on with the next.
        std::function<void()> run;
    };
    QSignalSpy renamed(project, &Project::networkNameChanged);
    const Case cases[] = {
        {"absent name is the host's; the same name again changes nothing",
         [&] {
             ASSERT_EQ(project->networkName(), QHostInfo::localHostName());
             project->setNetworkName(QHostInfo::localHostName());
             EXPECT_EQ(renamed.count(), 0);
             EXPECT_FALSE(project->properties().current()->datas.contains("NETWORK_NAME"));
             project->setNetworkName("stage");
             EXPECT_EQ(renamed.count(), 1);
             EXPECT_EQ(project->networkName(), "stage");
             EXPECT_EQ(announcedName(), "stage");
             project->setNetworkName("stage");
             EXPECT_EQ(renamed.count(), 1);
         }},
        {"switching on applies name, id, role and OSC port before the controller starts",
         [&] {
             const QUuid id = QUuid::createUuid();
             project->properties().current()->values.insert("UUID", id);
             // The property is written directly, not through setNetworkName(), so the announced
             // "front" has to come from the stored value.
             project->properties().setValue(QStringLiteral("NETWORK_NAME"), QStringLiteral("front"));
             project->setNetworkMaster(true);
             ASSERT_FALSE(net()->isEnabled());
             // What the controller announces from its very first datagram.
             QUdpSocket listener;
             // Bound before the controller is switched on, so that the very first datagram is
             // caught. The sharing flags let another socket use the same port.
             ASSERT_TRUE(listener.bind(QHostAddress::AnyIPv4, announcePort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
             project->setNetworkEnabled(true);
             ASSERT_TRUE(waitFor([&] { return listener.hasPendingDatagrams(); }, 20000));
             QByteArray first(int(listener.pendingDatagramSize()), '\0');
             listener.readDatagram(first.data(), first.size());
             // This stops the case before the reads at fixed offsets below could run past a
             // shorter datagram.
             ASSERT_EQ(first.size(), net::kAnnounceSize);
             EXPECT_EQ(QString::fromLocal8Bit(net::getText(first.constData() + net::ann::Name, net::kNodeNameField)), "front");
             EXPECT_EQ(net::getUuid(first.constData() + net::ann::Project), id);
             // The mask keeps the two lowest bits, and both must match kFlagMaster, so a second
             // role bit set beside it would fail.
             EXPECT_EQ(net::getU32(first.constData() + net::ann::Flags) & 3, net::kFlagMaster);
             EXPECT_EQ(net::getU16(first.constData() + net::ann::OscPort), 7612);
             EXPECT_TRUE(project->isNetworkEnabled());
             // Off only stores false and stops the controller.
             project->setNetworkEnabled(false);
             EXPECT_FALSE(project->isNetworkEnabled());
             EXPECT_TRUE(project->properties().group(QUuid()).values.contains("NETWORK_ENABLE"));
             EXPECT_TRUE(waitFor([&] { return !net()->isEnabled(); }, 20000));
         }},
        {"without AUTO_SEND_WOL an offline slave is woken by itself, with it false not",
         [&] {
             // The first round stores false and the second removes the key again, so "absent" is
             // tested on a project that once had the value.
             for (const bool absent : {false, true}) {
                 SCOPED_TRACE(absent ? "absent" : "false");
                 KovraNetworkController::stopNetworkController();
                 TestNode node(QStringLiteral("127.0.0.2"), announcePort);
                 QUdpSocket wol;
                 ASSERT_TRUE(wol.bind(QHostAddress::LocalHost, node.config.wakeOnLanPort));
                 QUdpSocket announces;
                 ASSERT_TRUE(announces.bind(QHostAddress::AnyIPv4, announcePort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
                 KovraNetworkController::setProcessConfig(node.config);
                 if (absent)
                     project->properties().current()->values.remove("AUTO_SEND_WOL");
                 else
                     project->properties().current()->values.insert("AUTO_SEND_WOL", false);
                 project->setNetworkMaster(true);
                 // The id is freshly made, so no running node answers for it and the slave counts
                 // as offline.
                 NetworkSlaveInfo far;
                 far.uuid = QUuid::createUuid();
                 far.macText = "02:00:00:00:00:77";
                 // The list is set before switching on, so the first announce already finds the
                 // slave.
                 net()->setSlaves({far});
                 project->setNetworkEnabled(true);
                 // Three announces out: the wake-up goes with each of them.
                 int seen = 0;
                 // Draining the socket counts datagrams, not polls. For the false case the three
                 // announces are the proof that the wake-up had its chances and was not sent.
                 ASSERT_TRUE(waitFor([&] {
                     while (announces.hasPendingDatagrams()) {
                         announces.receiveDatagram();
                         ++seen;
                     }
                     return seen >= 3;
                 }, 20000));
                 // Each wake-up leaves in the tick of its announce.
                 if (absent)
                     EXPECT_TRUE(waitFor([&] { return wol.hasPendingDatagrams(); }, 20000));
                 else
                     EXPECT_FALSE(wol.hasPendingDatagrams());
                 if (absent) {
                     const QByteArray packet = wol.receiveDatagram().data();
                     // A magic packet starts with six FF bytes, followed by the address. The text
                     // 02:00:00:00:00:77 must therefore show up as the raw bytes 020000000077 at
                     // offset 6.
                     EXPECT_EQ(packet.left(6), QByteArray(6, char(0xFF)));
                     EXPECT_EQ(packet.mid(6, 6).toHex(), "020000000077");
                 }
                 // Switching off here makes setNetworkEnabled(true) a real change again in the
                 // next round.
                 project->setNetworkEnabled(false);
                 KovraNetworkController::stopNetworkController();
             }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.run();
    }
}
