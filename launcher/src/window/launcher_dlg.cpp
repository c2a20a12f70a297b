// The main window's model: layout, start-up, handlers, timer step.
#include "launcher_dlg.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <future>

#include "engine/commandline.h"
#include "engine/spew.h"
#include "platform/debugout.h"
#include "skin_draw.h"

namespace {

// The buttons: id, caption (picture names), text after start, place. Auto and ReBuild have no pictures and lie
// outside the picture (Auto hidden).
struct ButtonRow {
    int id;
    const char* caption;
    const char* text;
    CtrlRect rect;
};
// In the order the start-up loads them.
constexpr ButtonRow kButtons[] = {
    {IDC_AUTO, "AUTOPATCH", "Auto", {20, 660, 80, 24}},
    {IDC_MANUAL, "MANPATCH", "Manual", {267, 92, 84, 25}},
    {IDC_ENTER, "STARTGAME", "Enter", {787, 562, 127, 35}},
    {IDC_HOME, "WEB", "Home", {79, 92, 84, 25}},
    {IDC_REGISTER, "REG", "Register", {503, 562, 127, 35}},
    {IDC_FORUM, "BBS", "Forum", {173, 92, 84, 25}},
    {IDC_SETTINGS, "SET", "Settings", {645, 562, 127, 35}},
    {IDC_REBUILD, "OK5", "ReBuild", {120, 660, 80, 24}},
    {IDC_QUIT, "CLOSE", "Quit", {830, 92, 84, 25}},
    {IDC_CANCEL, "Cancel", "", {950, 40, 30, 28}},
};

struct FieldRow {
    int id;
    CtrlRect rect;
    bool background;
};
constexpr FieldRow kFields[] = {
    {IDC_STATUS, {79, 502, 600, 22}, true},
    {IDC_SPEED, {690, 502, 224, 22}, true},
    {IDC_VERSION, {40, 34, 360, 56}, true},
    {IDC_PHONE, {79, 610, 380, 20}, true},
    {IDC_COPYRIGHT, {79, 588, 400, 20}, true},
    {IDC_SERVERLABEL, {420, 36, 150, 22}, true},
    {IDC_UPDATESER, {220, 660, 100, 20}, true},
    {IDC_NEWSLABEL, {330, 660, 100, 20}, true},
    {IDC_FILELABEL, {440, 660, 100, 20}, false},
    {IDC_ALLFILESLABEL, {550, 660, 100, 20}, false},
};
constexpr int kBackgroundFields[] = {IDC_STATUS, IDC_UPDATESER, IDC_NEWSLABEL, IDC_VERSION,
                                     IDC_SPEED,  IDC_SERVERLABEL, IDC_PHONE,   IDC_COPYRIGHT};

constexpr CtrlRect kFileProgressRect{79, 528, 769, 11};
constexpr CtrlRect kStepProgressRect{79, 544, 769, 11};

// The picture control that covers the window; it shows bitmap 150 at its natural size.
class CBackgroundPicture : public CSkinControl {
public:
    using CSkinControl::CSkinControl;
    void SetPicture(cairo_surface_t* picture) { m_picture = picture; }
    void Draw(cairo_t* cr) override {
        if (!m_picture) return;
        CopyPicture(cr, m_picture, 0, 0, 0, 0, cairo_image_surface_get_width(m_picture),
                    cairo_image_surface_get_height(m_picture));
    }

private:
    cairo_surface_t* m_picture = nullptr;
};

bool HasPrefixNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() > n && strncasecmp(text.c_str(), prefix, n) == 0;
}

}  // namespace

bool OpenUrl(IDialogHost& host, const std::string& address) {
    if (!HasPrefixNoCase(address, "http://") && !HasPrefixNoCase(address, "https://")) {
        SpewLog("Refused to open \"%s\": only http and https addresses are opened\n", address.c_str());
        plat::DebugOutput(("Brackwind: refused to open " + address + "\n").c_str());
        return false;
    }
    host.ShellOpen(address);
    return true;
}

template <class T>
T* CLauncherDlg::Add(int id, CtrlRect rect) {
    auto control = std::make_unique<T>(id, rect);
    T* raw = control.get();
    m_byId[id] = raw;
    m_order.push_back(raw);
    m_controls.push_back(std::move(control));
    return raw;
}

