#pragma once
#include <memory>
#include <sys/types.h>

namespace kovra::test {

class DisplayReservation;

// An X server of the test process's own, for OpenGL tests (KOVRA_TEST_GL=1)
// unless the display is given (KOVRA_TEST_SHARED_DISPLAY=1). Tests in
// parallel on one display take the input focus from each other (a window
// shown asks for it), so a test that needs an active window or its shortcuts
// would fail at random. Made before the application object; what the test
// starts inherits the display.
class OwnXServer
{
public:
    OwnXServer();
    ~OwnXServer();
    OwnXServer(const OwnXServer &) = delete;
    OwnXServer &operator=(const OwnXServer &) = delete;
    // False when one was needed and could not be started.
    bool ok() const { return m_ok; }

private:
    std::unique_ptr<DisplayReservation> m_display;
    pid_t m_pid = -1;
    bool m_ok = true;
};

} // namespace kovra::test
