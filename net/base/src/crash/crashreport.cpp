// The crash report writer. Everything the report needs that is not async-signal-safe to find (program path, user,
// processor count, time-zone offset) is found when the first guard is set up; the report itself formats into a fixed
// buffer and reads memory it cannot trust with process_vm_readv on this process, so a bad address fails the read
// instead of faulting again.
#include "crashreport.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

#include "platform/debugout.h"
#include "platform/module.h"

namespace netcrash {
namespace {

// A fault that is not a signal: an exception nobody caught (reported from the terminate handler).
constexpr int kCppException = -1;

// SignalIndex turns a signal into its position here, and g_Previous uses the same positions, so
// both arrays stay in step when an entry is added or moved.
constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
constexpr int kSignalCount = sizeof(kGuardedSignals) / sizeof(kGuardedSignals[0]);

// Words are 4 bytes, so a dump covers at most 8192 bytes of stack, printed as 256 lines of eight
// words.
constexpr int kMaxStackWords = 2048;
constexpr int kMaxFrames = 64;
// A thread that has used up its stack has no room left for a handler, so the handler runs on this
// one. Large locals in the report code count against it: the writer's buffer alone takes 4096
// bytes.
constexpr size_t kAltStackSize = 64 * 1024;

// Set by the first report and never cleared, so a process writes at most one. A further fault,
// even one raised while the report is being written, finds it set and skips reporting.
std::atomic<int> g_Reported{0};
std::atomic<bool> g_StackDump{true};

// Written once under g_FactsOnce and only read afterwards, which lets a handler use it without a
// lock. The initial values are what the report prints when a lookup fails.
struct Facts {
    char m_ProgramPath[1024] = "Unknown";
    char m_ProgramName[256] = "Unknown";
    char m_ReportPath[1100] = "errorlog.txt";
    char m_User[256] = "Unknown";
    long m_Processors = 1;
    long m_TzOffset = 0;  // seconds east of UTC
};
Facts g_Facts;
std::once_flag g_FactsOnce;
std::once_flag g_InstallOnce;

// The actions that Install replaced. OnSignal hands signals on to them when the faulting thread
// carries no guard.
struct sigaction g_Previous[kSignalCount];
std::terminate_handler g_PreviousTerminate = nullptr;

// Per-thread state shared by the guards, the handlers and the report. A null name means the thread
// is not guarded; a zero m_StackLow or m_StackHigh means the stack bounds are not known.
struct GuardState {
    const char* m_pName = nullptr;
    uintptr_t m_StackLow = 0;
    uintptr_t m_StackHigh = 0;
    void* m_pAltStack = nullptr;
    stack_t m_OldAltStack{};
    // The name of the innermost guard that an exception unwound: an exception leaving a thread's function through a
    // noexcept frame unwinds the guards before std::terminate runs, and the report still names the thread.
    const char* m_pUnwinding = nullptr;
};
thread_local GuardState t_Guard;

// Cuts src to size - 1 bytes and always terminates dst. The size must be at least 1, since size -
// 1 would wrap at 0.
void CopyText(char* dst, size_t size, const char* src) {
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

void FindFacts() {
    const std::string path = plat::ExecutablePath();
    if (!path.empty()) {
        CopyText(g_Facts.m_ProgramPath, sizeof(g_Facts.m_ProgramPath), path.c_str());
        const char* base = strrchr(g_Facts.m_ProgramPath, '/');
        base = base ? base + 1 : g_Facts.m_ProgramPath;
        CopyText(g_Facts.m_ProgramName, sizeof(g_Facts.m_ProgramName), base);
        // Drops the last extension but keeps a name that merely starts with a dot: "server.bin"
        // becomes "server", while ".server" stays whole.
        if (char* dot = strrchr(g_Facts.m_ProgramName, '.'); dot && dot != g_Facts.m_ProgramName) *dot = 0;
    }
    const std::string dir = plat::ExecutableDirectory();
    // The name is joined on without a separator, so the directory text has to end in one. With an
    // empty directory the report goes to errorlog.txt in the working directory.
    CopyText(g_Facts.m_ReportPath, sizeof(g_Facts.m_ReportPath), (dir + "errorlog.txt").c_str());

    char buffer[1024];
    struct passwd pw;
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and then leaves found null, so both are
    // tested before falling back to the USER variable.
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof(buffer), &found) == 0 && found && found->pw_name)
        CopyText(g_Facts.m_User, sizeof(g_Facts.m_User), found->pw_name);
    else if (const char* user = getenv("USER"); user && *user)
        CopyText(g_Facts.m_User, sizeof(g_Facts.m_User), user);

