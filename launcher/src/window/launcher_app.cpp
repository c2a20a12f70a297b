// Start-up and single instance.
#include "launcher_app.h"

#include <gtk/gtk.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include "engine/commandline.h"
#include "launcher/folders.h"
#include "launcher/platform_process.h"
#include "launcher/updater.h"
#include "headless_host.h"
#include "headless_script.h"
#include "launcher_dlg.h"
#include "launcher_view_gtk.h"
#include "settings_dialogs_gtk.h"
#include "platform/askuser.h"
#include "platform/codepage.h"
#include "platform/debugout.h"
#include "platform/module.h"
#include "updater_bridge.h"

namespace {

CLauncherViewGtk* g_pView = nullptr;

// Message pumping while the window thread waits (the updater's shutdown): every pending event is handled.
void PumpWindowEvents() {
    if (g_pView && g_pView->IsWindowThread()) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
}

// Boxes of the diagnostics become real dialogs while the window exists; a worker's box waits for the window thread.
plat::BoxAnswer AskWithDialog(plat::BoxButtons buttons, const char* title, const char* text) {
    CLauncherViewGtk* view = g_pView;
    if (!view) return buttons == plat::BoxButtons::Ok ? plat::BoxAnswer::Ok : plat::BoxAnswer::Ignore;
    auto show = [buttons, title = std::string(title ? title : ""), text = std::string(text ? text : "")] {
        GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                                plat::MbToUtf8(text).c_str());
        gtk_window_set_title(GTK_WINDOW(box), plat::MbToUtf8(title).c_str());
        if (buttons == plat::BoxButtons::Ok) {
            gtk_dialog_add_button(GTK_DIALOG(box), "OK", 1);
        } else {
            gtk_dialog_add_button(GTK_DIALOG(box), "Abort", 2);
            gtk_dialog_add_button(GTK_DIALOG(box), "Retry", 3);
            gtk_dialog_add_button(GTK_DIALOG(box), "Ignore", 4);
        }
        const int r = gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        if (buttons == plat::BoxButtons::Ok) return plat::BoxAnswer::Ok;
        return r == 2 ? plat::BoxAnswer::Abort : r == 3 ? plat::BoxAnswer::Retry : plat::BoxAnswer::Ignore;
    };
    if (view->IsWindowThread()) return show();
    auto answer = std::make_shared<std::promise<plat::BoxAnswer>>();
    std::future<plat::BoxAnswer> result = answer->get_future();
    view->Post([answer, show] { answer->set_value(show()); });
    return result.get();
}

}  // namespace

bool CheckSingleInstance(lplat::CSingleInstance& lock) {
    const std::string name = SingleInstanceName(plat::ExecutablePath());
    if (lock.Acquire(name)) return true;
    lplat::CSingleInstance::SignalOwner(name);
    return false;
}

bool IsWindows2000OrLater() { return lplat::SystemSupported(); }

bool CLauncherApp::InitInstance(int argc, char** argv) {
    // 1. The toolkit (common controls and the control container of the news panes). Without a display the window's
    // model runs alone: boxes go to the standard error.
    const bool haveDisplay = gtk_init_check(&argc, &argv);
    if (!haveDisplay) std::fprintf(stderr, "Brackwind: no display; running without a window\n");
    // 2. One launcher per program file.
    lplat::CSingleInstance lock;
    if (!CheckSingleInstance(lock)) return false;
    // 3. The system check.
    if (!IsWindows2000OrLater()) {
        if (haveDisplay) {
            CLauncherViewGtk box;
            box.MessageBox("Game Requires Windows 2000+.", BoxKind::Ok);
        } else {
            CHeadlessHost().MessageBox("Game Requires Windows 2000+.", BoxKind::Ok);
        }
        m_exitCode = 1;
        return false;
    }
    // 4. The whole command line, joined back by the Windows rules so that quoted values come through.
    std::vector<std::string> args(argv, argv + argc);
    if (!args.empty()) args[0] = plat::ExecutablePath();
    CommandLine().BuildFromText(lplat::JoinCommandLine(args).c_str());
    // 5. The main window, modal.
    if (!haveDisplay) {
        CHeadlessHost host;
        SetServerChoiceDialog(RunServerChoiceHeadless);
        // BRACKWIND_SCRIPT: the steps of a scripted player (headless_script.h), which also prints the status lines.
        const char* steps = std::getenv("BRACKWIND_SCRIPT");
        CReportingUpdater updater(steps ? CReportingUpdater::Sink::Stdout : CReportingUpdater::Sink::None);
        CLauncherDlg dlg(host, updater);
        CHeadlessScript script(dlg, updater, steps ? steps : "");
        host.DoModal(dlg);
        return false;
    }
    {
        CLauncherViewGtk view;
        g_pView = &view;
        SetMessagePump(PumpWindowEvents);
        plat::SetAskUserHandler(AskWithDialog);
        // A second copy asks this one to come to the front; requests from before the window exists are dropped.
        struct Raise {
            static gboolean Run(gint, GIOCondition, gpointer data) {
                auto* l = static_cast<lplat::CSingleInstance*>(data);
                while (l->TakeRaiseRequest(0)) {
                    if (g_pView) g_pView->Raise();
                }
                return G_SOURCE_CONTINUE;
            }
        };
        const guint watch = g_unix_fd_add(lock.Descriptor(), G_IO_IN, Raise::Run, &lock);
        view.SetBeforeShow([&lock] {
            while (lock.TakeRaiseRequest(0)) {
            }
        });
        SetServerChoiceDialog(RunServerChoiceDialogGtk);
        CReportingUpdater updater(CReportingUpdater::Sink::Debug);
        CLauncherDlg dlg(view, updater);
        const char* steps = std::getenv("BRACKWIND_SCRIPT");
        CHeadlessScript script(dlg, updater, steps ? steps : "");
        view.DoModal(dlg);
        g_source_remove(watch);
        plat::SetAskUserHandler(nullptr);
        SetMessagePump(nullptr);
        g_pView = nullptr;
    }
    // 6. The program ends.
    return false;
}
