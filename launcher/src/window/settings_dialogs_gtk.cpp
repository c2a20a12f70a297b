// GTK views of the settings and server-choice dialogs: GTK's own widgets, bound to the models of
// launcher/settings_dialogs.h. Each view copies the model into its widgets once, and the widgets back into the model
// before a command runs.
#include "settings_dialogs_gtk.h"

#include <gdk/gdkx.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <string>

#include "launcher/settings_dialogs.h"
#include "platform/codepage.h"
#include "platform/debugout.h"

namespace {

// Window the server choice is placed over. DialogServices gets RunServerChoiceDialogGtk, which
// takes no argument, so the parent travels through this variable instead. It is set while the
// settings loop runs and is null otherwise; the choice then opens without a parent.
GtkWindow* g_serverDialogParent = nullptr;

// Response ids: the template's command ids.
constexpr int kSave = 1034;
// GTK's built-in responses, such as the one for a window close, are negative, so these positive
// ids cannot collide with them.
constexpr int kCancel = 2;
constexpr int kUpdateServer = 1051;
constexpr int kServerSave = 1;
constexpr int kServerCancel = 1052;

// GTK takes its text as UTF-8, so the view label, server names and box texts are converted here.
// The resolution strings go into their combo box unconverted.
std::string Utf8(const std::string& text) { return plat::MbToUtf8(text); }

// Blocks in a nested main loop until the box is answered. The text is passed as an argument to
// "%s", so a percent sign inside it is shown and not read as a format.
void ShowBox(GtkWindow* parent, const std::string& text) {
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s",
                                            Utf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Brackwind");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

// The range is fixed before the position is set, and GTK clamps the position into low..high. GTK
// needs low to be below high to create the scale.
GtkWidget* Slider(const SliderState& state) {
    GtkWidget* scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, state.low, state.high, 1);
    gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
    gtk_range_set_value(GTK_RANGE(scale), state.position);
    gtk_widget_set_size_request(scale, 200, -1);
    return scale;
}

// With ORIBANE_DEBUG the debug output names where each button of a dialog lies (its centre, in the dialog's window
// coordinates), so that a test can click it.
void OnButtonMapped(GtkWidget* button, gpointer) {
    // The allocation is valid by the time the button is mapped. A button of 80 by 30 whose corner
    // lies at 100,200 is reported at 140,215. Without a common ancestor the translation fails and
    // nothing is written.
    GtkWidget* top = gtk_widget_get_toplevel(button);
    int x = 0, y = 0;
    GtkAllocation a;
    gtk_widget_get_allocation(button, &a);
    if (!gtk_widget_translate_coordinates(button, top, a.width / 2, a.height / 2, &x, &y)) return;
    char line[256];
    std::snprintf(line, sizeof line, "Brackwind: dialog \"%s\" button \"%s\" at %d,%d\n",
                  gtk_window_get_title(GTK_WINDOW(top)), gtk_button_get_label(GTK_BUTTON(button)), x, y);
    plat::DebugOutput(line);
}

// The handler is connected after GTK's own map handling. The button is returned so that the caller
// can still change it, as the server choice does with Cancel.
GtkWidget* AddButton(GtkWidget* dialog, const char* label, int response) {
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), label, response);
    g_signal_connect_after(button, "map", G_CALLBACK(OnButtonMapped), nullptr);
    return button;
}

// A dragged slider can rest between whole steps. The cast truncates, so the added half rounds to
// the nearest step for positions from zero up: 41.6 becomes 42.1, then 42.
int Position(GtkWidget* scale) { return int(gtk_range_get_value(GTK_RANGE(scale)) + 0.5); }

GtkWidget* Check(const char* label, bool on) {
    GtkWidget* box = gtk_check_button_new_with_label(label);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), on);
    return box;
}

bool Checked(GtkWidget* box) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box)); }

GtkWidget* Left(GtkWidget* widget) {
    gtk_widget_set_halign(widget, GTK_ALIGN_START);
    return widget;
}

// Borrowed pointers: the widgets belong to the dialog and die with it. The struct's address is
// handed to the people slider's signal, so it must stay in place as long as that slider can emit.
struct SettingsWidgets {
    CGameSetting* model = nullptr;
    GtkWidget *gamma = nullptr, *people = nullptr, *view = nullptr, *light = nullptr, *particle = nullptr,
              *shadow = nullptr, *window = nullptr, *resolution = nullptr, *music = nullptr, *sound = nullptr;
};

