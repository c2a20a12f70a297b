// The settings file and dialog, the update-server choice, and the publishing tool's dialogs, without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/filesystem.h"
#include "launcher/game_settings.h"
#include "launcher/settings_dialogs.h"
#include "launcher/updater.h"
#include "temp_folder.h"
#include "test_util.h"
#include "updater_test_view.h"

namespace {

namespace fs = std::filesystem;

// Each byte becomes one little-endian UTF-16 unit with a zero high byte, which is right for ASCII
// text. The mark in front is the byte pair FF FE.
std::string Utf16File(const std::string& text, bool mark = true) {
    std::string out = mark ? "\xFF\xFE" : "";
    for (unsigned char c : text) {
        out += char(c);
        out += '\0';
    }
    return out;
}

// The UTF-16 file as 8-bit text (its ASCII content), without the mark.
std::string Narrow(const std::string& bytes) {
    std::string out;
    // Starts behind the two bytes of the mark and takes the low byte of each unit. The condition i
    // + 1 < size skips an odd last byte and gives an empty text for an empty file.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) out += bytes[i];
    return out;
}

// Settings, volumes, server list and search paths are all globals, so the fixture resets them
// around each test and points them at a temporary installation.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGameSettings();
        fs::create_directories(m_temp / "Game/bin");
        FileSystem().RemoveAllSearchPaths();
        // The settings file is reached through the file system's EXECUTABLE_PATH. Older paths are
        // removed first, so no other folder can supply or receive the file.
        FileSystem().AddSearchPath(Backslashes(m_temp / "Game/bin/").c_str(), "EXECUTABLE_PATH", 1);
        g_szRootPath = Backslashes(m_temp / "Game/");
        g_ServerList.clear();
        g_nServerIndex = 0;
        g_bServerDlgFromSettings = false;
    }
    void TearDown() override {
        ResetGameSettings();
        // The search path points into the temporary folder, which is deleted once the fixture is
        // destroyed, so it must not remain for later tests.
        FileSystem().RemoveAllSearchPaths();
        g_ServerList.clear();
    }
    std::string FilePath() const { return m_temp / "Game/bin/SysItemSet.xml"; }
    void WriteFile(const std::string& text, bool mark = true) {
        m_temp.Write("Game/bin/SysItemSet.xml", Utf16File(text, mark));
    }
    std::string FileText() const { return Narrow(m_temp.Read("Game/bin/SysItemSet.xml")); }

    TempFolder m_temp;
    DialogServices m_services;
};

// The Graph element of a newly created file. DifferWin is 0 here, while a file that merely lacks
// the attribute reads as 1. The text stops before the end of the tag, so the checks do not depend
// on how it is closed.
constexpr const char* kCreatedGraph =
    "<Graph Gamma=\"50\" People=\"30\" Light=\"0\" Trans=\"0\" Shadow=\"0\" Particle=\"0\" DifferW=\"1024\" "
    "DifferH=\"768\" DifferColor=\"0\" DifferWin=\"0\"";

