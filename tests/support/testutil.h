#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/resource.h>

namespace kovra::test {

// Processes events until `done` holds or `timeoutMs` passes; returns done().
bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000);

// Bytes as lower-case hex, for readable golden comparisons.
QString hex(const QByteArray &bytes);
QByteArray fromHex(const char *text);

// The processor's brand string as the CPUID instruction gives it (empty off
// x86). Some hypervisors (Firecracker) give the kernel a model name of their
// own, so /proc/cpuinfo alone cannot check a report of it.
QString cpuidBrand();

// True when a reported CPU name is the kernel's model name or the brand string.
bool isMachineCpuName(const QString &name, const QString &kernelModel);

// While it lives, no file of this process grows past `bytes`: writes fail
// as on a full disk (also for root).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int);
};

} // namespace kovra::test
