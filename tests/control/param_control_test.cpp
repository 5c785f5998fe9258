/*
 * Checks that parameters can be driven by address: a module turns a parameter into operated items,
 * the shared controller runs the handler found at an address, and the parameter's new value is
 * compared with a table. The early tests call the controller directly; the last one sends real UDP
 * datagrams through an OSC port while a second thread rebuilds the items. Handler work is queued
 * to the main thread, so a test lets events run before it looks at the result. Message rows build
 * on the state left by earlier rows, so their order matters.
 */
#include "params/operatemodule.h"
#include "control/operatesystemcontroller.h"
#include "control/osc/oscdispatch.h"
#include "control/osc/oscpacket.h"
#include "control/osc/oscport.h"
#include "controltestsupport.h"
#include "osctestsupport.h"
#include "params/parameter.h"
#include "support/testutil.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QUdpSocket>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using controltest::TestContext;
using kovra::test::waitFor;

namespace {

const QString kPrefix = QStringLiteral("/kovra/sources/test/");

// Runs the handler work queued by execute(). Several passes are made because handling one event
// may post another.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The colour as one packed number, alpha in the top byte, then red, green and blue: 0x7fff0000 is
// half-transparent red.
quint32 word(const Parameter &p)
{
    return p.value().toUInt();
}

// ctx must stay declared before module: members are built in declaration order, and module's
// constructor takes the context from it.
struct ParamFixture : ::testing::Test
{
    ParamFixture() : module(ctx.context()) {}
    OperateSystemController *controller = OperateSystemController::instance();
    TestContext ctx;
    OperateModule module;
};

} // namespace

TEST_F(ParamFixture, EveryControllableTypeGetsItsItems)
{
    struct Case
    {
        const char *label;
        int type;
        QVariant value;
        // One code per argument, so a colour has four and a trigger has none.
        QList<int> codes; // of the main item
        // A colour adds seven: the main item and one each for r, g, b, h, s and l. Zero marks a
        // type that gets no item, for which addParameterItems() returns null.
        int items;        // added in all
        const char *help; // of the main item
    } cases[] = {
        {"Opacity, of the slice", Parameter::TYPE_REAL, 0.5, {2}, 1,
         "<b>/kovra/sources/test/opacity f</b>, Sets it. where f from [0:1]"},
        {"Count", Parameter::TYPE_INT, 3, {0}, 1, "<b>/kovra/sources/test/count i</b>, Sets it. where i from [0:1]"},
        {"Enabled", Parameter::TYPE_BOOL, false, {4}, 1,
         "<b>/kovra/sources/test/enabled i</b>, Sets it. where i from [0 - false, 1 - true, -1 - toggle]"},
        {"Mode", Parameter::TYPE_SELECTOR, 0, {0}, 1, ""},
        {"Caption", Parameter::TYPE_STRING, QStringLiteral("x"), {5}, 1,
         "<b>/kovra/sources/test/caption s</b>, Sets it. [string]"},
        {"Fire", Parameter::TYPE_TRIGGER, QVariant(), {}, 1,
         "<b>/kovra/sources/test/fire</b>, Sets it. [w/o parameters, just trigger]"},
        {"Tint", Parameter::TYPE_COLOR, QVariant(uint(0xff000000)), {2, 2, 2, 2}, 7,
         "<b>/kovra/sources/test/tint f f f f</b> - equal to r,g,b,a values, where each value from 0.0 to 1.0. "
         "Sets it."},
        {"Media file", Parameter::TYPE_FILE, QStringLiteral("a.png"), {}, 0, nullptr},
        {"Custom", Parameter::TYPE_CUSTOM, QVariant(), {}, 0, nullptr},
        {"Panel", Parameter::TYPE_PANEL, 0, {}, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The module is shared by all rows; without this the item count would add up from row to
        // row.
        module.removeAllOperatedItems();
        Parameter p(c.label, c.type, true, c.value, nullptr);
        p.setDescription(QStringLiteral("Sets it."));
        OperatedItem *item = module.addParameterItems(kPrefix, QString(), &p);
        EXPECT_EQ(module.operatedItems().size(), c.items);
        if (!c.items) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr);
        // The last part of the address comes from the label: "Opacity, of the slice" ends up as
        // "opacity", as the help text in the table shows.
        EXPECT_EQ(item->address(), kPrefix + p.oscName());
        // With an empty title prefix the title is the full address; the next test passes "Test "
        // and gets "Test tint" instead.
        EXPECT_EQ(item->title(), item->address());
        EXPECT_EQ(item->argumentTypes(), c.codes);
        EXPECT_EQ(item->helpText(), QString(c.help));
        EXPECT_EQ(item->value(item->address()), p.value());
    }
}

