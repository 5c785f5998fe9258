#pragma once
#include <QString>
#include <memory>

class QSharedMemory;

namespace kovra::platform {

// A named shared-memory block with its own cross-process lock, over
// QSharedMemory with the same keys. Qt's System V segments outlive a killed
// last user with their old contents; a block that no other live process
// holds is therefore dropped at attach, so the caller creates it afresh
// (zero-filled), as a block that had vanished with its last user.
class SharedBlock
{
public:
    enum Access { ReadOnly, ReadWrite };

    explicit SharedBlock(const QString &key);
    ~SharedBlock();
    SharedBlock(const SharedBlock &) = delete;
    SharedBlock &operator=(const SharedBlock &) = delete;

    QString key() const;
    // False when the block does not exist, or only a dead process held it.
    bool attach(Access access = ReadWrite);
    // A new zero-filled block of `size` bytes, attached.
    bool create(int size, Access access = ReadWrite);
    bool isAttached() const;
    bool detach();
    // Blocking; false when the block has no usable lock.
    bool lock();
    bool unlock();
    void *data();
    const void *constData() const;
    int size() const;
    QString errorString() const;
    // Processes attached to the segment (this one included); -1 when unknown.
    int attachedProcesses() const;
    // Attachments of other processes; -1 when this block is not attached or
    // the count is unknown.
    int othersAttached() const;

private:
    std::unique_ptr<QSharedMemory> m_memory;
    QString m_error;
};

} // namespace kovra::platform
