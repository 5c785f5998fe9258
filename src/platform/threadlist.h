#pragma once
#include <QList>

namespace kovra::platform {

// Kernel thread ids of this process (from /proc/self/task); empty when unreadable.
QList<qint64> processThreadIds();
// Kernel thread id of the calling thread.
qint64 currentThreadId();

} // namespace kovra::platform
