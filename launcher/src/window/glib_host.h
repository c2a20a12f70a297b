// What the main window's hosts share on a GLib main loop: the window thread, timer 1 into the dialog, calls posted to
// the window thread, and the modal loop with its end.
#pragma once

#include <glib.h>

#include <functional>
#include <map>
#include <thread>

#include "launcher_dlg.h"

class CGLibDialogHost : public IDialogHost {
public:
    CGLibDialogHost();  // the calling thread becomes the window thread
    ~CGLibDialogHost() override;

    void SetTimer(int id, int periodMs) override;
    void KillTimer(int id) override;
    void EndDialog(int result) override;
    void Post(std::function<void()> fn) override;
    bool IsWindowThread() override { return std::this_thread::get_id() == m_thread; }
    uint64_t NowMs() override;

protected:
    // Runs the dialog's start-up; unless that ended the dialog, show() and the loop until EndDialog. The timers stop
    // with it. Returns the dialog's result.
    int RunModal(CLauncherDlg& dlg, const std::function<void()>& show);
    CLauncherDlg* Dialog() const { return m_dlg; }
    bool Ended() const { return m_ended; }

private:
    void KillTimers();
    std::thread::id m_thread;
    GMainLoop* m_loop;
    CLauncherDlg* m_dlg = nullptr;
    std::map<int, guint> m_timers;
    bool m_ended = false;
    int m_result = IDCANCEL;
};
