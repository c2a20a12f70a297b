// A scripted player for the launcher (the kit's demo and end-to-end runs): the status line, the version text and the
// speed text are reported when they change (on the standard output when a script is given without a window, on the
// debug output with one), and every 100 ms the steps of a script run, one at a time. Steps, separated by ';' or line breaks:
//   wait enabled <id>     until button <id> is enabled
//   wait status <text>    until the status line contains <text>
//   click <id>            the command of button <id> (refused while it is disabled: the step waits)
//   quit                  closes the window as "Quit" does
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "updater_bridge.h"

class CLauncherDlg;

// The updater commands with every status and version text reported as it is set (from any thread), so that a text
// that lasts less than one tick - the last one before the game starts - is still seen.
class CReportingUpdater : public CUpdaterBridge, private IWindowFace {
public:
    // Where the texts go: nowhere, the standard output, or the debug output.
    enum class Sink { None, Stdout, Debug };
    explicit CReportingUpdater(Sink sink) : m_sink(sink) {}
    bool InitUpdater(IWindowFace& face) override;
    // Reports "<what>: <text>" when the text differs from the last one of that kind (a click always).
    void Report(const char* what, const std::string& text);

private:
    void SetStatusText(const std::string& text) override;
    void SetVersionText(const std::string& text) override;
    void EnableControl(int controlId, bool enable) override { m_face->EnableControl(controlId, enable); }
    void ShowMessage(const std::string& text) override { m_face->ShowMessage(text); }

    Sink m_sink;
    IWindowFace* m_face = nullptr;
    std::mutex m_lock;
    std::map<std::string, std::string> m_last;  // by kind
};

class CHeadlessScript {
public:
    // Starts on the thread's GLib main context; the steps run while the dialog's loop runs.
    CHeadlessScript(CLauncherDlg& dlg, CReportingUpdater& reporter, const std::string& script);
    ~CHeadlessScript();
    CHeadlessScript(const CHeadlessScript&) = delete;
    CHeadlessScript& operator=(const CHeadlessScript&) = delete;

    // One tick: print what changed, then run steps until one has to wait. False once the script is done.
    bool Step();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
