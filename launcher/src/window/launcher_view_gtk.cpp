// The main window on GTK 3, cairo and WebKitGTK.
#include "launcher_view_gtk.h"

#include <webkit2/webkit2.h>

#include <cstring>

#include "engine/spew.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/debugout.h"
#include "settings_dialogs_gtk.h"
#include "window_texts.h"

namespace {

// GTK takes its text as UTF-8, so every window title, box text and server name of the model passes
// through here first.
std::string Utf8(const std::string& text) { return plat::MbToUtf8(text); }

}  // namespace

// Lets the model steer a web view without knowing the toolkit. The pane only borrows the widget:
// the window's widget tree owns it, so Navigate must not be called once the window is destroyed.
class CLauncherViewGtk::CWebPane : public INewsPane {
public:
    explicit CWebPane(GtkWidget* view) : m_view(view) {}
    void Navigate(const std::string& address) override {
        plat::DebugOutput(("Brackwind: news pane navigates to " + address + "\n").c_str());
        // The load only starts here and goes on in the main loop; nothing is reported back to the
        // model.
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(m_view), address.c_str());
    }

private:
    GtkWidget* m_view;
};

// Builds the whole widget tree but shows nothing: a window holds one layout, and the layout holds
// the drawing surface, the server list and the web panes. Every signal gets this as its data, so
// the view must stay at its address for as long as the widgets live.
CLauncherViewGtk::CLauncherViewGtk() {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(m_window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
    gtk_widget_set_app_paintable(m_window, TRUE);
    gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
    if (cairo_surface_t* icon = LoadBitmapResource("128")) {
        // The pixbuf is a copy of the surface's pixels and the window takes its own reference to
        // it, so both are released here.
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(icon, 0, 0, cairo_image_surface_get_width(icon),
                                                        cairo_image_surface_get_height(icon));
        if (pixbuf) {
            gtk_window_set_icon(GTK_WINDOW(m_window), pixbuf);
            g_object_unref(pixbuf);
        }
        cairo_surface_destroy(icon);
    }
    g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDelete), this);
    m_fixed = gtk_layout_new(nullptr, nullptr);  // children beyond the picture are clipped, not grown into
    gtk_widget_set_size_request(m_fixed, kTemplateWidth, kTemplateHeight);
    gtk_container_add(GTK_CONTAINER(m_window), m_fixed);

    m_surface = gtk_drawing_area_new();
    gtk_widget_set_size_request(m_surface, kTemplateWidth, kTemplateHeight);
    // A drawing area gets no pointer events unless it asks for them; without these masks the
    // button, motion and crossing handlers below would stay silent.
    gtk_widget_add_events(m_surface, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                         GDK_LEAVE_NOTIFY_MASK | GDK_ENTER_NOTIFY_MASK);
    g_signal_connect(m_surface, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(m_surface, "button-press-event", G_CALLBACK(OnPress), this);
    g_signal_connect(m_surface, "button-release-event", G_CALLBACK(OnRelease), this);
    g_signal_connect(m_surface, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(m_surface, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(m_surface, "enter-notify-event", G_CALLBACK(OnEnter), this);
    g_signal_connect(m_surface, "grab-notify", G_CALLBACK(OnGrabNotify), this);
    // The surface goes in first, so that the server list and the web panes put in later lie over
    // the picture.
    gtk_layout_put(GTK_LAYOUT(m_fixed), m_surface, 0, 0);

    m_combo = gtk_combo_box_text_new();
    gtk_widget_set_size_request(m_combo, kServerListRect.w, kServerListRect.h);
    g_signal_connect(m_combo, "changed", G_CALLBACK(OnComboChanged), this);
    gtk_layout_put(GTK_LAYOUT(m_fixed), m_combo, kServerListRect.x, kServerListRect.y);

    // The second pane starts at y = 639, below the template height of 637, so at that size the
    // layout clips it away completely.
    for (auto [id, rect] : {std::pair{int(IDC_NEWS), kNewsRect}, std::pair{int(IDC_NEWS2), kNews2Rect}}) {
        GtkWidget* web = webkit_web_view_new();
        gtk_widget_set_size_request(web, rect.w, rect.h);
        gtk_layout_put(GTK_LAYOUT(m_fixed), web, rect.x, rect.y);
        m_panes[id] = std::make_unique<CWebPane>(web);
    }
}

CLauncherViewGtk::~CLauncherViewGtk() {
    // Destroying the top-level window takes its children with it. It happens here, while the
    // members still exist, because signal handlers may yet run with this view.
    if (m_window) gtk_widget_destroy(m_window);
}

// Connects the dialog's controls to the surface for one modal run. The redraw handlers capture
// this view, so they are taken off again before returning, and later changes of a control no
// longer reach the widgets.
int CLauncherViewGtk::DoModal(CLauncherDlg& dlg) {
    for (CSkinControl* c : dlg.Controls()) {
        c->SetRedrawHandler([this](CSkinControl& control) {
            const CtrlRect& r = control.GetRect();
            // The surface lies at (0, 0) of the layout, so a control's rectangle serves unchanged
            // as the area to redraw.
            gtk_widget_queue_draw_area(m_surface, r.x, r.y, r.w, r.h);
            // An enable change runs the hover test, as the original's next poll would.
            if (auto* b = dynamic_cast<CNewBmpButton*>(&control); b && !m_inHover) {
                // A hover test that changes the button's look asks for a redraw and so enters this
                // handler again. With the flag set, that inner call only queues the area and the
                // recursion ends.
                m_inHover = true;
                b->HoverTest(m_pointerX, m_pointerY, m_capture);
                m_inHover = false;
            }
        });
    }
    const int result = RunModal(dlg, [this] {
        // Runs just before the window appears: the start-up uses it to drop raise requests that
        // came too early. m_shown is set last, and until then Raise does nothing and message boxes
        // have no parent window.
        if (m_beforeShow) m_beforeShow();
        gtk_widget_show_all(m_window);
        m_shown = true;
    });
    gtk_widget_hide(m_window);
    for (CSkinControl* c : dlg.Controls()) c->SetRedrawHandler(nullptr);
    return result;
}

void CLauncherViewGtk::Raise() {
    if (!m_shown || Ended()) return;
    gtk_window_deiconify(GTK_WINDOW(m_window));
    gtk_window_present(GTK_WINDOW(m_window));
    plat::DebugOutput("Brackwind: raised by a second copy\n");
}

void CLauncherViewGtk::SetWindowTitle(const std::string& title) {
    gtk_window_set_title(GTK_WINDOW(m_window), Utf8(title).c_str());
}

void CLauncherViewGtk::SetWindowRegion(const std::vector<RegionRect>& rects) {
    // An empty region would leave nothing to see or click, so without rectangles the window keeps
    // its plain shape.
    if (rects.empty()) return;
    cairo_region_t* region = cairo_region_create();
    for (const RegionRect& r : rects) {
        // The model gives two corners, GDK wants a corner and a size: x0 = 10 and x1 = 15 become x
        // = 10 with a width of 5, so column 15 itself is not covered.
        const cairo_rectangle_int_t rect = {r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0};
        cairo_region_union_rectangle(region, &rect);
    }
    gtk_widget_shape_combine_region(m_window, region);
    // The input shape must match the visible one, or the cut-away corners would still catch clicks
    // meant for the windows behind.
    gtk_widget_input_shape_combine_region(m_window, region);
    cairo_region_destroy(region);
}

void CLauncherViewGtk::SetWindowSize(int width, int height) {
    // The window is not resizable, so GTK takes its size from what its content requests. Both
    // requests have to change; the resize call alone would not do it.
    gtk_widget_set_size_request(m_surface, width, height);
    gtk_widget_set_size_request(m_fixed, width, height);
    gtk_window_resize(GTK_WINDOW(m_window), width, height);
}

int CLauncherViewGtk::MessageBox(const std::string& text, BoxKind kind) {
    // The text goes through "%s", so a percent sign in it is not read as a format.
    GtkWidget* box = gtk_message_dialog_new(
        m_shown ? GTK_WINDOW(m_window) : nullptr, GTK_DIALOG_MODAL,
        kind == BoxKind::YesNo ? GTK_MESSAGE_QUESTION : kind == BoxKind::Information ? GTK_MESSAGE_INFO : GTK_MESSAGE_OTHER,
        kind == BoxKind::YesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", Utf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Brackwind");
    // gtk_dialog_run spins its own main loop, so the surface's handlers and the timer can run
    // while the box is open. The pointer is given up before it and looked up afresh after it.
    PointerTaken();
    const int response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    PointerBack();
    // Closing the box without an answer gives neither Yes nor No as response and counts as IDNO,
    // so a question is only accepted by an explicit Yes.
    if (kind == BoxKind::YesNo) return response == GTK_RESPONSE_YES ? IDYES : IDNO;
    return IDOK;
}

void CLauncherViewGtk::ShellOpen(const std::string& address) {
    // The desktop's handler for the address; the address is one argument, never parsed by a shell.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(address.c_str()), nullptr};
    GError* error = nullptr;
    // The call returns as soon as the program is started, and GLib reaps the child by itself. Only
    // a failure to start is logged; whether the address really opened is not known here.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
        SpewLog("Cannot open %s: %s\n", address.c_str(), error ? error->message : "");
        if (error) g_error_free(error);
    }
}

INewsPane* CLauncherViewGtk::NewsPane(int controlId) {
    auto it = m_panes.find(controlId);
    return it == m_panes.end() ? nullptr : it->second.get();
}

void CLauncherViewGtk::RunSettingsDialog() {
    PointerTaken();
    RunSettingsDialogGtk(GTK_WINDOW(m_window));
    PointerBack();
}

void CLauncherViewGtk::RunAboutDialog() {
    // The response is not read: the button and closing the dialog end it alike.
    GtkWidget* dialog = gtk_dialog_new_with_buttons(Utf8(kAboutTitle).c_str(), GTK_WINDOW(m_window), GTK_DIALOG_MODAL,
                                                    Utf8(kAboutOk).c_str(), 1, nullptr);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(gtk_window_get_icon(GTK_WINDOW(m_window))), FALSE,
                       FALSE, 6);
    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_pack_start(GTK_BOX(lines), gtk_label_new("Brackwind Version 1.0"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lines), gtk_label_new(kAboutCopyright), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), lines, TRUE, TRUE, 6);
    gtk_box_pack_start(GTK_BOX(area), box, TRUE, TRUE, 6);
    gtk_widget_show_all(dialog);
    PointerTaken();
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    PointerBack();
}