TEST_F(Settings, GraphAttributesFollowTheirReadRules) {
    struct Case {
        const char* graph;      // attributes of Graph
        GameSettings expected;  // from a record that starts at {7, 8, 0, 0, 2, 0, 640, 480, 16, 0}
    };
    // Unusual start values make it visible whether an attribute was kept, set or defaulted: Gamma
    // 7 and People 8 can come only from here, and flags at 0 show when they become 1.
    const GameSettings start{7, 8, 0, 0, 2, 0, 640, 480, 16, 0};
    // Gamma and People accept 0 to 100. Out of range, both keep their old value (150 leaves 7, 101
    // leaves 8), but when absent Gamma becomes 0 and People is kept. Text that is no number also
    // gives Gamma 0. Light, Trans, Particle and DifferWin turn any value but 0 into 1, so -3 reads
    // as 1.
    const Case cases[] = {
        // Every attribute missing: Gamma 0, People kept, flags set, sizes -1, windowed.
        {"", {0, 8, 1, 1, 2, 1, -1, -1, -1, 1}},
        {"Gamma=\"150\" People=\"101\"", {7, 8, 1, 1, 2, 1, -1, -1, -1, 1}},
        {"Gamma=\"100\" People=\"0\" Light=\"0\" Trans=\"0\" Particle=\"0\"", {100, 0, 0, 0, 2, 0, -1, -1, -1, 1}},
        {"Light=\"5\" Trans=\"-3\" Particle=\"1\" DifferWin=\"0\"", {0, 8, 1, 1, 2, 1, -1, -1, -1, 0}},
        {"Shadow=\"0\"", {0, 8, 1, 1, 2, 1, -1, -1, -1, 1}},  // 0 leaves Shadow as it was
        {"Shadow=\"3\"", {0, 8, 1, 1, 2, 1, -1, -1, -1, 1}},
        {"Shadow=\"1\" DifferW=\"1280\" DifferH=\"1024\" DifferColor=\"32\" DifferWin=\"7\"",
         {0, 8, 1, 1, 1, 1, 1280, 1024, 32, 1}},
        // Names are exact: "DifferWin" is not read for a missing "DifferW", "gamma" is another attribute.
        {"DifferWin=\"0\" gamma=\"40\" Gamma=\"abc\"", {0, 8, 1, 1, 2, 1, -1, -1, -1, 0}},
    };
    for (const Case& c : cases) {
        // ReadGameSettings changes the record in place and some rules keep old values, so each
        // case has to begin from the same start record.
        ResetGameSettings();
        g_GameSettings = start;
        WriteFile(std::string("<SysItem><Graph ") + c.graph + "/></SysItem>");
        ASSERT_TRUE(ReadGameSettings());
        const GameSettings& s = g_GameSettings;
        const GameSettings& e = c.expected;
        // Comparing all ten fields as one vector makes a failure print both full rows, and the
        // attributes of the case follow.
        EXPECT_EQ(std::vector<int>({s.Gamma, s.People, s.Light, s.Trans, s.Shadow, s.Particle, s.DifferW, s.DifferH,
                                    s.DifferColor, s.DifferWin}),
                  std::vector<int>({e.Gamma, e.People, e.Light, e.Trans, e.Shadow, e.Particle, e.DifferW, e.DifferH,
                                    e.DifferColor, e.DifferWin}))
            << c.graph;
    }
}

TEST_F(Settings, AudioAndLaterElementsAndUnknownChildren) {
    // Values that no element below contains, so a volume left untouched would show as 9.
    g_nMusicVolume = 9;
    g_nSoundVolume = 9;
    // Element names are exact as well: the child "graph" and the unknown "Other" are passed over.
    // Of two Graph elements the later one wins, which gives Gamma 4, and the second Audio is
    // applied as a whole, not merged with the first.
    WriteFile("<SysItem><Audio MusicVolume=\"120\"/><Other Gamma=\"1\"/><graph Gamma=\"2\"/>"
              "<Graph Gamma=\"3\"/><Graph Gamma=\"4\"/><Audio SoundVolume=\"-5\"/></SysItem>");
    ReadGameSettings();
    EXPECT_EQ(g_nMusicVolume, 0);  // the later Audio has no MusicVolume
    EXPECT_EQ(g_nSoundVolume, -5);  // no range check on the file's volumes
    EXPECT_EQ(g_GameSettings.Gamma, 4);
}

TEST_F(Settings, AMissingOrUnusableFileIsReplacedAndFillsTheRecord) {
    // An empty string means that no file is written. The second case is valid XML in 8-bit text,
    // refused because the mark is absent; the third is a mark with nothing behind it.
    const std::pair<const char*, std::string> cases[] = {
        {"no file", ""},
        {"no byte-order mark", "<SysItem><Graph Gamma=\"1\"/></SysItem>"},
        {"no SysItem", "\xFF\xFE"},
        {"not XML", Utf16File("<<<")},
    };
    for (const auto& [what, bytes] : cases) {
        ResetGameSettings();
        // The previous case left a newly created file behind, which would hide the "no file"
        // situation.
        fs::remove(FilePath());
        if (!bytes.empty()) m_temp.Write("Game/bin/SysItemSet.xml", bytes);
        ReadGameSettings();
        std::string raw = m_temp.Read("Game/bin/SysItemSet.xml");
        // Stops before substr and FileText work on a file that is too short, and names the case
        // that failed.
        ASSERT_GE(raw.size(), 2u) << what;
        EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE") << what;
        std::string text = FileText();
        EXPECT_NE(text.find("<Audio MusicVolume=\"50\" SoundVolume=\"50\""), std::string::npos) << what << text;
        EXPECT_NE(text.find(kCreatedGraph), std::string::npos) << what << text;
        // In a created file Audio comes before Graph; the opposite order results when both are
        // added to an existing file, as the writing test shows.
        EXPECT_LT(text.find("<Audio"), text.find("<Graph")) << what;
        // The record shows what was written.
        EXPECT_EQ(g_nMusicVolume, 50) << what;
        EXPECT_EQ(g_GameSettings.DifferWin, 0) << what;
        EXPECT_EQ(g_GameSettings.DifferW, 1024) << what;
    }
    // xmllint reads the created file as UTF-16 XML.
    CommandResult lint = RunCommand("xmllint --noout " + ShellQuote(FilePath()) + " 2>&1");
    EXPECT_EQ(lint.status, 0) << lint.output;
}

