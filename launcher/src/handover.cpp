// The self-update hand-over.
#include "launcher/handover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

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

bool StartLauncher(const char* program, const char* keyword, bool manual) {
    const int handle = lplat::SelfHandle();
    if (handle < 0) return false;
    const std::string text = HandOverCommandLine(BinPath(program), keyword, std::to_string(handle), manual) +
                             CredentialsSuffix();
    const bool started = lplat::Spawn(text, handle) > 0;
    close(handle);
    return started;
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
    if (StartLauncher("BrackwindNew.exe", manual ? "Man1stRefresh" : "FirstRefresh", manual)) return true;
    SpewLog("The new launcher %s could not be started\n", BinPath("BrackwindNew.exe").c_str());
    SetStatusText("Self-update failed: BrackwindNew.exe could not be started");
    return false;
}

void FinishFirstRefresh(const std::string& value, bool manual) {
    if (value.find("FirstRefresh") == std::string::npos && value.find("Man1stRefresh") == std::string::npos) return;
    if (manual) g_szPendingVersion = Field(value, '*', 2).substr(0, 259);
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
    return StartLauncher("Brackwind.exe", manual ? "Man2ndRefresh" : "SecondRefresh", manual);
}

void FinishSecondRefresh(const std::string& value, bool manual) {
    if (value.find("SecondRefresh") == std::string::npos && value.find("Man2ndRefresh") == std::string::npos) return;
    if (manual) g_szPendingVersion = Field(value, '*', 2).substr(0, 259);
    lplat::WaitProcessEnd(HandleOf(value, manual));
    DeleteFileForce(BinPath("BrackwindNew.exe").c_str());
}
