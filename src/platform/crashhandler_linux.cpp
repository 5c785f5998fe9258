#include "platform/crashhandler.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sched.h>
#include <cerrno>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

namespace kovra::platform {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr int kMaxFrames = 128;
constexpr char kSummaryEnd[] = "\nSTACKTRACE:\n";

char g_folder[1024];
std::atomic<long> g_utcOffset{0};
std::atomic<int> g_logFd{-1};
std::atomic<int> g_entered{0};
void *g_codeBase = nullptr;
alignas(16) char g_altStack[128 * 1024];
void *g_frames[kMaxFrames];

// Fixed-size text builder: no allocation, usable in a signal handler.
struct Text
{
    char buf[4096];
    size_t len = 0;

    void add(const char *s)
    {
        while (*s && len + 1 < sizeof(buf))
            buf[len++] = *s++;
        buf[len] = 0;
    }
    void addDec(unsigned long long v, int width = 0)
    {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = char('0' + v % 10);
            v /= 10;
        } while (v && n < 23);
        while (n < width && n < 23)
            tmp[n++] = '0';
        while (n > 0 && len + 1 < sizeof(buf))
            buf[len++] = tmp[--n];
        buf[len] = 0;
    }
    void addHex(unsigned long long v, int width)
    {
        static const char digits[] = "0123456789ABCDEF";
        char tmp[17];
        int n = 0;
        do {
            tmp[n++] = digits[v & 15];
            v >>= 4;
        } while (v && n < 16);
        while (n < width && n < 16)
            tmp[n++] = '0';
        while (n > 0 && len + 1 < sizeof(buf))
            buf[len++] = tmp[--n];
        buf[len] = 0;
    }
};

void writeAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return;
        p += w;
        n -= size_t(w);
    }
}

const char *exceptionName(int sig, int code)
{
    switch (sig) {
    case SIGSEGV:
        return "EXCEPTION_ACCESS_VIOLATION";
    case SIGBUS:
        return code == BUS_ADRALN ? "EXCEPTION_DATATYPE_MISALIGNMENT" : "EXCEPTION_IN_PAGE_ERROR";
    case SIGILL:
        return code == ILL_PRVOPC || code == ILL_PRVREG ? "EXCEPTION_PRIV_INSTRUCTION" : "EXCEPTION_ILLEGAL_INSTRUCTION";
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case FPE_INTOVF: return "EXCEPTION_INT_OVERFLOW";
        case FPE_FLTDIV: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
        case FPE_FLTOVF: return "EXCEPTION_FLT_OVERFLOW";
        case FPE_FLTUND: return "EXCEPTION_FLT_UNDERFLOW";
        case FPE_FLTRES: return "EXCEPTION_FLT_INEXACT_RESULT";
        case FPE_FLTINV: return "EXCEPTION_FLT_INVALID_OPERATION";
        case FPE_FLTSUB: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        default: return "Unknown exception";
        }
    default:
        return "Unknown exception";
    }
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
    }
}

unsigned long long parseHex(const char *&p)
{
    unsigned long long v = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            v = v * 16 + unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + unsigned(c - 'a' + 10);
        else
            return v;
    }
}

// The mapped file that holds `address`, from /proc/self/maps, read with plain
// system calls; false when the address is in no file mapping.
bool moduleForAddress(unsigned long long address, char *out, size_t outSize)
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[8192];
    size_t have = 0;
    bool found = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf + have, sizeof(buf) - 1 - have);
        if (n <= 0 && have == 0)
            break;
        if (n > 0)
            have += size_t(n);
        buf[have] = 0;
        char *lineEnd = static_cast<char *>(memchr(buf, '\n', have));
        if (!lineEnd) {
            if (n > 0 && have < sizeof(buf) - 1)
                continue;
            lineEnd = buf + have; // last line without a line feed, or an overlong one
        }
        *lineEnd = 0;
        const char *p = buf;
        const unsigned long long start = parseHex(p);
        ++p;
        const unsigned long long end = parseHex(p);
        if (address >= start && address < end) {
            const char *path = strchr(p, '/');
            if (path) {
                size_t i = 0;
                for (; path[i] && i + 1 < outSize; ++i)
                    out[i] = path[i];
                out[i] = 0;
                found = true;
            }
            break;
        }
        const size_t used = size_t(lineEnd - buf) + (lineEnd < buf + have ? 1 : 0);
        memmove(buf, buf + used, have - used);
        have -= used;
        if (n <= 0 && have == 0)
            break;
    }
    ::close(fd);
    return found;
}

// yy-MM-dd_HH-mm-ss of local time, from the offset taken when the handler was set up.
void addTimeStamp(Text &t)
{
    long long s = static_cast<long long>(::time(nullptr)) + g_utcOffset.load();
    long long days = s / 86400;
    long long rest = s % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2);
    t.addDec(static_cast<unsigned long long>(year % 100), 2);
    t.add("-");
    t.addDec(static_cast<unsigned long long>(month), 2);
    t.add("-");
    t.addDec(static_cast<unsigned long long>(day), 2);
    t.add("_");
    t.addDec(static_cast<unsigned long long>(rest / 3600), 2);
    t.add("-");
    t.addDec(static_cast<unsigned long long>(rest / 60 % 60), 2);
    t.add("-");
    t.addDec(static_cast<unsigned long long>(rest % 60), 2);
}

