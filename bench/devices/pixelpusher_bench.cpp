// One frame of the PixelPusher output: writePixels for 4 devices x 8 strips
// x 480 RGB pixels to the last datagram received on loopback, against a
// bare loop building and sending the same datagrams from one socket; and
// the pause kept between datagrams against the pause asked.
// QT_QPA_PLATFORM=offscreen build/bench/pixelpusher_bench
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <memory>

#include "devices/pixelpusher/pixelpusher.h"
#include "devices/pixelpusher/pixelpusherdevicescontroller.h"
#include "devices/pixelpusher/scenethread.h"
#include "fakepixelpusher.h"
#include "project/project.h"
#include "core/workcontext.h"

using kovra::test::FakePixelPusher;

namespace {

// Builds one shared rig on first use: four fake devices announce themselves over loopback until a
// real controller has found them, and one pixel element is made for each strip. A measured pass
// clears the fakes' counts, waits until the card threads accept new data, writes all the elements
// between beginFrame and endFrame, and spins until the fakes have counted every datagram. The bare
// loop bypasses the controller but sends to the same fakes, so both are timed to the same end
// point. The pause multiplier lives in the shared rig, so a controller benchmark sets it before
// its loop.
constexpr int kDevices = 4;
constexpr int kStrips = 8;
constexpr int kPixels = 480;
constexpr int kPerPacket = 2;
// 8 strips at 2 per packet make 4 datagrams per device, so a whole frame over the 4 devices is 16.
constexpr int kDatagrams = kStrips / kPerPacket;

// Owns everything the controller benchmarks share. The records are plain pointers taken from the
// controller's devices, so they mean nothing once the controller is reset.
struct Rig
{
    QTemporaryDir home;
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    std::unique_ptr<Project> project;
    std::unique_ptr<PixelPusherDevicesController> controller;
    std::vector<std::unique_ptr<FakePixelPusher>> fakes;
    QList<PixelMappingElement> elements;
    QList<PixelPusher *> records;
    QVector<QRgb> samples;

