/*
 * Checks the system information text and the bug report that contains it. The video listing reads
 * folder trees built in temporary directories after the layout of the kernel's /sys/class/drm, so
 * cards, outputs and drivers can be made up, while the CPU and memory line is compared with /proc
 * on the running machine. The last case zips a small folder and looks for file names and record
 * marks in the raw bytes.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/bugreportform.h"
#include "app/sysinformation.h"
#include "support/testutil.h"

using kovra::BugReportForm;
using kovra::SysInformation;

namespace {

// Writes `text` to root/path, making the folders.
void put(const QString &root, const QString &path, const QByteArray &text)
{
    // absolutePath() drops the file name: for card1-DP-1/modes the folder card1-DP-1 is made
    // first, as opening a file in a missing folder fails.
    const QString full = root + QLatin1Char('/') + path;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Links the card's device/driver to a folder called name, as sysfs does, where the end of the
// link's target names the driver. The device folder must exist already, so a put into it has to
// come first.
void driver(const QString &root, const QString &card, const QString &name)
{
    QDir().mkpath(root + QStringLiteral("/../drivers/") + name);
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/../drivers/") + name, root + QLatin1Char('/') + card + QStringLiteral("/device/driver")));
}

// Gives the trimmed text after the first colon of the first line that starts with key: "MemTotal:
// 16384000 kB" gives "16384000 kB". The result is empty if the file does not open or no line fits.
QString procValue(const QString &file, const QString &key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key.toLatin1()))
            return QString::fromLatin1(line.mid(line.indexOf(':') + 1)).trimmed();
    return QString();
}

} // namespace

// Cards keep their enumeration numbers across a skipped software card;
// connected outputs only; missing or garbled entries read as 0.
TEST(SysInformation, DrmListing)
{
    QTemporaryDir dir;
    // One level or more below the temporary folder, so that the ../drivers used by driver() still
    // lies inside it and is removed with it.
    const QString root = dir.filePath(QStringLiteral("class/drm"));
    // This entry and renderD128 are no cards and must not show up in the listing.
    put(root, QStringLiteral("version"), "drm 1.1.0");
    // The software card prints nothing but uses up number 1, so card1 is listed as "2)".
    put(root, QStringLiteral("card0/device/vendor"), "0x0000\n");
    driver(root, QStringLiteral("card0"), QStringLiteral("simpledrm"));
    put(root, QStringLiteral("card0-Unknown-1/status"), "connected\n");
    put(root, QStringLiteral("card1/device/vendor"), "0x1002\n");
    put(root, QStringLiteral("card1/device/device"), "0x73bf\n");
    put(root, QStringLiteral("card1/device/revision"), "0xc1\n");
    // Bytes, shown as MB: 17163091968 / 1048576 = 16368, and the 4294967296 of the next file give
    // 4096.
    put(root, QStringLiteral("card1/device/mem_info_vram_total"), "17163091968\n");
    put(root, QStringLiteral("card1/device/mem_info_gtt_total"), "4294967296\n");
    driver(root, QStringLiteral("card1"), QStringLiteral("amdgpu"));
    put(root, QStringLiteral("card1-DP-1/status"), "connected\n");
    // The first line is the size that is shown, here 2560x1440.
    put(root, QStringLiteral("card1-DP-1/modes"), "2560x1440\n1920x1080\n");
    put(root, QStringLiteral("card1-DP-1/enabled"), "enabled\n");
    put(root, QStringLiteral("card1-HDMI-A-1/status"), "disconnected\n");
    put(root, QStringLiteral("card1-DP-2/status"), "connected\n");
    put(root, QStringLiteral("card1-DP-2/modes"), "1280x720\n");
    put(root, QStringLiteral("card1-DP-2/enabled"), "disabled\n");
    put(root, QStringLiteral("card10/device/vendor"), "0x8086\n");
    // Not a number, so it reads as 0x0000. The card also has no revision or memory files and its
    // eDP-1 output no modes or enabled file, which gives zeros, 0x0 and "no".
    put(root, QStringLiteral("card10/device/device"), "garbled\n");
    driver(root, QStringLiteral("card10"), QStringLiteral("i915"));
    put(root, QStringLiteral("card10-eDP-1/status"), "connected\n");
    put(root, QStringLiteral("renderD128/dev"), "226:128\n");

    // Starts as false, so the check after the call proves that the call set it.
    bool ok = false;
    // Revision is printed in decimal: 0xc1 is 193. Display numbers start again at 1 for each card,
    // and card10 comes after card1.
    EXPECT_EQ(SysInformation::videoSubsystemText(root, &ok),
              QStringLiteral("2) card1 amdgpu deviceId: 0x73bf revision: 193 dedVidMem: 16368 MB, dedSysMem: 0 MB, "
                             "sharedSysMem: 4096 MB\n"
                             "   display 1 - DP-1 position: 0x0 size: 2560x1440 attachedToDesktop:yes\n"
                             "   display 2 - DP-2 position: 0x0 size: 1280x720 attachedToDesktop:no\n"
                             "3) card10 i915 deviceId: 0x0000 revision: 0 dedVidMem: 0 MB, dedSysMem: 0 MB, "
                             "sharedSysMem: 0 MB\n"
                             "   display 1 - eDP-1 position: 0x0 size: 0x0 attachedToDesktop:no\n"));
    EXPECT_TRUE(ok);

    // Only the software card: the heading and nothing after it.
    QTemporaryDir softOnly;
    const QString soft = softOnly.filePath(QStringLiteral("drm"));
    put(soft, QStringLiteral("card0/device/vendor"), "0x0000\n");
    driver(soft, QStringLiteral("card0"), QStringLiteral("simpledrm"));
    EXPECT_EQ(SysInformation::videoSubsystemText(soft, &ok), QString());
    // An empty listing is not an error: a blank line follows the heading, where a missing folder
    // gives "Error".
    EXPECT_TRUE(BugReportForm::systemText(soft).endsWith(QStringLiteral("\nVideo sub-system:\n\n")));
    // No listing at all: the report says so.
    EXPECT_TRUE(BugReportForm::systemText(dir.filePath(QStringLiteral("none")))
                    .endsWith(QStringLiteral("\nVideo sub-system:\nError\n")));
}

// The CPU and memory figures agree with what the kernel reports.
TEST(SysInformation, CpuLineMatchesProc)
{
    const QString line = SysInformation::cpuLine();
    const QRegularExpression format(QStringLiteral("^CPU: (.*) cores: (\\d+) sysmem: (\\d+) MB\\n$"));
    const QRegularExpressionMatch m = format.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    ASSERT_TRUE(cpuinfo.open(QIODevice::ReadOnly));
    const QByteArray text = cpuinfo.readAll();
    // The search for a newline plus "processor" misses an entry on the very first line, which the
    // second term adds: eight entries from the top of the file count as 7 + 1.
    EXPECT_EQ(m.captured(2).toInt(), text.count("\nprocessor") + (text.startsWith("processor") ? 1 : 0));
    // MemTotal is in kB. section() cuts off the unit and the shift divides by 1024: 16384000 kB
    // gives 16000 MB.
    EXPECT_EQ(m.captured(3).toULongLong(), procValue(QStringLiteral("/proc/meminfo"), QStringLiteral("MemTotal"))
                                                   .section(QLatin1Char(' '), 0, 0)
                                                   .toULongLong()
                                               >> 10);
#if defined(__x86_64__) || defined(__i386__)
    const QString model = procValue(QStringLiteral("/proc/cpuinfo"), QStringLiteral("model name"));
    // Some machines give no model name; the comparison is then left out.
    if (!model.isEmpty())
        EXPECT_TRUE(kovra::test::isMachineCpuName(m.captured(1), model)) << line.toStdString();
#endif
    EXPECT_TRUE(SysInformation::osLine().startsWith(QStringLiteral("OS: ")));
    EXPECT_TRUE(SysInformation::osLine().contains(QSysInfo::kernelVersion()));

    // The report puts the parts together; without vendor runtimes the GPU
    // table stays empty and the driver profile is not written.
    SysInformation *info = SysInformation::instance();
    // The operating system line, the CPU line checked above and the video heading follow each
    // other with nothing between.
    EXPECT_TRUE(info->report().startsWith(SysInformation::osLine() + line + QStringLiteral("Video sub-system:\n")));
    info->queryGpuDetails();
    EXPECT_EQ(info->adapterCount, 0);
    EXPECT_FALSE(SysInformation::setupNvidiaProfile(true));
}

// The archive holds the regular, visible files of the folder.
TEST(BugReportArchive, ZipOfTheDataFolder)
{
    QTemporaryDir dir;
    put(dir.path(), QStringLiteral("kovra2_log.txt"), "log line\n");
    put(dir.path(), QStringLiteral("crash.dmp"), QByteArray(100000, 'x'));
    put(dir.path(), QStringLiteral(".hidden"), "no");
    put(dir.path(), QStringLiteral("sub/inner.txt"), "no");
    const QByteArray zip = BugReportForm::zipFolder(dir.path());
    // The mark of a local file header, so the archive begins with an entry.
    ASSERT_TRUE(zip.startsWith("PK\x03\x04"));
    // A zip stores file names uncompressed, so they can be searched for in the raw bytes; the
    // contents could not.
    EXPECT_TRUE(zip.contains("kovra2_log.txt"));
    EXPECT_TRUE(zip.contains("crash.dmp"));
    EXPECT_FALSE(zip.contains(".hidden"));
    EXPECT_FALSE(zip.contains("inner.txt"));
    // crash.dmp alone has 100000 bytes, so an archive that merely stored it would be over the
    // limit.
    EXPECT_LT(zip.size(), 50000); // deflated
    // An empty folder still gives a valid, empty archive (end record only).
    QTemporaryDir empty;
    EXPECT_EQ(BugReportForm::zipFolder(empty.path()).left(4), QByteArray("PK\x05\x06"));
}
