// The update run worker.
#include "launcher/update_run.h"

#include <atomic>
#include <cinttypes>
#include <system_error>
#include <thread>

#include "engine/spew.h"
#include "engine/strtools.h"
#include "launcher/download.h"
#include "launcher/md5.h"
#include "launcher/patch_apply.h"
#include "launcher/platform_process.h"
#include "launcher/updater.h"
#include "launcher/version_check.h"
#include "platform/debugout.h"

namespace {

// Carries out one update on a worker thread: it loads the version list, builds a chain of
// packages, downloads them, applies them in order and reports the outcome. StartUpdateRun counts
// the worker before the thread starts, and each way out of DownloadFileThread must take that count
// back exactly once. A package's digest is checked before a download is tried and again before it
// is applied. Globals carry the outcome: g_bSelfUpdate with g_szPendingVersion marks a version
// still to be recorded, while g_bLaunchGame and g_bQuitForSelfUpdate announce how the run ended.
std::atomic<HandOverStarter> g_handOverStarter{nullptr};

// The format must hold exactly one %s, as value is the single argument passed.
void Status(const char* format, const char* value) {
    char text[512];
    StrFormatBounded(text, sizeof text, format, value);
    SetStatusText(text);
}

void NoSpaceStatus(uint64_t kb) {
    char text[128];
    // The casts make the argument fit %d; the number shown is right up to 2147483647 KB.
    StrFormatBounded(text, sizeof text, "Not have enough space      %d KB!", int32_t(uint32_t(kb)));
    SetStatusText(text);
}

// StopUpdater waits until the worker count is zero, so a return that skipped this would keep it
// waiting forever.
int End(int result) {
    SignalWorkersIdle();
    return result;
}

// Whether the package's digest is the one listed; otherwise the log names the package and both digests.
bool DigestMatches(const VersionItem& item, const std::string& package) {
    // A listed SHA-256 takes precedence; the MD5 is used only when the SHA-256 field is empty.
    const bool sha256 = !item.szSha256.empty();
    std::string found;
    if (sha256) {
        found = FileSha256(package);
    } else {
        char digest[kMD5TextLength] = {};
        if (FileDigest(package, digest)) found = digest;
    }
    const std::string& listed = sha256 ? item.szSha256 : item.szMd5;
    // An empty digest means the file could not be read. It is refused before the comparison, so it
    // cannot match an empty listed digest.
    if (!found.empty() && DigestTextEqual(found, listed)) return true;
    SpewLog("error upd = %s: %s listed %s, found %s\n", package.c_str(), sha256 ? "SHA-256" : "MD5", listed.c_str(),
            found.empty() ? "none (the file cannot be read)" : found.c_str());
    return false;
}

}  // namespace

void SetHandOverStarter(HandOverStarter starter) {
    g_handOverStarter = starter;
}

// Prefers the .upd file. The .zip path is returned without a test, so a caller must still check
// that it opens.
std::string PackagePathOf(const VersionItem& item) {
    std::string upd = g_szRootPath + "patch\\" + item.szVerDatName + ".upd";
    if (FileCanOpen(upd.c_str())) return upd;
    return g_szRootPath + "patch\\" + item.szVerDatName + ".zip";
}

bool CheckPackage(VersionItem& item) {
    std::string package = PackagePathOf(item);
    if (!FileCanOpen(package.c_str())) return false;
    if (DigestMatches(item, package)) return true;
    DeleteFileForce(package.c_str());
    DeleteFileForce((package + ".cfg").c_str());
    DeleteFileForce((package + ".tmp").c_str());
    return false;
}

bool HasSpaceForChain(uint64_t& sum) {
    sum = 0;
    // A negative size counts as zero, as it would wrap the unsigned sum: sizes of 500, -1 and 300
    // give 800 KB.
    for (const VersionItem& item : g_UpdateChain) sum += uint64_t(item.nSize > 0 ? item.nSize : 0);
    return HasFreeSpaceKB(sum);
}

bool DownloadPackages() {
    SetStepProgress(true, int(g_UpdateChain.size()));
    for (VersionItem& item : g_UpdateChain) {
        // A package left intact by an earlier run is used again without a download.
        if (CheckPackage(item)) {
            item.bReady = 1;
            continue;
        }
        item.bReady = 0;
        std::string remote = item.szVerDatName + ".upd";
        std::string local = g_szRootPath + "patch\\" + remote;
        Status("Downlaod Files   %s...", remote.c_str());
        // A read-only file left under this name would block the download from writing.
        if (IsReadOnly(local.c_str())) SetReadOnly(local.c_str(), false);
        // The FTP connection is asked for only when the package does not come by HTTP, and a
        // failed connection skips the transfer.
        bool fetched = item.bHttpEnable != 0
                           ? HttpDownLoadFile(item.szUrl.c_str(), local.c_str())
                           : ConnectFtpServer() && FtpDownLoadFile("/Oribane/version", remote.c_str(), local.c_str());
        // A failed fetch does not end the loop: bReady stays 0, and the apply loop passes over
        // that package.
        if (fetched) item.bReady = 1;
        // This exit leaves the FTP connection open; StopUpdater closes it once the workers are
        // done.
        if (CheckStopRequested()) return false;
        StepProgressTick();
    }
    SetStepProgress(false, 0);
    CloseFtpServer();
    return true;
}

