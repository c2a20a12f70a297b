// HTTP and FTP downloads against real servers on 127.0.0.1: nginx (ranges honoured, its access log shows what was
// sent), Python's http.server (ranges ignored) and pyftpdlib (passive, or refusing passive mode).
#include "launcher/download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "download_writer.h"
#include "launcher/platform_files.h"
#include "temp_folder.h"
#include "test_servers.h"
#include "test_util.h"
#include "updater_test_view.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kFtpServer = std::string(ORIBANE_SOURCE_DIR) + "/launcher/tests/ftp_server.py";
const std::string kFaultServer = std::string(ORIBANE_SOURCE_DIR) + "/launcher/tests/fault_server.py";

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t word = uint32_t(random());
        std::memcpy(&bytes[i], &word, std::min<size_t>(4, size - i));
    }
    return bytes;
}

// The first size bytes of a file (fewer when it is shorter).
std::string ReadPrefix(const std::string& path, size_t size) {
    std::string bytes(size, '\0');
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    bytes.resize(std::fread(bytes.data(), 1, size, f));
    std::fclose(f);
    return bytes;
}

uint32_t LE32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | (uint32_t(uint8_t(bytes[at + 1])) << 8) |
           (uint32_t(uint8_t(bytes[at + 2])) << 16) | (uint32_t(uint8_t(bytes[at + 3])) << 24);
}

class Downloads : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUpdaterFlags();
        fs::create_directories(m_temp / "Game/bin");
        SetUpdaterModulePath(m_temp / "Game/bin/Brackwind.exe");
        ASSERT_TRUE(InitUpdater(&m_view));
        fs::create_directories(m_temp / "web/www/Oribane/bin");
        fs::create_directories(m_temp / "web/www/slow");
    }
    void TearDown() override {
        StopUpdater();
        ResetUpdaterFlags();
    }
    // Writes a partial download as an interrupted run leaves it: the data file with the first done bytes of
    // content (the rest zero) and its progress record.
    void WritePartial(const std::string& target, const std::string& content, int32_t done, const std::string& head) {
        std::string data = head.substr(0, size_t(done)) + std::string(content.size() - size_t(done), '\0');
        m_temp.Write(fs::relative(target + ".tmp", m_temp.Path()).string(), data);
        int32_t ignored = 0;
        ASSERT_TRUE(OpenProgressFile(target + ".cfg", target + ".tmp", int32_t(content.size()), ignored));
        ASSERT_TRUE(SaveProgress(target + ".cfg", done));
    }

    TempFolder m_temp;
    CRecordingView m_view;
};

TEST_F(Downloads, WholeFileWithTheRangeOfTheWholeLength) {
    const std::string content = RandomBytes(300000, 1);
    m_temp.Write("web/www/Oribane/bin/a.bin", content);
    CNginx nginx;
    ASSERT_TRUE(nginx.Start(m_temp / "web"));
    const std::string target = m_temp / "Game/patch/a.bin";
    fs::create_directories(m_temp / "Game/patch");
    ASSERT_TRUE(HttpDownLoadFile(nginx.Url("/Oribane/bin/a.bin").c_str(), target.c_str()));
    EXPECT_TRUE(m_temp.Read("Game/patch/a.bin") == content);
    EXPECT_FALSE(m_temp.Exists("Game/patch/a.bin.cfg"));
    EXPECT_FALSE(m_temp.Exists("Game/patch/a.bin.tmp"));
    EXPECT_EQ(g_DownloadTask.nDone.load(), 300000);
    EXPECT_EQ(g_DownloadTask.nTotal.load(), 300000);
    // The ranged request asks from the bytes done to the last byte (its position is inclusive).
    std::vector<std::string> log = nginx.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].substr(0, log[1].rfind(' ')), "/Oribane/bin/a.bin \"bytes=0-299999\" 206");
}

