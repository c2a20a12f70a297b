// The settings dialog, the update-server choice and the publishing tool's dialogs.
#include "launcher/settings_dialogs.h"

#include <algorithm>
#include <cstring>

#include "engine/strtools.h"
#include "launcher/updater.h"

// Keeps the state behind the launcher's dialogs: an init method copies globals into fields,
// handlers change the fields, and a save method writes them back and sets the result code. The
// settings dialog and the server dialog share g_bServerDlgFromSettings, which is true only while
// the first runs the second and decides whether cancelling is possible. The resolution choice is
// an index into g_DisplayModes, so that list must live until the choice is saved. Outside actions
// go through m_services callbacks, each tested before it is called.
void SliderState::SetRange(int lo, int hi) {
    low = lo;
    high = hi;
    SetPosition(position);
}

void SliderState::SetPosition(int value) {
    position = std::clamp(value, low, high);
}

// ---- Settings (142)

std::string CGameSetting::ViewText(int value) {
    char text[64];
    StrFormatBounded(text, sizeof text, "View:%d     ", value);
    return text;
}

// Shared exit of OnSave and OnCancel. It empties g_DisplayModes, so OnSave must have turned its
// resolution index into a width and height before calling this.
void CGameSetting::End(int value) {
    ReleaseGameSettingsDoc();
    g_DisplayModes.clear();
    result = value;
}

bool CGameSetting::OnInitDialog() {
    ReadGameSettings();
    const GameSettings& s = g_GameSettings;
    // The range comes before the position because SetPosition clamps to it: a stored Gamma of 130
    // is shown as 100.
    gamma.SetRange(0, 100);
    gamma.SetPosition(s.Gamma);
    people.SetRange(0, 100);
    people.SetPosition(s.People);
    viewLabel = ViewText(s.People);
    light = s.Light != 0;
    particle = s.Particle != 0;
    shadow = s.Shadow != 0;
    window = s.DifferWin != 0;

    // Both lists are cleared and then filled in step, one push each per accepted mode, so one
    // index names the same mode in both.
    g_DisplayModes.clear();
    resolutions.clear();
    std::vector<DisplayMode> modes;
    if (m_services.displayModes) modes = m_services.displayModes();
    for (const DisplayMode& mode : modes) {
        // Either side being too small is enough to drop a mode: 1024 by 576 is skipped although it
        // is wide enough.
        if (mode.width < 800 || mode.height < 600) continue;
        bool known = std::any_of(g_DisplayModes.begin(), g_DisplayModes.end(),
                                 [&](const DisplayMode& m) { return IsSameDisplayMode(m, mode); });
        if (known) continue;
        char text[32];
        StrFormatBounded(text, sizeof text, "%dX%d", mode.width, mode.height);
        resolutions.push_back(text);
        g_DisplayModes.push_back(mode);
    }
    // Without a match for the stored size the first entry is chosen. With no modes at all it stays
    // -1, and OnSave then leaves the stored width and height alone.
    resolution = resolutions.empty() ? -1 : 0;
    for (size_t i = 0; i < g_DisplayModes.size(); ++i) {
        if (IsSameDisplayMode(g_DisplayModes[i], {s.DifferW, s.DifferH})) {
            resolution = int(i);
            break;
        }
    }
    music.SetRange(0, 100);
    music.SetPosition(g_nMusicVolume);
    sound.SetRange(0, 100);
    sound.SetPosition(g_nSoundVolume);
    return true;
}

void CGameSetting::OnPeopleMoved(int position) {
    people.SetPosition(position);
    // Uses the clamped position, so the label shows the value that OnSave will store.
    viewLabel = ViewText(people.position);
}

void CGameSetting::OnSave() {
    GameSettings& s = g_GameSettings;
    s.Gamma = gamma.position;
    s.People = people.position;
    s.Light = light ? 1 : 0;
    s.Particle = particle ? 1 : 0;
    s.Shadow = shadow ? 1 : 0;
    s.DifferWin = window ? 1 : 0;
    // The sign is tested before the cast, since -1 as size_t would be a huge number.
    if (resolution >= 0 && size_t(resolution) < g_DisplayModes.size()) {
        s.DifferW = g_DisplayModes[resolution].width;
        s.DifferH = g_DisplayModes[resolution].height;
    }
    g_nMusicVolume = music.position;
    g_nSoundVolume = sound.position;
    WriteGameSettings();  // a failed save is not reported: the dialog closes as if saved
    End(kDialogOK);
}