// Rebuilds the drop-down list from the model's items, selection and enable state; the model calls
// this after each change of one of them.
void CLauncherViewGtk::ServerListChanged() {
    if (!Dialog()) return;
    const CServerList& list = Dialog()->ServerList();
    m_fillingCombo = true;  // a selection set by the program is no selection change of the player
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(m_combo));
    for (const std::string& item : list.items) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(m_combo), Utf8(item).c_str());
    }
    // The size is cast to int because an unsigned comparison would turn a selection of -1 into a
    // huge number. An index past the end shows no selection: 3 with three items gives -1.
    gtk_combo_box_set_active(GTK_COMBO_BOX(m_combo), list.selection < int(list.items.size()) ? list.selection : -1);
    gtk_widget_set_sensitive(m_combo, list.enabled);
    m_fillingCombo = false;
}

// Paints the visible controls in the model's order, the background picture first as it was added
// first. Each control draws from its own (0, 0) and is clipped to its rectangle, and the save and
// restore keep one control's shift and clip from reaching the next.
gboolean CLauncherViewGtk::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* view = static_cast<CLauncherViewGtk*>(self);
    if (!view->Dialog()) return FALSE;
    for (CSkinControl* c : view->Dialog()->Controls()) {
        if (!c->IsWindowVisible()) continue;
        const CtrlRect& r = c->GetRect();
        cairo_save(cr);
        cairo_translate(cr, r.x, r.y);
        cairo_rectangle(cr, 0, 0, r.w, r.h);
        cairo_clip(cr);
        c->Draw(cr);
        cairo_restore(cr);
    }
    return TRUE;
}

