// The seam between the main window and the updater: the window face the updater writes to, and the updater commands
// the window calls. The window model depends only on these two interfaces; updater_bridge.cpp implements the
// commands over the updater's functions, and tests put a recording fake in their place.
#pragma once

#include <cstdint>
#include <string>

// What the updater shows in the main window: status line (1004), version text (1040), the enables of its controls
// (by control id: 1012 Enter, 6 Auto, 13 Manual, 1016 ReBuild, 1054 server list) and message boxes. Callable from any
// thread; calls from workers are carried out on the window thread. ShowMessage returns when the box is closed; only
// the calling thread waits.
class IWindowFace {
public:
    virtual ~IWindowFace() = default;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetVersionText(const std::string& text) = 0;
    virtual void EnableControl(int controlId, bool enable) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

// The pages of "UpdateCfg.xml" that the window shows or opens.
enum class UpdaterText { PhoneNumber, CopyRightInfo, UpdateInfoPage, RepairPage, WebPage, PayPage, PassportPage };

// The counters and flags the window's 100 ms timer reads. Workers change them without a lock; a value read between
// two changes affects one displayed frame only.
struct UpdaterProgress {
    uint64_t nTotal = 0;  // bytes of the current file
    uint64_t nDone = 0;
    int32_t nStepTotal = 0;
    int32_t nStepDone = 0;
    bool bQuitForSelfUpdate = false;  // set once by a worker: the window closes
    bool bLaunchGame = false;         // set once by a worker: the window starts the game
};

// The updater's commands, called on the window thread. Contracts:
class IUpdaterCommands {
public:
    virtual ~IUpdaterCommands() = default;
    // Stores the face, empties the status text, enables Manual and reads the configuration (run.cfg, UpdateCfg.xml,
    // curver.cfg), starting the log writer. False when the installation root is refused.
    virtual bool InitUpdater(IWindowFace& face) = 0;
    // Writes the installed and the newest version into the version text.
    virtual void ShowVersionInfo() = 0;
    virtual std::string GetText(UpdaterText which) = 0;
    // The update servers of "UpdateCfg.xml", in file order; the name of a position outside the list is "".
    virtual int GetServerCount() = 0;
    virtual std::string GetServerName(int index) = 0;
    // Selects the saved server of "ftpSel.cfg" or, when it names none, lets the player choose (dialog 148).
    virtual void ChooseServer() = 0;
    virtual int GetServerIndex() = 0;
    // Makes server index the current one; false (nothing changed) when the index is outside the list.
    virtual bool SelectServer(int index) = 0;
    virtual void SaveServerChoice(const std::string& name) = 0;  // into "ftpSel.cfg"
    virtual void DisableUpdaterButtons() = 0;
    virtual void EnableUpdaterButtons(bool ready) = 0;
    // Reads "curver.cfg"; false when it cannot be read.
    virtual bool ReadCurVersion() = 0;
    // Workers (each returns at once; the thread reports through the face): the update run, the version check, the
    // repair.
    virtual void StartUpdateRun() = 0;
    virtual void StartVersionCheck() = 0;
    virtual void StartRepair() = 0;
    // The self-update hand-over steps of the receiving copy (mode text from RunMode; man: the star form).
    virtual void FinishFirstRefresh(const std::string& mode, bool man) = 0;
    virtual void FinishSecondRefresh(const std::string& mode, bool man) = 0;
    virtual void StartHandOver(bool afterRun) = 0;
    // Fetches the version list over FTP (the hidden command 3).
    virtual void FetchVersionListFtp() = 0;
    // The shutdown: set once StopUpdater has begun; StopUpdater stops the workers and waits for them (pumping the
    // window's events), then releases the updater. It runs once.
    virtual bool IsShuttingDown() = 0;
    virtual void StopUpdater() = 0;
    virtual void SetSelfUpdate(bool on) = 0;
    virtual UpdaterProgress ReadProgress() = 0;
    // The bytes counted since the last call (read and reset at once).
    virtual uint64_t TakeSpeedBytes() = 0;
    // Starts the game with the player's credentials and ends the process; does not return.
    virtual void LaunchGame() = 0;
};
