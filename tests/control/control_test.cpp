/*
 * Sends OSC messages and plain addresses through operate modules and checks which handlers run,
 * with what arguments, on which thread and when. The fixture ties a port, a context and a module
 * together, and the handlers it makes append to one list of calls. A message is accepted on the
 * reader's thread while its handler runs later on the main thread, so the tests let the event
 * queue run before they look at the list. The routing rule is tested with messages that an
 * external program sends over UDP.
 */
#include "params/operatemodule.h"
#include "control/operatesystemcontroller.h"
#include "control/oscinput.h"
#include "control/osc/oscpacket.h"
#include "control/osc/oscport.h"
#include "controltestsupport.h"
#include "osctestsupport.h"
#include "support/testutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using controltest::TestContext;
using kovra::test::waitFor;

namespace {

// One handler run. address is filled in by branch handlers and stays empty for exact items; thread
// is the one the handler ran on.
struct Call
{
    QString tag;
    QString address;
    QVariantList args;
    QThread *thread;
};

class ControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Port 0 leaves the choice of a free port to the system. The port is not started here;
        // tests without network traffic use its dispatch table or call the module directly.
        port.reset(new OSCPort(QHostAddress::LocalHost, QHostAddress::LocalHost, 0));
        // A bare pointer: it must be set before a module is made from context(), and set again
        // when a test replaces the port.
        ctx.port = port.get();
        module.reset(new OperateModule(ctx.context()));
    }
    void TearDown() override
    {
        // The module goes first, because on destruction it takes its addresses out of the port's
        // dispatch table and needs the port alive for that.
        module.reset();
        port.reset();
    }

    // The handler notes its tag, arguments and thread. calls has no lock and relies on handlers
    // running on the main thread, which several tests check through the thread entry.
    OperateModule::Handler record(const QString &tag)
    {
        return [this, tag](const QVariantList &args) {
            calls.append({tag, QString(), args, QThread::currentThread()});
        };
    }
    OperateModule::BranchHandler recordBranch(const QString &tag)
    {
        return [this, tag](const QString &address, const QVariantList &args) {
            calls.append({tag, address, args, QThread::currentThread()});
        };
    }
    // Offers a message as the reader thread would, then lets the main
    // thread run what was queued.
    bool offer(const QString &address, const QVariantList &args = {})
    {
        OSCMessage m(address, args);
        bool taken = false;
        // taken is written on the reader thread and read after join(), so it needs no lock. It
        // tells whether the module accepted the message, not whether the handler has run.
        std::thread reader([&] { taken = module->processMessage(QDateTime(), m); });
        reader.join();
        settle();
        return taken;
    }
    // Takes several rounds because a handler is queued twice: the first step queues the second,
    // which may need a later round.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    TestContext ctx;
    std::unique_ptr<OSCPort> port;
    std::unique_ptr<OperateModule> module;
    QVector<Call> calls;
};

} // namespace

TEST_F(ControlTest, HandlerRunsOnceOnTheMainThreadAfterTwoQueuedSteps)
{
    module->addOperatedItem("/kovra/system/exit", {}, record("exit"), "");
    OSCMessage m("/kovra/system/exit");
    std::thread reader([&] { EXPECT_TRUE(port->dispatchTable()->contains("/kovra/system/exit"));
                             port->dispatchTable()->dispatch(&m); });
    reader.join();
    // The reader has finished, but the main thread has processed no events yet, so nothing may
    // have run.
    EXPECT_TRUE(calls.isEmpty());
    QCoreApplication::processEvents(); // runs setWork; the handler is queued again
    ASSERT_TRUE(waitFor([&] { return calls.size() == 1; }));
    // Gives a handler that was queued twice the chance to run again before the count is checked.
    settle();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls[0].args.isEmpty());
    EXPECT_EQ(calls[0].thread, QThread::currentThread());
}

