// The updater's state, set-up, shutdown and server choice.
#include "launcher/updater.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/filesystem.h"
#include "engine/logwriter.h"
#include "engine/spew.h"
#include "engine/strtools.h"
#include "engine/utlsymbol.h"
#include "launcher/download.h"
#include "launcher/game_settings.h"
#include "launcher/folders.h"
#include "launcher/platform_files.h"
#include "launcher/version_text.h"
#include "path_text.h"
#include "platform/debugout.h"
#include "platform/files.h"
#include "platform/module.h"
#include "updater_files.h"

// Holds the state the updater's parts share and controls its lifetime. InitUpdater stores the
// view, creates the end event and loads the configuration, which needs the root folder before it
// can go on; StopUpdater asks the workers to stop, waits for them and only then frees what they
// use. Workers reach the window through helpers that do nothing without a view, and report
// progress through atomic counters. Flags and counters are atomic, while the strings and lists
// have no lock of their own. The remaining functions choose the server, compare versions and wrap
// file and disk access.
std::string g_szRootPath;
std::string g_szBasePath;
std::string g_szCurVersion;
std::string g_szNewVersion;
std::string g_szPendingVersion;
std::string g_szPackageFolder;
std::string g_szServerIP;
std::atomic<uint16_t> g_nServerPort{0};
std::atomic<int32_t> g_nServerIndex{0};
std::vector<UpdateServerInfo> g_ServerList;
std::string g_szUpdateInfoPage, g_szWebPage, g_szBBSPage, g_szPayPage, g_szPassportPage;
std::string g_szPhoneNumber, g_szCopyRightInfo, g_szRepairPage;
DownloadTask g_DownloadTask;
std::vector<PackFolder> g_PackFolders;
// Owned here: created by the first LoadUpdaterConfig, deleted by StopUpdater, null outside that
// span.
CUtlSymbolTable* g_pSymbolTable = nullptr;
std::atomic<bool> g_bStopRequested{false};
std::atomic<bool> g_bLaunchGame{false};
std::atomic<bool> g_bQuitForSelfUpdate{false};
std::atomic<bool> g_bSelfUpdate{false};
std::atomic<bool> g_bShuttingDown{false};
std::atomic<bool> g_bServerDlgFromSettings{false};
std::atomic<int32_t> g_nStepTotal{0}, g_nStepDone{0};

namespace {

// Not owned. Whoever calls InitUpdater must keep the view alive for as long as status or buttons
// may still be set.
IUpdaterView* g_pView = nullptr;
std::string g_modulePath;
std::atomic<int> g_runningWorkers{0};
// Owns the event; g_DownloadTask.hEndEvent is a borrowed pointer to it and must change together
// with it.
std::unique_ptr<plat::CEvent> g_pEndDownload;
ServerChoiceFunc g_serverChoice = nullptr;

// A file copy writes "<target>.copy-XXXXXX" (six letters or digits) beside its target and renames it at the end; one
// killed in between (a hand-over replacing the launcher, an update copying bin\) leaves it. Removed at the start.
void RemoveCopyLeftovers(const std::string& folder) {
    static constexpr std::string_view kMark = ".copy-";
    std::vector<lplat::FolderEntry> entries;
    if (!lplat::ListFolder(folder, "*.*", entries)) return;
    for (const lplat::FolderEntry& entry : entries) {
        const std::string& name = entry.name;
        // The name must be longer than the mark and its six characters together, so at least one
        // character of the target's name comes first.
        if (entry.IsDirectory() || entry.IsLink() || name.size() <= kMark.size() + 6) continue;
        // Counts back from the end: "a.copy-Ab12Z9" has 13 characters, 13 - 6 - 6 gives 1, and
        // ".copy-" is expected at index 1.
        const size_t mark = name.size() - 6 - kMark.size();
        if (name.compare(mark, kMark.size(), kMark) != 0) continue;
        bool random = true;
        // The cast is needed because isalnum is undefined for negative char values, which GBK
        // names can contain.
        for (size_t i = name.size() - 6; i < name.size(); ++i) random = random && std::isalnum((unsigned char)name[i]);
        if (!random) continue;
        // The two parts are joined as they are, so folder must end with a separator.
        if (lplat::DeleteFilePath(folder + name)) SpewLog("Removed %s, left by a copy that did not end\n", name.c_str());
    }
}

// Lengths are compared first, so a name does not match a longer one that merely begins with it.
bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && StrNICmp(a.c_str(), b.c_str(), int(a.size())) == 0;
}

}  // namespace

