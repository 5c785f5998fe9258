// The real editor on the network: each editor and the test node run in a
// network namespace of the test's own, joined by a veth pair, with the
// protocol's real ports; the editors reach the test's X server through its
// socket file.
#include "mainwindowtestsupport.h"
#include "neteditorsupport.h"
#include "core/datastream.h"
#include "netsync/projectsync.h"
#include "network/netnstestsupport.h"
#include "geometry/area.h"
#include "geometry/mapprimitive.h"
#include "params/parameter.h"
#include "project/project.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"
#include "core/workcontext.h"
#include "support/pixels.h"
#include "support/testutil.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QSettings>
#include <QUuid>
#include <gtest/gtest.h>
#include <functional>
#include <tuple>
#include <utility>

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

// The master's project: two slices, red on the left and green on the
// right; the slave's own snapshot swaps them.
bool writeMasterProject(const QString &path, const QString &folder, const QUuid &slave)
{
    return writeImageProject(
        path, folder, {{QRectF(0, 0, 0.5, 1), Qt::red}, {QRectF(0.5, 0, 0.5, 1), Qt::green}}, [&](Project *p) {
            makeMasterOf(p, {slave});
            const QList<MapPrimitive *> slices = p->primitives(true);
            for (int i = 0; i < slices.size(); ++i) {
                const QRectF r = i == 0 ? QRectF(0.5, 0, 0.5, 1) : QRectF(0, 0, 0.5, 1);
                slices[i]->setOutputCorners(r.bottomLeft(), r.bottomRight(), r.topRight(), r.topLeft());
            }
            p->selectSnapshot(QUuid());
        });
}

// A master project whose one slice covers the output and shows a deck of a
// red and a green still, ten minutes each; the slave's layout is the same.
bool writeDeckMasterProject(const QString &path, const QString &folder, const QUuid &slave)
{
    MixerSource::registerKinds();
    const QString red = QDir(folder).filePath("red.png"), green = QDir(folder).filePath("green.png");
    for (const auto &[file, colour] : {std::pair(red, QColor(Qt::red)), std::pair(green, QColor(Qt::green))}) {
        QImage picture(64, 64, QImage::Format_RGB32);
        picture.fill(colour);
        if (!picture.save(file))
            return false;
    }
    return writeImageProject(path, folder, {}, [&](Project *p) {
        SourcesFactory *f = p->workContext()->sourcesFactory();
        auto *deck = static_cast<DeckSource *>(f->createSource(AreaSource::TypeDeck, QString(), QString()));
        for (const QString &file : {red, green}) {
            AreaSource *still = f->createAndLoad(AreaSource::TypeImage, file, QString());
            still->durationParameter()->setValue(600.0);
            deck->addSource(still);
        }
        MapPrimitive *slice = p->createArea();
        slice->setOutputCorners({0.0, 1.0}, {1.0, 1.0}, {1.0, 0.0}, {0.0, 0.0});
        static_cast<Area *>(slice)->setSource(deck);
        p->addPrimitives({slice});
        makeMasterOf(p, {slave});
        p->selectSnapshot(QUuid());
    });
}

// Whether a colour lies within `reach` screen pixels of (x, y); thin lines
// stretched over the screen are blended with their neighbours.
bool nearPoint(const QImage &image, double x, double y, int reach, QRgb colour, int tolerance = 40)
{
    const int px = int(x * (image.width() - 1)), py = int(y * (image.height() - 1));
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (kovra::test::near(QColor(image.pixel(qBound(0, px + dx, image.width() - 1),
                                                     qBound(0, py + dy, image.height() - 1))),
                                  QColor(colour), tolerance))
                return true;
    return false;
}

class EditorOnNetwork : public NetNamespaces
{
};

} // namespace

