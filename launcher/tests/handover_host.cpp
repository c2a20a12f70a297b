// A launcher without a window for the hand-over test, installed as bin\Brackwind.exe and bin\BrackwindNew.exe. It
// runs the RunMode dispatch of the main window's start-up with the real hand-over steps and appends one line per
// process to bin\handover.log: "<program> <step> <pending version>".
//   RunMode FirstRefresh / Man1stRefresh: step 2, then the window closes.
//   RunMode SecondRefresh / Man2ndRefresh: step 3, then the update run (which records the pending version first);
//     the game is started when the run says so or a UserName was given.
//   no RunMode and HANDOVER_RUN set: the version check and the update run of the first update server of
//     UpdateCfg.xml, which hand over when a package brings a new launcher.
//   no RunMode and HANDOVER_PENDING set: the end of an update run whose package brought a new launcher (step 1).
//   otherwise: a normal start, which only logs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/commandline.h"
#include "launcher/game_launch.h"
#include "launcher/handover.h"
#include "launcher/platform_process.h"
#include "launcher/update_run.h"
#include "launcher/updater.h"
#include "launcher/version_check.h"
#include "path_text.h"

namespace {

void Log(const char* step) {
    FILE* f = std::fopen((std::string(getenv("HANDOVER_LOG") ? getenv("HANDOVER_LOG") : "handover.log")).c_str(), "a");
    if (!f) return;
    std::fprintf(f, "%s %s %s\n", std::string(lpath::FileNamePart(lplat::SplitCommandLine(CommandLine().GetText())[0])).c_str(),
                 step, g_szPendingVersion.empty() ? "-" : g_szPendingVersion.c_str());
    std::fclose(f);
}

// Other tests of the suite run short-lived programs named Oribane.exe, which the update run takes for the game: the
// host waits (up to 20 s) until none runs before it starts a run.
void WaitUntilNoGameRuns() {
    for (int i = 0; i < 2000 && lplat::IsProcessRunning("ORIBANE.EXE"); ++i) usleep(10000);
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine().BuildFromText(lplat::JoinCommandLine(std::vector<std::string>(argv, argv + argc)).c_str());
    if (!InitUpdater(nullptr)) return 1;
    if (GetServerCount() > 0) SelectServer(0);
    const char* text = CommandLine().GetText();
    const std::string mode = std::strstr(text, "RunMode") ? CommandLine().ParmString("RunMode", "") : text;
    if (mode.find("FirstRefresh") != std::string::npos || mode.find("Man1stRefresh") != std::string::npos) {
        const bool manual = mode.find("Man1stRefresh") != std::string::npos;
        FinishFirstRefresh(mode, manual);
        Log(manual ? "Man1stRefresh" : "FirstRefresh");
    } else if (mode.find("SecondRefresh") != std::string::npos || mode.find("Man2ndRefresh") != std::string::npos) {
        const bool manual = mode.find("Man2ndRefresh") != std::string::npos;
        g_bSelfUpdate = true;
        FinishSecondRefresh(mode, manual);
        Log(manual ? "Man2ndRefresh" : "SecondRefresh");
        WaitUntilNoGameRuns();
        RegisterWorker();
        DownloadFileThread();
        if (g_bLaunchGame || HasCredentials()) LaunchGame();
    } else if (getenv("HANDOVER_RUN")) {
        unsetenv("HANDOVER_RUN");  // the later launchers of the chain start by their RunMode, not by this again
        WaitUntilNoGameRuns();
        RegisterWorker();
        DownloadVersionFileThread();
        ReadCurVersion();
        RegisterWorker();
        DownloadFileThread();
        Log(g_bQuitForSelfUpdate ? "UpdateRunHandedOver" : "UpdateRunEnded");
    } else if (const char* pending = getenv("HANDOVER_PENDING")) {
        g_szPendingVersion = pending;
        unsetenv("HANDOVER_PENDING");  // the later launchers of the chain start by their RunMode, not by this again
        const bool started = StartHandOver(true);
        Log(started ? "StartHandOver" : "StartHandOverFailed");
    } else {
        Log("Normal");
    }
    StopUpdater();
    return 0;
}
