// The settings dialog (142) and the update-server choice (148) as GTK dialogs over their models, and the primary
// display's modes from XRandR.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "launcher/game_settings.h"

// The modes of the primary output (the first connected one when none is primary), in XRandR's order; empty without
// an X display or RandR.
std::vector<DisplayMode> XRandRDisplayModes();
// Runs dialog 142 modally over parent; the server choice opens from its "Update Server" button.
void RunSettingsDialogGtk(GtkWindow* parent);
// Runs dialog 148 modally (over the settings dialog when that opened it).
void RunServerChoiceDialogGtk();
// The server choice without a display: the list as the dialog would fill it, then "Save" (its default button).
void RunServerChoiceHeadless();
