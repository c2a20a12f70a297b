// Patch application and pack writing with packages made by the publisher script; the packs are checked with
// Info-ZIP's unzip and zipinfo and read back through the Engine's pack reader.
#include "launcher/patch_apply.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/filesystem.h"
#include "launcher/platform_files.h"
#include "small_tmpfs.h"
#include "update_fixture.h"

namespace {

namespace fs = std::filesystem;

class PatchApply : public UpdateFixture {
protected:
    std::string Pack() const { return m_temp / "Game/base/art.dat"; }
    // The pack's entries as Python's zipfile lists them: method ("stor" for 0) and name.
    std::vector<std::string> PackEntries() {
        CommandResult r = RunCommand("python3 " + ShellQuote(std::string(ORIBANE_SOURCE_DIR) +
                                                                 "/launcher/tests/zip_tool.py") +
                                     " list " + ShellQuote(Pack()) +
                                     " | awk -F'|' '{print ($2 == \"0\" ? \"stor\" : $2), $1}'");
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = r.output.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(r.output.substr(start, end - start));
        }
        return lines;
    }
};

TEST_F(PatchApply, PackageUpdatesFoldersAndAppendsStoredEntriesTheEngineServes) {
    m_temp.Write("src1/bin/game.cfg", "new config");
    m_temp.Write("src1/music/theme.ogg", "music");
    m_temp.Write("src1/art/a.txt", "first a");
    m_temp.Write("src1/art/sub/b.txt", "b");
    m_temp.Write("src1/art/.hidden", "skipped");
    m_temp.Write("src1/art/C.txt", "c");
    m_temp.Write("src2/art/a.txt", "second a");
    m_temp.Write("src2/art/sub/d.txt", "d");
    m_temp.Write("Game/bin/game.cfg", "old config");
    Init();
    MakePackage("p1", "1.03.1224", "1.03.1225", "src1");
    MakePackage("p2", "1.03.1225", "1.03.1226", "src2");

    ASSERT_TRUE(ApplyPackage("p1"));
    EXPECT_EQ(m_temp.Read("Game/bin/game.cfg"), "new config");
    EXPECT_EQ(m_temp.Read("Game/music/theme.ogg"), "music");
    EXPECT_EQ(g_szCurVersion, "1.03.1225");
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1225");
    EXPECT_TRUE(fs::is_empty(m_temp / "Game/base/art"));  // the work folder stays, empty

    // The folder entry first, then the content depth first in Windows listing order; all stored.
    std::vector<std::string> expected = {"stor art", "stor art\\a.txt", "stor art\\C.txt", "stor art\\sub",
                                         "stor art\\sub\\b.txt"};
    EXPECT_EQ(PackEntries(), expected);
    EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(Pack()) + " >/dev/null 2>&1").status, 0);

    // The pack already holds the folder entries "art" and "art\sub": they are not added again.
    ASSERT_TRUE(ApplyPackage("p2"));
    expected.insert(expected.end(), {"stor art\\a.txt", "stor art\\sub\\d.txt"});
    EXPECT_EQ(PackEntries(), expected);
    EXPECT_EQ(g_szCurVersion, "1.03.1226");

    // The Engine's reader serves the newer of two entries of one name.
    ASSERT_TRUE(FileSystem().AddSearchPath((Root() + "base\\art").c_str(), "PACKTEST", 1));
    EXPECT_EQ(LoadThroughEngine("a.txt", "PACKTEST"), "second a");
    EXPECT_EQ(LoadThroughEngine("sub\\b.txt", "PACKTEST"), "b");
    FileSystem().RemoveSearchPath((Root() + "base\\art").c_str(), "PACKTEST");
}

