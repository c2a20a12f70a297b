// The main window without a display: the model runs on a GLib main loop with its timer, message boxes are printed to
// the standard error and answered OK (No for a Yes/No question), the news pane and the shell only report what they
// would open. The launcher falls back to it when no display can be opened. Window thread = the thread that made it.
#pragma once

#include <glib.h>

#include <map>
#include <thread>

#include "launcher_dlg.h"

class CHeadlessHost : public IDialogHost {
public:
    CHeadlessHost();
    ~CHeadlessHost() override;
    // Runs the dialog's start-up, then the loop until EndDialog; returns the result.
    int DoModal(CLauncherDlg& dlg);

    void SetWindowTitle(const std::string&) override {}
    void SetWindowRegion(const std::vector<RegionRect>&) override {}
    void SetWindowSize(int, int) override {}
    void SetTimer(int id, int periodMs) override;
    void KillTimer(int id) override;
    void EndDialog(int result) override;
    int MessageBox(const std::string& text, BoxKind kind) override;
    void ShellOpen(const std::string& address) override;
    INewsPane* NewsPane(int controlId) override;
    void RunSettingsDialog() override {}
    void RunAboutDialog() override {}
    void ServerListChanged() override {}
    void Post(std::function<void()> fn) override;
    bool IsWindowThread() override { return std::this_thread::get_id() == m_thread; }
    uint64_t NowMs() override;

private:
    class CReportingPane : public INewsPane {
    public:
        void Navigate(const std::string& address) override;
    };
    std::thread::id m_thread;
    GMainLoop* m_loop = nullptr;
    CLauncherDlg* m_dlg = nullptr;
    std::map<int, guint> m_timers;
    CReportingPane m_pane;
    bool m_ended = false;
    int m_result = IDCANCEL;
};