// Keeps the label in step while the slider moves, before a command is given. The model takes the
// new position first, since the label text is read from it afterwards.
void OnPeopleChanged(GtkRange* range, gpointer data) {
    auto* w = static_cast<SettingsWidgets*>(data);
    w->model->OnPeopleMoved(Position(GTK_WIDGET(range)));
    gtk_label_set_text(GTK_LABEL(w->view), Utf8(w->model->viewLabel).c_str());
}

// The combo box yields -1 when no entry is active, and that value goes into the model as it is.
void ReadWidgets(SettingsWidgets& w) {
    CGameSetting& m = *w.model;
    m.gamma.SetPosition(Position(w.gamma));
    m.people.SetPosition(Position(w.people));
    m.light = Checked(w.light);
    m.particle = Checked(w.particle);
    m.shadow = Checked(w.shadow);
    m.window = Checked(w.window);
    m.resolution = gtk_combo_box_get_active(GTK_COMBO_BOX(w.resolution));
    m.music.SetPosition(Position(w.music));
    m.sound.SetPosition(Position(w.sound));
}

}  // namespace

// Sizes are listed without their refresh rates, so a size the output offers at two rates, say 60
// and 144 Hz, appears twice.
std::vector<DisplayMode> XRandRDisplayModes() {
    std::vector<DisplayMode> modes;
    GdkDisplay* gdk = gdk_display_get_default();
    // The Xlib display can be taken only from GDK's X11 backend; on another backend, such as
    // Wayland, the list stays empty.
    if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return modes;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk);
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) return modes;
    Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    if (!resources) return modes;
    RROutput primary = XRRGetOutputPrimary(display, root);
    XRROutputInfo* chosen = nullptr;
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (!info) continue;
        // The first connected output is a provisional choice that the primary replaces. With A
        // connected and C primary, A is taken first, then freed when C arrives, and the search
        // ends. If no primary is set, no id matches and A remains. One info at most is held at a
        // time.
        bool take = !chosen && info->connection == RR_Connected;
        if (resources->outputs[i] == primary) take = true;
        if (take) {
            if (chosen) XRRFreeOutputInfo(chosen);
            chosen = info;
            if (resources->outputs[i] == primary) break;
        } else {
            XRRFreeOutputInfo(info);
        }
    }
    if (chosen) {
        // An output lists its modes by id alone; the sizes are in the screen resources, so these
        // must not be freed before this lookup.
        for (int i = 0; i < chosen->nmode; ++i) {
            for (int k = 0; k < resources->nmode; ++k) {
                if (resources->modes[k].id == chosen->modes[i]) {
                    modes.push_back({int32_t(resources->modes[k].width), int32_t(resources->modes[k].height)});
                }
            }
        }
        XRRFreeOutputInfo(chosen);
    }
    XRRFreeScreenResources(resources);
    return modes;
}

