// The launcher's file services: attributes, DOS times, listings, copies, replacement, exclusive opens, disk space.
#include "launcher/platform_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "platform/codepage.h"
#include "small_tmpfs.h"
#include "temp_folder.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

uint32_t Mode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? uint32_t(st.st_mode & 07777) : 0xFFFFFFFFu;
}

TEST(PlatformFiles, AttributesMapToTheWindowsBits) {
    TempFolder temp;
    temp.Write("f.txt", "x");
    fs::create_directory(temp / "dir");
    fs::create_symlink(temp / "f.txt", temp / "link");
    EXPECT_EQ(lplat::GetAttributes(temp / "f.txt"), lplat::kAttrArchive);
    EXPECT_EQ(lplat::GetAttributes(temp / "DIR"), lplat::kAttrDirectory);  // resolved without case
    EXPECT_EQ(lplat::GetAttributes(temp / "link"), lplat::kAttrReparsePoint);
    EXPECT_EQ(lplat::GetAttributes(temp / "missing"), lplat::kInvalidAttributes);

    chmod((temp / "f.txt").c_str(), 06755);  // setuid and setgid as found on disk
    ASSERT_TRUE(lplat::SetAttributes(temp / "f.txt", lplat::kAttrReadOnly));
    EXPECT_EQ(Mode(temp / "f.txt"), 0555u);  // write bits gone, and never setuid or setgid
    EXPECT_EQ(lplat::GetAttributes(temp / "f.txt"), lplat::kAttrArchive | lplat::kAttrReadOnly);
    ASSERT_TRUE(lplat::SetAttributes(temp / "f.txt", lplat::kAttrNormal));
    EXPECT_EQ(Mode(temp / "f.txt") & 0200, 0200u);
    EXPECT_FALSE(lplat::SetAttributes(temp / "link", lplat::kAttrReadOnly));
    EXPECT_FALSE(lplat::SetAttributes(temp / "missing", lplat::kAttrNormal));
}

TEST(PlatformFiles, FileModesTable) {
    struct Case {
        const char* path;
        bool readOnly;
        uint32_t mode;
    };
    const Case cases[] = {
        {"\\game\\bin\\Brackwind.exe", false, 0755},  {"\\game\\BIN\\oribane.EXE", false, 0755},
        {"/game/bin/BrackwindNew.exe", true, 0555},   {"\\game\\temp\\Brackwind.exe", false, 0644},
        {"\\game\\bin\\readme.txt", false, 0644},     {"\\game\\bin\\readme.txt", true, 0444},
        {"Oribane.exe", false, 0644},
    };
    for (const Case& c : cases) EXPECT_EQ(lplat::FileModeFor(c.path, c.readOnly), c.mode) << c.path;
}

TEST(PlatformFiles, DosTimesRoundTripInTwoTimeZones) {
    // 2021-03-04 05:06:08 UTC.
    const int64_t utc = 1614834368;
    {
        ScopedTimeZone zone("UTC");
        uint32_t dos = lplat::DosFromTime(utc);
        EXPECT_EQ(dos, uint32_t((41 << 25) | (3 << 21) | (4 << 16) | (5 << 11) | (6 << 5) | 4));
        int64_t back = 0;
        ASSERT_TRUE(lplat::TimeFromDos(dos, back));
        EXPECT_EQ(back, utc);
        EXPECT_EQ(lplat::DosFromTime(utc + 1), dos);  // two-second steps
    }
    {
        ScopedTimeZone zone("Asia/Shanghai");  // UTC+8: the same instant is 13:06:08 local
        uint32_t dos = lplat::DosFromTime(utc);
        EXPECT_EQ((dos >> 11) & 0x1F, 13u);
        int64_t back = 0;
        ASSERT_TRUE(lplat::TimeFromDos(dos, back));
        EXPECT_EQ(back, utc);
    }
    int64_t ignored = 0;
    EXPECT_FALSE(lplat::TimeFromDos(0, ignored));  // month 0, day 0
    EXPECT_EQ(lplat::DosFromTime(0), 0u);          // 1970 is before DOS time
}

TEST(PlatformFiles, LastWriteTimeIsSetWithoutFollowingLinks) {
    TempFolder temp;
    temp.Write("f", "x");
    fs::create_symlink(temp / "f", temp / "link");
    ASSERT_TRUE(lplat::SetLastWriteTime(temp / "f", 1000000000));
    int64_t seconds = 0;
    ASSERT_TRUE(lplat::GetLastWriteTime(temp / "f", seconds));
    EXPECT_EQ(seconds, 1000000000);
    ASSERT_TRUE(lplat::SetLastWriteTime(temp / "link", 1200000000));
    ASSERT_TRUE(lplat::GetLastWriteTime(temp / "f", seconds));
    EXPECT_EQ(seconds, 1000000000);  // the target is untouched
}

