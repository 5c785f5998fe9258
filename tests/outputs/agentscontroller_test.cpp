/*
 * Tests the path from an agent announcing itself to scenes being sent to it. AgentPeer runs the
 * plug-in's side in a separate process and fills directory slots; the controller thread reads
 * them, turns them into sources of the rig's factory and sizes the output, and AgentDestination
 * sends scenes back to the peer. Parsing, viewport choice and the host watch are also tested
 * alone, without a peer. Each test with a peer takes a unique key, and controller threads are
 * ended before the rig goes away.
 */
#include "agentpeer.h"
#include "agentscenetestsupport.h"

#include "geometry/area.h"
#include "outputs/agentdestination.h"
#include "outputs/agentscontroller.h"
#include "outputs/channel/datastreamsupport.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/defaultsource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

using namespace kovra::test;

namespace {

// Lays out one directory slot by hand: the in-use flag at byte 0, the id at 4, the name at 8 and
// eight 32-bit values from 136 on, all little-endian. The name field is 128 bytes, and a longer
// name is cut there and fills it without a terminating zero.
QByteArray slot(qint32 inUse, qint32 id, const QByteArray &name, std::array<qint32, 8> values)
{
    QByteArray s(AgentDescriptionClient::kSlotSize, '\0');
    qToLittleEndian(inUse, s.data());
    qToLittleEndian(id, s.data() + 4);
    std::memcpy(s.data() + 8, name.constData(), size_t(qMin(name.size(), 128)));
    for (int i = 0; i < 8; ++i)
        qToLittleEndian(values[size_t(i)], s.data() + 136 + 4 * i);
    return s;
}

// A file that cannot be opened reads as empty bytes, which then fail to decode.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lists only the sources with a live agent: 0 and -1 both mean that none is attached. The ids are
// sorted so that tests can compare them without depending on the factory's order.
QStringList agentSourceIds(SourcesFactory &factory)
{
    QStringList ids;
    for (AreaSource *s : factory.sourcesOfType(AreaSource::TypeAgentBind))
        if (s->agentId() != 0 && s->agentId() != -1)
            ids << s->id();
    ids.sort();
    return ids;
}

// The plug-in's side: a peer holding the key's directory with these slots set.
bool announce(AgentPeer &peer, const QString &key, const QStringList &entries)
{
    // The peer answers each command before the next is sent, so on true every slot is already
    // filled.
    if (!peer.start({"dir", key}))
        return false;
    for (const QString &entry : entries)
        if (!peer.command("set " + entry))
            return false;
    return true;
}

} // namespace

// Slots 0 and 5 share id 10, slot 1 is not in use and slots 3 and 4 stay zeroed, which leaves two
// agents from four filled slots.
TEST(AgentDirectory, SlotsReadWholeInUseOnlyLaterWins)
{
    QByteArray block(AgentDescriptionClient::kBlockSize, '\0');
    auto put = [&](int index, const QByteArray &s) { block.replace(index * AgentDescriptionClient::kSlotSize, s.size(), s); };
    put(0, slot(1, 10, "left", {0, 0, 1919, 1079, 1920, 1080, 1920, 1080}));
    put(1, slot(0, 11, "free", {0, 0, 99, 99, 0, 0, 0, 0}));
    put(2, slot(1, 12, QByteArray(200, 'n'), {0, 0, -1, -1, 0, 0, 0, 0})); // name without terminator
    put(5, slot(1, 10, "again", {0, 0, 639, 479, 0, 0, 0, 0}));
    QList<qint32> order;
    const auto agents = AgentDescriptionClient::parse(block, &order);
    EXPECT_EQ(agents.size(), 2);
    // Id 10 keeps the place of its first slot, although its description comes from the later one.
    EXPECT_EQ(order, (QList<qint32>{10, 12}));
    EXPECT_EQ(agents[10].positionName, QByteArray("again"));
    // At most 127 bytes of the 128-byte field are taken as the name, even when no zero ends it.
    EXPECT_EQ(agents[12].positionName, QByteArray(127, 'n'));
    // A short block yields only its whole slots.
    EXPECT_EQ(AgentDescriptionClient::parse(block.left(AgentDescriptionClient::kSlotSize + 10)).size(), 1);
}

