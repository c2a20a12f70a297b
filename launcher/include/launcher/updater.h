// The updater's shared state, its folders under the installation root, its set-up and shutdown, its four small
// configuration files ("curver.cfg", "ftpSel.cfg", "run.cfg", "UpdateCfg.xml" in bin\) and the server choice.
//
// Threads: the window thread sets up and shuts down the updater and owns the texts, the server list and the pack
// folders; workers read them while they run, and the window thread changes them only while no worker runs (it
// disables its update controls first). The counters and flags that both sides write are atomic. Paths are
// Windows-form texts in the code page; the root always ends with '\\'.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync.h"

class CUtlSymbolTable;

// The controls of the main window that the updater drives.
enum UpdaterControl { kControlEnter, kControlAuto, kControlManual, kControlServerList };

// The window face the updater drives: the status text, the version text, the update controls and message boxes.
// Calls come from the window thread and from workers; an implementation passes them to its window thread.
class IUpdaterView {
public:
    virtual ~IUpdaterView() = default;
    virtual void SetStatusText(const char* text) = 0;
    virtual void SetVersionText(const char* text) = 0;
    virtual void EnableControl(UpdaterControl control, bool enable) = 0;
    // A message box with an OK button; returns when it is closed (only the calling thread waits).
    virtual void ShowMessage(const char* text) = 0;
    // Navigates the main window's news pane to an address (an empty text is passed as it is).
    virtual void NavigateNewsPane(const char* address) { (void)address; }
};

// One GameServer entry of "UpdateCfg.xml"; a missing attribute gives "" or port 0.
struct UpdateServerInfo {
    std::string szIP;
    int32_t nPort = 0;
    std::string szName;
};

// The record of one download: the global g_DownloadTask, which the main window reads for its progress bar and
// speed text, and short-lived copies that the download entry points fill and copy into it.
struct DownloadTask {
    plat::CEvent* hEndEvent = nullptr;  // "EndDownLoad", manual-reset
    std::atomic<int64_t> nTotal{0};       // bytes of the current file; during pack writing the number of packs
    std::atomic<int64_t> nDone{0};
    std::atomic<int64_t> nSpeedBytes{0};  // bytes since the window last showed the speed (it takes them by exchange)
    std::string szLocal;                  // local target path
    std::string szServer;                 // remote file name (FTP)
    std::string szHost;                   // FTP server host
    std::string szRemoteDir;              // FTP folder of the file
    int32_t bResume = 0;                  // always 0: FTP writes the local file from its start
    std::atomic<int32_t> bFailed{0};      // set by the FTP reader on a failure
    uint16_t nPort = 0;
    int32_t bPassive = 1;  // FTP passive mode, flipped on each connection retry
    std::string szUrl;     // HTTP address
    std::string szError;   // error text of the last HTTP failure
};
// Copies counters, texts, port, passive mode, address and error text (not the event).
void CopyDownloadTask(DownloadTask& to, const DownloadTask& from);

// The pack folders of "run.cfg", in path-number order: key "art\\" and work folder "<root>base\\art\\".
struct PackFolder {
    std::string key;
    std::string workFolder;
};

// ---- Shared state (all empty or zero at start).
extern std::string g_szRootPath;  // the installation root, with its trailing '\\'
extern std::string g_szBasePath;  // root + "Base\\"
extern std::string g_szCurVersion;
extern std::string g_szNewVersion;
extern std::string g_szPendingVersion;
extern std::string g_szPackageFolder;
extern std::string g_szServerIP;
extern std::atomic<uint16_t> g_nServerPort;
extern std::atomic<int32_t> g_nServerIndex;
extern std::vector<UpdateServerInfo> g_ServerList;
extern std::string g_szUpdateInfoPage, g_szWebPage, g_szBBSPage, g_szPayPage, g_szPassportPage;
extern std::string g_szPhoneNumber, g_szCopyRightInfo, g_szRepairPage;
extern DownloadTask g_DownloadTask;
extern std::vector<PackFolder> g_PackFolders;
extern CUtlSymbolTable* g_pSymbolTable;  // case-sensitive; holds the pack-folder texts (and later the repair keys)
extern std::atomic<bool> g_bStopRequested;  // set once by StopUpdater, never cleared; workers end at their next check
extern std::atomic<bool> g_bLaunchGame;
extern std::atomic<bool> g_bQuitForSelfUpdate;
extern std::atomic<bool> g_bSelfUpdate;
extern std::atomic<bool> g_bShuttingDown;
extern std::atomic<bool> g_bServerDlgFromSettings;
extern std::atomic<int32_t> g_nStepTotal, g_nStepDone;

inline constexpr const char* kDefaultVersion = "1.03.1224";
inline constexpr const char* kLogFileName = "Brackwind.log";

