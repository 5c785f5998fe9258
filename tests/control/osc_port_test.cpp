/*
 * Tests how OSC messages are routed to listeners, and how OSCPort reads and sends them over real
 * UDP sockets on the loopback interface. The dispatch tests call the table directly. The port
 * tests mostly use Reader, which starts a port on a number the system picks, so boundPort() must
 * be awaited before anything is sent. Messages are recorded on the reader's thread while the test
 * polls with waitFor. External programs and plain sockets act as the other end, and LogCapture
 * checks what the port reports.
 */
#include "control/osc/oscdispatch.h"
#include "control/osc/oscpacket.h"
#include "control/osc/oscparser.h"
#include "control/osc/oscport.h"
#include "osctestsupport.h"
#include "support/testutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtEndian>
#include <QProcess>
#include <QUdpSocket>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace osctest;
using kovra::test::waitFor;

namespace {

// Gives the encoded bytes alone, for tests that send through a plain socket instead of an OSCPort.
QByteArray msgBytes(const QString &address, const QVariantList &args = {})
{
    OSCMessage m(address, args);
    return m.data();
}

// A reader on the loopback interface, delivering, bound and ready.
struct Reader
{
    // Port 0 lets the system choose a free port. The listener, the signal and the suspended state
    // are all set up before the thread starts, so no datagram can arrive half-way through. The
    // parameter hides the member of the same name, hence this->port.
    explicit Reader(quint16 port = 0)
        : port(new OSCPort(QHostAddress::LocalHost, QHostAddress::LocalHost, port))
    {
        this->port->dispatchTable()->addListener("/", &listener);
        // With a direct connection the count goes up on the emitting thread, without waiting for
        // the test's event loop. The packet is only counted, never kept.
        QObject::connect(this->port.get(), &OSCPort::recievePacket, this->port.get(),
                         [this](OSCPacket *p) { packets.fetch_add(1); Q_UNUSED(p); },
                         Qt::DirectConnection);
        this->port->setSuspended(false);
        this->port->startOnce();
    }
    // boundPort() is 0 until the reader has its socket, and also after a failed bind, so a false
    // result here means the wait timed out.
    bool waitBound() { return waitFor([this] { return port->boundPort() != 0; }); }
    // Call it only after waitBound(), since it reads the destination port at the moment of
    // sending.
    void sendRaw(const QByteArray &bytes)
    {
        sender.writeDatagram(bytes, QHostAddress::LocalHost, port->boundPort());
    }

    // Declared before the port, so it is destroyed after the port whose table points to it.
    RecordingListener listener;
    std::unique_ptr<OSCPort> port;
    QUdpSocket sender;
    // Atomic because the reader's thread adds to it while the test's thread reads it.
    std::atomic<int> packets{0};
};

} // namespace

TEST(OscDispatch, LongerRootFirstThenFallBack)
{
    // The flag is what processMessage answers: longer refuses the message at first, so the table
    // goes on to the shorter root and both count one.
    RecordingListener shorter(true), longer(false);
    OSCDispatchTable table;
    table.addListener("/k", &shorter);
    table.addListener("/k/s", &longer);
    OSCMessage m("/k/s/p");
    table.dispatch(&m);
    EXPECT_EQ(longer.count(), 1);
    EXPECT_EQ(shorter.count(), 1);
    // Now the longer root takes the message, the search ends there and shorter stays at 1.
    longer.takes = true;
    table.dispatch(&m);
    EXPECT_EQ(longer.count(), 2);
    EXPECT_EQ(shorter.count(), 1);

    // Replacing a root's listener, removing a listener from all its roots.
    RecordingListener other;
    // A root holds one listener, so adding "/k" again pushes shorter out. That is why the table is
    // empty below although shorter is never removed.
    table.addListener("/k", &other);
    OSCMessage below("/k/t");
    table.dispatch(&below);
    EXPECT_EQ(other.count(), 1);
    EXPECT_EQ(shorter.count(), 1);
    table.removeListener(&other);
    table.removeListener(&longer);
    EXPECT_EQ(table.size(), 0);
}