void CGameSetting::OnCancel() {
    End(kDialogCancel);
}

void CGameSetting::OnUpdateServer() {
    // The flag covers just this call. CDialogFtpSel::OnInitDialog reads it while the call is
    // running.
    g_bServerDlgFromSettings = true;
    if (m_services.runServerDialog) m_services.runServerDialog();
    g_bServerDlgFromSettings = false;
}

// ---- Server choice (148)

bool CDialogFtpSel::OnInitDialog() {
    servers.clear();
    selection = -1;
    if (GetServerCount() <= 0) {
        if (m_services.messageBox) m_services.messageBox("NoUpdateServer!");
        return false;
    }
    for (int i = 0; i < GetServerCount(); ++i) servers.push_back(GetServerName(i));
    int index = GetServerIndex();
    // A stored index outside the list becomes -1, which OnSave treats as no choice.
    selection = index >= 0 && index < int(servers.size()) ? index : -1;
    cancelEnabled = g_bServerDlgFromSettings;
    return true;
}

void CDialogFtpSel::OnSave() {
    // The result is set first, so the dialog ends even with no valid selection; the server in use
    // then stays as it was.
    result = kDialogOK;
    if (GetServerCount() <= 0 || selection < 0 || selection >= int(servers.size())) return;
    SelectServer(selection);
    // A name that cannot be written is not reported: the run goes on with the server selected in memory.
    SaveServerChoice(GetServerName(selection));
}

void CDialogFtpSel::OnCancel() {
    // Outside the settings dialog this does nothing, which leaves OnSave as the way to end the
    // dialog.
    if (cancelEnabled) result = kDialogCancel;
}

// ---- Publishing tool (129, 145, 146)

namespace {

std::string FieldText(const std::string& text) {
    return text.substr(0, 199);
}

}  // namespace

void CCreateVersion::OnOK() {
    std::string from = FieldText(fromVersion);
    std::string to = FieldText(toVersion);
    std::string list = FieldText(listPath);
    (void)from, (void)to, (void)list;  // the package builder of this tool makes nothing
    result = kDialogOK;
}

void CCreateVersion::OnOpenFileList() {
    // Cleared before picking, so a cancelled pick or a file with another extension leaves the
    // field empty.
    listPath.clear();
    std::string path;
    if (!m_services.pickFile ||
        !m_services.pickFile("Version files (*.lst)|*.lst|All Files (*.*)|*.*||", "lst", path))
        return;
    char extension[10] = "";
    CopyExtension(path.c_str(), extension, sizeof extension);
    if (std::strcmp(extension, "lst") == 0) listPath = path;
}

// Passes on the status text alone. It holds a reference to the dialog's string, so the string must
// outlive the view.
class CUpdateServerDlg::CStatusView : public IUpdaterView {
public:
    explicit CStatusView(std::string& status) : m_status(status) {}
    void SetStatusText(const char* text) override { m_status = text ? text : ""; }
    void SetVersionText(const char*) override {}
    void EnableControl(UpdaterControl, bool) override {}
    void ShowMessage(const char*) override {}

private:
    std::string& m_status;
};

bool CUpdateServerDlg::OnInitDialog() {
    // m_view owns the view, because InitUpdater stores only a raw pointer to it.
    m_view = std::make_shared<CStatusView>(status);
    InitUpdater(m_view.get());
    return true;
}

void CUpdateServerDlg::OnCommand(int id) {
    if (id == 1 && m_services.runCreateNewVersion) m_services.runCreateNewVersion();
    if (id == 3 && m_services.runCreateVersion) m_services.runCreateVersion();
    if (id == 2) {
        // Returns after the running workers have ended, so the dialog does not close under them.
        StopUpdater();
        result = kDialogCancel;
    }
}

// ---- Folder picker

std::string CFolderBrowser::ShortStatus(const std::string& path) {
    // A path of 36 characters becomes 35 plus three dots, so the result is at most 38 long.
    return path.size() > 35 ? path.substr(0, 35) + "..." : path;
}

int CFolderBrowser::Run(const PickFolder& pick) {
    m_chosen = m_initial;
    m_status = ShortStatus(m_initial);
    std::string folder;
    auto onSelect = [this](const std::string& selected) {
        m_chosen = selected;
        m_status = ShortStatus(selected);
    };
    // After a cancel m_chosen can still hold the last folder highlighted, so callers must go by
    // the return value.
    if (!pick || !pick(m_initial, m_title, onSelect, folder)) return kDialogCancel;
    m_chosen = folder;
    return kDialogOK;
}