TEST_F(Downloads, StoppedDownloadResumesWithOnlyTheMissingBytes) {
    const size_t size = 3 << 20;
    const std::string content = RandomBytes(size, 2);
    m_temp.Write("web/www/slow/p.upd", content);
    CNginx nginx;
    ASSERT_TRUE(nginx.Start(m_temp / "web"));
    const std::string target = m_temp / "Game/p.upd";
    std::atomic<int64_t> stopAt{0};
    std::thread quitter([&] {
        while (g_DownloadTask.nDone.load() < int64_t(1 << 20)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stopAt = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
        g_bStopRequested = true;  // Quit pressed
    });
    EXPECT_FALSE(HttpDownLoadFile(nginx.Url("/slow/p.upd").c_str(), target.c_str()));
    int64_t returned = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    quitter.join();
    // Quit is honoured at once, not after the rest of the file (whose arrival the checks below also rule out); the
    // bound is wide for a loaded machine.
    EXPECT_LT(returned - stopAt.load(), 10000);

    // The progress record, byte for byte, and data that reached the file.
    std::string record = m_temp.Read("Game/p.upd.cfg");
    ASSERT_EQ(record.size(), 212u);
    const std::string progressPath = target + ".cfg";
    EXPECT_EQ(record.substr(0, progressPath.size()), progressPath);
    EXPECT_EQ(record.substr(progressPath.size(), 200 - progressPath.size()), std::string(200 - progressPath.size(), '\0'));
    EXPECT_EQ(LE32(record, 200), size);
    const uint32_t done = LE32(record, 204);
    EXPECT_GE(done, 1u << 20);
    EXPECT_LT(done, size);
    EXPECT_EQ(LE32(record, 208), 0u);
    std::string data = m_temp.Read("Game/p.upd.tmp");
    ASSERT_EQ(data.size(), size);
    EXPECT_TRUE(data.compare(0, done, content, 0, done) == 0);

    // The next run asks for the rest only and completes the file.
    g_bStopRequested = false;
    ASSERT_TRUE(HttpDownLoadFile(nginx.Url("/slow/p.upd").c_str(), target.c_str()));
    EXPECT_TRUE(m_temp.Read("Game/p.upd") == content);
    EXPECT_FALSE(m_temp.Exists("Game/p.upd.cfg"));
    std::vector<std::string> log = nginx.Log();
    ASSERT_GE(log.size(), 4u);
    const std::string& last = log.back();
    EXPECT_EQ(last.substr(0, last.rfind(' ')),
              "/slow/p.upd \"bytes=" + std::to_string(done) + "-" + std::to_string(size - 1) + "\" 206");
    long sent = std::stol(last.substr(last.rfind(' ') + 1));
    EXPECT_LT(sent, long(size - done) + 1000);  // the missing bytes and the headers
}

TEST_F(Downloads, StaleRecordsRestartAndCompleteDataNeedsNoTransfer) {
    const std::string content = RandomBytes(50000, 3);
    m_temp.Write("web/www/Oribane/bin/b.bin", content);
    CNginx nginx;
    ASSERT_TRUE(nginx.Start(m_temp / "web"));
    const std::string target = m_temp / "Game/b.bin";
    // A record of another length: reset to 0.
    ASSERT_TRUE(CreateZeroFile(target + ".tmp", 40000));
    int32_t done = 0;
    ASSERT_TRUE(OpenProgressFile(target + ".cfg", target + ".tmp", 40000, done));
    ASSERT_TRUE(SaveProgress(target + ".cfg", 20000));
    ASSERT_TRUE(HttpDownLoadFile(nginx.Url("/Oribane/bin/b.bin").c_str(), target.c_str()));
    EXPECT_TRUE(m_temp.Read("Game/b.bin") == content);
    EXPECT_NE(nginx.Log().back().find("\"bytes=0-49999\" 206"), std::string::npos);

    // A record left by another path: reset as well.
    WritePartial(target, content, 25000, content);
    std::string record = m_temp.Read("Game/b.bin.cfg");
    record[0] = record[0] == '/' ? '\\' : '/';
    m_temp.Write("Game/b.bin.cfg", record);
    ASSERT_TRUE(HttpDownLoadFile(nginx.Url("/Oribane/bin/b.bin").c_str(), target.c_str()));
    EXPECT_NE(nginx.Log().back().find("\"bytes=0-49999\" 206"), std::string::npos);

    // Complete data and a record that says so: put in place after the first request, no ranged request.
    WritePartial(target, content, 49999, content);
    ASSERT_TRUE(SaveProgress(target + ".cfg", 50000));
    std::string full = content;
    m_temp.Write("Game/b.bin.tmp", full);
    fs::remove(target);
    size_t before = nginx.Log().size();
    ASSERT_TRUE(HttpDownLoadFile(nginx.Url("/Oribane/bin/b.bin").c_str(), target.c_str()));
    EXPECT_TRUE(m_temp.Read("Game/b.bin") == content);
    std::vector<std::string> log = nginx.Log();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_NE(log.back().find("\"-\" 200"), std::string::npos);
}

// A progress path of 200 characters or more does not fit its record: the download runs without one.
TEST_F(Downloads, LongTargetPathDownloadsWithoutAProgressRecord) {
    const std::string content = RandomBytes(40000, 11);
    m_temp.Write("web/www/l.bin", content);
    CNginx nginx;
    ASSERT_TRUE(nginx.Start(m_temp / "web"));
    const std::string folder = std::string(120, 'd') + "/" + std::string(80, 'e');
    fs::create_directories(m_temp / ("Game/" + folder));
    const std::string target = m_temp / ("Game/" + folder + "/l.bin");
    ASSERT_GE((target + ".cfg").size(), 200u);
    ASSERT_TRUE(HttpDownLoadFile(nginx.Url("/l.bin").c_str(), target.c_str()));
    EXPECT_TRUE(m_temp.Read("Game/" + folder + "/l.bin") == content);
    EXPECT_FALSE(fs::exists(target + ".cfg"));
    EXPECT_FALSE(fs::exists(target + ".tmp"));
}

TEST_F(Downloads, FailuresGiveTheErrorText) {
    CNginx nginx;
    ASSERT_TRUE(nginx.Start(m_temp / "web"));
    const std::string target = m_temp / "Game/missing.bin";
    EXPECT_FALSE(HttpDownLoadFile(nginx.Url("/Oribane/bin/missing.bin").c_str(), target.c_str()));
    EXPECT_EQ(m_view.Status(), "Failed HTTP 404! File: " + target + ".");
    EXPECT_FALSE(m_temp.Exists("Game/missing.bin"));

    const std::string refused = "http://127.0.0.1:" + std::to_string(FreePort()) + "/x";
    EXPECT_FALSE(HttpDownLoadFile(refused.c_str(), target.c_str()));
    std::string status = m_view.Status();
    EXPECT_EQ(status.rfind("Failed ", 0), 0u) << status;
    EXPECT_NE(status.find("! File: " + target + "."), std::string::npos) << status;
    // Only http and https are fetched.
    EXPECT_FALSE(HttpDownLoadFile(("file://" + m_temp / "web/nginx.conf").c_str(), target.c_str()));
}

// The environment's proxy is used ("preconfigured access"); a 407 is answered once more with empty credentials.
TEST_F(Downloads, ProxyFromTheEnvironmentAndTheRetryOn407) {
    const std::string content = RandomBytes(30000, 10);
    m_temp.Write("web/www/p.bin", content);
    CNginx nginx;
    ASSERT_TRUE(nginx.Start(m_temp / "web"));
    fs::create_directories(m_temp / "open");
    fs::create_directories(m_temp / "auth");
    CTinyproxy open;
    CTinyproxy auth;
    ASSERT_TRUE(open.Start(m_temp / "open", false));
    ASSERT_TRUE(auth.Start(m_temp / "auth", true));
    const char* oldNoProxy = std::getenv("no_proxy");
    std::string savedNoProxy = oldNoProxy ? oldNoProxy : "";
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    setenv("http_proxy", open.Address().c_str(), 1);
    const std::string target = m_temp / "Game/p.bin";
    EXPECT_TRUE(HttpDownLoadFile(nginx.Url("/p.bin").c_str(), target.c_str()));
    EXPECT_TRUE(m_temp.Read("Game/p.bin") == content);
    EXPECT_EQ(open.Requests(), 2);  // the first request and the ranged one

    setenv("http_proxy", auth.Address().c_str(), 1);
    EXPECT_FALSE(HttpDownLoadFile(nginx.Url("/p.bin").c_str(), (m_temp / "Game/q.bin").c_str()));
    // Asked again once, with empty credentials, which tinyproxy refuses with 401.
    EXPECT_EQ(auth.Requests(), 2);
    EXPECT_EQ(m_view.Status(), "Failed HTTP 401! File: " + m_temp / "Game/q.bin" + ".");
    unsetenv("http_proxy");
    if (oldNoProxy) setenv("no_proxy", savedNoProxy.c_str(), 1);
}

// Python's http.server answers a range request with 200 and the whole file: the download starts again from 0.
TEST_F(Downloads, ServerIgnoringRangesStillGivesTheRightFile) {
    const std::string content = RandomBytes(100000, 4);
    m_temp.Write("web/www/c.bin", content);
    int port = FreePort();
    CServerProcess python;
    ASSERT_TRUE(python.Start({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port),
                              "--directory", m_temp / "web/www"},
                             port));
    const std::string target = m_temp / "Game/c.bin";
    WritePartial(target, content, 60000, RandomBytes(100000, 99));  // a start that is not this file's
    ASSERT_TRUE(HttpDownLoadFile(("http://127.0.0.1:" + std::to_string(port) + "/c.bin").c_str(), target.c_str()));
    EXPECT_TRUE(m_temp.Read("Game/c.bin") == content);
}

