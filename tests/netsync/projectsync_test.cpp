// The replication object of this process against a peer controller, both on
// loopback: what the master sends and when, what a slave answers and takes.
#include "netsync/projectsync.h"
#include "console/mediamanagerform.h"

#include "geometry/area.h"
#include "geometry/mapprimitive.h"
#include "sources/syncitembase.h"
#include "network/kovranetworkcontroller.h"
#include "core/networkcommand.h"
#include "network/nettestnode.h"
#include "params/widgets/multiselectordialog.h"
#include "project/lostmediadialog.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/decksync.h"
#include "sources/mixersource.h"
#include "sources/networkstubsyncdevice.h"
#include "sources/sourcesfactory.h"
#include "sources/sourceshost.h"
#include "support/testutil.h"

#include <QApplication>
#include <QDataStream>
#include <QImage>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace kovra;
using namespace kovra::test;
using namespace kovra::net;

namespace {

// Every message of a code that reached a controller.
struct Inbox : QObject {
    QList<QPair<QUuid, QByteArray>> received;
    void listen(NetworkCommand *cmd)
    {
        connect(cmd, &NetworkCommand::doit, this, [this](QUuid s, QByteArray d) { received.append({s, d}); });
    }
};

// Records what the sync bus hands one deck device for sub item 77.
class ProbeItem : public SyncItemBase
{
public:
    explicit ProbeItem(SyncDeviceBase *device) : SyncItemBase(device) { setSubItem(77); }
    void processPacket(const SyncPacket &packet) override { packets.append(packet); }
    QList<SyncPacket> packets;
};

// The messages logged while it lives.
struct LogCapture {
    static inline QStringList lines;
    static inline QtMessageHandler previous = nullptr;
    LogCapture()
    {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &ctx, const QString &text) {
            lines << text;
            if (previous)
                previous(type, ctx, text);
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    bool contains(const QString &text) const
    {
        for (const QString &line : lines)
            if (line.contains(text))
                return true;
        return false;
    }
};

QByteArray stream(const std::function<void(QDataStream &)> &write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kovra::pinStreamVersion(out);
    write(out);
    return bytes;
}

// Runs `steps` on each modal dialog of type D as it comes up.
template <class D>
struct ModalDriver {
    QTimer timer;
    int seen = 0;
    explicit ModalDriver(std::function<void(D *, int)> steps)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this, steps] {
            if (auto *d = qobject_cast<D *>(QApplication::activeModalWidget())) {
                if (d->property("driven").toBool())
                    return;
                d->setProperty("driven", true);
                steps(d, seen++);
            }
        });
        timer.start();
    }
};

class ProjectSyncTest : public ::testing::Test
{
protected:
    const quint16 announcePort = freeUdpPort();
    TestNode self{"127.0.0.2", announcePort};
    TestNode peer{"127.0.0.3", announcePort};
    WorkContext wc{[](const QString &, const QVariant &fallback) { return fallback; }};
    std::unique_ptr<SourcesFactory> factory;
    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSync> sync;

    void SetUp() override
    {
        KovraNetworkController::stopNetworkController();
        KovraNetworkController::setProcessConfig(self.config);
        MixerSource::registerKinds();
        factory = std::make_unique<SourcesFactory>(&wc);
        wc.setSourcesFactory(factory.get());
        project = std::make_unique<Project>(&wc, QString());
        wc.setProject(project.get());
        project->newProject();
        // As the main window has it: a save for a machine leaves out its
        // skipped sources.
        SourcesHost host;
        host.machineProperty = [this](const QUuid &owner, const QString &key) {
            return project->properties().valueOf(owner, key);
        };
        host.targetMachineId = [this] { return project->saveForMachine(); };
        setSourcesHost(host);
    }
    void TearDown() override
    {
        setSourcesHost(SourcesHost());
        sync.reset();
        project.reset();
        wc.setProject(nullptr);
        factory.reset();
        wc.setSourcesFactory(nullptr);
        KovraNetworkController::stopNetworkController();
        KovraNetworkController::setProcessConfig({});
    }
    KovraNetworkController *net() { return KovraNetworkController::instance(); }
    // This process joins the network as its project says.
    void join(bool master, const QList<NetworkSlaveInfo> &slaves = {})
    {
        ProjectProperties &props = project->properties();
        props.group(QUuid()).values.insert(QStringLiteral("NETWORK_ENABLE"), true);
        props.current()->values.insert(QStringLiteral("NETWORK_MASTER"), master);
        props.group(QUuid()).datas.insert(QStringLiteral("NETWORK_SLAVES2"), ProjectSync::writeSlaveList(slaves));
        sync = std::make_unique<ProjectSync>(&wc);
        sync->loadedProject();
        ASSERT_TRUE(waitFor([&] { return sync->isReplicationEnabled(); }));
    }
};

