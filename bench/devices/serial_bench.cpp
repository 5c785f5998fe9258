// Serial output over socat pty pairs. (1) A 3000-byte frame from
// writePixels to its last byte at the far end of the pty, against a bare
// write of the same bytes on a pty of its own. (2) The idle send thread's
// CPU per second with 8 ports, against a bare thread that only sleeps 2 ms
// a pass; the process's own idle CPU is measured first, before any port.
// QT_QPA_PLATFORM=offscreen build/bench/serial_bench
#include <QApplication>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <sys/resource.h>
#include <termios.h>
#include <thread>

#include "devices/serial/serialdevicecontroller.h"
#include "devices/serial/serialdeviceholder.h"
#include "devices/serial/serialportdescriptor.h"
#include "devices/serial/serialports.h"
#include "project/project.h"
#include "render/precisetimer.h"
#include "core/workcontext.h"
#include "devices/serialtestsupport.h"

using namespace kovra::test;

namespace {

// Times a serial frame from the controller to the far end of a pty, and measures how much CPU the
// process burns while its ports are idle. The idle runs sample process-wide CPU time around a
// one-second sleep, so each figure includes all threads and is read against the baseline. They are
// registered before the frame benchmarks and run in that order, so the controller rig, built on
// first use, adds nothing to them. The frame runs time themselves by hand, from just before the
// write until readBytes has drained 3000 bytes.
constexpr int kPixels = 1000; // 3000 bytes of RGB

// Counts bytes without looking at their content. The 2-second limit applies to each wait, not to
// the whole read, so a slow but steady stream still succeeds. A timeout, an error or end of file
// gives false. One read may take more than was asked for, and the surplus is dropped.
bool readBytes(int fd, int count)
{
    char chunk[4096];
    int got = 0;
    while (got < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            return false;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        got += int(n);
    }
    return true;
}

// User plus system time of all the process's threads, so work on a send thread is counted although
// the main thread asks.
double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds the process spends per wall second while the main thread sleeps.
double idleCpuPerSecond()
{
    const double cpu = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Divides by the time that really passed, because a sleep can overrun: 0.02 s of CPU over 1.25
    // s of wall time gives 0.016.
    return (processCpuSeconds() - cpu) / (double(wall.nsecsElapsed()) / 1e9);
}

// The process with no serial port: the baseline both others include.
void BM_IdleBaseline(benchmark::State &state)
{
    double perSecond = 0;
    // Each pass overwrites the value, so the counter reports the last of the three.
    for (auto _ : state)
        perSecond = idleCpuPerSecond();
    state.counters["cpu_s_per_s"] = perSecond;
}
BENCHMARK(BM_IdleBaseline)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_IdleSendThreadCpu8Ports(benchmark::State &state)
{
    // Declared in the function so that the pairs outlive the ports, which are released at the end
    // of the body.
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::vector<SerialPortDescriptor *> ports;
    for (int i = 0; i < 8; ++i) {
        ptys.push_back(std::make_unique<PtyPair>());
        if (!ptys.back()->start(false)) {
            state.SkipWithError("socat pty pair");
            return;
        }
        ports.push_back(new SerialPortDescriptor(linkEntry(ptys.back()->a)));
        ports.back()->setData(0, QByteArray(3000, 'x')); // open, then idle
        // Draining the far end shows that the first write has gone through, so the measurement
        // starts with nothing left to send.
        readBytes(ptys.back()->far, 3000);
    }
    double perSecond = 0;
    for (auto _ : state)
        perSecond = idleCpuPerSecond();
    state.counters["cpu_s_per_s"] = perSecond;
    for (SerialPortDescriptor *p : ports)
        p->release();
}
BENCHMARK(BM_IdleSendThreadCpu8Ports)->Iterations(3)->Unit(benchmark::kMillisecond);

// Sleeps by the send thread's own constant, so what the 8-port figure shows beyond this one is the
// cost of the work done between sleeps.
void BM_IdleBareSleepLoopCpu(benchmark::State &state)
{
    std::atomic<bool> run{true};
    std::thread loop([&] {
        while (run)
            kovra::sleepPrecise(SerialSendThread::kPassSleep100ns);
    });
    double perSecond = 0;
    for (auto _ : state)
        perSecond = idleCpuPerSecond();
    state.counters["cpu_s_per_s"] = perSecond;
    // The flag must be cleared before the join, or the loop would never end. The join itself is
    // required, as destroying a std::thread that is still joinable terminates the program.
    run = false;
    loop.join();
}
BENCHMARK(BM_IdleBareSleepLoopCpu)->Iterations(3)->Unit(benchmark::kMillisecond);


// The controller set-up for the frame benchmark: one pty, one fixture of 1000 pixels, and samples
// mapped one to one onto its pixels.
struct Rig
{
    QTemporaryDir home;
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    std::unique_ptr<Project> project;
    std::unique_ptr<SerialDeviceController> controller;
    PtyPair pty;
    PixelMappingElement element;
    QVector<QRgb> samples;

