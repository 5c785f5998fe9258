/*
 * Publishes descriptions through several servers and reads them back through one client, the way
 * the plug-in instances and the editor meet. Servers and client find each other by a key, made
 * afresh for each test so that tests do not see each other's slots. An update takes a slot if the
 * server has none, later updates rewrite it, and close gives it back.
 */
#include <gtest/gtest.h>

#include "../outputs/agentpeer.h"
#include "ffgl/agentdescriptionserver.h"
#include "outputs/agentscontroller.h"
#include "sources/defaultsource.h"

#include <QRegularExpression>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Cuts the name at 127 bytes, which leaves room for the terminating zero. x2 is the last column
// itself, so a width of 320 gives 319.
AgentDescriptionRecord description(const QByteArray &name, int width)
{
    AgentDescriptionRecord d;
    std::memcpy(d.positionName, name.constData(), size_t(qMin(name.size(), 127)));
    d.x2 = width - 1;
    d.y2 = 99;
    d.hardwareWidth = d.inputWidth = 256;
    d.hardwareHeight = d.inputHeight = 128;
    return d;
}

} // namespace

TEST(AgentDirectory, TheEditorsReaderSeesEachInstanceInItsOwnSlot)
{
    const QString key = uniqueAgentKey("dir");
    AgentDescriptionServer first(key, 11), second(key, 22);
    first.update(description("main", 320));
    second.update(description(QByteArray(127, 'n'), 640));
    EXPECT_EQ(first.slotIndex(), 0);
    EXPECT_EQ(second.slotIndex(), 1);

    AgentDescriptionClient reader(key);
    QList<qint32> order;
    QHash<qint32, AgentDescription> seen = reader.read(&order);
    ASSERT_EQ(order, QList<qint32>({11, 22}));
    EXPECT_EQ(seen[11].positionName, QByteArray("main"));
    EXPECT_EQ(seen[11].viewport[2], 319);
    EXPECT_EQ(seen[22].positionName, QByteArray(127, 'n')) << "127 characters and the terminating zero";
    EXPECT_EQ(seen[22].hardwareHeight, 128);

    // A later publication rewrites the same slot.
    first.update(description("renamed", 320));
    EXPECT_EQ(first.slotIndex(), 0);
    EXPECT_EQ(reader.read()[11].positionName, QByteArray("renamed"));

    first.close();
    seen = reader.read(&order);
    EXPECT_EQ(order, QList<qint32>({22}));
}

TEST(AgentDirectory, TheThirtyThirdInstanceWaitsForAFreeSlot)
{
    const QString key = uniqueAgentKey("full");
    std::vector<std::unique_ptr<AgentDescriptionServer>> servers;
    for (int i = 0; i < 32; ++i) {
        servers.push_back(std::make_unique<AgentDescriptionServer>(key, 100 + i));
        servers.back()->update(description("a", 320));
        ASSERT_EQ(servers.back()->slotIndex(), i);
    }
    AgentDescriptionServer late(key, 999);
    late.update(description("late", 320));
    EXPECT_EQ(late.slotIndex(), -1);
    AgentDescriptionClient reader(key);
    EXPECT_FALSE(reader.read().contains(999));

    servers[5]->close();
    // A waiting server is not moved in by itself; its next update takes slot 5, the one just
    // freed.
    late.update(description("late", 320));
    EXPECT_EQ(late.slotIndex(), 5);
    EXPECT_EQ(reader.read()[999].positionName, QByteArray("late"));
}
