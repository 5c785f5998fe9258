#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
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

// This process's resident memory in KiB (VmRSS), -1 when unknown.
inline qint64 residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// This process's threads.
inline int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

} // namespace kovra::test