TEST(OscDispatch, BundleElementsCarryTheBundleTime)
{
    RecordingListener listener;
    OSCDispatchTable table;
    table.addListener("/m", &listener);
    OSCBundle bundle;
    for (const char *a : {"/m/1", "/m/2", "/m/3"})
        bundle.addPacket(new OSCMessage(a));
    table.dispatch(&bundle);
    OSCMessage bare("/m/4");
    table.dispatch(&bare);
    const auto got = listener.received();
    ASSERT_EQ(got.size(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].address, QStringLiteral("/m/%1").arg(i + 1));
        EXPECT_EQ(got[i].time, OSCBundle::immediateTime());
    }
    // A message outside a bundle comes with a null time, which lets a listener tell it from one in
    // an immediate bundle.
    EXPECT_TRUE(got[3].time.isNull());
}

// A listener removed while it is being offered a message is waited for, so
// that its owner can destroy it right after removing it.
TEST(OscDispatch, RemovalWaitsForADispatchInProgress)
{
    // The three flags mark the stages of one call: inside once the listener is entered, release to
    // let it go, returned just before it leaves.
    struct Slow : OSCMessageListener
    {
        std::atomic<bool> inside{false}, release{false}, returned{false};
        bool processMessage(const QDateTime &, const OSCMessage &) override
        {
            inside = true;
            while (!release)
                QThread::msleep(1);
            returned = true;
            return true;
        }
    } slow;
    OSCDispatchTable table;
    table.addListener("/s", &slow);
    std::thread reader([&] {
        OSCMessage m("/s");
        table.dispatch(&m);
    });
    // The removal must start while the listener is busy. If it came first there would be nothing
    // to wait for and the test would prove nothing.
    while (!slow.inside)
        QThread::msleep(1);
    // A separate thread has to release the listener, because this one is blocked in
    // removeListener. The 100 ms give the removal time to begin its wait.
    std::thread releaser([&] {
        QThread::msleep(100);
        slow.release = true;
    });
    table.removeListener(&slow);
    // A removal that did not wait would get here about 100 ms early, with the flag still false.
    EXPECT_TRUE(slow.returned);
    reader.join();
    releaser.join();
}

// One thread dispatches without pause while the other adds and removes roots that match the
// message, "/c" and "/c/x", and some that only look alike, "/c/x0" to "/c/x6".
TEST(OscDispatch, TableSurvivesConcurrentChanges)
{
    RecordingListener a, b;
    OSCDispatchTable table;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        OSCMessage m("/c/x/y");
        while (!done)
            table.dispatch(&m);
    });
    QElapsedTimer t;
    t.start();
    int rounds = 0;
    while (t.elapsed() < 300) {
        table.addListener("/c", &a);
        table.addListener(QStringLiteral("/c/x%1").arg(rounds % 7), &b);
        table.addListener("/c/x", &b);
        // Removes b from both of its roots at once, so every round ends with an empty table.
        table.removeListener(&b);
        table.removeListener(&a);
        ++rounds;
    }
    done = true;
    reader.join();
    // Makes sure that the changes really ran against the dispatching and were not held up by it.
    EXPECT_GT(rounds, 10);
    EXPECT_EQ(table.size(), 0);
}