TEST(PlatformFiles, ListingIsSortedAsWindowsListsAndShowsLinks) {
    TempFolder temp;
    for (const char* name : {"b.txt", "A.txt", "_x", "c.dat", "Z", "ro.txt"}) temp.Write(std::string("l/") + name, "x");
    temp.Write("l/sub/inner", "y");
    chmod((temp / "l/ro.txt").c_str(), 0444);
    fs::create_directory_symlink(temp.Path(), temp / "l/loop");
    fs::create_symlink(temp / "l/b.txt", temp / "l/flink");
    fs::create_symlink("missing", temp / "l/dangling");
    const std::string gbkLink = "\xD6\xD0.lnk";  // a double-byte name
    fs::create_symlink(temp / "l/c.dat", temp / ("l/" + plat::MbToUtf8(gbkLink)));
    std::vector<lplat::FolderEntry> entries;
    ASSERT_TRUE(lplat::ListFolder(temp / "l", "*.*", entries));
    std::string names;
    for (const auto& e : entries) names += e.name + (e.IsLink() ? "@" : "") + ";";
    EXPECT_EQ(names, "A.txt;b.txt;c.dat;dangling@;flink@;loop@;ro.txt;sub;Z;_x;" + gbkLink + "@;");
    // Each entry as lstat tells it: attributes, size and time.
    for (const auto& e : entries) {
        struct stat st;
        ASSERT_EQ(lstat((temp / ("l/" + plat::MbToUtf8(e.name))).c_str(), &st), 0) << e.name;
        const uint32_t attrs = S_ISLNK(st.st_mode)  ? lplat::kAttrReparsePoint
                               : S_ISDIR(st.st_mode) ? lplat::kAttrDirectory
                                                     : lplat::kAttrArchive | ((st.st_mode & S_IWUSR) ? 0 : 1);
        EXPECT_EQ(e.attrs, attrs) << e.name;
        EXPECT_EQ(e.size, S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0) << e.name;
        EXPECT_EQ(e.mtime, int64_t(st.st_mtim.tv_sec)) << e.name;
    }
    ASSERT_TRUE(lplat::ListFolder(temp / "l\\", "*.TXT", entries));
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_FALSE(lplat::ListFolder(temp / "none", "", entries));
}

TEST(PlatformFiles, CopyKeepsTimeAndReadOnlyAndRefusesLinks) {
    TempFolder temp;
    temp.Write("src.bin", std::string(100000, 's'));
    chmod((temp / "src.bin").c_str(), 0444);
    ASSERT_TRUE(lplat::SetLastWriteTime(temp / "src.bin", 1300000000));
    ASSERT_TRUE(lplat::CopyFileKeepTime(temp / "src.bin", temp / "dst.bin"));
    EXPECT_EQ(temp.Read("dst.bin"), temp.Read("src.bin"));
    EXPECT_EQ(Mode(temp / "dst.bin"), 0444u);
    int64_t seconds = 0;
    ASSERT_TRUE(lplat::GetLastWriteTime(temp / "dst.bin", seconds));
    EXPECT_EQ(seconds, 1300000000);
    // A read-only target is not overwritten (as on Windows), nor a link, nor from a link.
    EXPECT_FALSE(lplat::CopyFileKeepTime(temp / "src.bin", temp / "dst.bin"));
    temp.Write("victim", "keep");
    fs::create_symlink(temp / "victim", temp / "lnk");
    EXPECT_FALSE(lplat::CopyFileKeepTime(temp / "src.bin", temp / "lnk"));
    EXPECT_FALSE(lplat::CopyFileKeepTime(temp / "lnk", temp / "new"));
    EXPECT_EQ(temp.Read("victim"), "keep");
    // Programs copied into a bin folder can be run.
    fs::create_directory(temp / "bin");
    chmod((temp / "src.bin").c_str(), 0644);
    ASSERT_TRUE(lplat::CopyFileKeepTime(temp / "src.bin", temp / "bin/Oribane.exe"));
    EXPECT_EQ(Mode(temp / "bin/Oribane.exe"), 0755u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp / "bin"), fs::directory_iterator()), 1);
}

