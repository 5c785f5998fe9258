/*
 * Builds a text report on the operating system, processor, memory and graphics cards of a Linux
 * machine. The constructor, run once by instance(), collects it and notes the card vendors in
 * file-level flags, which must be stored before enumerateGpus reads them. videoSubsystemText makes
 * the card section alone for a given directory and leaves those flags untouched. A sysfs file that
 * cannot be read counts as empty text or 0, so it does not stop the report.
 */
#include "app/sysinformation.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <cstring>
#include <sys/sysinfo.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kovra {

namespace {

bool nvidiaSeen = false;
bool amdSeen = false;
bool intelSeen = false;
// Shared by the callers of initNvApi, so enumerateGpus and setupNvidiaProfile together log the
// failure once per process.
bool nvApiFailureLogged = false;

// NVAPI has no Linux runtime: initialisation always fails, and says so once.
bool initNvApi()
{
    if (!nvApiFailureLogged) {
        nvApiFailureLogged = true;
        qDebug() << "Cannot NVidia API initialize.";
    }
    return false;
}

// ADL has no Linux runtime either.
bool loadAdlLibrary()
{
    return false;
}

QByteArray readSysFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // sysfs values end in a newline; trimming lets callers compare them with plain words such as
    // "connected".
    return f.readAll().trimmed();
}

// A sysfs number ("0x10de", "4096"); 0 when missing or garbled.
quint64 readSysNumber(const QString &path)
{
    const QByteArray text = readSysFile(path);
    bool ok = false;
    const quint64 value = text.startsWith("0x") ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
    return ok ? value : 0;
}

// Cards whose driver draws in system memory on the CPU.
bool isSoftwareDriver(const QString &driver)
{
    static const char *const software[] = {"simpledrm", "vkms", "vgem", "efifb", "vboxvideo-sw"};
    for (const char *name : software)
        if (driver == QLatin1String(name))
            return true;
    return false;
}

struct VendorFlags
{
    bool nvidia = false;
    bool amd = false;
    bool intel = false;
};

QString listVideoSubsystem(const QString &root, bool *ok, VendorFlags *flags)
{
    const QDir dir(root);
    // Tells only whether the directory exists; one without cards gives true and an empty text.
    if (ok)
        *ok = dir.exists();
    if (!dir.exists())
        return QString();
    // Cards in number order: "card0", "card1", ...; connectors are "cardN-NAME".
    QList<int> cards;
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        if (!entry.startsWith(QLatin1String("card")) || entry.contains(QLatin1Char('-')))
            continue;
        bool numeric = false;
        const int n = entry.mid(4).toInt(&numeric);
        if (numeric)
            cards.append(n);
    }
    // In name order card10 comes before card2; sorting the numbers puts it after.
    std::sort(cards.begin(), cards.end());

    QString text;
    int counter = 0;
    for (int card : cards) {
        // Counted before the software check, so a skipped card still uses a number: with card0 on
        // simpledrm, card1 is listed as 2.
        ++counter;
        const QString name = QStringLiteral("card%1").arg(card);
        const QString device = dir.filePath(name + QStringLiteral("/device"));
        // The last part of the link's target is the driver name, such as amdgpu. Without a link it
        // is empty, and the card is listed by its own name only.
        const QString driver = QFileInfo(device + QStringLiteral("/driver")).symLinkTarget().section(QLatin1Char('/'), -1);
        if (isSoftwareDriver(driver))
            continue;
        const quint64 vendor = readSysNumber(device + QStringLiteral("/vendor"));
        if (flags) {
            flags->nvidia |= vendor == 0x10DE;
            flags->amd |= vendor == 0x1002;
            flags->intel |= vendor == 0x8086;
        }
        const quint64 deviceId = readSysNumber(device + QStringLiteral("/device"));
        const quint64 revision = readSysNumber(device + QStringLiteral("/revision"));
        // Byte counts, shifted by 20 for the report: 8589934592 prints as 8192 MB. A driver
        // without these files gives 0.
        const quint64 vram = readSysNumber(device + QStringLiteral("/mem_info_vram_total"));
        const quint64 gtt = readSysNumber(device + QStringLiteral("/mem_info_gtt_total"));
        const QString description = driver.isEmpty() ? name : QStringLiteral("%1 %2").arg(name, driver);
        // dedSysMem is a fixed 0, as nothing is read for it. The device id is padded to four hex
        // digits, so 0x1f prints as 0x001f.
        text += QStringLiteral("%1) %2 deviceId: 0x%3 revision: %4 dedVidMem: %5 MB, dedSysMem: %6 MB, sharedSysMem: %7 MB\n")
                    .arg(counter)
                    .arg(description)
                    .arg(deviceId, 4, 16, QLatin1Char('0'))
                    .arg(revision)
                    .arg(vram >> 20)
                    .arg(0)
                    .arg(gtt >> 20);

        int output = 0;
        // The dash keeps card1 from claiming the connectors of card10. The prefix is cut off for
        // printing, so card1-HDMI-A-1 appears as HDMI-A-1.
        const QString prefix = name + QLatin1Char('-');
        for (const QString &entry : entries) {
            if (!entry.startsWith(prefix))
                continue;
            const QString connector = dir.filePath(entry);
            if (readSysFile(connector + QStringLiteral("/status")) != "connected")
                continue;
            ++output;
            // The first mode is the preferred one, "1920x1080".
            const QByteArray mode = readSysFile(connector + QStringLiteral("/modes")).split('\n').value(0);
            const QList<QByteArray> size = mode.split('x');
            const int width = size.value(0).toInt();
            const int height = size.value(1).toInt();
            const bool attached = readSysFile(connector + QStringLiteral("/enabled")) == "enabled";
            text += QStringLiteral("   display %1 - %2 position: %3x%4 size: %5x%6 attachedToDesktop:%7\n")
                        .arg(output)
                        .arg(entry.mid(prefix.size()))
                        .arg(0)
                        .arg(0)
                        .arg(width)
                        .arg(height)
                        .arg(attached ? QStringLiteral("yes") : QStringLiteral("no"));
        }
    }
    return text;
}

} // namespace

