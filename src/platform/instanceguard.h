#pragma once
#include <QString>
#include <functional>
#include <memory>

class QLockFile;
class QLocalServer;

namespace kovra::platform {

// True when `key` is 1 to 64 ASCII letters, digits, '-' or '_': agent keys
// name lock files, sockets and shared memory.
bool isValidAgentKey(const QString &key);

// The named single-instance mutex: a lock file "<name>.lock" in the user's
// runtime folder. A lock left by a process that died is taken over.
class InstanceGuard
{
public:
    explicit InstanceGuard(const QString &name);
    ~InstanceGuard();

    // True when this process now holds the name; false when another process does.
    bool tryAcquire();
    void release();
    bool isHeld() const;
    QString lockFilePath() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

// The running instance's side of "bring your window forward": listens on a
// local socket beside the lock and hands on each window id it is sent.
class WindowRaiseListener
{
public:
    WindowRaiseListener(const QString &name, std::function<void(quint64 windowId)> onRaise);
    ~WindowRaiseListener();
    bool listen();

private:
    QString m_path;
    std::function<void(quint64)> m_onRaise;
    QLocalServer *m_server = nullptr;
};

// Asks the instance that holds `name` to bring the window `windowId` to the
// front; false when no instance answered within `timeoutMs`.
bool requestWindowRaise(const QString &name, quint64 windowId, int timeoutMs = 2000);

// Folder of the lock files and sockets (the user's runtime folder).
QString instanceRuntimeFolder();
// Where InstanceGuard keeps the lock of `name`.
QString instanceLockPath(const QString &name);

// The process that holds the lock at `lockPath` (instanceLockPath of a name)
// while it runs, or -1; read from the lock without touching it. A holder
// must have `argument` among its command-line arguments, so a pid taken over
// by another program is none.
qint64 instanceHolder(const QString &lockPath, const QString &argument);

} // namespace kovra::platform
