// A peer in one network namespace floods the network controller in another
// (joined by a veth pair) with well-formed cursor commands and then with the
// hostile mix of the namespace tests. For each: datagrams the kernel handed
// to the data socket per second, those it dropped for a full socket buffer,
// the commands delivered to the main thread, and the main thread's worst
// lateness against a 50 ms timer. The floor is socat receiving the same
// flood on the same port. As root: build/bench/net_flood_bench [seconds]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QUuid>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "network/kovranetworkcontroller.h"
#include "network/netnstestsupport.h"
#include "network/netsettings.h"
#include "core/networkcommand.h"
#include "support/testutil.h"

using namespace kovra;
using namespace kovra::test;

namespace {

// Udp InDatagrams and RcvbufErrors of this process's namespace.
std::pair<qint64, qint64> udpCounters()
{
    // The counters cover all UDP sockets of the namespace, not just the data port, so only
    // differences between two readings are of use.
    QFile f(QStringLiteral("/proc/net/snmp"));
    if (!f.open(QIODevice::ReadOnly))
        return {-1, -1};
    QList<QByteArray> names, values;
    // The file has two lines starting with "Udp:", first the column names and then the values. The
    // first match fills names, and the next one goes to values because names is no longer empty.
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.startsWith("Udp:"))
            continue;
        (names.isEmpty() ? names : values) = line.simplified().split(' ');
    }
    // Both lines begin with the same "Udp:" field, so an index in names fits values as well. A
    // missing column gives index -1, for which value() returns an empty array that converts to 0.
    return {values.value(names.indexOf("InDatagrams")).toLongLong(),
            values.value(names.indexOf("RcvbufErrors")).toLongLong()};
}

// Blocks until the command ends. A command that cannot be started or that crashes yields a
// negative code and so counts as a failure too.
bool ip(const QStringList &args) { return QProcess::execute(QStringLiteral("ip"), args) == 0; }

// The three doubles are rates per second, while sent keeps the peer's own report as text.
struct Result {
    double received = 0, dropped = 0, delivered = 0;
    qint64 worstLateMs = 0;
    QString sent;
};

// One flood of `seconds` from 10.99.0.2 in `peerNs`; `receiving` runs meanwhile.
Result flood(const QString &peerNs, const QString &mode, double seconds, const std::function<int()> &delivered)
{
    Result r;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(50);
    // Lateness is the time since the previous tick less the 50 ms interval: a tick after 130 ms
    // counts as 80. Early ticks give negative values, which cannot lower the maximum because it
    // starts at 0. The timer runs on this thread's event loop, so whatever holds the thread up
    // shows here.
    QObject::connect(&tick, &QTimer::timeout, [&] { r.worstLateMs = std::max(r.worstLateMs, sinceTick.restart() - 50); });
    const auto before = udpCounters();
    // The caller's count may carry over from an earlier flood, so the starting value is kept and
    // subtracted at the end.
    const int deliveredBefore = delivered();
    sinceTick.start();
    tick.start();
    QProcess peer;
    // Errors of the peer go straight to our stderr, while its stdout stays captured for the report
    // read below.
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral("ip"), {"netns", "exec", peerNs, "python3", QStringLiteral(KOVRA_FLOOD_PEER), "--bind",
                                      "10.99.0.2", "--target", "10.99.0.1", "--seconds", QString::number(seconds),
                                      "--mode", mode});
    // The limit leaves 20 s beyond the flood itself for the peer to start and finish: a 5 s flood
    // may take up to 25000 ms.
    waitFor([&] { return peer.state() == QProcess::NotRunning; }, int(seconds * 1000) + 20000);
    // The condition never holds, so this simply waits 300 ms, giving datagrams and commands still
    // under way time to be counted.
    waitFor([] { return false; }, 300);
    tick.stop();
    const auto after = udpCounters();
    // Drops the first eight characters of the peer's report and keeps the rest. A shorter report
    // leaves an empty string.
    r.sent = QString::fromLocal8Bit(peer.readAllStandardOutput()).trimmed().mid(8);
    // The rates divide by the requested length, not by a measured one: 1000000 datagrams in a 5 s
    // flood give 200000/s.
    r.received = double(after.first - before.first) / seconds;
    r.dropped = double(after.second - before.second) / seconds;
    r.delivered = double(delivered() - deliveredBefore) / seconds;
    return r;
}

