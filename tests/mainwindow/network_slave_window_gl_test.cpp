// The real main window on loopback networks: as a slave driven by a master
// controller, an edit the master sends moves the slice's points on the
// slave's canvas, not only in its project; as a master, its output keeps
// its own layout while a slave's is edited.
#include "explorertest.h"
#include "mainwindowfixture.h"
#include "mainwindowtestsupport.h"

#include <QDataStream>

#include "core/datastream.h"
#include "core/performancetimer.h"
#include "geometry/mapprimitive.h"
#include "network/kovranetworkcontroller.h"
#include "core/networkcommand.h"
#include "network/nettestnode.h"
#include "netsync/projectsync.h"
#include "outputs/outputwindowhookup.h"
#include "outputs/screenwindow2.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "core/workcontext.h"
#include "support/testutil.h"

using namespace kovra;
using namespace kovra::test;

namespace {

// The entry's stored point positions, in the canvas's map coordinates.
QVector<QPointF> entryPoints(Canvas *canvas, int elementId)
{
    const int index = canvas->entryIndexOf(elementId);
    if (index < 0)
        return {};
    QVector<QPointF> points;
    canvas->entries().at(index)->pointPositions(points);
    return points;
}

bool holdsPoint(const QVector<QPointF> &points, QPointF wanted)
{
    for (const QPointF &p : points)
        if (qAbs(p.x() - wanted.x()) < 1e-6 && qAbs(p.y() - wanted.y()) < 1e-6)
            return true;
    return false;
}

} // namespace

TEST_F(MainWindowTest, SlaveCanvasRedrawsTheElementsItsMasterReplaced)
{
    const quint16 announcePort = freeUdpPort();
    TestNode self("127.0.0.2", announcePort), peer("127.0.0.3", announcePort);
    KovraNetworkController::stopNetworkController();
    KovraNetworkController::setProcessConfig(self.config);

    make();
    ASSERT_TRUE(showReady());
    auto *canvas = qobject_cast<Canvas *>(context->canvas());
    ASSERT_NE(canvas, nullptr);
    // A slave's project on the network, its one slice on the left half.
    const QString file = dir.filePath(QStringLiteral("slave.kva"));
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0, 0, 0.5, 1), Qt::red}}, [](Project *p) {
        p->properties().group(QUuid()).values.insert(QStringLiteral("NETWORK_ENABLE"), true);
    }));
    ASSERT_TRUE(project()->load(file, false));
    ASSERT_EQ(project()->primitives(false).size(), 1);
    MapPrimitive *slice = project()->primitives(false).first();
    const int id = slice->id();
    ASSERT_TRUE(waitFor([&] { return holdsPoint(entryPoints(canvas, id), QPointF(0.5, 1)); }, 10000));

    KovraNetworkController *net = KovraNetworkController::instance();
    peer.start(net::kFlagMaster, QStringLiteral("master"));
    NetworkSlaveInfo info;
    info.uuid = self.id;
    peer.ctl->setSlaves({info});
    ASSERT_TRUE(waitFor([&] { return net->masterId() == peer.id; }, 30000));

    // The master's record of the same slice, its right edge moved to 0.8.
    QByteArray payload;
    ASSERT_TRUE(readProject(file, [&](Project *p) {
        MapPrimitive *moved = p->primitives(false).first();
        moved->setOutputCorners({0, 1}, {0.8, 1}, {0.8, 0}, {0, 0});
        QDataStream out(&payload, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        const QVariant uuid = p->properties().current()->values.value(QStringLiteral("UUID"));
        out << qint32(0x20301)
            << (uuid.userType() == QMetaType::QUuid ? uuid.toUuid() : QUuid::fromString(uuid.toString())) << qint32(1) << qint16(moved->objectType()) << qint32(moved->id());
        moved->save(out);
    }));
    peer.ctl->sendCommand(self.id, peer.cmd(CmdElements), payload, false);

    ASSERT_TRUE(waitFor([&] { return holdsPoint(slice->outputCorners(), QPointF(0.8, 1)); }, 20000));
    EXPECT_TRUE(waitFor([&] { return holdsPoint(entryPoints(canvas, id), QPointF(0.8, 1)); }, 10000))
        << "the canvas kept the old points";
    EXPECT_FALSE(holdsPoint(entryPoints(canvas, id), QPointF(0.5, 1)));

    delete window;
    window = nullptr;
    KovraNetworkController::setProcessConfig({});
}