// Copies field by field because atomics cannot be copied as a whole. hEndEvent is left out, so the
// target keeps its own. The counters are read one after another and may belong to slightly
// different moments of a running download.
void CopyDownloadTask(DownloadTask& to, const DownloadTask& from) {
    to.nTotal = from.nTotal.load();
    to.nDone = from.nDone.load();
    to.nSpeedBytes = from.nSpeedBytes.load();
    to.szLocal = from.szLocal;
    to.szServer = from.szServer;
    to.szHost = from.szHost;
    to.szRemoteDir = from.szRemoteDir;
    to.bResume = from.bResume;
    to.bFailed = from.bFailed.load();
    to.nPort = from.nPort;
    to.bPassive = from.bPassive;
    to.szUrl = from.szUrl;
    to.szError = from.szError;
}

// Takes "C:\Game\bin\launcher.exe" apart into the folder "C:\Game\bin", its name "bin" and the
// parent "C:\Game\", which becomes the root. The trailing backslash is kept because other code
// appends names straight to the root. On failure root is left untouched.
bool RootFromModulePath(const std::string& modulePath, std::string& root) {
    std::string path = lpath::ToBackslashes(modulePath);
    size_t fileSep = lpath::LastSeparator(path);
    if (fileSep == std::string::npos) return false;
    std::string folder = path.substr(0, fileSep);  // the launcher's folder
    size_t folderSep = lpath::LastSeparator(folder);
    if (folderSep == std::string::npos) return false;
    std::string folderName = folder.substr(folderSep + 1);
    std::string parent = folder.substr(0, folderSep + 1);
    // Case is ignored, so a folder named "Bin" or "BIN" is accepted too.
    if (!EqualNoCase(folderName, "bin")) return false;
    if (parent.empty() || parent == "\\") return false;  // no root, or the file system's root
    root = parent;
    return true;
}

// Replaces the path of the running program as the source of the root. It takes effect at the next
// GetRootPath, so it must be set before LoadUpdaterConfig; an empty path brings the default back.
void SetUpdaterModulePath(const std::string& path) {
    g_modulePath = path;
}

bool GetRootPath(std::string& root) {
    return RootFromModulePath(g_modulePath.empty() ? plat::ExecutablePath() : g_modulePath, root);
}

IUpdaterView* GetUpdaterView() {
    return g_pView;
}

void SetStatusText(const char* text) {
    if (g_pView) g_pView->SetStatusText(text ? text : "");
}

// The view is stored first so that the calls after it reach the new window. The result is false
// when the root folder cannot be found, but the view and the event are set up even then.
bool InitUpdater(IUpdaterView* view) {
    g_pView = view;
    SetStatusText("");
    if (g_pView) g_pView->EnableControl(kControlManual, true);
    CreateUpdaterEvents();
    return LoadUpdaterConfig();
}

void CreateUpdaterEvents() {
    // "ForcedBreak" is the count of running workers (RegisterWorker); "EndDownLoad" stays an event for the repair.
    g_pEndDownload = std::make_unique<plat::CEvent>(true, true);
    // Assigning a new event destroys the old one, so the borrowed pointer is renewed at once.
    g_DownloadTask.hEndEvent = g_pEndDownload.get();
}

plat::CEvent* GetEndDownloadEvent() {
    return g_pEndDownload.get();
}

bool LoadUpdaterConfig() {
    if (!g_pSymbolTable) g_pSymbolTable = new CUtlSymbolTable(0, 32, false);
    // The table is reused on a reload but emptied, and the pack and server lists are emptied with
    // it so that no old entries mix with the new ones. This comes before the root check, so a
    // failed load leaves them empty.
    g_pSymbolTable->RemoveAll();
    g_PackFolders.clear();
    g_ServerList.clear();
    std::string root;
    if (!GetRootPath(root)) {
        SpewLog("The launcher must stand in a folder named bin below the game's folder; it does not.\n");
        return false;
    }
    g_szRootPath = root;
    g_szBasePath = root + "Base\\";
    FileSystem().Init();
    FileSystem().AddSearchPath("..\\", "TEST", 1);
    LoadRunCfg();
    LoadUpdateCfg();
    LoadServerList();
    // With no readable version the default is both used and written, so the next start finds one.
    if (!ReadCurVersion()) {
        g_szCurVersion = kDefaultVersion;
        WriteCurVersion(kDefaultVersion);
    }
    MakeFolderPath(g_szRootPath + "patch\\");
    StartLogWriter(kLogFileName);
    RemoveCopyLeftovers(g_szRootPath + "bin\\");
    return true;
}

// Must be called before the worker starts, and be matched by one SignalWorkersIdle when it ends.
void RegisterWorker() {
    g_runningWorkers.fetch_add(1);
}

// One call too many would lower the count for another worker, and StopUpdater could then free
// state which that worker still uses.
void SignalWorkersIdle() {
    if (g_runningWorkers.load() > 0) g_runningWorkers.fetch_sub(1);
}

