// The main window's host without a display.
#include "headless_host.h"

#include <cstdio>
#include <memory>

#include "platform/clock.h"
#include "platform/debugout.h"

namespace {

struct PostedCall {
    std::function<void()> fn;
};

gboolean RunPosted(gpointer data) {
    std::unique_ptr<PostedCall> call(static_cast<PostedCall*>(data));
    call->fn();
    return G_SOURCE_REMOVE;
}

}  // namespace

CHeadlessHost::CHeadlessHost() : m_thread(std::this_thread::get_id()), m_loop(g_main_loop_new(nullptr, FALSE)) {}

CHeadlessHost::~CHeadlessHost() {
    for (auto& [id, source] : m_timers) g_source_remove(source);
    g_main_loop_unref(m_loop);
}

int CHeadlessHost::DoModal(CLauncherDlg& dlg) {
    m_dlg = &dlg;
    dlg.OnInitDialog();
    if (!m_ended) g_main_loop_run(m_loop);
    for (auto& [id, source] : m_timers) g_source_remove(source);
    m_timers.clear();
    m_dlg = nullptr;
    return m_result;
}

void CHeadlessHost::SetTimer(int id, int periodMs) {
    KillTimer(id);
    struct Tick {
        static gboolean Run(gpointer data) {
            auto* host = static_cast<CHeadlessHost*>(data);
            if (host->m_dlg) host->m_dlg->OnTimer(1);
            return G_SOURCE_CONTINUE;
        }
    };
    m_timers[id] = g_timeout_add(guint(periodMs), Tick::Run, this);
}

void CHeadlessHost::KillTimer(int id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    g_source_remove(it->second);
    m_timers.erase(it);
}

void CHeadlessHost::EndDialog(int result) {
    if (m_ended) return;
    m_ended = true;
    m_result = result;
    g_main_loop_quit(m_loop);
}

int CHeadlessHost::MessageBox(const std::string& text, BoxKind kind) {
    std::fprintf(stderr, "Brackwind: %s [%s]\n", text.c_str(), kind == BoxKind::YesNo ? "No" : "OK");
    return kind == BoxKind::YesNo ? IDNO : IDOK;
}

void CHeadlessHost::ShellOpen(const std::string& address) {
    std::fprintf(stderr, "Brackwind: would open %s\n", address.c_str());
}

INewsPane* CHeadlessHost::NewsPane(int controlId) { return controlId == IDC_NEWS ? &m_pane : nullptr; }

void CHeadlessHost::CReportingPane::Navigate(const std::string& address) {
    plat::DebugOutput(("Brackwind: news pane navigates to " + address + "\n").c_str());
}

void CHeadlessHost::Post(std::function<void()> fn) { g_idle_add(RunPosted, new PostedCall{std::move(fn)}); }

uint64_t CHeadlessHost::NowMs() { return plat::TimeMs64(); }