// Hidden and disabled buttons are passed over, so a press on one of them counts as a press on the
// caption and drags the window.
CNewBmpButton* CLauncherViewGtk::ButtonAt(int x, int y) {
    if (!Dialog()) return nullptr;
    for (CSkinControl* c : Dialog()->Controls()) {
        auto* b = dynamic_cast<CNewBmpButton*>(c);
        if (b && b->IsWindowVisible() && b->IsWindowEnabled() && b->GetRect().Contains(x, y)) return b;
    }
    return nullptr;
}

void CLauncherViewGtk::HoverAll() {
    if (!Dialog()) return;
    // Keeps the redraw handler set in DoModal from starting a hover test of its own for each
    // button that changes during this pass.
    m_inHover = true;
    for (CSkinControl* c : Dialog()->Controls()) {
        if (auto* b = dynamic_cast<CNewBmpButton*>(c)) b->HoverTest(m_pointerX, m_pointerY, m_capture);
    }
    m_inHover = false;
}

void CLauncherViewGtk::PointerTaken() {
    // A positive m_capture is the id of the button being held. It is drawn released here without
    // its command, and since its id is then overwritten, a late release runs nothing either.
    if (m_capture > 0 && Dialog()) {
        if (CNewBmpButton* b = Dialog()->Button(m_capture)) b->SetPressed(false);
    }
    m_capture = kCaptureElsewhere;
}