TEST_F(EditorOnNetwork, SlaveStartedFromTheCommandLineIsAttachedAndLeavesAtOnceWhenItStops)
{
    NetEditor slave(m_a);
    slave.start({"--network", "slave", "--disablerestore"});
    ASSERT_TRUE(slave.waitForLog("ProjectSync::networkChanged: is Slave", 60000)) << slave.log().toStdString();

    // The node's expiry is the protocol's 60 s: only the departure notice
    // can drop the editor sooner.
    NodeProcess master;
    const QString masterId = QUuid::createUuid().toString();
    master.start(m_b, {"--uuid", masterId, "--role", "master", "--slave", slave.id});
    ASSERT_TRUE(waitFor([&] { return master.saw("attached " + slave.id); }, 30000))
        << master.lines.join('\n').toStdString() << "\n--\n" << slave.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return master.lastStartingWith("entities ").contains(slave.id); }, 20000));

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(slave.terminate(), 0);
    ASSERT_TRUE(waitFor([&] { return !master.lastStartingWith("entities ").contains(slave.id); }, 20000));
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_TRUE(slave.log().contains("Network communication is finished")) << slave.log().toStdString();
}

TEST_F(EditorOnNetwork, MasterProjectJoinsTheNetworkAttachesItsSlaveAndSendsItTheProject)
{
    NodeProcess slaveNode;
    const QString slaveId = QUuid::createUuid().toString();
    slaveNode.start(m_b, {"--uuid", slaveId, "--role", "slave"});
    ASSERT_TRUE(waitFor([&] { return slaveNode.saw("ready " + slaveId + " 10.203.0.2"); }, 20000));

    NetEditor master(m_a);
    const QString project = master.home.dir.filePath("show.kva");
    ASSERT_TRUE(writeMasterProject(project, master.home.dir.path(), QUuid::fromString(slaveId)));
    master.start({project, "--disablerestore"});
    ASSERT_TRUE(master.waitForLog("ProjectSync::networkChanged: is Master", 60000)) << master.log().toStdString();
    EXPECT_TRUE(master.log().contains("Loaded slaves count: 1")) << master.log().toStdString();

    // Attached by the master, the slave node is sent the project.
    ASSERT_TRUE(waitFor([&] { return slaveNode.saw("master " + master.id); }, 30000))
        << slaveNode.lines.join('\n').toStdString() << "\n--\n" << master.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return !slaveNode.lastStartingWith("received " + master.id).isEmpty(); }, 30000))
        << slaveNode.lines.join('\n').toStdString() << "\n--\n" << master.log().toStdString();
    EXPECT_TRUE(master.waitForLog("Slave attached and the project is sended"));

    EXPECT_EQ(master.terminate(), 0);
}

TEST_F(EditorOnNetwork, MasterDrivesASlaveEditorWithItsOwnLayout)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    NetEditor master(m_a), slave(m_b);
    master.display = slave.display = server.display();
    const QString project = master.home.dir.filePath("show.kva");
    ASSERT_TRUE(writeMasterProject(project, master.home.dir.path(), QUuid::fromString(slave.id)));
    master.start({project, "--disablerestore", "--minimized"});
    ASSERT_TRUE(master.waitForLog("ProjectSync::networkChanged: is Master", 60000)) << master.log().toStdString();

    slave.start({"--debug", "--network", "slave", "--opendisplay", "--displaynumber", "1", "--disablerestore"});
    ASSERT_TRUE(slave.waitForLog("Project arrived", 60000))
        << slave.log().toStdString() << "\n--\n" << master.log().toStdString();
    EXPECT_TRUE(master.waitForLog("Slave attached and the project is sended"));

    // The slave's own snapshot swaps the slices, drawn at its own size.
    QImage screen;
    const bool shown = waitFor([&] {
        screen = server.grab();
        return !screen.isNull() && near(at(screen, 0.3, 0.5), qRgb(0, 255, 0))
               && near(at(screen, 0.7, 0.5), qRgb(255, 0, 0));
    }, 30000);
    EXPECT_TRUE(shown) << slave.log().toStdString();
    EXPECT_TRUE(slave.waitForLog("Create screen buffer: \"800x600\"")) << slave.log().toStdString();

    // An OSC value sent to the master reaches the slave: its output fades out.
    ASSERT_TRUE(master.sendOscValue(QStringLiteral("/kovra/media/globalopacity"), QStringLiteral("f"),
                                    QStringLiteral("0")));
    EXPECT_TRUE(waitFor([&] {
        screen = server.grab();
        return !screen.isNull() && near(at(screen, 0.3, 0.5), qRgb(0, 0, 0))
               && near(at(screen, 0.7, 0.5), qRgb(0, 0, 0));
    }, 30000)) << master.log().toStdString() << "\n--\n" << slave.log().toStdString();

    // Stopping the master drops it from the slave at once.
    EXPECT_EQ(master.terminate(), 0);
    EXPECT_TRUE(slave.waitForLog("Network entity going offline: QUuid(\"" + master.id + "\")", 20000))
        << slave.log().toStdString();
    EXPECT_EQ(slave.terminate(), 0);
}

