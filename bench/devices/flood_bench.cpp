// Forged discovery floods against the Art-Net and PixelPusher receivers as
// the editor makes them (controller, node chooser, devices panel), from a
// python3 peer in a network namespace of our own: datagrams per second each
// receiver reads and handles at rising send rates, with the main thread's
// worst stall (a 50 ms timer's lateness), against socat receiving the same
// flood on the same machine.
// As root: build/bench/flood_bench [seconds per rate]
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>

#include "devices/artnet/artnetcontroller.h"
#include "devices/artnet/artnetdevice.h"
#include "devices/artnet/artnetobserver.h"
#include "devices/artnetnetns.h"
#include "devices/floodsupport.h"
#include "devices/pixelpusher/deviceregistry.h"
#include "devices/pixelpusher/pixelpusherdevicescontroller.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

// Floods a receiver at rising rates and prints what it handled beside what socat received at the
// same rate. The two take turns, so they do not compete for the machine. runSeries knows a
// receiver only by its port, its datagram size and a function that returns its running count, so
// one loop serves both protocols. main makes each receiver, runs two kinds of flood against it and
// destroys it before the next one is made.
const double kRates[] = {1000, 5000, 10000, 20000, 50000, 100000, 200000};

// The zeros matter for the best row: they remain, and are printed, when no rate met the stall
// limit.
struct Row {
    double sentPerSecond = 0, handledPerSecond = 0, floorPerSecond = 0;
    qint64 stallMs = 0;
};

// socat in our namespace counts the bytes of a flood of fixed-size datagrams.
double socatFloor(ArtNetNamespaces &ns, const char *script, const char *kind, const QString &sources, double rate,
                  double seconds, int datagramSize)
{
    // Kept apart from the ports of the two receivers, which are still open while socat runs.
    constexpr int kFloorPort = 6999;
    QProcess socat;
    // socat would go on receiving for ever, so timeout ends it two seconds after the flood's
    // length; wc then sees the end of its input and prints the byte count.
    socat.start("sh", {"-c", QStringLiteral("timeout %1 socat -u UDP4-RECV:%2,rcvbuf=4194304 - | wc -c")
                                 .arg(seconds + 2)
                                 .arg(kFloorPort)});
    socat.waitForStarted(5000);
    // Gives socat time to open its port before the peer starts to send.
    waitFor([] { return false; }, 300);
    runPeer(ns.oladNs, script,
            {ArtNetNamespaces::kOurIp, QString::number(kFloorPort), QString::number(rate), QString::number(seconds),
             kind, sources},
            int(seconds * 1000) + 30000);
    socat.waitForFinished(int(seconds * 1000) + 10000);
    const double bytes = QString::fromLatin1(socat.readAllStandardOutput()).trimmed().toDouble();
    // Bytes become datagrams only because each has the same size: 2151000 bytes at 239 each are
    // 9000 datagrams, or 3000 a second over 3 s. No output from wc reads as 0.
    return bytes / datagramSize / seconds;
}

void runSeries(ArtNetNamespaces &ns, const char *title, const char *script, const char *kind, const QString &sources,
               int port, int datagramSize, double seconds, const std::function<quint64()> &handled)
{
    std::printf("\n%s (%s)\n", title, kind);
    std::printf("%12s %12s %12s %12s %10s\n", "asked/s", "sent/s", "handled/s", "socat/s", "stall ms");
    StallWatch watch;
    Row best;
    for (double rate : kRates) {
        Row row;
        // The count runs on through the whole series, so each rate is the difference from here.
        const quint64 before = handled();
        // Restarted for each rate, so that the socat run of the rate before does not count as a
        // stall.
        watch.restart();
        QElapsedTimer t;
        t.start();
        QString sent;
        runPeer(ns.oladNs, script,
                {ArtNetNamespaces::kOurIp, QString::number(port), QString::number(rate), QString::number(seconds),
                 kind, sources},
                int(seconds * 1000) + 30000, &sent);
        // Lets datagrams still waiting be handled before the count is read; the rate is still
        // taken over the sending time alone.
        waitFor([] { return false; }, 300);
        // Read before socatFloor, whose waiting for socat would otherwise be measured as well.
        row.stallMs = watch.worstMs();
        row.sentPerSecond = sent.toDouble() / seconds;
        row.handledPerSecond = double(handled() - before) / seconds;
        row.floorPerSecond = socatFloor(ns, script, kind, sources, rate, seconds, datagramSize);
        std::printf("%12.0f %12.0f %12.0f %12.0f %10lld\n", rate, row.sentPerSecond, row.handledPerSecond,
                    row.floorPerSecond, static_cast<long long>(row.stallMs));
        std::fflush(stdout);
        // A higher rate replaces the best one only if the main thread kept up; among those rows
        // the most handled wins.
        if (row.stallMs < 50 && row.handledPerSecond > best.handledPerSecond)
            best = row;
    }
    std::printf("best with the worst stall under 50 ms: %.0f handled/s (socat %.0f/s at that rate, %.0f%%)\n",
                best.handledPerSecond, best.floorPerSecond,
                best.floorPerSecond > 0 ? 100.0 * best.handledPerSecond / best.floorPerSecond : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? QString(argv[1]).toDouble() : 3.0;
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    ArtNetNamespaces ns;
    ns.setUp();
    if (ns.skipped || ns.homeNs < 0) {
        std::fprintf(stderr, "network namespaces are not available (run as root)\n");
        ns.tearDown();
        return 1;
    }
    // The peer can send from these addresses only once they are added on its side. The nodes and
    // macs floods use all 64, the changes and flap floods just the first.
    const QStringList many = floodSources(64);
    ns.addPeerAddresses(many);
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    auto project = std::make_unique<Project>(&wc, QString());
    wc.setProject(project.get());

    {
        // Art-Net: the controller and a device's node chooser, as the DMX panel holds them.
        auto device = std::make_unique<ArtNet3DMXDevice>(&wc);
        // The settings widget is built before the flood, so that the node chooser is there to take
        // part in the handling.
        device->settingsWidget(nullptr);
        // The function below keeps this plain pointer, so both series must end before the
        // controller's instance is destroyed.
        ArtNetObserver *observer = ArtNetController::instance()->observer();
        const auto handled = [observer] { return observer->datagramsHandled(); };
        runSeries(ns, "Art-Net ArtPollReply", kFloodPeer, "nodes", many.join(','), 6454, 239, seconds, handled);
        runSeries(ns, "Art-Net ArtPollReply", kFloodPeer, "changes", many.first(), 6454, 239, seconds, handled);
        device.reset();
        ArtNetController::destroyInstance();
    }
    {
        // PixelPusher: the controller with its devices panel.
        auto controller = std::make_unique<PixelPusherDevicesController>(&wc);
        controller->devicesWidget(nullptr);
        DeviceRegistry *registry = controller->registry();
        // Here the count is of datagrams read by the discovery thread, while the Art-Net figure
        // counts those its observer handled.
        const auto read = [registry] { return registry->discoverThread()->datagramsRead(); };
        runSeries(ns, "PixelPusher discovery", kFloodPeer, "macs", many.join(','), 7331, 62, seconds, read);
        runSeries(ns, "PixelPusher discovery", kFloodPeer, "flap", many.first(), 7331, 62, seconds, read);
        controller.reset();
    }
    wc.setProject(nullptr);
    project.reset();
    ns.tearDown();
    return 0;
}