TEST_F(ParamFixture, ColourComponentsAndTitles)
{
    Parameter tint("Tint", Parameter::TYPE_COLOR, true, QVariant(uint(0xff102030)), nullptr);
    tint.setDescription(QStringLiteral("The tint."));
    OperatedItem *main = module.addParameterItems(kPrefix, "Test ", &tint);
    EXPECT_EQ(main->title(), QStringLiteral("Test tint"));
    const QStringList letters{"r", "g", "b", "h", "s", "l"};
    for (const QString &c : letters) {
        SCOPED_TRACE(c.toStdString());
        OperatedItem *item = module.operatedItem(kPrefix + "tint/" + c);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->title(), "Test tint/" + c);
        EXPECT_EQ(item->argumentTypes(), QList<int>{2});
        // Components can be written but not read back: only the main item gives a value.
        EXPECT_FALSE(item->value(item->address()).isValid());
        EXPECT_EQ(item->helpText(),
                  "<b>/kovra/sources/test/tint/" + c + " f</b>, where f from 0.0 to 1.0. The tint.");
    }
    // Alpha has no item of its own; it is set through the fourth argument of the main item.
    EXPECT_EQ(module.operatedItem(kPrefix + "tint/a"), nullptr);
}

TEST_F(ParamFixture, HandlersApplyTogglesDefaultsAndColours)
{
    int fired = 0;
    Parameter opacity("Opacity", Parameter::TYPE_REAL, true, 0.5, nullptr);
    Parameter enabled("Enabled", Parameter::TYPE_BOOL, true, false, nullptr);
    Parameter tint("Tint", Parameter::TYPE_COLOR, true, QVariant(uint(0xff102030)), nullptr);
    Parameter fire("Fire", Parameter::TYPE_TRIGGER, true, QVariant(), [&](const QVariant &) { ++fired; });
    for (Parameter *p : {&opacity, &enabled, &tint, &fire})
        module.addParameterItems(kPrefix, QString(), p);

    struct Step
    {
        const char *address;
        QVariantList args;
        // Checked after the step has run. Without arguments a real returns to its default of 0.5,
        // a flag toggles, and a colour turns opaque black rather than going back to its default.
        // One colour argument gives a grey: 0.5 * 255 = 127.5, cut to 0x7f. With two, the first
        // also serves as blue, so 0.2 and 0.4 give 33 66 33. A component item changes its own byte
        // and keeps the rest, alpha included.
        std::function<bool()> holds;
    } steps[] = {
        {"opacity", {0.25}, [&] { return opacity.toDouble() == 0.25; }},
        {"opacity", {}, [&] { return opacity.toDouble() == 0.5; }},
        {"enabled", {1}, [&] { return enabled.toBool(); }},
        {"enabled", {-1}, [&] { return !enabled.toBool(); }},
        {"enabled", {}, [&] { return enabled.toBool(); }},
        {"enabled", {0}, [&] { return !enabled.toBool(); }},
        {"tint", {0.5}, [&] { return word(tint) == 0xff7f7f7fu; }},
        {"tint", {0.2, 0.4}, [&] { return word(tint) == 0xff336633u; }},
        {"tint", {}, [&] { return word(tint) == 0xff000000u; }},
        {"tint", {1.0, 0.0, 0.0, 0.5}, [&] { return word(tint) == 0x7fff0000u; }},
        {"tint/g", {0.5}, [&] { return word(tint) == 0x7fff7f00u; }},
        {"tint/b", {1.0}, [&] { return word(tint) == 0x7fff7fffu; }},
        {"fire", {}, [&] { return fired == 1; }},
        {"fire", {3}, [&] { return fired == 2; }},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.address);
        EXPECT_TRUE(controller->execute(kPrefix + s.address, s.args));
        settle();
        EXPECT_TRUE(s.holds());
    }
    // Hue keeps saturation and lightness.
    tint.applyOSCValues(1.0, 0.0, 0.0, 1.0);
    EXPECT_TRUE(controller->execute(kPrefix + "tint/h", {0.25}));
    settle();
    QColor expected = QColor(255, 0, 0).toHsl();
    // The hue is first cut to a 0 to 255 scale, then turned into degrees, both times dropping the
    // fraction: 0.25 gives 63, and 63 * 360 / 255 gives 88. Computing 0.25 * 360 = 90 directly
    // would not match.
    expected.setHsl(int(int(0.25 * 255) * 360 / 255), expected.hslSaturation(), expected.lightness());
    // The mask leaves alpha out, as only the colour itself is compared here.
    EXPECT_EQ(word(tint) & 0xffffff, expected.rgb() & 0xffffff);
}