TEST(PlatformFiles, ReplaceFileDurablePutsTheNewFileInPlace) {
    TempFolder temp;
    temp.Write("curver.cfg", "old");
    temp.Write("curver.cfg.new", "1.03.1225");
    ASSERT_TRUE(lplat::ReplaceFileDurable(temp / "curver.cfg.new", temp / "CURVER.CFG"));
    EXPECT_EQ(temp.Read("curver.cfg"), "1.03.1225");
    EXPECT_FALSE(temp.Exists("curver.cfg.new"));
    EXPECT_FALSE(lplat::ReplaceFileDurable(temp / "missing", temp / "curver.cfg"));
}

TEST(PlatformFiles, ExclusiveOpenIsRefusedWhileAnotherHoldsTheFileForWriting) {
    TempFolder temp;
    temp.Write("held.bin", "data");
    if (!LeasesWork(temp / "held.bin")) GTEST_SKIP() << "no read leases on this file system";
    int fd = lplat::OpenReadExclusive(temp / "held.bin");
    ASSERT_GE(fd, 0);
    close(fd);
    // Another process holds it open for writing; it says so through a pipe.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int w = open((temp / "held.bin").c_str(), O_WRONLY | O_APPEND);
        char c = w >= 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(lplat::OpenReadExclusive(temp / "held.bin"), -1);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    fd = lplat::OpenReadExclusive(temp / "held.bin");
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

TEST(PlatformFiles, DiskSpaceAgreesWithStatvfsAndDf) {
    TempFolder temp;
    uint64_t total = 0;
    uint64_t free = 0;
    // df -k reports the same file system: total in 1K blocks, "Available" = f_bavail.
    auto runDf = [&](unsigned long long& dfTotal, unsigned long long& dfAvail) {
        CommandResult df = RunCommand("df -k --output=size,avail " + ShellQuote(temp.Path()) + " | tail -1");
        return df.status == 0 && sscanf(df.output.c_str(), "%llu %llu", &dfTotal, &dfAvail) == 2;
    };
    // Other programs share the disk and may reserve or free a gigabyte at any moment, so the figure is read between
    // two runs of df and must lie within what df saw then (give or take a little); a moment of steady disk comes
    // within a few tries, while a figure of another kind or unit misses every time.
    bool bracketed = false;
    unsigned long long dfTotal = 0, dfAvailBefore = 0, dfAvailAfter = 0;
    for (int attempt = 0; attempt < 20 && !bracketed; ++attempt) {
        ASSERT_TRUE(runDf(dfTotal, dfAvailBefore));
        int64_t result = lplat::GetDiskSpaceKB(temp.Path(), total, free);
        ASSERT_GE(result, 0);
        EXPECT_EQ(uint64_t(result), free);
        ASSERT_TRUE(runDf(dfTotal, dfAvailAfter));
        EXPECT_EQ(total, dfTotal);
        const double low = double(std::min(dfAvailBefore, dfAvailAfter)) - 16.0 * 1024;
        const double high = double(std::max(dfAvailBefore, dfAvailAfter)) + 16.0 * 1024;
        bracketed = double(free) >= low && double(free) <= high;
    }
    EXPECT_TRUE(bracketed) << "free " << free << " KB, df " << dfAvailBefore << " then " << dfAvailAfter;
    uint64_t untouched = 77;
    EXPECT_EQ(lplat::GetDiskSpaceKB(temp / "no/such/folder", untouched, untouched), -1);
    EXPECT_EQ(untouched, 77u);
}

// A real 1 MiB file system (tmpfs, mounted where the test may, as root): the figures follow what is written.
TEST(PlatformFiles, DiskSpaceOnASmallTmpfs) {
    TempFolder temp;
    const std::string mountPoint = temp / "small";
    fs::create_directory(mountPoint);
    SmallTmpfs tmpfs(mountPoint, "1m");
    if (!tmpfs.mounted) GTEST_SKIP() << tmpfs.why;
    uint64_t total = 0;
    uint64_t free = 0;
    EXPECT_EQ(lplat::GetDiskSpaceKB(mountPoint, total, free), 1024);
    EXPECT_EQ(total, 1024u);
    temp.Write("small/half.bin", std::string(512 * 1024, 'h'));
    EXPECT_EQ(lplat::GetDiskSpaceKB(mountPoint + "/half.bin", total, free), 512);
    CommandResult df = RunCommand("df -k --output=avail " + ShellQuote(mountPoint) + " | tail -1");
    EXPECT_EQ(std::stoull(df.output), free);
}

}  // namespace