TEST_F(Downloads, FtpFromPyftpdlib) {
    const std::string content = RandomBytes(70000, 5);
    m_temp.Write("ftp/Oribane/version/1.03.1225.upd", content);
    int port = FreePort();
    CServerProcess ftp;
    ASSERT_TRUE(ftp.Start({"/usr/bin/python3", kFtpServer, std::to_string(port), m_temp / "ftp"}, port));
    g_szServerIP = "http://127.0.0.1";  // the HTTP address of the server: FTP takes its host
    g_nServerPort = uint16_t(port);
    ASSERT_TRUE(ConnectFtpServer());
    const std::string target = m_temp / "Game/1.03.1225.upd";
    m_temp.Write("Game/1.03.1225.upd", "an old, longer file that must be replaced whole");
    ASSERT_TRUE(FtpDownLoadFile("\\Oribane\\version\\", "1.03.1225.upd", target.c_str()));
    EXPECT_TRUE(m_temp.Read("Game/1.03.1225.upd") == content);
    EXPECT_EQ(g_DownloadTask.nTotal.load(), 70000);
    EXPECT_FALSE(FtpDownLoadFile("\\Oribane\\version\\", "none.upd", (m_temp / "Game/none.upd").c_str()));
    CloseFtpServer();
    EXPECT_FALSE(FtpDownLoadFile("\\Oribane\\version\\", "1.03.1225.upd", target.c_str()));  // no connection
}

