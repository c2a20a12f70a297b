// The version check against loopback nginx serving trees made by the publisher script: the status text and buttons
// of success and of every failure, what is taken out of the list archive, signed lists, and the chain walk.
#include "launcher/version_check.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "launcher/download.h"
#include "test_servers.h"
#include "update_fixture.h"

namespace {

namespace fs = std::filesystem;

// The name is made from both versions, so a chain can be checked by comparing names alone.
VersionItem Item(const char* from, const char* to) {
    VersionItem item;
    item.szFromVerID = from;
    item.szToVerID = to;
    item.szVerDatName = std::string(from) + "-" + to;
    return item;
}

TEST(UpdateChain, ChainCases) {
    struct Case {
        const char* installed;
        const char* newest;
        std::vector<std::pair<const char*, const char*>> list;
        std::vector<std::string> chain;  // VerDatNames
    };
    // The walk goes through the list once, in order: it skips items until one starts from the
    // installed version, then takes that one and all after it. With 1.03.1225 installed, the first
    // item of the second row is passed over and one update remains. Being at the newest version,
    // or having a version whose number is 0, gives an empty chain even where an item would match.
    const Case cases[] = {
        {"1.03.1224", "1.03.1226", {{"1.03.1224", "1.03.1225"}, {"1.03.1225", "1.03.1226"}},
         {"1.03.1224-1.03.1225", "1.03.1225-1.03.1226"}},
        {"1.03.1225", "1.03.1226", {{"1.03.1224", "1.03.1225"}, {"1.03.1225", "1.03.1226"}}, {"1.03.1225-1.03.1226"}},
        // An item before the match is not taken, even when it continues the chain.
        {"1.03.1224", "1.03.1226", {{"1.03.1225", "1.03.1226"}, {"1.03.1224", "1.03.1225"}}, {"1.03.1224-1.03.1225"}},
        // After the match every item is taken, whatever it starts from.
        {"1.03.1224", "1.03.1227", {{"1.03.1224", "1.03.1225"}, {"1.03.1300", "1.03.1301"}},
         {"1.03.1224-1.03.1225", "1.03.1300-1.03.1301"}},
        {"1.03.1226", "1.03.1226", {{"1.03.1226", "1.03.1227"}}, {}},
        {"V1.03.1226", "v1.03.1226", {{"1.03.1226", "1.03.1227"}}, {}},  // equal to the newest without case
        {"1.03", "1.03.1226", {{"1.03", "1.03.1226"}}, {}},                  // two fields: number 0
        {"1.03.12.24", "1.03.1226", {{"1.03.12.24", "1.03.1226"}}, {}},      // four fields: number 0
        {"1.03.1224", "1.03.1226", {{"1.03.1223", "1.03.1224"}}, {}},        // no match
    };
    for (const Case& c : cases) {
        // The globals are filled in directly, since the walk needs neither an initialised updater
        // nor a server.
        g_szCurVersion = c.installed;
        g_szNewVersion = c.newest;
        // The list is process-wide and would otherwise still hold the previous row's items.
        g_VersionList.clear();
        for (const auto& [from, to] : c.list) g_VersionList.push_back(Item(from, to));
        BuildUpdateChain();
        std::vector<std::string> chain;
        for (const VersionItem& item : g_UpdateChain) chain.push_back(item.szVerDatName);
        EXPECT_EQ(chain, c.chain) << c.installed;
        EXPECT_EQ(HasUpdateChain(), !c.chain.empty());
    }
    g_VersionList.clear();
    // Both lists are emptied so that later tests in this process do not start with these made-up
    // items.
    g_UpdateChain.clear();
}

// Tests publish a tree below web/www, which nginx serves, and call StartWith to set up the updater
// and aim it at that server. They may publish before or after StartWith, but before the download
// begins.
class VersionCheck : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        // The served folder is made before nginx starts on it.
        fs::create_directories(m_temp / "web/www");
        // A fatal failure in SetUp keeps the test body from running without a server.
        ASSERT_TRUE(m_nginx.Start(m_temp / "web"));
    }
    void StartWith(const std::string& updateCfg = "") {
        // Written before Init, which reads it.
        m_temp.Write("Game/bin/UpdateCfg.xml", Utf16File("<UpdateCfg>" + updateCfg + "</UpdateCfg>"));
        Init();
        // Set after Init, so that the check goes to the loopback server whatever Init left in the
        // address.
        g_szServerIP = m_nginx.Url("");
        DisableUpdaterButtons();  // as the window does before it starts the check
    }
    std::string Www(const std::string& path) const { return m_temp / ("web/www/Oribane/bin/" + path); }
    bool PublishList(const std::string& extra = "") {
        // Publishes two steps: 1.03.1224 to 1.03.1225 as p1, marked http, and 1.03.1225 to
        // 1.03.1226 as p2, marked ftp. Options in extra, such as a signing key, go at the end.
        return Publish(m_temp / "web/www", "--base-url " + m_nginx.Url("") + " --newest 1.03.1226 --package 1.03.1224 "
                                               "1.03.1225 p1 - http --package 1.03.1225 1.03.1226 p2 - ftp " + extra);
    }
    // Replaces the list archive with one holding these entries (name, UTF-8 text written as UTF-16 for .xml).
    void WriteArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
        // The archive is built by a generated Python script, because entry names such as
        // ../escape.txt have to be stored just as given. Mode 'w' discards the published archive's
        // contents.
        std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
        for (const auto& [name, text] : entries) {
            // The ending is compared without case, so newver.XML is stored as UTF-16 too. The
            // length test comes first, as stepping back 4 characters in a shorter name would point
            // before its start.
            script += "z.writestr(" + ShellQuoteForPython(name) + ", " + ShellQuoteForPython(text) +
                      (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".xml") == 0 ? ".encode('utf-16')"
                                                                                         : ".encode()") +
                      ")\n";
        }
        m_temp.Write("mkzip.py", script);
        ASSERT_EQ(RunCommand("python3 " + ShellQuote(m_temp / "mkzip.py") + " " + ShellQuote(Www("newver1.dat"))).status,
                  0);
    }
    static std::string ShellQuoteForPython(const std::string& text) {
        // Only single quotes are escaped, so names and texts passed in must hold no backslash or
        // line break.
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("\\'") : std::string(1, c);
        return out + "'";
    }
    void ExpectButtons(bool ready) {
        // Taken once, so the four checks see the same moment; it is a copy, so indexing it does
        // not change the view.
        auto enabled = m_view.Enabled();
        // The two pairs are opposites: success gives Enter and Manual, failure gives Auto and the
        // server list for another try.
        EXPECT_EQ(enabled[kControlEnter], ready);
        EXPECT_EQ(enabled[kControlManual], ready);
        EXPECT_EQ(enabled[kControlAuto], !ready);
        EXPECT_EQ(enabled[kControlServerList], !ready);
    }

    CNginx m_nginx;
};