TEST_F(Settings, WritingKeepsTheFileAndFixesOnlyItsValues) {
    // The attributes stand in an unusual order, and the comment, the Extra attribute and the Keys
    // element mean nothing to the settings. All of that has to survive the write.
    WriteFile("<SysItem><!-- kept --><Audio SoundVolume=\"3\" Extra=\"x\"/><Keys A=\"1\"/>"
              "<Graph DifferWin=\"1\" Gamma=\"10\"/></SysItem>");
    ReadGameSettings();
    // Only the record in memory changes here; the file is untouched until WriteGameSettings.
    g_GameSettings.DifferW = 1600;
    g_GameSettings.DifferH = 900;
    g_nMusicVolume = 70;
    // Makes the file read-only, so the write has to clear that state itself.
    chmod(FilePath().c_str(), 0444);
    ASSERT_TRUE(WriteGameSettings());
    struct stat st {};
    ASSERT_EQ(stat(FilePath().c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);  // read-only cleared before the write
    std::string text = FileText();
    EXPECT_NE(text.find("<!-- kept -->"), std::string::npos) << text;
    // SoundVolume keeps its place and value, Extra is left alone, and the absent MusicVolume is
    // added at the end with the value from memory.
    EXPECT_NE(text.find("<Audio SoundVolume=\"3\" Extra=\"x\" MusicVolume=\"70\""), std::string::npos) << text;
    EXPECT_NE(text.find("<Keys A=\"1\""), std::string::npos) << text;
    // DifferWin keeps its value and place; the missing attributes follow in the game's order.
    EXPECT_NE(text.find("<Graph DifferWin=\"1\" Gamma=\"10\" People=\"30\" Light=\"1\" Trans=\"1\" Shadow=\"0\" "
                        "Particle=\"1\" DifferW=\"1600\" DifferH=\"900\" DifferColor=\"-1\""),
              std::string::npos)
        << text;
    EXPECT_LT(text.find("<Audio"), text.find("<Graph"));
    for (const auto& entry : fs::directory_iterator(m_temp / "Game/bin"))
        EXPECT_EQ(entry.path().filename(), "SysItemSet.xml");  // no temporary file left
    CommandResult lint = RunCommand("xmllint --noout " + ShellQuote(FilePath()) + " 2>&1");
    EXPECT_EQ(lint.status, 0) << lint.output;

    // A file without Graph and Audio gets both under its SysItem.
    ResetGameSettings();
    // With no Graph element the attribute rules are not applied at all, so the record keeps its
    // reset values: Gamma stays 50, where an empty Graph would have set it to 0.
    WriteFile("<SysItem><Keys/></SysItem>");
    ReadGameSettings();
    ASSERT_TRUE(WriteGameSettings());
    text = FileText();
    // New elements go behind the existing children, Graph first and then Audio.
    EXPECT_LT(text.find("<Keys"), text.find("<Graph Gamma=\"50\" People=\"30\"")) << text;
    EXPECT_LT(text.find("<Graph"), text.find("<Audio MusicVolume=\"0\" SoundVolume=\"0\"")) << text;
}

std::vector<DisplayMode> SystemModes() {
    // Colour depths repeat sizes; small modes are skipped.
    return {{1280, 1024}, {640, 480}, {1024, 768}, {1024, 768}, {800, 600}, {1280, 1024}, {1920, 500}};
}

TEST_F(Settings, DialogOpensWithTheFileValuesAndTheSystemsModesOnce) {
    // Stands in for the query of the real display, so the list is known and no screen is needed.
    m_services.displayModes = SystemModes;
    {
        CGameSetting dlg(m_services);  // first opening: the file is created, and shown as written
        ASSERT_TRUE(dlg.OnInitDialog());
        // The order is that of the first appearance in the system's list, not sorted by size.
        EXPECT_EQ(dlg.resolutions, std::vector<std::string>({"1280X1024", "1024X768", "800X600"}));
        // The created file asks for 1024 x 768, which is the second entry of the list.
        EXPECT_EQ(dlg.resolution, 1);
        EXPECT_FALSE(dlg.window);
        EXPECT_EQ(dlg.music.position, 50);
        EXPECT_EQ(dlg.sound.position, 50);
        EXPECT_EQ(dlg.gamma.position, 50);
        // The spaces behind the number are part of the label and have to match exactly.
        EXPECT_EQ(dlg.viewLabel, "View:30     ");
        // The dialog fills this global list while it is open, and closing it empties the list
        // again, as checked after OnCancel.
        EXPECT_EQ(g_DisplayModes.size(), 3u);
        dlg.OnCancel();
        EXPECT_EQ(dlg.result, kDialogCancel);
        EXPECT_TRUE(g_DisplayModes.empty());
    }
    // No DifferW: -1 matches no entry, position 0. Volumes outside the range sit at the slider's ends.
    WriteFile("<SysItem><Audio MusicVolume=\"130\" SoundVolume=\"-4\"/><Graph DifferH=\"768\" Shadow=\"2\"/>"
              "</SysItem>");
    CGameSetting dlg(m_services);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.resolution, 0);
    // Reading keeps volumes outside the range as they are; it is the slider that limits 130 to 100
    // and -4 to 0.
    EXPECT_EQ(dlg.music.position, 100);
    EXPECT_EQ(dlg.sound.position, 0);
    // The Shadow value 2 also shows as ticked. Light and DifferWin are absent from the file and
    // therefore read as 1.
    EXPECT_TRUE(dlg.shadow && dlg.light && dlg.window);
    dlg.OnPeopleMoved(42);
    EXPECT_EQ(dlg.viewLabel, "View:42     ");
}