TEST_F(ParamFixture, ValueChangesAreReportedAndReadable)
{
    Parameter count("Count", Parameter::TYPE_INT, true, 3, nullptr);
    // Both 3 and 7 lie outside the range [0:1] that the help text of the first test shows for an
    // int, so the limit is raised first.
    count.setMaximum(10);
    module.addParameterItems(kPrefix, QString(), &count);
    QStringList changed;
    const auto c = QObject::connect(controller, &OperateSystemController::operatedItemChanged,
                                    [&](const QString &a) { changed.append(a); });
    count.setValue(7);
    // The controller outlives this test and the lambda refers to a local list, so the connection
    // must end here. It also keeps the later execute() out of the list.
    QObject::disconnect(c);
    EXPECT_EQ(changed, QStringList{kPrefix + "count"});
    EXPECT_EQ(controller->value(kPrefix + "count"), QVariant(7));
    // A value out of range is still accepted by execute(); the parameter then limits 25 to its
    // maximum of 10.
    EXPECT_TRUE(controller->execute(kPrefix + "count", {25}));
    settle();
    EXPECT_EQ(count.toInt(), 10);
}

TEST_F(ParamFixture, HandlerOfADestroyedParameterDoesNothing)
{
    auto p = std::make_unique<Parameter>("Opacity", Parameter::TYPE_REAL, true, 0.5, nullptr);
    OperatedItem *item = module.addParameterItems(kPrefix, QString(), p.get());
    EXPECT_TRUE(controller->execute(kPrefix + "opacity", {0.1}));
    // Destroyed after execute() but before events run, so the queued work meets a parameter that
    // is gone. The item itself stays in the module and reads as an invalid value.
    p.reset();
    settle();
    EXPECT_FALSE(item->value(kPrefix + "opacity").isValid());
}

