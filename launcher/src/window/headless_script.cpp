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

struct CHeadlessScript::State {
    State(CLauncherDlg& d, std::vector<std::string> s, bool out) : dlg(d), steps(std::move(s)), toStdout(out) {}
    CLauncherDlg& dlg;
    std::vector<std::string> steps;
    bool toStdout;
    size_t next = 0;
    std::string status, version, speed;
    guint source = 0;
};

namespace {

std::vector<std::string> SplitSteps(const std::string& script) {
    std::vector<std::string> steps;
    std::string step;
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

void Report(bool toStdout, const std::string& line) {
    if (toStdout) {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    } else {
        plat::DebugOutput(("Brackwind: " + line).c_str());
    }
}

void PrintChange(bool toStdout, const char* what, const std::string& now, std::string& last) {
    if (now == last) return;
    last = now;
    std::string flat = plat::MbToUtf8(now);
    for (char& c : flat) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    Report(toStdout, std::string(what) + ": " + flat + "\n");
}

}  // namespace

CHeadlessScript::CHeadlessScript(CLauncherDlg& dlg, const std::string& script, bool toStdout)
    : m_state(std::make_unique<State>(dlg, SplitSteps(script), toStdout)) {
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
    PrintChange(s.toStdout, "status", s.dlg.Control(IDC_STATUS)->GetWindowText(), s.status);
    PrintChange(s.toStdout, "version", s.dlg.Control(IDC_VERSION)->GetWindowText(), s.version);
    PrintChange(s.toStdout, "speed", s.dlg.Control(IDC_SPEED)->GetWindowText(), s.speed);
    while (s.next < s.steps.size()) {
        std::istringstream in(s.steps[s.next]);
        std::string verb, what;
        in >> verb;
        if (verb == "quit") {
            ++s.next;
            s.source = 0;
            s.dlg.Close();
            return false;
        }
        in >> what;
        std::string rest;
        std::getline(in >> std::ws, rest);
        if (verb == "wait" && what == "status") {
            if (s.status.find(rest) == std::string::npos) return true;
        } else if ((verb == "wait" && what == "enabled") || verb == "click") {
            const int id = std::atoi((verb == "click" ? what : rest).c_str());
            CNewBmpButton* button = s.dlg.Button(id);
            if (!button) {
                std::fprintf(stderr, "Brackwind: script: no button %d\n", id);
            } else if (!button->IsWindowEnabled()) {
                return true;
            } else if (verb == "click") {
                Report(s.toStdout, "click: " + button->GetWindowText() + "\n");
                s.dlg.OnCommand(id);
            }
        } else {
            std::fprintf(stderr, "Brackwind: script: unknown step \"%s\"\n", s.steps[s.next].c_str());
        }
        ++s.next;
    }
    return true;  // keeps printing the status until the window closes
}