    g_Facts.m_Processors = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; the report then shows one processor.
    if (g_Facts.m_Processors < 1) g_Facts.m_Processors = 1;
    // No tzset(): it re-reads the zone and frees the C library's saved zone name each time, while log lines are
    // being stamped with localtime_r on other threads. localtime_r loads the zone on its first use and only reads
    // it afterwards, so the offset is the one the log's stamps use.
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) g_Facts.m_TzOffset = local.tm_gmtoff;
}

// Reads len bytes at address of this process without faulting. False when any byte cannot be read.
bool SafeRead(uintptr_t address, void* dst, size_t len) {
    struct iovec local = {dst, len};
    struct iovec remote = {reinterpret_cast<void*>(address), len};
    // A range that runs into an unmapped page can give a short count instead of an error.
    // Comparing with len turns a partial read into a failure too.
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

// Formats into a fixed buffer and writes it to the report file in pieces.
class CReportWriter {
public:
    // The descriptor is borrowed: the destructor flushes to it but does not close it, so the
    // writer has to be destroyed before its owner closes fd.
    explicit CReportWriter(int fd) : m_Fd(fd) {}
    ~CReportWriter() { Flush(); }

    CReportWriter& Str(const char* text) {
        if (!text) text = "";
        while (*text) Char(*text++);
        return *this;
    }
    CReportWriter& Char(char c) {
        // Flushing before the store, once the buffer is full, keeps m_Len within the buffer for
        // text of any length.
        if (m_Len == sizeof(m_Buffer)) Flush();
        m_Buffer[m_Len++] = c;
        return *this;
    }
    // Hexadecimal, at least width digits.
    CReportWriter& Hex(uint64_t value, int width, bool upper = false) {
        // Digits are collected from the low end and then printed in reverse. Width pads but never
        // cuts: 0x1a3 with width 4 gives "01a3", and 0x12345 with width 4 still gives "12345".
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char tmp[16];
        int n = 0;
        do {
            tmp[n++] = digits[value & 0xF];
            value >>= 4;
        } while (value != 0 && n < 16);
        for (int i = n; i < width; ++i) Char('0');
        while (n > 0) Char(tmp[--n]);
        return *this;
    }
    CReportWriter& Dec(int64_t value, int width = 0) {
        char tmp[24];
        int n = 0;
        const bool negative = value < 0;
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
        // value would not fit a signed one. The sign is not counted in width: -5 with width 2
        // prints "-05".
        uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (negative) Char('-');
        for (int i = n; i < width; ++i) Char('0');
        while (n > 0) Char(tmp[--n]);
        return *this;
    }
    CReportWriter& Line(const char* text = "") { return Str(text).Str("\r\n"); }

    void Flush() {
        size_t done = 0;
        while (done < m_Len) {
            ssize_t n = write(m_Fd, m_Buffer + done, m_Len - done);
            // A failed write gives up on the rest of the buffer, and m_Len is reset below in
            // either case. The report goes on with a gap instead of looping on a full disk.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        m_Len = 0;
    }

private:
    int m_Fd;
    size_t m_Len = 0;
    char m_Buffer[4096];
};

// month/day/year hour:minute:second in local time, seconds even as a DOS time keeps them.
void WriteDate(CReportWriter& w, time_t utc) {
    // Uses the offset stored by FindFacts, so no time zone function of the C library is called
    // inside a handler. The same offset is applied to file dates from another season.
    int64_t t = static_cast<int64_t>(utc) + g_Facts.m_TzOffset;
    int64_t days = t / 86400;
    int64_t secs = t % 86400;
    // Division rounds toward zero, so times before 1970 need a correction: t = -1 gives days 0 and
    // secs -1, which become day -1 and second 86399.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    // Civil date from days since 1970-01-01.
    int64_t z = days + 719468;
    // Years are counted from 1 March here, which puts the leap day last. For days = 0, z is
    // 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10. That yields day 1, month 1 and year
    // 369 + 1600 + 1 = 1970; the extra 1 moves January and February into the next calendar year.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    w.Dec(month).Char('/').Dec(day).Char('/').Dec(year).Char(' ');
    w.Dec(secs / 3600, 2).Char(':').Dec(secs / 60 % 60, 2).Char(':').Dec((secs % 60) & ~1, 2);
}

// Treats a fault up to 1 MiB below the stack's low end as an overflow, because a large frame can
// step well past the boundary before touching memory. With the low end at 0x7f0000100000,
// addresses 0x7f0000000000 to 0x7f00000fffff count. Unknown bounds give false.
bool IsStackOverflow(uintptr_t faultAddress) {
    const GuardState& g = t_Guard;
    return g.m_StackLow != 0 && faultAddress < g.m_StackLow && faultAddress + (1u << 20) >= g.m_StackLow;
}

// Chooses the wording of the report's first line from the signal and, where it matters, si_code. A
// null info counts as code 0. SIGABRT has no case of its own and takes the default text.
const char* ExceptionName(int signal, const siginfo_t* info) {
    const int code = info ? info->si_code : 0;
    switch (signal) {
        case kCppException:
            return "a C++ Exception";
        case SIGSEGV:
            if (info && IsStackOverflow(reinterpret_cast<uintptr_t>(info->si_addr))) return "a Stack Overflow";
            return "an Access Violation";
        case SIGBUS:
            return code == BUS_ADRALN ? "a Datatype Misalignment" : "an In Page Error";
        case SIGILL:
            return code == ILL_PRVOPC ? "a Privileged Instruction" : "an Illegal Instruction";
        case SIGFPE:
            switch (code) {
                case FPE_INTDIV: return "an Integer Divide by Zero";
                case FPE_INTOVF: return "an Integer Overflow";
                case FPE_FLTDIV: return "a Float Divide by Zero";
                case FPE_FLTOVF: return "a Float Overflow";
                case FPE_FLTUND: return "a Float Underflow";
                case FPE_FLTRES: return "a Float Inexact Result";
                case FPE_FLTINV: return "a Float Invalid Operation";
                case FPE_FLTSUB: return "a Array Bounds Exceeded";
                default: return "Unknown exception type";
            }
        case SIGTRAP:
            return "a Breakpoint";
        default:
            return "Unknown exception type";
    }
}

const char* BaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The loadable segment (numbered from 1) and module of an address, for the call stack's section:offset form.
struct ModuleHit {
    // The address goes in and the rest is filled in by FindSegment. A null m_pPath afterwards
    // means no module holds the address; an empty one is how the loader names the main program.
    uintptr_t m_Address;
    uintptr_t m_Bias = 0;
    int m_Segment = 0;
    const char* m_pPath = nullptr;
};

// Called by dl_iterate_phdr once per loaded module; returning 1 ends the iteration at the first
// hit. Only PT_LOAD headers are counted, so segment numbers differ from program header indexes.
int FindSegment(struct dl_phdr_info* info, size_t, void* data) {
    ModuleHit* hit = static_cast<ModuleHit*>(data);
    int segment = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        ++segment;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (hit->m_Address >= start && hit->m_Address < start + ph.p_memsz) {
            hit->m_Bias = info->dlpi_addr;
            hit->m_Segment = segment;
            hit->m_pPath = info->dlpi_name;
            return 1;
        }
    }
    return 0;
}

struct Frames {
    uintptr_t m_Ip[kMaxFrames];
    uintptr_t m_Cfa[kMaxFrames];
    int m_Count = 0;
};

_Unwind_Reason_Code CollectFrame(struct _Unwind_Context* context, void* data) {
    Frames* frames = static_cast<Frames*>(data);
    // Any reason other than _URC_NO_REASON stops the walk, so a deeper stack, such as runaway
    // recursion, is cut at kMaxFrames.
    if (frames->m_Count >= kMaxFrames) return _URC_END_OF_STACK;
    frames->m_Ip[frames->m_Count] = _Unwind_GetIP(context);
    frames->m_Cfa[frames->m_Count] = _Unwind_GetCFA(context);
    ++frames->m_Count;
    return _URC_NO_REASON;
}

// Prints one entry per frame, from the faulting function outward. When no frame matches faultIp,
// the list starts at index 0 and includes the report's own frames.
void WriteCallStack(CReportWriter& w, uintptr_t faultIp) {
    w.Line("\r\nCall stack:");
    w.Line("Address   Frame     Function            SourceFile");
    Frames frames;
    _Unwind_Backtrace(&CollectFrame, &frames);
    // The walk starts in this handler; the faulting function's frame is the one at the faulting address.
    int first = 0;
    for (int i = 0; i < frames.m_Count; ++i) {
        if (frames.m_Ip[i] == faultIp) {
            first = i;
            break;
        }
    }
    for (int i = first; i < frames.m_Count; ++i) {
        const uintptr_t ip = frames.m_Ip[i];
        if (ip == 0 || frames.m_Cfa[i] == 0) break;
        w.Hex(ip, 16, true).Str("  ").Hex(frames.m_Cfa[i], 16, true).Str("  ");
        ModuleHit hit{ip};
        // A return address points behind its call: look it up by the call's last byte.
        hit.m_Address = i == first ? ip : ip - 1;
        // Without a hit, segment and bias stay 0 and the full address is printed. With bias
        // 0x7f1234560000 and segment 2, ip 0x7f12345671a0 prints as "0002:000071A0".
        dl_iterate_phdr(&FindSegment, &hit);
        const char* path = hit.m_pPath && *hit.m_pPath ? hit.m_pPath : g_Facts.m_ProgramPath;
        if (!hit.m_pPath) path = "Unknown";
        // The module's own address of the instruction, which addr2line takes; no line end, as the fallback form has.
        w.Hex(static_cast<uint64_t>(hit.m_Segment), 4, true).Char(':').Hex(ip - hit.m_Bias, 8, true).Char(' ');
        w.Str(path);
    }
}

// Each ELF image mapped from a file, once, in address order, from /proc/self/maps.
void WriteModuleList(CReportWriter& w) {
    w.Line("\r\n\tModule list: names, addresses, sizes, time stamps and file times:");
    // Static because it is four times the size of the alternate stack. One buffer is enough since
    // g_Reported lets a single report through. Mappings beyond its size are left out.
    static char maps[256 * 1024];
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t len = 0;
    // The kernel hands out this file in pieces, so reading goes on until 0, an error or a full
    // buffer. One byte is kept free for the terminator.
    for (ssize_t n; len < sizeof(maps) - 1 && (n = read(fd, maps + len, sizeof(maps) - 1 - len)) > 0;)
        len += static_cast<size_t>(n);
    close(fd);
    maps[len] = 0;

    const char* listed[512];
    int listedCount = 0;
    // Splits the text in place, so listed paths point into maps. For "7f12a000-7f12b000 r--p
    // 00000000 08:01 99 /lib/x.so", start stops at the dash, the next two spaces enclose the
    // permissions, the offset follows, and the path begins at the first slash.
    for (char* line = maps; line && *line;) {
        char* next = strchr(line, '\n');
        if (next) *next++ = 0;
        unsigned long start = 0, offset = 0;
        char* p = line;
        start = strtoul(p, &p, 16);
        p = strchr(p, ' ');
        const char* path = nullptr;
        if (p) {
            p = strchr(p + 1, ' ');  // behind the permissions
            if (p) offset = strtoul(p + 1, &p, 16);
            path = p ? strchr(p, '/') : nullptr;
        }
        line = next;
        // The ELF header lies at file offset 0, so a module's other mappings are passed over.
        // Anonymous memory and entries such as [stack] have no slash and no path.
        if (!path || offset != 0) continue;
        bool seen = false;
        for (int i = 0; i < listedCount && !seen; ++i) seen = strcmp(listed[i], path) == 0;
        if (seen || listedCount == 512) continue;

        ElfW(Ehdr) eh;
        // Data files can be mapped at offset 0 too, and a mapping may be unreadable; the guarded
        // read and the magic bytes rule out both.
        if (!SafeRead(start, &eh, sizeof(eh)) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) continue;
        listed[listedCount++] = path;

        uint32_t stamp = 0;
        uintptr_t firstLoad = ~uintptr_t{0};
        ElfW(Phdr) phdrs[32];
        const int phnum = eh.e_phnum < 32 ? eh.e_phnum : 32;
        // Headers of another entry size would be misread as an array, so they are skipped and the
        // stamp stays 0. At most 32 headers are looked at.
        if (eh.e_phentsize == sizeof(ElfW(Phdr)) && SafeRead(start + eh.e_phoff, phdrs, phnum * sizeof(ElfW(Phdr)))) {
            for (int i = 0; i < phnum; ++i)
                if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_vaddr < firstLoad) firstLoad = phdrs[i].p_vaddr;
            // The bias turns a p_vaddr into a memory address. A library linked at 0 and mapped at
            // 0x7f12a000 has bias 0x7f12a000; a program linked and mapped at 0x400000 has bias 0.
            const uintptr_t bias = start - (firstLoad & ~uintptr_t{0xFFF});
            for (int i = 0; i < phnum && stamp == 0; ++i) {
                if (phdrs[i].p_type != PT_NOTE) continue;
                unsigned char note[1024];
                const size_t noteLen = phdrs[i].p_filesz < sizeof(note) ? phdrs[i].p_filesz : sizeof(note);
                if (!SafeRead(bias + phdrs[i].p_vaddr, note, noteLen)) continue;
                // Each note is a 12-byte header, a name and a description, the last two padded to
                // 4 bytes. With namesz 4 and descsz 20, a note at 0 has its description at 16 and
                // the next note begins at 36.
                for (size_t at = 0; at + 12 <= noteLen;) {
                    uint32_t namesz, descsz, type;
                    memcpy(&namesz, note + at, 4);
                    memcpy(&descsz, note + at + 4, 4);
                    memcpy(&type, note + at + 8, 4);
                    const size_t desc = at + 12 + ((namesz + 3) & ~3u);
                    if (type == NT_GNU_BUILD_ID && namesz == 4 && desc + 4 <= noteLen &&
                        memcmp(note + at + 12, "GNU", 4) == 0) {
                        // The first four bytes of the build ID, high byte first, serve as the
                        // stamp: ab cd 01 02 prints as abcd0102, matching the start of the ID as
                        // readelf shows it. A module without one prints 00000000.
                        stamp = uint32_t{note[desc]} << 24 | uint32_t{note[desc + 1]} << 16 |
                                uint32_t{note[desc + 2]} << 8 | uint32_t{note[desc + 3]};
                        break;
                    }
                    at = desc + ((descsz + 3) & ~3u);
                }
            }
        }
        struct stat st;
        // A file removed or replaced since it was mapped can fail here; its line then shows 0
        // bytes and no date.
        const bool haveFile = stat(path, &st) == 0;
        w.Str(path).Str(", loaded at 0x").Hex(start, 16).Str(" - ").Dec(haveFile ? st.st_size : 0).Str(" bytes - ");
        w.Hex(stamp, 8);
        if (haveFile) {
            w.Str(" - file date is ");
            WriteDate(w, st.st_mtime);
        }
        w.Line();
    }
}

