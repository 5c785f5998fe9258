#include "support/ownxserver.h"
#include "support/xdisplay.h"

#include <QByteArray>
#include <QtGlobal>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovra::test {

namespace {

// The server's pid, or -1.
pid_t startOwnXServer(int display)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The server ends with the test even when the test is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        close(fds[0]);
        if (FILE *null = freopen("/dev/null", "w", stderr))
            (void)null;
        // The number comes back on the pipe once the server takes clients.
        const std::string fd = std::to_string(fds[1]);
        const std::string name = ":" + std::to_string(display);
        execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "+extension",
               "GLX", "+render", "-noreset", "-nolisten", "tcp", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(number));
    // What this test starts runs on the display it is given.
    qputenv("KOVRA_TEST_SHARED_DISPLAY", "1");
    return pid;
}

} // namespace

OwnXServer::OwnXServer()
{
    if (qgetenv("KOVRA_TEST_GL") != "1" || qgetenv("KOVRA_TEST_SHARED_DISPLAY") == "1")
        return;
    m_display = std::make_unique<DisplayReservation>();
    m_pid = m_display->number() >= 0 ? startOwnXServer(m_display->number()) : -1;
    m_ok = m_pid > 0;
    if (!m_ok)
        fprintf(stderr, "Xvfb could not be started\n");
}

OwnXServer::~OwnXServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

} // namespace kovra::test