// The model lives on this stack frame and decides when the dialog ends: a command that leaves its
// result at 0 brings the same window back with the widgets as the user left them.
void RunSettingsDialogGtk(GtkWindow* parent) {
    DialogServices services;
    services.displayModes = XRandRDisplayModes;
    services.runServerDialog = RunServerChoiceDialogGtk;
    CGameSetting model(services);
    // Must come before the widgets are built, because they take their starting values from the
    // model once.
    model.OnInitDialog();

    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "Settings");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    SettingsWidgets w;
    w.model = &model;
    w.gamma = Slider(model.gamma);
    w.people = Slider(model.people);
    w.view = gtk_label_new(Utf8(model.viewLabel).c_str());
    w.light = Check("Illumination Rendering", model.light);
    w.particle = Check("Particle Effects", model.particle);
    w.shadow = Check("Shading", model.shadow);
    w.window = Check("Window", model.window);
    w.resolution = gtk_combo_box_text_new();
    for (const std::string& item : model.resolutions)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w.resolution), item.c_str());
    // The index refers to the rows just appended, so it can be set only after them.
    gtk_combo_box_set_active(GTK_COMBO_BOX(w.resolution), model.resolution);
    w.music = Slider(model.music);
    w.sound = Slider(model.sound);
    // Connected after the slider has its starting position, so building the dialog does not call
    // the handler.
    g_signal_connect(w.people, "value-changed", G_CALLBACK(OnPeopleChanged), &w);

    GtkWidget* graphics = gtk_frame_new("Graphics Settings");
    GtkWidget* g = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(g), 4);
    gtk_grid_set_column_spacing(GTK_GRID(g), 12);
    gtk_container_set_border_width(GTK_CONTAINER(g), 8);
    gtk_grid_attach(GTK_GRID(g), Left(gtk_label_new("Gamma:")), 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(g), w.gamma, 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(g), Left(w.view), 0, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(g), w.people, 0, 3, 1, 1);
    gtk_grid_attach(GTK_GRID(g), w.light, 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(g), w.particle, 1, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(g), w.shadow, 1, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(g), w.window, 1, 3, 1, 1);
    gtk_grid_attach(GTK_GRID(g), Left(gtk_label_new("Resolution:")), 0, 4, 1, 1);
    gtk_grid_attach(GTK_GRID(g), w.resolution, 1, 4, 1, 1);
    gtk_container_add(GTK_CONTAINER(graphics), g);

    GtkWidget* sounds = gtk_frame_new("Sound Settings");
    GtkWidget* s = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(s), 12);
    gtk_container_set_border_width(GTK_CONTAINER(s), 8);
    gtk_grid_attach(GTK_GRID(s), Left(gtk_label_new("Volume")), 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(s), w.music, 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(s), Left(gtk_label_new("Sound Effect")), 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(s), w.sound, 1, 1, 1, 1);
    gtk_container_add(GTK_CONTAINER(sounds), s);

    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_set_spacing(GTK_BOX(area), 8);
    gtk_box_pack_start(GTK_BOX(area), graphics, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(area), sounds, FALSE, FALSE, 0);
    AddButton(dialog, "Update Server", kUpdateServer);
    AddButton(dialog, "Save", kSave);
    AddButton(dialog, "Cancel", kCancel);
    gtk_widget_show_all(dialog);

    // Must be set before the loop, as the server choice is opened from inside it.
    g_serverDialogParent = GTK_WINDOW(dialog);
    while (model.result == 0) {
        const int response = gtk_dialog_run(GTK_DIALOG(dialog));
        // Runs for Cancel and close too; the values reach the local model, and the command decides
        // what becomes of them.
        ReadWidgets(w);
        if (response == kUpdateServer) {
            model.OnUpdateServer();
        } else if (response == kSave) {
            model.OnSave();
        } else {
            model.OnCancel();  // Cancel, Escape and the window's close
        }
    }
    // Cleared before the window is destroyed, so the variable does not point at a dead window.
    g_serverDialogParent = nullptr;
    gtk_widget_destroy(dialog);
    std::fprintf(stderr, "Brackwind: settings dialog %s\n", model.result == kDialogOK ? "saved" : "cancelled");
}

void RunServerChoiceDialogGtk() {
    GtkWindow* parent = g_serverDialogParent;
    DialogServices services;
    // The parent is captured by value. The model needs its services before this dialog exists, so
    // its boxes are placed over the parent window.
    services.messageBox = [parent](const std::string& text) { ShowBox(parent, text); };
    CDialogFtpSel model(services);
    model.OnInitDialog();

    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "Choose Update Server");
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_deletable(GTK_WINDOW(dialog), FALSE);  // no system menu
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    GtkWidget* list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_SINGLE);
    for (const std::string& name : model.servers) {
        gtk_container_add(GTK_CONTAINER(list), Left(gtk_label_new(Utf8(name).c_str())));
    }
    gtk_widget_set_size_request(list, 260, 120);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(area), list, TRUE, TRUE, 6);
    AddButton(dialog, "Save", kServerSave);
    GtkWidget* cancel = AddButton(dialog, "Cancel", kServerCancel);
    gtk_widget_set_sensitive(cancel, model.cancelEnabled);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kServerSave);
    gtk_widget_show_all(dialog);
    // Rows were added in the order of model.servers, so a row's index is also the server's index.
    // A negative selection leaves the list without a selected row.
    if (model.selection >= 0) {
        gtk_list_box_select_row(GTK_LIST_BOX(list), gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), model.selection));
    }

    while (model.result == 0) {
        const int response = gtk_dialog_run(GTK_DIALOG(dialog));
        GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(list));
        // Without a selected row the model gets -1, so OnSave has to cope with that value.
        model.selection = row ? gtk_list_box_row_get_index(row) : -1;
        if (response == kServerSave) model.OnSave();
        else if (response == kServerCancel) model.OnCancel();
        // A close or Escape is no answer: the dialog has no system menu and stays open.
    }
    gtk_widget_destroy(dialog);
    std::fprintf(stderr, "Brackwind: server choice %s\n", model.result == kDialogOK ? "saved" : "cancelled");
}

// Makes no GTK calls and saves the selection that OnInitDialog left. OnSave runs once, with no
// loop on the result, so a message it raises goes to stderr and the function returns.
void RunServerChoiceHeadless() {
    DialogServices services;
    services.messageBox = [](const std::string& text) { std::fprintf(stderr, "Brackwind: %s\n", text.c_str()); };
    CDialogFtpSel model(services);
    model.OnInitDialog();
    model.OnSave();
}