TEST_F(EditorOnNetwork, SlaveDrawsTheOverlayGraphicsAndTheCursorItsMasterSends)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    NetEditor slave(m_b);
    slave.display = server.display();
    ASSERT_TRUE(slave.startShownSlave());

    // A handle dot, a marker and a line, and the pointer, in map
    // coordinates (y up).
    const QRgb dot = qRgb(255, 0, 0), marker = qRgb(0, 0, 255), line = qRgb(255, 0, 255), cursor = qRgb(255, 255, 0);
    const auto write = [&](const QString &name, const std::function<void(QDataStream &)> &content) {
        QFile f(slave.home.dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        QDataStream out(&f);
        kovra::pinStreamVersion(out);
        content(out);
        return f.fileName();
    };
    const QString overlay = write("overlay.bin", [&](QDataStream &out) {
        out << qint32(3);
        out << qint32(1) << QPointF(0.3, 0.5) << QPointF(3, 3) << QColor(dot);
        out << qint32(4) << QPointF(0.7, 0.5) << QPointF(3, 3) << QColor(marker);
        out << qint32(3) << QPointF(0.1, 0.75) << QPointF(0.9, 0.75) << QColor(line);
    });
    const QString pointer = write("cursor.bin", [](QDataStream &out) { out << QPointF(0.6, 0.25); });
    ASSERT_FALSE(overlay.isEmpty());
    ASSERT_FALSE(pointer.isEmpty());
    // Where each shows on the screen (y down).
    const auto drawn = [&](const QImage &screen) {
        return QList<bool>{near(at(screen, 0.3, 0.5), dot), near(at(screen, 0.7, 0.5), marker),
                           nearPoint(screen, 0.5, 0.25, 4, line), nearPoint(screen, 0.6, 0.4, 4, cursor, 100),
                           nearPoint(screen, 0.2, 0.75, 4, cursor, 100)};
    };
    QImage screen = server.grab();
    ASSERT_FALSE(screen.isNull());
    EXPECT_EQ(drawn(screen), QList<bool>({false, false, false, false, false}));

    // As a real master it sends the project when it attaches the slave, and
    // its drawings only once the slave has taken it: a project loaded after
    // them would clear them.
    const QString project = slave.home.dir.filePath("project.bin");
    ASSERT_TRUE(writeProjectForSlave(project, slave.id));
    NodeProcess master;
    master.start(m_a, {"--uuid", QUuid::createUuid().toString(), "--role", "master", "--slave", slave.id,
                       "--project-file", project, "--send-on-line", "--command", "33", "--target", slave.id,
                       "--payload-file", overlay, "--also", "32=" + pointer});
    ASSERT_TRUE(waitFor([&] { return master.count("finished 1") == 1; }, 30000))
        << master.lines.join('\n').toStdString() << "\n--\n" << slave.log().toStdString();
    ASSERT_TRUE(slave.waitForLog("Create screen buffer: \"800x600\"", 30000)) << slave.log().toStdString();
    ASSERT_TRUE(master.tell());
    ASSERT_TRUE(waitFor([&] { return master.count("finished 1") == 3; }, 30000))
        << master.lines.join('\n').toStdString() << "\n--\n" << slave.log().toStdString();
    EXPECT_TRUE(master.saw("attached " + slave.id));

    EXPECT_TRUE(waitFor([&] {
        screen = server.grab();
        return !screen.isNull() && !drawn(screen).contains(false);
    }, 30000)) << slave.log().toStdString();
    // The list is the master's: what it does not name is not drawn.
    EXPECT_FALSE(near(at(screen, 0.5, 0.5), dot));
    EXPECT_EQ(slave.terminate(), 0);
}

