// The models of the launcher's small dialogs: the settings dialog (142), the update-server choice (148), and the
// dialogs of the publishing tool (129, 145, 146) with its folder picker. Each holds what its controls show and runs
// their handlers; a view (GTK, or a test) shows the controls, forwards the player's input and runs the services the
// dialogs ask for. Nothing here needs a display.
//
// Threads: window thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/game_settings.h"

inline constexpr int kDialogOK = 1;
inline constexpr int kDialogCancel = 2;

// What the dialogs ask of the window around them. Unset services do nothing (and pick nothing).
struct DialogServices {
    // The primary display's modes in the system's order (colour depths and rates may repeat a size).
    std::function<std::vector<DisplayMode>()> displayModes;
    // A message box with an OK button.
    std::function<void(const std::string& text)> messageBox;
    // Runs the server-choice dialog modally.
    std::function<void()> runServerDialog;
    // The file-open dialog: filter in the form "Name (*.x)|*.x|...||", default extension; true and the path when the
    // player confirms.
    std::function<bool(const std::string& filter, const std::string& defaultExtension, std::string& path)> pickFile;
};

// A slider: positions are kept inside the range, as a trackbar keeps them.
struct SliderState {
    int low = 0;
    int high = 100;
    int position = 0;
    void SetRange(int lo, int hi);
    void SetPosition(int value);
};

// Dialog 142, "Settings".
class CGameSetting {
public:
    explicit CGameSetting(DialogServices& services) : m_services(services) {}

    bool OnInitDialog();
    // Slider 1030 moved (its custom-draw notification): the label follows the position.
    void OnPeopleMoved(int position);
    void OnSave();          // 1034
    void OnCancel();        // 2
    void OnUpdateServer();  // 1051

    SliderState gamma;   // 1029
    SliderState people;  // 1030
    std::string viewLabel = "Players Display:";  // 1039
    bool light = false, particle = false, shadow = false, window = false;  // 1031, 1002, 1003, 1004
    std::vector<std::string> resolutions;  // 1037, "%dX%d" in g_DisplayModes' order
    int resolution = -1;                   // its selection
    SliderState music;  // 1032
    SliderState sound;  // 1036
    int result = 0;     // 0 while open, then kDialogOK or kDialogCancel

    static std::string ViewText(int people);  // "View:%d     "

private:
    void End(int value);
    DialogServices& m_services;
};

// Dialog 148, "Choose Update Server".
class CDialogFtpSel {
public:
    explicit CDialogFtpSel(DialogServices& services) : m_services(services) {}

    // False when there is no server (after the "NoUpdateServer!" box); the dialog then stays open, its list empty.
    bool OnInitDialog();
    void OnSave();    // 1
    void OnCancel();  // 1052

    std::vector<std::string> servers;  // 1049
    int selection = -1;
    bool cancelEnabled = false;  // 1052: only when opened from the settings dialog
    int result = 0;

private:
    DialogServices& m_services;
};

// Dialog 146, "Create New Version": its "OK" does nothing (the dialog stays open).
class CCreateNewVersion {
public:
    void OnOK() {}
    void OnCancel() { result = kDialogCancel; }
    std::string newVersion;  // 1046
    int result = 0;
};

// Dialog 145: the starting version, the update version and the path of a ".lst" file list.
class CCreateVersion {
public:
    explicit CCreateVersion(DialogServices& services) : m_services(services) {}

    // "Make": reads the three fields (at most 199 characters each), hands them to the package builder, which does
    // nothing in this tool, and ends with OK.
    void OnOK();
    void OnCancel() { result = kDialogCancel; }
    // "Open the file list": empties the list path, asks for a file and keeps it only when its extension is exactly
    // "lst" (case counts).
    void OnOpenFileList();

    std::string fromVersion;  // 1042
    std::string toVersion;    // 1043
    std::string listPath;     // 1044
    int result = 0;

private:
    DialogServices& m_services;
};

// Dialog 129, "BrackwindServer": no window of the launcher opens it.
class CUpdateServerDlg {
public:
    struct Services {
        std::function<void()> runCreateNewVersion;
        std::function<void()> runCreateVersion;
    };
    explicit CUpdateServerDlg(Services services) : m_services(std::move(services)) {}

    // Sets the updater up with text 1009 as its status line; true.
    bool OnInitDialog();
    void OnCommand(int id);  // 1: new version list; 3: manual package; 2: stops the updater and ends

    std::string status = "\xBE\xB2\xCC\xAC";  // 1009, "静态" in GBK until the updater writes to it
    int result = 0;

private:
    class CStatusView;
    Services m_services;
    std::shared_ptr<CStatusView> m_view;
};

// The folder picker: the chosen folder starts as the initial one; the status line shows the selected folder.
class CFolderBrowser {
public:
    // The system's folder dialog: starts at initial, reports every selection through onSelect; true and the folder
    // when the player confirms.
    using PickFolder = std::function<bool(const std::string& initial, const std::string& title,
                                          const std::function<void(const std::string&)>& onSelect,
                                          std::string& folder)>;
    CFolderBrowser(std::string initial, std::string title) : m_initial(std::move(initial)), m_title(std::move(title)) {}

    // kDialogOK with the chosen folder, or kDialogCancel.
    int Run(const PickFolder& pick);
    const std::string& ChosenFolder() const { return m_chosen; }
    const std::string& StatusText() const { return m_status; }

    // A status text of more than 35 characters is cut to its first 35 followed by "...".
    static std::string ShortStatus(const std::string& path);

private:
    std::string m_initial;
    std::string m_title;
    std::string m_chosen;
    std::string m_status;
};
