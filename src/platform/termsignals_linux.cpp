#include "platform/termsignals.h"
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kovra::platform {

namespace {

int g_pipe[2] = {-1, -1};

void onTerminationSignal(int sig)
{
    const char c = char(sig);
    // Only the write end is touched here: async-signal-safe.
    if (::write(g_pipe[0], &c, 1) < 0) {
    }
}

} // namespace

void quitOnTerminationSignals(QCoreApplication *app)
{
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app] {
        char c;
        if (::read(g_pipe[1], &c, 1) > 0)
            app->quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

} // namespace kovra::platform