    Rig()
    {
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        // The first holder is used below without a check of its port, so the system's ports are
        // kept off the list and the pty is started before the controller is built.
        SerialPortList::setSystemPortsListed(false);
        if (!pty.start())
            qFatal("socat pty pair");
        project = std::make_unique<Project>(&wc, QString());
        wc.setProject(project.get());
        controller = std::make_unique<SerialDeviceController>(&wc);
        controller->devicesWidget(nullptr);
        SerialDeviceHolder *holder = controller->holders().first();
        Fixture *f = holder->fixtures().first();
        // The pixel count is set before the element is taken from the holder, so the element
        // describes the fixture at its final size.
        f->pixelsBox->setValue(kPixels);
        element = holder->fixtureElement(f->id);
        element.controller = controller.get();
        for (int i = 0; i < kPixels; ++i) {
            element.sampleIndexes << i;
            element.pixelIndexes << i;
            samples << qRgb(i % 256, (i * 7) % 256, (i * 13) % 256);
        }
    }
    ~Rig()
    {
        // Torn down from the user to the used: the controller, then the context's pointer to the
        // project, then the project.
        controller.reset();
        wc.setProject(nullptr);
        project.reset();
    }
};

Rig &rig()
{
    static Rig r;
    return r;
}

void BM_WritePixelsToFarEnd(benchmark::State &state)
{
    Rig &r = rig();
    r.controller->writePixels(r.samples, r.element); // opens the port
    // Takes the opening frame off the pty. Left there, its bytes would be counted as the first
    // timed frame, which would then seem to arrive too early.
    readBytes(r.pty.far, kPixels * 3);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        r.controller->writePixels(r.samples, r.element);
        if (!readBytes(r.pty.far, kPixels * 3))
            state.SkipWithError("frame did not arrive");
        // The clock stops once the far end has read the whole frame, so the time covers the
        // hand-over to the send thread and the pty as well as the call.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_WritePixelsToFarEnd)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_BarePtyWrite(benchmark::State &state)
{
    PtyPair pty;
    if (!pty.start(false)) {
        state.SkipWithError("socat pty pair");
        return;
    }
    // O_NOCTTY keeps the pty from becoming the process's controlling terminal.
    const int fd = ::open(QFile::encodeName(pty.a).constData(), O_WRONLY | O_NOCTTY);
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode switches off the terminal's output processing and echo, so the bytes pass through
    // unchanged and the count at the far end matches the count written.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const QByteArray frame(kPixels * 3, 'x');
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A short write counts as a failure too, since the far end could then never deliver the
        // full 3000 bytes.
        if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size() ||
            !readBytes(pty.far, frame.size()))
            state.SkipWithError("bare write");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(fd);
}
BENCHMARK(BM_BarePtyWrite)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Has to precede the QApplication, which picks its platform plug-in on construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
