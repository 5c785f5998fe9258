#pragma once
#include <QString>
#include <memory>
#include <optional>

namespace kovra::platform {

// The user logged on at the machine's own seat: the desktop a show runs on.
struct ConsoleUser
{
    uint uid = 0;
    uint gid = 0;
    QString name;
    QString home; // from the user database; empty when it has none
};

class ConsoleSessions
{
public:
    virtual ~ConsoleSessions() = default;
    // The user of the active session on "seat0"; none when nobody is logged
    // on there (a login screen is nobody).
    virtual std::optional<ConsoleUser> consoleUser() = 0;
};

// systemd-logind on the system bus, each call bounded in time. Without the
// bus or the service it logs why and answers none.
std::unique_ptr<ConsoleSessions> createLogindSessions();

// The user database's entry for `uid`, as ConsoleUser; none when it has none.
std::optional<ConsoleUser> userOf(uint uid);

// Answers what the test set.
class FakeConsoleSessions : public ConsoleSessions
{
public:
    std::optional<ConsoleUser> consoleUser() override
    {
        ++asked;
        return user;
    }
    std::optional<ConsoleUser> user;
    int asked = 0;
};

// Files made while it lives are made as `uid`/`gid` would make them, with
// that user's rights only (the file-system identity of the calling thread),
// so that a privileged caller cannot be led by a link into writing
// somewhere that user may not. Back to the caller's identity at its end.
class FileAccessAs
{
public:
    FileAccessAs(uint uid, uint gid);
    ~FileAccessAs();
    FileAccessAs(const FileAccessAs &) = delete;
    FileAccessAs &operator=(const FileAccessAs &) = delete;
    bool ok() const { return m_ok; }

private:
    uint m_uid;
    uint m_gid;
    bool m_ok = false;
};

} // namespace kovra::platform