unsigned long long instructionAddress(void *context, siginfo_t *info)
{
#if defined(__x86_64__)
    if (context)
        return static_cast<unsigned long long>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (context)
        return static_cast<unsigned long long>(static_cast<ucontext_t *>(context)->uc_mcontext.pc);
#endif
    return reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr);
}

// What the child copy needs, all prepared before it starts: the copy touches
// nothing that takes a lock or allocates.
struct ChildWork
{
    int reportFd;
    int logFd;
    pid_t parent;
};
ChildWork g_childWork;
char g_symbolizer[1024];
char g_argText[kMaxFrames + 4][24];
char *g_argv[kMaxFrames + 5];
char *g_noEnvironment[] = {nullptr};
alignas(16) char g_childStack[64 * 1024];

// The symbol writer has its own bound; this one covers the copy until its exec.
constexpr unsigned kChildBoundSeconds = 9;
// The crashed process waits this long for the copy, then kills it.
constexpr int kChildWaitMs = 10000;

void onChildAlarm(int)
{
    ::_exit(3);
}

void formatArg(int index, unsigned long long value, bool hexDigits)
{
    Text t;
    if (hexDigits)
        t.addHex(value, 1);
    else
        t.addDec(value);
    memcpy(g_argText[index], t.buf, t.len + 1 < sizeof(g_argText[index]) ? t.len + 1 : sizeof(g_argText[index]));
    g_argText[index][sizeof(g_argText[index]) - 1] = 0;
    g_argv[index] = g_argText[index];
}

// The program name and arguments of the symbol writer for this crash.
void prepareSymbolizerArguments(unsigned long long faultAddress, int frameCount)
{
    g_argv[0] = g_symbolizer;
    formatArg(1, static_cast<unsigned long long>(::getpid()), false);
    formatArg(2, static_cast<unsigned long long>(::syscall(SYS_gettid)), false);
    formatArg(3, faultAddress, true);
    for (int i = 0; i < frameCount; ++i)
        formatArg(4 + i, reinterpret_cast<unsigned long long>(g_frames[i]), true);
    g_argv[4 + frameCount] = nullptr;
}

// The child copy: only async-signal-safe calls. It dies with the crashed
// process, ends itself when its alarm fires, and replaces itself with the
// symbol writer, a fresh program that holds none of the crashed process's locks.
int childMain(void *)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != g_childWork.parent)
        ::_exit(4);
    struct sigaction alarmAction = {};
    alarmAction.sa_handler = onChildAlarm;
    sigemptyset(&alarmAction.sa_mask);
    ::sigaction(SIGALRM, &alarmAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::alarm(kChildBoundSeconds);

    // The report as fd 3 and the log as fd 4, whatever numbers they have here.
    const int report = ::fcntl(g_childWork.reportFd, F_DUPFD, 100);
    const int log = g_childWork.logFd >= 0 ? ::fcntl(g_childWork.logFd, F_DUPFD, 100) : -1;
    if (report < 0)
        ::_exit(5);
    ::dup2(report, 3);
    if (log >= 0)
        ::dup2(log, 4);
    else
        ::close(4);
    ::execve(g_symbolizer, g_argv, g_noEnvironment);
    ::_exit(6);
}

// A copy of the process without glibc's fork handlers, which could block on
// locks the crashed thread holds.
pid_t startChildCopy()
{
    return ::clone(childMain, g_childStack + sizeof(g_childStack), SIGCHLD, nullptr);
}