TEST_F(VersionCheck, SuccessReadsTheListAndStoresTheServerFiles) {
    ASSERT_TRUE(PublishList());
    StartWith();
    ASSERT_TRUE(StartVersionCheck());
    // The check runs on a worker, so this polls for at most 500 x 10 ms = 5 seconds; the next line
    // fails if the worker is still running then.
    for (int i = 0; i < 500 && RunningWorkers() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(RunningWorkers(), 0);
    // Status texts are compared to the letter, with their spelling and trailing blanks.
    EXPECT_EQ(m_view.Status(), "Get Servre Info OK  ");
    ExpectButtons(true);
    EXPECT_EQ(g_szNewVersion, "1.03.1226");
    // An assertion, because the entries are indexed right after it.
    ASSERT_EQ(g_VersionList.size(), 2u);
    EXPECT_EQ(g_VersionList[0].szVerDatName, "p1");
    // The http mark of p1 arrives as 1 and the ftp mark of p2 as 0.
    EXPECT_EQ(g_VersionList[0].bHttpEnable, 1);
    EXPECT_EQ(g_VersionList[1].bHttpEnable, 0);
    EXPECT_EQ(g_VersionList[1].nSize, 1);
    EXPECT_EQ(g_VersionList[0].szUrl, m_nginx.Url("/Oribane/version/p1.upd"));
    // An MD5 written in hex has 32 digits.
    EXPECT_EQ(g_VersionList[0].szMd5.size(), 32u);
    EXPECT_TRUE(m_temp.Exists("Game/bin/NewVer.xml"));
    EXPECT_FALSE(m_temp.Exists("Game/bin/newver1.dat"));  // deleted once unpacked
    EXPECT_TRUE(m_temp.Read("Game/bin/ServerList.xml") == m_temp.Read("web/www/Oribane/bin/ServerList.xml"));
    EXPECT_TRUE(m_temp.Exists("Game/bin/Salt.xml"));
    // StartWith gave no ListSignKey, so the list is accepted without a signature and the log says
    // so.
    EXPECT_TRUE(LogCapture::Contains("newver1.dat is taken unsigned"));
    EXPECT_EQ(m_view.Version().find("New\xA3\xBA" "1.03.1226"), m_view.Version().find("New"));

    // The repair's list comes the same way.
    EXPECT_TRUE(DownloadNewVerTxt());
    EXPECT_EQ(m_temp.Read("Game/bin/NewVer.txt"), "0\r\n");
}

TEST_F(VersionCheck, EveryFailureShowsItsTextAndEnablesAutoAndTheServerList) {
    struct Case {
        const char* what;
        const char* status;
    };
    // The position of a row selects the damage done in the switch below, so rows and case numbers
    // must be kept in step.
    const Case cases[] = {
        {"no list archive", "Check Version Fail  "},
        {"not a zip archive", "Check Version Fail  "},
        {"no NewVer.xml in the archive", "Check Version Fail  "},
        {"NewVer.xml not loadable", "Get Version Fail    "},
        {"no ServerList.xml", "Getting Server Fail "},
        {"no Salt.xml", "Get Version Info      "},
    };
    StartWith();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The previous turn removed or overwrote files, so each turn starts from a complete new
        // tree and breaks one thing in it.
        fs::remove_all(m_temp / "web/www/Oribane");
        ASSERT_TRUE(PublishList());
        // Planted so that a failed fetch can be seen to remove the old list, which would otherwise
        // be loaded as if it were new.
        m_temp.Write("Game/bin/NewVer.xml", "stale list");
        switch (i) {
            case 0: fs::remove(Www("newver1.dat")); break;
            case 1: m_temp.Write("web/www/Oribane/bin/newver1.dat", "no zip"); break;
            case 2: WriteArchive({{"Other.xml", "<VersionList NewVerID=\"9.9.9\"/>"}}); break;
            case 3: WriteArchive({{"NewVer.xml", ""}}); break;
            // Empty text encoded as UTF-16 is just the byte-order mark: the entry is unpacked, but
            // loading it fails, hence a different status from the first three rows.
            case 4: fs::remove(Www("ServerList.xml")); break;
            case 5: fs::remove(Www("Salt.xml")); break;
        }
        // The view remembers the last state, so without this the buttons enabled in the previous
        // turn would pass the check.
        DisableUpdaterButtons();
        // The thread function is called directly here and signs itself off at the end, so it needs
        // a registration to balance that.
        RegisterWorker();
        EXPECT_EQ(DownloadVersionFileThread(), 0) << c.what;
        EXPECT_EQ(m_view.Status(), c.status) << c.what;
        ExpectButtons(false);
        EXPECT_EQ(RunningWorkers(), 0) << c.what;
        // In these rows the failure comes before a list is unpacked; in the later ones NewVer.xml
        // has already been replaced by the downloaded one.
        if (i <= 2) {
            EXPECT_FALSE(m_temp.Exists("Game/bin/NewVer.xml")) << "a stale list is never kept";
        }
    }
}

