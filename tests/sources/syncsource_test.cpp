/*
 * Checks how a source and its sync item behave on the sync bus: what start and stop announce, what
 * received commands do to the source, how long an item lives, which reason the end of a duration
 * gives, and how a master's render waits for its group. The tests put devices on a channel or link
 * two of them, attach sources, and then read packets, signals, pointers or elapsed times.
 */
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTimeLine>
#include <memory>

#include "media/synccontroller.h"
#include "sources/syncitems.h"
#include "sourcestestsupport.h"
#include "support/testutil.h"

using kovra::test::SpyItem;
using kovra::test::SyncTestDeck;
using kovra::test::TestSource;
using kovra::test::TestSyncDevice;
using kovra::test::waitFor;

namespace {

// A source on a follower device whose linked peer records what it sends.
struct SourceOnBus
{
    // The channels differ, 1 and 0; the link made in the constructor joins the two devices.
    TestSyncDevice device{1, true, false};
    TestSyncDevice peer{0, true, false};
    TestSource source{nullptr, QStringLiteral("clip"), QString()};
    SpyItem *spy = nullptr;

    SourceOnBus()
    {
        SyncDeviceBase::link(&device, &peer);
        // Set by hand, without load(), so that start() finds a loaded source.
        source.loaded = true;
        // The source's item and the spy carry the same sub item, 4, which the test also expects in
        // the packets.
        source.attachSyncDevice(&device)->setSubItem(4);
        spy = new SpyItem(&peer, 4);
    }
};

} // namespace

TEST(SourceSync, StartAndStopAreAnnouncedForEveryReasonButAuto)
{
    // Counts through the enum, so the reasons from Auto to Schedule must stay contiguous. A new
    // bus for each reason keeps the packets of one round out of the next.
    for (int r = ActionReason::Auto; r <= ActionReason::Schedule; ++r) {
        SCOPED_TRACE(r);
        SourceOnBus bus;
        const auto reason = ActionReason::Type(r);
        bus.source.start(reason);
        bus.source.start(reason); // a restart announces nothing
        bus.source.stop(reason);
        bus.source.stop(reason); // nor does stopping a stopped source
        // Two starts and two stops must still give exactly one START and one STOP, or nothing at
        // all for Auto.
        const std::vector<int> expected =
            reason == ActionReason::Auto ? std::vector<int>{} : std::vector<int>{SyncPacket::START, SyncPacket::STOP};
        EXPECT_EQ(bus.spy->commands(), expected);
        // Goes over the raw packets, so a TICK, which commands() leaves out, would have to pass
        // these checks too.
        for (const SyncPacket &p : bus.spy->packets) {
            EXPECT_EQ(p.argument, 4);
            EXPECT_EQ(p.position, -1);
            EXPECT_EQ(p.subItem, 4);
            // The id is that of the source's own device, although the packet arrives at the peer.
            EXPECT_EQ(p.sender, bus.device.id());
        }
    }
}

TEST(SourceSync, DefaultItemCarriesOutStartStopAndRewind)
{
    // No link here: master and follower meet on channel 2.
    TestSyncDevice master(2, true, true);
    TestSyncDevice follower(2, true, false);
    TestSource source(nullptr, QStringLiteral("clip"), QString());
    source.loaded = true;
    // TestSource does not override createSyncItem(), so this is the item that AreaSource makes by
    // default.
    ASSERT_NE(qobject_cast<DefaultSyncItem *>(source.attachSyncDevice(&follower)), nullptr);
    auto *sender = new SpyItem(&master);
    QSignalSpy started(&source, &AreaSource::started);
    QSignalSpy stopped(&source, &AreaSource::stopped);

    const struct
    {
        const char *what;
        int command;
        bool loaded, playingAfter;
        // Running totals since the spies were made, not counts per step: after the last step one
        // start and one stop have been seen in all.
        int starts, stops;
    } steps[] = {
        {"unloaded source ignores START", SyncPacket::START, false, false, 0, 0},
        {"START starts", SyncPacket::START, true, true, 1, 0},
        {"START again changes nothing", SyncPacket::START, true, true, 1, 0},
        {"unknown command is ignored", 42, true, true, 1, 0},
        {"SEEK means nothing here", SyncPacket::SEEK, true, true, 1, 0},
        {"STOP stops", SyncPacket::STOP, true, false, 1, 1},
        {"STOP again changes nothing", SyncPacket::STOP, true, false, 1, 1},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        // Set before the command goes out, since the first step needs START to meet an unloaded
        // source.
        source.loaded = s.loaded;
        sender->sendCommand(s.command, 0, -1);
        EXPECT_EQ(source.isPlaying(), s.playingAfter);
        EXPECT_EQ(started.size(), s.starts);
        EXPECT_EQ(stopped.size(), s.stops);
    }
    EXPECT_EQ(source.startReason(), ActionReason::Sync);
    EXPECT_EQ(stopped.at(0).at(0).value<ActionReason::Type>(), ActionReason::Sync);

    source.start(ActionReason::Auto);
    // Moved off zero first; otherwise the 0 expected below would hold even if TOBEGIN did nothing.
    source.timeLine()->setCurrentTime(5000);
    sender->sendCommand(SyncPacket::TOBEGIN, 0, -1);
    EXPECT_EQ(source.timeLine()->currentTime(), 0);
}

