// Test helper: a small program that crashes or hangs on request, with the
// editor's crash reports, stack walker and hang watch in place.
#include "app/crashreport.h"
#include "app/hangwatch.h"
#include "app/logging.h"
#include "app/startupvalues.h"
#include "platform/stackwalker.h"
#include <QCoreApplication>
#include <QVariant>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace crashhelper {

__attribute__((noinline)) void crashHelperFault(int *target)
{
    *target = 42;
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void hangHelperBlock()
{
    for (int i = 0; i < 600; ++i)
        ::usleep(50 * 1000);
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void hangHelperSideThread(std::atomic<bool> *stop)
{
    while (!*stop)
        ::usleep(10 * 1000);
    asm volatile("" ::: "memory");
}

} // namespace crashhelper

using namespace crashhelper;

int main(int argc, char **argv)
{
    // No core files from the tests.
    struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);

    kovra::installCrashReports();
    kovra::stackWalker = new kovra::platform::StackWalker;
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TALVENIR"));
    QCoreApplication::setApplicationName(QStringLiteral("KovraCrashHelper"));
    kovra::startLogging(QStringLiteral("helper_log.txt"));
    kovra::connectCrashReportsToLog();
    QThread::currentThread()->setProperty("log_thread_name", QStringLiteral("Main"));

    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "crash") == 0) {
        volatile int *nowhere = nullptr;
        crashHelperFault(const_cast<int *>(nowhere));
        return 0;
    }
    if (std::strcmp(mode, "fatal") == 0) {
        // Queued but not yet flushed when the fatal message comes.
        qWarning("helper warning before the end");
        qFatal("helper fatal line");
    }
    // "hang": blocked after the activity timer ran; "hangearly": stuck in
    // an event of the main loop before the activity timer ever ran.
    if (std::strcmp(mode, "hang") == 0 || std::strcmp(mode, "hangearly") == 0) {
        const bool early = std::strcmp(mode, "hangearly") == 0;
        std::atomic<bool> stop{false};
        std::thread side(hangHelperSideThread, &stop);
        if (!early)
            kovra::heartbeatCounter = 1;
        // Answers "abort" at once, as a user would after the question.
        kovra::HangWatchThread watch([](const std::atomic<bool> &) { return true; }, 20);
        if (early) {
            QTimer::singleShot(50, [] { hangHelperBlock(); });
            QTimer::singleShot(100, &app, &QCoreApplication::quit);
            app.exec();
        } else {
            hangHelperBlock();
        }
        stop = true;
        side.join();
        return 0;
    }
    // "hangunanswered": the question after a hang is never answered, and
    // the program ends meanwhile: the watch gives up and the end is clean.
    if (std::strcmp(mode, "hangunanswered") == 0) {
        kovra::heartbeatCounter = 1;
        std::atomic<bool> asked{false};
        {
            kovra::HangWatchThread watch(
                [&](const std::atomic<bool> &stop) {
                    asked = true;
                    while (!stop)
                        ::usleep(10 * 1000);
                    return false;
                },
                20);
            while (!asked)
                ::usleep(10 * 1000);
        }
        std::printf("watch ended\n");
        return 0;
    }
    return 3;
}