int RunningWorkers() {
    return g_runningWorkers.load();
}

// Stopping is cooperative: a worker ends only where it asks this, so long work between two checks
// delays the shutdown.
bool CheckStopRequested() {
    return g_bStopRequested.load();
}

void StopUpdater() {
    // exchange returns the old value, so only the first caller shuts down; a later one returns at
    // once without waiting.
    if (g_bShuttingDown.exchange(true)) return;
    g_bStopRequested = true;
    // There is no time limit. Messages are pumped every 10 ms, so the calling thread goes on
    // handling them while it waits.
    while (g_runningWorkers.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        PumpMessages();
    }
    // From here on no registered worker is left, so the connection, the event and the lists can
    // go.
    CloseFtpServer();
    g_DownloadTask.hEndEvent = nullptr;
    g_pEndDownload.reset();
    g_ServerList.clear();
    // The work folders are deleted before the list is cleared, since the list holds their paths.
    for (const PackFolder& pack : g_PackFolders) {
        DeleteFolderContent(pack.workFolder, true, {}, nullptr, true);
        DeleteFolder(pack.workFolder, nullptr, true);
    }
    g_PackFolders.clear();
    ReleaseGameSettingsDoc();
    delete g_pSymbolTable;
    g_pSymbolTable = nullptr;
    FileSystem().Shutdown();
}

void ShowVersionInfo() {
    std::string text;
    if (g_szCurVersion == g_szNewVersion) {
        text = " version: " + g_szCurVersion + " \n New: " + g_szNewVersion + "          \n(updated) ";
    } else {
        // The colons are the full-width colon, GBK bytes A3 BA.
        text = " version\xA3\xBA" + g_szCurVersion + " \n New\xA3\xBA" + g_szNewVersion + "          \n(update)  ";
    }
    if (g_pView) g_pView->SetVersionText(text.c_str());
}

bool IsNewestVersion() {
    // Compares text without regard to case, not numbers: "1.3.1" and "1.3.01" count as different.
    return EqualNoCase(g_szCurVersion, g_szNewVersion);
}

bool IsCurrentVersion(const char* version) {
    if (!version || VersionNumber(g_szCurVersion.c_str()) != VersionNumber(version)) return false;
    // Equal numbers may still be other versions ("1.3.11" and "1.31.1"): the fields must be equal too.
    if (CountFields(version, '.') != 3 || CountFields(g_szCurVersion.c_str(), '.') != 3) return true;
    for (int i = 0; i < 3; ++i) {
        char a[10];
        char b[10];
        GetField(version, a, sizeof a, i, '.');
        GetField(g_szCurVersion.c_str(), b, sizeof b, i, '.');
        // For "1.3.11" and "1.31.1" the first fields agree, then "3" against "31" ends the loop
        // with false.
        if (std::strcmp(a, b) != 0) return false;
    }
    return true;
}

int GetServerCount() {
    return int(g_ServerList.size());
}

// The pointer belongs to the list entry, so it is good only until g_ServerList is cleared or
// loaded again. An index outside the list gives null.
const char* GetServerName(int index) {
    if (index < 0 || index >= GetServerCount()) return nullptr;
    return g_ServerList[size_t(index)].szName.c_str();
}

int GetServerIndex() {
    return g_nServerIndex.load();
}

// An index outside the list changes nothing. Otherwise index, address and port are set one after
// another, not as one step.
bool SelectServer(int index) {
    if (index < 0 || index >= GetServerCount()) return false;
    g_nServerIndex = index;
    g_szServerIP = g_ServerList[size_t(index)].szIP;
    // Only the low 16 bits are kept: 65557 would become 21.
    g_nServerPort = uint16_t(g_ServerList[size_t(index)].nPort & 0xFFFF);
    return true;
}

// True for an unreadable or empty saved name as well as for one that is no longer listed, so an
// empty server list also gives true.
bool IsSavedServerMissing() {
    std::string name;
    if (!ReadSavedServerName(name) || name.empty()) return true;
    for (const UpdateServerInfo& server : g_ServerList) {
        if (EqualNoCase(server.szName, name)) return false;
    }
    return true;
}

void SelectSavedServer() {
    // Set first, so an unreadable or unlisted name ends up as the first server.
    g_nServerIndex = 0;
    std::string name;
    if (!ReadSavedServerName(name)) return;
    for (size_t i = 0; i < g_ServerList.size(); ++i) {
        if (EqualNoCase(g_ServerList[i].szName, name)) {
            g_nServerIndex = int32_t(i);
            return;
        }
    }
}

void SetServerChoiceDialog(ServerChoiceFunc dialog) {
    g_serverChoice = dialog;
}