TEST(AgentDirectory, LargestViewportFirstWinsTiesEmptyNeverCounts)
{
    auto desc = [](qint32 x1, qint32 y1, qint32 x2, qint32 y2) {
        AgentDescription d;
        d.viewport[0] = x1;
        d.viewport[1] = y1;
        d.viewport[2] = x2;
        d.viewport[3] = y2;
        return d;
    };
    struct Case
    {
        const char *name;
        QList<AgentDescription> agents;
        std::optional<QSize> size;
    };
    // Corners are inclusive, so 0 to 1919 is 1920 wide. The tied viewports both cover 2073600
    // pixels. The inverted one is 10 - 100 + 1 = -89 on each side; multiplied, that would be a
    // positive 7921 and beat the valid 10 x 10, so each side has to be checked before the area. In
    // the last case the width is 2^32, too large for an int, and comes out as 2147483647.
    const std::vector<Case> cases = {
        {"largest", {desc(0, 0, 1279, 719), desc(0, 0, 1919, 1079)}, QSize(1920, 1080)},
        {"tie: first met", {desc(0, 0, 1079, 1919), desc(0, 0, 1919, 1079)}, QSize(1080, 1920)},
        {"not drawn yet", {desc(0, 0, -1, -1)}, std::nullopt},
        {"inverted", {desc(100, 100, 10, 10), desc(0, 0, 9, 9)}, QSize(10, 10)},
        {"overflowing int32", {desc(-2147483647 - 1, 0, 2147483647, 0)}, QSize(2147483647, 1)},
    };
    for (const Case &c : cases) {
        QHash<qint32, AgentDescription> directory;
        QList<qint32> order;
        for (int i = 0; i < c.agents.size(); ++i) {
            // Keys fall while the order list keeps the sequence of the case, so a tie has to be
            // settled by that list and not by key.
            directory.insert(100 - i, c.agents[i]);
            order << 100 - i;
        }
        EXPECT_EQ(AgentsController::largestViewport(directory, order), c.size) << c.name;
    }
}

// Follows three instances from announcement to departure: they become sources, the largest
// viewport sets the output size, and a cleared slot takes its source away.
TEST(AgentsController, InstancesBecomeSourcesAndSizeTheOutput)
{
    const QString key = uniqueAgentKey("ctrl");
    AgentProjectRig rig(key);
    Area *slice = rig.addSlice(4);
    // A restored source of a known position, without an agent yet, is reused.
    auto *restored = new AgentBindSource(rig.context.get(), key + "right", QString());
    // The id is the key followed by the position name, the same form the controller gives its own
    // sources, so agent 502 can be matched to it.
    restored->setId(key + "right");
    rig.factory->addSource(restored);

    AgentPeer plugin;
    ASSERT_TRUE(announce(plugin, key,
                         {"0 501 left 0 0 1279 719 1280 720 1280 720", "1 502 right 0 0 1919 1079 1920 1080 1920 1080",
                          "2 503 blank 0 0 -1 -1 0 0 0 0"}));

    // With false the controller keeps watching the directory until stop is called, which the
    // departure further down depends on.
    AgentsController controller(rig.context.get(), false);
    rig.context->setSetupComplete(true);
    controller.start();
    ASSERT_TRUE(waitFor([&] { return agentSourceIds(*rig.factory).size() == 3; }, 10000));
    EXPECT_EQ(agentSourceIds(*rig.factory), (QStringList{key + "blank", key + "left", key + "right"}));
    EXPECT_EQ(restored->agentId(), 502);
    // The size comes from "right", the largest of the three; "blank" has no area and is left out.
    EXPECT_EQ(rig.project->targetSize(), QSize(1920, 1080));

    // One instance leaves while others stay: its slices lose its source.
    auto *left = qobject_cast<AgentBindSource *>(rig.factory->source(key + "left"));
    ASSERT_TRUE(left);
    slice->setSource(left);
    ASSERT_TRUE(plugin.command("clear 0"));
    // The slice must let go of the source on its own account; the pointer is only compared here,
    // not followed, as the source may be gone by then.
    ASSERT_TRUE(waitFor([&] { return slice->source() != left; }, 10000));
    EXPECT_EQ(agentSourceIds(*rig.factory), (QStringList{key + "blank", key + "right"}));
    controller.stop();
    // The controller is a thread and must have finished before it is destroyed, which happens at
    // the end of this scope, ahead of the rig.
    ASSERT_TRUE(controller.wait(2000));
}

