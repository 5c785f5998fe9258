#pragma once
#include <QObject>
#include <QString>
#include <cstdint>

namespace kovra {

// One graphics adapter of the vendor table.
struct GpuAdapterRecord
{
    char name[256];
    int32_t vendorKind; // 0 empty, 1 NVIDIA, 2 AMD
    uint64_t handle;
    uint64_t memoryKB;
    double memoryUsedPercent;
    double temperature;
    double load[4]; // graphics core, frame buffer, video engine, bus
};

// The machine the editor runs on: a plain-text report made once, and a table
// of GPUs with live vendor figures. The vendor libraries have no Linux
// runtime, so the table stays empty there.
class SysInformation : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxAdapters = 64;

    static SysInformation *instance();

    QString report() const { return m_report; }
    void queryGpuDetails();
    static bool setupNvidiaProfile(bool forceMaxPower);

    // "OS: ...\n".
    static QString osLine();
    // "CPU: <brand> cores: <n> sysmem: <MB> MB\n".
    static QString cpuLine();
    // The CPUID brand string, untrimmed; empty where CPUID does not exist.
    static QString cpuBrandString();
    // One line per DRM card under `drmRoot` with its connected outputs;
    // `ok` is false when the folder cannot be listed.
    static QString videoSubsystemText(const QString &drmRoot = QStringLiteral("/sys/class/drm"), bool *ok = nullptr);

    int adapterCount = 0;
    GpuAdapterRecord adapters[kMaxAdapters];

private:
    SysInformation();
    void enumerateGpus();

    QString m_report;
};

} // namespace kovra