// Which handler a message from a real peer reaches: the exact address
// first, else the longest registered prefix, plain text prefixes (no "/"
// boundary), across modules longest root first with a fall-back to the next.
TEST_F(ControlTest, PrefixRuleThroughARealPeer)
{
    if (!osctest::haveProgram("oscsend"))
        GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    // The module has to go before the port it is registered with is replaced. The cases below make
    // their own modules.
    module.reset();
    port.reset(new OSCPort(QHostAddress::LocalHost, QHostAddress::LocalHost, 0));
    ctx.port = port.get();
    // A suspended port delivers nothing to the handlers.
    port->setSuspended(false);
    port->startOnce();
    // The port may not be bound yet when startOnce returns; a bound port other than 0 shows that
    // it is, and is the number given to oscsend.
    ASSERT_TRUE(waitFor([&] { return port->boundPort() != 0; }));
    const QString udpPort = QString::number(port->boundPort());

    // module is the index into the two modules made for each case; prefix chooses between a branch
    // and an exact item.
    struct Key
    {
        int module;
        bool prefix;
        const char *key;
    };
    // In reached, a trailing "!" marks an exact item, so that an item and a branch under the same
    // key can be told apart.
    struct Case
    {
        const char *name;
        std::vector<Key> keys;
        const char *address;
        const char *reached; // "module:key", null: nobody takes it
    } cases[] = {
        {"exact item", {{0, false, "/kovra/system/exit"}}, "/kovra/system/exit", "0:/kovra/system/exit!"},
        {"deck branch item without a slash",
         {{0, true, "/kovra/deck1/item"}, {0, true, "/kovra/deck1/start"}, {0, false, "/kovra/deck1/play"}},
         "/kovra/deck1/item1/opacity", "0:/kovra/deck1/item"},
        {"deck start branch",
         {{0, true, "/kovra/deck1/item"}, {0, true, "/kovra/deck1/start"}, {0, false, "/kovra/deck1/play"}},
         "/kovra/deck1/start3", "0:/kovra/deck1/start"},
        {"exact item beside branches",
         {{0, true, "/kovra/deck1/item"}, {0, true, "/kovra/deck1/start"}, {0, false, "/kovra/deck1/play"}},
         "/kovra/deck1/play", "0:/kovra/deck1/play!"},
        {"exact before an equal prefix", {{0, true, "/kovra/e"}, {0, false, "/kovra/e"}}, "/kovra/e", "0:/kovra/e!"},
        {"equal prefix takes what is longer", {{0, true, "/kovra/e"}, {0, false, "/kovra/e"}}, "/kovra/e2",
         "0:/kovra/e"},
        {"longer of two nested prefixes", {{0, true, "/kovra/b"}, {0, true, "/kovra/b/deep"}}, "/kovra/b/deeper",
         "0:/kovra/b/deep"},
        {"only the shorter prefix fits", {{0, true, "/kovra/b"}, {0, true, "/kovra/b/deep"}}, "/kovra/b/dee",
         "0:/kovra/b"},
        {"greater keys that are no prefix are passed",
         {{0, true, "/kovra/a"}, {0, true, "/kovra/a/b1"}, {0, true, "/kovra/a/b2"}, {0, true, "/kovra/a/b2x/y"}},
         "/kovra/a/b3", "0:/kovra/a"},
        {"a key between is taken when it fits",
         {{0, true, "/kovra/a"}, {0, true, "/kovra/a/b1"}, {0, true, "/kovra/a/b2"}, {0, true, "/kovra/a/b2x/y"}},
         "/kovra/a/b2x/z", "0:/kovra/a/b2"},
        {"prefixes are case-sensitive", {{0, true, "/kovra/Deck"}}, "/kovra/deck1", nullptr},
        {"a longer key is no prefix", {{0, true, "/kovra/p/long"}}, "/kovra/p/lon", nullptr},
        {"exact items take only their address", {{0, false, "/kovra/p"}}, "/kovra/p2", nullptr},
        {"longer root of another module first",
         {{0, true, "/kovra/x/element1"}, {1, true, "/kovra/x/element10"}}, "/kovra/x/element100",
         "1:/kovra/x/element10"},
        {"shorter root of another module",
         {{0, true, "/kovra/x/element1"}, {1, true, "/kovra/x/element10"}}, "/kovra/x/element1/opacity",
         "0:/kovra/x/element1"},
        {"module with the longer root refuses, the next takes it",
         {{0, true, "/kovra/n"}, {1, false, "/kovra/n/x"}}, "/kovra/n/xy", "0:/kovra/n"},
    };
    // An example: /kovra/a, /kovra/a/b1, /kovra/a/b2 and /kovra/a/b2x/y are registered and
    // /kovra/a/b2x/z comes in. The last key differs in its final letter and b1 does not fit, but
    // the text /kovra/a/b2 begins the address and is longer than /kovra/a, so it wins.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Destroyed at the end of each round, so the keys of one case cannot catch the messages of
        // the next.
        std::unique_ptr<OperateModule> modules[2] = {std::make_unique<OperateModule>(ctx.context()),
                                                     std::make_unique<OperateModule>(ctx.context())};
        for (const Key &k : c.keys) {
            const QString tag = QString::number(k.module) + ':' + k.key;
            if (k.prefix)
                modules[k.module]->addOperatedBranch(k.key, recordBranch(tag), "");
            else
                modules[k.module]->addOperatedItem(k.key, {0}, record(tag + '!'), "");
        }
        // A later message to a known item: once it has run, the case's
        // message has been handled or dropped.
        modules[1]->addOperatedItem("/kovra/sentinel", {}, record("sentinel"), "");
        calls.clear();
        ASSERT_EQ(osctest::runProgram("oscsend", {"127.0.0.1", udpPort, c.address, "i", "7"}), 0);
        ASSERT_EQ(osctest::runProgram("oscsend", {"127.0.0.1", udpPort, "/kovra/sentinel"}), 0);
        ASSERT_TRUE(waitFor([&] { return !calls.isEmpty() && calls.last().tag == "sentinel"; }));
        // Without the sentinel, the list holds just what the case's own message caused.
        calls.removeLast();
        if (!c.reached) {
            EXPECT_TRUE(calls.isEmpty()) << calls.value(0).tag.toStdString();
            continue;
        }
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].tag, QString(c.reached));
        EXPECT_EQ(calls[0].args, QVariantList{7});
        // A branch handler gets the address as sent, such as /kovra/deck1/start3 for the key
        // /kovra/deck1/start. Exact items record no address, so there is nothing to compare.
        if (!calls[0].tag.endsWith('!')) {
            EXPECT_EQ(calls[0].address, QString(c.address));
        }
        EXPECT_EQ(calls[0].thread, QThread::currentThread());
    }
}