TEST_F(Downloads, FtpServerRefusingPassiveIsReachedInActiveModeAtTheSecondAttempt) {
    m_temp.Write("ftp/Oribane/version/a.upd", "active mode data");
    int port = FreePort();
    CServerProcess ftp;
    ASSERT_TRUE(ftp.Start({"/usr/bin/python3", kFtpServer, std::to_string(port), m_temp / "ftp", "--no-pasv"}, port));
    g_szServerIP = "127.0.0.1";
    g_nServerPort = uint16_t(port);
    auto start = Clock::now();
    ASSERT_TRUE(ConnectFtpServer());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));  // one pause between the two attempts
    EXPECT_EQ(g_DownloadTask.bPassive, 0);
    ASSERT_TRUE(FtpDownLoadFile("Oribane/version", "a.upd", (m_temp / "Game/a.upd").c_str()));
    EXPECT_EQ(m_temp.Read("Game/a.upd"), "active mode data");
    CloseFtpServer();
}

TEST_F(Downloads, VsftpdWithoutPassiveModeIsReachedInActiveMode) {
    chmod(m_temp.Path().c_str(), 0755);  // vsftpd reads the files as its "ftp" user
    const std::string content = RandomBytes(40000, 9);
    m_temp.Write("vsftpd/root/Oribane/version/v.upd", content);
    CVsftpd vsftpd;
    ASSERT_TRUE(vsftpd.Start(m_temp / "vsftpd"));
    g_szServerIP = "http://127.0.0.1/";
    g_nServerPort = uint16_t(vsftpd.Port());
    ASSERT_TRUE(ConnectFtpServer());
    EXPECT_EQ(g_DownloadTask.bPassive, 0);
    ASSERT_TRUE(FtpDownLoadFile("\\Oribane\\version\\", "v.upd", (m_temp / "Game/v.upd").c_str()));
    EXPECT_TRUE(m_temp.Read("Game/v.upd") == content);
    CloseFtpServer();
}

