// One frame of the DMX controller: writePixels and endFrame for 64 universes
// of 170 RGB pixels with correction on, against a bare loop of three table
// lookups per pixel into the same buffers.
// QT_QPA_PLATFORM=offscreen build/bench/dmx_bench
#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

#include "devices/dmx/dmxdevicebase.h"
#include "devices/dmx/dmxdevicecontroller.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "devices/dmx/usbdevicesmanager.h"
#include "platform/ftdidriver.h"
#include "platform/usbbus.h"
#include "project/project.h"
#include "core/workcontext.h"

namespace {

// Times a whole controller frame, and beside it the least work that fills the same buffers. Both
// benchmarks share one Rig, built when rig() is first called, so the QApplication in main must
// exist by then. Each universe has a holder and a sink device of its own, while all of them draw
// on one long array of samples. Both loops end in a copy to the sink and report pixels, so their
// rates compare directly.
constexpr int kUniverses = 64;
constexpr int kPixels = 170;

// Takes each universe as a real interface would: one copy of its channels.
class SinkDevice : public DMXDeviceBase
{
public:
    explicit SinkDevice(WorkContext *wc) : DMXDeviceBase(wc) { m_typeId = 250; }
    QWidget *settingsWidget(QWidget *) override { return nullptr; }
    // Start and length must stay within the 512 bytes of out; nothing is checked here.
    void write(int start, const char *data, int length) override { memcpy(out + start, data, size_t(length)); }
    QString typeName() override { return QStringLiteral("Sink"); }
    QString title() override { return typeName(); }
    char out[512];
};

// Owns everything a frame needs. The holders get plain pointers to the sink devices, so the
// destructor resets the controller first, while the devices still exist, and only then the project
// and the USB manager.
struct Rig
{
    QTemporaryDir home;
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    std::unique_ptr<Project> project;
    std::unique_ptr<DMXDeviceController> controller;
    std::vector<std::unique_ptr<SinkDevice>> devices;
    QList<PixelMappingElement> elements;
    QVector<QRgb> samples;

    Rig()
    {
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        // The fake bus and driver stand in for USB hardware, and are in place before the
        // controller is made.
        UsbDevicesManager::setInstance(std::make_unique<UsbDevicesManager>(
            std::make_unique<kovra::platform::FakeUsbBus>(), std::make_shared<kovra::platform::FakeFtdiDriver>()));
        project = std::make_unique<Project>(&wc, QString());
        wc.setProject(project.get());
        controller = std::make_unique<DMXDeviceController>(&wc);
        controller->devicesWidget(nullptr);
        for (int u = 0; u < kUniverses; ++u) {
            devices.push_back(std::make_unique<SinkDevice>(&wc));
            auto *holder = new DMXDeviceHolder(&wc, devices.back().get());
            controller->addDevice(holder);
            holder->setGammaValue(2, 2.2); // correction on: gamma 2.2
            PixelMappingElement e = holder->fixtureElement(holder->fixtures().firstKey());
            e.controller = controller.get();
            for (int i = 0; i < kPixels; ++i) {
                // Samples are numbered across all universes but pixels within one: pixel 5 of
                // universe 2 takes sample 2 * 170 + 5 = 345.
                e.sampleIndexes << u * kPixels + i;
                e.pixelIndexes << i;
            }
            elements << e;
        }
        for (int i = 0; i < kUniverses * kPixels; ++i)
            samples << qRgb(i % 256, (i * 7) % 256, (i * 13) % 256);
    }
    ~Rig()
    {
        controller.reset();
        wc.setProject(nullptr);
        project.reset();
        UsbDevicesManager::setInstance(nullptr);
    }
};

Rig &rig()
{
    static Rig r;
    return r;
}

void BM_ControllerFrame(benchmark::State &state)
{
    Rig &r = rig();
    for (auto _ : state) {
        // A frame is one beginFrame, a writePixels for each universe and one endFrame, and all
        // three are timed.
        r.controller->beginFrame();
        for (const PixelMappingElement &e : qAsConst(r.elements))
            r.controller->writePixels(r.samples, e);
        r.controller->endFrame();
        benchmark::DoNotOptimize(r.devices.front()->out[0]);
    }
    state.SetItemsProcessed(state.iterations() * kUniverses * kPixels);
}
BENCHMARK(BM_ControllerFrame)->Unit(benchmark::kMicrosecond);

void BM_BareLookups(benchmark::State &state)
{
    Rig &r = rig();
    CorrectionTable gamma;
    gamma.setGamma(2.2);
    // The gamma curve is copied to a plain array before the loop, so the timed part makes no calls
    // into CorrectionTable.
    quint8 table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = gamma.at(i);
    // Index u is used for both the holders and the devices, which relies on holders() giving them
    // in the order the Rig added them.
    QList<DMXDeviceHolder *> holders = r.controller->holders();
    for (auto _ : state) {
        for (int u = 0; u < kUniverses; ++u) {
            auto *buffer = reinterpret_cast<quint8 *>(holders[u]->buffer().data());
            const QRgb *s = r.samples.constData() + u * kPixels;
            // The 170 pixels fill bytes 0 to 509. The last two of the 512 are left as they are,
            // but are copied with the rest.
            for (int i = 0; i < kPixels; ++i) {
                buffer[3 * i] = table[qRed(s[i])];
                buffer[3 * i + 1] = table[qGreen(s[i])];
                buffer[3 * i + 2] = table[qBlue(s[i])];
            }
            memcpy(r.devices[size_t(u)]->out, buffer, 512);
        }
        benchmark::DoNotOptimize(r.devices.front()->out[0]);
    }
    // One iteration is a full frame of 64 * 170 = 10880 pixels.
    state.SetItemsProcessed(state.iterations() * kUniverses * kPixels);
}
BENCHMARK(BM_BareLookups)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
