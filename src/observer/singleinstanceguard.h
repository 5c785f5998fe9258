#pragma once
#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

namespace kovra::observer {

// One running watchdog per user: an 8-byte shared memory that the first
// instance creates and holds, guarded by a system semaphore.
class SingleInstanceGuard
{
public:
    explicit SingleInstanceGuard(const QString &name);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard &) = delete;
    SingleInstanceGuard &operator=(const SingleInstanceGuard &) = delete;

    bool isAnotherRunning();
    bool tryToRun();

    // Lower-case hex SHA-1 of the name's and the salt's UTF-8 bytes.
    static QString keyOf(const QString &name, const QString &salt);

private:
    QString m_name;
    QString m_memLockKey;
    QString m_sharedMemKey;
    QSharedMemory m_sharedMem;
    QSystemSemaphore m_memLock;
};

} // namespace kovra::observer