void CLauncherViewGtk::PointerBack() {
    m_shadowed = false;
    m_capture = kNoCapture;
    // (-1, -1) stands for a pointer outside every control. It stays so unless the query below
    // finds the pointer over the surface; asking is needed because a pointer that rests still
    // sends no motion event.
    m_pointerX = m_pointerY = -1;
    GdkWindow* window = m_surface ? gtk_widget_get_window(m_surface) : nullptr;
    if (window && gtk_widget_get_mapped(m_surface)) {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_surface));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = -1, y = -1;
        // Only when the pointer is over this window (not over another one in front of it).
        if (pointer && gdk_device_get_window_at_position(pointer, nullptr, nullptr) == window) {
            gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
            m_pointerX = x, m_pointerY = y;
        }
    }
    HoverAll();
}

void CLauncherViewGtk::OnGrabNotify(GtkWidget*, gboolean wasGrabbed, gpointer self) {
    auto* view = static_cast<CLauncherViewGtk*>(self);
    // GTK passes FALSE when a grab elsewhere starts to shut this widget out and TRUE when that
    // ends. For one modal box PointerBack can run both here and after gtk_dialog_run; each run
    // works the state out from the start, so the second changes nothing further.
    if (!wasGrabbed) {
        view->m_shadowed = true;
        view->PointerTaken();
    } else if (view->m_shadowed) {
        view->PointerBack();
    }
}

gboolean CLauncherViewGtk::OnPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* view = static_cast<CLauncherViewGtk*>(self);
    // A double click also sends a GDK_2BUTTON_PRESS event besides the ordinary presses; the type
    // test keeps it from counting as one more press.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
    if (CNewBmpButton* b = view->ButtonAt(int(event->x), int(event->y))) {
        view->m_capture = b->GetDlgCtrlID();
        b->SetPressed(true);
        return TRUE;
    }
    // Every other point of the surface is the caption: it drags the window.
    gtk_window_begin_move_drag(GTK_WINDOW(view->m_window), int(event->button), int(event->x_root),
                               int(event->y_root), event->time);
    return TRUE;
}

