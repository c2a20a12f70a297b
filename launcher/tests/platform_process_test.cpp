// The launcher's process services: Windows command-line rules, spawning, the pidfd hand-over wait, the process
// check and the single-instance lock.
#include "launcher/platform_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/module.h"
#include "temp_folder.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

int64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// This program started as the hand-over's waiting copy: wait on the inherited handle, then record when it ended.
const bool g_waiterMode = [] {
    const char* handle = std::getenv("LAUNCHER_TEST_WAIT_HANDLE");
    const char* out = std::getenv("LAUNCHER_TEST_WAIT_OUT");
    if (!handle || !out) return false;
    int64_t start = MonotonicMs();
    bool ended = lplat::WaitProcessEnd(std::atoi(handle), 60000);
    std::ofstream(out) << (ended ? "ended " : "timeout ") << start << ' ' << MonotonicMs() << '\n';
    _exit(0);
}();

TEST(PlatformProcess, SplitCommandLineByTheWindowsRules) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"a b  c", {"a", "b", "c"}},
        {"  \"C:\\Game\\bin\\Oribane.exe\" CheckFlag x", {"C:\\Game\\bin\\Oribane.exe", "CheckFlag", "x"}},
        {"UserName bob UserPassword  server 1.2.3.4", {"UserName", "bob", "UserPassword", "server", "1.2.3.4"}},
        {"RunMode \"FirstRefresh 5 http://h 80\"", {"RunMode", "FirstRefresh 5 http://h 80"}},
        {"a\\\\b \\\"q\\\"", {"a\\\\b", "\"q\""}},
        {"\"a\\\\\" b", {"a\\", "b"}},              // 2n backslashes before a quote: n, and the quote toggles
        {"\"a\\\\\\\"b\"", {"a\\\"b"}},             // 2n+1: n and a literal quote
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},     // "" inside quotes
        {"\"\" x", {"", "x"}},                      // an empty quoted argument
        {"ab\"c d\"e", {"abc de"}},
        {"", {}},
        {"\t", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(lplat::SplitCommandLine(c.text), c.args) << c.text;
}

TEST(PlatformProcess, JoinedArgumentsSplitBackUnchanged) {
    const std::vector<std::vector<std::string>> lists = {
        {"/opt/game/bin/Brackwind.exe", "RunMode", "Man1stRefresh*7*1.03.1225"},
        {"x", "", "with blank", "tab\there", "quote\"in", "trail\\", "both \\\"", "\\\\server\\share"},
    };
    for (const auto& args : lists) EXPECT_EQ(lplat::SplitCommandLine(lplat::JoinCommandLine(args)), args);
}

TEST(PlatformProcess, SpawnPassesTheArgumentsAndOnlyTheKeptDescriptor) {
    TempFolder temp;
    const std::string script = temp / "args.sh";
    const std::string out = temp / "args.txt";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$OUT\"\necho kept >&$KEEP 2>/dev/null\n";
    chmod(script.c_str(), 0755);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    setenv("OUT", out.c_str(), 1);
    // The descriptor's number reaches the child through an entry added to its environment; -1 is no descriptor.
    pid_t pid = lplat::Spawn("\"" + script + "\" CheckFlag abc UserPassword  server \"a b\"", {-1, fds[1]},
                             {"KEEP=" + std::to_string(fds[1])});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fds[1]);
    char buffer[16] = {};
    EXPECT_EQ(read(fds[0], buffer, sizeof buffer - 1), 5);
    EXPECT_STREQ(buffer, "kept\n");
    close(fds[0]);
    EXPECT_EQ(temp.Read("args.txt"), "CheckFlag\nabc\nUserPassword\nserver\na b\n");

    // Without keeping it, a close-on-exec descriptor stays closed in the child.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    setenv("KEEP", std::to_string(fds[1]).c_str(), 1);
    pid = lplat::Spawn("\"" + script + "\" x");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fds[1]);
    EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 0);
    close(fds[0]);
    unsetenv("OUT");
    unsetenv("KEEP");

    EXPECT_EQ(lplat::Spawn("\"" + temp / "missing" + "\" x"), -1);
    EXPECT_EQ(lplat::Spawn(""), -1);
}

