// The GTK view of the main window: an undecorated, fixed-size window shaped by the mask, one drawing area that paints
// the skin and every owner-drawn control of the model, GTK's own combo box for the server list, WebKit views for the
// two news panes, GTK message dialogs for the boxes. Hover is evaluated on pointer events (no polling timer); a press
// on the surface outside the buttons drags the window. All GTK calls stay on the window thread (the thread that
// created the view); Post is the only call other threads may make.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "glib_host.h"

class CLauncherViewGtk : public CGLibDialogHost {
public:
    CLauncherViewGtk();
    ~CLauncherViewGtk() override;

    // Runs the dialog modally: its start-up, then the window until EndDialog. Returns the dialog's result. When the
    // start-up already ends the dialog, the window is never shown.
    int DoModal(CLauncherDlg& dlg);
    // Brings the window to the front (restoring it when minimised); nothing before it is shown.
    void Raise();
    GtkWidget* Window() const { return m_window; }
    // Runs once, just before the window is first shown.
    void SetBeforeShow(std::function<void()> fn) { m_beforeShow = std::move(fn); }

    // IDialogHost (the timers, posting and the loop are CGLibDialogHost's)
    void SetWindowTitle(const std::string& title) override;
    void SetWindowRegion(const std::vector<RegionRect>& rects) override;
    void SetWindowSize(int width, int height) override;
    int MessageBox(const std::string& text, BoxKind kind) override;
    void ShellOpen(const std::string& address) override;
    INewsPane* NewsPane(int controlId) override;
    void RunSettingsDialog() override;
    void RunAboutDialog() override;
    void ServerListChanged() override;

private:
    class CWebPane;
    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean OnPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnRelease(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer self);
    static gboolean OnEnter(GtkWidget*, GdkEventCrossing* event, gpointer self);
    static void OnGrabNotify(GtkWidget*, gboolean wasGrabbed, gpointer self);
    static void OnComboChanged(GtkComboBox*, gpointer self);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
    void HoverAll();
    // Another window took the pointer (a dialog, a pop-up, a grab): a held button is let go without its command.
    void PointerTaken();
    // The pointer is the window's again: the capture is free and the pointer is read where it is now, so hover and
    // pressed states follow it at once.
    void PointerBack();
    CNewBmpButton* ButtonAt(int x, int y);

    GtkWidget* m_window = nullptr;
    GtkWidget* m_fixed = nullptr;
    GtkWidget* m_surface = nullptr;
    GtkWidget* m_combo = nullptr;
    std::map<int, std::unique_ptr<CWebPane>> m_panes;
    bool m_shown = false;
    bool m_fillingCombo = false;
    int m_pointerX = -1, m_pointerY = -1;
    int m_capture = kNoCapture;
    bool m_shadowed = false;  // a GTK grab of another window is in force
    bool m_inHover = false;
    std::function<void()> m_beforeShow;
};
