#pragma once
#include <QStringList>

namespace kovra::platform {

// Stack traces of this process's threads: glibc's backtrace with demangled
// symbol names. Another thread is walked by a signal handled on that thread.
class StackWalker
{
public:
    StackWalker();
    ~StackWalker();

    // The calling thread's frames, innermost first, without the walker's own.
    QStringList walkCurrentThread() const;
    // Frames of thread `threadId` of this process; false when it did not answer
    // within `timeoutMs` (gone, or signals blocked).
    bool walkThread(qint64 threadId, QStringList *lines, int timeoutMs = 1000) const;

    // "#n 0x... in function+0xoff (module) at file:line" for each return
    // address (the line where debug information is found).
    // `faultAddress` is the one frame that is the faulting instruction itself
    // rather than a return address.
    static QStringList describeFrames(void *const *frames, int count, const void *faultAddress = nullptr);
};

} // namespace kovra::platform