TEST_F(VersionCheck, OnlyTheListFileIsTakenOutOfTheArchive) {
    StartWith();
    ASSERT_TRUE(PublishList());
    // Three items: one without a size, one with a lower-case element name and one with an overlong
    // url.
    const std::string list = "<VersionList NewVerID=\"1.03.1230\"><VersionItem FromVerID=\"1.03.1224\"/>"
                             "<versionitem FromVerID=\"1.03.1225\"/><VersionItem url=\"" + std::string(800, 'u') +
                             "\" size=\"12\"/></VersionList>";
    WriteArchive({{"Oribane.exe", "planted program"}, {"sub/NewVer.xml", "x"}, {"newver.XML", list},
                  {"../escape.txt", "x"}, {"run.cfg", "pathcount 0"}});
    ASSERT_TRUE(DownloadNewVerXml());
    EXPECT_FALSE(m_temp.Exists("Game/bin/Oribane.exe"));
    EXPECT_FALSE(m_temp.Exists("Game/bin/sub"));
    EXPECT_FALSE(m_temp.Exists("Game/escape.txt"));
    // This is the fixture's own run.cfg; the archive's entry of that name must not have replaced
    // it.
    EXPECT_EQ(m_temp.Read("Game/bin/run.cfg"), "pathcount 1\r\npath1 base/art\r\n");
    EXPECT_TRUE(LogCapture::Contains("newver1.dat: entry Oribane.exe ignored"));
    ASSERT_TRUE(LoadNewVerXml());
    EXPECT_EQ(g_szNewVersion, "1.03.1230");
    ASSERT_EQ(g_VersionList.size(), 2u);  // the lower-case element is skipped
    // The skipped element leaves no gap, so index 0 is the first item and index 1 the third.
    EXPECT_EQ(g_VersionList[0].szFromVerID, "1.03.1224");
    EXPECT_EQ(g_VersionList[0].nSize, 0);
    // With its terminator the text needs 801 bytes. It is dropped whole rather than cut, and the
    // item's other fields are still read.
    EXPECT_EQ(g_VersionList[1].szUrl, "");  // 800 characters do not fit the 800-byte field
    EXPECT_EQ(g_VersionList[1].nSize, 12);
}