// A server whose SIZE promises more than the transfer brings (pyftpdlib, told to report 100 bytes more).
TEST_F(Downloads, FtpTransferShorterThanTheServersSizeFails) {
    m_temp.Write("ftp/Oribane/version/s.upd", std::string(5000, 's'));
    int port = FreePort();
    CServerProcess ftp;
    ASSERT_TRUE(ftp.Start({"/usr/bin/python3", kFtpServer, std::to_string(port), m_temp / "ftp", "--long-size"}, port));
    g_szServerIP = "127.0.0.1";
    g_nServerPort = uint16_t(port);
    ASSERT_TRUE(ConnectFtpServer());
    EXPECT_FALSE(FtpDownLoadFile("Oribane/version", "s.upd", (m_temp / "Game/s.upd").c_str()));
    EXPECT_EQ(g_DownloadTask.bFailed.load(), 1);
    EXPECT_EQ(g_DownloadTask.nDone.load(), 5000);
    EXPECT_EQ(g_DownloadTask.nTotal.load(), 5100);
    CloseFtpServer();
}

TEST_F(Downloads, FtpGivesUpAfterFiveAttempts) {
    g_szServerIP = "ftp://127.0.0.1:9/ignored";
    g_nServerPort = uint16_t(FreePort());  // nothing listens there
    auto start = Clock::now();
    EXPECT_FALSE(ConnectFtpServer());
    auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(3900));  // four pauses of a second
    EXPECT_LT(took, std::chrono::seconds(10));
}

// https with a test CA: trusted through the CA setting, refused without it.
TEST_F(Downloads, HttpsVerifiesTheCertificate) {
    const std::string content = RandomBytes(20000, 6);
    m_temp.Write("web/www/s.bin", content);
    const std::string dir = ShellQuote(m_temp / "web");
    const std::string script =
        "cd " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
        "-out ca.pem -days 2 -subj /CN=OribaneTestCA 2>/dev/null && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr "
        "-subj /CN=127.0.0.1 2>/dev/null && printf 'subjectAltName=IP:127.0.0.1' > san.ext && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 "
        "-extfile san.ext 2>/dev/null";
    ASSERT_EQ(RunCommand(script).status, 0);
    CNginx nginx;
    ASSERT_TRUE(nginx.Start(m_temp / "web", m_temp / "web/srv.pem", m_temp / "web/srv.key"));
    const std::string target = m_temp / "Game/s.bin";
    EXPECT_FALSE(HttpDownLoadFile(nginx.SecureUrl("/s.bin").c_str(), target.c_str()));  // an unknown CA
    EXPECT_EQ(m_view.Status().rfind("Failed ", 0), 0u) << m_view.Status();
    SetDownloadCaBundle((m_temp / "web/ca.pem").c_str());
    bool fetched = HttpDownLoadFile(nginx.SecureUrl("/s.bin").c_str(), target.c_str());
    SetDownloadCaBundle(nullptr);
    ASSERT_TRUE(fetched) << m_view.Status();
    EXPECT_TRUE(m_temp.Read("Game/s.bin") == content);
}

// Faults from the project's own small server (fault_server.py): no stock server drops, stalls or leaves out the
// length on purpose.
TEST_F(Downloads, DroppedConnectionResumesAtTheNextCall) {
    const std::string content = RandomBytes(200000, 7);
    m_temp.Write("web/f.bin", content);
    int port = FreePort();
    CServerProcess server;
    ASSERT_TRUE(server.Start({"/usr/bin/python3", kFaultServer, std::to_string(port), m_temp / "web/f.bin", "drop",
                              "70000"},
                             port));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f.bin";
    const std::string target = m_temp / "Game/f.bin";
    EXPECT_FALSE(HttpDownLoadFile(url.c_str(), target.c_str()));
    EXPECT_EQ(LE32(m_temp.Read("Game/f.bin.cfg"), 204), 70000u);  // what arrived is recorded
    ASSERT_TRUE(HttpDownLoadFile(url.c_str(), target.c_str()));
    EXPECT_TRUE(m_temp.Read("Game/f.bin") == content);
}

