// The scripted player of the headless launcher.
#include "headless_script.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "launcher_dlg.h"
#include "platform/codepage.h"
#include "platform/debugout.h"

// Plays a script against the dialog from a 100 ms GLib timer and reports what the launcher shows.
// The text is split once into steps, and each tick runs as many as it can, stopping at a wait that
// is not yet met or a button that is still disabled. The reporter sits between the updater and the
// window: it prints each changed text, then passes it on. Dialog and reporter are held by
// reference and must outlive the script.
struct CHeadlessScript::State {
    State(CLauncherDlg& d, CReportingUpdater& r, std::vector<std::string> s) : dlg(d), reporter(r), steps(std::move(s)) {}
    CLauncherDlg& dlg;
    CReportingUpdater& reporter;
    std::vector<std::string> steps;
    size_t next = 0;
    guint source = 0;
};

namespace {

std::vector<std::string> SplitSteps(const std::string& script) {
    std::vector<std::string> steps;
    std::string step;
    // The added ';' flushes the last step. Blank steps are dropped, so "click 5; ;quit" gives
    // "click 5" and "quit".
    for (char c : script + ";") {
        if (c == ';' || c == '\n' || c == '\r') {
            size_t begin = step.find_first_not_of(" \t");
            if (begin != std::string::npos) steps.push_back(step.substr(begin, step.find_last_not_of(" \t") + 1 - begin));
            step.clear();
        } else {
            step += c;
        }
    }
    return steps;
}

}  // namespace

bool CReportingUpdater::InitUpdater(IWindowFace& face) {
    // Stored before the bridge starts, because the text setters use m_face without a check.
    m_face = &face;
    return CUpdaterBridge::InitUpdater(*this);
}

void CReportingUpdater::SetStatusText(const std::string& text) {
    Report("status", text);
    m_face->SetStatusText(text);
}

void CReportingUpdater::SetVersionText(const std::string& text) {
    Report("version", text);
    m_face->SetVersionText(text);
}

void CReportingUpdater::Report(const char* what, const std::string& text) {
    if (m_sink == Sink::None) return;
    std::lock_guard<std::mutex> lock(m_lock);
    std::string& last = m_last[what];
    // Step reports on every tick, so an unchanged text is dropped; two clicks on one button are
    // separate events and both are printed.
    if (text == last && std::string(what) != "click") return;
    last = text;
    std::string line = std::string(what) + ": " + plat::MbToUtf8(text);
    // Keeps one report on one output line.
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    line += "\n";
    if (m_sink == Sink::Stdout) {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    } else {
        plat::DebugOutput(("Brackwind: " + line).c_str());
    }
}

CHeadlessScript::CHeadlessScript(CLauncherDlg& dlg, CReportingUpdater& reporter, const std::string& script)
    : m_state(std::make_unique<State>(dlg, reporter, SplitSteps(script))) {
    struct Tick {
        static gboolean Run(gpointer data) {
            return static_cast<CHeadlessScript*>(data)->Step() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        }
    };
    m_state->source = g_timeout_add(100, Tick::Run, this);
}

CHeadlessScript::~CHeadlessScript() {
    if (m_state->source) g_source_remove(m_state->source);
}

bool CHeadlessScript::Step() {
    State& s = *m_state;
    // Read once per tick: a "wait status" that follows a click in the same tick is still compared
    // with the earlier text.
    const std::string status = s.dlg.Control(IDC_STATUS)->GetWindowText();
    s.reporter.Report("status", status);  // also the texts the window sets itself
    s.reporter.Report("speed", s.dlg.Control(IDC_SPEED)->GetWindowText());
    while (s.next < s.steps.size()) {
        std::istringstream in(s.steps[s.next]);
        std::string verb, what;
        in >> verb;
        if (verb == "quit") {
            ++s.next;
            // Returning false makes GLib remove the source, so the id is cleared first to keep the
            // destructor from removing it again.
            s.source = 0;
            s.dlg.Close();
            return false;
        }
        in >> what;
        std::string rest;
        std::getline(in >> std::ws, rest);
        if (verb == "wait" && what == "status") {
            // A part of the status is enough to match. next stays put, so the same step is tried
            // again on the next tick.
            if (status.find(rest) == std::string::npos) return true;
        } else if ((verb == "wait" && what == "enabled") || verb == "click") {
            // The id is the second word of "click 5" but the third of "wait enabled 5".
            const int id = std::atoi((verb == "click" ? what : rest).c_str());
            CNewBmpButton* button = s.dlg.Button(id);
            // An unknown id is reported and skipped, since waiting for it would never end.
            if (!button) {
                std::fprintf(stderr, "Brackwind: script: no button %d\n", id);
            } else if (!button->IsWindowEnabled()) {
                return true;
            } else if (verb == "click") {
                s.reporter.Report("click", button->GetWindowText());
                s.dlg.OnCommand(id);
            }
        } else {
            std::fprintf(stderr, "Brackwind: script: unknown step \"%s\"\n", s.steps[s.next].c_str());
        }
        ++s.next;
    }
    return true;  // keeps printing the status until the window closes
}
