// CLauncherDlg: the model of the launcher's main window. It holds everything the window shows (the skinned controls,
// the server list, the texts) and runs the window's start-up, handlers and 100 ms timer step. It draws nothing and
// opens nothing itself: the window's host (the GTK view, or a test) does that through IDialogHost, and the updater is
// reached through IUpdaterCommands. So the model runs and is tested without a display.
//
// Threads: everything runs on the window thread except the IWindowFace calls, which workers may make; they are
// carried to the window thread through IDialogHost::Post.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "news_pane.h"
#include "skin_bitmap.h"
#include "skin_controls.h"
#include "updater_commands.h"

// Dialog results, message-box answers and kinds.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
enum class BoxKind { Ok, YesNo, Information };

// The title a second copy of the launcher looks for.
inline constexpr const char* kMainWindowTitle = "2029Brackwind";

// What the model asks of the window around it. Window thread only, except Post and IsWindowThread.
class IDialogHost {
public:
    virtual ~IDialogHost() = default;
    virtual void SetWindowTitle(const std::string& title) = 0;
    // The window's shape: the union of the rectangles (window coordinates).
    virtual void SetWindowRegion(const std::vector<RegionRect>& rects) = 0;
    virtual void SetWindowSize(int width, int height) = 0;
    virtual void SetTimer(int id, int periodMs) = 0;
    virtual void KillTimer(int id) = 0;
    // Ends the modal dialog with result; when called during OnInitDialog the window is never shown.
    virtual void EndDialog(int result) = 0;
    // A modal message box; returns IDOK, IDYES or IDNO.
    virtual int MessageBox(const std::string& text, BoxKind kind) = 0;
    // Opens an address with the desktop's handler (the model has checked that it is http or https).
    virtual void ShellOpen(const std::string& address) = 0;
    // The browser pane of control 1026 or 1028 (null when there is none).
    virtual INewsPane* NewsPane(int controlId) = 0;
    virtual void RunSettingsDialog() = 0;  // dialog 142, modal
    virtual void RunAboutDialog() = 0;     // dialog 100, modal
    // The server list (1054) changed its items, selection or enable.
    virtual void ServerListChanged() = 0;
    // Runs fn on the window thread (thread-safe; from the window thread it may run later, never at once).
    virtual void Post(std::function<void()> fn) = 0;
    virtual bool IsWindowThread() = 0;
    // Monotonic milliseconds, 64-bit.
    virtual uint64_t NowMs() = 0;
};

// The server list control 1054: a drop-down list of the update servers' names.
struct CServerList {
    std::vector<std::string> items;
    int selection = -1;
    bool enabled = true;
};

// Control ids of the main window.
enum : int {
    IDC_BACKGROUND = 1011,
    IDC_SERVERLIST = 1054,
    IDC_NEWS = 1026,
    IDC_NEWS2 = 1028,
    IDC_STATUS = 1004,
    IDC_SPEED = 1005,
    IDC_VERSION = 1040,
    IDC_PHONE = 1027,
    IDC_COPYRIGHT = 1029,
    IDC_SERVERLABEL = 1030,
    IDC_UPDATESER = 1022,
    IDC_NEWSLABEL = 1023,
    IDC_FILELABEL = 1025,
    IDC_ALLFILESLABEL = 1024,
    IDC_STEPPROGRESS = 1000,
    IDC_FILEPROGRESS = 1003,
    IDC_ENTER = 1012,
    IDC_SETTINGS = 1015,
    IDC_REGISTER = 1014,
    IDC_MANUAL = 13,
    IDC_FORUM = 12,
    IDC_HOME = 1013,
    IDC_QUIT = 14,
    IDC_CANCEL = 2,
    IDC_AUTO = 6,
    IDC_REBUILD = 1016,
    IDC_HANDOVER = 8,
    IDC_FTPLIST = 3,
};

// The window's template size in pixels (572 x 364 dialog units at 1.75 pixels each), replaced at start by the size
// of the background picture.
inline constexpr int kTemplateWidth = 1001;
inline constexpr int kTemplateHeight = 637;
// Where the news pane 1026 lies (45, 71, 477 x 212 dialog units) and the second pane 1028 (188, 365, 212 x 93).
inline constexpr CtrlRect kNewsRect{79, 124, 835, 371};
inline constexpr CtrlRect kNews2Rect{329, 639, 371, 163};
inline constexpr CtrlRect kServerListRect{575, 34, 220, 26};

// Accepts only http:// and https:// addresses (scheme without regard to case): any other text from the configuration
// (a local program path, file:, javascript:) is refused and logged. True when the address was handed to the host.
bool OpenUrl(IDialogHost& host, const std::string& address);

class CLauncherDlg : public IWindowFace {
public:
    CLauncherDlg(IDialogHost& host, IUpdaterCommands& updater);
    ~CLauncherDlg() override;

    // The start-up (OnInitDialog): returns true.
    bool OnInitDialog();
    // A command of a button (by id), the server list's selection change (the list's selection already moved to
    // index), a system command, a timer tick.
    void OnCommand(int id);
    void OnServerSelChange(int index);
    void OnSysCommand(unsigned id);
    void OnTimer(int id);
    // The close ("Quit", "Cancel"): nothing once the updater is shutting down; else stops it and ends the dialog.
    void Close();

    // The controls, for the view: every owner-drawn control in drawing order, and by id.
    const std::vector<CSkinControl*>& Controls() const { return m_order; }
    CSkinControl* Control(int id) const;
    CNewBmpButton* Button(int id) const;
    CServerList& ServerList() { return m_serverList; }
    cairo_surface_t* Background() const { return m_background; }
    CGame_explorer& News() { return m_news; }

    // The window face (any thread).
    void SetStatusText(const std::string& text) override;
    void SetVersionText(const std::string& text) override;
    void EnableControl(int controlId, bool enable) override;
    void ShowMessage(const std::string& text) override;

    // The speed text of one timer step (exposed for the view's tests): "%I64dKB/S(%.2fMB/%.2fMB)".
    static std::string SpeedText(uint64_t speedBytes, uint64_t done, uint64_t total);

private:
    template <class T>
    T* Add(int id, CtrlRect rect);
    void FillServerList();
    void StartUpdate();  // the update run start ("Enter", "Auto")
    std::string ModeText();
    void OnWindowThread(std::function<void()> fn);

    IDialogHost& m_host;
    IUpdaterCommands& m_updater;
    std::vector<std::unique_ptr<CSkinControl>> m_controls;
    std::vector<CSkinControl*> m_order;
    std::map<int, CSkinControl*> m_byId;
    CServerList m_serverList;
    CGame_explorer m_news;
    CGame_explorer2 m_news2;
    cairo_surface_t* m_background = nullptr;  // bitmap 150, given to the text fields and the bars
    bool m_haveLastRefresh = false;
    double m_lastRefresh = 0;  // microseconds
    bool m_timerRunning = false;
};
