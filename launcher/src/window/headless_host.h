// The main window without a display: the model runs on a GLib main loop with its timer, message boxes are printed to
// the standard error and answered OK (No for a Yes/No question), the news pane and the shell only report what they
// would open. The launcher falls back to it when no display can be opened. Window thread = the thread that made it.
#pragma once

#include "glib_host.h"

class CHeadlessHost : public CGLibDialogHost {
public:
    // Runs the dialog's start-up, then the loop until EndDialog; returns the result.
    int DoModal(CLauncherDlg& dlg) { return RunModal(dlg, {}); }

    void SetWindowTitle(const std::string&) override {}
    void SetWindowRegion(const std::vector<RegionRect>&) override {}
    void SetWindowSize(int, int) override {}
    int MessageBox(const std::string& text, BoxKind kind) override;
    void ShellOpen(const std::string& address) override;
    INewsPane* NewsPane(int controlId) override;
    void RunSettingsDialog() override {}
    void RunAboutDialog() override {}
    void ServerListChanged() override {}

private:
    class CReportingPane : public INewsPane {
    public:
        void Navigate(const std::string& address) override;
    };
    CReportingPane m_pane;
};
