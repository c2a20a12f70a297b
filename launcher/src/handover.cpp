// The self-update hand-over.
#include "launcher/handover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "engine/spew.h"
#include "launcher/game_launch.h"
#include "launcher/platform_files.h"
#include "launcher/platform_process.h"
#include "launcher/update_run.h"
#include "launcher/updater.h"
#include "platform/files.h"

namespace {

std::string BinPath(const char* name) {
    return g_szRootPath + "bin\\" + name;
}

// Field index of a RunMode value split by sep (runs of separators count as one, as GetField reads them).
std::string Field(const std::string& value, char sep, int index) {
    int n = 0;
    size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && value[i] == sep) ++i;
        if (i >= value.size()) break;
        size_t end = value.find(sep, i);
        if (end == std::string::npos) end = value.size();
        if (n++ == index) return value.substr(i, end - i);
        i = end;
    }
    return {};
}

// The handle of a RunMode value; 0 (no handle: the wait returns at once) for a text that is not a number.
int HandleOf(const std::string& value, bool manual) {
    std::string text = Field(value, manual ? '*' : ' ', 1);
    int handle = 0;
    std::from_chars(text.data(), text.data() + text.size(), handle);
    return handle;
}

// The new launcher tells the old one that it took over by writing one byte to a pipe whose descriptor it finds in
// this environment entry; a pipe that closes without that byte means it ended before.
constexpr const char* kTakeOverVariable = "BRACKWIND_HANDOVER_FD";
constexpr int kTakeOverWaitMs = 20000;

std::string EndText(int status) {
    if (WIFSIGNALED(status)) {
        const char* name = strsignal(WTERMSIG(status));
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + (name ? name : "?") + ")";
    }
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

// Waits until the started launcher took over (true) or ended first (false, with the cause in the log). One that
// neither does within the wait is left to go on.
bool WaitForTakeOver(pid_t child, int report, const std::string& program) {
    pollfd p = {report, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, kTakeOverWaitMs);
    } while (rc < 0 && errno == EINTR);
    char byte = 0;
    if (rc > 0 && read(report, &byte, 1) == 1) return true;
    if (rc == 0) {
        SpewLog("The new launcher %s has not taken over after %d s; it is left to go on\n", program.c_str(),
                kTakeOverWaitMs / 1000);
        return true;
    }
    int status = 0;
    std::string cause = waitpid(child, &status, 0) == child ? EndText(status) : std::string("its end is unknown");
    SpewLog("Self-update failed: the new launcher %s ended before it took over (%s)\n", program.c_str(),
            cause.c_str());
    SetStatusText("Self-update failed: the new launcher ended at once (see the log)");
    return false;
}

enum class StartResult { kStarted, kNotStarted, kEndedFirst };

StartResult StartLauncher(const char* program, const char* keyword, bool manual, bool waitForTakeOver) {
    const int handle = lplat::SelfHandle();
    if (handle < 0) return StartResult::kNotStarted;
    const std::string text = HandOverCommandLine(BinPath(program), keyword, std::to_string(handle), manual) +
                             CredentialsSuffix();
    int report[2] = {-1, -1};
    if (waitForTakeOver && pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
    std::vector<std::string> environment;
    if (report[1] >= 0) environment.push_back(std::string(kTakeOverVariable) + "=" + std::to_string(report[1]));
    const pid_t child = lplat::Spawn(text, {handle, report[1]}, environment);
    close(handle);
    if (report[1] >= 0) close(report[1]);
    StartResult result = child > 0 ? StartResult::kStarted : StartResult::kNotStarted;
    if (child > 0 && report[0] >= 0 && !WaitForTakeOver(child, report[0], BinPath(program))) {
        result = StartResult::kEndedFirst;
    }
    if (report[0] >= 0) close(report[0]);
    return result;
}

// Tells the launcher that started this one that it took over (see StartLauncher).
void ReportTakeOver() {
    const char* text = getenv(kTakeOverVariable);
    if (!text) return;
    int fd = -1;
    std::from_chars(text, text + std::strlen(text), fd);
    unsetenv(kTakeOverVariable);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;  // only the pipe it was given
    const char byte = 1;
    ssize_t put;
    do {
        put = write(fd, &byte, 1);
    } while (put < 0 && errno == EINTR);
    close(fd);
}

// Copies BrackwindNew.exe beside Brackwind.exe, makes it executable and renames it over Brackwind.exe, so the old
// launcher stays whole when any step fails.
bool ReplaceLauncher() {
    const std::string target = BinPath("Brackwind.exe");
    const std::string temp = BinPath("Brackwind.exe.new");
    DeleteFileForce(temp.c_str());
    std::string native;
    bool ok = lplat::CopyFileKeepTime(BinPath("BrackwindNew.exe"), temp) && plat::ToNativePath(temp, native) &&
              chmod(native.c_str(), 0755) == 0;
    if (ok && IsReadOnly(target.c_str())) SetReadOnly(target.c_str(), false);
    ok = ok && lplat::ReplaceFileDurable(temp, target);
    if (!ok) DeleteFileForce(temp.c_str());
    return ok;
}

// The update run hands over through StartHandOver once a package brought a new launcher.
const bool g_handOverInstalled = (SetHandOverStarter(&StartHandOver), true);

}  // namespace

std::string HandOverCommandLine(const std::string& program, const char* keyword, const std::string& handle,
                                bool manual) {
    std::string text = "\"" + program + "\" RunMode \"" + keyword;
    if (manual) return text + "*" + handle + "*" + g_szPendingVersion + "\"";
    return text + " " + handle + " " + g_szServerIP + " " + std::to_string(g_nServerPort.load()) + "\"";
}

bool StartHandOver(bool manual) {
    const StartResult result = StartLauncher("BrackwindNew.exe", manual ? "Man1stRefresh" : "FirstRefresh", manual, true);
    if (result == StartResult::kStarted) return true;
    if (result == StartResult::kEndedFirst) return false;  // WaitForTakeOver said why
    SpewLog("The new launcher %s could not be started\n", BinPath("BrackwindNew.exe").c_str());
    SetStatusText("Self-update failed: BrackwindNew.exe could not be started");
    return false;
}

void FinishFirstRefresh(const std::string& value, bool manual) {
    if (value.find("FirstRefresh") == std::string::npos && value.find("Man1stRefresh") == std::string::npos) return;
    if (manual) g_szPendingVersion = Field(value, '*', 2).substr(0, 259);
    ReportTakeOver();
    lplat::WaitProcessEnd(HandleOf(value, manual));
    if (!ReplaceLauncher()) {
        // Nothing is recorded: the old launcher starts as at any run and applies the package again.
        SpewLog("Brackwind.exe could not be replaced by BrackwindNew.exe\n");
        lplat::Spawn("\"" + BinPath("Brackwind.exe") + "\"" + CredentialsSuffix());
        return;
    }
    StartSecondRefresh(manual);
}

bool StartSecondRefresh(bool manual) {
    // Spawn passes the standard handles on, as the second start asks.
    return StartLauncher("Brackwind.exe", manual ? "Man2ndRefresh" : "SecondRefresh", manual, false) ==
           StartResult::kStarted;
}

void FinishSecondRefresh(const std::string& value, bool manual) {
    if (value.find("SecondRefresh") == std::string::npos && value.find("Man2ndRefresh") == std::string::npos) return;
    if (manual) g_szPendingVersion = Field(value, '*', 2).substr(0, 259);
    lplat::WaitProcessEnd(HandleOf(value, manual));
    DeleteFileForce(BinPath("BrackwindNew.exe").c_str());
}