TEST_F(Downloads, NoLengthIsRefusedAndQuitEndsAStalledTransfer) {
    const std::string content = RandomBytes(100000, 8);
    m_temp.Write("web/g.bin", content);
    int port = FreePort();
    CServerProcess nolength;
    ASSERT_TRUE(nolength.Start({"/usr/bin/python3", kFaultServer, std::to_string(port), m_temp / "web/g.bin",
                                "nolength"},
                               port));
    const std::string target = m_temp / "Game/g.bin";
    EXPECT_FALSE(HttpDownLoadFile(("http://127.0.0.1:" + std::to_string(port) + "/g.bin").c_str(), target.c_str()));
    EXPECT_FALSE(m_temp.Exists("Game/g.bin"));

    int stallPort = FreePort();
    CServerProcess stall;
    ASSERT_TRUE(stall.Start({"/usr/bin/python3", kFaultServer, std::to_string(stallPort), m_temp / "web/g.bin",
                             "stall", "30000"},
                            stallPort));
    std::atomic<int64_t> stopAt{0};
    std::thread quitter([&] {
        while (g_DownloadTask.nDone.load() < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server is silent now
        stopAt = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
        g_bStopRequested = true;
    });
    EXPECT_FALSE(
        HttpDownLoadFile(("http://127.0.0.1:" + std::to_string(stallPort) + "/g.bin").c_str(), target.c_str()));
    int64_t returned = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    quitter.join();
    // Quit is honoured while the server is silent, long before the stall limit of a minute; the bound is wide for a
    // loaded machine.
    EXPECT_LT(returned - stopAt.load(), 10000);
    EXPECT_EQ(LE32(m_temp.Read("Game/g.bin.cfg"), 204), 30000u);
}

TEST(DownloadParts, HostOfAddressTable) {
    EXPECT_EQ(HostOfAddress("http://1.2.3.4:8080/Oribane/bin/"), "1.2.3.4");
    EXPECT_EQ(HostOfAddress("https://update.example.com"), "update.example.com");
    EXPECT_EQ(HostOfAddress("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(HostOfAddress("http://[::1]:21/x"), "::1");
}

TEST(DownloadParts, ZeroFileIsReservedWithoutWritingIt) {
    TempFolder temp;
    const std::string path = temp / "zero.tmp";
    ASSERT_TRUE(CreateZeroFile(path, int64_t(1) << 30));
    EXPECT_EQ(GetFileLengthOpen(path), int64_t(1) << 30);
    EXPECT_EQ(GetFileLengthOpen(temp / "none"), 0);
    fs::remove(path);
}

// Kills a process that downloads with SIGKILL at many points, and checks after each kill what the next run trusts:
// the progress record never claims a byte the data file does not hold. The runs resume one another; a run that
// completes before its kill is checked and removed, and the next ones are killed sooner (killed before anything was
// recorded: later). The file completed at the end has the source's digest.
struct KillCase {
    const char* name;
    const char* path;  // below the web root; /slow/ is sent at 2 MB/s
    size_t size;
    int minDelayMs, maxDelayMs;  // between the start of a run and its kill
};

class KilledDownloads : public Downloads, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledDownloads, ResumeNeverTrustsBytesThatDidNotReachTheFile) {
    const KillCase& c = GetParam();
    const std::string content = RandomBytes(c.size, 11);
    const std::string source = std::string("web/www") + c.path;
    m_temp.Write(source, content);
    CNginx nginx;
    ASSERT_TRUE(nginx.Start(m_temp / "web"));
    const std::string url = nginx.Url(c.path);
    const std::string target = m_temp / "Game/k.upd";
    std::mt19937 random(unsigned(c.size));
    int kills = 0, resumedRuns = 0, maxDelay = c.maxDelayMs;
    // Eight kills at least, and on until one has come after the record advanced (the delays adapt towards that window).
    for (int run = 0; run < 80 && (kills < 8 || resumedRuns == 0); ++run) {
        std::vector<std::string> args = {DOWNLOAD_HOST_PATH, url, target};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        const int delay = c.minDelayMs + int(random() % unsigned(std::max(1, maxDelay - c.minDelayMs + 1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run;
            ASSERT_TRUE(m_temp.Read("Game/k.upd") == content) << "run " << run;
            fs::remove(target);
            maxDelay = std::max(c.minDelayMs, maxDelay / 2);
            continue;
        }
        ++kills;
        // A record cut short while it was made anew counts as none: the next run starts from 0.
        const std::string record = m_temp.Exists("Game/k.upd.cfg") ? m_temp.Read("Game/k.upd.cfg") : "";
        const uint32_t done = record.size() == 212 ? LE32(record, 204) : 0;
        // Killed before a flush: later, beyond the case's usual window if need be (a loaded machine under the
        // sanitizers can take longer than that to start a run and make its first flush).
        if (done == 0) maxDelay = std::min(20 * c.maxDelayMs, maxDelay * 3 / 2 + 1);
        if (record.size() != 212) continue;
        ASSERT_LE(done, c.size) << "run " << run;
        if (done == c.size && !m_temp.Exists("Game/k.upd.tmp")) {
            // Killed between putting the finished data in place and removing the record: the target is whole, and
            // the next run, finding no data file, starts again from 0.
            ASSERT_TRUE(m_temp.Read("Game/k.upd") == content) << "run " << run;
            fs::remove(target);
            continue;
        }
        const std::string data = ReadPrefix(target + ".tmp", done);
        ASSERT_EQ(data.size(), done);
        ASSERT_TRUE(content.compare(0, done, data) == 0)
            << "run " << run << ": the record claims " << done << " bytes that the data file does not hold";
        resumedRuns += done > 0 && done < c.size;
    }
    EXPECT_GE(kills, 8);
    // Some kill came after the record had advanced.
    EXPECT_GE(resumedRuns, 1) << kills << " kills, the last window " << maxDelay << " ms";
    ASSERT_TRUE(HttpDownLoadFile(url.c_str(), target.c_str()));
    EXPECT_FALSE(m_temp.Exists("Game/k.upd.cfg"));
    CommandResult expected = RunCommand("md5sum < '" + (m_temp / source) + "'");
    CommandResult result = RunCommand("md5sum < '" + target + "'");
    ASSERT_EQ(expected.status, 0);
    EXPECT_EQ(result.output, expected.output);
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, KilledDownloads,
    ::testing::Values(KillCase{"Slow", "/slow/k.bin", 4 << 20, 150, 700},  // partial batches, a flush a run or two
                      KillCase{"Fast", "/k.bin", 48 << 20, 5, 150}),       // full batches queued behind the disk
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

TEST(DownloadParts, WriterRecordsWhatReachedTheFileAndAFailedWriteEndsTheTransfer) {
    TempFolder temp;
    const std::string content = RandomBytes((3 << 20) + 5000, 12);
    const int32_t length = int32_t(content.size());
    const int32_t start = 1000;  // a resume at an offset that is not a page's
    const std::string progress = temp / "w.cfg", data = temp / "w.tmp";
    int32_t done = 0;
    ASSERT_TRUE(OpenProgressFile(progress, data, length, done));
    ASSERT_TRUE(SaveProgress(progress, start));
    int progressFd = open(progress.c_str(), O_RDWR);
    int dataFd = open(data.c_str(), O_RDWR);
    {
        CDownloadWriter writer(dataFd, progressFd, start);
        std::mt19937 random(3);
        for (size_t at = start; at < content.size();) {
            size_t piece = std::min<size_t>(content.size() - at, 1 + random() % 300000);
            ASSERT_TRUE(writer.Append(content.data() + at, piece));
            at += piece;
        }
        ASSERT_TRUE(writer.Finish());
        EXPECT_EQ(writer.Recorded(), length);
    }
    EXPECT_EQ(LE32(temp.Read("w.cfg"), 204), uint32_t(length));
    EXPECT_TRUE(temp.Read("w.tmp").compare(start, std::string::npos, content, start, std::string::npos) == 0);

    // A data file that cannot be written (here: open for reading only): the transfer is told to end, and the record
    // stays where it was.
    ASSERT_TRUE(SaveProgress(progress, start));
    int readOnlyFd = open(data.c_str(), O_RDONLY);
    {
        CDownloadWriter writer(readOnlyFd, progressFd, start);
        bool refused = false;
        for (size_t at = start; at < content.size() && !refused; at += 65536) {
            refused = !writer.Append(content.data() + at, std::min<size_t>(65536, content.size() - at));
            if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(refused);
        EXPECT_FALSE(writer.Finish());
        EXPECT_EQ(writer.Recorded(), start);
    }
    EXPECT_EQ(LE32(temp.Read("w.cfg"), 204), uint32_t(start));
    close(readOnlyFd);
    close(dataFd);
    close(progressFd);
}

}  // namespace