TEST(SourceSync, ItemLivesWithSourceDeviceAndDeck)
{
    // Held by unique_ptr so that the test chooses which of the two is destroyed first.
    auto device = std::make_unique<TestSyncDevice>(1, true, false);
    auto source = std::make_unique<TestSource>(nullptr, QStringLiteral("clip"), QString());

    QPointer<SyncItemBase> first = source->attachSyncDevice(device.get());
    QPointer<SyncItemBase> second = source->attachSyncDevice(device.get());
    // Attaching again, even to the same device, destroys the earlier item. QPointer turns null
    // when its object is deleted, which makes this visible.
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(source->syncItem(), second.data());
    EXPECT_EQ(device->items().size(), 1);

    // The device goes first: the source forgets its item.
    device.reset();
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(source->syncItem(), nullptr);

    // The source goes first: its item leaves the device.
    device = std::make_unique<TestSyncDevice>(1, true, false);
    source->attachSyncDevice(device.get());
    source.reset();
    EXPECT_TRUE(device->items().isEmpty());

    // Joining a deck and becoming a ghost drop the item.
    source = std::make_unique<TestSource>(nullptr, QStringLiteral("clip"), QString());
    SyncTestDeck deck(nullptr, QStringLiteral("deck"), QString());
    source->attachSyncDevice(device.get());
    source->setOwnerGroup(&deck);
    EXPECT_EQ(source->syncItem(), nullptr);
    source->attachSyncDevice(device.get());
    // Taking a reference and giving it back turns the source into a ghost, while the test still
    // owns the object.
    source->addReference();
    source->release();
    EXPECT_TRUE(source->isGhost());
    EXPECT_EQ(source->syncItem(), nullptr);
    EXPECT_TRUE(device->items().isEmpty());
    // The deck is declared after the source and so is destroyed first; the source has to leave it
    // while it still exists.
    source->setOwnerGroup(nullptr);
}

// With a deck that will change its clip, an enabled follower reports Mixer at its end; a master or
// a disabled device reports Auto.
TEST(SourceSync, EndOfDurationStopsAFollowerForTheMixer)
{
    const struct
    {
        bool master, enabled;
        ActionReason::Type reason;
    } cases[] = {
        {false, true, ActionReason::Mixer},
        {true, true, ActionReason::Auto},
        {false, false, ActionReason::Auto},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "master " << c.master << " enabled " << c.enabled);
        TestSyncDevice device(1, c.enabled, c.master);
        SyncTestDeck deck(nullptr, QStringLiteral("deck"), QString());
        deck.changes = true;
        TestSource source(nullptr, QStringLiteral("clip"), QString());
        // The deck comes before the device: joining a deck drops an item attached earlier.
        source.setOwnerGroup(&deck);
        source.attachSyncDevice(&device);
        source.setDuration(0.05);
        QSignalSpy stopped(&source, &AreaSource::stopped);
        source.start(ActionReason::User);
        // Must be an ASSERT, because the next line reads the first signal and would fail on an
        // empty list.
        ASSERT_TRUE(waitFor([&] { return !stopped.isEmpty(); }, 5000));
        EXPECT_EQ(stopped.at(0).at(0).value<ActionReason::Type>(), c.reason);
        source.setOwnerGroup(nullptr);
    }
}

// The render side of a master: it waits for its group, at most 16 ms, and
// commits what was drawn.
TEST(SourceSync, MasterWaitsForItsGroupAndCommits)
{
    struct RatedItem : DefaultSyncItem
    {
        using DefaultSyncItem::DefaultSyncItem;
        // 1000 / 25 = 40, the step between the values 40 and 80 published below.
        double sourceRate() const override { return 25.0; }
    };
    struct RatedSource : TestSource
    {
        using TestSource::TestSource;
        SyncItemBase *createSyncItem(SyncDeviceBase *device) override
        {
            auto *item = new RatedItem(device, this);
            // Done after the item is complete: a virtual call from a base constructor would not
            // reach RatedItem::sourceRate().
            SyncController::instance()->rebuildTable();
            return item;
        }
    };
    TestSyncDevice master(3, true, true);
    TestSyncDevice follower(3, true, false);
    RatedSource lead(nullptr, QStringLiteral("lead"), QString());
    RatedSource other(nullptr, QStringLiteral("other"), QString());
    SyncItemBase *leadItem = lead.attachSyncDevice(&master);
    other.attachSyncDevice(&follower);
    auto renderWaitMs = [&] {
        QElapsedTimer timer;
        timer.start();
        lead.beginRender();
        return timer.elapsed();
    };

    lead.publishFrame(40);
    // The lead's value is already proposed, but the follower has not published it, so the group
    // has not agreed and beginRender() uses up its checks.
    EXPECT_EQ(leadItem->agreedValue(), 40);
    EXPECT_FALSE(leadItem->isAgreed());
    const qint64 waited = renderWaitMs();
    // The lower bound proves that the full wait took place. The upper one is wide because sleeps
    // run long on a busy machine.
    EXPECT_GE(waited, AreaSource::kAgreementChecks * AreaSource::kAgreementSleepMs);
    EXPECT_LT(waited, 500);

    // The same value from the follower completes the agreement, so the render below returns
    // without the full wait.
    other.publishFrame(40);
    EXPECT_TRUE(leadItem->isAgreed());
    EXPECT_LT(renderWaitMs(), 8);
    lead.finishRender();
    EXPECT_EQ(leadItem->committedValue(), 40);
    EXPECT_FALSE(leadItem->isAgreed()); // the next frame agrees anew

    // No frame pending: nothing to wait for. A follower never waits.
    lead.takeNewFrame();
    EXPECT_LT(renderWaitMs(), 8);
    // The lead has not published 80, so a wait for agreement would show in the time.
    other.publishFrame(80);
    QElapsedTimer timer;
    timer.start();
    other.beginRender();
    EXPECT_LT(timer.elapsed(), 8);
}