// Dumps upward from sp, toward the callers' frames. With the dump switched off, the heading is
// still written, so the report keeps its sections.
void WriteStackDump(CReportWriter& w, uintptr_t sp) {
    w.Line("\r\nStack dump:");
    if (!g_StackDump.load()) return;
    const uintptr_t top = t_Guard.m_StackHigh;
    int words = 0;
    // Stops at the top of the thread's stack: 400 bytes left give 100 words, twelve full lines and
    // one of four. A known top at or below sp means sp is not on this stack, and nothing is
    // dumped.
    if (top > sp) {
        const uintptr_t available = (top - sp) / 4;
        words = available < kMaxStackWords ? static_cast<int>(available) : kMaxStackWords;
    } else if (top == 0) {
        words = kMaxStackWords;  // bounds unknown: the reads stop at the first unreadable word
    }
    for (int i = 0; i < words; ++i) {
        const uintptr_t at = sp + static_cast<uintptr_t>(i) * 4;
        uint32_t word;
        if (!SafeRead(at, &word, 4)) {
            // Ends a half-filled line first, so the message starts on a line of its own.
            if (i % 8 != 0) w.Str("\r\n");
            w.Line("Exception encountered during stack dump.");
            return;
        }
        if (i % 8 == 0) w.Hex(at, 16).Str(": ");
        w.Hex(word, 8);
        w.Str((i % 8 == 7 || i == words - 1) ? "\r\n" : " ");
    }
}