    Rig()
    {
        // Set before the project and controller exist, so that data paths looked up through this
        // variable fall inside the temporary directory.
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        project = std::make_unique<Project>(&wc, QString());
        wc.setProject(project.get());
        DiscoverySetup setup;
        setup.bindAddress = QHostAddress(QHostAddress::LocalHost);
        setup.port = kovra::test::freeLoopbackUdpPort();
        setup.pollIntervalMs = 5;
        controller = std::make_unique<PixelPusherDevicesController>(&wc, setup);
        controller->devicesWidget(nullptr);
        for (int d = 0; d < kDevices; ++d) {
            auto fake = std::make_unique<FakePixelPusher>();
            // The last MAC byte and the controller number differ per fake, so the four announce
            // themselves as separate devices.
            fake->setup.mac[5] = quint8(d);
            fake->setup.controller = d;
            fake->setup.pixelsPerStrip = kPixels;
            fake->setup.maxStripsPerPacket = kPerPacket;
            fake->setup.updatePeriod = 2000;
            fakes.push_back(std::move(fake));
        }
        QElapsedTimer t;
        t.start();
        // Each round announces again, lets the event loop run, and rebuilds the records from
        // nothing, so a device seen in two rounds is not listed twice. After 10 seconds the list
        // may stay short; the benchmarks compare its size with kDevices before they use it.
        while (records.size() < kDevices && t.elapsed() < 10000) {
            for (auto &f : fakes)
                f->announce(setup.port);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
            records.clear();
            for (PixelPusherDevice *d : controller->devices())
                if (d->pusher && d->pusher->senderActive)
                    records << d->pusher;
        }
        // All four devices read the same 3840 samples. Strip 2, for example, takes samples 960 to
        // 1439 and puts them on its pixels 0 to 479.
        for (PixelPusherDevice *d : controller->devices())
            for (int s = 0; s < kStrips; ++s) {
                PixelMappingElement e = controller->stripElement(d, s);
                for (int i = 0; i < kPixels; ++i) {
                    e.sampleIndexes << (s * kPixels + i);
                    e.pixelIndexes << i;
                }
                elements << e;
            }
        for (int i = 0; i < kStrips * kPixels; ++i)
            samples << qRgb(i % 256, (i * 7) % 256, (i * 13) % 256);
    }
    ~Rig()
    {
        // The controller goes first, while the project and context still exist. The context then
        // drops its project pointer before the project is deleted, so it is not left dangling.
        controller.reset();
        wc.setProject(nullptr);
        project.reset();
    }
    void setPauseMultiplier(float m)
    {
        for (PixelPusher *r : qAsConst(records))
            r->pauseMultiplier = m;
    }
    int received() const
    {
        int n = 0;
        for (const auto &f : fakes)
            n += f->count();
        return n;
    }
    void clear()
    {
        for (auto &f : fakes)
            f->clear();
    }
    // Spins without sleeping, so that no wake-up delay is added to the measured time. It runs no
    // Qt events either, so the counts have to advance without the main event loop. Gives up after
    // 5 seconds.
    bool waitReceived(int n) const
    {
        QElapsedTimer t;
        t.start();
        while (received() < n)
            if (t.elapsed() > 5000)
                return false;
        return true;
    }
    // One 5-second budget covers all the elements together. Without this wait a frame could be
    // written while a card is still busy with the one before.
    bool waitAccepted() const
    {
        QElapsedTimer t;
        t.start();
        for (const PixelMappingElement &e : elements)
            while (!controller->acceptsElement(e))
                if (t.elapsed() > 5000)
                    return false;
        return true;
    }
};

Rig &rig()
{
    // Constructed at the first call, which comes from a running benchmark and so after main has
    // made the QApplication.
    static Rig r;
    return r;
}

void BM_ControllerFrame(benchmark::State &state)
{
    Rig &r = rig();
    if (r.records.size() != kDevices) {
        state.SkipWithError("devices not found");
        return;
    }
    // Zero takes the pause out of the frame time, leaving the cost of the controller and its
    // threads.
    r.setPauseMultiplier(0.0f);
    for (auto _ : state) {
        // The counts must start from zero, or datagrams of the previous frame would satisfy the
        // wait at the end. This and the wait for the cards are inside the timed region.
        r.clear();
        if (!r.waitAccepted()) {
            state.SkipWithError("card threads stalled");
            break;
        }
        r.controller->beginFrame();
        for (const PixelMappingElement &e : qAsConst(r.elements))
            r.controller->writePixels(r.samples, e);
        r.controller->endFrame();
        if (!r.waitReceived(kDevices * kDatagrams)) {
            state.SkipWithError("datagrams lost");
            break;
        }
    }
    // 4 x 8 x 480 gives 15360 pixels per iteration, the same figure as in the bare loop, so the
    // two rates compare directly.
    state.SetItemsProcessed(state.iterations() * kDevices * kStrips * kPixels);
}
// Wall time is used because the sending happens on other threads, which the main thread's CPU time
// would leave out.
BENCHMARK(BM_ControllerFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareLoop(benchmark::State &state)
{
    Rig &r = rig();
    QUdpSocket socket;
    // Kept across iterations, so the buffers get their full size in the first frame and later
    // frames only overwrite them.
    QVector<QByteArray> packets(kDevices * kDatagrams);
    quint32 counter = 0;
    for (auto _ : state) {
        r.clear();
        for (int d = 0; d < kDevices; ++d)
            for (int p = 0; p < kDatagrams; ++p) {
                QByteArray &packet = packets[d * kDatagrams + p];
                // A 4-byte counter, then for each strip one number byte and 480 x 3 colour bytes:
                // 4 + 2 x 1441 = 2886 bytes.
                packet.resize(4 + kPerPacket * (1 + 3 * kPixels));
                auto *out = reinterpret_cast<uchar *>(packet.data());
                qToLittleEndian<quint32>(counter++, out);
                out += 4;
                for (int k = 0; k < kPerPacket; ++k) {
                    // Packet 3 with k = 1 carries strip 7, whose samples start at 3360. Colours go
                    // out as red, blue, green.
                    const int strip = p * kPerPacket + k;
                    *out++ = uchar(strip);
                    const QRgb *s = r.samples.constData() + strip * kPixels;
                    for (int i = 0; i < kPixels; ++i) {
                        *out++ = uchar(qRed(s[i]));
                        *out++ = uchar(qBlue(s[i]));
                        *out++ = uchar(qGreen(s[i]));
                    }
                }
            }
        // Sending starts only after all 16 packets are built.
        for (int d = 0; d < kDevices; ++d)
            for (int p = 0; p < kDatagrams; ++p)
                socket.writeDatagram(packets[d * kDatagrams + p], QHostAddress::LocalHost, r.fakes[size_t(d)]->dataPort());
        if (!r.waitReceived(kDevices * kDatagrams)) {
            state.SkipWithError("datagrams lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kDevices * kStrips * kPixels);
}
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The asked pause is the update period's 2 ms; counters give the mean gap
// kept between two datagrams of one frame of one device.
void BM_PauseKept(benchmark::State &state)
{
    Rig &r = rig();
    if (r.records.size() != kDevices) {
        state.SkipWithError("devices not found");
        return;
    }
    r.setPauseMultiplier(1.0f);
    double gaps = 0;
    int gapCount = 0;
    for (auto _ : state) {
        r.clear();
        if (!r.waitAccepted()) {
            state.SkipWithError("card threads stalled");
            break;
        }
        r.controller->beginFrame();
        for (const PixelMappingElement &e : qAsConst(r.elements))
            r.controller->writePixels(r.samples, e);
        r.controller->endFrame();
        if (!r.waitReceived(kDevices * kDatagrams)) {
            state.SkipWithError("datagrams lost");
            break;
        }
        // Gaps are taken within one device, since the devices send independently. Four datagrams
        // give 3 gaps, so a frame adds 12 and the 50 iterations add 600.
        for (const auto &f : r.fakes) {
            const auto got = f->datagrams();
            for (int i = 1; i < got.size(); ++i) {
                gaps += std::chrono::duration<double, std::milli>(got[i].arrival - got[i - 1].arrival).count();
                ++gapCount;
            }
        }
    }
    // One record stands for all, as every fake announces the same update period. The size check
    // above guarantees that there is a first one.
    state.counters["pause_asked_ms"] = double(r.records.first()->currentDelay.load());
    state.counters["pause_kept_ms"] = gapCount ? gaps / gapCount : 0.0;
}
BENCHMARK(BM_PauseKept)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

} // namespace

int main(int argc, char **argv)
{
    // The platform plug-in is chosen when the application object is constructed, so the variable
    // has to be set before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