TEST_F(ControlTest, AliasesReachTheSameHandler)
{
    module->addOperatedItem("/kovra/item", {0}, record("item"), "");
    module->addOperatedItemAlias("/kovra/item", "/kovra/alias");
    module->addOperatedBranch("/kovra/br/", recordBranch("branch"), "");
    // The alias of a branch is a prefix too, and the handler sees the address that was sent,
    // /kovra/other/x, not one rewritten to /kovra/br/x.
    module->addOperatedItemAlias("/kovra/br/", "/kovra/other/");
    // There is no such item, so the alias is not created and messages to it are refused.
    module->addOperatedItemAlias("/kovra/missing", "/kovra/never");
    EXPECT_TRUE(offer("/kovra/alias", {5}));
    EXPECT_TRUE(offer("/kovra/other/x", {6}));
    EXPECT_FALSE(offer("/kovra/never"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].tag, QStringLiteral("item"));
    EXPECT_EQ(calls[0].args, QVariantList{5});
    EXPECT_EQ(calls[1].address, QStringLiteral("/kovra/other/x"));
    EXPECT_EQ(module->operatedItem("/kovra/item")->aliases(), QStringList{"/kovra/alias"});
    // The alias has its own entry in the port's table, through which messages from the network are
    // passed on.
    EXPECT_TRUE(port->dispatchTable()->contains("/kovra/alias"));
}