// Makes the process die of the signal itself, so its parent sees that signal in the exit status
// and the system's core dump setting still applies.
void EndWithSignal(int signal) {
    struct sigaction dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    // Blocked while this handler runs: delivered, with the default action, as soon as it returns.
    raise(signal);
}

int SignalIndex(int signal) {
    for (int i = 0; i < kSignalCount; ++i)
        if (kGuardedSignals[i] == signal) return i;
    return -1;
}

// Serves every guarded signal of the whole process, including those on threads the library did not
// create. The thread's guard name decides between writing a report and passing the signal on.
void OnSignal(int signal, siginfo_t* info, void* ucontext) {
    const int saved = errno;
    if (const char* name = t_Guard.m_pName) {
        ReportThreadException(signal, info, ucontext, name);
        EndWithSignal(signal);
        errno = saved;
        return;
    }
    // Not a thread of this library: the handler this one replaced decides.
    const int index = SignalIndex(signal);
    const struct sigaction& previous = g_Previous[index < 0 ? 0 : index];
    // SA_SIGINFO tells which of the two handler members is in use; they may share storage, so the
    // other must not be read.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(signal, info, ucontext);
    } else if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
        // An ignored signal is ended like a default one: returning from a real fault would run the
        // same instruction again and fault without end.
        EndWithSignal(signal);
    } else {
        previous.sa_handler(signal);
    }
    // A previous handler may return and let the interrupted code continue, which must find errno
    // as it was.
    errno = saved;
}

