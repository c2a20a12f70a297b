// The update run end to end: the publisher's tree served by loopback nginx (HTTP packages, ranges) and vsftpd (FTP
// packages), an installation at 1.03.1224 brought to the newest version, and the run's refusals.
#include "launcher/update_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/filesystem.h"
#include "launcher/patch_apply.h"
#include "launcher/platform_files.h"
#include "launcher/version_check.h"
#include "small_tmpfs.h"
#include "test_servers.h"
#include "update_fixture.h"

namespace {

namespace fs = std::filesystem;

int CountRequests(const std::vector<std::string>& log, const std::string& path) {
    int n = 0;
    for (const std::string& line : log) n += line.rfind(path + " ", 0) == 0 ? 1 : 0;
    return n;
}

class UpdateRun : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        chmod(m_temp.Path().c_str(), 0755);  // vsftpd reads its files as its "ftp" user
        fs::create_directories(m_temp / "web/www");
        ASSERT_TRUE(m_nginx.Start(m_temp / "web"));
    }
    void TearDown() override {
        SetHandOverStarter(nullptr);
        g_bLaunchGame = false;
        g_bQuitForSelfUpdate = false;
        UpdateFixture::TearDown();
    }
    // Publishes the packages (FROM TO NAME SOURCE TRANSPORT each) into the nginx tree and a copy for vsftpd.
    void PublishServer(const std::string& newest, const std::vector<std::string>& packages, bool ftp) {
        std::string args = "--base-url " + m_nginx.Url("") + " --newest " + newest;
        for (const std::string& p : packages) args += " --package " + p;
        ASSERT_TRUE(Publish(m_temp / "web/www", args));
        if (ftp) {
            fs::create_directories(m_temp / "vsftpd/root");
            fs::copy(m_temp / "web/www/Oribane", m_temp / "vsftpd/root/Oribane", fs::copy_options::recursive);
            ASSERT_TRUE(m_vsftpd.Start(m_temp / "vsftpd"));
        }
    }
    void StartInstallation() {
        m_temp.Write("Game/bin/UpdateCfg.xml", Utf16File("<UpdateCfg>" + m_updateCfg + "</UpdateCfg>"));
        Init();
        g_szServerIP = m_nginx.Url("");
        g_nServerPort = uint16_t(m_vsftpd.Port());
    }
    // The version check, then the update run, both as the window starts them.
    int CheckAndRun() {
        DisableUpdaterButtons();
        RegisterWorker();
        DownloadVersionFileThread();
        DisableUpdaterButtons();
        ReadCurVersion();
        RegisterWorker();
        int result = DownloadFileThread();
        EXPECT_EQ(RunningWorkers(), 0);
        return result;
    }
    std::string Src(const std::string& name) { return ShellQuote(m_temp / name); }

    CNginx m_nginx;
    CVsftpd m_vsftpd;
    std::string m_updateCfg;
};

