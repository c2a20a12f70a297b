// The game launch and the self-update hand-over: the game's command line, a stub game that records its argv, and the
// real three-process chain of launcher programs (tests/handover_host.cpp, which runs the real hand-over steps).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/commandline.h"
#include "launcher/game_launch.h"
#include "launcher/handover.h"
#include "launcher/platform_process.h"
#include "launcher/updater.h"
#include "temp_folder.h"
#include "test_servers.h"
#include "test_util.h"
#include "updater_test_view.h"

namespace {

namespace fs = std::filesystem;

// Waits up to 30 s until the file holds at least count lines (a chain of three launchers under the sanitizers on a
// loaded machine has taken over 10 s).
std::vector<std::string> WaitForLines(const TempFolder& temp, const std::string& file, size_t count) {
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::string> lines = Lines(temp.Read(file));
        if (lines.size() >= count) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Lines(temp.Read(file));
}

// A game that writes its argv, one argument per line, to bin/argv.txt. It hands over to another shell program at once,
// so the process named Oribane.exe lives only for a moment (other tests check that no game runs).
void WriteStubGame(const TempFolder& temp) {
    temp.Write("Game/bin/record_argv.sh",
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$1\")/argv.tmp\"\n"
               "mv \"$(dirname \"$1\")/argv.tmp\" \"$(dirname \"$1\")/argv.txt\"\n");
    temp.Write("Game/bin/Oribane.exe", "#!/bin/sh\nexec /bin/sh \"$(dirname \"$0\")/record_argv.sh\" \"$0\" \"$@\"\n");
    chmod((temp / "Game/bin/Oribane.exe").c_str(), 0755);
}

class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUpdaterFlags();
        fs::create_directories(m_temp / "Game/bin");
        SetUpdaterModulePath(m_temp / "Game/bin/Brackwind.exe");
        ASSERT_TRUE(InitUpdater(&m_view));
        m_root = Backslashes(m_temp / "Game/");
    }
    void TearDown() override {
        StopUpdater();
        ResetUpdaterFlags();
    }
    // A game that writes one argument per line to bin/argv.txt.
    void InstallStubGame() { WriteStubGame(m_temp); }
    std::vector<std::string> GameArgv() { return WaitForLines(m_temp, "Game/bin/argv.txt", 3); }

    TempFolder m_temp;
    std::string m_root;
    CRecordingView m_view;
};

TEST_F(Launch, GameCommandLineFollowsTheLaunchersCredentials) {
    struct Case {
        const char* launcher;  // the launcher's own command line
        const char* suffix;    // what follows the flag
    };
    const Case cases[] = {
        {"Brackwind.exe", ""},
        {"Brackwind.exe server 1.2.3.4", ""},  // no UserName: no credentials at all
        {"Brackwind.exe UserName bob UserPassword pw server 1.2.3.4 port 7000 type 2",
         " UserName bob UserPassword pw server 1.2.3.4 port 7000 type 2"},
        {"Brackwind.exe UserName bob", " UserName bob UserPassword  server  port 0 type 0"},  // the empty password
        {"Brackwind.exe UserName bob port abc type 3", " UserName bob UserPassword  server  port 0 type 3"},
    };
    for (const Case& c : cases) {
        CommandLine().BuildFromText(c.launcher);
        EXPECT_EQ(GameCommandLine(), "\"" + m_root + "bin\\Oribane.exe\" CheckFlag " + LaunchFlag() + c.suffix)
            << c.launcher;
    }
    EXPECT_EQ(std::string(LaunchFlag()).size(), 7u);
}

TEST_F(Launch, StubGameReceivesTheArgvWithAnEmptyPassword) {
    InstallStubGame();
    CommandLine().BuildFromText("Brackwind.exe UserName bob server 10.0.0.7 port 7000");
    ASSERT_TRUE(StartGame());
    const std::vector<std::string> argv = GameArgv();
    const std::vector<std::string> expected = {m_temp / "Game/bin/Oribane.exe", "CheckFlag", LaunchFlag(),
                                               "UserName", "bob", "UserPassword", "server", "10.0.0.7",
                                               "port", "7000", "type", "0"};
    EXPECT_EQ(argv, expected);
}