// Each code the peer receives, in its own inbox.
struct PeerInboxes {
    Inbox project, elements, cursor, overlay, request;
    explicit PeerInboxes(TestNode &peer)
    {
        project.listen(peer.cmd(CmdProject));
        elements.listen(peer.cmd(CmdElements));
        cursor.listen(peer.cmd(CmdCursor));
        overlay.listen(peer.cmd(CmdOverlayGraphics));
        request.listen(peer.cmd(CmdRequestProjectData));
    }
};

NetworkSlaveInfo slaveEntry(const QUuid &id, const QString &name)
{
    NetworkSlaveInfo s;
    s.uuid = id;
    s.name = name;
    return s;
}

} // namespace

TEST_F(ProjectSyncTest, MasterCoalescesEditsAndSendsNothingWithoutATarget)
{
    PeerInboxes got(peer);
    const QUuid offline = QUuid::createUuid();
    join(true, {slaveEntry(peer.id, "peer"), slaveEntry(offline, "ghost")});
    peer.start(kFlagSlave, QStringLiteral("peer"));
    // Attached, the slave gets the project once.
    ASSERT_TRUE(waitFor([&] { return got.project.received.size() == 1; }, 20000));
    EXPECT_EQ(got.project.received[0].first, net()->entityId());

    // One snapshot per slave; the one not connected is named so.
    ASSERT_TRUE(waitFor([&] {
        QStringList names;
        for (const ProjectSnapshot &s : project->snapshots())
            names << s.name;
        return names.contains("peer") && names.contains("ghost(offline)");
    }, 20000));

    // Ten changes 100 ms apart: one project, 500 ms after the last.
    for (int i = 0; i < 10; ++i) {
        emit project->projectChanged();
        waitFor([] { return false; }, 100);
    }
    ASSERT_TRUE(waitFor([&] { return got.project.received.size() == 2; }, 5000));
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(got.project.received.size(), 2);

    // The master's own layout is current: edits, cursor and overlays stay here.
    project->selectSnapshot(QUuid());
    ASSERT_TRUE(sync->target().isNull());
    Element *slice = project->primitives(true).value(0);
    ASSERT_NE(slice, nullptr);
    emit wc.elementsChanged({slice});
    sync->sendCursor(QPointF(0.25, 0.75));
    project->setOverlayGraphics({OverlayItem{1, QPointF(0.5, 0.5), QPointF(), Qt::red}});
    waitFor([] { return false; }, 500);
    EXPECT_TRUE(got.elements.received.isEmpty());
    EXPECT_TRUE(got.cursor.received.isEmpty());
    EXPECT_TRUE(got.overlay.received.isEmpty());

    // With the slave's layout current the pending edit goes out once.
    project->selectSnapshot(peer.id);
    ASSERT_TRUE(waitFor([&] { return got.elements.received.size() == 1; }, 5000));
    sync->sendCursor(QPointF(0.25, 0.75));
    ASSERT_TRUE(waitFor([&] { return got.cursor.received.size() == 1; }, 5000));
    QDataStream in(got.cursor.received[0].second);
    QPointF point;
    in >> point;
    EXPECT_EQ(point, QPointF(0.25, 0.75));
}

