/*
 * Turns a termination signal into an ordinary call on the event loop and limits how long the close
 * may take. The handler starts an alarm and writes the signal number to a socket pair, whose other
 * end wakes a notifier that calls the request. If the alarm fires first, its handler ends the
 * process.
 */
#include "platform/termsignals.h"
#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kovra::platform {

namespace {

int g_pipe[2] = {-1, -1};
// 0 until the bound starts, then a signal number, or -1 when no signal began it.
std::atomic<int> g_signalled{0};
std::atomic<int> g_logFd{-1};
int g_forcedExitCode = 3;
unsigned g_boundSeconds = 10;

void writeRaw(int fd, const char *text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    // A write may take only part of the text, so the rest is retried; an error gives up.
    while (n > 0) {
        const ssize_t w = ::write(fd, text, n);
        if (w <= 0)
            return;
        text += w;
        n -= size_t(w);
    }
}

void onBoundPassed(int)
{
    const int fd = g_logFd.load();
    if (fd >= 0)
        writeRaw(fd, "The tear-down did not end within its bound: the process ends now.\n");
    ::_exit(g_forcedExitCode);
}

// Async-signal-safe: the pipe's write end, the alarm and atomics only.
void onTerminationSignal(int sig)
{
    if (g_signalled.exchange(sig) != 0)
        return; // the close is under way; the bound covers it
    ::alarm(g_boundSeconds);
    const char c = char(sig);
    // The empty body only consumes the result: if the write fails, the alarm still bounds the
    // process.
    if (::write(g_pipe[0], &c, 1) < 0) {
    }
}

} // namespace

void onTerminationSignals(QCoreApplication *app, std::function<void(int)> request, unsigned boundSeconds,
                          int forcedExitCode)
{
    // A second call changes nothing, as the pair already exists.
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    // Set before the handlers are installed, since they read both values.
    g_boundSeconds = boundSeconds;
    g_forcedExitCode = forcedExitCode;
    auto *notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier, request] {
        char c;
        if (::read(g_pipe[1], &c, 1) <= 0)
            return;
        // One signal starts the close; later ones change nothing.
        notifier->setEnabled(false);
        request(int(static_cast<unsigned char>(c)));
    });

    struct sigaction bound = {};
    bound.sa_handler = onBoundPassed;
    sigemptyset(&bound.sa_mask);
    ::sigaction(SIGALRM, &bound, nullptr);
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

void startTerminationBound()
{
    // Also marks the close as begun, so a later signal neither restarts the alarm nor calls the
    // request.
    if (g_signalled.exchange(-1) == 0)
        ::alarm(g_boundSeconds);
}

void setTerminationLogDescriptor(int fd)
{
    // The descriptor is not duplicated, so it must stay open while set here.
    g_logFd.store(fd);
}

const char *terminationSignalName(int signal)
{
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
    }
}

} // namespace kovra::platform
