/*
 * Tests the sync bus through the SyncController singleton: devices sit on channels, each owns
 * items, and a packet sent by one item travels through its device to linked peers and to devices
 * on the same channel. A second group of tests covers the agreement entries, one for each channel
 * and sub item, where items report values until all those at the master's rate name the same one.
 * The controller outlives a single test, so a test must put back what it sets there, and its
 * devices leave when they are destroyed. An entry obtained from entry() must be returned with
 * unlockEntry() before the bus is used further.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/synccontroller.h"
#include "sources/syncdevicebase.h"
#include "sources/syncitembase.h"
#include "sources/syncpacket.h"

namespace {

// Answers the three questions of a master claim from plain flags, so a claim case can refuse one
// of them and leave the others granted.
class TestDevice : public SyncDeviceBase
{
public:
    bool becomes = true, yields = true, loses = true;
    bool mayBecomeMaster() const override { return becomes; }
    bool mayYieldToOther() const override { return yields; }
    bool mayLoseMaster() const override { return loses; }
};

// Records each packet it is handed and reports a rate the test picks. Items are created with new
// and not deleted by the tests as a rule, because the device destroys its items along with itself.
class TestItem : public SyncItemBase
{
public:
    // While the base constructor runs, a virtual call cannot reach sourceRate() of this class. The
    // table is therefore rebuilt here, once the rate is set, or the item would be missing from its
    // group.
    TestItem(SyncDeviceBase *device, double rate, int sub = 0) : SyncItemBase(device), rate(rate)
    {
        setSubItem(sub);
        // The base constructor counted the item before its rate was known.
        SyncController::instance()->rebuildTable();
    }
    void processPacket(const SyncPacket &packet) override
    {
        // Stored before the hook runs, so the packet is already in the list when onPacket looks at
        // the item.
        received.push_back(packet);
        if (onPacket)
            onPacket(packet);
    }
    double sourceRate() const override { return rate; }

    // Writing this field tells the controller nothing. A test that changes it must call
    // rebuildTable() before it looks at the counts.
    double rate;
    std::vector<SyncPacket> received;
    std::function<void(const SyncPacket &)> onPacket;
};

// Devices live for one test; each registers and goes on destruction.
struct Bus
{
    // Held by pointer so that the addresses given out by add() stay valid when the vector grows.
    std::vector<std::unique_ptr<TestDevice>> devices;

    // Channel, enabled state and role are set before the registration, so the controller first
    // meets the device in its final state. Passing false for registered leaves it out of the
    // controller, which the claim test needs.
    TestDevice *add(int channel, bool enabled, bool master = false, bool registered = true)
    {
        devices.push_back(std::make_unique<TestDevice>());
        TestDevice *d = devices.back().get();
        d->setChannel(channel);
        d->setEnabled(enabled);
        d->setMaster(master);
        if (registered)
            d->registerDevice();
        return d;
    }
};

TEST(SyncPacketTest, WireLayoutIsLittleEndianAndRoundTrips)
{
    SyncPacket p;
    // Each byte of the id differs, so a swapped or shifted field shows up in the comparisons
    // below.
    p.sender = QUuid(0x01020304, 0x0506, 0x0708, 9, 10, 11, 12, 13, 14, 15, 16);
    p.position = 0x1122334455667788LL;
    p.command = SyncPacket::SEEK;
    p.argument = -2;
    p.channel = -3;
    p.subItem = 255;
    const QByteArray bytes = p.toBytes();
    ASSERT_EQ(bytes.size(), 56);
    EXPECT_EQ(bytes.left(4), QByteArray::fromHex("04030201"));
    EXPECT_EQ(bytes.mid(4, 4), QByteArray::fromHex("06050807"));
    // The last eight parts of the id are single bytes and keep their order, 9 to 16 being 09 to 10
    // in hex, while the wider parts before them are reversed.
    EXPECT_EQ(bytes.mid(8, 8), QByteArray::fromHex("090a0b0c0d0e0f10"));
    EXPECT_EQ(bytes.mid(16, 8), QByteArray::fromHex("8877665544332211"));
    EXPECT_EQ(bytes.mid(24, 8), QByteArray::fromHex("0700000000000000"));
    EXPECT_EQ(bytes.mid(32, 8), QByteArray::fromHex("feffffffffffffff"));
    // Two 16-bit fields share these four bytes: channel -3 gives fd ff and sub item 255 gives ff
    // 00. The remaining 12 bytes up to 56 are zero.
    EXPECT_EQ(bytes.mid(40, 4), QByteArray::fromHex("fdffff00"));
    EXPECT_EQ(bytes.mid(44), QByteArray(12, '\0'));

    SyncPacket back;
    ASSERT_TRUE(back.fromBytes(bytes));
    EXPECT_EQ(back.toBytes(), bytes);
    EXPECT_EQ(back.sender, p.sender);
    EXPECT_EQ(back.channel, -3);

    // Short or long datagrams are refused whole.
    SyncPacket untouched;
    EXPECT_FALSE(untouched.fromBytes(bytes.left(55)));
    EXPECT_FALSE(untouched.fromBytes(bytes + 'x'));
    // The refused bytes carry SEEK, which is 7. A command still at 0 shows that nothing was
    // written before the size was checked.
    EXPECT_EQ(untouched.command, 0);
}

TEST(SyncItemTest, PacketCarriesDeviceIdAndSubItem)
{
    TestDevice device;
    auto *item = new TestItem(&device, 25.0, 7);
    EXPECT_EQ(item->packet().sender, device.id());
    EXPECT_EQ(item->packet().subItem, 7);
    EXPECT_EQ(device.items().size(), 1);
    // An item deleted on its own has to leave its device's list, or the device would keep a
    // dangling pointer.
    delete item;
    EXPECT_TRUE(device.items().isEmpty());
}

// Which of the receivers get a packet sent by the first device's item.
struct RouteCase
{
    // Becomes part of the test name, where gtest accepts only letters, digits and underscores, and
    // each name must be unique.
    const char *name;
    int senderChannel;
    bool senderEnabled, senderMaster;
    struct Receiver
    {
        int channel;
        // A linked receiver is a peer of the sender and is reached whatever its channel and
        // enabled state, as the cases show with a disabled peer on channel 3 of a sender on
        // channel 1.
        bool enabled, master, linked;
        bool expected;
    };
    std::vector<Receiver> receivers;
};

class RouteTest : public ::testing::TestWithParam<RouteCase>
{
};

TEST_P(RouteTest, ReachesExactlyTheExpectedDevices)
{
    const RouteCase &c = GetParam();
    Bus bus;
    TestDevice *sender = bus.add(c.senderChannel, c.senderEnabled, c.senderMaster);
    auto *source = new TestItem(sender, 25.0, 3);
    std::vector<TestItem *> items;
    for (const auto &r : c.receivers) {
        TestDevice *d = bus.add(r.channel, r.enabled, r.master);
        if (r.linked)
            SyncDeviceBase::link(sender, d);
        items.push_back(new TestItem(d, 25.0, 3));
        new TestItem(d, 25.0, 4); // another sub item never sees it
    }
    // The 3 is the argument and -1 the position. The sub item comes from the source item and
    // merely happens to be 3 as well.
    source->sendCommand(SyncPacket::START, 3, -1);
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        // Has to be an ASSERT, since front() below must not run on an empty vector.
        ASSERT_EQ(items[i]->received.size(), c.receivers[i].expected ? 1u : 0u);
        if (c.receivers[i].expected) {
            const SyncPacket &p = items[i]->received.front();
            EXPECT_EQ(p.command, SyncPacket::START);
            EXPECT_EQ(p.argument, 3);
            EXPECT_EQ(p.position, -1);
            EXPECT_EQ(p.sender, sender->id());
            // Routed copies carry the channel, peers the item's own packet.
            EXPECT_EQ(p.channel, c.receivers[i].linked ? 0 : c.senderChannel);
        }
    }
    // The items on sub item 4 were not kept in a list, so they are found through their devices.
    // The cast holds because this test creates nothing but TestItem objects.
    for (const auto &d : bus.devices) {
        for (SyncItemBase *i : d->items()) {
            if (i->subItem() == 4) {
                EXPECT_TRUE(static_cast<TestItem *>(i)->received.empty());
            }
        }
    }
}

// Receivers are written as channel, enabled, master, linked, expected. In the first case a master
// on channel 1 reaches only the first receiver; the others are on channel 2, disabled, or a master
// themselves.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouteTest,
    ::testing::Values(
        RouteCase{"master_reaches_enabled_non_masters_of_its_channel", 1, true, true,
                  {{1, true, false, false, true},
                   {2, true, false, false, false},
                   {1, false, false, false, false},
                   {1, true, true, false, false}}},
        RouteCase{"channel_zero_master_reaches_only_its_peers", 0, true, true,
                  {{0, true, false, true, true}, {0, true, false, false, false}}},
        RouteCase{"disabled_master_reaches_only_its_peers", 1, false, true,
                  {{1, true, false, true, true}, {1, true, false, false, false}}},
        RouteCase{"non_master_reaches_only_its_peers", 1, true, false,
                  {{1, true, false, false, false}, {3, false, false, true, true}}},
        RouteCase{"disabled_device_gets_nothing_routed_but_its_peer_reaches_it", 2, true, true,
                  {{2, false, false, false, false}, {2, false, false, true, true}}},
        RouteCase{"negative_channel_stub_is_routed_on_its_own_channel", -1, true, true,
                  {{-1, true, false, false, true}, {1, true, false, false, false}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SyncDeviceTest, RoutedPacketsForAbsentSubItemsAndUnknownCommandsAreDropped)
{
    Bus bus;
    TestDevice *master = bus.add(1, true, true);
    TestDevice *follower = bus.add(1, true);
    auto *item = new TestItem(follower, 25.0, 0);
    SyncPacket p;
    p.command = 99;
    // No item of the follower has sub item 200, so the packet ends at the device. With sub item 0
    // the same packet arrives, its command 99 unchanged.
    p.subItem = 200;
    master->output(p);
    EXPECT_TRUE(item->received.empty());
    p.subItem = 0;
    master->output(p);
    ASSERT_EQ(item->received.size(), 1u); // the item decides what an unknown command means
    EXPECT_EQ(item->received[0].command, 99);
}

TEST(SyncDeviceTest, DestroyingADeviceTakesItsItemsAndLeavesTheController)
{
    auto device = std::make_unique<TestDevice>();
    device->setChannel(1);
    device->setMaster(true);
    device->registerDevice();
    // A QPointer turns null when its object is destroyed, which proves the deletion without
    // touching freed memory.
    QPointer<TestItem> item = new TestItem(device.get(), 25.0, 0);
    new TestItem(device.get(), 25.0, 0);
    ASSERT_TRUE(SyncController::instance()->isRegistered(device.get()));
    SyncAgreement *e = SyncController::instance()->entry(1, 0);
    ASSERT_NE(e, nullptr);
    // Two items on the same channel and sub item are both counted.
    EXPECT_EQ(e->itemCount, 2);
    // Returned before the reset, because destroying the device changes this very count.
    SyncController::instance()->unlockEntry();
    // Used only as an address to look up; the device behind it is gone by then.
    SyncDeviceBase *raw = device.get();
    device.reset();
    EXPECT_TRUE(item.isNull());
    EXPECT_FALSE(SyncController::instance()->isRegistered(raw));
    // The entry of channel 1 outlasts its devices and only its count falls to 0.
    e = SyncController::instance()->entry(1, 0);
    EXPECT_EQ(e->itemCount, 0);
    SyncController::instance()->unlockEntry();
}

// Master claims: what the claim answers and who is master afterwards.
struct ClaimCase
{
    const char *name;
    int channel;
    bool registered, locked, claimerBecomes, otherYields, otherLoses, otherMaster;
    bool expected;
};

class ClaimTest : public ::testing::TestWithParam<ClaimCase>
{
};

TEST_P(ClaimTest, DecidesAndMovesTheRole)
{
    const ClaimCase &c = GetParam();
    Bus bus;
    // The claimer never starts as master, so a failed claim must leave it without the role and the
    // one expected flag serves both checks below.
    TestDevice *claimer = bus.add(c.channel, true, false, c.registered);
    claimer->becomes = c.claimerBecomes;
    TestDevice *other = bus.add(c.channel, true, c.otherMaster);
    other->yields = c.otherYields;
    other->loses = c.otherLoses;
    // A master on the next channel that refuses to yield. Were it consulted, the claims expected
    // to succeed would fail.
    TestDevice *elsewhere = bus.add(c.channel + 1, true, true);
    elsewhere->yields = false;
    SyncController::instance()->setMasterLocked(c.locked);
    const bool won = SyncController::instance()->claimMaster(claimer);
    // The lock lives in the singleton and would make the claims of later tests fail if it stayed
    // on.
    SyncController::instance()->setMasterLocked(false);
    EXPECT_EQ(won, c.expected);
    EXPECT_EQ(claimer->isMaster(), c.expected);
    // A failed claim must leave the role where it was, so the other device keeps its starting
    // state.
    EXPECT_EQ(other->isMaster(), c.expected ? false : c.otherMaster);
    EXPECT_TRUE(elsewhere->isMaster());
}

// Values follow the field order of ClaimCase. A peer that will not yield blocks the claim even
// when it is no master, whereas a refusal to lose the role counts only for the current master, as
// the last two cases show.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimTest,
    ::testing::Values(ClaimCase{"takes_over_a_yielding_master", 1, true, false, true, true, true, true, true},
                      ClaimCase{"channel_zero_counts_like_any_other", 0, true, false, true, true, true, true, true},
                      ClaimCase{"unregistered_fails", 1, false, false, true, true, true, true, false},
                      ClaimCase{"master_locked_fails", 1, true, true, true, true, true, true, false},
                      ClaimCase{"claimer_that_may_not_become_master_fails", 1, true, false, false, true, true,
                                false, false},
                      ClaimCase{"refusing_peer_fails", 1, true, false, true, false, true, false, false},
                      ClaimCase{"master_that_may_not_lose_fails", 1, true, false, true, true, false, true, false},
                      ClaimCase{"non_master_that_may_not_lose_does_not_matter", 1, true, false, true, true, false,
                                false, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Agreement groups: which items count, and how reports agree.
struct AgreementFixture : ::testing::Test
{
    // Must stay the first member: members are initialised in the order they are declared, and
    // those below call add() on it.
    Bus bus;
    TestDevice *master = bus.add(1, true, true);
    TestDevice *a = bus.add(1, true);
    TestDevice *b = bus.add(1, false);
    TestItem *m = new TestItem(master, 25.0);
    TestItem *x = new TestItem(a, 25.0);
    TestItem *y = new TestItem(b, 25.0);
    // Shares the device and sub item of x but runs at 24 instead of 25, so it is left out of the
    // group of three.
    TestItem *slower = new TestItem(a, 24.0);

    int itemCount(int channel, int sub)
    {
        SyncAgreement *e = SyncController::instance()->entry(channel, sub);
        // A null entry needs no unlocking. The -1 keeps "no entry" apart from an entry whose group
        // is empty, which gives 0.
        if (!e)
            return -1;
        const int n = e->itemCount;
        SyncController::instance()->unlockEntry();
        return n;
    }
};

TEST_F(AgreementFixture, GroupIsTheItemsAtTheMastersRate)
{
    // Disabled devices count; an item at another rate does not.
    EXPECT_EQ(itemCount(1, 0), 3);
    EXPECT_EQ(SyncController::instance()->itemsAtMasterRate(1, 0).size(), 3);
    // A master rate of 0 gives no group at all, and an item without a group counts as agreed, so
    // nobody waits for reports that have no meaning.
    m->rate = 0.0;
    SyncController::instance()->rebuildTable();
    EXPECT_EQ(itemCount(1, 0), 0);
    EXPECT_TRUE(x->isAgreed());
    m->rate = 25.0;
    // Without a master there is no rate to compare with, so the group empties. Unlike the bare
    // rate field, setMaster() needs no rebuild by the caller.
    master->setMaster(false);
    EXPECT_EQ(itemCount(1, 0), 0);
    EXPECT_TRUE(x->isAgreed());
    master->setMaster(true);
    // Leaves m and y on sub item 0, hence 2. On sub item 5 the master has no item, so x alone
    // forms no group.
    x->setSubItem(5);
    EXPECT_EQ(itemCount(1, 0), 2);
    EXPECT_EQ(itemCount(1, 5), 0);
    // Takes x and slower to channel 2. Neither was counted on sub item 0 of channel 1 any more, so
    // that count stays 2.
    a->setChannel(2);
    EXPECT_EQ(itemCount(1, 0), 2);
    EXPECT_EQ(itemCount(2, 0), 0);
}

TEST_F(AgreementFixture, ReportsAgreeCommitAndRestart)
{
    EXPECT_EQ(m->committedValue(), -1);
    m->reportValue(40);
    EXPECT_FALSE(m->isAgreed());
    x->reportValue(40);
    EXPECT_FALSE(m->isAgreed());
    y->reportValue(40);
    EXPECT_TRUE(m->isAgreed());
    EXPECT_EQ(m->agreedValue(), 40);
    // A different value starts the count again: after three reports of 40, this 80 leaves one
    // report out of three and the agreement is gone.
    y->reportValue(80);
    EXPECT_FALSE(m->isAgreed());
    {
        SyncAgreement *e = SyncController::instance()->entry(1, 0);
        EXPECT_EQ(e->agreeCount, 1);
        EXPECT_EQ(e->value, 80);
        SyncController::instance()->unlockEntry();
    }
    // Committing does not wait for agreement. It takes the latest value, 80, although one item
    // alone reported it, and sets the count back to 0 for the next round.
    m->commitAgreement();
    EXPECT_EQ(m->committedValue(), 80);
    SyncAgreement *e = SyncController::instance()->entry(1, 0);
    EXPECT_EQ(e->agreeCount, 0);
    SyncController::instance()->unlockEntry();
}

TEST_F(AgreementFixture, ItemsOutsideTheTableAlwaysAgree)
{
    // Sub items on either side of the table's range. Reports and commits there have no effect, and
    // both values read -1.
    for (int sub : {-1, 256, 300}) {
        SCOPED_TRACE(sub);
        x->setSubItem(sub);
        x->reportValue(7);
        EXPECT_TRUE(x->isAgreed());
        EXPECT_EQ(x->agreedValue(), -1);
        EXPECT_EQ(x->committedValue(), -1);
        x->commitAgreement();
    }
    // Back to a valid sub item, so that from here on only the channel puts x outside the table.
    x->setSubItem(0);
    for (int channel : {-2, 0, 5}) {
        SCOPED_TRACE(channel);
        a->setChannel(channel);
        EXPECT_TRUE(x->isAgreed());
        EXPECT_EQ(x->agreedValue(), -1);
    }
    EXPECT_EQ(SyncController::instance()->entry(0, 0), nullptr);
    EXPECT_EQ(SyncController::instance()->entry(5, 0), nullptr);
    EXPECT_EQ(SyncController::instance()->entry(1, 256), nullptr);
}

// Decoder threads report, the render thread checks and commits, the main
// thread reshapes the table and routes commands, all at once.
TEST_F(AgreementFixture, ThreadsReportAndCheckWhileTheMainThreadRoutes)
{
    std::atomic<bool> done{false};
    std::atomic<int> reports{0}, checks{0};
    std::thread decoder([&] {
        for (qint64 t = 0; !done; t += 40) {
            x->reportValue(t);
            y->reportValue(t);
            m->reportValue(t);
            ++reports;
        }
    });
    std::thread render([&] {
        while (!done) {
            // The wait is limited to eight tries, since agreement may not come while the main
            // thread moves items about or after the decoder has stopped. An endless wait would
            // block the join below.
            for (int i = 0; i < 8 && !m->isAgreed(); ++i)
                std::this_thread::yield();
            m->commitAgreement();
            (void)m->committedValue();
            ++checks;
        }
    });
    // Runs at least 300 rounds and goes on until both threads have made 100 passes, so a thread
    // that starts late still overlaps with the reshaping.
    for (int round = 0; round < 300 || reports < 100 || checks < 100; ++round) {
        // Round 0 moves x to sub item 1 and its device to channel 2, round 1 brings both back, and
        // round 7 drops the master role for a moment.
        x->setSubItem(round % 3 == 0 ? 1 : 0);
        a->setChannel(round % 5 == 0 ? 2 : 1);
        master->setMaster(round % 7 != 0);
        // The role is always restored before the send, because a device that is not master has
        // nothing routed.
        master->setMaster(true);
        m->sendCommand(SyncPacket::TICK, 0, round);
        std::this_thread::yield();
    }
    done = true;
    decoder.join();
    render.join();
    // Round 1 alone is enough to fill this: x is then on sub item 0 and channel 1, where the TICK
    // is routed.
    EXPECT_FALSE(x->received.empty());
}

// A routed handler that needs the render mutex while the render thread,
// holding it, checks agreement: delivery must happen outside the bus lock.
TEST(SyncRouteTest, DeliveryDoesNotHoldTheBusLock)
{
    Bus bus;
    TestDevice *master = bus.add(1, true, true);
    TestDevice *follower = bus.add(1, true);
    auto *sender = new TestItem(master, 25.0);
    auto *receiver = new TestItem(follower, 25.0);
    std::mutex renderMutex;
    // Guards only renderHeld. The mutex under test is renderMutex.
    std::mutex m;
    std::condition_variable cv;
    bool renderHeld = false;
    bool handlerGotRenderMutex = false;
    std::thread render;
    // Assigns the thread, so it may run only once; assigning over a thread that is still joinable
    // ends the program. One receiver and one packet ensure that.
    receiver->onPacket = [&](const SyncPacket &) {
        render = std::thread([&] {
            std::lock_guard<std::mutex> hold(renderMutex);
            {
                std::lock_guard<std::mutex> l(m);
                renderHeld = true;
            }
            cv.notify_all();
            (void)sender->isAgreed();
        });
        std::unique_lock<std::mutex> l(m);
        // Waits until the other thread really holds renderMutex. Otherwise try_lock() could
        // succeed before that thread had started and prove nothing.
        cv.wait(l, [&] { return renderHeld; });
        l.unlock();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Tries with a deadline instead of blocking. If delivery held the bus lock, isAgreed()
        // would wait for it while holding renderMutex; after five seconds the handler returns, the
        // lock is released and the test fails rather than hangs.
        while (!handlerGotRenderMutex && std::chrono::steady_clock::now() < deadline) {
            if (renderMutex.try_lock()) {
                handlerGotRenderMutex = true;
                renderMutex.unlock();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    };
    sender->sendCommand(SyncPacket::STOP, 0, -1);
    // Relies on delivery happening inside sendCommand(): the handler has started the thread by
    // now, and joining one that was never started would throw.
    render.join();
    EXPECT_TRUE(handlerGotRenderMutex);
}

} // namespace