TEST_F(ProjectSyncTest, MasterBindsSourcesPerSlaveAndAnswersLostMedia)
{
    PeerInboxes got(peer);
    join(true, {slaveEntry(peer.id, "peer")});
    peer.start(kFlagSlave, QStringLiteral("peer"));
    ASSERT_TRUE(waitFor([&] { return got.project.received.size() == 1; }, 20000));

    // A deck shown on the slice, written into every slave's project.
    AreaSource *deck = factory->createSource(AreaSource::TypeDeck, "DECK", "bound-deck");
    ASSERT_NE(deck, nullptr);
    auto *slice = static_cast<Area *>(project->primitives(true).value(0));
    ASSERT_NE(slice, nullptr);
    slice->setSource(deck);
    const QUuid other = QUuid::createUuid();
    ASSERT_EQ(sync->serializeProjectFor(peer.id).size(), sync->serializeProjectFor(other).size());
    // The change itself goes out once; the bindings are counted after it.
    ASSERT_TRUE(waitFor([&] { return got.project.received.size() == 2; }, 5000));
    waitFor([] { return false; }, 1000);
    int sent = got.project.received.size();

    // Confirming the binding unchanged sends nothing.
    {
        ModalDriver<MultiSelectorDialog> driver([](MultiSelectorDialog *d, int) { d->accept(); });
        sync->selectNetworkBindForSource(deck->id());
        EXPECT_EQ(driver.seen, 1);
    }
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(got.project.received.size(), sent);
    // Unchecking the slave leaves the source out of its project.
    {
        ModalDriver<MultiSelectorDialog> driver([](MultiSelectorDialog *d, int) {
            for (int i = 0; i < d->listWidget->count(); ++i)
                if (d->listWidget->item(i)->text() == QLatin1String("peer"))
                    d->listWidget->item(i)->setCheckState(Qt::Unchecked);
            d->accept();
        });
        sync->selectNetworkBindForSource(deck->id());
    }
    ASSERT_TRUE(waitFor([&] { return got.project.received.size() == sent + 1; }, 5000));
    ++sent;
    QDataStream skip(project->properties().valueOf(peer.id, QStringLiteral("SKIP_SAVE_SET")));
    QSet<QString> set;
    skip >> set;
    EXPECT_EQ(set, QSet<QString>{deck->id()});
    EXPECT_EQ(got.project.received.last().second.size(), sync->serializeProjectFor(peer.id).size());
    EXPECT_LT(sync->serializeProjectFor(peer.id).size(), sync->serializeProjectFor(other).size());

    // A forged count asks nothing.
    int dialogs = 0;
    ModalDriver<LostMediaResolverDialog> counter([&](LostMediaResolverDialog *d, int n) {
        ++dialogs;
        if (n == 0) {
            EXPECT_EQ(d->targetString(), QStringLiteral("/show/a.png"));
            d->lineEditNewFolder->setText(QStringLiteral("/stage/a.png"));
            d->accept();
        } else {
            d->reject();
        }
    });
    peer.ctl->sendCommand(net()->entityId(), peer.cmd(CmdRequestMediaReplace),
                          stream([](QDataStream &out) { out << quint32(1u << 31); }), true);
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(dialogs, 0);

    // Two lost files: two dialogs, then one project to that slave.
    peer.ctl->sendCommand(net()->entityId(), peer.cmd(CmdRequestMediaReplace),
                          stream([](QDataStream &out) {
                              out << QStringList{QStringLiteral("/show/a.png"), QStringLiteral("/show/b.png")};
                          }),
                          true);
    ASSERT_TRUE(waitFor([&] { return dialogs == 2 && got.project.received.size() == sent + 1; }, 10000))
        << dialogs;
    QDataStream pairs(project->properties().valueOf(peer.id, QStringLiteral("MEDIASREPLACE")));
    QList<QPair<QString, QString>> stored;
    pairs >> stored;
    const QList<QPair<QString, QString>> expected{{"/show/a.png", "/stage/a.png"}, {"/show/b.png", "_CANCEL_"}};
    EXPECT_EQ(stored, expected);
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(got.project.received.size(), sent + 1);
}