TEST(OscPort, ReadsTypedMessagesFromOscsend)
{
    if (!haveProgram("oscsend"))
        GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    Reader r;
    ASSERT_TRUE(r.waitBound());
    const QString port = QString::number(r.port->boundPort());
    struct Case
    {
        QStringList args;
        QString address;
        QVariantList expected;
    };
    // The second argument lists the type tags and the rest are values. T and F take no value, so
    // "isTfd" is followed by four values, not five. Floats are expected as doubles.
    const Case cases[] = {
        {{"/t/ints", "ih", "-5", "1099511627776"}, "/t/ints", {-5, qlonglong(1099511627776LL)}},
        {{"/t/reals", "fd", "0.25", "-1.5"}, "/t/reals", {0.25, -1.5}},
        {{"/t/text", "s", "hello world"}, "/t/text", {QStringLiteral("hello world")}},
        {{"/t/bools", "TF"}, "/t/bools", {true, false}},
        {{"/t/none"}, "/t/none", {}},
        {{"/t/mixed", "isTfd", "3", "abc", "1.5", "2"}, "/t/mixed", {3, QStringLiteral("abc"), true, 1.5, 2.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        // The listener counts over the whole test, so each case waits for one more than the count
        // before its own send.
        const int before = r.listener.count();
        ASSERT_EQ(runProgram("oscsend", QStringList{"127.0.0.1", port} + c.args), 0);
        ASSERT_TRUE(waitFor([&] { return r.listener.count() == before + 1; }));
        const Received got = r.listener.received().last();
        EXPECT_EQ(got.address, c.address);
        EXPECT_EQ(got.args, c.expected);
        for (int i = 0; i < qMin(got.args.size(), c.expected.size()); ++i)
            EXPECT_EQ(got.args[i].userType(), c.expected[i].userType()) << i;
        // Shows that listeners are called on the reader's own thread, so they must not rely on
        // running in the main thread.
        EXPECT_EQ(got.threadName, QStringLiteral("OSC-reader"));
    }
    // Tags the input does not take drop the whole datagram.
    LogCapture log;
    for (const char *tag : {"c", "N", "I"}) {
        const QStringList args{"127.0.0.1", port, "/t/bad", tag};
        // Only the char tag needs a value on the command line, so "x" is added for it alone.
        ASSERT_EQ(runProgram("oscsend", QString(tag) == "c" ? args + QStringList{"x"} : args), 0);
    }
    ASSERT_TRUE(waitFor([&] { return log.count("OSC error: 4") >= 3; }));
    // A refused datagram must not stop the reader: the next good one still arrives.
    const int before = r.listener.count();
    ASSERT_EQ(runProgram("oscsend", {"127.0.0.1", port, "/t/after"}), 0);
    ASSERT_TRUE(waitFor([&] { return r.listener.count() == before + 1; }));
    EXPECT_EQ(r.listener.received().last().address, QStringLiteral("/t/after"));
}

TEST(OscPort, ReadsBlobsAndNestedBundlesFromLiblo)
{
    // The directory is a macro holding a string literal, which the compiler joins with the
    // program's name.
    const QString peer = QStringLiteral(KOVRA_BIN_DIR "/lo_peer");
    Reader r;
    ASSERT_TRUE(r.waitBound());
    const QString port = QString::number(r.port->boundPort());
    ASSERT_EQ(runProgram(peer, {port, "message"}), 0);
    ASSERT_TRUE(waitFor([&] { return r.listener.count() == 1; }));
    EXPECT_EQ(r.listener.received()[0].address, QStringLiteral("/peer/all"));
    EXPECT_EQ(r.listener.received()[0].args,
              (QVariantList{-7, qlonglong(1099511627776LL), 0.5, -2.25, QStringLiteral("liblo"), true,
                            false, QByteArray("\x01\x02\x03", 3)}));

    ASSERT_EQ(runProgram(peer, {port, "bundle"}), 0);
    // One message from before plus the four in the bundle. The nested bundles are flattened, so
    // the listener sees single messages.
    ASSERT_TRUE(waitFor([&] { return r.listener.count() == 5; }));
    const auto got = r.listener.received();
    const char *order[] = {"/peer/one", "/peer/two", "/peer/three", "/peer/four"};
    for (int i = 0; i < 4; ++i) {
        // Index 0 is still the message from the first run, so the bundle's elements start at 1.
        EXPECT_EQ(got[i + 1].address, QString(order[i]));
        EXPECT_EQ(got[i + 1].time, OSCBundle::immediateTime());
    }
    EXPECT_EQ(got[3].args, QVariantList{QByteArray("\x01\x02\x03", 3)});
    EXPECT_EQ(got[4].args, QVariantList{4.5});
    // Counts packets, not messages: one single message and one bundle make 2, although the
    // listener was called five times.
    EXPECT_EQ(r.packets.load(), 2);
}

TEST(OscPort, EncodedDatagramsReadBackByOscdump)
{
    if (!haveProgram("oscdump"))
        GTEST_SKIP() << "oscdump (liblo-tools) is not installed";
    // oscdump needs a fixed number on its command line, so a free port is looked up before it
    // starts.
    const quint16 port = freeUdpPort();
    QProcess dump;
    // -L makes oscdump write line by line. Otherwise its output could sit in a buffer, since it
    // goes to a pipe and not to a terminal.
    dump.start("oscdump", {"-L", QString::number(port)});
    ASSERT_TRUE(dump.waitForStarted());
    OSCPort sender(QHostAddress::LocalHost, QHostAddress::LocalHost, port);
    QByteArray out;
    // Output is gathered in out and the whole of it searched, because a line may arrive in pieces
    // over several reads.
    auto readUntil = [&](const QByteArray &needle) {
        return waitFor([&] {
            dump.waitForReadyRead(20);
            out += dump.readAllStandardOutput();
            return out.contains(needle);
        }, 5000);
    };
    // oscdump binds some time after it starts: probe until it answers.
    ASSERT_TRUE(waitFor([&] {
        // A datagram sent before oscdump listens is lost, so every round sends a new probe. Extra
        // probes do no harm, as the later searches look for "/e/" addresses.
        sender.send(new OSCMessage("/probe"));
        dump.waitForReadyRead(50);
        out += dump.readAllStandardOutput();
        return out.contains("/probe");
    }, 5000));

    struct Case
    {
        QString address;
        QVariantList args;
        const char *line; // what oscdump prints after its time tag
    };
    // The C++ type picks the tag: 0.5f goes out as f but plain 2.25 as d, and qlonglong(-3) as h
    // where 42 is i.
    const Case cases[] = {
        {"/e/ints", {42, qlonglong(-3)}, "/e/ints ih 42 -3"},
        {"/e/reals", {QVariant(0.5f), 2.25}, "/e/reals fd 0.500000 2.250000"},
        {"/e/text", {QStringLiteral("hi there")}, "/e/text s \"hi there\""},
        {"/e/bools", {true, false}, "/e/bools TF #T #F"},
        {"/e/char", {QVariant(QChar('z'))}, "/e/char c 'z'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        sender.send(new OSCMessage(c.address, c.args));
        EXPECT_TRUE(readUntil(c.line)) << out.constData();
    }
    auto *bundle = new OSCBundle;
    bundle->addPacket(new OSCMessage("/e/b1", {1}));
    bundle->addPacket(new OSCMessage("/e/b2", {QStringLiteral("two")}));
    sender.send(bundle);
    // The two elements are looked for one by one, since oscdump prints each on a line of its own
    // with a time tag in front.
    EXPECT_TRUE(readUntil("/e/b1 i 1"));
    EXPECT_TRUE(readUntil("/e/b2 s \"two\""));
    // oscdump runs until it is ended. Waiting afterwards keeps the QProcess from being destroyed
    // while its program still runs.
    dump.kill();
    dump.waitForFinished();
}

TEST(OscPort, SuspendedReaderDiscards)
{
    Reader r;
    // Reader has switched delivery on, so it is switched off again here. The port still binds
    // while suspended.
    r.port->setSuspended(true);
    ASSERT_TRUE(r.waitBound());
    r.sendRaw(msgBytes("/s/one"));
    // That nothing arrives cannot be waited for, so the test allows a fixed time in which a wrong
    // delivery would show up.
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(r.listener.count(), 0);
    r.port->setSuspended(false);
    r.sendRaw(msgBytes("/s/two"));
    ASSERT_TRUE(waitFor([&] { return r.listener.count() == 1; }));
    // Being first in the list shows that "/s/one" was thrown away, not held back until delivery
    // resumed.
    EXPECT_EQ(r.listener.received()[0].address, QStringLiteral("/s/two"));
}

TEST(OscPort, LongDatagramIsCutTo4096Bytes)
{
    // A string that fills the first 4096 bytes exactly; the rest would make
    // the whole datagram malformed.
    QByteArray bytes = QByteArray("/cut", 4) + QByteArray(4, '\0') + QByteArray(",s\0\0", 4);
    // Address and tags take 12 bytes, so 4096 - 12 - 1 = 4083 letters and one zero end exactly at
    // byte 4096.
    bytes += QByteArray(4096 - bytes.size() - 1, 'x') + QByteArray(1, '\0');
    ASSERT_EQ(bytes.size(), 4096);
    bytes += QByteArray(5000 - 4096, 'y');
    int error = 0;
    // Parsing all 5000 bytes must fail. Only then does the delivery below prove that the port cut
    // the datagram before parsing it.
    delete parseOscPacket(bytes.constData(), bytes.size(), &error);
    ASSERT_EQ(error, OscBadArgument);

    Reader r;
    ASSERT_TRUE(r.waitBound());
    r.sendRaw(bytes);
    ASSERT_TRUE(waitFor([&] { return r.listener.count() == 1; }));
    // 13 is the 12 bytes in front plus the closing zero, which leaves the 4083 letters.
    EXPECT_EQ(r.listener.received()[0].args[0].toString().size(), 4096 - 13);
}

TEST(OscPort, BindsExclusively)
{
    Reader r;
    ASSERT_TRUE(r.waitBound());
    QUdpSocket intruder;
    // The second socket asks to share the address, and must be refused all the same.
    EXPECT_FALSE(intruder.bind(QHostAddress::LocalHost, r.port->boundPort(),
                               QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
}

TEST(OscPort, FailedBindIsReportedOnceAndRetriedWithBackOff)
{
    // Keeps the port occupied so that the reader's attempts to bind fail until holder is closed.
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 port = holder.localPort();
    LogCapture log;
    OSCPort reader(QHostAddress::LocalHost, QHostAddress::LocalHost, port);
    reader.setSuspended(false);
    QElapsedTimer clock;
    clock.start();
    reader.startOnce();
    // Retries after 250, then 500 ms more: the third attempt comes no sooner
    // than 750 ms (less the timers' 5 % coarse slack) after the start.
    ASSERT_TRUE(waitFor([&] { return reader.bindFailures() >= 3; }, 6000));
    // The third attempt is due at 250 + 500 = 750 ms. Five percent less is about 712, so 700
    // leaves a little room.
    EXPECT_GE(clock.elapsed(), 700);
    EXPECT_EQ(reader.boundPort(), 0);
    // Three failed attempts give a single line: the log is not filled while the port stays taken.
    EXPECT_EQ(log.count("OSC Socket error:"), 1);
    EXPECT_GE(reader.bindFailures(), 2);
    // Allows for one more attempt between the end of the wait and this check.
    EXPECT_LE(reader.bindFailures(), 4);
    // Nothing restarts the reader: its next retry finds the port free and binds.
    holder.close();
    // The bound port shows before the line is logged.
    ASSERT_TRUE(waitFor([&] { return reader.boundPort() == port && log.count("OSC listining now on") > 0; },
                        6000));
    EXPECT_EQ(log.count("OSC listining now on"), 1);
    reader.stop();
    EXPECT_EQ(log.count("OSC listining is stopped"), 1);
}

TEST(OscPort, SetPortRebindsTheReader)
{
    Reader r;
    ASSERT_TRUE(r.waitBound());
    int changes = 0;
    // With no receiver object the lambda runs directly inside setPort, on this thread, so a plain
    // int is enough and can be checked right after the call.
    QObject::connect(r.port.get(), &OSCPort::portChanged, [&] { ++changes; });
    // Setting the port it already has must not emit the signal.
    r.port->setPort(r.port->port());
    EXPECT_EQ(changes, 0);
    const quint16 next = freeUdpPort();
    r.port->setPort(next);
    EXPECT_EQ(changes, 1);
    // The reader moves in its own time. Waiting for the exact number matters, because a test for
    // "not 0" could pass on the old port.
    ASSERT_TRUE(waitFor([&] { return r.port->boundPort() == next; }));
    r.sendRaw(msgBytes("/moved"));
    ASSERT_TRUE(waitFor([&] { return r.listener.count() == 1; }));
}

TEST(OscPort, QueuedSenderGathersOneBundlePerInterval)
{
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    OSCPort sender(QHostAddress::LocalHost, QHostAddress::LocalHost, receiver.localPort());
    sender.setQueuedSend(true);
    // Both messages are sent at once, well within one 200 ms interval, so they must leave together
    // in one bundle.
    sender.setSendInterval(200);
    // One second is taken off because the comparison below is in whole seconds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    sender.send(new OSCMessage("/q/1", {1}));
    sender.send(new OSCMessage("/q/2", {2}));
    ASSERT_TRUE(waitFor([&] { return receiver.hasPendingDatagrams(); }));
    QByteArray datagram(int(receiver.pendingDatagramSize()), '\0');
    receiver.readDatagram(datagram.data(), datagram.size());
    std::unique_ptr<OSCPacket> packet(parseOscPacket(datagram.constData(), datagram.size()));
    ASSERT_TRUE(packet && packet->isBundle());
    EXPECT_EQ(static_cast<OSCBundle *>(packet.get())->elements().size(), 2);
    // The tag's seconds start at byte 8, right after "#bundle" and its zero.
    const quint32 secs = qFromBigEndian<quint32>(datagram.constData() + 8);
    // Adding the seconds between 1900 and 1970 gives OSC time. An immediate tag has 0 here and
    // would fail, so the bundle must carry a real time.
    EXPECT_GE(qint64(secs), before.toSecsSinceEpoch() + 2208988800LL);
    EXPECT_EQ(sender.property("log_thread_name").toString(), QStringLiteral("OSC-sender"));
    // Nothing queued: nothing sent.
    QThread::msleep(450);
    EXPECT_FALSE(receiver.hasPendingDatagrams());
    sender.stop();
}

// stop() may be called on a port whose thread never ran, and more than once. It must return
// without waiting for a thread, and only the first call logs.
TEST(OscPort, StopOnAPortNeverStarted)
{
    LogCapture log;
    OSCPort port(QHostAddress::LocalHost, QHostAddress::LocalHost, 1);
    QElapsedTimer t;
    t.start();
    port.stop();
    port.stop();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(log.count("Stopping OSC port"), 1);
}

TEST(OscPort, StoppedReaderStartsAgain)
{
    Reader r;
    ASSERT_TRUE(r.waitBound());
    r.port->stop();
    EXPECT_TRUE(r.port->isFinished());
    // The bound port goes back to 0 on stopping. Otherwise waitBound() below could pass on the old
    // value before the new socket exists.
    EXPECT_EQ(r.port->boundPort(), 0);
    r.port->startOnce();
    ASSERT_TRUE(r.waitBound());
    r.sendRaw(msgBytes("/again"));
    ASSERT_TRUE(waitFor([&] { return r.listener.count() == 1; }));
}

namespace {
// Q_OBJECT in a .cpp file needs the generated code included in that same file, which is why the
// .moc include follows further down.
class MainReceiver : public QObject
{
    Q_OBJECT
public slots:
    void callInMainThreadSlot(CallInMainFunc func) { func(); }
};
} // namespace

TEST(OscPort, CallInMainThreadRunsLater)
{
    MainReceiver receiver;
    int ran = 0;
    EXPECT_TRUE(callInMainThread(&receiver, [&] { ++ran; }));
    // A null receiver is allowed too, and the function still runs.
    EXPECT_TRUE(callInMainThread(nullptr, [&] { ++ran; }));
    // Even when called on the main thread the functions do not run on the spot, only once waitFor
    // lets events through.
    EXPECT_EQ(ran, 0);
    ASSERT_TRUE(waitFor([&] { return ran == 2; }));

    QThread *mainThread = QThread::currentThread();
    QThread *ranOn = nullptr;
    // A plain thread with no event loop can hand over work as well. ranOn needs no lock, because
    // it is written and read on the main thread alone.
    std::thread other([&] { callInMainThread(&receiver, [&] { ranOn = QThread::currentThread(); }); });
    other.join();
    ASSERT_TRUE(waitFor([&] { return ranOn != nullptr; }));
    EXPECT_EQ(ranOn, mainThread);
}

#include "osc_port_test.moc"

// A listener that never returns holds the reader's thread: stop() waits for
// its bound, then ends the thread instead of hanging its caller.
TEST(OscPort, StopEndsAStuckThreadAfterItsBound)
{
    struct Stuck : OSCMessageListener
    {
        std::atomic<bool> entered{false};
        bool processMessage(const QDateTime &, const OSCMessage &) override
        {
            entered = true;
            for (;;)
                QThread::msleep(50);
        }
    } stuck;
    LogCapture log;
    // Held by pointer so that the test can destroy it explicitly at the end, while the listener in
    // its table still exists.
    auto port = std::make_unique<OSCPort>(QHostAddress::LocalHost, QHostAddress::LocalHost, 0);
    port->dispatchTable()->addListener("/", &stuck);
    port->setSuspended(false);
    port->startOnce();
    ASSERT_TRUE(waitFor([&] { return port->boundPort() != 0; }));
    QUdpSocket sender;
    sender.writeDatagram(msgBytes("/hold"), QHostAddress::LocalHost, port->boundPort());
    // stop() must find the thread inside the listener. Called earlier, it would end an idle reader
    // in the normal way.
    ASSERT_TRUE(waitFor([&] { return stuck.entered.load(); }));

    QElapsedTimer clock;
    clock.start();
    port->stop();
    // The lower limit, with 50 ms of slack, shows that the thread gets its full time to finish.
    // The upper one leaves 5 s for a slow machine.
    EXPECT_GE(clock.elapsed(), OSCPort::kStopWaitMs - 50);
    EXPECT_LT(clock.elapsed(), OSCPort::kStopWaitMs + 5000);
    EXPECT_TRUE(port->isFinished());
    // The listener never returned, so the thread was cut off in the middle of its work, and the
    // port must still read as unbound.
    EXPECT_EQ(port->boundPort(), 0);
    EXPECT_EQ(log.count("Thread deadlock detected, bad things may happen !!!"), 1);
    // Destroying the port after a forced end must not hang either.
    port.reset();
}

// Each malformed datagram is refused with a line naming its sender and the
// parser's error number, at most one line a second per sender address.
TEST(OscPort, MalformedDatagramsNameTheirSenderOncePerSecond)
{
    const QByteArray tags(",\0\0\0", 4);
    const struct
    {
        const char *what;
        QByteArray bytes;
        int error;
    } cases[] = {
        {"six bytes", QByteArray("/abcde", 6), OscBadLength},
        {"no leading slash", QByteArray("a\0\0\0", 4) + tags, OscBadAddress},
        {"no type tags", QByteArray("/a\0\0", 4), OscBadTypeTags},
        {"unknown tag", QByteArray("/a\0\0,c\0\0", 8) + QByteArray(4, '\0'), OscUnknownTag},
        {"short bundle", QByteArray("#bundle\0", 8) + QByteArray(8, '\0'), OscBadBundle},
    };
    LogCapture log;
    Reader r;
    ASSERT_TRUE(r.waitBound());
    QElapsedTimer clock;
    clock.start();
    // Pointers, since sockets can be neither copied nor moved. Keeping them open to the end holds
    // each one's port number, so no later case can get the same one.
    std::vector<std::unique_ptr<QUdpSocket>> senders;
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case from its own loopback address.
        const QHostAddress from(QStringLiteral("127.0.0.%1").arg(10 + n++));
        auto s = std::make_unique<QUdpSocket>();
        ASSERT_TRUE(s->bind(from, 0));
        for (int i = 0; i < 20; ++i)
            s->writeDatagram(c.bytes, QHostAddress::LocalHost, r.port->boundPort());
        // Sent last from the same socket, so once the reader has delivered it, it has dealt with
        // the twenty bad ones before it.
        s->writeDatagram(msgBytes("/after"), QHostAddress::LocalHost, r.port->boundPort());
        ASSERT_TRUE(waitFor([&] { return r.listener.count() == n; }));
        const QString line = QStringLiteral("OSC datagram from %1:%2 refused, OSC error: %3")
                                 .arg(from.toString())
                                 .arg(s->localPort())
                                 .arg(c.error);
        EXPECT_GE(log.count(line), 1) << log.lines().join('\n').toStdString();
        // Allows one line for each second begun since the clock started: at 2300 ms, 2 + 1 = 3.
        // The twenty bad datagrams would break this if each had its own line. The colon ends the
        // address, so a longer one with the same start does not match.
        EXPECT_LE(log.count("OSC datagram from " + from.toString() + ":"), clock.elapsed() / 1000 + 1);
        senders.push_back(std::move(s));
    }
}