TEST(AgentsController, ViewportsNotYetDrawnNeverSetTheSize)
{
    const QString key = uniqueAgentKey("blank");
    AgentProjectRig rig(key);
    AgentPeer plugin;
    ASSERT_TRUE(announce(plugin, key, {"4 601 only 0 0 -1 -1 0 0 0 0"}));
    AgentsController controller(rig.context.get(), true);
    rig.context->setSetupComplete(true);
    controller.start();
    ASSERT_TRUE(controller.wait(5000)) << "one-shot controller stops after its first finding";
    // The thread's end does not promise that the source is in the factory yet, so this is polled
    // for.
    ASSERT_TRUE(waitFor([&] { return agentSourceIds(*rig.factory).size() == 1; }));
    // Corners 0 and -1 give a width of -1 - 0 + 1 = 0, so the size set by the rig stays.
    EXPECT_EQ(rig.project->targetSize(), QSize(1280, 720));
}

// Drives the watch with made-up times, so no test step has to wait. The grace runs from the first
// report without a host: gone at 100, it is still quiet at 100 + g - 1 and tells at 100 + g. In
// the fourth case the host returns at g - 1, the absence starts again at g, and only 2 * g tells.
TEST(HostWatch, AnOrphanOnlyAfterAHostHeldTheKeyAndStayedAwayTheGrace)
{
    constexpr qint64 g = HostWatch::kGraceMs;
    const struct {
        const char *name;
        QVector<QPair<int, qint64>> steps; // hosts attached, time
        QVector<bool> told;
    } cases[] = {
        {"no host ever: an editor waiting for its host", {{-1, 0}, {0, g}, {-1, 10 * g}}, {false, false, false}},
        {"the host goes: told after the grace", {{1, 0}, {0, 100}, {0, 100 + g - 1}, {0, 100 + g}},
         {false, false, false, true}},
        {"told once", {{2, 0}, {0, 0}, {0, g}, {0, 2 * g}}, {false, false, true, false}},
        {"a host back within the grace starts it anew", {{1, 0}, {0, 0}, {1, g - 1}, {0, g}, {0, 2 * g - 1}, {0, 2 * g}},
         {false, false, false, false, false, true}},
        {"a directory no longer held counts as none", {{1, 0}, {-1, 0}, {-1, g}}, {false, false, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The watch remembers earlier reports, so each case needs a new one.
        HostWatch watch;
        for (int i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(watch.orphaned(c.steps[i].first, c.steps[i].second), c.told[i]) << "step " << i;
    }
}

// A killed host leaves its slots in use; what tells is that no other process
// holds the directory any more. Readers of the editor's own do not count.
TEST(AgentsController, TellsOnceWhenTheLastHostOfTheKeyIsGone)
{
    const QString key = uniqueAgentKey("orphan");
    AgentProjectRig rig(key);
    AgentPeer host;
    ASSERT_TRUE(announce(host, key, {"0 701 left 0 0 639 479 640 480 640 480"}));
    AgentDescriptionClient ownReader(key);
    ASSERT_EQ(ownReader.read().size(), 1);
    // Two processes have the directory open, this one and the peer, and only the peer is counted.
    EXPECT_EQ(ownReader.hostAttachments(), 1);

    AgentsController controller(rig.context.get(), false);
    std::atomic_int told{0};
    // The direct connection runs the lambda in the thread that emits the signal, so the count does
    // not wait for an event loop and has to be atomic.
    QObject::connect(&controller, &AgentsController::hostGone, &controller, [&] { ++told; }, Qt::DirectConnection);
    rig.context->setSetupComplete(true);
    controller.start();
    ASSERT_TRUE(waitFor([&] { return agentSourceIds(*rig.factory).size() == 1; }, 10000));
    EXPECT_EQ(told, 0);

    QElapsedTimer timer;
    timer.start();
    // A peer that ends normally would detach; killing it leaves the slot marked in use, so the
    // announcement alone cannot show that it has gone.
    host.kill();
    ASSERT_TRUE(waitFor([&] { return told > 0; }, 20000));
    // The timer starts before the kill, so a signal sent without waiting out the grace would come
    // too early; 100 ms are allowed as slack.
    EXPECT_GE(timer.elapsed(), HostWatch::kGraceMs - 100);
    EXPECT_EQ(ownReader.hostAttachments(), 0);
    EXPECT_EQ(ownReader.read().size(), 1) << "the dead host's slot is still there";
    // Stays told once while the controller goes on.
    QThread::msleep(300);
    EXPECT_EQ(told, 1);
    controller.stop();
    ASSERT_TRUE(controller.wait(2000));
}

TEST(AgentsController, StoppingOneThatNeverStartedReturnsAtOnce)
{
    AgentProjectRig rig(uniqueAgentKey("idle"));
    AgentDestination destination(rig.context.get());
    QElapsedTimer timer;
    timer.start();
    // With no thread running there is nothing to wait for, and the call must report success rather
    // than sit out a timeout.
    EXPECT_TRUE(destination.stopAgentsController());
    EXPECT_LT(timer.elapsed(), 100);
    EXPECT_FALSE(destination.sendScene()) << "not communicating";
}

TEST(AgentDestination, SendsScenesWithTheChangeFlagsOnceAndNoEmptyOnes)
{
    const QString key = uniqueAgentKey("dest");
    AgentProjectRig rig(key);
    rig.addSlice(4);
    QTemporaryDir saved;
    AgentPeer plugin;
    // One peer plays both parts: it reads scenes on the key and holds the directory. Received
    // messages are saved as numbered files for decoding below.
    ASSERT_TRUE(plugin.start({"read", key, "dir", key, "--save", saved.path()}));
    ASSERT_TRUE(plugin.command("set 0 5 main 0 0 799 599 800 600 800 600"));

    AgentDestination destination(rig.context.get());
    destination.initGLContext(nullptr);
    destination.startCommunication();
    // Sending needs a connected reader, so the refusal below is due to the missing source and not
    // to a missing client.
    ASSERT_TRUE(waitFor([&] { return destination.controller()->hasClient(); }));
    // An agent is announced but has no source yet: nothing to deliver, and
    // that is not reported as delivered.
    EXPECT_FALSE(destination.sendScene());

    // The source appears only once setup is complete, which is what kept the send above without a
    // scene.
    rig.context->setSetupComplete(true);
    ASSERT_TRUE(waitFor([&] { return rig.factory->source(key + "main") != nullptr; }));
    rig.context->setOrderChanged(true);
    rig.context->setBlendChanged(true);
    ASSERT_TRUE(destination.sendScene());
    // A delivered scene clears both flags in the context, so the second send, with nothing changed
    // in between, must carry zeros.
    EXPECT_FALSE(rig.context->isOrderChanged());
    EXPECT_FALSE(rig.context->isBlendChanged());
    ASSERT_TRUE(destination.sendScene());
    int messages = 0;
    // waitLine hands each line to the match once, so the counter rises once per message and stops
    // the wait at the second.
    ASSERT_TRUE(plugin.waitLine([&](const QString &l) { return l.startsWith("msg") && ++messages == 2; }));

    QString error;
    const QJsonObject first = decodeScene(readAll(saved.filePath("msg_0.bin")), &error);
    const QJsonObject second = decodeScene(readAll(saved.filePath("msg_1.bin")), &error);
    // Both decodes write to one error string, and a success leaves it alone, so it holds the last
    // failure.
    ASSERT_FALSE(first.isEmpty() || second.isEmpty()) << error.toStdString();
    EXPECT_EQ(first["header"].toObject()["order_changed"].toInt(), 1);
    EXPECT_EQ(first["header"].toObject()["blend_changed"].toInt(), 1);
    EXPECT_EQ(second["header"].toObject()["order_changed"].toInt(), 0);
    EXPECT_EQ(second["header"].toObject()["blend_changed"].toInt(), 0);
    // The viewport 0 to 799 by 0 to 599 set the project's size, replacing the rig's 1280 x 720.
    EXPECT_EQ(first["header"].toObject()["output"].toArray(), QJsonArray({800, 600}));
    EXPECT_TRUE(destination.stopAgentsController());
}