TEST_F(ProjectSyncTest, SlaveAsksForAnUnknownProjectAndFeedsOnlyTheMatchingDeck)
{
    PeerInboxes got(peer);
    // Two decks at console positions 0 and 1, each with a probe.
    auto *deck1 = static_cast<DeckSource *>(factory->createSource(AreaSource::TypeDeck, "DECK", "d1"));
    auto *deck2 = static_cast<DeckSource *>(factory->createSource(AreaSource::TypeDeck, "DECK", "d2"));
    ASSERT_TRUE(deck1 && deck2);
    deck1->setNumber(0);
    deck2->setNumber(1);
    EXPECT_EQ(deck1->networkSyncDevice()->channel(), -1);
    EXPECT_EQ(deck2->networkSyncDevice()->channel(), -2);
    auto *probe1 = new ProbeItem(deck1->syncDevice());
    auto *probe2 = new ProbeItem(deck2->syncDevice());

    join(false);
    peer.start(kFlagMaster, QStringLiteral("master"));
    peer.ctl->setSlaves({slaveEntry(net()->entityId(), "slave")});
    ASSERT_TRUE(waitFor([&] { return net()->masterId() == peer.id; }, 20000));
    ASSERT_TRUE(waitFor([&] { return deck1->networkSyncDevice()->isMaster(); }, 5000));

    // Edits of another project: one request for the whole project.
    peer.ctl->sendCommand(net()->entityId(), peer.cmd(CmdElements),
                          stream([](QDataStream &out) { out << qint32(0x20301) << QUuid::createUuid() << qint32(0); }),
                          false);
    ASSERT_TRUE(waitFor([&] { return got.request.received.size() == 1; }, 5000));
    waitFor([] { return false; }, 500);
    EXPECT_EQ(got.request.received.size(), 1);
    EXPECT_TRUE(got.request.received[0].second.isEmpty());

    // A body the project refuses leaves the slave as it was.
    const QList<Element *> before = project->orderedElements(false);
    {
        LogCapture log;
        peer.ctl->sendCommand(net()->entityId(), peer.cmd(CmdProject), QByteArray(2000, '\x5a'), true);
        ASSERT_TRUE(waitFor([&] { return log.contains("The received project is refused"); }, 5000));
    }
    EXPECT_EQ(project->orderedElements(false), before);

    SyncPacket packet;
    packet.command = SyncPacket::STOP;
    packet.subItem = 77;
    packet.channel = -2;
    const QByteArray bytes = packet.toBytes();
    // 55 bytes are refused; a packet of the second deck reaches only it.
    LogCapture log;
    peer.ctl->sendCommand(net()->entityId(), peer.cmd(CmdSyncPacket), bytes.left(55), true);
    ASSERT_TRUE(waitFor([&] { return log.contains("Wrong sync data size"); }, 5000));
    peer.ctl->sendCommand(net()->entityId(), peer.cmd(CmdSyncPacket), bytes, true);
    ASSERT_TRUE(waitFor([&] { return probe2->packets.size() == 1; }, 5000));
    waitFor([] { return false; }, 500);
    EXPECT_EQ(probe2->packets.size(), 1);
    EXPECT_EQ(probe2->packets[0].command, SyncPacket::STOP);
    EXPECT_TRUE(probe1->packets.isEmpty());
}

// A master's project without elements: the slave starts its first slice
// and stays on the network, attached, with the master's settings.
TEST_F(ProjectSyncTest, SlaveStaysAttachedWhenItsMasterSendsAnEmptyProject)
{
    QByteArray empty;
    project->clear();
    // As a master's project has them.
    project->properties().group(QUuid()).values.insert(QStringLiteral("NETWORK_ENABLE"), true);
    project->properties().current()->values.insert(QStringLiteral("NETWORK_MASTER"), true);
    project->properties().group(QUuid()).datas.insert(QStringLiteral("MARK"), QByteArray("seven"));
    {
        QDataStream out(&empty, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        project->save(out, false);
    }
    project->newProject();
    ASSERT_EQ(project->elements().size(), 1);

    join(false);
    peer.start(kFlagMaster, QStringLiteral("master"));
    peer.ctl->setSlaves({slaveEntry(net()->entityId(), "slave")});
    ASSERT_TRUE(waitFor([&] { return net()->masterId() == peer.id; }, 20000));
    int loaded = 0;
    QObject::connect(project.get(), &Project::newProjectLoaded, [&] { ++loaded; });
    peer.ctl->sendCommand(net()->entityId(), peer.cmd(CmdProject), empty, true);
    ASSERT_TRUE(waitFor([&] { return loaded > 0; }, 20000));

    EXPECT_EQ(project->elements().size(), 1);
    EXPECT_EQ(project->properties().valueOf(QUuid(), QStringLiteral("MARK")), QByteArray("seven"));
    EXPECT_TRUE(net()->isEnabled());
    EXPECT_EQ(net()->masterId(), peer.id);
    EXPECT_TRUE(sync->isReplicationEnabled());
}

// The master side connecting while a slave is already attached sends it the
// project: the attach notice came before anything listened for it (a slave
// answering at once beats the queued switch to master).
TEST_F(ProjectSyncTest, SlaveAttachedBeforeTheMasterSideConnectsIsSentTheProject)
{
    PeerInboxes got(peer);
    join(true, {slaveEntry(peer.id, "peer")});
    peer.start(kFlagSlave, QStringLiteral("peer"));
    ASSERT_TRUE(waitFor([&] { return got.project.received.size() == 1; }, 20000));

    sync->networkDisabled();
    ASSERT_TRUE(net()->slaves().value(peer.id).connected);
    sync->networkEnabled();
    ASSERT_TRUE(waitFor([&] { return got.project.received.size() == 2; }, 20000)) << got.project.received.size();
    EXPECT_EQ(got.project.received[1].first, net()->entityId());
    waitFor([&] { return got.project.received.size() > 2; }, 1000);
    EXPECT_EQ(got.project.received.size(), 2);
}

TEST(ProjectSyncSlaveList, ReadsBackAndRefusesForgedCounts)
{
    NetworkSlaveInfo a;
    a.name = QStringLiteral("stage left");
    a.uuid = QUuid::createUuid();
    a.macText = QStringLiteral("02:00:00:00:00:01");
    a.mac = {2, 0, 0, 0, 0, 1};
    a.address = QHostAddress(QStringLiteral("10.0.0.5"));
    a.connected = true;
    const QList<NetworkSlaveInfo> back = ProjectSync::readSlaveList(ProjectSync::writeSlaveList({a}));
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].name, a.name);
    EXPECT_EQ(back[0].uuid, a.uuid);
    EXPECT_EQ(back[0].macText, a.macText);
    EXPECT_EQ(back[0].mac, a.mac);
    EXPECT_EQ(back[0].address, a.address);
    EXPECT_FALSE(back[0].connected);
    EXPECT_TRUE(ProjectSync::readSlaveList(stream([](QDataStream &out) { out << quint32(1u << 31); })).isEmpty());
    QByteArray cut = ProjectSync::writeSlaveList({a, a});
    cut.chop(3);
    EXPECT_TRUE(ProjectSync::readSlaveList(cut).isEmpty());
}