// Reports an uncaught exception under the active guard's name, or under the one that unwinding
// left behind. A thread with neither goes straight on to the previous handler.
void OnTerminate() {
    const char* name = t_Guard.m_pName ? t_Guard.m_pName : t_Guard.m_pUnwinding;
    if (name) {
        ucontext_t context;
        // Captures the registers at this point, not at the throw, so the report's registers and
        // code bytes describe this function.
        getcontext(&context);
        ReportThreadException(kCppException, nullptr, &context, name);
    }
    // The previous handler normally aborts. On a thread still guarded, the SIGABRT reaches
    // OnSignal, which finds g_Reported set, adds no second report and ends the process.
    if (g_PreviousTerminate) g_PreviousTerminate();
    abort();
}

void Install() {
    // Comes before the handlers are installed, because FindFacts allocates and looks up the user,
    // which a handler must not do.
    std::call_once(g_FactsOnce, FindFacts);
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_sigaction = &OnSignal;
        // SA_ONSTACK applies only to threads that have set an alternate stack; on others the
        // handler runs on the normal stack.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(kGuardedSignals[i], &action, &g_Previous[i]);
    }
    g_PreviousTerminate = std::set_terminate(&OnTerminate);
}

}  // namespace

// Guards nest: each remembers the name it replaces, and only the one that set up the alternate
// stack takes it down. The name is kept as a pointer, which m_pUnwinding can hold even after the
// guard is gone, so pass a string literal.
CCrashGuard::CCrashGuard(const char* threadName) : m_pPreviousName(t_Guard.m_pName), m_OwnsStack(false) {
    std::call_once(g_InstallOnce, Install);
    GuardState& g = t_Guard;
    if (g.m_pAltStack == nullptr) {
        void* stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // When the mapping or sigaltstack fails, the guard still works, but the handler then has
        // no separate stack to run on after an overflow.
        if (stack != MAP_FAILED) {
            stack_t ss;
            ss.ss_sp = stack;
            ss.ss_size = kAltStackSize;
            ss.ss_flags = 0;
            if (sigaltstack(&ss, &g.m_OldAltStack) == 0) {
                g.m_pAltStack = stack;
                m_OwnsStack = true;
            } else {
                munmap(stack, kAltStackSize);
            }
        }
        pthread_attr_t attr;
        // On failure the bounds stay 0: no fault is then named a stack overflow, and the dump
        // reads on until a word is unreadable.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* low = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &low, &size) == 0) {
                g.m_StackLow = reinterpret_cast<uintptr_t>(low);
                g.m_StackHigh = g.m_StackLow + size;
            }
            pthread_attr_destroy(&attr);
        }
    }
    // Naming the thread is what makes OnSignal report its faults, so it follows the stack setup.
    // Until then, a fault under an outermost guard goes to the previous handler.
    g.m_pName = threadName;
    g.m_pUnwinding = nullptr;
}

