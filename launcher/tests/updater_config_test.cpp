// The updater's root rule, configuration files, server choice, version texts and shutdown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/logwriter.h"
#include "engine/utlsymbol.h"
#include "launcher/platform_files.h"
#include "launcher/updater.h"
#include "temp_folder.h"
#include "test_util.h"
#include "updater_test_view.h"

namespace {

namespace fs = std::filesystem;

// UTF-16 LE with its byte-order mark, as the game's XML files are stored.
std::string Utf16File(const std::string& text) {
    // Building from this literal is fine because the mark holds no zero byte; the zero halves of
    // the letters must be appended one at a time further down.
    std::string out = "\xFF\xFE";
    // One input byte becomes one UTF-16 unit with a zero high byte, so "A" is stored as 41 00.
    // This suits ASCII text; a multi-byte UTF-8 character would come out as several separate
    // characters.
    for (unsigned char c : text) {
        out += char(c);
        out += '\0';
    }
    return out;
}

// A test first writes the configuration files it needs below Game/bin and then calls
// InitUpdater(&m_view), which reads them. What the updater shows lands in m_view, while the
// settings it loads are process-wide globals that the tests read directly.
class UpdaterConfig : public ::testing::Test {
protected:
    void SetUp() override {
        // The flags may still be raised by an earlier test's shutdown, so they are lowered before
        // the updater is used again.
        ResetUpdaterFlags();
        fs::create_directories(m_temp / "Game/bin");
        // Only the path is set; no Brackwind.exe is created, since the root is worked out from the
        // text of the path.
        SetUpdaterModulePath(m_temp / "Game/bin/Brackwind.exe");
        // Ends in a backslash, so tests append names such as "patch" or "f.txt" without adding a
        // separator.
        m_root = Backslashes(m_temp / "Game/");
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the updater stops while
        // m_view and the temp folder still exist. The flags are reset after the stop, because the
        // stop would raise them again.
        StopUpdater();
        ResetUpdaterFlags();
    }
    void WriteUpdateCfg(const std::string& body) {
        m_temp.Write("Game/bin/UpdateCfg.xml", Utf16File("<UpdateCfg>" + body + "</UpdateCfg>"));
    }