TEST_F(UpdateRun, InstallationReachesTheNewestVersionOverHttpAndFtp) {
    m_temp.Write("s1/art/a.txt", "a of 1225");
    m_temp.Write("s1/bin/game.cfg", "1225 settings");
    m_temp.Write("s2/art/a.txt", "a of 1226");
    m_temp.Write("s2/music/theme.ogg", "theme");
    m_temp.Write("s3/art/sub/c.txt", "c of 1227");
    PublishServer("1.03.1227",
                  {"1.03.1224 1.03.1225 p1 " + Src("s1") + " http", "1.03.1225 1.03.1226 p2 " + Src("s2") + " ftp",
                   "1.03.1226 1.03.1227 p3 " + Src("s3") + " http"},
                  true);
    StartInstallation();
    // p1 is already in patch\ with its digest: it is not fetched again.
    fs::create_directories(m_temp / "Game/patch");
    fs::copy_file(m_temp / "web/www/Oribane/version/p1.upd", m_temp / "Game/patch/p1.upd");

    EXPECT_EQ(CheckAndRun(), 1);
    EXPECT_EQ(m_view.Status(), "Succeed!Now Version1.03.1227.");
    EXPECT_TRUE(g_bLaunchGame);
    EXPECT_TRUE(m_view.Enabled()[kControlEnter]);
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1227");
    EXPECT_EQ(m_temp.Read("Game/bin/game.cfg"), "1225 settings");
    EXPECT_EQ(m_temp.Read("Game/music/theme.ogg"), "theme");
    std::vector<std::string> log = m_nginx.Log();
    EXPECT_EQ(CountRequests(log, "/Oribane/version/p1.upd"), 0);
    EXPECT_GE(CountRequests(log, "/Oribane/version/p3.upd"), 1);
    EXPECT_EQ(CountRequests(log, "/Oribane/version/p2.upd"), 0);  // came over FTP
    EXPECT_TRUE(m_temp.Read("Game/patch/p2.upd") == m_temp.Read("web/www/Oribane/version/p2.upd"));

    // The Engine's pack reader serves the newest copies from art.dat.
    ASSERT_TRUE(FileSystem().AddSearchPath((Root() + "base\\art").c_str(), "RUNTEST", 1));
    EXPECT_EQ(LoadThroughEngine("a.txt", "RUNTEST"), "a of 1226");
    EXPECT_EQ(LoadThroughEngine("sub\\c.txt", "RUNTEST"), "c of 1227");
    FileSystem().RemoveSearchPath((Root() + "base\\art").c_str(), "RUNTEST");

    // Installed equal to the newest: nothing is fetched, the game starts (the run started as the window does).
    g_bLaunchGame = false;
    size_t requests = m_nginx.Log().size();
    ASSERT_TRUE(StartUpdateRun());
    for (int i = 0; i < 500 && RunningWorkers() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(RunningWorkers(), 0);
    EXPECT_EQ(m_view.Status(), "Succeed!Now Version1.03.1227.");
    EXPECT_TRUE(g_bLaunchGame);
    EXPECT_EQ(m_nginx.Log().size(), requests);
}

TEST_F(UpdateRun, BadDigestDeletesThePackageAndAFailedApplyStopsTheChain) {
    m_temp.Write("s/help/h.txt", "help");
    PublishServer("1.03.1228",
                  {"1.03.1224 1.03.1225 p1 - http", "1.03.1225 1.03.1226 p2 - http",
                   "1.03.1226 1.03.1227 p3 " + Src("s") + " http", "1.03.1227 1.03.1228 p4 - http"},
                  false);
    StartInstallation();
    // p4 on the server no longer matches its listed digest.
    m_temp.Write("web/www/Oribane/version/p4.upd", "replaced after publishing");
    // p3 cannot be applied: a folder stands where it puts help\h.txt.
    fs::create_directories(m_temp / "Game/help/h.txt");

    EXPECT_EQ(CheckAndRun(), 1);
    EXPECT_EQ(m_view.Status(), "Fail    Updating  1.03.1228,Please Wait ");
    EXPECT_FALSE(g_bLaunchGame);
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1226");  // the first two stay applied
    EXPECT_TRUE(m_view.Enabled()[kControlEnter]);

    // With p3 repaired, p4's download fails its digest at the apply: deleted with its progress file.
    fs::remove_all(m_temp / "Game/help");
    LogCapture::Clear();
    EXPECT_EQ(CheckAndRun(), 1);
    EXPECT_EQ(m_view.Status(), "Fail    Updating  1.03.1228,Please Wait ");
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1227");
    // The log names the package, the digest listed and the digest of what came.
    CommandResult found = RunCommand("md5sum " + ShellQuote(m_temp / "web/www/Oribane/version/p4.upd"));
    const std::string listed = g_UpdateChain.back().szMd5;
    EXPECT_TRUE(LogCapture::Contains("error upd = " + Root() + "patch\\p4.upd: MD5 listed " + listed + ", found " +
                                     found.output.substr(0, 32)))
        << ::testing::PrintToString(LogCapture::Lines());
    EXPECT_FALSE(m_temp.Exists("Game/patch/p4.upd"));
    EXPECT_FALSE(m_temp.Exists("Game/patch/p4.upd.cfg"));
}

TEST_F(UpdateRun, TamperedSignedListIsRefusedBeforeAnythingIsFetched) {
    ASSERT_EQ(RunCommand("python3 " + ShellQuote(kPublisher) + " make-key " + ShellQuote(m_temp / "k.pem")).status, 0);
    CommandResult key = RunCommand("python3 " + ShellQuote(kPublisher) + " public-key " + ShellQuote(m_temp / "k.pem"));
    m_updateCfg = "<ListSignKey Ed25519=\"" + key.output.substr(0, key.output.find('\n')) + "\"/>";
    m_temp.Write("s/bin/Oribane.exe", "a program nobody signed");
    ASSERT_TRUE(Publish(m_temp / "web/www", "--base-url " + m_nginx.Url("") + " --newest 1.03.1225 --sha256 --key " +
                                                ShellQuote(m_temp / "k.pem") + " --package 1.03.1224 1.03.1225 p1 " +
                                                Src("s") + " http"));
    // The list is altered after signing (as a man in the middle would).
    ASSERT_TRUE(Publish(m_temp / "pub2", "--base-url " + m_nginx.Url("") +
                                             " --newest 1.03.1225 --package 1.03.1224 1.03.1225 p1 " + Src("s") + " http"));
    fs::copy_file(m_temp / "pub2/Oribane/bin/newver1.dat", m_temp / "web/www/Oribane/bin/newver1.dat",
                  fs::copy_options::overwrite_existing);
    StartInstallation();
    EXPECT_EQ(CheckAndRun(), 0);
    EXPECT_EQ(m_view.Status(), "Check Update Fail   ");
    EXPECT_TRUE(LogCapture::Contains("newver1.dat refused: the signature does not match the archive"));
    EXPECT_EQ(CountRequests(m_nginx.Log(), "/Oribane/version/p1.upd"), 0);
    EXPECT_FALSE(m_temp.Exists("Game/bin/Oribane.exe"));

    // The genuine list, with its sha256 values, goes through.
    ASSERT_TRUE(Publish(m_temp / "web/www", "--base-url " + m_nginx.Url("") + " --newest 1.03.1225 --sha256 --key " +
                                                ShellQuote(m_temp / "k.pem") + " --package 1.03.1224 1.03.1225 p1 " +
                                                Src("s") + " http"));
    EXPECT_EQ(CheckAndRun(), 1);
    EXPECT_EQ(m_view.Status(), "Succeed!Now Version1.03.1225.");
    EXPECT_EQ(g_UpdateChain.at(0).szSha256.size(), 64u);
}

TEST_F(UpdateRun, SpaceAndTheRunningGameStopTheRun) {
    PublishServer("1.03.1225", {"1.03.1224 1.03.1225 p1 - http"}, false);
    StartInstallation();

    // Sizes are KB as signed 32-bit values summed in 64 bits; the text shows the low 32 bits.
    std::string list = "<VersionList NewVerID=\"1.03.1226\"><VersionItem FromVerID=\"1.03.1224\" ToVerID=\"1.03.1225\""
                       " VerDatName=\"p1\" size=\"2000000000\"/><VersionItem FromVerID=\"1.03.1225\" size=\"-5\"/>"
                       "<VersionItem FromVerID=\"1.03.1225\" size=\"2000000000\"/></VersionList>";
    m_temp.Write("Game/bin/NewVer.xml", Utf16File(list));
    RegisterWorker();
    EXPECT_EQ(DownloadFileThread(), 0);
    EXPECT_EQ(m_view.Status(), "Not have enough space      -294967296 KB!");
    EXPECT_TRUE(m_view.Enabled()[kControlAuto]);
    uint64_t sum = 0;
    HasSpaceForChain(sum);
    EXPECT_EQ(sum, 4000000000u);

    // The game running: packages are fetched, nothing is applied, Enter and Manual come back for a retry.
    ASSERT_TRUE(DownloadNewVerXml());
    fs::copy_file("/bin/sleep", m_temp / "Oribane.exe");
    pid_t game = -1;
    std::string program = m_temp / "Oribane.exe";
    char* argv[] = {program.data(), const_cast<char*>("30"), nullptr};
    ASSERT_EQ(posix_spawn(&game, program.c_str(), nullptr, nullptr, argv, environ), 0);
    DisableUpdaterButtons();
    RegisterWorker();
    int result = DownloadFileThread();
    kill(game, SIGTERM);
    waitpid(game, nullptr, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(m_view.Status(), "Game Is Running,Please quit game first    ");
    EXPECT_TRUE(m_view.Enabled()[kControlEnter]);
    EXPECT_TRUE(m_view.Enabled()[kControlManual]);
    EXPECT_TRUE(m_temp.Exists("Game/patch/p1.upd"));
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1224");
}

// Free space exactly equal to the chain's need is refused, on a real 1 MiB file system (as root).
TEST_F(UpdateRun, FreeSpaceEqualToTheNeedIsRefused) {
    const std::string game = m_temp / "Game";
    SmallTmpfs tmpfs(game, "1m");
    if (!tmpfs.mounted) GTEST_SKIP() << tmpfs.why;
    m_temp.Write("Game/bin/run.cfg", "pathcount 1\r\npath1 base/art\r\n");
    StartInstallation();
    uint64_t total = 0;
    uint64_t free = 0;
    ASSERT_GE(lplat::GetDiskSpaceKB(game, total, free), 0);
    g_UpdateChain.clear();
    VersionItem a;
    a.nSize = int32_t(free / 2);
    VersionItem b;
    b.nSize = int32_t(free - free / 2);
    g_UpdateChain = {a, b};
    uint64_t sum = 0;
    EXPECT_FALSE(HasSpaceForChain(sum));
    EXPECT_EQ(sum, free);
    g_UpdateChain[1].nSize -= 1;
    EXPECT_TRUE(HasSpaceForChain(sum));
    g_UpdateChain.clear();
    StopUpdater();
}

// A child applying a package is killed at many points of its append to base/art.dat: at a byte of every stretch of
// the pack's new tail (the kill lands inside a write), while it writes the journal, and at moments spread over the
// whole apply. Every time, the next update run finds either the old pack or the new one, both mount (Python's
// zipfile and the Engine), and the run completes.
TEST_F(UpdateRun, AppendKilledAtAnyMomentLeavesAPackThatMounts) {
    // The old pack: one large entry, then enough small ones that its directory (the journal) spans several KB.
    for (int i = 0; i < 6; ++i) m_temp.Write("s1/art/n" + std::to_string(i) + ".txt", std::string(900, char('a' + i)));
    PublishServer("1.03.1225", {"1.03.1224 1.03.1225 p1 " + Src("s1") + " http"}, false);
    StartInstallation();
    m_temp.Write("Game/base/art/big.bin", std::string(65536, 'B'));
    for (int i = 0; i < 120; ++i) m_temp.Write("Game/base/art/o" + std::to_string(i) + ".txt", "old");
    ASSERT_EQ(AppendFolderToPack(Root() + "base\\art.dat", Root() + "base\\art\\"), PackAppendResult::kOk);
    ClearPackWorkFolders();
    fs::create_directories(m_temp / "Game/patch");
    fs::copy_file(m_temp / "web/www/Oribane/version/p1.upd", m_temp / "Game/patch/p1.upd");
    fs::copy(m_temp / "Game", m_temp / "Game.orig", fs::copy_options::recursive);
    const std::string pack = m_temp / "Game/base/art.dat";
    const std::string oldPack = m_temp.Read("Game/base/art.dat");
    fs::create_directories(m_temp / "after");

    // One uninterrupted apply gives the new pack's size and the time an apply takes.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(ApplyPackage("p1"));
    const auto applyTime = std::chrono::steady_clock::now() - started;
    const uint64_t newSize = fs::file_size(pack);

    // Kill points: a file-size limit makes the first write at or past it end the child with SIGKILL.
    struct Kill {
        uint64_t limit;  // 0: none
        std::chrono::nanoseconds delay;
    };
    std::vector<Kill> kills;
    for (uint64_t limit : {uint64_t(1000), uint64_t(3000), uint64_t(6000)}) kills.push_back({limit, {}});
    const uint64_t from = 65536;  // the new entries start where the old directory began, past the large entry
    for (int k = 0; k <= 16; ++k) kills.push_back({from + (newSize - from) * uint64_t(k) / 16, {}});
    kills.push_back({newSize - 1, {}});
    for (int k = 0; k < 10; ++k) kills.push_back({0, applyTime * k / 8});

    int restored = 0;   // kills after the journal was written: the pack was put back from it
    int discarded = 0;  // kills while the journal was written
    for (const Kill& kill : kills) {
        const std::string what = kill.limit ? "killed at byte " + std::to_string(kill.limit)
                                            : "killed after " + std::to_string(kill.delay.count() / 1000) + " us";
        fs::remove_all(m_temp / "Game");
        fs::copy(m_temp / "Game.orig", m_temp / "Game", fs::copy_options::recursive);
        ReadCurVersion();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (kill.limit) {
                signal(SIGXFSZ, [](int) { raise(SIGKILL); });
                rlimit limit = {kill.limit, kill.limit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            ApplyPackage("p1");
            _exit(0);
        }
        if (!kill.limit) {
            std::this_thread::sleep_for(kill.delay);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);

        // The update run's start restores a leftover journal; the pack then is the old one or the complete new one.
        LogCapture::Clear();
        RestoreInterruptedAppends();
        restored += LogCapture::Contains("base\\art.dat to its state before an interrupted append");
        discarded += LogCapture::Contains("base\\art.dat was not changed");
        std::string now = m_temp.Read("Game/base/art.dat");
        EXPECT_TRUE(now == oldPack || now.size() == newSize) << what << ": " << now.size() << " bytes";
        fs::copy_file(pack, m_temp / ("after/" + std::to_string(&kill - kills.data()) + ".dat"));
        ASSERT_TRUE(FileSystem().AddSearchPath((Root() + "base\\art").c_str(), "KILLTEST", 1)) << what;
        EXPECT_EQ(LoadThroughEngine("big.bin", "KILLTEST").size(), 65536u) << what;
        FileSystem().RemoveSearchPath(nullptr, "KILLTEST");  // a pack is listed under its own name

        // The update run completes over it.
        EXPECT_EQ(CheckAndRun(), 1) << what;
        EXPECT_EQ(m_view.Status(), "Succeed!Now Version1.03.1225.") << what;
        EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1225") << what;
        ASSERT_TRUE(FileSystem().AddSearchPath((Root() + "base\\art").c_str(), "KILLTEST", 1)) << what;
        EXPECT_EQ(LoadThroughEngine("n5.txt", "KILLTEST"), std::string(900, 'f')) << what;
        EXPECT_EQ(LoadThroughEngine("o7.txt", "KILLTEST"), "old") << what;
        FileSystem().RemoveSearchPath(nullptr, "KILLTEST");  // a pack is listed under its own name
        EXPECT_FALSE(m_temp.Exists("Game/base/art.dat.journal")) << what;
    }
    EXPECT_GE(restored, 10);
    EXPECT_GE(discarded, 2);
    // Python's zipfile reads every pack the kills left (after the restore), each CRC checked.
    CommandResult check = RunCommand(
        "cd " + ShellQuote(m_temp / "after") + " && python3 -c 'import sys, zipfile\nfor f in sys.argv[1:]:\n"
        "    print(f, zipfile.ZipFile(f).testzip())' *.dat 2>&1");
    EXPECT_EQ(Lines(check.output).size(), kills.size()) << check.output;
    for (const std::string& line : Lines(check.output)) EXPECT_TRUE(line.ends_with(".dat None")) << line;
}

bool g_handOverResult = false;
int g_handOverCalls = 0;
bool RecordHandOver(bool manual) {
    EXPECT_TRUE(manual);
    ++g_handOverCalls;
    if (!g_handOverResult) SetStatusText("hand-over not started");
    return g_handOverResult;
}

TEST_F(UpdateRun, PackageWithANewLauncherEndsInTheHandOver) {
    m_temp.Write("s/bin/Brackwind.exe", "new launcher");
    m_temp.Write("Game/bin/curver.cfg", "1.10.0059");
    PublishServer("1.10.0061", {"1.10.0059 1.10.0060 p1 " + Src("s") + " http", "1.10.0060 1.10.0061 p2 - http"},
                  false);
    StartInstallation();
    SetHandOverStarter(&RecordHandOver);

    // The hand-over does not start: nothing is recorded, the window stays.
    g_handOverResult = false;
    EXPECT_EQ(CheckAndRun(), 1);
    EXPECT_EQ(g_handOverCalls, 1);
    EXPECT_FALSE(g_bQuitForSelfUpdate);
    EXPECT_FALSE(g_bSelfUpdate);
    EXPECT_EQ(g_szPendingVersion, "");
    EXPECT_EQ(m_view.Status(), "hand-over not started");  // the starter's own text stays
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.10.0059");

    // It starts: the run ends at once, with the version pending for the new launcher.
    g_handOverResult = true;
    EXPECT_EQ(CheckAndRun(), 1);
    EXPECT_EQ(g_handOverCalls, 2);
    EXPECT_TRUE(g_bQuitForSelfUpdate);
    EXPECT_TRUE(g_bSelfUpdate);
    EXPECT_EQ(g_szPendingVersion, "1.10.0060");
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.10.0059");
    EXPECT_EQ(m_temp.Read("Game/bin/BrackwindNew.exe"), "new launcher");

    // The restarted run records the pending version first, then applies the rest.
    g_bQuitForSelfUpdate = false;
    RegisterWorker();
    EXPECT_EQ(DownloadFileThread(), 1);
    EXPECT_FALSE(g_bSelfUpdate);
    EXPECT_EQ(m_view.Status(), "Succeed!Now Version1.10.0061.");
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.10.0061");
}

// A self-update whose pack no longer reads when the new launcher's run starts: the version is not recorded and the
// run does not report success.
TEST_F(UpdateRun, PendingVersionIsNotRecordedOverAPackThatDoesNotRead) {
    m_temp.Write("s/bin/Brackwind.exe", "new launcher");
    m_temp.Write("s/art/a.txt", "a of 1.10.0060");
    m_temp.Write("Game/bin/curver.cfg", "1.10.0059");
    PublishServer("1.10.0060", {"1.10.0059 1.10.0060 p1 " + Src("s") + " http"}, false);
    StartInstallation();
    SetHandOverStarter(&RecordHandOver);
    g_handOverResult = true;
    EXPECT_EQ(CheckAndRun(), 1);
    ASSERT_EQ(g_szPendingVersion, "1.10.0060");
    fs::resize_file(m_temp / "Game/base/art.dat", fs::file_size(m_temp / "Game/base/art.dat") - 10);

    g_bQuitForSelfUpdate = false;
    RegisterWorker();
    DownloadFileThread();
    EXPECT_NE(m_view.Status().rfind("Succeed!", 0), 0u) << m_view.Status();
    EXPECT_FALSE(g_bLaunchGame);
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.10.0059");
    EXPECT_TRUE(LogCapture::Contains("base\\art.dat does not read back: the version 1.10.0060 is not recorded"));
}

}  // namespace
