// The crash report: real faults on guarded threads in death-test children, the report read back by the parent.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crashreport.h"

namespace {

// Volatile makes the compiler load the address at run time, so it cannot fold the bad write away.
// The report must show this value as 0000000000000010.
volatile uintptr_t g_BadAddress = 0x10;
volatile int g_Zero = 0;
// High enough that the stack runs out first: with 512 bytes of pad in each frame, a stack of 8 MiB
// is gone after at most 16384 calls.
volatile int g_NoLimit = 1 << 30;

// extern "C" keeps the symbol name plain and noinline keeps a frame of its own, so that addr2line
// can give back exactly this name.
extern "C" __attribute__((noinline)) void CrashByNullWrite() {
    *reinterpret_cast<volatile int*>(g_BadAddress) = 1;
}

// The undefined-behaviour sanitizer is kept out, so the processor itself meets the zero divisor
// and raises SIGFPE.
extern "C" __attribute__((noinline, no_sanitize("undefined"))) int CrashByDivide() {
    return 7 / g_Zero;
}

__attribute__((noinline)) void CrashByAbort() {
    abort();
}

__attribute__((noinline)) void CrashByThrow() {
    throw std::runtime_error("nobody catches this");
}

// The addition after the recursive call needs pad again, which keeps the call from becoming a jump
// that reuses the frame.
__attribute__((noinline)) int Recurse(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (depth > g_NoLimit) return 0;
    return Recurse(depth + 1) + pad[0];
}

// The faults are deliberate, so the dying child should leave no core file. It is called inside the
// child because the limit applies to the whole process.
void NoCoreDump() {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// Runs fault on a thread guarded under name, in the death-test child.
template <class F>
void OnGuardedThread(const char* name, F fault) {
    NoCoreDump();
    std::thread t([&] {
        netcrash::CCrashGuard guard(name);
        fault();
    });
    t.join();
}

// A file that cannot be opened gives an empty string, so a report that was never written shows up
// as a failed search in the caller.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Report() {
    return ReadFile(netcrash::ReportPath());
}

std::string ProgramName() {
    return "net_base_crashreport_test";
}

// The first call-stack entry's module path and offset, "0001:0000ABCD /path".
bool FirstFrame(const std::string& report, std::string& path, std::string& offset) {
    const size_t at = report.find("Address   Frame     Function            SourceFile\r\n");
    if (at == std::string::npos) return false;
    std::smatch m;
    // The match results point into the searched string, so the tail needs a named variable that
    // outlives them.
    const std::string rest = report.substr(at);
    // Two columns of 16 digits, a section number, then the captured offset and path. The path
    // match is lazy and stops before the next 16-digit address or the line end, so entries that
    // share a line are not joined.
    if (!std::regex_search(rest, m, std::regex("[0-9A-F]{16}  [0-9A-F]{16}  [0-9A-F]{4}:([0-9A-F]+) (/[^\r\n]*?)(?=[0-9A-F]{16}  |\r\n)")))
        return false;
    offset = m[1];
    path = m[2];
    return true;
}

// With -f, addr2line prints the function name on its first line and the source position on the
// next, so one fgets is enough. Empty when the command cannot be run or prints nothing.
std::string FunctionAt(const std::string& path, const std::string& offset) {
    const std::string command = "addr2line -f -C -e '" + path + "' 0x" + offset;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char line[512] = {};
    std::string name = fgets(line, sizeof(line), pipe) ? line : "";
    pclose(pipe);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

class CrashReport : public ::testing::Test {
protected:
    void SetUp() override {
        // The threadsafe style starts the test program again for each death test, and that child
        // runs this set-up and the test body up to its own EXPECT_EXIT.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        unlink(netcrash::ReportPath());
    }
    void TearDown() override { unlink(netcrash::ReportPath()); }
};

TEST_F(CrashReport, NullWriteReportsEverySectionInOrderAndEndsWithTheSignal) {
    EXPECT_EXIT(OnGuardedThread("CMainServer::WorkThread", CrashByNullWrite), ::testing::KilledBySignal(SIGSEGV),
                "");
    const std::string report = Report();
    // Searching backwards from position 0 can match only there, so this is a test for a prefix.
    ASSERT_EQ(report.rfind("\r\n\r\n\r\n\r\n", 0), 0u) << report;
    const std::vector<std::string> sections = {
        ProgramName() + " caused an Access Violation in module " + ProgramName() + " at ",
        "\r\nException handler called in CMainServer::WorkThread.\r\n",
        "Error occurred at ",
        "\r\n" + std::filesystem::canonical("/proc/self/exe").string() + ", run by ",
        " processor(s), type 8664.\r\n",
        " MBytes physical memory.\r\n",
        "Write to location 0000000000000010 caused an access violation.\r\n",
        "\r\nRegisters:\r\nRAX=",
        "\r\nBytes at CS:EIP:\r\n",
        "\r\nStack dump:\r\n",
        "\r\nCall stack:\r\nAddress   Frame     Function            SourceFile\r\n",
        "\r\n\tModule list: names, addresses, sizes, time stamps and file times:\r\n",
    };
    // Each search starts where the last match ended, so a section that is present but out of order
    // counts as missing.
    size_t at = 0;
    for (const std::string& s : sections) {
        const size_t found = report.find(s, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << s << "\n" << report;
        at = found + s.size();
    }
    // The last digit of the seconds must be even: 12:30:06 matches and 12:30:07 does not.
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(Error occurred at \d{1,2}/\d{1,2}/\d{4} \d\d:\d\d:\d[02468]\.)")));
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(RIP=[0-9a-f]{16} EFLGS=[0-9a-f]{8}\r\n)")));
    // The module list names this program with its size and file date.
    EXPECT_TRUE(std::regex_search(report, std::regex("/" + ProgramName() + ", loaded at 0x[0-9a-f]{16} - [1-9][0-9]* bytes - [0-9a-f]{8} - file date is ")));

    struct stat st;
    ASSERT_EQ(stat(netcrash::ReportPath(), &st), 0);
    // The mask drops the file-type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The stack walk starts at the faulting function: addr2line names it from the module offset.
    std::string path, offset;
    ASSERT_TRUE(FirstFrame(report, path, offset)) << report;
    EXPECT_EQ(FunctionAt(path, offset), "CrashByNullWrite");
}

TEST_F(CrashReport, EachFaultKindIsNamed) {
    struct Case {
        const char* m_pName;
        void (*m_Fault)();
        int m_Signal;
        const char* m_pText;
    };
    // Abort and throw both end in SIGABRT, so only the report's text tells them apart. The lambdas
    // capture nothing and so convert to plain function pointers.
    const Case cases[] = {
        {"divide", [] { CrashByDivide(); }, SIGFPE, " caused an Integer Divide by Zero in module "},
        {"abort", CrashByAbort, SIGABRT, " caused Unknown exception type in module "},
        {"throw", CrashByThrow, SIGABRT, " caused a C++ Exception in module "},
#if !defined(__SANITIZE_ADDRESS__)
        {"overflow", [] { Recurse(0); }, SIGSEGV, " caused a Stack Overflow in module "},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pName);
        // Reports are appended to the file, so one left from the previous case would make the
        // count below 2.
        unlink(netcrash::ReportPath());
        EXPECT_EXIT(OnGuardedThread("CMainServer::MainThread", c.m_Fault), ::testing::KilledBySignal(c.m_Signal), "");
        const std::string report = Report();
        EXPECT_NE(report.find(c.m_pText), std::string::npos) << report;
        EXPECT_NE(report.find("Exception handler called in CMainServer::MainThread.\r\n"), std::string::npos);
        // One report only: the abort that ends an uncaught exception writes no second one.
        size_t count = 0;
        for (size_t at = report.find(" caused "); at != std::string::npos; at = report.find(" caused ", at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << report;
        // In lower case these words belong to the detail line about a memory access, which the
        // null write has and these faults must not have.
        EXPECT_EQ(report.find("access violation"), std::string::npos);
    }
    // The divide's first frame is the dividing function.
    unlink(netcrash::ReportPath());
    EXPECT_EXIT(OnGuardedThread("x", [] { CrashByDivide(); }), ::testing::KilledBySignal(SIGFPE), "");
    std::string path, offset;
    ASSERT_TRUE(FirstFrame(Report(), path, offset));
    EXPECT_EQ(FunctionAt(path, offset), "CrashByDivide");
}

TEST_F(CrashReport, AppendsBehindEarlierContentAndReportsOnlyTheFirstFault) {
    {
        // The child passes here too before its fault. Opening truncates the file, so the earlier
        // text stands in it once, not twice.
        std::ofstream out(netcrash::ReportPath(), std::ios::binary);
        out << "earlier report\r\n";
    }
    // Two faults in one process: the second writes nothing.
    EXPECT_EXIT(
        {
            NoCoreDump();
            std::thread first([] {
                netcrash::CCrashGuard guard("first");
                // The report function is called directly with a made-up signal record and no
                // context, so the process lives on to meet a second, real fault.
                siginfo_t info{};
                netcrash::ReportThreadException(SIGILL, &info, nullptr, "first");
            });
            first.join();
            OnGuardedThread("second", CrashByNullWrite);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const std::string report = Report();
    // Five line ends follow the earlier text: one is its own, and four open the new report.
    EXPECT_EQ(report.rfind("earlier report\r\n\r\n\r\n\r\n\r\n" + ProgramName() + " caused an Illegal Instruction", 0),
              0u)
        << report;
    EXPECT_EQ(report.find("second"), std::string::npos);
}

TEST_F(CrashReport, AFaultOnAnUnguardedThreadWritesNothingAndStillEndsTheProcess) {
    // The first thread's guard is gone before the second thread faults, so the fault finds no
    // guard on its thread. The predicate accepts any end except a normal exit with code 0, be it a
    // signal or an error code.
    EXPECT_EXIT(
        {
            NoCoreDump();
            std::thread([] { netcrash::CCrashGuard guard("installs the handlers"); }).join();
            std::thread(CrashByNullWrite).join();
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
    // Set-up removed the file, so its absence shows that the child wrote none.
    EXPECT_NE(access(netcrash::ReportPath(), F_OK), 0);
}

TEST_F(CrashReport, TheStackDumpCanBeSwitchedOffAndNestedGuardsNameTheInnerOne) {
    // The switch is thrown in the child only, so the parent's setting stays as it was for other
    // tests.
    EXPECT_EXIT(
        {
            NoCoreDump();
            netcrash::SetStackDumpEnabled(false);
            std::thread t([] {
                netcrash::CCrashGuard outer("outer");
                {
                    // This guard ends with its block, and the check after it shows that the outer
                    // name is current again.
                    netcrash::CCrashGuard inner("chatser SendMessage");
                }
                EXPECT_STREQ(netcrash::CurrentGuardName(), "outer");
                netcrash::CCrashGuard inner("chatser SendMessage");
                CrashByNullWrite();
            });
            t.join();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const std::string report = Report();
    EXPECT_NE(report.find("Exception handler called in chatser SendMessage.\r\n"), std::string::npos);
    // The heading stays when the dump is off, and the call stack follows after one blank line.
    EXPECT_NE(report.find("\r\nStack dump:\r\n\r\nCall stack:\r\n"), std::string::npos) << report;
    // The guards were made in the child, so the parent's thread has no current name.
    EXPECT_EQ(netcrash::CurrentGuardName(), nullptr);
}

}  // namespace