TEST_F(Settings, SaveWritesTheControlsAndCancelWritesNothing) {
    m_services.displayModes = SystemModes;
    // The first dialog only brings the file into existence, so that its bytes can serve as the
    // reference for the cancelled one.
    CGameSetting first(m_services);
    first.OnInitDialog();
    first.OnCancel();
    std::string created = m_temp.Read("Game/bin/SysItemSet.xml");

    CGameSetting cancelled(m_services);
    cancelled.OnInitDialog();
    // The controls hold their own values until OnSave, so these changes must reach neither the
    // file nor g_GameSettings.
    cancelled.gamma.SetPosition(5);
    cancelled.window = true;
    cancelled.OnCancel();
    EXPECT_EQ(m_temp.Read("Game/bin/SysItemSet.xml"), created);
    EXPECT_EQ(g_GameSettings.Gamma, 50);

    CGameSetting dlg(m_services);
    dlg.OnInitDialog();
    dlg.gamma.SetPosition(80);
    dlg.OnPeopleMoved(42);
    dlg.light = true;
    dlg.shadow = true;
    dlg.window = true;
    // Position 0 is 1280X1024, and Save turns it back into DifferW 1280 and DifferH 1024.
    dlg.resolution = 0;
    dlg.music.SetPosition(10);
    dlg.sound.SetPosition(20);
    dlg.OnSave();
    EXPECT_EQ(dlg.result, kDialogOK);
    // Trans, Particle and DifferColor were not touched in the dialog and keep the values of the
    // created file.
    EXPECT_NE(FileText().find("<Graph Gamma=\"80\" People=\"42\" Light=\"1\" Trans=\"0\" Shadow=\"1\" "
                              "Particle=\"0\" DifferW=\"1280\" DifferH=\"1024\" DifferColor=\"0\" DifferWin=\"1\""),
              std::string::npos)
        << FileText();
    EXPECT_NE(FileText().find("<Audio MusicVolume=\"10\" SoundVolume=\"20\""), std::string::npos);

    // No mode of 800 x 600 or more: an empty list, and Save keeps the resolution.
    m_services.displayModes = [] { return std::vector<DisplayMode>{{640, 480}}; };
    CGameSetting small(m_services);
    small.OnInitDialog();
    EXPECT_TRUE(small.resolutions.empty());
    EXPECT_EQ(small.resolution, -1);
    small.OnSave();
    // These are the sizes saved by the dialog before. The position -1 stands for no selection and
    // must not be used as an index.
    EXPECT_EQ(g_GameSettings.DifferW, 1280);
    EXPECT_EQ(g_GameSettings.DifferH, 1024);
}

