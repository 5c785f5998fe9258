// The real editor on a network where other hosts forge: another host's
// datagrams in the name of the editor's master, and a clone of the editor's
// own identity. Editors and nodes run in network namespaces of the test's
// own, joined by a veth pair.
#include "mainwindowtestsupport.h"
#include "neteditorsupport.h"
#include "core/datastream.h"
#include "network/netnstestsupport.h"
#include "support/pixels.h"
#include "support/testutil.h"

#include <QColor>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QPointF>
#include <QRegularExpression>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kovra::test;

namespace {

QRgb at(const QImage &image, double x, double y)
{
    return image.pixel(int(x * (image.width() - 1)), int(y * (image.height() - 1)));
}

bool near(QRgb a, QRgb b)
{
    return kovra::test::near(QColor(a), QColor(b), 40);
}

// An overlay of one handle dot at (x, y) in map coordinates.
QString writeOverlay(const QString &path, const QPointF &point, QRgb colour)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QDataStream out(&f);
    kovra::pinStreamVersion(out);
    out << qint32(1) << qint32(1) << point << QPointF(3, 3) << QColor(colour);
    return f.fileName();
}

class ForgedNetwork : public NetNamespaces
{
};

} // namespace

TEST_F(ForgedNetwork, CommandsInTheMastersNameFromAnotherAddressAreRefusedWhileTheMastersAct)
{
    ASSERT_TRUE(runIp({"-n", m_b, "addr", "add", "10.203.0.3/24", "dev", m_vb}));
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    NetEditor slave(m_a);
    slave.display = server.display();
    ASSERT_TRUE(slave.startShownSlave());

    const QRgb real = qRgb(255, 0, 0), forged = qRgb(0, 0, 255);
    const QString realOverlay = writeOverlay(slave.home.dir.filePath("real.bin"), {0.3, 0.5}, real);
    const QString forgedOverlay = writeOverlay(slave.home.dir.filePath("forged.bin"), {0.7, 0.5}, forged);
    ASSERT_FALSE(realOverlay.isEmpty());
    ASSERT_FALSE(forgedOverlay.isEmpty());

    // The master attaches the slave and sends it the project, as a real
    // master does; its overlay follows once the slave has taken that.
    const QString project = slave.home.dir.filePath("project.bin");
    ASSERT_TRUE(writeProjectForSlave(project, slave.id));
    const QString masterId = QUuid::createUuid().toString();
    NodeProcess master;
    master.start(m_b, {"--uuid", masterId, "--role", "master", "--slave", slave.id, "--project-file", project,
                       "--send-on-line", "--command", "33", "--target", slave.id, "--payload-file", realOverlay});
    ASSERT_TRUE(waitFor([&] { return master.saw("attached " + slave.id); }, 30000))
        << master.lines.join('\n').toStdString() << "\n--\n" << slave.log().toStdString();

    // Meanwhile a host at another address forges the master's overlay and
    // its detach, five datagrams a second each.
    NodeProcess forgedDraw, forgedDetach;
    const QStringList raw{"--uuid", masterId, "--raw-to", "10.203.0.1", "--raw-port", "8363", "--from", "10.203.0.3"};
    forgedDraw.start(m_b, raw + QStringList{"--command", "33", "--payload-file", forgedOverlay});
    forgedDetach.start(m_b, raw + QStringList{"--command", "3"});
    ASSERT_TRUE(waitFor([&] { return forgedDraw.saw("raw 33") && forgedDetach.saw("raw 3"); }, 20000));
    QElapsedTimer forging;
    forging.start();
    const QString refused = "Refused command 33 for another node's identity from 10.203.0.3 " + masterId;
    ASSERT_TRUE(slave.waitForLog(refused, 20000)) << slave.log().toStdString();
    EXPECT_TRUE(slave.waitForLog("Refused command 3 for another node's identity from 10.203.0.3", 20000))
        << slave.log().toStdString();

    // The master's own overlay shows; the forged one never does.
    ASSERT_TRUE(waitFor([&] { return master.count("finished 1") == 1; }, 30000))
        << master.lines.join('\n').toStdString();
    ASSERT_TRUE(slave.waitForLog("Create screen buffer: \"800x600\"", 30000)) << slave.log().toStdString();
    ASSERT_TRUE(master.tell());
    QImage screen;
    ASSERT_TRUE(waitFor([&] { return master.count("finished 1") == 2; }, 30000))
        << master.lines.join('\n').toStdString();
    EXPECT_TRUE(waitFor([&] {
        screen = server.grab();
        return !screen.isNull() && near(at(screen, 0.3, 0.5), real);
    }, 30000)) << slave.log().toStdString();
    EXPECT_FALSE(near(at(screen, 0.7, 0.5), forged));
    forgedDraw.process.kill();
    forgedDetach.process.kill();
    forgedDraw.process.waitForFinished(5000);
    forgedDetach.process.waitForFinished(5000);

    // At most a line a second for the forging host, not one per datagram.
    const QString log = slave.log();
    const int lines = log.count(QRegularExpression("Refused [^\\n]* from 10\\.203\\.0\\.3 "));
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, forging.elapsed() / 1000 + 2) << forging.elapsed();
    EXPECT_EQ(slave.terminate(), 0);
}

TEST_F(ForgedNetwork, TwoEditorsOfOneIdentityEachLogTheOtherOnce)
{
    // Cloned machines: both editors take the same identity.
    NetEditor first(m_a);
    NetEditor second(m_b, first.id);
    first.start({"--network", "slave", "--disablerestore"});
    second.start({"--network", "slave", "--disablerestore"});
    const auto notice = [&](const QString &peer) -> QString {
        return "Another node at " + peer + " announces this node's own identity " + first.id;
    };
    ASSERT_TRUE(first.waitForLog(notice("10.203.0.2"), 60000)) << first.log().toStdString();
    ASSERT_TRUE(second.waitForLog(notice("10.203.0.1"), 60000)) << second.log().toStdString();
    // Three more announces of each: still one line each.
    waitFor([] { return false; }, 8000);
    for (EditorProcess *editor : {static_cast<EditorProcess *>(&first), static_cast<EditorProcess *>(&second)}) {
        const QString log = editor->log();
        EXPECT_EQ(log.count("announces this node's own identity"), 1) << log.toStdString();
        EXPECT_TRUE(log.contains("with the setting \"KovraNetworkEntityUuid\"")) << log.toStdString();
    }
    EXPECT_EQ(first.terminate(), 0);
    EXPECT_EQ(second.terminate(), 0);
}
