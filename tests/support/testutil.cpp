/*
 * Helpers that let a test wait on the event loop, compare bytes as hex, cap file sizes and check a
 * reported CPU name. The size limit and its signal handler are process-wide, so FileSizeLimit
 * saves both and puts them back.
 */
#include "support/testutil.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {
// Test machines have no sound device: GStreamer's automatic audio sink tries
// every backend and, under load, fails the media players' streams. Set before
// main for the test and inherited by the editors it starts.
[[maybe_unused]] const bool kSilentMediaPlayers = qputenv("QT_GSTREAMER_PLAYBIN_AUDIOSINK", "fakesink");
} // namespace

namespace kovra::test {

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // A last look, as the condition may have come true since the loop's check.
        if (timer.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QByteArray fromHex(const char *text)
{
    QByteArray t(text);
    t.replace(' ', QByteArray()).replace('\n', QByteArray());
    return QByteArray::fromHex(t);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &m_old);
    // By default SIGXFSZ ends the process; ignored, it leaves write() to fail with EFBIG.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops; an unprivileged process could not raise a lowered hard limit
    // again.
    const rlimit small{bytes, m_old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
}

QString cpuidBrand()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int regs[12] = {};
    // Each leaf gives 16 bytes: leaf 1 fills regs[4] to regs[7], and three make 48.
    for (unsigned int leaf = 0; leaf < 3; ++leaf)
        if (!__get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2],
                         &regs[leaf * 4 + 3]))
            return QString();
    return QString::fromLatin1(reinterpret_cast<const char *>(regs), int(sizeof regs)).section(QChar(0), 0, 0);
#else
    return QString();
#endif
}

bool isMachineCpuName(const QString &name, const QString &kernelModel)
{
    const QString n = name.simplified();
    return n == kernelModel.simplified() || n == cpuidBrand().simplified();
}

} // namespace kovra::test