TEST_F(ControlTest, MessagesDuringAProjectLoadAreDropped)
{
    module->addOperatedItem("/kovra/l", {}, record("l"), "");
    ctx.loading = true;
    // Refused at the moment it is offered and not kept for later: the final count of 1 comes from
    // the second offer alone.
    EXPECT_FALSE(offer("/kovra/l"));
    ctx.loading = false;
    EXPECT_TRUE(offer("/kovra/l"));
    EXPECT_EQ(calls.size(), 1);
}

TEST_F(ControlTest, RemovedItemsNoLongerAnswer)
{
    module->addOperatedItem("/kovra/r", {}, record("r"), "");
    module->addOperatedBranch("/kovra/rb/", recordBranch("rb"), "");
    module->removeAllOperatedItems();
    // The module refuses the message itself, so nothing is queued in the first place.
    EXPECT_FALSE(offer("/kovra/r"));
    EXPECT_FALSE(offer("/kovra/rb/x"));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(module->operatedItems().isEmpty());
}

// Work queued by the reader finds the item again on the main thread: a
// rebuilt item takes it, a removed one or a destroyed module drops it.
TEST_F(ControlTest, QueuedWorkResolvesTheItemAgain)
{
    module->addOperatedItem("/kovra/q", {}, record("old"), "");
    OSCMessage m("/kovra/q", {1});
    // No settle() follows, so the work is still queued when the item it was accepted for is
    // replaced.
    EXPECT_TRUE(module->processMessage(QDateTime(), m));
    module->removeAllOperatedItems();
    module->addOperatedItem("/kovra/q", {}, record("new"), "");
    settle();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].tag, QStringLiteral("new"));

    // The same again with nothing registered in its place: the work finds no item and the count
    // stays at 1.
    EXPECT_TRUE(module->processMessage(QDateTime(), m));
    module->removeAllOperatedItems();
    settle();
    EXPECT_EQ(calls.size(), 1);

    module->addOperatedItem("/kovra/q", {}, record("gone"), "");
    EXPECT_TRUE(module->processMessage(QDateTime(), m));
    // Here the whole module is gone before its queued work runs, and its addresses must have left
    // the port's table as well.
    module.reset();
    settle();
    EXPECT_EQ(calls.size(), 1);
    EXPECT_EQ(port->dispatchTable()->size(), 0);
}

