#include "platform/sharedblock.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSharedMemory>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace kovra::platform {

namespace {

// Qt's System V backend keys the segment by ftok(nativeKey, 'Q').
int segmentAttachments(const QSharedMemory &memory)
{
    const QByteArray path = QFile::encodeName(memory.nativeKey());
    const key_t key = ::ftok(path.constData(), 'Q');
    if (key == -1)
        return -1;
    const int id = ::shmget(key, 0, 0400);
    if (id == -1)
        return -1;
    struct shmid_ds ds;
    if (::shmctl(id, IPC_STAT, &ds) != 0)
        return -1;
    return int(ds.shm_nattch);
}

// This process's own attachments per segment: the segment counts every
// attachment, and one process may hold a block more than once.
// Never destroyed: blocks may go after the statics at exit.
struct OwnCounts
{
    QMutex mutex;
    QHash<QString, int> counts;
};
OwnCounts &own()
{
    static auto *counts = new OwnCounts;
    return *counts;
}

void countOwn(const QSharedMemory &memory, int delta)
{
    QMutexLocker lock(&own().mutex);
    int &n = own().counts[memory.nativeKey()];
    n += delta;
    if (n <= 0)
        own().counts.remove(memory.nativeKey());
}

} // namespace

SharedBlock::SharedBlock(const QString &key) : m_memory(std::make_unique<QSharedMemory>(key)) {}

SharedBlock::~SharedBlock()
{
    detach();
}

QString SharedBlock::key() const
{
    return m_memory->key();
}

bool SharedBlock::attach(Access access)
{
    m_error.clear();
    if (!m_memory->attach(access == ReadOnly ? QSharedMemory::ReadOnly : QSharedMemory::ReadWrite)) {
        m_error = m_memory->errorString();
        return false;
    }
    if (segmentAttachments(*m_memory) == 1) {
        // Left behind by a process that died: detaching the last user removes it.
        m_memory->detach();
        m_error = QStringLiteral("%1: no live process holds the block").arg(m_memory->key());
        return false;
    }
    countOwn(*m_memory, 1);
    return true;
}

bool SharedBlock::create(int size, Access access)
{
    m_error.clear();
    const auto mode = access == ReadOnly ? QSharedMemory::ReadOnly : QSharedMemory::ReadWrite;
    if (m_memory->create(size, mode)) {
        countOwn(*m_memory, 1);
        return true; // new System V segments are zero-filled
    }
    m_error = m_memory->errorString();
    // Another process created it meanwhile.
    if (m_memory->error() == QSharedMemory::AlreadyExists && m_memory->attach(mode)) {
        countOwn(*m_memory, 1);
        m_error.clear();
        return true;
    }
    return false;
}

bool SharedBlock::isAttached() const
{
    return m_memory->isAttached();
}

bool SharedBlock::detach()
{
    if (!m_memory->isAttached() || !m_memory->detach())
        return false;
    countOwn(*m_memory, -1);
    return true;
}

bool SharedBlock::lock()
{
    return m_memory->isAttached() && m_memory->lock();
}

bool SharedBlock::unlock()
{
    return m_memory->unlock();
}

void *SharedBlock::data()
{
    return m_memory->data();
}

const void *SharedBlock::constData() const
{
    return m_memory->constData();
}

int SharedBlock::size() const
{
    return m_memory->size();
}

QString SharedBlock::errorString() const
{
    return m_error.isEmpty() ? m_memory->errorString() : m_error;
}

int SharedBlock::attachedProcesses() const
{
    return m_memory->isAttached() ? segmentAttachments(*m_memory) : -1;
}

int SharedBlock::othersAttached() const
{
    const int all = attachedProcesses();
    if (all < 0)
        return -1;
    QMutexLocker lock(&own().mutex);
    return qMax(0, all - own().counts.value(m_memory->nativeKey()));
}

} // namespace kovra::platform