// Projects that arrive while the media console is still emptying its decks
// for an earlier one: the last to arrive is the one loaded, once.
TEST_F(ProjectSyncTest, SlaveClearingItsConsoleLoadsTheNewestProject)
{
    // Three projects of the master, told apart by a mark.
    QList<QByteArray> bodies;
    for (const char *mark : {"first", "second", "third"}) {
        project->newProject();
        project->properties().group(QUuid()).values.insert(QStringLiteral("NETWORK_ENABLE"), true);
        project->properties().current()->values.insert(QStringLiteral("NETWORK_MASTER"), true);
        project->properties().group(QUuid()).datas.insert(QStringLiteral("MARK"), QByteArray(mark));
        QByteArray body;
        QDataStream out(&body, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        project->save(out, false);
        bodies << body;
    }
    project->newProject();

    // A console whose deck takes a few steps to empty.
    MediaManagerForm console(&wc);
    wc.setMediaConsole(&console);
    auto *deck = static_cast<DeckSource *>(console.createDeck({}));
    ASSERT_NE(deck, nullptr);
    QTemporaryDir dir;
    for (int i = 0; i < 8; ++i) {
        const QString file = dir.filePath(QStringLiteral("still%1.png").arg(i));
        QImage still(8, 8, QImage::Format_RGB32);
        still.fill(Qt::blue);
        ASSERT_TRUE(still.save(file));
        deck->addSource(factory->createAndLoad(AreaSource::TypeImage, file, QString()));
    }

    join(false);
    peer.start(kFlagMaster, QStringLiteral("master"));
    peer.ctl->setSlaves({slaveEntry(net()->entityId(), "slave")});
    ASSERT_TRUE(waitFor([&] { return net()->masterId() == peer.id; }, 20000));
    QStringList loaded;
    QObject::connect(project.get(), &Project::newProjectLoaded, [&] {
        loaded << QString::fromLatin1(project->properties().valueOf(QUuid(), QStringLiteral("MARK")));
    });
    // Each sent once the one before has arrived, all before the deck is empty.
    kovra::test::LogLines log;
    for (int i = 0; i < bodies.size(); ++i) {
        peer.ctl->sendCommand(net()->entityId(), peer.cmd(CmdProject), bodies[i], true);
        ASSERT_TRUE(waitFor([&] { return log.containing("Project arrived").size() == i + 1; }, 20000));
    }
    ASSERT_TRUE(loaded.isEmpty()) << "the console was empty before the last project arrived";
    ASSERT_TRUE(waitFor([&] { return !loaded.isEmpty(); }, 20000));
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(loaded, QStringList{"third"});
    wc.setMediaConsole(nullptr);
}
