// A scripted player for the launcher (the kit's demo and end-to-end runs): every 100 ms it reports the status line,
// the version text and the speed text when they change (on the standard output without a window, on the debug output
// with one), and it runs the steps of a script, one at a time. Steps, separated by ';' or line breaks:
//   wait enabled <id>     until button <id> is enabled
//   wait status <text>    until the status line contains <text>
//   click <id>            the command of button <id> (refused while it is disabled: the step waits)
//   quit                  closes the window as "Quit" does
#pragma once

#include <memory>
#include <string>

class CLauncherDlg;

class CHeadlessScript {
public:
    // Starts on the thread's GLib main context; the steps run while the dialog's loop runs.
    CHeadlessScript(CLauncherDlg& dlg, const std::string& script, bool toStdout);
    ~CHeadlessScript();
    CHeadlessScript(const CHeadlessScript&) = delete;
    CHeadlessScript& operator=(const CHeadlessScript&) = delete;

    // One tick: print what changed, then run steps until one has to wait. False once the script is done.
    bool Step();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