// Waits for the child up to `timeoutMs`, then kills it; the child is reaped
// in every case. False when it did not end by itself.
bool waitOrKill(pid_t child, int *status, int timeoutMs)
{
    for (int waited = 0;; waited += 10) {
        const pid_t r = ::waitpid(child, status, WNOHANG);
        if (r == child)
            return true;
        if (r < 0 && errno != EINTR) {
            *status = -1;
            return false; // reaped elsewhere: nothing is left to wait for
        }
        if (waited >= timeoutMs)
            break;
        struct timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    ::kill(child, SIGKILL);
    // A killed process ends at once unless it is in uninterruptible sleep; do
    // not wait for ever for that either.
    for (int waited = 0; waited < 2000; waited += 10) {
        const pid_t r = ::waitpid(child, status, WNOHANG);
        if (r == child || (r < 0 && errno != EINTR))
            break;
        struct timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    *status = -1;
    return false;
}

void onFatalSignal(int sig, siginfo_t *info, void *context)
{
    if (g_entered.exchange(1) != 0) {
        // A second fault while reporting: end the process without more work.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    const int frameCount = backtrace(g_frames, kMaxFrames);
    const unsigned long long address = instructionAddress(context, info);
    char module[512];
    if (!moduleForAddress(address, module, sizeof(module)))
        strcpy(module, "Unknown module!");

    Text report;
    report.add("An exception occured which wasnt handled!\nCode: ");
    report.add(exceptionName(sig, info ? info->si_code : 0));
    report.add(" (");
    report.add(signalName(sig));
    report.add(", signal ");
    report.addDec(static_cast<unsigned long long>(sig));
    report.add(")\nAddress: 0x");
    report.addHex(address, 16);
    report.add(" (");
    report.add(module);
    report.add(")\nCodebase: 0x");
    report.addHex(reinterpret_cast<unsigned long long>(g_codeBase), 16);
    report.add("\n\nPlease, send the crash dump via KOVRA 2's feedback form\n(see the main menu 'Help/Feedback...')\n");
    report.add("Process ");
    report.addDec(static_cast<unsigned long long>(::getpid()));
    report.add(", thread ");
    report.addDec(static_cast<unsigned long long>(::syscall(SYS_gettid)));
    report.add("\n");

    int fd = -1;
    Text path;
    if (g_folder[0]) {
        path.add(g_folder);
        path.add("CrashDump_");
        addTimeStamp(path);
        path.add("_");
        path.addDec(static_cast<unsigned long long>(::getpid()));
        path.add(".dmp");
        fd = ::open(path.buf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        const char msg[] = "Cannot create crash dump!!!\n";
        writeAll(2, msg, sizeof(msg) - 1);
        fd = 2;
    }
    writeAll(fd, report.buf, report.len);
    writeAll(fd, kSummaryEnd, sizeof(kSummaryEnd) - 1);
    backtrace_symbols_fd(g_frames, frameCount, fd);

    // Symbol names and source lines need memory and the debug information:
    // a separate program makes them (see childMain).
    int status = -1;
    const int logFd = g_logFd.load();
    g_childWork = {fd, logFd, ::getpid()};
    prepareSymbolizerArguments(address, frameCount);
    const pid_t child = g_symbolizer[0] ? startChildCopy() : -1;
    if (child > 0)
        waitOrKill(child, &status, kChildWaitMs);
    const bool logged = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (logFd >= 0) {
        if (!logged) {
            const char head[] = "UnhandledException!!!\n";
            writeAll(logFd, head, sizeof(head) - 1);
        }
        writeAll(logFd, report.buf, report.len);
        if (!logged) {
            writeAll(logFd, kSummaryEnd, sizeof(kSummaryEnd) - 1);
            backtrace_symbols_fd(g_frames, frameCount, logFd);
        }
    }
    if (fd != 2) {
        ::close(fd);
        // Marks the report for the dialog at the next start.
        path.len -= 4;
        path.buf[path.len] = 0;
        path.add(".pending");
        const int marker = ::open(path.buf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (marker >= 0)
            ::close(marker);
    }

    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
}

void takeUtcOffset()
{
    const time_t now = ::time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    g_utcOffset.store(local.tm_gmtoff);
}

} // namespace

void installCrashHandler()
{
    // Everything the handler needs is prepared here: the unwinder loaded, the
    // time zone known, the alternate stack for stack overflows.
    void *warm[2];
    backtrace(warm, 2);
    takeUtcOffset();
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void *>(&installCrashHandler), &info))
        g_codeBase = info.dli_fbase;
    // The symbol writer lives beside the program.
    char self[sizeof(g_symbolizer)];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0) {
        self[n] = 0;
        if (char *slash = strrchr(self, '/')) {
            slash[1] = 0;
            Text t;
            t.add(self);
            t.add("kovra_crashsymbols");
            if (t.len + 1 < sizeof(g_symbolizer) && ::access(t.buf, X_OK) == 0)
                memcpy(g_symbolizer, t.buf, t.len + 1);
        }
    }

    stack_t stack = {};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof(g_altStack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals)
        ::sigaction(sig, &action, nullptr);
}

void setCrashReportFolder(const QString &folder)
{
    QString dir = QDir::toNativeSeparators(QDir(folder).absolutePath());
    if (!dir.endsWith(QDir::separator()))
        dir += QDir::separator();
    const QByteArray bytes = QFile::encodeName(dir);
    const size_t n = std::min(size_t(bytes.size()), sizeof(g_folder) - 1);
    memcpy(g_folder, bytes.constData(), n);
    g_folder[n] = 0;
    takeUtcOffset();
}

void setCrashLogDescriptor(int fd)
{
    g_logFd.store(fd);
}

QStringList takePendingCrashReports(const QString &folder)
{
    QStringList reports;
    QDir dir(folder);
    const QStringList markers = dir.entryList({QStringLiteral("CrashDump_*.pending")}, QDir::Files, QDir::Name);
    for (const QString &marker : markers) {
        const QString report = dir.filePath(marker.left(marker.size() - int(strlen(".pending"))) + QStringLiteral(".dmp"));
        if (QFileInfo::exists(report))
            reports << report;
        dir.remove(marker);
    }
    return reports;
}

QString crashReportSummary(const QString &reportPath)
{
    QFile file(reportPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray text = file.read(64 * 1024);
    const int end = text.indexOf(kSummaryEnd);
    return QString::fromLocal8Bit(end >= 0 ? text.left(end) : text).trimmed();
}

} // namespace kovra::platform
