// Linked into every program of a ThreadSanitizer build. Qt is not built with
// the checker, so the orderings its own locks and queues make are invisible
// to it and every access guarded by a QMutex or handed over by a queued call
// would show as a race. These definitions take the place of Qt's entry points
// for the calls our code makes (the program's own symbols win over the
// library's), forward to Qt and tell the checker what each call orders.
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <sanitizer/tsan_interface.h>

class QDeadlineTimer;
class QReadWriteLock;
class QWaitCondition;
class QSemaphore;
namespace QtPrivate {
class QSlotObjectBase;
}

namespace {

template <typename Fn> Fn qtEntry(const char *name)
{
    void *f = dlvsym(RTLD_NEXT, name, "Qt_5");
    if (!f)
        f = dlsym(RTLD_NEXT, name);
    if (!f)
        __builtin_trap();
    return reinterpret_cast<Fn>(f);
}

#define KOVRA_REAL(type, name) static const auto real = qtEntry<type>(name)

// Every queued call, posted event and deferred delete our code makes
// releases this; the delivery of any event acquires it.
char g_eventQueue;
// Every connection our code makes releases this; every signal it emits
// acquires it: Qt lets an emission on any thread see a finished connect.
char g_connections;

bool onEventDelivery(void **)
{
    __tsan_acquire(&g_eventQueue);
    return false; // go on delivering
}

const bool g_registered = [] {
    QInternal::registerCallback(QInternal::EventNotifyCallback, onEventDelivery);
    return true;
}();

// The checker gives up when a library that a called_from_lib suppression
// matched is unloaded, as the GL loader unloads Mesa once the last context
// is gone: Mesa's libraries are held for the whole process.
const bool g_mesaHeld = [] {
    bool held = false;
    for (const char *path : {"libGLX_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                             "/usr/lib64/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"})
        held = dlopen(path, RTLD_LAZY | RTLD_NODELETE) || held;
    return held;
}();

} // namespace

extern "C" {

// QMutex, recursive or not: a mutex the checker knows, so it also sees lock
// order inversions.
void kovra_QMutex_lock(void *m) __asm__("_ZN6QMutex4lockEv");
void kovra_QMutex_lock(void *m)
{
    KOVRA_REAL(void (*)(void *), "_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(m, 0);
    real(m);
    __tsan_mutex_post_lock(m, 0, 0);
}

bool kovra_QMutex_tryLock(void *m, int timeout) __asm__("_ZN6QMutex7tryLockEi");
bool kovra_QMutex_tryLock(void *m, int timeout)
{
    KOVRA_REAL(bool (*)(void *, int), "_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
    const bool locked = real(m, timeout);
    __tsan_mutex_post_lock(m, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
    return locked;
}

void kovra_QMutex_unlock(void *m) __asm__("_ZN6QMutex6unlockEv");
void kovra_QMutex_unlock(void *m)
{
    KOVRA_REAL(void (*)(void *), "_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(m, 0);
    real(m);
    __tsan_mutex_post_unlock(m, 0);
}

// A wait gives the mutex up and takes it again inside Qt.
bool kovra_QWaitCondition_waitMs(void *c, void *m, unsigned long ms) __asm__("_ZN14QWaitCondition4waitEP6QMutexm");
bool kovra_QWaitCondition_waitMs(void *c, void *m, unsigned long ms)
{
    KOVRA_REAL(bool (*)(void *, void *, unsigned long), "_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_mutex_pre_unlock(m, 0);
    __tsan_mutex_post_unlock(m, 0);
    const bool woken = real(c, m, ms);
    __tsan_mutex_pre_lock(m, 0);
    __tsan_mutex_post_lock(m, 0, 0);
    __tsan_acquire(c);
    return woken;
}

// QDeadlineTimer is two 64-bit values and a timer type: passed in memory.
struct DeadlineBits
{
    long long t1;
    unsigned t2;
    int type;
};

bool kovra_QWaitCondition_waitDeadline(void *c, void *m, DeadlineBits d)
    __asm__("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
bool kovra_QWaitCondition_waitDeadline(void *c, void *m, DeadlineBits d)
{
    KOVRA_REAL(bool (*)(void *, void *, DeadlineBits), "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_mutex_pre_unlock(m, 0);
    __tsan_mutex_post_unlock(m, 0);
    const bool woken = real(c, m, d);
    __tsan_mutex_pre_lock(m, 0);
    __tsan_mutex_post_lock(m, 0, 0);
    __tsan_acquire(c);
    return woken;
}

bool kovra_QWaitCondition_waitRwMs(void *c, void *l, unsigned long ms)
    __asm__("_ZN14QWaitCondition4waitEP14QReadWriteLockm");
bool kovra_QWaitCondition_waitRwMs(void *c, void *l, unsigned long ms)
{
    KOVRA_REAL(bool (*)(void *, void *, unsigned long), "_ZN14QWaitCondition4waitEP14QReadWriteLockm");
    __tsan_release(l);
    const bool woken = real(c, l, ms);
    __tsan_acquire(l);
    __tsan_acquire(c);
    return woken;
}

bool kovra_QWaitCondition_waitRwDeadline(void *c, void *l, DeadlineBits d)
    __asm__("_ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer");
bool kovra_QWaitCondition_waitRwDeadline(void *c, void *l, DeadlineBits d)
{
    KOVRA_REAL(bool (*)(void *, void *, DeadlineBits), "_ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer");
    __tsan_release(l);
    const bool woken = real(c, l, d);
    __tsan_acquire(l);
    __tsan_acquire(c);
    return woken;
}

void kovra_QWaitCondition_wakeOne(void *c) __asm__("_ZN14QWaitCondition7wakeOneEv");
void kovra_QWaitCondition_wakeOne(void *c)
{
    KOVRA_REAL(void (*)(void *), "_ZN14QWaitCondition7wakeOneEv");
    __tsan_release(c);
    real(c);
}

void kovra_QWaitCondition_wakeAll(void *c) __asm__("_ZN14QWaitCondition7wakeAllEv");
void kovra_QWaitCondition_wakeAll(void *c)
{
    KOVRA_REAL(void (*)(void *), "_ZN14QWaitCondition7wakeAllEv");
    __tsan_release(c);
    real(c);
}

// Read-write locks as plain orderings: a reader's unlock orders later
// writers, a writer's unlock orders everyone after it.
#define KOVRA_RW_LOCK(sym, fn)                                                                                  \
    void fn(void *l) __asm__(sym);                                                                              \
    void fn(void *l)                                                                                            \
    {                                                                                                           \
        KOVRA_REAL(void (*)(void *), sym);                                                                      \
        real(l);                                                                                                \
        __tsan_acquire(l);                                                                                      \
    }
KOVRA_RW_LOCK("_ZN14QReadWriteLock11lockForReadEv", kovra_QReadWriteLock_lockForRead)
KOVRA_RW_LOCK("_ZN14QReadWriteLock12lockForWriteEv", kovra_QReadWriteLock_lockForWrite)

#define KOVRA_RW_TRY(sym, fn)                                                                                   \
    bool fn(void *l) __asm__(sym);                                                                              \
    bool fn(void *l)                                                                                            \
    {                                                                                                           \
        KOVRA_REAL(bool (*)(void *), sym);                                                                      \
        const bool locked = real(l);                                                                            \
        if (locked)                                                                                             \
            __tsan_acquire(l);                                                                                  \
        return locked;                                                                                          \
    }
KOVRA_RW_TRY("_ZN14QReadWriteLock14tryLockForReadEv", kovra_QReadWriteLock_tryLockForRead)
KOVRA_RW_TRY("_ZN14QReadWriteLock15tryLockForWriteEv", kovra_QReadWriteLock_tryLockForWrite)

#define KOVRA_RW_TRY_MS(sym, fn)                                                                                \
    bool fn(void *l, int ms) __asm__(sym);                                                                      \
    bool fn(void *l, int ms)                                                                                    \
    {                                                                                                           \
        KOVRA_REAL(bool (*)(void *, int), sym);                                                                 \
        const bool locked = real(l, ms);                                                                        \
        if (locked)                                                                                             \
            __tsan_acquire(l);                                                                                  \
        return locked;                                                                                          \
    }
KOVRA_RW_TRY_MS("_ZN14QReadWriteLock14tryLockForReadEi", kovra_QReadWriteLock_tryLockForReadMs)
KOVRA_RW_TRY_MS("_ZN14QReadWriteLock15tryLockForWriteEi", kovra_QReadWriteLock_tryLockForWriteMs)

void kovra_QReadWriteLock_unlock(void *l) __asm__("_ZN14QReadWriteLock6unlockEv");
void kovra_QReadWriteLock_unlock(void *l)
{
    KOVRA_REAL(void (*)(void *), "_ZN14QReadWriteLock6unlockEv");
    __tsan_release(l);
    real(l);
}

void kovra_QSemaphore_acquire(void *s, int n) __asm__("_ZN10QSemaphore7acquireEi");
void kovra_QSemaphore_acquire(void *s, int n)
{
    KOVRA_REAL(void (*)(void *, int), "_ZN10QSemaphore7acquireEi");
    real(s, n);
    __tsan_acquire(s);
}

bool kovra_QSemaphore_tryAcquire(void *s, int n) __asm__("_ZN10QSemaphore10tryAcquireEi");
bool kovra_QSemaphore_tryAcquire(void *s, int n)
{
    KOVRA_REAL(bool (*)(void *, int), "_ZN10QSemaphore10tryAcquireEi");
    const bool got = real(s, n);
    if (got)
        __tsan_acquire(s);
    return got;
}

bool kovra_QSemaphore_tryAcquireMs(void *s, int n, int ms) __asm__("_ZN10QSemaphore10tryAcquireEii");
bool kovra_QSemaphore_tryAcquireMs(void *s, int n, int ms)
{
    KOVRA_REAL(bool (*)(void *, int, int), "_ZN10QSemaphore10tryAcquireEii");
    const bool got = real(s, n, ms);
    if (got)
        __tsan_acquire(s);
    return got;
}

void kovra_QSemaphore_release(void *s, int n) __asm__("_ZN10QSemaphore7releaseEi");
void kovra_QSemaphore_release(void *s, int n)
{
    KOVRA_REAL(void (*)(void *, int), "_ZN10QSemaphore7releaseEi");
    __tsan_release(s);
    real(s, n);
}

// Signals (a queued receiver copies the arguments here and reads them on
// its own thread), invocations and posted events.
void kovra_activate(void *sender, const void *meta, int index, void **argv)
    __asm__("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
void kovra_activate(void *sender, const void *meta, int index, void **argv)
{
    KOVRA_REAL(void (*)(void *, const void *, int, void **), "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    __tsan_acquire(&g_connections);
    __tsan_release(&g_eventQueue);
    real(sender, meta, index, argv);
}

void kovra_activateIndex(void *sender, int index, void **argv) __asm__("_ZN11QMetaObject8activateEP7QObjectiPPv");
void kovra_activateIndex(void *sender, int index, void **argv)
{
    KOVRA_REAL(void (*)(void *, int, void **), "_ZN11QMetaObject8activateEP7QObjectiPPv");
    __tsan_acquire(&g_connections);
    __tsan_release(&g_eventQueue);
    real(sender, index, argv);
}

// A functor connection: the functor and what it captured are made before
// the connection is, and read by emissions on other threads.
QMetaObject::Connection kovra_connectImpl(const QObject *sender, void **signal, const QObject *receiver, void **slotPtr,
                                          QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type, const int *types,
                                          const QMetaObject *senderMetaObject)
    __asm__("_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject");
QMetaObject::Connection kovra_connectImpl(const QObject *sender, void **signal, const QObject *receiver, void **slotPtr,
                                          QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type, const int *types,
                                          const QMetaObject *senderMetaObject)
{
    using Fn = QMetaObject::Connection (*)(const QObject *, void **, const QObject *, void **,
                                           QtPrivate::QSlotObjectBase *, Qt::ConnectionType, const int *,
                                           const QMetaObject *);
    KOVRA_REAL(Fn, "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject");
    __tsan_release(&g_connections);
    return real(sender, signal, receiver, slotPtr, slot, type, types, senderMetaObject);
}

bool kovra_invokeMethodImpl(void *object, void *slot, int type, void *ret)
    __asm__("_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
bool kovra_invokeMethodImpl(void *object, void *slot, int type, void *ret)
{
    KOVRA_REAL(bool (*)(void *, void *, int, void *),
               "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    __tsan_release(&g_eventQueue);
    return real(object, slot, type, ret);
}

// QGenericReturnArgument and QGenericArgument are two pointers each.
struct GenericArg
{
    const void *data;
    const char *name;
};

bool kovra_invokeMethod(void *object, const char *member, int type, GenericArg ret, GenericArg a0, GenericArg a1,
                        GenericArg a2, GenericArg a3, GenericArg a4, GenericArg a5, GenericArg a6, GenericArg a7,
                        GenericArg a8, GenericArg a9)
    __asm__("_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16"
            "QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
bool kovra_invokeMethod(void *object, const char *member, int type, GenericArg ret, GenericArg a0, GenericArg a1,
                        GenericArg a2, GenericArg a3, GenericArg a4, GenericArg a5, GenericArg a6, GenericArg a7,
                        GenericArg a8, GenericArg a9)
{
    using Fn = bool (*)(void *, const char *, int, GenericArg, GenericArg, GenericArg, GenericArg, GenericArg,
                        GenericArg, GenericArg, GenericArg, GenericArg, GenericArg, GenericArg);
    KOVRA_REAL(Fn, "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16"
                   "QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    __tsan_release(&g_eventQueue);
    return real(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

void kovra_postEvent(void *receiver, void *event, int priority) __asm__("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
void kovra_postEvent(void *receiver, void *event, int priority)
{
    KOVRA_REAL(void (*)(void *, void *, int), "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(&g_eventQueue);
    real(receiver, event, priority);
}

void kovra_deleteLater(void *object) __asm__("_ZN7QObject11deleteLaterEv");
void kovra_deleteLater(void *object)
{
    KOVRA_REAL(void (*)(void *), "_ZN7QObject11deleteLaterEv");
    __tsan_release(&g_eventQueue);
    real(object);
}

// A thread's end orders whoever waits for it or sees it finished: its
// finished signal runs on the thread itself, before Qt wakes the waiters.
void kovra_QThread_start(QThread *thread, int priority) __asm__("_ZN7QThread5startENS_8PriorityE");
void kovra_QThread_start(QThread *thread, int priority)
{
    KOVRA_REAL(void (*)(QThread *, int), "_ZN7QThread5startENS_8PriorityE");
    if (!thread->property("_kovra_tsan_end").toBool()) {
        thread->setProperty("_kovra_tsan_end", true);
        QObject::connect(thread, &QThread::finished, thread, [thread] { __tsan_release(thread); },
                         Qt::DirectConnection);
    }
    __tsan_release(thread);
    real(thread, priority);
}

bool kovra_QThread_waitMs(QThread *thread, unsigned long ms) __asm__("_ZN7QThread4waitEm");
bool kovra_QThread_waitMs(QThread *thread, unsigned long ms)
{
    KOVRA_REAL(bool (*)(QThread *, unsigned long), "_ZN7QThread4waitEm");
    const bool ended = real(thread, ms);
    if (ended)
        __tsan_acquire(thread);
    return ended;
}

bool kovra_QThread_waitDeadline(QThread *thread, DeadlineBits d) __asm__("_ZN7QThread4waitE14QDeadlineTimer");
bool kovra_QThread_waitDeadline(QThread *thread, DeadlineBits d)
{
    KOVRA_REAL(bool (*)(QThread *, DeadlineBits), "_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(thread, d);
    if (ended)
        __tsan_acquire(thread);
    return ended;
}

// Not running after a start: it ended (or never began, which orders nothing).
bool kovra_QThread_isRunning(const QThread *thread) __asm__("_ZNK7QThread9isRunningEv");
bool kovra_QThread_isRunning(const QThread *thread)
{
    KOVRA_REAL(bool (*)(const QThread *), "_ZNK7QThread9isRunningEv");
    const bool running = real(thread);
    if (!running)
        __tsan_acquire(const_cast<QThread *>(thread));
    return running;
}

bool kovra_QThread_isFinished(const QThread *thread) __asm__("_ZNK7QThread10isFinishedEv");
bool kovra_QThread_isFinished(const QThread *thread)
{
    KOVRA_REAL(bool (*)(const QThread *), "_ZNK7QThread10isFinishedEv");
    const bool ended = real(thread);
    if (ended)
        __tsan_acquire(const_cast<QThread *>(thread));
    return ended;
}

// The checker stops a program when a library named by a called_from_lib
// suppression is unloaded; Mesa's driver goes when the last display closes.
// Every such library loaded once a context is made stays to the end.
static int pinLibrary(struct dl_phdr_info *info, size_t, void *)
{
    static const char *const names[] = {
#include "tsan_pinned_libraries.inc"
    };
    const char *path = info->dlpi_name;
    if (!path || !*path)
        return 0;
    for (const char *name : names)
        if (strstr(path, name)) {
            dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            break;
        }
    return 0;
}

bool kovra_QOpenGLContext_create(void *context) __asm__("_ZN14QOpenGLContext6createEv");
bool kovra_QOpenGLContext_create(void *context)
{
    KOVRA_REAL(bool (*)(void *), "_ZN14QOpenGLContext6createEv");
    const bool made = real(context);
    dl_iterate_phdr(pinLibrary, nullptr);
    return made;
}

// What the checker leaves alone; the list lives in suppressions.txt.
const char *__tsan_default_suppressions()
{
    return
#include "tsan_suppressions.inc"
        ;
}

} // extern "C"