// The built-in page addresses used when "UpdateCfg.xml" names none (placeholders under a reserved example domain).
inline constexpr const char* kDefaultWebPage = "http://www.example.com/";
inline constexpr const char* kDefaultBBSPage = "http://bbs.example.com/";
inline constexpr const char* kDefaultPayPage = "http://pay.example.com/";
inline constexpr const char* kDefaultPassportPage = "http://passport.example.com/";

// ---- Root.
// The root of a launcher at modulePath: the parent of the launcher's folder, with a trailing '\\'. False (root
// untouched) unless the launcher's folder is named "bin" (ASCII case ignored) and the root is neither empty nor the
// file system's root: a launcher copied elsewhere must not scan, download into or delete a folder that is no
// installation.
bool RootFromModulePath(const std::string& modulePath, std::string& root);
// The module path the updater takes its root from: the running program, unless set (tests, headless runs).
void SetUpdaterModulePath(const std::string& path);
// The root of the running launcher; false as RootFromModulePath.
bool GetRootPath(std::string& root);

// ---- Set-up and shutdown.
// Stores the view (may be null: nothing is shown), empties the status text, enables "Manual", creates the events
// and runs LoadUpdaterConfig. False when the root is refused (the caller shows that and ends with exit code 1).
bool InitUpdater(IUpdaterView* view);
IUpdaterView* GetUpdaterView();
// Creates "ForcedBreak" (signalled while no worker runs) and "EndDownLoad", both signalled.
void CreateUpdaterEvents();
plat::CEvent* GetEndDownloadEvent();
// The set-up steps: symbol table, emptied lists, root and base path, run.cfg, the pages and servers of
// UpdateCfg.xml, the installed version (default written at once), the "patch\\" folder, the log writer.
bool LoadUpdaterConfig();
// Runs once: sets the stop request, waits (pumping messages) until no worker runs, closes the events and the FTP
// objects, empties and deletes the pack work folders, releases the lists and the symbol table.
void StopUpdater();

// Workers: the starter registers a worker before its thread starts; the worker unregisters when it ends
// (SignalWorkersIdle). StopUpdater waits until none is registered.
void RegisterWorker();
void SignalWorkersIdle();
int RunningWorkers();
// True when a stop was requested (the worker then ends and unregisters).
bool CheckStopRequested();

// ---- Configuration files.
bool LoadRunCfg();          // pack folders; false when no entry was used
void LoadUpdateCfg();       // pages; missing file or elements keep the defaults
bool LoadServerList();      // servers, in file order; true when at least one was found
bool ReadCurVersion();      // curver.cfg into g_szCurVersion; false (and empty) when missing or unreadable
bool WriteCurVersion(const char* version);  // atomically replaces curver.cfg
bool IsNewestVersion();     // installed == newest, ASCII case ignored
// Shows the installed and the newest version in the version text.
void ShowVersionInfo();
// Whether a version text is the installed one: the same VersionNumber and the same three fields as numbers.
bool IsCurrentVersion(const char* version);

// ---- Servers.
int GetServerCount();
const char* GetServerName(int index);  // null when index is outside the list
int GetServerIndex();
// Selects server index: refused (false, nothing stored) when outside 0..count-1; otherwise stores the index, the
// server's address and the low 16 bits of its port.
bool SelectServer(int index);
bool IsSavedServerMissing();  // ftpSel.cfg missing, empty, or naming no listed server
void SelectSavedServer();     // index 0, or the server ftpSel.cfg names
bool SaveServerChoice(const char* name);  // writes ftpSel.cfg atomically; false for null or a failed write
// The saved server, or (when missing) the choice hook's answer; the index then stands in g_nServerIndex.
using ServerChoiceFunc = void (*)();
void SetServerChoiceDialog(ServerChoiceFunc dialog);
void ChooseServer();
// Navigates the news pane to g_szUpdateInfoPage.
void ShowUpdateInfoPage();

// ---- Progress and controls.
void SetStepProgress(bool active, int total);
void StepProgressTick();
void SetPackProgress(bool active, int count);
void PackProgressTick();
void DisableUpdaterButtons();
void EnableUpdaterButtons(bool ready);
void SetStatusText(const char* text);

// ---- Files.
int IsReadOnly(const char* path);
void SetReadOnly(const char* path, bool on);
bool DeleteFileForce(const char* path);
bool FileCanOpen(const char* path);
// Total and free KiB of the file system holding path (free = what an unprivileged writer may still use); returns
// the free KiB, -1 on failure with the outputs untouched.
int64_t GetDiskSpaceKB(const char* path, uint64_t& totalKB, uint64_t& freeKB);
bool HasFreeSpaceKB(uint64_t kb);  // the root's file system has more than kb free
void CleanTempFolder();
void RemoveTempFolder();
void SetReadOnlyInSearchPath(const char* file, const char* pathID, bool on);