TEST_F(PatchApply, RefusedPackagesLeaveTheVersionAlone) {
    Init();
    struct Case {
        const char* what;
        std::string record;  // versionupdate.txt; "<none>": left out; "<notzip>": the package is no archive
        bool applies;
        const char* log;
    };
    const Case cases[] = {
        {"upper-case key", "VERSIONUPDATE*1.03.1224*1.03.1225", true, nullptr},
        {"other from-version", "versionupdate*1.03.1223*1.03.1225", false, "Invalid Version   : 1.03.1224"},
        {"other key", "versionupdat*1.03.1224*1.03.1225", false, nullptr},
        {"empty record", "", false, nullptr},
        {"no record", "<none>", false, nullptr},
        {"no archive", "<notzip>", false, "Open Zip Failed:"},
    };
    for (const Case& c : cases) {
        LogCapture::Clear();
        g_szCurVersion = "1.03.1224";
        ASSERT_TRUE(WriteCurVersion("1.03.1224"));
        fs::remove_all(m_temp / "pkg");
        fs::create_directories(m_temp / "Game/patch");
        const std::string package = m_temp / "Game/patch/pc.upd";
        if (c.record == "<notzip>") {
            m_temp.Write("Game/patch/pc.upd", "not a zip archive");
        } else {
            if (c.record != "<none>") m_temp.Write("pkg/pc/versionupdate.txt", c.record);
            m_temp.Write("pkg/pc/help/h.txt", "help");
            fs::remove(package);
            ASSERT_EQ(RunCommand("cd " + ShellQuote(m_temp / "pkg") + " && zip -qr " + ShellQuote(package) + " pc")
                          .status, 0);
        }
        EXPECT_EQ(ApplyPackage("pc"), c.applies) << c.what;
        EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), c.applies ? "1.03.1225" : "1.03.1224") << c.what;
        EXPECT_FALSE(m_temp.Exists("Game/temp")) << c.what;
        if (c.log) {
            EXPECT_TRUE(LogCapture::Contains(c.log)) << c.what;
        }
        if (c.record == "<notzip>") {
            EXPECT_FALSE(m_temp.Exists("Game/patch/pc.upd")) << "a broken package is deleted";
        }
        fs::remove_all(m_temp / "Game/help");
    }
    EXPECT_FALSE(ApplyPackage("missing"));
    EXPECT_TRUE(LogCapture::Contains("Open failed :" + Root() + "patch\\missing.upd"));
}

