#pragma once
#include <QString>
#include <memory>

namespace kovra::platform {

// Keeps the machine and its display from idling (screen saver, blanking,
// suspend) while the editor runs a show.
class KeepAwake
{
public:
    virtual ~KeepAwake() = default;
    // The first request that succeeds holds until the object is destroyed;
    // later ones only make sure the hold still stands.
    virtual void requestKeepAwake() = 0;
};

// The desktop's org.freedesktop.ScreenSaver inhibit on the session bus.
// Without that service it says so once in the log and holds nothing.
std::unique_ptr<KeepAwake> createSystemKeepAwake(const QString &applicationName);

// Records the requests instead of making them.
class FakeKeepAwake : public KeepAwake
{
public:
    void requestKeepAwake() override;
    int requests = 0;
};

} // namespace kovra::platform