// A slave's output shows its own layout only: its own while the master
// edits another slave's, and still its own while the other slave's layout
// is current on the slave itself.
TEST_F(EditorOnNetwork, SlaveOutputShowsOnlyItsOwnLayout)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    NetEditor master(m_a), slave(m_b);
    master.display = slave.display = server.display();
    const QUuid own = QUuid::fromString(slave.id), other = QUuid::createUuid();
    // A red and a green slice: side by side on the master, swapped for this
    // slave, red over green for the other slave.
    const QRectF left(0, 0, 0.5, 1), right(0.5, 0, 0.5, 1), top(0, 0.5, 1, 0.5), bottom(0, 0, 1, 0.5);
    const QString file = master.home.dir.filePath("show.kva");
    ASSERT_TRUE(writeImageProject(file, master.home.dir.path(), {{left, Qt::red}, {right, Qt::green}}, [&](Project *p) {
        makeMasterOf(p, {own, other});
        for (const auto &[snapshot, red, green] : {std::tuple(own, right, left), std::tuple(other, top, bottom)}) {
            p->selectSnapshot(snapshot);
            const QList<MapPrimitive *> slices = p->primitives(true);
            for (int i = 0; i < slices.size(); ++i) {
                const QRectF r = i == 0 ? red : green;
                slices[i]->setOutputCorners(r.bottomLeft(), r.bottomRight(), r.topRight(), r.topLeft());
            }
        }
        p->selectSnapshot(QUuid());
    }));
    // The snapshots by number: the base first, then in the order of their ids.
    const auto number = [&](const QUuid &id) { return QString::number(id == qMin(own, other) ? 1 : 2); };
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), black = qRgb(0, 0, 0);
    const auto shows = [&](const QImage &screen, QRgb upperLeft, QRgb lowerRight) {
        return !screen.isNull() && near(at(screen, 0.25, 0.25), upperLeft) && near(at(screen, 0.75, 0.75), lowerRight);
    };
    const auto showsOwn = [&](const QImage &screen) { return shows(screen, green, red); };

    ASSERT_TRUE(slave.startShownSlave());
    master.start({"--debug", file, "--disablerestore", "--minimized"});
    ASSERT_TRUE(master.waitForLog("ProjectSync::networkChanged: is Master", 60000)) << master.log().toStdString();
    ASSERT_TRUE(slave.waitForLog("Project arrived", 60000))
        << slave.log().toStdString() << "\n--\n" << master.log().toStdString();
    QImage screen;
    ASSERT_TRUE(waitFor([&] { return showsOwn(screen = server.grab()); }, 30000)) << slave.log().toStdString();

    // The operator edits the other slave's layout: the project sent for that
    // choice still shows this slave its own.
    ASSERT_TRUE(master.sendOscValue(QStringLiteral("/kovra/project/snapshot"), QStringLiteral("i"), number(other)));
    ASSERT_TRUE(master.waitForLog("Select snapshot:  QUuid(\"" + other.toString() + "\")"))
        << master.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return slave.log().count("ProjectSync::propertiesRestored") == 2; }, 30000))
        << slave.log().toStdString() << "\n--\n" << master.log().toStdString();
    ASSERT_TRUE(waitFor([&] { return showsOwn(screen = server.grab()); }, 30000)) << slave.log().toStdString();

    // The other slave's layout chosen on this slave: its elements take it,
    // its output does not; a fade there is not drawn either.
    ASSERT_TRUE(slave.sendOscValue(QStringLiteral("/kovra/project/snapshot"), QStringLiteral("i"), number(other)));
    ASSERT_TRUE(slave.waitForLog("Load snapshot  QUuid(\"" + other.toString() + "\")")) << slave.log().toStdString();
    ASSERT_TRUE(slave.sendOscValue(QStringLiteral("/kovra/media/globalopacity"), QStringLiteral("f"), "0"));
    for (int i = 0; i < 15; ++i) {
        screen = server.grab();
        ASSERT_TRUE(showsOwn(screen)) << "grab " << i << "\n" << slave.log().toStdString();
    }

    // Back on its own layout the slave draws again, faded out.
    ASSERT_TRUE(slave.sendOscValue(QStringLiteral("/kovra/project/snapshot"), QStringLiteral("i"), number(own)));
    EXPECT_TRUE(waitFor([&] { return shows(screen = server.grab(), black, black); }, 30000))
        << slave.log().toStdString();

    EXPECT_EQ(master.terminate(), 0);
    EXPECT_EQ(slave.terminate(), 0);
}