// A rebuild first runs the dispatches already queued; the work they hand
// to the old items is queued once more and must not die with those items.
// A module that ends first takes its retired items and their work along.
TEST_F(ControlTest, RetiredItemsStillRunTheWorkHandedToThem)
{
    const OSCMessage m("/kovra/w", {1});
    // Stops between the two queued steps: the work has reached the item, but its handler has not
    // run when the item is retired.
    const auto handOver = [&] {
        EXPECT_TRUE(module->processMessage(QDateTime(), m));
        // Delivers the pending queued calls without a full round of the event loop. The empty list
        // afterwards shows that the handler is still waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        EXPECT_TRUE(calls.isEmpty());
        // Empties the module's list like removeAllOperatedItems, but the items live on for the
        // work they hold.
        module->retireAllOperatedItems();
        EXPECT_TRUE(module->operatedItems().isEmpty());
    };
    module->addOperatedItem("/kovra/w", {}, record("old"), "");
    handOver();
    // The new item has the same address but must not take over this work. In
    // QueuedWorkResolvesTheItemAgain the new item does get it, because there the work had not yet
    // been handed to an item.
    module->addOperatedItem("/kovra/w", {}, record("new"), "");
    settle();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].tag, QStringLiteral("old"));
    EXPECT_EQ(calls[0].args, QVariantList{1});

    calls.clear();
    handOver();
    module.reset();
    settle();
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(ControlTest, TitlesLinksHelpAndValues)
{
    // Each %ADDR% becomes the address and %LNK% the link. The link is empty until it is set, which
    // leaves two spaces in front of "again" in the first check.
    OperatedItem *item = module->addOperatedItem("/kovra/h", {2}, record("h"),
                                                 "<b>%ADDR%</b> %LNK% again %ADDR%");
    // The address stands in while no title has been set.
    EXPECT_EQ(item->title(), QStringLiteral("/kovra/h"));
    EXPECT_EQ(item->helpText(), QStringLiteral("<b>/kovra/h</b>  again /kovra/h"));
    module->setOperatedItemTitle("/kovra/h", "Title");
    module->setOperatedItemLink("/kovra/h", "L");
    module->setOperatedItemTitle("/kovra/none", "ignored");
    EXPECT_EQ(item->title(), QStringLiteral("Title"));
    EXPECT_EQ(item->helpText(), QStringLiteral("<b>/kovra/h</b> L again /kovra/h"));
    EXPECT_EQ(item->argumentTypes(), QList<int>{2});
    EXPECT_FALSE(item->value("/kovra/h").isValid());
    item->setValueGetter([] { return QVariant(0.5); });
    EXPECT_EQ(item->value("/kovra/h"), QVariant(0.5));

    OperatedItem *branch = module->addOperatedBranch("/kovra/hb/", recordBranch("hb"), "");
    branch->setValueGetter([] { return QVariant(1); });
    EXPECT_TRUE(branch->isBranch());
    // A branch reports no value even though it has a getter, not even for its own key.
    EXPECT_FALSE(branch->value("/kovra/hb/").isValid());
}

TEST_F(ControlTest, ControllerExecutesEveryItemOfAnAddress)
{
    OperateSystemController *controller = OperateSystemController::instance();
    OperateModule second(ctx.context());
    OperatedItem *first = module->addOperatedItem("/kovra/same", {}, record("first"), "");
    OperatedItem *later = second.addOperatedItem("/kovra/same", {}, record("second"), "");
    first->setValueGetter([] { return QVariant(1); });
    // An invalid value does not count as an answer: the controller goes on to the next item and
    // returns the 1 of first.
    later->setValueGetter([] { return QVariant(); });
    module->addOperatedItemAlias("/kovra/same", "/kovra/alias2");
    module->addOperatedBranch("/kovra/br/", recordBranch("branch"), "");

    // The item registered last comes first, and execute runs the handlers in that order, across
    // modules.
    EXPECT_EQ(controller->itemsForAddress("/kovra/same"), (QList<OperatedItem *>{later, first}));
    EXPECT_TRUE(controller->execute("/kovra/same", {3}));
    EXPECT_TRUE(calls.isEmpty()); // handlers run later
    settle();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].tag, QStringLiteral("second"));
    EXPECT_EQ(calls[1].tag, QStringLiteral("first"));
    EXPECT_EQ(controller->value("/kovra/same"), QVariant(1));

    calls.clear();
    // The alias belongs to the item of module alone, so the handler in second does not run
    // although both share the main address.
    EXPECT_TRUE(controller->execute("/kovra/alias2", {}));
    // execute looks for the registered address and not for prefixes: /kovra/br/ is found,
    // /kovra/br/below is not, although a message to it would reach the branch.
    EXPECT_FALSE(controller->execute("/kovra/br/below", {}));
    EXPECT_TRUE(controller->execute("/kovra/br/", {}));
    EXPECT_FALSE(controller->value("/kovra/nothing").isValid());
    settle();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].tag, QStringLiteral("first"));
    EXPECT_EQ(calls[1].address, QStringLiteral("/kovra/br/"));

    // From another thread the handler still runs on the main thread.
    calls.clear();
    std::thread midi([&] { controller->execute("/kovra/same", {}); });
    midi.join();
    settle();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].thread, QThread::currentThread());
}

