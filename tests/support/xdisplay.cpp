#include "support/xdisplay.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <cstring>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kovra::test {

namespace {
// Above the numbers desktops and xvfb-run (99 and up) take.
constexpr int kFirst = 400;
constexpr int kLast = 999;

// A server that outlived the test that reserved its number (killed) still
// answers on its socket file.
bool socketAnswers(int n)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Not blocking: a stopped server's full queue would hold the test.
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return false;
    const bool answers =
        ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 || errno == EAGAIN;
    ::close(s);
    return answers;
}
} // namespace

DisplayReservation::DisplayReservation()
{
    // Start where this process's id points, so parallel tests seldom try
    // the same numbers first.
    const int span = kLast - kFirst + 1;
    const int start = int(getpid() % span);
    for (int i = 0; i < span; ++i) {
        const int n = kFirst + (start + i) % span;
        const std::string lock = "/tmp/.kovra-test-X" + std::to_string(n) + ".lock";
        // Read-only is enough for a lock, and opens a file another user
        // left (with O_CREAT, a sticky /tmp may refuse even that).
        int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        // A server not of the tests may hold it.
        if (::access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0 || socketAnswers(n)) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
        m_number = n;
        return;
    }
    std::fprintf(stderr, "No X display number is free between %d and %d\n", kFirst, kLast);
}

DisplayReservation::~DisplayReservation()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace kovra::test