SysInformation::SysInformation()
{
    // Zeroing raw bytes suits only elements that are plain data; a member such as QString would be
    // corrupted.
    std::memset(adapters, 0, sizeof adapters);
    VendorFlags flags;
    m_report = osLine() + cpuLine() + QStringLiteral("Video sub-system:\n")
               + listVideoSubsystem(QStringLiteral("/sys/class/drm"), nullptr, &flags);
    nvidiaSeen = flags.nvidia;
    amdSeen = flags.amd;
    intelSeen = flags.intel;
    enumerateGpus();
}

SysInformation *SysInformation::instance()
{
    static SysInformation *info = new SysInformation;
    return info;
}

void SysInformation::enumerateGpus()
{
    // Without the vendor runtimes nothing is recorded; the calls stay so that
    // the one-time failure line appears where the vendors' would.
    if (nvidiaSeen)
        initNvApi();
    if (amdSeen)
        loadAdlLibrary();
}

void SysInformation::queryGpuDetails()
{
    // Tries again while no adapter is recorded; the failure line is still not repeated.
    if (adapterCount == 0)
        enumerateGpus();
}

bool SysInformation::setupNvidiaProfile(bool)
{
    return initNvApi();
}

QString SysInformation::osLine()
{
    // The three-argument arg() fills all places in one pass, so a percent sign in the product name
    // is not taken for a marker.
    return QStringLiteral("OS: %1, kernel %2 %3\n")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion());
}

QString SysInformation::cpuBrandString()
{
    // Three leaves of 16 bytes make 48; the extra zero ends the text.
    char brand[49] = {};
#if defined(__x86_64__) || defined(__i386__)
    // Gives 0 where the processor has no extended leaves; the loop then does not run and the name
    // stays empty, as on other architectures.
    const unsigned maxLeaf = __get_cpuid_max(0x80000000u, nullptr);
    for (unsigned leaf = 0x80000002u; leaf <= 0x80000004u && leaf <= maxLeaf; ++leaf) {
        unsigned regs[4] = {};
        __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]);
        // Leaf 0x80000003 lands at offset 16. The registers must stay in the order eax, ebx, ecx,
        // edx for the text to read correctly.
        std::memcpy(brand + (leaf - 0x80000002u) * 16, regs, 16);
    }
#endif
    return QString::fromLatin1(brand, int(strnlen(brand, 48)));
}

QString SysInformation::cpuLine()
{
    struct sysinfo info = {};
    quint64 total = 0;
    // totalram counts units of mem_unit bytes, and widening it before the product avoids overflow
    // where long has 32 bits. 4194304 units of 4096 bytes print as 16384 MB; a failed call prints
    // 0.
    if (sysinfo(&info) == 0)
        total = quint64(info.totalram) * info.mem_unit;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return QStringLiteral("CPU: %1").arg(cpuBrandString()) + QStringLiteral(" cores: %1").arg(cores)
           + QStringLiteral(" sysmem: %1 MB\n").arg(total >> 20);
}

QString SysInformation::videoSubsystemText(const QString &drmRoot, bool *ok)
{
    return listVideoSubsystem(drmRoot, ok, nullptr);
}

} // namespace kovra