CCrashGuard::~CCrashGuard() {
    GuardState& g = t_Guard;
    // Destructors run from the innermost guard outward, so only the first one reached during
    // unwinding records its name.
    if (std::uncaught_exceptions() > 0 && g.m_pUnwinding == nullptr) g.m_pUnwinding = g.m_pName;
    g.m_pName = m_pPreviousName;
    if (m_OwnsStack) {
        // The old alternate stack is put back before the unmapping; otherwise a later signal would
        // be delivered onto memory that is gone.
        sigaltstack(&g.m_OldAltStack, nullptr);
        munmap(g.m_pAltStack, kAltStackSize);
        g.m_pAltStack = nullptr;
        g.m_StackLow = g.m_StackHigh = 0;
    }
}

void SetStackDumpEnabled(bool enabled) {
    g_StackDump.store(enabled);
}

const char* CurrentGuardName() {
    return t_Guard.m_pName;
}

const char* ReportPath() {
    // Lets the path be asked for before any guard exists. The returned text is in static storage
    // and stays valid.
    std::call_once(g_FactsOnce, FindFacts);
    return g_Facts.m_ReportPath;
}

int ReportThreadException(int signal, const siginfo_t* info, const void* ucontext, const char* threadName) {
    if (g_Reported.exchange(1) != 0) return 0;
    std::call_once(g_FactsOnce, FindFacts);
    // Appending keeps earlier reports, and O_SYNC puts each piece on disk before the process ends.
    // If the file cannot be opened, g_Reported stays set and no later attempt is made.
    const int fd = open(g_Facts.m_ReportPath, O_WRONLY | O_APPEND | O_CREAT | O_SYNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        plat::DebugOutput("Error creating exception report");
        return 0;
    }
    // The mode given to open applies only to a newly created file; this also narrows one that
    // already existed.
    fchmod(fd, 0600);

    const ucontext_t* uc = static_cast<const ucontext_t*>(ucontext);
    const greg_t* r = uc ? uc->uc_mcontext.gregs : nullptr;
    auto reg = [r](int index) -> uint64_t { return r ? static_cast<uint64_t>(r[index]) : 0; };
    const uint64_t rip = reg(REG_RIP);
    const uint64_t segments = reg(REG_CSGSFS);
    // One register slot packs the selectors in 16-bit fields, CS lowest, then GS, then FS. A slot
    // of 0x33 gives cs 0x33, gs 0 and fs 0.
    const uint64_t cs = segments & 0xFFFF, gs = (segments >> 16) & 0xFFFF, fs = (segments >> 32) & 0xFFFF;

    {
        // The enclosing block ends the writer's life, and so flushes its last bytes, before
        // close(fd).
        CReportWriter w(fd);
        w.Str("\r\n\r\n\r\n\r\n");

        Dl_info dl;
        const char* module = "Unknown";
        if (rip != 0 && dladdr(reinterpret_cast<void*>(rip), &dl) != 0 && dl.dli_fname && *dl.dli_fname)
            module = BaseName(dl.dli_fname);
        w.Str(g_Facts.m_ProgramName).Str(" caused ").Str(ExceptionName(signal, info)).Str(" in module ").Str(module);
        w.Str(" at ").Hex(cs, 4).Char(':').Hex(rip, 16).Line(".");
        w.Str("Exception handler called in ").Str(threadName).Line(".");
        w.Str("Error occurred at ");
        WriteDate(w, time(nullptr));
        w.Line(".");
        w.Str(g_Facts.m_ProgramPath).Str(", run by ").Str(g_Facts.m_User).Line(".");
        w.Dec(g_Facts.m_Processors).Str(" processor(s), type ").Dec(8664).Line(".");
        struct sysinfo si;
        uint64_t megabytes = 0;
        if (sysinfo(&si) == 0) {
            const uint64_t bytes = static_cast<uint64_t>(si.totalram) * si.mem_unit;
            // Rounds up to whole MiB: one byte less than 1 GiB still prints as 1024.
            megabytes = (bytes + (1u << 20) - 1) >> 20;
        }
        w.Dec(static_cast<int64_t>(megabytes)).Line(" MBytes physical memory.");
        if (signal == SIGSEGV && info && !IsStackOverflow(reinterpret_cast<uintptr_t>(info->si_addr))) {
            // Bit 1 of the x86 page fault error code is set for a write and clear for a read.
            w.Str((reg(REG_ERR) & 2) ? "Write to" : "Read from").Str(" location ");
            w.Hex(reinterpret_cast<uintptr_t>(info->si_addr), 16).Line(" caused an access violation.");
        }

        w.Line().Line("Registers:");
        w.Str("RAX=").Hex(reg(REG_RAX), 16).Str(" CS=").Hex(cs, 4).Str(" RIP=").Hex(rip, 16);
        w.Str(" EFLGS=").Hex(reg(REG_EFL) & 0xFFFFFFFF, 8).Line();
        w.Str("RBX=").Hex(reg(REG_RBX), 16).Str(" SS=").Hex(0, 4).Str(" RSP=").Hex(reg(REG_RSP), 16);
        w.Str(" RBP=").Hex(reg(REG_RBP), 16).Line();
        w.Str("RCX=").Hex(reg(REG_RCX), 16).Str(" DS=").Hex(0, 4).Str(" RSI=").Hex(reg(REG_RSI), 16);
        w.Str(" FS=").Hex(fs, 4).Line();
        w.Str("RDX=").Hex(reg(REG_RDX), 16).Str(" ES=").Hex(0, 4).Str(" RDI=").Hex(reg(REG_RDI), 16);
        w.Str(" GS=").Hex(gs, 4).Line();

        w.Line("Bytes at CS:EIP:");
        for (int i = 0; i < 16; ++i) {
            unsigned char byte;
            if (rip != 0 && SafeRead(rip + i, &byte, 1))
                w.Hex(byte, 2).Char(' ');
            else
                w.Str("?? ");
        }
        WriteStackDump(w, reg(REG_RSP));
        WriteCallStack(w, rip);
        WriteModuleList(w);
    }
    close(fd);
    return 0;
}

}  // namespace netcrash