int DownloadFileThread() {
    // A pack append a kill or a crash cut short is undone before anything reads or writes the packs.
    RestoreInterruptedAppends();
    // A version applied before a hand-over is recorded only here, after the packs have been read
    // back. The flag is cleared either way, so a second run in this process does not repeat the
    // step.
    if (g_bSelfUpdate) {
        std::string broken;
        if (!g_szPendingVersion.empty() && !PacksReadBack(broken)) {
            // The package is applied again by this run (or the pack repaired).
            SpewLog("%s does not read back: the version %s is not recorded\n", broken.c_str(),
                    g_szPendingVersion.c_str());
        } else if (!g_szPendingVersion.empty()) {
            WriteCurVersion(g_szPendingVersion.c_str());
            ReadCurVersion();
            ShowVersionInfo();
        }
        g_bSelfUpdate = false;
    }
    SetStatusText("Check Update Files  ...");
    if (!LoadNewVerXml()) {
        SetStatusText("Check Update Fail   ");
        // Gives back the automatic update and the server list, so the user can retry or pick
        // another server.
        EnableUpdaterButtons(false);
        return End(0);
    }
    SetStatusText("Check Update Files.");
    BuildUpdateChain();
    if (HasUpdateChain()) {
        uint64_t sum = 0;
        if (!HasSpaceForChain(sum)) {
            NoSpaceStatus(sum);
            EnableUpdaterButtons(false);
            return End(0);
        }
        SetStatusText("Download Files  ...");
        if (!DownloadPackages()) return End(0);
        SetStepProgress(true, int(g_UpdateChain.size()));
        if (lplat::IsProcessRunning("ORIBANE.EXE")) {
            SetStatusText("Game Is Running,Please quit game first    ");
            EnableUpdaterButtons(true);
            return End(0);
        }
        for (VersionItem& item : g_UpdateChain) {
            // A finished transfer says nothing about the content, so the digest is checked again
            // right before use.
            if (!item.bReady || !CheckPackage(item)) continue;
            // Unpacking needs room for the package's content three times: temp\, the work folders and the packs.
            int64_t unpackedKB = PackageUnpackedKB(PackagePathOf(item));
            // For 200000 KB of content more than 600000 KB must be free. A size of zero or less
            // skips the test.
            if (unpackedKB > 0 && !HasFreeSpaceKB(uint64_t(unpackedKB) * 3)) {
                NoSpaceStatus(uint64_t(unpackedKB) * 3);
                EnableUpdaterButtons(false);
                return End(0);
            }
            Status("Update Version%s...", item.szToVerID.c_str());
            if (!ApplyPackage(item.szVerDatName.c_str())) {
                Status("Udapting  %sFail!", item.szToVerID.c_str());
                // Leaves the loop instead of returning, so no later package is applied and the
                // version checks below decide the final status and buttons.
                break;
            }
            if (g_bSelfUpdate) {
                // The count is given back before the hand-over starts, so both returns in this
                // block bypass End, which would lower it a second time.
                SignalWorkersIdle();
                EnableUpdaterButtons(false);
                HandOverStarter starter = g_handOverStarter.load();
                if (starter && starter(true)) {
                    g_bQuitForSelfUpdate = true;
                    return 1;
                }
                // The new launcher did not start (the starter's status text says so): nothing is recorded, so the
                // package applies again next run.
                SpewLog("The hand-over to the new launcher could not be started\n");
                g_bSelfUpdate = false;
                g_szPendingVersion.clear();
                if (!starter) Status("Udapting  %sFail!", item.szToVerID.c_str());
                EnableUpdaterButtons(true);
                return 1;
            }
            Status("Updating  %s.", item.szToVerID.c_str());
            StepProgressTick();
        }
    }
    if (CheckStopRequested()) return End(0);
    std::string broken;
    // The packs are read only if the version is already the newest; otherwise the run ends with
    // the failure text below.
    if (IsNewestVersion() && !PacksReadBack(broken)) {
        Status("Client corrupted.Please repair %s.", broken.c_str());
        EnableUpdaterButtons(true);
        return End(1);
    }
    if (IsNewestVersion()) {
        SetStepProgress(false, 0);
        SetPackProgress(false, 0);
        Status("Succeed!Now Version%s.", g_szCurVersion.c_str());
        EnableUpdaterButtons(true);
        // Reached only with the newest version recorded and every pack read back.
        g_bLaunchGame = true;
        return End(1);
    }
    Status("Fail    Updating  %s,Please Wait ", g_szNewVersion.c_str());
    EnableUpdaterButtons(true);
    return End(1);
}

bool StartUpdateRun() {
    // Counted before the thread exists, so a StopUpdater called right after the start cannot miss
    // it. If the thread cannot be created, the catch block takes the count back.
    RegisterWorker();
    try {
        // A detached thread cannot be joined; the worker count is how StopUpdater learns that it
        // has ended.
        std::thread([] { DownloadFileThread(); }).detach();
    } catch (const std::system_error&) {
        SignalWorkersIdle();
        plat::DebugOutput("CreateThread DownloadFileThread Update failed.\n");
        return false;
    }
    return true;
}
