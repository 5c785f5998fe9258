/*
 * Collects return addresses with backtrace and turns them into text lines with symbol, module and
 * source position. For another thread, the requester publishes a request in a global slot, signals
 * that thread and polls until its handler has filled in the frames. The slot's atomic state
 * decides who owns the frames at each moment, and a mutex admits one requester at a time. Symbol
 * and line lookup happens on the requesting side, outside the handler.
 */
#include "platform/stackwalker.h"
#include "platform/threadlist.h"
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kovra::platform {

namespace {

constexpr int kMaxFrames = 64;

// A function because glibc's SIGRTMIN is a run-time value, not a constant.
int walkSignal()
{
    return SIGRTMIN + 4;
}

// One remote walk at a time: the requester fills `target`, the signalled
// thread fills `frames` and moves the state on.
struct RemoteWalk
{
    std::atomic<int> state{0}; // 0 idle, 1 requested, 2 walking, 3 done
    std::atomic<long> target{0};
    // Plain memory: the handler writes it in state 2 and the requester reads it after seeing 3, so
    // the state orders the accesses.
    void *frames[kMaxFrames];
    int count = 0;
};
RemoteWalk g_walk;
QMutex g_walkLock;

void onWalkSignal(int, siginfo_t *, void *)
{
    // A signal from a walk that was given up can arrive late, when another thread is the target.
    if (static_cast<long>(::syscall(SYS_gettid)) != g_walk.target.load())
        return;
    int expected = 1;
    // Fails when the requester has timed out and set 0; the frames are then not this handler's to
    // write.
    if (!g_walk.state.compare_exchange_strong(expected, 2))
        return;
    g_walk.count = backtrace(g_walk.frames, kMaxFrames);
    g_walk.state.store(3);
}

QString demangle(const char *name)
{
    int status = 0;
    char *out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // Names that are not mangled, such as main, fail here and are returned unchanged.
    if (status != 0 || !out)
        return QString::fromLatin1(name);
    const QString result = QString::fromLatin1(out);
    free(out);
    return result;
}

// Source file and line of code addresses, from the debug information libdw
// finds for the modules mapped right now.
class LineLookup
{
public:
    LineLookup()
    {
        m_callbacks.find_elf = dwfl_linux_proc_find_elf;
        m_callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
        m_callbacks.debuginfo_path = &m_debugInfoPath;
        m_dwfl = dwfl_begin(&m_callbacks);
        if (!m_dwfl)
            return;
        dwfl_report_begin(m_dwfl);
        const bool reported = dwfl_linux_proc_report(m_dwfl, ::getpid()) == 0;
        // The report must be ended even when it failed, so that call comes first. Without a
        // session lineOf returns empty text and traces just lack positions.
        if (dwfl_report_end(m_dwfl, nullptr, nullptr) != 0 || !reported) {
            dwfl_end(m_dwfl);
            m_dwfl = nullptr;
        }
    }
    ~LineLookup()
    {
        if (m_dwfl)
            dwfl_end(m_dwfl);
    }
    // " at file:line" of the call that a return address follows (of the
    // instruction itself when `exact`), or empty.
    QString lineOf(quintptr codeAddress, bool exact) const
    {
        if (!m_dwfl || codeAddress == 0)
            return QString();
        // A return address is the instruction after the call and may belong to the next line or
        // function. One byte less lies inside the call: 0x1005 is looked up as 0x1004.
        const Dwarf_Addr address = exact ? codeAddress : codeAddress - 1;
        Dwfl_Module *module = dwfl_addrmodule(m_dwfl, address);
        Dwfl_Line *line = module ? dwfl_module_getsrc(module, address) : nullptr;
        int lineNumber = 0;
        const char *file = line ? dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr) : nullptr;
        if (!file)
            return QString();
        return QStringLiteral(" at %1:%2").arg(QFileInfo(QString::fromLocal8Bit(file)).fileName()).arg(lineNumber);
    }

private:
    Dwfl_Callbacks m_callbacks = {};
    char *m_debugInfoPath = nullptr;
    Dwfl *m_dwfl = nullptr;
};

} // namespace

StackWalker::StackWalker()
{
    // The first backtrace() loads the unwinder; do it here, not in a signal handler.
    void *warm[2];
    backtrace(warm, 2);
    struct sigaction action = {};
    action.sa_sigaction = onWalkSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(walkSignal(), &action, nullptr);
}

// The handler stays installed for other walkers and late signals; a real-time signal's default
// action would end the process.
StackWalker::~StackWalker() = default;

QStringList StackWalker::describeFrames(void *const *frames, int count, const void *faultAddress)
{
    QStringList lines;
    const LineLookup lookup;
    for (int i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<quintptr>(frames[i]);
        Dl_info info = {};
        QString where = QStringLiteral("??");
        QString module = QStringLiteral("??");
        if (dladdr(frames[i], &info)) {
            if (info.dli_fname)
                module = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
            // Offsets count from the symbol's start: 0x401136 in a function at 0x401130 gives
            // +0x6. Without a symbol, they count from the module's load base.
            if (info.dli_sname) {
                where = demangle(info.dli_sname)
                        + QStringLiteral("+0x%1").arg(address - reinterpret_cast<quintptr>(info.dli_saddr), 0, 16);
            } else if (info.dli_fbase) {
                where = QStringLiteral("+0x%1").arg(address - reinterpret_cast<quintptr>(info.dli_fbase), 0, 16);
            }
        }
        // The last three texts go in through one arg call, so a percent sign in a name is not
        // taken for a placeholder.
        lines << QStringLiteral("#%1 0x%2 in %3 (%4)%5")
                     .arg(i)
                     .arg(address, 16, 16, QLatin1Char('0'))
                     .arg(where, module, lookup.lineOf(address, frames[i] == faultAddress));
    }
    return lines;
}

QStringList StackWalker::walkCurrentThread() const
{
    void *frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // Leave out this function's own frame.
    return describeFrames(frames + 1, count > 1 ? count - 1 : 0);
}

bool StackWalker::walkThread(qint64 threadId, QStringList *lines, int timeoutMs) const
{
    if (threadId == currentThreadId()) {
        *lines = walkCurrentThread();
        return true;
    }
    QMutexLocker lock(&g_walkLock);
    // The state is set last: a handler that sees 1 must find the new target and count.
    g_walk.count = 0;
    g_walk.target.store(static_cast<long>(threadId));
    g_walk.state.store(1);
    if (::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(threadId), walkSignal()) != 0) {
        g_walk.state.store(0);
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int state = g_walk.state.load();
        if (state == 3)
            break;
        // The timeout applies only until the handler starts. In state 2 it is writing the frames,
        // so the wait goes on.
        if (state == 1 && timer.elapsed() > timeoutMs) {
            int expected = 1;
            // If this exchange fails, the handler has just taken the request and the loop waits
            // for its result.
            if (g_walk.state.compare_exchange_strong(expected, 0))
                return false;
        }
        QThread::usleep(200);
    }
    // Skip the signal handler's own frame; the next one is the signal trampoline.
    const int skip = g_walk.count > 1 ? 1 : 0;
    *lines = describeFrames(g_walk.frames + skip, g_walk.count - skip);
    // Freed only after describeFrames has read the shared frames.
    g_walk.state.store(0);
    return true;
}

} // namespace kovra::platform