// Real datagrams from liblo's oscsend drive the items through the input
// port while another thread keeps rebuilding them; then, once the items are
// stable, every message of the table must land on its parameter.
TEST_F(ParamFixture, RealMessagesDriveItemsWhileAnotherThreadRebuildsThem)
{
    if (!osctest::haveProgram("oscsend"))
        GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    QThread *mainThread = QThread::currentThread();
    // Counts callbacks that run outside the main thread; atomic because such a callback would come
    // from another thread.
    std::atomic<int> offThread{0};
    auto onMain = [&](const QVariant &) {
        if (QThread::currentThread() != mainThread)
            ++offThread;
    };
    int fired = 0;
    Parameter opacity("Opacity", Parameter::TYPE_REAL, true, 0.5, onMain);
    Parameter count("Count", Parameter::TYPE_INT, true, 3, onMain);
    count.setMaximum(10);
    Parameter enabled("Enabled", Parameter::TYPE_BOOL, true, false, onMain);
    Parameter tint("Tint", Parameter::TYPE_COLOR, true, QVariant(uint(0xff000000)), onMain);
    Parameter fire("Fire", Parameter::TYPE_TRIGGER, true, QVariant(), [&](const QVariant &v) { onMain(v); ++fired; });
    Parameter *params[] = {&opacity, &count, &enabled, &tint, &fire};

    OSCPort port(QHostAddress::LocalHost, QHostAddress::LocalHost, 0);
    // Set before target is built from the context, and cleared at the end because port is local to
    // this test while ctx belongs to the fixture.
    ctx.port = &port;
    auto target = std::make_unique<OperateModule>(ctx.context());
    // Between the removal and the last addition some addresses have no item, so messages that
    // arrive then may find nothing to drive. That is the gap the churn below aims at.
    auto build = [&] {
        target->removeAllOperatedItems();
        for (Parameter *p : params)
            target->addParameterItems(kPrefix, QString(), p);
    };
    build();
    port.setSuspended(false);
    port.startOnce();
    // The port was asked for as 0, so the real number is known only once the socket is bound.
    ASSERT_TRUE(waitFor([&] { return port.boundPort() != 0; }));
    const QString portText = QString::number(port.boundPort());

    struct Row
    {
        QStringList oscsend; // address, types, values
        // Becomes true once the row has landed. The first row of each valued parameter sets it
        // outright, so what the churn left behind does not matter; later rows rely on it, as the
        // toggle by -1 needs the flag to be on.
        std::function<bool()> holds;
    } rows[] = {
        {{"opacity", "f", "0.25"}, [&] { return opacity.toDouble() == 0.25; }},
        {{"opacity"}, [&] { return opacity.toDouble() == 0.5; }},
        {{"count", "i", "7"}, [&] { return count.toInt() == 7; }},
        {{"count", "i", "25"}, [&] { return count.toInt() == 10; }},
        {{"enabled", "i", "1"}, [&] { return enabled.toBool(); }},
        {{"enabled", "i", "-1"}, [&] { return !enabled.toBool(); }},
        {{"enabled"}, [&] { return enabled.toBool(); }},
        {{"enabled", "F"}, [&] { return !enabled.toBool(); }},
        {{"tint", "ffff", "0", "0", "1", "1"}, [&] { return word(tint) == 0xff0000ffu; }},
        {{"tint/r", "f", "1.0"}, [&] { return word(tint) == 0xffff00ffu; }},
        {{"tint/g", "d", "0.5"}, [&] { return word(tint) == 0xffff7fffu; }},
        {{"fire"}, [&] { return fired == 1; }},
        {{"fire", "i", "5"}, [&] { return fired == 2; }},
    };
    auto argsOf = [&](const Row &r) {
        QStringList a = r.oscsend;
        a[0] = kPrefix + a[0];
        return a;
    };

    // liblo's bytes for every row, to send fast while the items churn.
    QVector<QByteArray> datagrams;
    for (const Row &r : rows) {
        QProcess p;
        // With "-" in place of a host and port, oscsend writes the datagram to standard output,
        // where it is read below.
        p.start("oscsend", QStringList{"-"} + argsOf(r));
        ASSERT_TRUE(p.waitForFinished());
        datagrams.append(p.readAllStandardOutput());
        ASSERT_FALSE(datagrams.last().isEmpty());
    }
    std::atomic<bool> stop{false};
    std::atomic<int> rebuilds{0};
    std::thread rebuilder([&] {
        while (!stop) {
            build();
            ++rebuilds;
            QThread::usleep(500);
        }
    });
    QUdpSocket sender;
    QElapsedTimer churn;
    churn.start();
    while (churn.elapsed() < 1500) {
        for (const QByteArray &d : datagrams)
            sender.writeDatagram(d, QHostAddress::LocalHost, port.boundPort());
        // The condition never holds, so this just waits about 2 ms and lets work queued to this
        // thread run between bursts.
        waitFor([] { return false; }, 2);
    }
    stop = true;
    rebuilder.join();
    // A pause of 500 microseconds allows at most about 3000 rebuilds in 1.5 s; 10 is a low bar
    // that slow machines can still pass, yet shows that the two threads overlapped.
    EXPECT_GT(rebuilds.load(), 10);
    EXPECT_TRUE(waitFor([&] { return fired > 0; }, 3000)); // some got through the churn

    // A loaded reader may still hold a backlog of churn datagrams; they must
    // not land on the checks below. Once a marker sent after them is read,
    // their work is queued to this thread ahead of anything new.
    std::atomic<bool> drained{false};
    const QString marker = QStringLiteral("/kovra/test/drained");
    // A direct connection runs the lambda on the thread that emits the signal, while the packet is
    // being delivered, instead of queuing the pointer for later. That is why drained is atomic.
    QObject::connect(&port, &OSCPort::recievePacket, &port, [&](OSCPacket *packet) {
        if (!packet->isBundle() && static_cast<OSCMessage *>(packet)->address() == marker)
            drained = true;
    }, Qt::DirectConnection);
    const QByteArray markerBytes = OSCMessage(marker, QVariantList()).data();
    ASSERT_TRUE(waitFor([&] {
        // Sent again each turn: a full socket buffer drops datagrams.
        sender.writeDatagram(markerBytes, QHostAddress::LocalHost, port.boundPort());
        return drained.load();
    }, 10000));
    // Runs the leftover churn work now, before fired is reset and the exact checks begin.
    settle();

    // The rebuilder has been joined, so from here the items stay in place and no message can fall
    // into a gap.
    build();
    fired = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.oscsend.join(' ').toStdString());
        ASSERT_EQ(osctest::runProgram("oscsend", QStringList{"127.0.0.1", portText} + argsOf(r)), 0);
        // An exit code of 0 only shows that the datagram was sent; the wait shows that it reached
        // the parameter.
        EXPECT_TRUE(waitFor(r.holds, 3000));
    }
    EXPECT_EQ(offThread.load(), 0);
    // The items go first, while the port their context refers to still exists.
    target.reset();
    port.stop();
    ctx.port = nullptr;
}