// A command runs only when press and release fall on the same button. For "Quit", at x = 830 and
// 84 wide, a release at x = 840 in its height closes the launcher, while one at x = 920 only lets
// the button go.
gboolean CLauncherViewGtk::OnRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* view = static_cast<CLauncherViewGtk*>(self);
    if (event->button != 1 || view->m_capture == kNoCapture || !view->Dialog()) return FALSE;
    const int id = view->m_capture;
    // Cleared before anything else, so the redraws, the hover pass and the command below all see a
    // free pointer.
    view->m_capture = kNoCapture;
    CNewBmpButton* b = view->Dialog()->Button(id);
    const bool inside = b && b->GetRect().Contains(int(event->x), int(event->y));
    if (b) b->SetPressed(false);
    view->m_pointerX = int(event->x), view->m_pointerY = int(event->y);
    view->HoverAll();
    // The command comes last because it may open a modal box with its own loop; by then the button
    // is already released. The enable state is asked again, as a worker or the timer may have
    // disabled the button while it was held.
    if (inside && b->IsWindowEnabled()) view->Dialog()->OnCommand(id);
    return TRUE;
}

gboolean CLauncherViewGtk::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* view = static_cast<CLauncherViewGtk*>(self);
    view->m_pointerX = int(event->x), view->m_pointerY = int(event->y);
    // A motion that reaches the window shows that no other window holds the pointer any more.
    if (view->m_capture == kCaptureElsewhere && !view->m_shadowed) view->m_capture = kNoCapture;
    if (view->m_capture != kNoCapture && view->Dialog()) {
        // The held button shows itself pressed only while the pointer stays on it.
        if (CNewBmpButton* b = view->Dialog()->Button(view->m_capture)) {
            b->SetPressed(b->GetRect().Contains(view->m_pointerX, view->m_pointerY));
        }
    }
    view->HoverAll();
    return FALSE;
}

gboolean CLauncherViewGtk::OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer self) {
    auto* view = static_cast<CLauncherViewGtk*>(self);
    // Another window (a dialog, the open server list) takes the pointer: while it holds it, no button changes.
    if (event->mode == GDK_CROSSING_GRAB || event->mode == GDK_CROSSING_GTK_GRAB) view->m_capture = kCaptureElsewhere;
    // After an ordinary leave m_capture keeps its value, so a button held while the pointer
    // wanders off still gets its release.
    view->m_pointerX = view->m_pointerY = -1;
    view->HoverAll();
    return FALSE;
}

gboolean CLauncherViewGtk::OnEnter(GtkWidget*, GdkEventCrossing* event, gpointer self) {
    auto* view = static_cast<CLauncherViewGtk*>(self);
    // Whatever the crossing's mode (a window that held the pointer and closed under it gives a plain one), the
    // pointer is back unless a GTK grab of another window is still in force.
    if (view->m_capture == kCaptureElsewhere && !view->m_shadowed) view->m_capture = kNoCapture;
    view->m_pointerX = int(event->x), view->m_pointerY = int(event->y);
    view->HoverAll();
    return FALSE;
}

void CLauncherViewGtk::OnComboChanged(GtkComboBox* combo, gpointer self) {
    auto* view = static_cast<CLauncherViewGtk*>(self);
    // GTK also sends "changed" while ServerListChanged refills the list; passing that on would
    // select a server and start a version check that the player did not ask for.
    if (view->m_fillingCombo || !view->Dialog()) return;
    view->Dialog()->OnServerSelChange(gtk_combo_box_get_active(combo));
}

gboolean CLauncherViewGtk::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* view = static_cast<CLauncherViewGtk*>(self);
    if (view->Dialog()) view->Dialog()->Close();  // as "Cancel"
    // TRUE stops GTK from destroying the window by itself; DoModal still hides it and the
    // destructor destroys it.
    return TRUE;
}