TEST(PlatformProcess, WaitOnAPidfdEndsWhenTheProcessEnds) {
    ASSERT_TRUE(lplat::SystemSupported());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    int fd = int(syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(lplat::WaitProcessEnd(fd, 50));
    kill(child, SIGKILL);
    EXPECT_TRUE(lplat::WaitProcessEnd(fd, 5000));
    waitpid(child, nullptr, 0);
    close(fd);

    // Numbers that are no pidfd return at once, whatever the time-out: far sooner than one time-out, even on a loaded
    // machine.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(lplat::WaitProcessEnd(0, 30000));
    EXPECT_TRUE(lplat::WaitProcessEnd(p[0], 30000));
    EXPECT_TRUE(lplat::WaitProcessEnd(-1, 30000));
    EXPECT_TRUE(lplat::WaitProcessEnd(987654, 30000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    close(p[0]);
    close(p[1]);
}

// The hand-over: a parent passes its self-handle's number to a copy of the program, which waits until the parent
// has ended.
TEST(PlatformProcess, ChildWaitsOnItsParentsInheritedHandle) {
    TempFolder temp;
    const std::string out = temp / "waiter.txt";
    const std::string stamp = temp / "parent.txt";
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        int handle = lplat::SelfHandle();
        if (handle < 0) _exit(2);
        setenv("LAUNCHER_TEST_WAIT_HANDLE", std::to_string(handle).c_str(), 1);
        setenv("LAUNCHER_TEST_WAIT_OUT", out.c_str(), 1);
        pid_t waiter = lplat::Spawn(lplat::JoinCommandLine({plat::ExecutablePath(), "waiter"}), handle);
        if (waiter < 0) _exit(3);
        usleep(300 * 1000);
        std::ofstream(stamp) << MonotonicMs() << '\n';
        _exit(0);  // the waiter is left to run on without its parent
    }
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (result.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        result = temp.Read("waiter.txt");
    }
    char word[16] = {};
    long long started = 0;
    long long ended = 0;
    ASSERT_EQ(sscanf(result.c_str(), "%15s %lld %lld", word, &started, &ended), 3) << result;
    EXPECT_STREQ(word, "ended");
    long long parentEnd = std::stoll(temp.Read("parent.txt"));
    EXPECT_GE(ended, parentEnd);
}

TEST(PlatformProcess, RenamedSleepIsSeenAsTheGame) {
    // A name of this program's own (the game's form, within the 15 bytes of a process name): other test programs
    // start their own "Oribane.exe" at the same time.
    const std::string name = "Orb" + std::to_string(getpid()) + ".exe";
    std::string upper = name, lower = name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    TempFolder temp;
    const std::string game = temp / name;
    fs::copy_file("/bin/sleep", game);
    chmod(game.c_str(), 0755);
    EXPECT_FALSE(lplat::IsProcessRunning(upper));
    pid_t pid = lplat::Spawn("\"" + game + "\" 30");
    ASSERT_GT(pid, 0);
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(seen = lplat::IsProcessRunning(upper)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(lplat::IsProcessRunning(lower));
    CommandResult pgrep = RunCommand("pgrep -x " + name);
    EXPECT_EQ(pgrep.output, std::to_string(pid) + "\n");
    kill(pid, SIGKILL);
    // Ended but not yet reaped: a zombie is no running game.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(lplat::IsProcessRunning(upper));
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(lplat::IsProcessRunning(upper));
}

TEST(PlatformProcess, SingleInstanceLockAndRaiseRequest) {
    const std::string name = "Brackwind..exe-test-" + std::to_string(getpid());
    lplat::CSingleInstance first;
    ASSERT_TRUE(first.Acquire(name));
    EXPECT_GE(first.Descriptor(), 0);
    EXPECT_FALSE(first.TakeRaiseRequest(0));
    {
        lplat::CSingleInstance second;
        EXPECT_FALSE(second.Acquire(name));
        EXPECT_TRUE(lplat::CSingleInstance::SignalOwner(name));
    }
    EXPECT_TRUE(first.TakeRaiseRequest(1000));
    // A renamed copy has a name of its own and runs beside the first.
    lplat::CSingleInstance renamed;
    EXPECT_TRUE(renamed.Acquire("Brackwind2..exe-test-" + std::to_string(getpid())));
    // A child process does not inherit the lock (close-on-exec) and sees it held.
    CommandResult r = RunCommand("ls -l /proc/self/fd | grep -c socket");
    EXPECT_EQ(r.output, "0\n");
    EXPECT_FALSE(lplat::CSingleInstance::SignalOwner("nobody-holds-" + std::to_string(getpid())));
}

// An owner that has stopped answering (a hung launcher) never holds a later copy: once its backlog is full, the raise
// request fails at once.
TEST(PlatformProcess, AnOwnerThatNeverAnswersDoesNotHoldLaterCopies) {
    const std::string name = "Brackwind..exe-hung-" + std::to_string(getpid());
    lplat::CSingleInstance hung;
    ASSERT_TRUE(hung.Acquire(name));
    bool refused = false;
    for (int i = 0; i < 64 && !refused; ++i) refused = !lplat::CSingleInstance::SignalOwner(name);
    EXPECT_TRUE(refused);
}

TEST(PlatformProcess, LockIsFreedWhenTheOwnerEnds) {
    const std::string name = "Brackwind..exe-free-" + std::to_string(getpid());
    {
        lplat::CSingleInstance owner;
        ASSERT_TRUE(owner.Acquire(name));
    }
    lplat::CSingleInstance again;
    EXPECT_TRUE(again.Acquire(name));
}

}  // namespace