TEST_F(Launch, LaunchGameEndsTheLauncherWithZeroOrOneWhenTheGameDoesNotStart) {
    CommandLine().BuildFromText("Brackwind.exe");
    EXPECT_EXIT(LaunchGame(), ::testing::ExitedWithCode(1), "could not be started");
    InstallStubGame();
    EXPECT_EXIT(LaunchGame(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(GameArgv().size(), 3u);
}

TEST_F(Launch, HandOverCommandLineForms) {
    g_szServerIP = "http://10.1.2.3";
    g_nServerPort = 21;
    g_szPendingVersion = "1.03.1225";
    EXPECT_EQ(HandOverCommandLine("C:\\g\\bin\\BrackwindNew.exe", "FirstRefresh", "7", false),
              "\"C:\\g\\bin\\BrackwindNew.exe\" RunMode \"FirstRefresh 7 http://10.1.2.3 21\"");
    EXPECT_EQ(HandOverCommandLine("C:\\g\\bin\\Brackwind.exe", "Man2ndRefresh", "9", true),
              "\"C:\\g\\bin\\Brackwind.exe\" RunMode \"Man2ndRefresh*9*1.03.1225\"");
    g_szPendingVersion.clear();
}

TEST_F(Launch, ReceiversIgnoreOtherModesAndDoNotWaitForANumberThatIsNoHandle) {
    m_temp.Write("Game/bin/BrackwindNew.exe", "new");
    FinishSecondRefresh("FirstRefresh 5 x 1", false);  // not this step
    EXPECT_TRUE(m_temp.Exists("Game/bin/BrackwindNew.exe"));
    const auto start = std::chrono::steady_clock::now();
    FinishSecondRefresh("Man2ndRefresh*abc*1.03.1230", true);  // handle 0: no wait
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(m_temp.Exists("Game/bin/BrackwindNew.exe"));
    EXPECT_EQ(g_szPendingVersion, "1.03.1230");
    g_szPendingVersion.clear();
}

TEST_F(Launch, FailedHandOverStartIsShownAndReported) {
    // No BrackwindNew.exe: nothing can be started; the caller must stay open.
    EXPECT_FALSE(StartHandOver(true));
    EXPECT_NE(m_view.Status().find("Self-update failed"), std::string::npos);
    EXPECT_FALSE(g_bQuitForSelfUpdate.load());
}

TEST_F(Launch, CopiesAKilledHandOverLeftAreRemovedAtTheNextStart) {
    // What a copy killed half-way leaves (the random part as mkostemp makes it), and names that only look alike.
    const char* leftovers[] = {"BrackwindNew.exe.copy-Ab12Cd", "Brackwind.exe.new.copy-XyZ123", "game.cfg.copy-000000"};
    const char* kept[] = {"notes.copy-1234567", "notes.copy-12345", "copy-abcdef", "game.cfg"};
    for (const char* name : leftovers) m_temp.Write(std::string("Game/bin/") + name, "part");
    for (const char* name : kept) m_temp.Write(std::string("Game/bin/") + name, "kept");
    ASSERT_TRUE(InitUpdater(&m_view));
    for (const char* name : leftovers) EXPECT_FALSE(m_temp.Exists(std::string("Game/bin/") + name)) << name;
    for (const char* name : kept) EXPECT_EQ(m_temp.Read(std::string("Game/bin/") + name), "kept") << name;
}

// The three real processes: bin/Brackwind.exe (old) -> bin/BrackwindNew.exe -> bin/Brackwind.exe (new).
class HandOverChain : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_temp / "Game/bin");
        const std::string host = HANDOVER_HOST_PATH;
        fs::copy_file(host, m_temp / "Game/bin/Brackwind.exe");
        fs::copy_file(host, m_temp / "Game/bin/BrackwindNew.exe");
        std::ofstream(m_temp / "Game/bin/BrackwindNew.exe", std::ios::app) << "NEW LAUNCHER";  // tells them apart
        chmod((m_temp / "Game/bin/Brackwind.exe").c_str(), 0755);
        chmod((m_temp / "Game/bin/BrackwindNew.exe").c_str(), 0755);
        WriteStubGame(m_temp);
        m_newLauncher = m_temp.Read("Game/bin/BrackwindNew.exe");
        m_oldLauncher = m_temp.Read("Game/bin/Brackwind.exe");
    }
    // A chain that went wrong may leave a launcher waiting with its window open: end every program of the test's
    // installation.
    void TearDown() override {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code error;
            const std::string exe = fs::read_symlink(entry.path() / "exe", error).string();
            if (!error && exe.rfind(m_temp.Path() + "/", 0) == 0) kill(std::stoi(name), SIGKILL);
        }
    }
    void Run(const std::string& args) {
        const std::string command = "cd " + ShellQuote(m_temp / "Game/bin") + " && HANDOVER_LOG=" +
                                    ShellQuote(m_temp / "handover.log") + " HANDOVER_PENDING=1.03.1225 " +
                                    ShellQuote(m_temp / "Game/bin/Brackwind.exe") + " " + args;
        ASSERT_EQ(RunCommand(command).status, 0);
    }
    // Serves p1 (1.10.0059 -> 1.10.0060, content s1) and p2 (-> 1.10.0061, content s2) from nginx to the installation.
    void ServeChain(CNginx& nginx) {
        fs::create_directories(m_temp / "srv/www");
        fs::create_directories(m_temp / "s2");
        const std::string publisher = std::string(ORIBANE_SOURCE_DIR) + "/launcher/tools/publish_update.py";
        ASSERT_TRUE(nginx.Start(m_temp / "srv"));
        ASSERT_EQ(RunCommand("python3 " + ShellQuote(publisher) + " " + ShellQuote(m_temp / "srv/www") +
                             " --base-url " + nginx.Url("") + " --newest 1.10.0061 --package 1.10.0059 1.10.0060 p1 " +
                             ShellQuote(m_temp / "s1") + " http --package 1.10.0060 1.10.0061 p2 " +
                             ShellQuote(m_temp / "s2") + " http")
                      .status,
                  0);
        fs::remove(m_temp / "Game/bin/BrackwindNew.exe");  // only the package brings it
        WriteInstallation(nginx.Url(""));
    }
    // An installation at 1.10.0059 with one pack folder, whose only update server is url.
    void WriteInstallation(const std::string& url) {
        m_temp.Write("Game/bin/curver.cfg", "1.10.0059");
        m_temp.Write("Game/bin/run.cfg", "pathcount 1\r\npath1 base/art\r\n");
        std::string cfg = "\xFF\xFE";
        for (char c : "<UpdateCfg><GameServer IP=\"" + url + "\" Port=\"0\" Name=\"local\"/></UpdateCfg>") {
            cfg += c;
            cfg += '\0';
        }
        m_temp.Write("Game/bin/UpdateCfg.xml", cfg);
    }
    // The old launcher's update run.
    std::string UpdateRunCommand() {
        return "cd " + ShellQuote(m_temp / "Game/bin") + " && HANDOVER_LOG=" + ShellQuote(m_temp / "handover.log") +
               " HANDOVER_RUN=1 " + ShellQuote(m_temp / "Game/bin/Brackwind.exe") + " UserName bob UserPassword pw";
    }
    TempFolder m_temp;
    std::string m_newLauncher, m_oldLauncher;
};

