// The real main window as a network slave on loopback, driven by a master
// controller: an edit the master sends moves the slice's points on the
// slave's canvas, not only in its project.
#include "mainwindowfixture.h"
#include "mainwindowtestsupport.h"

#include <QDataStream>

#include "core/datastream.h"
#include "geometry/mapprimitive.h"
#include "network/kovranetworkcontroller.h"
#include "network/networkcommand.h"
#include "network/nettestnode.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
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
