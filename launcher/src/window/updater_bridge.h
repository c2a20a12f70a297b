// The updater commands of the main window over the updater's own functions (launcher/updater.h, the downloads).
//
// Commands whose worker does not exist yet are marked in updater_bridge.cpp: each logs that it is not available and
// changes nothing. Window thread only, except what IWindowFace allows.
#pragma once

#include "updater_commands.h"

class CUpdaterBridge : public IUpdaterCommands {
public:
    bool InitUpdater(IWindowFace& face) override;
    void ShowVersionInfo() override;
    std::string GetText(UpdaterText which) override;
    int GetServerCount() override;
    std::string GetServerName(int index) override;
    void ChooseServer() override;
    int GetServerIndex() override;
    bool SelectServer(int index) override;
    void SaveServerChoice(const std::string& name) override;
    void DisableUpdaterButtons() override;
    void EnableUpdaterButtons(bool ready) override;
    bool ReadCurVersion() override;
    void StartUpdateRun() override;
    void StartVersionCheck() override;
    void StartRepair() override;
    void FinishFirstRefresh(const std::string& mode, bool man) override;
    void FinishSecondRefresh(const std::string& mode, bool man) override;
    void StartHandOver(bool afterRun) override;
    void FetchVersionListFtp() override;
    bool IsShuttingDown() override;
    void StopUpdater() override;
    void SetSelfUpdate(bool on) override;
    UpdaterProgress ReadProgress() override;
    uint64_t TakeSpeedBytes() override;
    void LaunchGame() override;
};
