// The main window's updater commands over the updater's functions.
#include "updater_bridge.h"

#include "engine/spew.h"
#include "launcher/download.h"
#include "launcher/game_launch.h"
#include "launcher/handover.h"
#include "launcher/repair.h"
#include "launcher/update_run.h"
#include "launcher/updater.h"
#include "launcher/version_check.h"
#include "launcher_dlg.h"

namespace {

// The updater's view face carried to the window's face (the updater names its controls, the window uses ids).
class CViewAdapter : public IUpdaterView {
public:
    // Keeps a plain pointer without taking ownership, so the face must outlive the updater's use
    // of this adapter. Until a face is attached, the calls below are dropped silently.
    void Attach(IWindowFace* face) { m_face = face; }
    void SetStatusText(const char* text) override {
        // A null text becomes an empty one, because building a std::string from a null pointer is
        // undefined.
        if (m_face) m_face->SetStatusText(text ? text : "");
    }
    void SetVersionText(const char* text) override {
        if (m_face) m_face->SetVersionText(text ? text : "");
    }
    void EnableControl(UpdaterControl control, bool enable) override {
        // Indexed by the value of UpdaterControl, so the order must follow that enum. Values
        // outside the table are ignored, which keeps the lookup in bounds.
        static const int kIds[] = {IDC_ENTER, IDC_AUTO, IDC_MANUAL, IDC_SERVERLIST};
        if (m_face && control >= 0 && control < 4) m_face->EnableControl(kIds[control], enable);
    }
    void ShowMessage(const char* text) override {
        if (m_face) m_face->ShowMessage(text ? text : "");
    }

private:
    IWindowFace* m_face = nullptr;
};

// One adapter with static lifetime serves the whole process, so the address given to the updater
// stays valid after InitUpdater returns and does not depend on any bridge object.
CViewAdapter g_viewAdapter;

}  // namespace

bool CUpdaterBridge::InitUpdater(IWindowFace& face) {
    // Attached before the updater starts, because initialising already writes to the view and
    // those calls would otherwise be lost.
    g_viewAdapter.Attach(&face);
    return ::InitUpdater(&g_viewAdapter);
}

// The leading :: picks the updater's global function. Without it the name would resolve to this
// method, which would call itself endlessly; the same holds for the other forwarding methods of
// the same name.
void CUpdaterBridge::ShowVersionInfo() { ::ShowVersionInfo(); }

// The result is a std::string of the caller's own, so later changes to the updater's globals do
// not reach it. A value that matches no case gives an empty string.
std::string CUpdaterBridge::GetText(UpdaterText which) {
    switch (which) {
        case UpdaterText::PhoneNumber: return g_szPhoneNumber;
        case UpdaterText::CopyRightInfo: return g_szCopyRightInfo;
        case UpdaterText::UpdateInfoPage: return g_szUpdateInfoPage;
        case UpdaterText::RepairPage: return g_szRepairPage;
        case UpdaterText::WebPage: return g_szWebPage;
        case UpdaterText::PayPage: return g_szPayPage;
        case UpdaterText::PassportPage: return g_szPassportPage;
    }
    return {};
}

int CUpdaterBridge::GetServerCount() { return ::GetServerCount(); }

std::string CUpdaterBridge::GetServerName(int index) {
    const char* name = ::GetServerName(index);
    // The updater's function may return null, which is turned into the empty name that the
    // interface promises for a position outside the list.
    return name ? name : "";
}

void CUpdaterBridge::ChooseServer() { ::ChooseServer(); }
int CUpdaterBridge::GetServerIndex() { return ::GetServerIndex(); }
bool CUpdaterBridge::SelectServer(int index) { return ::SelectServer(index); }
void CUpdaterBridge::SaveServerChoice(const std::string& name) { ::SaveServerChoice(name.c_str()); }
void CUpdaterBridge::DisableUpdaterButtons() { ::DisableUpdaterButtons(); }
void CUpdaterBridge::EnableUpdaterButtons(bool ready) { ::EnableUpdaterButtons(ready); }
bool CUpdaterBridge::ReadCurVersion() { return ::ReadCurVersion(); }

// The repair, the hand-over steps and the game launch (a failed hand-over start shows itself in the status line).
void CUpdaterBridge::StartRepair() { ::StartRepair(); }
void CUpdaterBridge::FinishFirstRefresh(const std::string& mode, bool man) { ::FinishFirstRefresh(mode, man); }
void CUpdaterBridge::FinishSecondRefresh(const std::string& mode, bool man) { ::FinishSecondRefresh(mode, man); }
void CUpdaterBridge::StartHandOver(bool afterRun) { ::StartHandOver(afterRun); }
void CUpdaterBridge::LaunchGame() { ::LaunchGame(); }

// The workers report their own failure to start (a debugger line), as the window's callers expect.
void CUpdaterBridge::StartUpdateRun() { ::StartUpdateRun(); }
void CUpdaterBridge::StartVersionCheck() { ::StartVersionCheck(); }

void CUpdaterBridge::FetchVersionListFtp() {
    // Any earlier connection is closed before a new one is opened, and the list is requested only
    // when connecting succeeds. The caller gets no result either way.
    CloseFtpServer();
    if (ConnectFtpServer()) DownloadNewVerXmlFtp();
}

bool CUpdaterBridge::IsShuttingDown() { return g_bShuttingDown.load(); }
void CUpdaterBridge::StopUpdater() { ::StopUpdater(); }
void CUpdaterBridge::SetSelfUpdate(bool on) { g_bSelfUpdate = on; }

// Each value is loaded separately, so the copy is not one consistent moment: the total may belong
// to one file and the done count to the next. Code that computes a share from them must allow for
// a zero total, the default in UpdaterProgress.
UpdaterProgress CUpdaterBridge::ReadProgress() {
    UpdaterProgress p;
    p.nTotal = uint64_t(g_DownloadTask.nTotal.load());
    p.nDone = uint64_t(g_DownloadTask.nDone.load());
    p.nStepTotal = g_nStepTotal.load();
    p.nStepDone = g_nStepDone.load();
    p.bQuitForSelfUpdate = g_bQuitForSelfUpdate.load();
    p.bLaunchGame = g_bLaunchGame.load();
    return p;
}

// The exchange reads and clears in one atomic step. With a separate load and store, bytes that a
// worker adds in between would be wiped uncounted. If 5000 bytes have gathered, this call returns
// 5000 and the next returns only what came after it, so a second reader would take bytes away from
// the first.
uint64_t CUpdaterBridge::TakeSpeedBytes() { return uint64_t(g_DownloadTask.nSpeedBytes.exchange(0)); }
