// 64 Art-Net universes at 44 Hz for 60 s from the DMX controller's endFrame
// through one x64 device, in a network namespace of its own with olad on
// the other end of a veth pair: tshark checks every universe's Sequence for
// gaps, and the CPU per frame of our sender thread (/proc/self/task) is set
// against olad sending the same 64 universes at 44 Hz fed from ola-python.
// As root: build/bench/artnet_bench [seconds]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "devices/artnet/artnetcontroller.h"
#include "devices/artnet/artnetdevice.h"
#include "devices/dmx/dmxdevicecontroller.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "devices/dmx/usbdevicesmanager.h"
#include "devices/artnetnetns.h"
#include "platform/ftdidriver.h"
#include "platform/usbbus.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "support/testutil.h"

namespace {

// Runs two loads one after the other and prints the CPU time each takes per frame. First a thread
// of ours drives the controller at the set rate while the traffic is captured, and the decoded
// packets are checked for each universe. Then our objects are torn down, and olad gets its output
// ports and is fed by a Python script. Both costs are differences of tick counts read from /proc,
// for our sending thread alone and for olad's whole process. The namespaces are set up before all
// this and torn down last.
constexpr int kUniverses = 64;
constexpr double kHz = 44.0;

// utime + stime in clock ticks from a /proc stat line.
qint64 cpuTicks(const QString &statPath)
{
    QFile f(statPath);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    // The command name stands in parentheses and may itself hold spaces, so splitting starts after
    // the last closing one. The first piece is then field 3, which puts field 14 at index 11.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // fields 14 and 15
}

// At 100 ticks a second one tick is 10 ms. That is coarse against a single frame, so ticks are
// taken over the whole run and divided by the frames.
double msPerTick() { return 1000.0 / double(sysconf(_SC_CLK_TCK)); }

// Sends universes 1 to n at each tick, with 512 channels made of 0 to 255 twice. Each next tick is
// due at start + frames / hz, so delays do not add up, and a late one is scheduled at once. The
// frame count is the only thing it prints, because main reads the output as a number.
const char kFeeder[] = "import sys, time, array\n"
                       "from ola.ClientWrapper import ClientWrapper\n"
                       "n, hz, dur = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])\n"
                       "w = ClientWrapper(); c = w.Client()\n"
                       "data = array.array('B', range(256)) * 2\n"
                       "start = time.monotonic(); frames = 0\n"
                       "def tick():\n"
                       "    global frames\n"
                       "    if time.monotonic() - start >= dur:\n"
                       "        w.Stop(); return\n"
                       "    for u in range(1, n + 1):\n"
                       "        c.SendDmx(u, data, None)\n"
                       "    frames += 1\n"
                       "    due = start + frames / hz - time.monotonic()\n"
                       "    w.AddEvent(max(0, int(due * 1000)), tick)\n"
                       "w.AddEvent(0, tick)\n"
                       "w.Run()\n"
                       "print(frames)\n";

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? QString(argv[1]).toDouble() : 60.0;
    QTemporaryDir home;
    // Points the data directory at a temporary one before the project and the controller are made.
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type >= QtWarningMsg)
            fprintf(stderr, "%s\n", qPrintable(msg));
    });

    kovra::test::ArtNetNamespaces ns;
    ns.setUp();
    if (ns.skipped || ns.homeNs < 0) {
        fprintf(stderr, "network namespaces are not available (run as root)\n");
        ns.tearDown();
        return 1;
    }
    ns.startOlad(kUniverses);

    // Ours: one x64 device sending unicast to olad, universes 0 to 63.
    UsbDevicesManager::setInstance(std::make_unique<UsbDevicesManager>(
        std::make_unique<kovra::platform::FakeUsbBus>(), std::make_shared<kovra::platform::FakeFtdiDriver>()));
    // Answers each lookup with the default it is passed, so no stored settings take part.
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    auto project = std::make_unique<Project>(&wc, QString());
    wc.setProject(project.get());
    auto controller = std::make_unique<DMXDeviceController>(&wc);
    controller->devicesWidget(nullptr);
    DMXDeviceHolder *holder = controller->addArtNetDevice(kUniverses);
    auto *device = static_cast<ArtNet3MultiDMXDevice *>(holder->device());
    device->destination()->setAddress(QHostAddress(QString(ns.kOladIp)));
    device->setUniverseCount(kUniverses);
    PixelMappingElement element = holder->fixtureElement(holder->fixtures().firstKey());
    element.controller = controller.get();
    QVector<QRgb> samples;
    // Maps sample i straight to pixel i. The three factors make the colour channels differ: pixel
    // 100 is red 100, green 188 and blue 20.
    for (int i = 0; i < element.pixelCount; ++i) {
        element.sampleIndexes << i;
        element.pixelIndexes << i;
        samples << qRgb(i % 256, (i * 7) % 256, (i * 13) % 256);
    }

    ns.startCapture(64); // headers and the first bytes of each ArtDmx: Sequence and universe
    // tshark says it captures a little before it does.
    kovra::test::waitFor([] { return false; }, 1000);
    // The sender thread leaves its results here. frames also serves as the sign that it is done,
    // so it is written last, after the ticks.
    std::atomic<qint64> senderTicks{0};
    std::atomic<int> frames{0};
    std::thread sender([&] {
        // The thread must ask for its own id, since /proc/self/task lists threads by their kernel
        // ids.
        const QString stat = QStringLiteral("/proc/self/task/%1/stat").arg(long(syscall(SYS_gettid)));
        const qint64 before = cpuTicks(stat);
        const auto start = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration<double>(1.0 / kHz);
        int n = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
            controller->beginFrame();
            controller->writePixels(samples, element);
            controller->endFrame();
            ++n;
            // Each deadline is counted from the start and not from the last frame, so frame 44 is
            // due at exactly one second. After a delay the deadlines already passed do not sleep,
            // and the frames catch up.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      period * n));
        }
        senderTicks = cpuTicks(stat) - before;
        frames = n;
    });
    // The main thread keeps polling while the sender works instead of blocking in join for the
    // whole run. It also makes sure that the count is not zero when it is divided by below.
    while (frames.load() == 0)
        kovra::test::waitFor([&] { return frames.load() != 0; }, 1000);
    sender.join();
    // Leaves a second for the last packets to reach the capture before it is decoded.
    kovra::test::waitFor([] { return false; }, 1000);
    const QStringList lines = ns.decode("artnet.header.opcode == 0x5000 && ip.src == 10.204.0.1",
                                        {"artnet.output.universe", "artnet.output.sequence"});
    QMap<int, int> last, packets, gaps, first;
    for (const QString &l : lines) {
        const QStringList f = l.split('\t');
        const int u = f.value(0).toInt(), seq = f.value(1).toInt();
        // Sequence wraps from 255 to 0. A gap is one break in the count, however many packets it
        // spans: 5 followed by 9 adds one.
        if (last.contains(u) && seq != (last[u] + 1) % 256)
            ++gaps[u];
        if (!first.contains(u))
            first[u] = seq;
        last[u] = seq;
        ++packets[u];
    }
    int totalGaps = 0;
    for (int g : gaps)
        totalGaps += g;
    const int sent = frames.load();
    const double oursMs = double(senderTicks.load()) * msPerTick() / sent;
    // The controller goes before the project it works with, and the context lets go of the project
    // before that is destroyed.
    controller.reset();
    wc.setProject(nullptr);
    project.reset();
    UsbDevicesManager::setInstance(nullptr);

    // olad: 64 output ports fed from ola-python at the same rate.
    for (int port = 0; port < kUniverses; ++port)
        ns.patchOutput(port, port + 1);
    const QString oladStat = QStringLiteral("/proc/%1/stat").arg(ns.olad->process.processId());
    const qint64 oladBefore = cpuTicks(oladStat);
    QString fed;
    // The time limit leaves a minute on top of the run for the script to start and finish.
    ns.inOlad({"/usr/bin/python3", "-c", kFeeder, QString::number(kUniverses), QString::number(kHz),
               QString::number(seconds)},
              &fed, int(seconds * 1000) + 60000);
    const qint64 oladTicks = cpuTicks(oladStat) - oladBefore;
    const int oladFrames = fed.trimmed().toInt();
    // If the feeder printed no number, the frame count is 0; the cost is then set to 0 and no
    // ratio is printed.
    const double oladMs = oladFrames > 0 ? double(oladTicks) * msPerTick() / oladFrames : 0;

    printf("frames sent by ours: %d in %.0f s (%d universes, 44 Hz)\n", sent, seconds, kUniverses);
    printf("ArtDmx captured: %d packets in %d universes, expected %d; Sequence gaps: %d\n", int(lines.size()),
           int(packets.size()), sent * kUniverses, totalGaps);
    // The gap check compares packets only with earlier captured ones, so it cannot see any lost
    // before the first; this count hints at those.
    int lateStarts = 0;
    for (int f : first)
        lateStarts += f != 0;
    printf("universes whose first captured Sequence is not 0: %d\n", lateStarts);
    printf("our sender thread: %.3f ms CPU per frame\n", oursMs);
    printf("olad: %d frames fed, %.3f ms CPU per frame\n", oladFrames, oladMs);
    if (oladMs > 0)
        printf("ratio ours/olad: %.2f\n", oursMs / oladMs);
    ns.tearDown();
    return 0;
}