TEST_F(VersionCheck, WithAKeyOnlyAValidlySignedListIsTaken) {
    ASSERT_EQ(RunCommand("python3 " + ShellQuote(kPublisher) + " make-key " + ShellQuote(m_temp / "list.pem")).status,
              0);
    CommandResult key = RunCommand("python3 " + ShellQuote(kPublisher) + " public-key " + ShellQuote(m_temp / "list.pem"));
    ASSERT_EQ(key.status, 0);
    // Cut at the line end, so that the key fits in an attribute and compares equal below.
    std::string publicKey = key.output.substr(0, key.output.find('\n'));
    StartWith("<ListSignKey Ed25519=\"" + publicKey + "\"/>");
    EXPECT_EQ(ListPublicKeyBase64(), publicKey);

    ASSERT_TRUE(PublishList("--key " + ShellQuote(m_temp / "list.pem")));
    RegisterWorker();
    // The thread function returns 1 on success and 0 on failure.
    EXPECT_EQ(DownloadVersionFileThread(), 1);
    EXPECT_EQ(m_view.Status(), "Get Servre Info OK  ");
    EXPECT_FALSE(m_temp.Exists("Game/bin/newver1.dat.sig"));

    struct Case {
        const char* what;
        const char* why;
    };
    const Case cases[] = {{"tampered", "the signature does not match the archive"},
                          {"unsigned", "no signature on the server"},
                          {"signed by another key", "the signature does not match the archive"}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Two rows expect the same reason, so a line left in the log from an earlier turn could
        // hide a missing one.
        LogCapture::Clear();
        // The signature goes too; otherwise the unsigned turn would still find the one published
        // before it.
        fs::remove_all(m_temp / "web/www/Oribane");
        if (i == 0) {
            ASSERT_TRUE(PublishList("--key " + ShellQuote(m_temp / "list.pem")));
            std::string archive = m_temp.Read("web/www/Oribane/bin/newver1.dat");
            // A zip without a comment ends in a 22-byte record, so 30 bytes from the end is 8
            // bytes before that record. One flipped bit there is enough to break the signature.
            archive[archive.size() - 30] ^= 1;  // inside the central directory: still a zip archive
            m_temp.Write("web/www/Oribane/bin/newver1.dat", archive);
        } else if (i == 1) {
            ASSERT_TRUE(PublishList());
        } else {
            // This signature is well formed but made with a key other than the configured one, so
            // it fails just as the tampered archive does.
            RunCommand("python3 " + ShellQuote(kPublisher) + " make-key " + ShellQuote(m_temp / "other.pem"));
            ASSERT_TRUE(PublishList("--key " + ShellQuote(m_temp / "other.pem")));
        }
        m_temp.Write("Game/bin/NewVer.xml", "old list");
        RegisterWorker();
        EXPECT_EQ(DownloadVersionFileThread(), 0) << cases[i].what;
        EXPECT_EQ(m_view.Status(), "Check Version Fail  ") << cases[i].what;
        EXPECT_TRUE(LogCapture::Contains(std::string("newver1.dat refused: ") + cases[i].why)) << cases[i].what;
        EXPECT_FALSE(m_temp.Exists("Game/bin/NewVer.xml")) << "nothing is taken out of a refused archive";
        EXPECT_FALSE(m_temp.Exists("Game/bin/newver1.dat"));
    }
}