TEST_F(HandOverChain, ReplacesTheLauncherRecordsThePendingVersionAndKeepsTheCredentials) {
    Run("UserName bob UserPassword 'se cret' server 10.0.0.7 port 7000 type 2");
    const std::vector<std::string> log = WaitForLines(m_temp, "handover.log", 3);
    const std::vector<std::string> expected = {"Brackwind.exe StartHandOver 1.03.1225",
                                               "BrackwindNew.exe Man1stRefresh 1.03.1225",
                                               "Brackwind.exe Man2ndRefresh 1.03.1225"};
    EXPECT_EQ(log, expected);
    const std::vector<std::string> argv = WaitForLines(m_temp, "Game/bin/argv.txt", 13);
    ASSERT_GE(argv.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 3, argv.end()),
              (std::vector<std::string>{"UserName", "bob", "UserPassword", "se", "server", "10.0.0.7", "port", "7000",
                                        "type", "2"}))
        << "the game gets the credentials as the launcher formats them, so a password with a blank is cut as it "
           "always was";
    EXPECT_EQ(m_temp.Read("Game/bin/Brackwind.exe"), m_newLauncher);
    struct stat st;
    ASSERT_EQ(stat((m_temp / "Game/bin/Brackwind.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(m_temp.Exists("Game/bin/BrackwindNew.exe"));
    EXPECT_FALSE(m_temp.Exists("Game/bin/Brackwind.exe.new"));
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1225");
}

TEST_F(HandOverChain, ALauncherThatCannotBeReplacedRecordsNothing) {
    fs::create_directories(m_temp / "Game/bin/Brackwind.exe.new");  // the temporary copy cannot be made
    Run("");
    const std::vector<std::string> log = WaitForLines(m_temp, "handover.log", 3);
    const std::vector<std::string> expected = {"Brackwind.exe StartHandOver 1.03.1225",
                                               "BrackwindNew.exe Man1stRefresh 1.03.1225", "Brackwind.exe Normal -"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(m_temp.Read("Game/bin/Brackwind.exe"), m_oldLauncher);
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1224");
}

// The whole road: the old launcher's update run applies a package that brings a new launcher, hands over, and the
// replaced launcher records that package's version, applies the next package and starts the game.
TEST_F(HandOverChain, UpdateRunHandsOverAndTheNewLauncherAppliesTheRest) {
    m_temp.Write("s1/bin/Brackwind.exe", m_newLauncher);
    m_temp.Write("s2/art/new.txt", "from 1.10.0061");
    CNginx nginx;
    ServeChain(nginx);
    ASSERT_EQ(RunCommand(UpdateRunCommand()).status, 0);
    const std::vector<std::string> argv = WaitForLines(m_temp, "Game/bin/argv.txt", 13);
    EXPECT_EQ(WaitForLines(m_temp, "handover.log", 3),
              (std::vector<std::string>{"Brackwind.exe UpdateRunHandedOver 1.10.0060",
                                        "BrackwindNew.exe Man1stRefresh 1.10.0060",
                                        "Brackwind.exe Man2ndRefresh 1.10.0060"}));
    ASSERT_GE(argv.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 3, argv.begin() + 7),
              (std::vector<std::string>{"UserName", "bob", "UserPassword", "pw"}));
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.10.0061");
    EXPECT_EQ(m_temp.Read("Game/bin/Brackwind.exe"), m_newLauncher);
    EXPECT_FALSE(m_temp.Exists("Game/bin/BrackwindNew.exe"));
    EXPECT_NE(RunCommand("unzip -Z1 " + ShellQuote(m_temp / "Game/base/art.dat")).output.find("new.txt"),
              std::string::npos);
}

// A package whose launcher dies at once (here with signal 11): the old launcher sees it end before it took over,
// says so and goes on as a usable launcher; nothing is recorded, and the next run does the same, no worse.
TEST_F(HandOverChain, ANewLauncherThatDiesAtOnceLeavesTheOldOneUsable) {
    m_temp.Write("s1/bin/Brackwind.exe", "#!/bin/sh\nkill -SEGV $$\n");
    chmod((m_temp / "s1/bin/Brackwind.exe").c_str(), 0755);
    CNginx nginx;
    ServeChain(nginx);
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(RunCommand(UpdateRunCommand()).status, 0);
        const std::string log = m_temp.Read("Game/bin/Log/Brackwind.log");
        EXPECT_NE(log.find("Self-update failed: the new launcher " + Backslashes(m_temp / "Game/") +
                                     "bin\\BrackwindNew.exe ended before it took over (killed by signal 11"),
                  std::string::npos)
            << log;
        EXPECT_EQ(Lines(m_temp.Read("handover.log")).back(), "Brackwind.exe UpdateRunEnded -") << "run " << run;
        EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.10.0059");
        EXPECT_EQ(m_temp.Read("Game/bin/Brackwind.exe"), m_oldLauncher);
    }
}

// The same road with the built launcher program (in its window-less mode): step 1 is taken by a child of this test,
// which starts bin/BrackwindNew.exe (the program with a marker appended) and ends; the new copy replaces
// bin/Brackwind.exe, which records the pending version, applies the next package and starts the game.
TEST_F(HandOverChain, BuiltLauncherCompletesTheChain) {
    const std::string brackwind = BRACKWIND_PATH;
    fs::copy_file(brackwind, m_temp / "Game/bin/Brackwind.exe", fs::copy_options::overwrite_existing);
    fs::copy_file(brackwind, m_temp / "Game/bin/BrackwindNew.exe", fs::copy_options::overwrite_existing);
    std::ofstream(m_temp / "Game/bin/BrackwindNew.exe", std::ios::app) << "NEW LAUNCHER";
    chmod((m_temp / "Game/bin/BrackwindNew.exe").c_str(), 0755);
    const std::string newLauncher = m_temp.Read("Game/bin/BrackwindNew.exe");
    m_temp.Write("s2/art/new.txt", "from 1.10.0061");
    fs::create_directories(m_temp / "srv/www");
    const std::string publisher = std::string(ORIBANE_SOURCE_DIR) + "/launcher/tools/publish_update.py";
    CNginx nginx;
    ASSERT_TRUE(nginx.Start(m_temp / "srv"));
    ASSERT_EQ(RunCommand("python3 " + ShellQuote(publisher) + " " + ShellQuote(m_temp / "srv/www") + " --base-url " +
                         nginx.Url("") + " --newest 1.10.0061 --package 1.10.0060 1.10.0061 p2 " +
                         ShellQuote(m_temp / "s2") + " http")
                  .status,
              0);
    // The old launcher's version check left the list in bin\.
    ASSERT_EQ(RunCommand("unzip -q " + ShellQuote(m_temp / "srv/www/Oribane/bin/newver1.dat") + " -d " +
                         ShellQuote(m_temp / "Game/bin"))
                  .status,
              0);
    WriteInstallation(nginx.Url(""));
    m_temp.Write("Game/bin/ftpSel.cfg", "local");

    unsetenv("DISPLAY");  // the launchers run without a window
    unsetenv("WAYLAND_DISPLAY");
    SetUpdaterModulePath(m_temp / "Game/bin/Brackwind.exe");
    EXPECT_EXIT(
        {
            ResetUpdaterFlags();
            InitUpdater(nullptr);
            CommandLine().BuildFromText("Brackwind.exe UserName bob UserPassword pw");
            g_szPendingVersion = "1.10.0060";
            std::_Exit(StartHandOver(true) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const std::vector<std::string> argv = WaitForLines(m_temp, "Game/bin/argv.txt", 7);
    ASSERT_GE(argv.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 3, argv.begin() + 7),
              (std::vector<std::string>{"UserName", "bob", "UserPassword", "pw"}));
    EXPECT_EQ(m_temp.Read("Game/bin/Brackwind.exe"), newLauncher);
    struct stat st;
    ASSERT_EQ(stat((m_temp / "Game/bin/Brackwind.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    for (int i = 0; i < 500 && m_temp.Exists("Game/bin/BrackwindNew.exe"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(m_temp.Exists("Game/bin/BrackwindNew.exe"));
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.10.0061");
    EXPECT_NE(RunCommand("unzip -Z1 " + ShellQuote(m_temp / "Game/base/art.dat")).output.find("new.txt"),
              std::string::npos);
}

}  // namespace