void print(const char *what, const Result &r)
{
    std::printf("%-34s sent %9s  received %9.0f/s  dropped %9.0f/s  delivered %9.0f/s  worst stall %3lld ms\n", what,
                qPrintable(r.sent), r.received, r.dropped, r.delivered, static_cast<long long>(r.worstLateMs));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The length applies to each of the four floods, so the default means 20 s of flooding plus
    // the waits between them.
    const double seconds = argc > 1 ? QString(argv[1]).toDouble() : 5.0;
    // The process id keeps the names of parallel runs apart. With seven digits an interface name
    // has 11 characters, within the 15 that Linux allows.
    const QString tag = QString::number(getpid());
    const QString ours = "kvbenchA" + tag, peerNs = "kvbenchB" + tag, va = "kvba" + tag, vb = "kvbb" + tag;
    if (!ip({"netns", "add", ours}) || !ip({"netns", "add", peerNs})) {
        std::printf("network namespaces are not available here\n");
        return 1;
    }
    // The order matters: the link has to exist, with its far end placed in the peer's namespace,
    // before either end can be given an address or brought up.
    const QList<QStringList> steps{{"-n", ours, "link", "add", va, "type", "veth", "peer", "name", vb, "netns", peerNs},
                                   {"-n", ours, "addr", "add", "10.99.0.1/24", "dev", va},
                                   {"-n", peerNs, "addr", "add", "10.99.0.2/24", "dev", vb},
                                   {"-n", ours, "link", "set", va, "up"},
                                   {"-n", peerNs, "link", "set", vb, "up"}};
    for (const QStringList &s : steps)
        ip(s);
    int status = 0;
    {
        // Lives in its own block so that it is gone before the namespaces are deleted below.
        InNamespace inside;
        if (!inside.enter(ours)) {
            std::printf("cannot enter the namespace\n");
            status = 1;
        } else {
            // The floor: socat reading the data port.
            {
                // Started after entering the namespace, which a child process inherits. The block
                // ends with socat killed and waited for, so the port is free again before the
                // controller starts.
                QProcess socat;
                socat.start(QStringLiteral("socat"), {"-u", "UDP4-RECV:8363,rcvbuf=212992", "OPEN:/dev/null"});
                socat.waitForStarted();
                waitFor([] { return false; }, 300);
                // socat delivers no commands, so the callback returns a constant and the delivered
                // column reads 0.
                print("socat, well-formed", flood(peerNs, "cursor", seconds, [] { return 0; }));
                print("socat, hostile mix", flood(peerNs, "forged", seconds, [] { return 0; }));
                socat.kill();
                socat.waitForFinished();
            }
            auto settings = std::make_shared<MemoryNetworkSettings>();
            settings->setValue(QStringLiteral("KovraNetworkEntityUuid"), QUuid::createUuid().toString());
            NetworkCommandRegistry registry;
            NetworkControllerConfig config;
            config.settings = settings;
            config.registry = &registry;
            config.wakeOnLanAddress = QHostAddress::LocalHost;
            KovraNetworkController controller(config);
            int cursors = 0;
            // Context object of the connection below: the lambda runs in this object's thread, the
            // main one. Being declared after cursors, it is destroyed first, which cuts the
            // connection before the counter it writes to goes away.
            QObject counter;
            QObject::connect(registry.command(CmdCursor), &NetworkCommand::doit, &counter, [&] { ++cursors; });
            controller.setEntity(QStringLiteral("bench"), QUuid(), net::kFlagSlave, 7555);
            controller.setEnabled(true);
            waitFor([] { return false; }, 300);
            print("controller, well-formed", flood(peerNs, "cursor", seconds, [&] { return cursors; }));
            print("controller, hostile mix", flood(peerNs, "forged", seconds, [&] { return cursors; }));
            controller.stop();
        }
    }
    // Also reached when entering the namespace failed, so both namespaces are removed in that case
    // as well.
    ip({"netns", "del", ours});
    ip({"netns", "del", peerNs});
    return status;
}