CLauncherDlg::CLauncherDlg(IDialogHost& host, IUpdaterCommands& updater) : m_host(host), m_updater(updater) {
    Add<CBackgroundPicture>(IDC_BACKGROUND, {0, 0, 1000, 637});
    for (const FieldRow& f : kFields) Add<CMsgStatic>(f.id, f.rect);
    Add<CNewProgressCtrl>(IDC_FILEPROGRESS, kFileProgressRect);
    Add<CNewProgressCtrl>(IDC_STEPPROGRESS, kStepProgressRect);
    for (const ButtonRow& b : kButtons) Add<CNewBmpButton>(b.id, b.rect);
    Button(IDC_AUTO)->ShowWindow(false);
}

CLauncherDlg::~CLauncherDlg() {
    m_controls.clear();  // the controls use the background; they go first
    if (m_background) cairo_surface_destroy(m_background);
}

CSkinControl* CLauncherDlg::Control(int id) const {
    auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

CNewBmpButton* CLauncherDlg::Button(int id) const { return dynamic_cast<CNewBmpButton*>(Control(id)); }

bool CLauncherDlg::OnInitDialog() {
    // 1. The title a second copy looks for.
    m_host.SetWindowTitle(kMainWindowTitle);
    // 2. The shape: the mask's pixels that are not white.
    m_host.SetWindowRegion(CreateRegionFromBitmap("151", 0x00FFFFFF));
    // 3, 4. The background picture and its size (the client rectangle of the template stays as it was: the picture
    // control covers it). 5, 6: the icon and the font are the view's.
    m_background = LoadBitmapResource("150");
    auto* picture = static_cast<CBackgroundPicture*>(Control(IDC_BACKGROUND));
    picture->SetPicture(m_background);
    // 7.1 The picture control to (0, 0) and the window to its size.
    CtrlRect pr = picture->GetRect();
    if (m_background) {
        pr = {0, 0, cairo_image_surface_get_width(m_background), cairo_image_surface_get_height(m_background)};
    }
    picture->SetRect(pr);
    m_host.SetWindowSize(pr.w, pr.h);
    // 7.2 The background piece for the text fields.
    for (int id : kBackgroundFields) static_cast<CMsgStatic*>(Control(id))->SetBackground(m_background);
    // 7.3 The buttons' pictures and texts.
    for (const ButtonRow& b : kButtons) {
        CNewBmpButton* button = Button(b.id);
        button->LoadBitmaps(b.caption);
        button->SetWindowText(b.text);
    }
    // 7.4 The fields' texts (phone and copyright are still empty here).
    Control(IDC_UPDATESER)->SetWindowText("UpdateSer");
    Control(IDC_NEWSLABEL)->SetWindowText("News");
    Control(IDC_PHONE)->SetWindowText(m_updater.GetText(UpdaterText::PhoneNumber));
    Control(IDC_COPYRIGHT)->SetWindowText(m_updater.GetText(UpdaterText::CopyRightInfo));
    Control(IDC_SERVERLABEL)->SetWindowText("Update Server       ");
    Control(IDC_FILELABEL)->SetWindowText("File");
    Control(IDC_ALLFILESLABEL)->SetWindowText("AllFiles");
    // 7.5 The progress bars.
    for (int id : {IDC_FILEPROGRESS, IDC_STEPPROGRESS}) {
        auto* bar = static_cast<CNewProgressCtrl*>(Control(id));
        bar->SetBackground(m_background);
        bar->LoadBarPicture("185");
    }
    m_news.Bind(m_host.NewsPane(IDC_NEWS));
    m_news2.Bind(m_host.NewsPane(IDC_NEWS2));
    // 8. The updater reads its configuration.
    if (!m_updater.InitUpdater(*this)) {
        m_host.EndDialog(IDCANCEL);
        return true;
    }
    // 9. The texts the configuration gave.
    m_updater.ShowVersionInfo();
    Control(IDC_PHONE)->SetWindowText(m_updater.GetText(UpdaterText::PhoneNumber));
    Control(IDC_COPYRIGHT)->SetWindowText(m_updater.GetText(UpdaterText::CopyRightInfo));
    // 10. The server list; with no server the close runs and the start-up still goes on.
    FillServerList();
    // 11. The saved server, or the player's choice.
    m_updater.ChooseServer();
    m_serverList.selection = m_updater.GetServerIndex();
    m_host.ServerListChanged();
    // 12. Select it; a server that cannot be selected ends the start-up here.
    if (!m_updater.SelectServer(m_serverList.selection)) {
        SetStatusText("Server IP Err !");
        m_updater.EnableUpdaterButtons(false);
        return true;
    }
    // 13. Remember the choice and show the news page.
    m_updater.SaveServerChoice(m_updater.GetServerName(m_serverList.selection));
    m_news.Navigate(m_updater.GetText(UpdaterText::UpdateInfoPage));
    // 14, 15. The run mode.
    const std::string mode = ModeText();
    m_updater.SetSelfUpdate(false);
    bool startTimer = true;
    if (mode.find("FirstRefresh") != std::string::npos) {
        m_updater.SetSelfUpdate(true);
        m_updater.FinishFirstRefresh(mode, false);
        Close();
        startTimer = false;
    } else if (mode.find("Man1stRefresh") != std::string::npos) {
        m_updater.SetSelfUpdate(true);
        m_updater.FinishFirstRefresh(mode, true);
        Close();
        startTimer = false;
    } else if (mode.find("SecondRefresh") != std::string::npos) {
        m_updater.SetSelfUpdate(true);
        m_updater.FinishSecondRefresh(mode, false);
        StartUpdate();
    } else if (mode.find("Man2ndRefresh") != std::string::npos) {
        m_updater.SetSelfUpdate(true);
        m_updater.FinishSecondRefresh(mode, true);
        StartUpdate();
    } else {
        m_updater.DisableUpdaterButtons();
        m_updater.StartVersionCheck();
    }
    // 16. The timer.
    if (startTimer) {
        m_host.SetTimer(1, 100);
        m_timerRunning = true;
    }
    return true;
}

std::string CLauncherDlg::ModeText() {
    ICommandLine& cl = CommandLine();
    const char* text = cl.GetText() ? cl.GetText() : "";
    std::string mode = std::strstr(text, "RunMode") ? cl.ParmString("RunMode", "") : text;
    if (mode.size() > 259) mode.resize(259);
    return mode;
}

void CLauncherDlg::FillServerList() {
    m_serverList.items.clear();
    const int count = m_updater.GetServerCount();
    if (count <= 0) {
        m_host.ServerListChanged();
        m_host.MessageBox("Init, NoUpdateServer!", BoxKind::Ok);
        Close();
        return;
    }
    // Every server is listed with its whole name (the original's 20 slots of 100 bytes are not kept).
    for (int i = 0; i < count; ++i) m_serverList.items.push_back(m_updater.GetServerName(i));
    m_host.ServerListChanged();
}

void CLauncherDlg::StartUpdate() {
    m_updater.DisableUpdaterButtons();
    if (!m_updater.ReadCurVersion()) SetStatusText("Update failed!");
    m_updater.StartUpdateRun();
}

void CLauncherDlg::Close() {
    if (m_updater.IsShuttingDown()) return;
    m_updater.StopUpdater();
    m_host.EndDialog(IDCANCEL);
}

void CLauncherDlg::OnCommand(int id) {
    switch (id) {
        case IDC_ENTER:
        case IDC_AUTO:
            StartUpdate();
            break;
        case IDC_QUIT:
        case IDC_CANCEL:
            Close();
            break;
        case IDC_SETTINGS:
            m_host.RunSettingsDialog();
            m_serverList.selection = m_updater.GetServerIndex();
            m_host.ServerListChanged();
            break;
        case IDC_MANUAL: {
            const std::string page = m_updater.GetText(UpdaterText::RepairPage);
            if (!page.empty()) {
                OpenUrl(m_host, page);
            } else if (m_host.MessageBox("Start Repair,Yes or No? ", BoxKind::YesNo) == IDYES) {
                m_updater.StartRepair();
            }
            break;
        }
        case IDC_HOME:
            OpenUrl(m_host, m_updater.GetText(UpdaterText::WebPage));
            break;
        case IDC_FORUM:
            OpenUrl(m_host, m_updater.GetText(UpdaterText::PayPage));
            break;
        case IDC_REGISTER:
            OpenUrl(m_host, m_updater.GetText(UpdaterText::PassportPage));
            break;
        case IDC_HANDOVER:
            m_updater.StartHandOver(false);
            break;
        case IDC_FTPLIST:
            m_updater.FetchVersionListFtp();
            break;
        default:
            break;  // 4, 5, 7, 9, 10, 11, 1001, 1016 and the rest: nothing
    }
}

void CLauncherDlg::OnServerSelChange(int index) {
    m_serverList.selection = index;
    m_updater.DisableUpdaterButtons();
    if (m_updater.SelectServer(index)) {
        m_updater.StartVersionCheck();
        m_updater.SaveServerChoice(m_updater.GetServerName(index));
    } else {
        SetStatusText("Server IP Err !");
        m_updater.EnableUpdaterButtons(false);
    }
}

void CLauncherDlg::OnSysCommand(unsigned id) {
    if ((id & 0xFFF0u) == 16) m_host.RunAboutDialog();
}

std::string CLauncherDlg::SpeedText(uint64_t speedBytes, uint64_t done, uint64_t total) {
    char text[128];
    std::snprintf(text, sizeof text, "%" PRId64 "KB/S(%.2fMB/%.2fMB)", int64_t(speedBytes / 1024),
                  double(done) / 1024 / 1024, double(total) / 1024 / 1024);
    return text;
}

void CLauncherDlg::OnTimer(int id) {
    if (id != 1 || !m_timerRunning) return;
    const UpdaterProgress p = m_updater.ReadProgress();
    auto* fileBar = static_cast<CNewProgressCtrl*>(Control(IDC_FILEPROGRESS));
    fileBar->SetRange(0, int32_t(uint32_t(p.nTotal)));
    fileBar->SetPos(int32_t(uint32_t(p.nDone)));
    // Microseconds from a 64-bit monotonic clock (a 32-bit millisecond clock would freeze the text after 49.7 days).
    const double now = double(m_host.NowMs()) * 1000.0;
    if (!m_haveLastRefresh) {
        m_lastRefresh = now;
        m_haveLastRefresh = true;
    }
    if (p.nDone >= p.nTotal) {
        Control(IDC_SPEED)->SetWindowText("");
    } else if (now - m_lastRefresh >= 1000000.0) {
        // The kilobytes counted since the last refresh, not divided by the time that passed.
        Control(IDC_SPEED)->SetWindowText(SpeedText(m_updater.TakeSpeedBytes(), p.nDone, p.nTotal));
        m_lastRefresh = now;
    }
    auto* stepBar = static_cast<CNewProgressCtrl*>(Control(IDC_STEPPROGRESS));
    stepBar->SetRange(0, p.nStepTotal);
    stepBar->SetPos(p.nStepDone);
    if (p.bQuitForSelfUpdate) Close();
    if (p.bLaunchGame) {
        m_host.KillTimer(1);
        m_timerRunning = false;
        m_updater.LaunchGame();
    }
}

void CLauncherDlg::OnWindowThread(std::function<void()> fn) {
    if (m_host.IsWindowThread()) {
        fn();
    } else {
        m_host.Post(std::move(fn));
    }
}

void CLauncherDlg::SetStatusText(const std::string& text) {
    OnWindowThread([this, text] { Control(IDC_STATUS)->SetWindowText(text); });
}

void CLauncherDlg::SetVersionText(const std::string& text) {
    OnWindowThread([this, text] { Control(IDC_VERSION)->SetWindowText(text); });
}

void CLauncherDlg::EnableControl(int controlId, bool enable) {
    OnWindowThread([this, controlId, enable] {
        if (controlId == IDC_SERVERLIST) {
            m_serverList.enabled = enable;
            m_host.ServerListChanged();
        } else if (CSkinControl* c = Control(controlId)) {
            c->EnableWindow(enable);
        }
    });
}

void CLauncherDlg::ShowMessage(const std::string& text) {
    if (m_host.IsWindowThread()) {
        m_host.MessageBox(text, BoxKind::Ok);
        return;
    }
    // A worker waits for its box; the window thread goes on.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> closed = done->get_future();
    m_host.Post([this, text, done] {
        m_host.MessageBox(text, BoxKind::Ok);
        done->set_value();
    });
    closed.wait();
}