TEST_F(Settings, UpdateServerRunsTheChoiceFromSettings) {
    g_ServerList = {{"http://127.0.0.1", 21, "One"}, {"http://127.0.0.2", 21, "Two"}};
    // Server 0 is both the selected one and the one stored on disk, so a cancelled choice has a
    // state it must leave unchanged.
    SelectServer(0);
    SaveServerChoice("One");
    bool ran = false;
    // Replaces the real dialog with one driven here, while OnUpdateServer is still running. The
    // ran flag proves it was called, since otherwise the checks inside would be skipped silently.
    m_services.runServerDialog = [&] {
        ran = true;
        CDialogFtpSel choice(m_services);
        ASSERT_TRUE(choice.OnInitDialog());
        // Coming from the settings, the choice can be cancelled because a server is already in
        // use; at the start of the launcher it cannot, as the next test shows.
        EXPECT_TRUE(choice.cancelEnabled);
        EXPECT_EQ(choice.selection, 0);
        // The selection is moved first, so that a Cancel which stored it would show in the index
        // and in ftpSel.cfg below.
        choice.selection = 1;
        choice.OnCancel();
        EXPECT_EQ(choice.result, kDialogCancel);
    };
    CGameSetting dlg(m_services);
    dlg.OnInitDialog();
    dlg.OnUpdateServer();
    EXPECT_TRUE(ran);
    // The flag must be down again after the call, or a later choice at the start would wrongly
    // offer Cancel.
    EXPECT_FALSE(g_bServerDlgFromSettings);
    EXPECT_EQ(GetServerIndex(), 0);
    EXPECT_EQ(m_temp.Read("Game/bin/ftpSel.cfg"), "One");
}

TEST_F(Settings, ServerChoiceAtStartStoresTheSelectedName) {
    std::vector<std::string> boxes;
    // Collects the message texts instead of showing them, so the test can compare what the user
    // would have been told.
    m_services.messageBox = [&](const std::string& text) { boxes.push_back(text); };
    {
        CDialogFtpSel empty(m_services);
        EXPECT_FALSE(empty.OnInitDialog());
        EXPECT_EQ(boxes, std::vector<std::string>({"NoUpdateServer!"}));
        EXPECT_TRUE(empty.servers.empty());
        // With no servers Save still closes the dialog, but there is no name to store and so no
        // ftpSel.cfg appears.
        empty.OnSave();
        EXPECT_EQ(empty.result, kDialogOK);
        EXPECT_FALSE(m_temp.Exists("Game/bin/ftpSel.cfg"));
    }
    g_ServerList = {{"http://127.0.0.1", 21, "North"}, {"http://127.0.0.2", 70000, "South East"}};
    CDialogFtpSel dlg(m_services);
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.servers, std::vector<std::string>({"North", "South East"}));
    EXPECT_EQ(dlg.selection, 0);
    EXPECT_FALSE(dlg.cancelEnabled);
    dlg.OnCancel();  // disabled: nothing happens
    EXPECT_EQ(dlg.result, 0);
    dlg.selection = 1;
    dlg.OnSave();
    EXPECT_EQ(dlg.result, kDialogOK);
    EXPECT_EQ(GetServerIndex(), 1);
    EXPECT_EQ(g_szServerIP, "http://127.0.0.2");
    // The port keeps only its low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(g_nServerPort, 70000 & 0xFFFF);
    // The file holds just the server's name, spaces included, not its position in the list.
    EXPECT_EQ(m_temp.Read("Game/bin/ftpSel.cfg"), "South East");
}