    TempFolder m_temp;
    std::string m_root;
    CRecordingView m_view;
};

TEST(UpdaterRoot, RootIsTheParentOfABinFolder) {
    // One path and its outcome; root is compared only in accepted rows.
    struct Case {
        const char* module;
        bool accepted;
        const char* root;
    };
    // Either slash works, the folder name bin matches in any case and the program needs no
    // extension. An accepted root comes back with backslashes and a trailing one, so
    // /srv/x/BIN/Brackwind gives \srv\x\. The last row is refused because nothing stands before
    // bin.
    const Case cases[] = {
        {"/opt/game/bin/Brackwind.exe", true, "\\opt\\game\\"},
        {"C:\\Game\\bin\\Brackwind.exe", true, "C:\\Game\\"},
        {"/srv/x/BIN/Brackwind", true, "\\srv\\x\\"},
        {"/bin/Brackwind.exe", false, ""},            // the file system's root would be the installation
        {"/home/me/Desktop/Brackwind.exe", false, ""},  // not in a bin folder
        {"Brackwind.exe", false, ""},
        {"bin\\Brackwind.exe", false, ""},
    };
    for (const Case& c : cases) {
        // A marker value, so that a refused path is also shown to leave the output argument as it
        // was.
        std::string root = "untouched";
        EXPECT_EQ(RootFromModulePath(c.module, root), c.accepted) << c.module;
        EXPECT_EQ(root, c.accepted ? c.root : "untouched") << c.module;
    }
}

TEST_F(UpdaterConfig, SetUpReadsEveryFileAndWritesTheDefaultVersion) {
    m_temp.Write("Game/bin/run.cfg",
                 "pathcount 6\r\npath1 base/art\r\npath2 \"Base/Map extra\"\r\npath3 data/x\r\n"
                 "path4 base/../../x\r\npath5 base/a/b\r\npath6 base/art\r\n");
    // Web occurs twice and once more in lower case, and the second GameServer has no Port; the
    // checks below depend on these three irregularities.
    WriteUpdateCfg(
        "<Web Http=\"http://one.example/\"/><Web Http=\"http://two.example/\"/>"
        "<UpdateInfoPage Http=\"http://news.example/\"/><web Http=\"http://lower.example/\"/>"
        "<Phone Number=\"123\"/><GameServer IP=\"http://127.0.0.1\" Port=\"2121\" Name=\"Main\"/>"
        "<GameServer IP=\"http://10.0.0.2\" Name=\"Second one\"/>");
    ASSERT_TRUE(InitUpdater(&m_view));
    // The view starts with "(unset)", so a match here shows that InitUpdater did send a status
    // text.
    EXPECT_EQ(m_view.Status(), "");
    EXPECT_TRUE(m_view.Enabled()[kControlManual]);
    EXPECT_EQ(g_szRootPath, m_root);
    EXPECT_EQ(g_szBasePath, m_root + "Base\\");

    // Pack folders in path order; only base/<one plain name> is taken, a repeated one once.
    ASSERT_EQ(g_PackFolders.size(), 2u);
    // Work folder paths are lower-cased as a whole, the temp folder's part included, so the
    // expected root must be lowered too. The folder on disk is still named Game, and
    // lplat::IsDirectory below has to find it from the lower-case spelling.
    std::string lowerRoot = m_root;
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : lowerRoot) c = char(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(g_PackFolders[0].key, "art\\");
    EXPECT_EQ(g_PackFolders[0].workFolder, lowerRoot + "base\\art\\");
    EXPECT_EQ(g_PackFolders[1].key, "map\\");
    EXPECT_EQ(g_PackFolders[1].workFolder, lowerRoot + "base\\map\\");
    EXPECT_TRUE(lplat::IsDirectory(g_PackFolders[1].workFolder));
    // From Game/base, path4's two steps up end in the temp folder itself, so this is where its x
    // would have appeared.
    EXPECT_FALSE(m_temp.Exists("x"));
    // path5 must be refused before even its first part is created.
    EXPECT_FALSE(m_temp.Exists("Game/base/a"));
    ASSERT_NE(g_pSymbolTable, nullptr);
    EXPECT_TRUE(g_pSymbolTable->Find("map\\").IsValid());

    // Pages: a later element wins, names are exact, defaults stay.
    EXPECT_EQ(g_szWebPage, "http://two.example/");
    EXPECT_EQ(g_szUpdateInfoPage, "http://news.example/");
    ShowUpdateInfoPage();
    // Exactly one entry also proves that InitUpdater did not navigate by itself.
    EXPECT_EQ(m_view.Navigations(), std::vector<std::string>{"http://news.example/"});
    EXPECT_EQ(g_szPhoneNumber, "123");
    EXPECT_EQ(g_szPayPage, kDefaultPayPage);
    EXPECT_EQ(g_szRepairPage, "");
    ASSERT_EQ(GetServerCount(), 2);
    EXPECT_EQ(g_ServerList[0].szIP, "http://127.0.0.1");
    EXPECT_EQ(g_ServerList[0].nPort, 2121);
    // A server without a Port attribute stays in the list with port 0.
    EXPECT_EQ(g_ServerList[1].nPort, 0);
    EXPECT_STREQ(GetServerName(1), "Second one");

    // No curver.cfg was there, so the default is taken and, as the next line checks, written to
    // disk.
    EXPECT_EQ(g_szCurVersion, kDefaultVersion);
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1224");
    EXPECT_TRUE(lplat::IsDirectory(m_root + "patch"));
    // No half-way file may remain beside the finished one.
    EXPECT_FALSE(m_temp.Exists("Game/bin/curver.cfg.new"));
    const std::string log = GetLogFilePath();
    // The expected tail is 17 characters long: 3 for Log, 1 for the backslash and 13 for
    // Brackwind.log.
    EXPECT_EQ(log.substr(log.size() - 17), "Log\\Brackwind.log") << log;

    // Shutdown deletes the work folders.
    StopUpdater();
    EXPECT_FALSE(m_temp.Exists("Game/base/art"));
    EXPECT_FALSE(m_temp.Exists("Game/base/map"));
}

TEST_F(UpdaterConfig, MissingFilesLeaveTheDefaults) {
    ASSERT_TRUE(InitUpdater(&m_view));
    EXPECT_TRUE(g_PackFolders.empty());
    EXPECT_EQ(GetServerCount(), 0);
    EXPECT_EQ(g_szWebPage, kDefaultWebPage);
    EXPECT_EQ(g_szUpdateInfoPage, "");
    // With no saved choice and an empty server list, the saved server counts as missing.
    EXPECT_TRUE(IsSavedServerMissing());
}

TEST_F(UpdaterConfig, RefusedOutsideABinFolder) {
    // Replaces the path given by SetUp before InitUpdater looks at it.
    SetUpdaterModulePath(m_temp / "Desktop/Brackwind.exe");
    EXPECT_FALSE(InitUpdater(&m_view));
    // If Desktop were accepted like a bin folder, the root would be the temp folder and patch
    // would be created here.
    EXPECT_FALSE(m_temp.Exists("patch"));
}

TEST_F(UpdaterConfig, VersionFilesAreReplacedWhole) {
    // Leading blanks are skipped and the version ends at the next blank, so the trailing words are
    // dropped.
    m_temp.Write("Game/bin/curver.cfg", "  1.03.1225 trailing words");
    ASSERT_TRUE(InitUpdater(&m_view));
    EXPECT_EQ(g_szCurVersion, "1.03.1225");
    // A read-only curver.cfg must not stop the new version from being written.
    chmod((m_temp / "Game/bin/curver.cfg").c_str(), 0444);
    ASSERT_TRUE(WriteCurVersion("1.03.1226"));
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1226");
    ASSERT_TRUE(ReadCurVersion());
    EXPECT_EQ(g_szCurVersion, "1.03.1226");
    m_temp.Write("Game/bin/curver.cfg", std::string(300, '9'));  // too long to be a version
    EXPECT_FALSE(ReadCurVersion());
    // A failed read empties the version instead of leaving the earlier 1.03.1226 in place.
    EXPECT_EQ(g_szCurVersion, "");
}

TEST_F(UpdaterConfig, ServerChoice) {
    WriteUpdateCfg("<GameServer IP=\"http://a\" Port=\"70000\" Name=\"First\"/>"
                   "<GameServer IP=\"http://b\" Port=\"21\" Name=\"Big Server\"/>");
    ASSERT_TRUE(InitUpdater(&m_view));
    // With two servers the valid indexes are 0 and 1; a refused one leaves the current choice at
    // 0.
    EXPECT_FALSE(SelectServer(2));
    EXPECT_FALSE(SelectServer(-1));
    EXPECT_EQ(GetServerIndex(), 0);
    EXPECT_EQ(GetServerName(-1), nullptr);
    ASSERT_TRUE(SelectServer(0));
    EXPECT_EQ(g_szServerIP, "http://a");
    // The selected port has 16 bits, so 70000 becomes 70000 - 65536 = 4464.
    EXPECT_EQ(g_nServerPort.load(), uint16_t(70000 & 0xFFFF));

    // A saved name with a blank is read whole, and matched without case.
    EXPECT_TRUE(IsSavedServerMissing());
    ASSERT_TRUE(SaveServerChoice("Big Server"));
    EXPECT_EQ(m_temp.Read("Game/bin/ftpSel.cfg"), "Big Server");
    // The line end must not count as part of the name, or the match below would fail.
    m_temp.Write("Game/bin/ftpSel.cfg", "big server\r\n");
    EXPECT_FALSE(IsSavedServerMissing());
    // Static, so that the lambda can reach it without a capture; it is cleared on its own line
    // because a static is initialised only once per process.
    static bool dialogShown;
    dialogShown = false;
    SetServerChoiceDialog([] { dialogShown = true; });
    ChooseServer();
    EXPECT_FALSE(dialogShown);
    // ChooseServer moved the choice from 0 to the saved server by itself, without asking.
    EXPECT_EQ(GetServerIndex(), 1);
    // A name the list no longer holds brings the dialog up.
    m_temp.Write("Game/bin/ftpSel.cfg", "Gone");
    ChooseServer();
    EXPECT_TRUE(dialogShown);
    // The callback is process-wide too, so it is taken out before later tests run.
    SetServerChoiceDialog(nullptr);
    EXPECT_FALSE(SaveServerChoice(nullptr));
}

TEST_F(UpdaterConfig, VersionTextsAndComparisons) {
    ASSERT_TRUE(InitUpdater(&m_view));
    g_szCurVersion = "1.03.1224";
    g_szNewVersion = "1.03.1224";
    ShowVersionInfo();
    EXPECT_EQ(m_view.Version(), " version: 1.03.1224 \n New: 1.03.1224          \n(updated) ");
    g_szNewVersion = "1.03.1225";
    ShowVersionInfo();
    // The literal is split because a hex escape takes in all hex digits that follow; joined up,
    // the 1 of 1.03 would become part of \xBA. Differing versions also use other separators than
    // the equal ones above.
    EXPECT_EQ(m_view.Version(), " version\xA3\xBA" "1.03.1224 \n New\xA3\xBA" "1.03.1225          \n(update)  ");
    g_szNewVersion = "1.03.1224";
    g_szCurVersion = "1.03.1224";
    EXPECT_TRUE(IsNewestVersion());
    EXPECT_TRUE(IsCurrentVersion("1.03.1224"));
    // The fields 03 and 3 have the same value, yet the versions do not count as equal.
    EXPECT_FALSE(IsCurrentVersion("1.3.1224"));
    // Without their dots, 1.3.11 and 1.31.1 both read 1311, so comparing that number alone would
    // wrongly match them.
    g_szCurVersion = "1.3.11";
    EXPECT_FALSE(IsCurrentVersion("1.31.1"));  // the same number, other fields
}

TEST_F(UpdaterConfig, StopWaitsForEveryWorkerOnce) {
    ASSERT_TRUE(InitUpdater(&m_view));
    // Registered before the thread starts; otherwise StopUpdater could find no worker and return
    // before this one is counted.
    RegisterWorker();
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        while (!CheckStopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // finishing its step
        // Set before the worker signs off, so a StopUpdater that really waits cannot return while
        // this is still false.
        ended = true;
        SignalWorkersIdle();
    });
    StopUpdater();
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(RunningWorkers(), 0);
    worker.join();
    StopUpdater();  // a second call does nothing
    // The symbol table made by InitUpdater is gone after the stop, so nothing may use it from then
    // on.
    EXPECT_EQ(g_pSymbolTable, nullptr);
}

