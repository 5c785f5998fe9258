/*
 * Decides which watchdog is the running one by who holds a shared memory segment; its existence is
 * the sign, and its content is not used. A system semaphore serialises the single steps between
 * processes. The guard object must live as long as the instance, since its destructor gives up the
 * segment.
 */
#include "observer/singleinstanceguard.h"

#include <QCryptographicHash>

namespace kovra::observer {

namespace {
// Releases on every return path of the enclosing scope.
struct SemaphoreHold
{
    explicit SemaphoreHold(QSystemSemaphore &s) : semaphore(s) { semaphore.acquire(); }
    ~SemaphoreHold() { semaphore.release(); }
    QSystemSemaphore &semaphore;
};
} // namespace

QString SingleInstanceGuard::keyOf(const QString &name, const QString &salt)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(name.toUtf8());
    hash.addData(salt.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

SingleInstanceGuard::SingleInstanceGuard(const QString &name)
    : m_name(name)
    , m_memLockKey(keyOf(name, QStringLiteral("_memLockKey")))
    , m_sharedMemKey(keyOf(name, QStringLiteral("_sharedmemKey")))
    , m_sharedMem(m_sharedMemKey)
    , m_memLock(m_memLockKey, 1)
{
    SemaphoreHold hold(m_memLock);
    // The last detach removes a segment that a killed instance left behind.
    QSharedMemory fix(m_sharedMemKey);
    // The segment of a live instance survives this, because that instance is still attached.
    if (fix.attach())
        fix.detach();
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    SemaphoreHold hold(m_memLock);
    if (m_sharedMem.isAttached())
        m_sharedMem.detach();
}

bool SingleInstanceGuard::isAnotherRunning()
{
    if (m_sharedMem.isAttached())
        return false;
    SemaphoreHold hold(m_memLock);
    const bool running = m_sharedMem.attach();
    if (running)
        m_sharedMem.detach();
    return running;
}

bool SingleInstanceGuard::tryToRun()
{
    // Two instances may both pass this test; create then fails for the later one, as the key
    // already exists.
    if (isAnotherRunning())
        return false;
    bool created;
    {
        // The inner scope frees the semaphore before the failure path takes it again. With a count
        // of 1, a nested hold would block on itself.
        SemaphoreHold hold(m_memLock);
        created = m_sharedMem.create(8, QSharedMemory::ReadWrite);
    }
    if (!created) {
        SemaphoreHold hold(m_memLock);
        if (m_sharedMem.isAttached())
            m_sharedMem.detach();
        return false;
    }
    return true;
}

} // namespace kovra::observer