TEST_F(EditorOnNetwork, DeckStartedOnTheMasterPlaysOnTheSlave)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    NetEditor master(m_a), slave(m_b);
    master.display = slave.display = server.display();
    const QString project = master.home.dir.filePath("decks.kva");
    ASSERT_TRUE(writeDeckMasterProject(project, master.home.dir.path(), QUuid::fromString(slave.id)));
    master.start({"--debug", project, "--disablerestore", "--minimized"});
    ASSERT_TRUE(master.waitForLog("ProjectSync::networkChanged: is Master", 60000)) << master.log().toStdString();
    slave.start({"--debug", "--network", "slave", "--opendisplay", "--displaynumber", "1", "--disablerestore"});
    ASSERT_TRUE(slave.waitForLog("Project arrived", 60000))
        << slave.log().toStdString() << "\n--\n" << master.log().toStdString();
    ASSERT_TRUE(slave.waitForLog("Create screen buffer: \"800x600\"")) << slave.log().toStdString();
    QImage screen = server.grab();
    ASSERT_FALSE(screen.isNull());
    EXPECT_FALSE(near(at(screen, 0.5, 0.5), qRgb(0, 255, 0)));

    // Started by OSC on the master only: the deck's play item is not one
    // that the master sends on as a value.
    ASSERT_TRUE(master.sendOscValue(QStringLiteral("/kovra/deck1/play"), QStringLiteral("i"), QStringLiteral("2")));
    EXPECT_TRUE(master.waitForLog("NetworkStubSyncDevice::input ch: -1")) << master.log().toStdString();
    const bool plays = waitFor([&] {
        screen = server.grab();
        return !screen.isNull() && near(at(screen, 0.5, 0.5), qRgb(0, 255, 0));
    }, 30000);
    EXPECT_TRUE(plays) << slave.log().toStdString() << "\n--\n" << master.log().toStdString();
    EXPECT_TRUE(slave.log().contains("NetworkStubSyncDevice::output ch: -1")) << slave.log().toStdString();
    // The master's deck picked its second clip and started it; so did the slave's.
    EXPECT_TRUE(slave.log().contains("Command SELECTITEM for deck:")) << slave.log().toStdString();
    EXPECT_TRUE(slave.log().contains("Command START: \"green.png\"")) << slave.log().toStdString();
    EXPECT_FALSE(master.log().contains("sendOSCData: \"/kovra/deck1")) << master.log().toStdString();

    EXPECT_EQ(master.terminate(), 0);
    EXPECT_EQ(slave.terminate(), 0);
}