TEST_F(PatchApply, LauncherIsTakenOutOnlyAboveTheSelfUpdateVersion) {
    m_temp.Write("srcL/bin/Brackwind.exe", "new launcher");
    m_temp.Write("srcL/bin/z_after.txt", "listed after the launcher");
    m_temp.Write("Game/bin/Brackwind.exe", "running launcher");
    m_temp.Write("Game/bin/curver.cfg", "1.10.0058");
    Init();

    // Up to 1.10.0059 the packaged launcher is skipped and the rest of bin\ is copied.
    MakePackage("old", "1.10.0058", "1.10.0059", "srcL");
    g_bSelfUpdate = false;
    ASSERT_TRUE(ApplyPackage("old"));
    EXPECT_EQ(m_temp.Read("Game/bin/Brackwind.exe"), "running launcher");
    EXPECT_EQ(m_temp.Read("Game/bin/z_after.txt"), "listed after the launcher");
    EXPECT_FALSE(m_temp.Exists("Game/bin/BrackwindNew.exe"));
    EXPECT_FALSE(g_bSelfUpdate);
    EXPECT_EQ(g_szCurVersion, "1.10.0059");

    // Above it the launcher goes to BrackwindNew.exe (executable) and the version waits for the hand-over.
    MakePackage("new", "1.10.0059", "1.10.0060", "srcL");
    ASSERT_TRUE(ApplyPackage("new"));
    EXPECT_EQ(m_temp.Read("Game/bin/BrackwindNew.exe"), "new launcher");
    EXPECT_EQ(fs::status(m_temp / "Game/bin/BrackwindNew.exe").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(m_temp.Read("Game/bin/Brackwind.exe"), "running launcher");
    EXPECT_TRUE(g_bSelfUpdate);
    EXPECT_EQ(g_szPendingVersion, "1.10.0060");
    EXPECT_EQ(g_szCurVersion, "1.10.0059");
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.10.0059");

    // Without a launcher the flag is cleared and the version recorded at once.
    MakePackage("plain", "1.10.0059", "1.10.0061");
    ASSERT_TRUE(ApplyPackage("plain"));
    EXPECT_FALSE(g_bSelfUpdate);
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.10.0061");
}

TEST_F(PatchApply, FailedCopiesAndUnplacedPackContentFailTheApply) {
    // A file of the package whose installed counterpart cannot be replaced (a folder stands there).
    m_temp.Write("srcF/help/a.txt", "a");
    fs::create_directories(m_temp / "Game/help/a.txt");
    Init();
    MakePackage("f", "1.03.1224", "1.03.1225", "srcF");
    EXPECT_FALSE(ApplyPackage("f"));
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1224");

    // Pack content with no pack folder in run.cfg.
    StopUpdater();
    ResetUpdaterFlags();
    fs::remove(m_temp / "Game/bin/run.cfg");
    fs::remove_all(m_temp / "Game/help");
    Init();
    m_temp.Write("srcP/art/a.txt", "a");
    MakePackage("p", "1.03.1224", "1.03.1225", "srcP");
    EXPECT_FALSE(ApplyPackage("p"));
    EXPECT_TRUE(LogCapture::Contains("run.cfg names no pack folders"));
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1224");
}

TEST_F(PatchApply, PackWithoutContentGetsAFolderEntryAndReadOnlyPacksAreWritten) {
    Init();
    m_temp.Write("Game/base/art.dat", "");
    fs::remove(m_temp / "Game/base/art.dat");
    MakePackage("e", "1.03.1224", "1.03.1225");
    ASSERT_TRUE(ApplyPackage("e"));
    EXPECT_EQ(PackEntries(), std::vector<std::string>{"stor art"});
    chmod(Pack().c_str(), 0444);
    MakePackage("e2", "1.03.1225", "1.03.1226");
    ASSERT_TRUE(ApplyPackage("e2"));
    EXPECT_EQ(PackEntries(), std::vector<std::string>{"stor art"});  // the folder entry is there already
    EXPECT_NE(fs::status(Pack()).permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(PatchApply, AppendPastThePackLimitsIsRefused) {
    Init();
    // A pack a few entries below the reader's 65,535, made by Python's zipfile.
    ASSERT_EQ(RunCommand("python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                         "[z.writestr('art/%d' % i, '') for i in range(65532)]\nz.close()\" " +
                         ShellQuote(Pack()))
                  .status,
              0);
    const std::string before = m_temp.Read("Game/base/art.dat");
    m_temp.Write("Game/base/art/1.txt", "1");
    m_temp.Write("Game/base/art/2.txt", "2");
    m_temp.Write("Game/base/art/3.txt", "3");
    EXPECT_EQ(AppendFolderToPack(Pack(), Root() + "base\\art\\"), PackAppendResult::kCannotAdd);
    EXPECT_TRUE(LogCapture::Contains("would pass the pack limits"));
    EXPECT_TRUE(m_temp.Read("Game/base/art.dat") == before);
    fs::remove(m_temp / "Game/base/art/3.txt");
    EXPECT_EQ(AppendFolderToPack(Pack(), Root() + "base\\art\\"), PackAppendResult::kOk);  // 65,535 exactly
    EXPECT_EQ(RunCommand("unzip -tq " + ShellQuote(Pack()) + " >/dev/null 2>&1").status, 0);
}

// A real full disk: the installation on a 1 MiB tmpfs (mounted where the test runs as root).
TEST_F(PatchApply, FullDiskDuringAnAppendLeavesThePackAsItWas) {
    const std::string game = m_temp / "Game";
    SmallTmpfs tmpfs(game, "1m");
    if (!tmpfs.mounted) GTEST_SKIP() << tmpfs.why;
    m_temp.Write("Game/bin/run.cfg", "pathcount 1\r\npath1 base/art\r\n");
    Init();
    m_temp.Write("Game/base/art/old.txt", "old entry");
    ASSERT_EQ(AppendFolderToPack(Pack(), Root() + "base\\art\\"), PackAppendResult::kOk);
    fs::remove(m_temp / "Game/base/art/old.txt");
    const std::string before = m_temp.Read("Game/base/art.dat");

    // 300 KB of pack content against about 900 KB free: the space check lets it through, then the disk fills.
    m_temp.Write("Game/base/art/new.bin", std::string(300 * 1024, 'n'));
    m_temp.Write("Game/ballast", "");
    {
        FILE* ballast = fopen((m_temp / "Game/ballast").c_str(), "wb");
        ASSERT_NE(ballast, nullptr);
        std::string block(4096, 'b');
        uint64_t total = 0;
        uint64_t free = 0;
        while (lplat::GetDiskSpaceKB(game, total, free) >= 0 && free > 200 &&
               fwrite(block.data(), 1, block.size(), ballast) == block.size()) {
            fflush(ballast);
        }
        fclose(ballast);
    }
    EXPECT_EQ(AppendFolderToPack(Pack(), Root() + "base\\art\\", false), PackAppendResult::kCannotAdd);
    EXPECT_TRUE(m_temp.Read("Game/base/art.dat") == before);
    // With the space check the same append is refused before anything is written.
    EXPECT_EQ(AppendFolderToPack(Pack(), Root() + "base\\art\\"), PackAppendResult::kCannotAdd);
    EXPECT_TRUE(LogCapture::Contains("Not enough space to append"));
    EXPECT_TRUE(m_temp.Read("Game/base/art.dat") == before);

    // A whole package on the full disk: the version stays and the pack still mounts.
    fs::remove(m_temp / "Game/base/art/new.bin");
    m_temp.Write("srcB/art/new.bin", std::string(400 * 1024, 'n'));  // unpacked, copied, then appended
    fs::remove(m_temp / "Game/ballast");
    MakePackage("big", "1.03.1224", "1.03.1225", "srcB");
    EXPECT_FALSE(ApplyPackage("big"));
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1224");
    ASSERT_TRUE(FileSystem().AddSearchPath((Root() + "base\\art").c_str(), "FULLDISK", 1));
    EXPECT_EQ(LoadThroughEngine("old.txt", "FULLDISK"), "old entry");
    FileSystem().RemoveSearchPath((Root() + "base\\art").c_str(), "FULLDISK");
    StopUpdater();
}

}  // namespace
