// Symbol names and source lines for a crash report. The crashed process's
// copy starts this program instead of working itself: the copy may hold any
// lock the crashed process held (allocator, loader, exit handlers), a fresh
// program holds none.
//
// kovra_crashsymbols PID TID FAULT FRAME...   (addresses in hex)
// fd 3: the report, appended to; fd 4: the log, appended to (may be closed).
// Exit 0 when the symbols are written.
#include <cxxabi.h>
#include <elfutils/libdwfl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/prctl.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kReportFd = 3;
constexpr int kLogFd = 4;
// Debug information of a large program takes a few seconds to read; the
// crashed process waits a little longer than this before it kills us.
constexpr unsigned kOwnBoundSeconds = 8;

void onAlarm(int)
{
    _exit(3);
}

void writeAll(int fd, const std::string &text)
{
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= size_t(n);
    }
}

const char *baseName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

std::string demangled(const char *name)
{
    int status = 0;
    char *out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !out)
        return name;
    std::string result(out);
    std::free(out);
    return result;
}

std::string hex(unsigned long long v, int width = 0)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%0*llx", width, v);
    return buf;
}

// "#n 0x... in function+0xoff (module) at file:line", as the in-process
// stack walker writes its lines.
std::string describe(Dwfl *dwfl, int index, Dwarf_Addr address, bool exact)
{
    const Dwarf_Addr lookup = exact ? address : address - 1;
    std::string where = "??";
    std::string module = "??";
    std::string line;
    Dwfl_Module *mod = dwfl ? dwfl_addrmodule(dwfl, lookup) : nullptr;
    if (mod) {
        Dwarf_Addr start = 0;
        const char *mainFile = nullptr;
        const char *name = dwfl_module_info(mod, nullptr, &start, nullptr, nullptr, nullptr, &mainFile, nullptr);
        if (mainFile)
            module = baseName(mainFile);
        else if (name)
            module = baseName(name);
        GElf_Off offset = 0;
        GElf_Sym symbol;
        const char *symbolName = dwfl_module_addrinfo(mod, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
        if (symbolName)
            where = demangled(symbolName) + "+0x" + hex(offset + (address - lookup));
        else
            where = "+0x" + hex(address - start);
        if (Dwfl_Line *src = dwfl_module_getsrc(mod, lookup)) {
            int lineNumber = 0;
            if (const char *file = dwfl_lineinfo(src, nullptr, &lineNumber, nullptr, nullptr, nullptr))
                line = std::string(" at ") + baseName(file) + ":" + std::to_string(lineNumber);
        }
    }
    return "#" + std::to_string(index) + " 0x" + hex(address, 16) + " in " + where + " (" + module + ")" + line;
}

// One log line as the editor's log writes it: time, thread, level, text.
std::string logLine(unsigned long tid, const char *level, const std::string &text)
{
    struct timeval now = {};
    ::gettimeofday(&now, nullptr);
    struct tm local = {};
    localtime_r(&now.tv_sec, &local);
    char head[64];
    std::snprintf(head, sizeof(head), "%02d:%02d:%02d.%03d 0x%08lX %s: ", local.tm_hour, local.tm_min, local.tm_sec,
                  int(now.tv_usec / 1000), tid, level);
    return head + text + "\n";
}

} // namespace

int main(int argc, char **argv)
{
    struct sigaction action = {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(kOwnBoundSeconds);
    // Nobody waits for us once the crashed process is gone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 4)
        return 2;
    const pid_t pid = pid_t(std::strtol(argv[1], nullptr, 10));
    const unsigned long tid = std::strtoul(argv[2], nullptr, 10);
    const Dwarf_Addr fault = std::strtoull(argv[3], nullptr, 16);
    if (pid <= 0 || ::getppid() != pid)
        return 2;

    char *debugInfoPath = nullptr;
    Dwfl_Callbacks callbacks = {};
    callbacks.find_elf = dwfl_linux_proc_find_elf;
    callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
    callbacks.debuginfo_path = &debugInfoPath;
    Dwfl *dwfl = dwfl_begin(&callbacks);
    if (dwfl) {
        dwfl_report_begin(dwfl);
        const bool reported = dwfl_linux_proc_report(dwfl, pid) == 0;
        if (dwfl_report_end(dwfl, nullptr, nullptr) != 0 || !reported) {
            dwfl_end(dwfl);
            dwfl = nullptr;
        }
    }
    if (!dwfl)
        return 1;

    std::vector<std::string> lines;
    for (int i = 4; i < argc; ++i) {
        const Dwarf_Addr address = std::strtoull(argv[i], nullptr, 16);
        lines.push_back(describe(dwfl, i - 4, address, address == fault));
    }
    dwfl_end(dwfl);

    std::string report = "\nSTACKTRACE (symbols):\n";
    for (const std::string &line : lines)
        report += line + "\n";
    writeAll(kReportFd, report);

    std::string log = logLine(tid, "   ERROR", "UnhandledException!!!") + logLine(tid, "        ", "STACKTRACE:");
    for (const std::string &line : lines)
        log += logLine(tid, "        ", line);
    writeAll(kLogFd, log);
    return 0;
}