// The editor started as a network master with its output open: choosing a
// slave's layout for editing leaves the output on the master's own layout
// and sends nothing to the destinations; back on its own, it draws again.
TEST_F(MainWindowTest, MastersOutputKeepsItsLayoutWhileASlavesIsEdited)
{
    const quint16 announcePort = freeUdpPort();
    TestNode self("127.0.0.2", announcePort);
    KovraNetworkController::stopNetworkController();
    KovraNetworkController::setProcessConfig(self.config);
    // One green slice on the left; the slave's layout has it on the right.
    const QUuid slave = QUuid::createUuid();
    const QString file = dir.filePath(QStringLiteral("master.kva"));
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0, 0, 0.5, 1), Qt::green}}, [&](Project *p) {
        ProjectProperties &props = p->properties();
        props.group(QUuid()).values.insert(QStringLiteral("NETWORK_ENABLE"), true);
        props.current()->values.insert(QStringLiteral("NETWORK_MASTER"), true);
        NetworkSlaveInfo info;
        info.name = QStringLiteral("slave");
        info.uuid = slave;
        props.group(QUuid()).datas.insert(QStringLiteral("NETWORK_SLAVES2"), ProjectSync::writeSlaveList({info}));
        p->createSnapshot(QStringLiteral("slave"), slave, slave);
        p->primitives(true).first()->setOutputCorners({0.5, 1}, {1, 1}, {1, 0}, {0.5, 0});
        p->selectSnapshot(QUuid());
    }));
    // As "--opendisplay --displaynumber 1" starts it.
    window = new MainWindow(context.get(), nullptr, QString(), file, true, true, false, 1);
    kovraApp->setMainWindow(window);
    ASSERT_TRUE(showReady());
    KovraNetworkController *net = KovraNetworkController::instance();
    ASSERT_TRUE(waitFor([&] { return net->isEnabled() && net->isMaster(); }, 30000));
    ScreenWindow2 *output = outputWindow();
    ASSERT_NE(output, nullptr);

    const auto shows = [&](double greenAt, double blackAt) {
        const QImage screen = xwdScreen();
        if (screen.isNull())
            return false;
        const auto at = [&](double x) { return screen.pixel(int(x * (screen.width() - 1)), screen.height() / 2); };
        return isSliceGreen(at(greenAt)) && qGray(at(blackAt)) < 40;
    };
    const auto framesLater = [&](int frames) {
        PerformanceTimer *finished = context->timer(WorkContext::FinishRender);
        const qint64 from = finished->count();
        return waitFor([&] { return finished->count() >= from + frames; }, 20000);
    };
    ASSERT_TRUE(waitFor([&] { return shows(0.25, 0.75); }, 30000)) << "the master's layout";
    EXPECT_TRUE(output->destinationsReceiveFrames());

    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/project/snapshot"), QStringLiteral("i"), {"1"}));
    ASSERT_TRUE(waitFor([&] { return project()->currentSnapshot() == slave; }, 20000));
    ASSERT_TRUE(framesLater(30));
    EXPECT_TRUE(shows(0.25, 0.75)) << "the slave's layout reached the master's output";
    EXPECT_FALSE(output->destinationsReceiveFrames());

    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/project/snapshot"), QStringLiteral("i"), {"0"}));
    ASSERT_TRUE(waitFor([&] { return project()->currentSnapshot().isNull(); }, 20000));
    EXPECT_TRUE(output->destinationsReceiveFrames());
    // Drawn again: the master's own change shows.
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/media/globalopacity"), QStringLiteral("f"), {"0"}));
    EXPECT_TRUE(waitFor([&] {
        const QImage screen = xwdScreen();
        return !screen.isNull() && qGray(screen.pixel(screen.width() / 4, screen.height() / 2)) < 40;
    }, 20000));

    delete window;
    window = nullptr;
    KovraNetworkController::setProcessConfig({});
}