// Asks the user only if the saved name cannot be used. With no dialog set, nothing is chosen in
// that case.
void ChooseServer() {
    if (IsSavedServerMissing()) {
        if (g_serverChoice) g_serverChoice();
    } else {
        SelectSavedServer();
    }
}

void ShowUpdateInfoPage() {
    if (g_pView) g_pView->NavigateNewsPane(g_szUpdateInfoPage.c_str());
}

// The idle state is 1 of 1, which reads as complete rather than as 0 of 0.
void SetStepProgress(bool active, int total) {
    g_nStepTotal = active ? total : 1;
    g_nStepDone = active ? 0 : 1;
}

void StepProgressTick() {
    g_nStepDone.fetch_add(1);
}

// Uses the same counters as the download, so packing and downloading cannot show progress at the
// same time.
void SetPackProgress(bool active, int count) {
    g_DownloadTask.nTotal = active ? count : 1;
    g_DownloadTask.nDone = active ? 0 : 1;
}

void PackProgressTick() {
    g_DownloadTask.nDone.fetch_add(1);
}

void DisableUpdaterButtons() {
    if (!g_pView) return;
    for (UpdaterControl c : {kControlEnter, kControlAuto, kControlManual, kControlServerList}) {
        g_pView->EnableControl(c, false);
    }
}

// Each case enables its own pair and leaves the other as it is; DisableUpdaterButtons is what
// turns all four off.
void EnableUpdaterButtons(bool ready) {
    if (!g_pView) return;
    if (ready) {
        g_pView->EnableControl(kControlEnter, true);
        g_pView->EnableControl(kControlManual, true);
    } else {
        g_pView->EnableControl(kControlAuto, true);
        g_pView->EnableControl(kControlServerList, true);
    }
}

int IsReadOnly(const char* path) {
    uint32_t attrs = path ? lplat::GetAttributes(path) : lplat::kInvalidAttributes;
    // The invalid marker is ruled out first, so that its bits are not read as attributes of a
    // missing file.
    return attrs != lplat::kInvalidAttributes && (attrs & lplat::kAttrReadOnly) ? 1 : 0;
}

void SetReadOnly(const char* path, bool on) {
    // Switching off passes kAttrNormal alone, not the old attributes less one bit. Folders and
    // missing paths are skipped.
    if (path && lplat::IsFile(path)) lplat::SetAttributes(path, on ? lplat::kAttrReadOnly : lplat::kAttrNormal);
}

bool DeleteFileForce(const char* path) {
    if (!path) return false;
    // Windows refuses to delete a read-only file, so the attribute is removed first.
    if (IsReadOnly(path)) SetReadOnly(path, false);
    return lplat::DeleteFilePath(path);
}

// Really opens the file, so one that exists but cannot be read gives false. Folders and paths that
// cannot be converted are turned down before that.
bool FileCanOpen(const char* path) {
    std::string native;
    if (!path || !plat::ToNativePath(path, native) || !lplat::IsFile(path)) return false;
    FILE* f = plat::FOpen(path, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

int64_t GetDiskSpaceKB(const char* path, uint64_t& totalKB, uint64_t& freeKB) {
    if (!path) return -1;
    int64_t result = lplat::GetDiskSpaceKB(path, totalKB, freeKB);
    // A negative result means failure; the sizes are then not logged, and HasFreeSpaceKB reports
    // no room.
    if (result >= 0) {
        char text[128];
        StrFormatBounded(text, sizeof text, "Disk: %llu MB total, %llu MB free\n",
                         static_cast<unsigned long long>(totalKB / 1024),
                         static_cast<unsigned long long>(freeKB / 1024));
        plat::DebugOutput(text);
    }
    return result;
}

bool HasFreeSpaceKB(uint64_t kb) {
    uint64_t total = 0;
    uint64_t free = 0;
    // Before the root is known, the current folder stands in for it.
    if (GetDiskSpaceKB(g_szRootPath.empty() ? "." : g_szRootPath.c_str(), total, free) < 0) return false;
    // Strictly more is required: with exactly kb free the answer is false.
    return free > kb;
}

void CleanTempFolder() {
    DeleteFolderContent(g_szRootPath + "temp\\", true, {}, nullptr, true);
}

void RemoveTempFolder() {
    CleanTempFolder();
    DeleteFolder(g_szRootPath + "temp\\", nullptr, true);
}

void SetReadOnlyInSearchPath(const char* file, const char* pathID, bool on) {
    if (!file) return;
    const char* folder = FileSystem().GetLastSearchPath(pathID);
    if (!folder) return;
    // Folder and file are joined directly, so the search path must bring its own separator.
    SetReadOnly((std::string(folder) + file).c_str(), on);
}