TEST_F(UpdaterConfig, FileAndProgressHelpers) {
    ASSERT_TRUE(InitUpdater(&m_view));
    m_temp.Write("Game/f.txt", "x");
    const std::string f = m_root + "f.txt";
    EXPECT_EQ(IsReadOnly(f.c_str()), 0);
    SetReadOnly(f.c_str(), true);
    EXPECT_EQ(IsReadOnly(f.c_str()), 1);
    EXPECT_TRUE(FileCanOpen(f.c_str()));
    // The file is still read-only here, and the forced delete has to manage that.
    EXPECT_TRUE(DeleteFileForce(f.c_str()));
    EXPECT_FALSE(FileCanOpen(f.c_str()));
    uint64_t total = 5, free = 5;
    // For a path that does not exist the call gives -1 and leaves total at the 5 set above.
    EXPECT_EQ(GetDiskSpaceKB((m_root + "none\\x").c_str(), total, free), -1);
    EXPECT_EQ(total, 5u);
    EXPECT_TRUE(HasFreeSpaceKB(0));
    EXPECT_FALSE(HasFreeSpaceKB(UINT64_MAX));
    SetStepProgress(true, 4);
    StepProgressTick();
    EXPECT_EQ(g_nStepDone.load(), 1);
    // A total of 0 is not kept: the counters end at 1 of 1.
    SetStepProgress(false, 0);
    EXPECT_EQ(g_nStepTotal.load(), 1);
    EXPECT_EQ(g_nStepDone.load(), 1);
    m_temp.Write("Game/temp/a/b.txt", "x");
    CleanTempFolder();
    // Cleaning empties temp, nested folders included, but keeps the folder itself;
    // RemoveTempFolder takes that away as well.
    EXPECT_TRUE(fs::is_empty(m_temp / "Game/temp"));
    RemoveTempFolder();
    EXPECT_FALSE(m_temp.Exists("Game/temp"));
    DisableUpdaterButtons();
    EXPECT_FALSE(m_view.Enabled()[kControlEnter]);
    // False stands for a check that did not succeed: Auto comes back, while Enter stays off.
    EnableUpdaterButtons(false);
    EXPECT_TRUE(m_view.Enabled()[kControlAuto]);
    EXPECT_FALSE(m_view.Enabled()[kControlEnter]);
}

}  // namespace

namespace {

// The program itself refuses to start outside a bin folder (exit code 1) and starts inside one.
TEST(UpdaterRoot, ProgramRefusesToStartOutsideABinFolder) {
    TempFolder temp;
    const std::string program = std::string(ORIBANE_TEST_BINARY_DIR) + "/../Brackwind";
    // Stops the test with the path in the message; otherwise copy_file would throw on a missing
    // program.
    ASSERT_TRUE(fs::exists(program)) << program;
    fs::create_directories(temp / "Game/bin");
    fs::create_directories(temp / "Desktop");
    // The same binary is placed in two folders, so its location is the one thing that differs
    // between the runs.
    fs::copy_file(program, temp / "Game/bin/Brackwind.exe");
    fs::copy_file(program, temp / "Desktop/Brackwind.exe");
    EXPECT_EQ(RunCommand(ShellQuote(temp / "Game/bin/Brackwind.exe")).status, 0);
    EXPECT_EQ(RunCommand(ShellQuote(temp / "Desktop/Brackwind.exe") + " 2>/dev/null").status, 1);
}

}  // namespace