// Corner drags on a master that edits its slave's layout reach the slave as
// element edits: the slave's output follows each one without a new project.
TEST_F(EditorOnNetwork, SlaveFollowsEachCornerDragOfItsMasterWithoutReloading)
{
    PrivateXServer masterScreen, slaveScreen;
    ASSERT_TRUE(masterScreen.start());
    ASSERT_TRUE(slaveScreen.start());
    NetEditor master(m_a), slave(m_b);
    master.display = masterScreen.display();
    slave.display = slaveScreen.display();
    const QString project = master.home.dir.filePath("layout.kva");
    ASSERT_TRUE(writeImageProject(project, master.home.dir.path(), {{QRectF(0.1, 0.2, 0.7, 0.6), Qt::green}},
                                  [&](Project *p) { makeMasterOf(p, {QUuid::fromString(slave.id)}); }));
    master.start({"--debug", project, "--disablerestore"});
    ASSERT_TRUE(master.waitForLog("ProjectSync::networkChanged: is Master", 60000)) << master.log().toStdString();
    slave.start({"--debug", "--network", "slave", "--opendisplay", "--displaynumber", "1", "--disablerestore"});
    ASSERT_TRUE(slave.waitForLog("Project arrived", 60000))
        << slave.log().toStdString() << "\n--\n" << master.log().toStdString();
    // The operator picks the slave's layout for editing.
    ASSERT_TRUE(master.sendOscValue(QStringLiteral("/kovra/project/snapshot"), QStringLiteral("i"), QStringLiteral("1")));
    ASSERT_TRUE(master.waitForLog("Select snapshot:  QUuid(\"" + slave.id + "\")")) << master.log().toStdString();
    // The choice is a project change: the slave is sent the project once more.
    ASSERT_TRUE(waitFor([&] { return slave.log().count("Project arrived") == 2; }, 30000))
        << slave.log().toStdString() << "\n--\n" << master.log().toStdString();

    // Where the quad's top edge begins on a screen.
    const auto topLeft = [&](const QImage &screen, QPoint *at) {
        const QRect box = greenBox(screen);
        if (box.isNull())
            return false;
        for (int px = box.left(); px <= box.right(); ++px) {
            const QRgb c = screen.pixel(px, box.top() + 1);
            if (isSliceGreen(c)) {
                *at = QPoint(px, box.top());
                return true;
            }
        }
        return false;
    };
    QPoint corner, before;
    ASSERT_TRUE(waitFor([&] { return topLeft(masterScreen.grab(), &corner); }, 30000)) << master.log().toStdString();
    // Settled: two grabs in a row agree.
    ASSERT_TRUE(waitFor([&] {
        QPoint again;
        return topLeft(slaveScreen.grab(), &before) && topLeft(slaveScreen.grab(), &again) && again == before;
    }, 30000)) << slave.log().toStdString();
    const int loadsBefore = slave.log().count("Project arrived");

    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(runXdotool(masterScreen.display(),
                               {"mousemove", QString::number(corner.x()), QString::number(corner.y()), "sleep", "0.2",
                                "mousedown", "1", "sleep", "0.1", "mousemove", QString::number(corner.x() + 4),
                                QString::number(corner.y()), "sleep", "0.05", "mousemove",
                                QString::number(corner.x() + 8), QString::number(corner.y()), "sleep", "0.05",
                                "mouseup", "1"}));
        QPoint moved = corner, now = before;
        ASSERT_TRUE(waitFor([&] { return topLeft(masterScreen.grab(), &moved) && moved.x() > corner.x() + 4; }, 20000))
            << "drag " << i << "\n" << master.log().toStdString();
        ASSERT_TRUE(waitFor([&] { return topLeft(slaveScreen.grab(), &now) && now.x() > before.x(); }, 20000))
            << "drag " << i << "\n" << slave.log().toStdString() << "\n--\n" << master.log().toStdString();
        corner = moved;
        before = now;
    }
    EXPECT_EQ(slave.log().count("Project arrived"), loadsBefore) << slave.log().toStdString();
    EXPECT_EQ(master.terminate(), 0);
    EXPECT_EQ(slave.terminate(), 0);
}