// The hidden FTP form of the list fetch, from vsftpd (active mode), signature included.
TEST_F(VersionCheck, ListOverFtpWithItsSignature) {
    ASSERT_EQ(RunCommand("python3 " + ShellQuote(kPublisher) + " make-key " + ShellQuote(m_temp / "list.pem")).status,
              0);
    CommandResult key = RunCommand("python3 " + ShellQuote(kPublisher) + " public-key " + ShellQuote(m_temp / "list.pem"));
    StartWith("<ListSignKey Ed25519=\"" + key.output.substr(0, key.output.find('\n')) + "\"/>");
    chmod(m_temp.Path().c_str(), 0755);  // vsftpd reads its files as its "ftp" user
    // No packages are needed, as this test looks only at the newest version in the list.
    ASSERT_TRUE(Publish(m_temp / "vsftpd/root", "--base-url http://127.0.0.1 --newest 1.03.1225 --key " +
                                                    ShellQuote(m_temp / "list.pem")));
    CVsftpd vsftpd;
    ASSERT_TRUE(vsftpd.Start(m_temp / "vsftpd"));
    // Only the port is changed; g_szServerIP keeps what StartWith put there.
    g_nServerPort = uint16_t(vsftpd.Port());
    ASSERT_TRUE(DownloadNewVerXmlFtp());
    ASSERT_TRUE(LoadNewVerXml());
    EXPECT_EQ(g_szNewVersion, "1.03.1225");
    // The archive stays and just its signature goes, so the failure below comes from the signature
    // alone.
    fs::remove(m_temp / "vsftpd/root/Oribane/bin/newver1.dat.sig");
    EXPECT_FALSE(DownloadNewVerXmlFtp());
    EXPECT_TRUE(LogCapture::Contains("DownloadNewVerXml failed !!"));
    // Closed while vsftpd still exists, as the local server object is destroyed when the test
    // returns.
    CloseFtpServer();
}

}  // namespace
