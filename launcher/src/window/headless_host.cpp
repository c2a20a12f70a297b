// The main window's host without a display.
#include "headless_host.h"

#include <cstdio>

#include "platform/debugout.h"

// Replaces the visible parts of the window with text output, so nothing waits for a user. A box
// returns its answer at once and prints it in brackets.
int CHeadlessHost::MessageBox(const std::string& text, BoxKind kind) {
    std::fprintf(stderr, "Brackwind: %s [%s]\n", text.c_str(), kind == BoxKind::YesNo ? "No" : "OK");
    return kind == BoxKind::YesNo ? IDNO : IDOK;
}

void CHeadlessHost::ShellOpen(const std::string& address) {
    std::fprintf(stderr, "Brackwind: would open %s\n", address.c_str());
}

// The host owns the pane; ids other than IDC_NEWS get null.
INewsPane* CHeadlessHost::NewsPane(int controlId) { return controlId == IDC_NEWS ? &m_pane : nullptr; }

void CHeadlessHost::CReportingPane::Navigate(const std::string& address) {
    plat::DebugOutput(("Brackwind: news pane navigates to " + address + "\n").c_str());
}