TEST_F(ControlTest, ChangesAreAnnouncedOncePerBurst)
{
    OperateSystemController *controller = OperateSystemController::instance();
    QVector<qint64> at;
    QElapsedTimer clock;
    clock.start();
    // With a predicate that stays false, waitFor is a pause. 700 ms is longer than the shortest
    // delay of 450 ms accepted below.
    waitFor([] { return false; }, 700); // let earlier announcements pass
    const QMetaObject::Connection c = QObject::connect(controller, &OperateSystemController::systemChanged,
                                                       [&] { at.append(clock.elapsed()); });
    qint64 last = 0;
    for (int i = 0; i < 10; ++i) {
        module->addOperatedItem(QStringLiteral("/kovra/burst/%1").arg(i), {}, record("b"), "");
        // The delay is measured from the last registration. The steps are at least about 10 ms
        // apart, and each one has to put the announcement off again.
        last = clock.elapsed();
        waitFor([] { return false; }, 10);
    }
    // Goes on past the upper limit of 900 ms, so that a second announcement would be seen too.
    waitFor([&] { return false; }, 1200);
    // The lambda refers to locals of this test while the controller lives on, so the connection
    // must be cut before they go.
    QObject::disconnect(c);
    ASSERT_EQ(at.size(), 1);
    EXPECT_GE(at[0] - last, 450);
    EXPECT_LE(at[0] - last, 900);

    QStringList changed;
    QObject::connect(controller, &OperateSystemController::operatedItemChanged, module->operatedItem("/kovra/burst/3"),
                     [&](const QString &a) { changed.append(a); });
    // The item's signal has to come out of the controller at once, carrying the item's address; no
    // events are processed before the check.
    emit module->operatedItem("/kovra/burst/3")->changing();
    EXPECT_EQ(changed, QStringList{"/kovra/burst/3"});
}

TEST_F(ControlTest, EditorInputPortListensOnAllInterfaces)
{
    // Creating the port does not open it: it starts out suspended and is not listening until it is
    // started.
    std::unique_ptr<OSCPort> defaults(kovra::createOscInputPort());
    EXPECT_EQ(defaults->port(), 7555);
    EXPECT_EQ(defaults->localAddress(), QHostAddress(QHostAddress::Any));
    EXPECT_TRUE(defaults->isSuspended());
    EXPECT_FALSE(defaults->isListening());

    // The order matters: the old module leaves before its port is destroyed, and the new one is
    // made after ctx.port points to the new port.
    module.reset();
    // A free port instead of the default 7555, which another program on the machine may be using.
    port.reset(kovra::createOscInputPort(0));
    ctx.port = port.get();
    module.reset(new OperateModule(ctx.context()));
    module->addOperatedItem("/kovra/in", {0}, record("in"), "");
    port->startOnce();
    ASSERT_TRUE(waitFor([&] { return port->boundPort() != 0; }));
    QUdpSocket sender;
    // data() is the encoded packet, so a plain UDP socket can send it and oscsend is not needed.
    OSCMessage m("/kovra/in", {4});
    // Suspended until the owner lets it deliver.
    sender.writeDatagram(m.data(), QHostAddress::LocalHost, port->boundPort());
    // Time for the datagram to come in, so that an empty list means it was held back and not
    // merely late.
    waitFor([] { return false; }, 150);
    EXPECT_TRUE(calls.isEmpty());
    port->setSuspended(false);
    sender.writeDatagram(m.data(), QHostAddress::LocalHost, port->boundPort());
    ASSERT_TRUE(waitFor([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls[0].args, QVariantList{4});
}
