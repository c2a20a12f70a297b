// The main loop part of the window's hosts.
#include "glib_host.h"

#include <memory>

#include "platform/clock.h"

namespace {

struct PostedCall {
    std::function<void()> fn;
};

// Takes ownership of the PostedCall that Post allocated, so it is freed after the call;
// G_SOURCE_REMOVE makes the idle source run once only.
gboolean RunPosted(gpointer data) {
    std::unique_ptr<PostedCall> call(static_cast<PostedCall*>(data));
    call->fn();
    return G_SOURCE_REMOVE;
}

}  // namespace

CGLibDialogHost::CGLibDialogHost() : m_thread(std::this_thread::get_id()), m_loop(g_main_loop_new(nullptr, FALSE)) {}

CGLibDialogHost::~CGLibDialogHost() {
    KillTimers();
    g_main_loop_unref(m_loop);
}

int CGLibDialogHost::RunModal(CLauncherDlg& dlg, const std::function<void()>& show) {
    m_dlg = &dlg;
    dlg.OnInitDialog();
    // OnInitDialog may already have called EndDialog. A quit sent before the loop runs has no
    // effect on it, so entering the loop then would hang.
    if (!m_ended) {
        if (show) show();
        g_main_loop_run(m_loop);
    }
    KillTimers();
    m_dlg = nullptr;
    return m_result;
}

void CGLibDialogHost::SetTimer(int id, int periodMs) {
    // Setting an id again replaces its timer; otherwise the old source would keep firing with its
    // GLib id lost.
    KillTimer(id);
    struct Tick {
        static gboolean Run(gpointer data) {
            auto* host = static_cast<CGLibDialogHost*>(data);
            if (host->m_dlg) host->m_dlg->OnTimer(1);
            return G_SOURCE_CONTINUE;
        }
    };
    m_timers[id] = g_timeout_add(guint(periodMs), Tick::Run, this);
}

void CGLibDialogHost::KillTimer(int id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    g_source_remove(it->second);
    m_timers.erase(it);
}

void CGLibDialogHost::KillTimers() {
    // The sources hold a raw pointer to this host, so they must be gone before it is.
    for (auto& [id, source] : m_timers) g_source_remove(source);
    m_timers.clear();
}

void CGLibDialogHost::EndDialog(int result) {
    // The first result wins; later calls change nothing.
    if (m_ended) return;
    m_ended = true;
    m_result = result;
    g_main_loop_quit(m_loop);
}

// g_idle_add may be called from any thread; fn runs later, when the main loop is idle.
void CGLibDialogHost::Post(std::function<void()> fn) { g_idle_add(RunPosted, new PostedCall{std::move(fn)}); }

uint64_t CGLibDialogHost::NowMs() { return plat::TimeMs64(); }