TEST(ServerTool, FileListTakesOnlyLowerCaseLst) {
    // What counts is the text behind the last dot, and it has to be exactly lst: "a.b.lst" passes,
    // while "patch.lst.txt", the upper-case form and a longer ending that merely starts with lst
    // do not.
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Lists\\patch.lst", true},   {"C:\\Lists\\patch.LST", false}, {"/srv/lists/a.b.lst", true},
        {"C:\\Lists\\patch.lst.txt", false}, {"C:\\Lists\\patch", false},  {"C:\\Lists\\patch.lstlstlstl", false},
    };
    DialogServices services;
    for (const auto& [path, taken] : cases) {
        std::string chosen = path;
        std::string filter, extension;
        // Stands in for the file picker: it notes the filter and default extension it was given
        // and returns the path of the case as the user's choice.
        services.pickFile = [&](const std::string& f, const std::string& e, std::string& out) {
            filter = f;
            extension = e;
            out = chosen;
            return true;
        };
        CCreateVersion dlg(services);
        // An old path shows that a refused file empties the field instead of leaving the earlier
        // choice.
        dlg.listPath = "old";
        dlg.OnOpenFileList();
        EXPECT_EQ(dlg.listPath, taken ? chosen : "") << path;
        EXPECT_EQ(filter, "Version files (*.lst)|*.lst|All Files (*.*)|*.*||");
        EXPECT_EQ(extension, "lst");
    }
    // A picker that was closed without a choice returns false, and this too clears the earlier
    // path.
    services.pickFile = [](const std::string&, const std::string&, std::string&) { return false; };
    CCreateVersion cancelled(services);
    cancelled.listPath = "old";
    cancelled.OnOpenFileList();
    EXPECT_EQ(cancelled.listPath, "");
    cancelled.OnOK();
    EXPECT_EQ(cancelled.result, kDialogOK);

    CCreateNewVersion newVersion;
    newVersion.OnOK();
    EXPECT_EQ(newVersion.result, 0);  // stays open
    newVersion.OnCancel();
    EXPECT_EQ(newVersion.result, kDialogCancel);
}

TEST(ServerTool, FolderPickerFollowsTheSelectionAndCutsItsStatus) {
    const std::string forty = "/srv/oribane/publish/versions/1.03/abcde";
    // The cut positions below rely on this length, so a change to the sample path is noticed here
    // first.
    ASSERT_EQ(forty.size(), 40u);
    // 40 characters are cut to the first 35 plus three dots, while a path of exactly 35 stays
    // whole.
    EXPECT_EQ(CFolderBrowser::ShortStatus(forty), forty.substr(0, 35) + "...");
    EXPECT_EQ(CFolderBrowser::ShortStatus(forty.substr(0, 35)), forty.substr(0, 35));

    CFolderBrowser browser("/srv", "Choose");
    std::string seenInitial, seenStatus;
    // Run gets the picker as a function. While it runs, each onSelect updates the status text,
    // which is why the status is read inside the callback; the final folder comes back separately
    // through the last parameter.
    int result = browser.Run([&](const std::string& initial, const std::string& title,
                                 const std::function<void(const std::string&)>& onSelect, std::string& folder) {
        seenInitial = initial + "|" + title;
        onSelect(forty);
        seenStatus = browser.StatusText();
        folder = "/srv/x";
        return true;
    });
    EXPECT_EQ(result, kDialogOK);
    EXPECT_EQ(seenInitial, "/srv|Choose");
    EXPECT_EQ(seenStatus, forty.substr(0, 35) + "...");
    // The returned folder counts, not the one last highlighted through onSelect.
    EXPECT_EQ(browser.ChosenFolder(), "/srv/x");

    CFolderBrowser cancelled("/srv", "Choose");
    // When the picker returns false, its folder is ignored and the initial one stays the chosen
    // folder.
    EXPECT_EQ(cancelled.Run([](auto&, auto&, auto&, std::string&) { return false; }), kDialogCancel);
    EXPECT_EQ(cancelled.ChosenFolder(), "/srv");
}

TEST(ServerTool, MainDialogRunsTheUpdaterAndStopsIt) {
    ResetUpdaterFlags();
    TempFolder temp;
    fs::create_directories(temp / "Game/bin");
    // Has to precede OnInitDialog, which starts the updater, so that the updater works in the
    // temporary folder.
    SetUpdaterModulePath(temp / "Game/bin/Brackwind.exe");
    int newVersion = 0, manual = 0;
    // Two callbacks are passed: command 1 runs the first and command 3 the second. Command 2
    // closes the dialog and shuts the updater down.
    CUpdateServerDlg dlg({[&] { ++newVersion; }, [&] { ++manual; }});
    // The text set at construction stands only until OnInitDialog, after which the updater's own
    // status replaces it.
    EXPECT_EQ(dlg.status, "\xBE\xB2\xCC\xAC");
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.status, "");  // the updater's status line
    dlg.OnCommand(1);
    dlg.OnCommand(3);
    EXPECT_EQ(newVersion, 1);
    EXPECT_EQ(manual, 1);
    dlg.OnCommand(2);
    EXPECT_EQ(dlg.result, kDialogCancel);
    EXPECT_TRUE(g_bShuttingDown);
    // Command 2 leaves the global shutdown flag set, and without this reset it would carry over
    // into the next test that uses the updater.
    ResetUpdaterFlags();
}

}  // namespace
