// CZipWriter: archives checked by unzip -t, zipinfo and Python's zipfile, and read back by CZipReader.
#include "launcher/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <ctime>
#include <filesystem>

#include "launcher/platform_files.h"
#include "launcher/zip_reader.h"
#include "temp_folder.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Used here with the subcommands list, read and test. A list line starts with the entry name, the
// compression method (0 stored, 8 deflated) and the DOS attributes in hex, parted by bars.
const std::string kZipTool = std::string("python3 ") + ORIBANE_SOURCE_DIR + "/launcher/tests/zip_tool.py";

// Each entry gives one line with a newline at its end, in archive order. The tests rely on this:
// position 0 is the first entry, and "\n" before a name ties the search to the start of a later
// line.
std::string List(const std::string& archive) {
    CommandResult r = RunCommand(kZipTool + " list " + ShellQuote(archive));
    EXPECT_EQ(r.status, 0);
    return r.output;
}

// The text the list shows for a file time. DOS times count in steps of two seconds, so the lowest
// bit is cleared: 1600000001 becomes 1600000000, 2020-09-13 20:26:40 in Shanghai. It uses the time
// zone in force, so call it under the zone the archive was written in.
std::string LocalDosText(int64_t seconds) {
    time_t t = time_t(seconds & ~int64_t(1));
    struct tm local;
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

void SetTime(const std::string& path, int64_t seconds) {
    struct utimbuf times = {time_t(seconds), time_t(seconds)};
    utime(path.c_str(), &times);
}

// The game's pack layout: base\art.dat holds the work folder base\art\ with its content.
TEST(ZipWriter, PackOfAWorkFolderAsTheToolsSeeIt) {
    ScopedTimeZone tz("Asia/Shanghai");
    TempFolder temp;
    temp.Write("base/art/maps/a.bin", "map a");
    temp.Write("base/art/b.txt", "bee");
    temp.Write("base/art/.skipped", "dot names stay out");
    fs::create_symlink(temp / "base/art/b.txt", temp / "base/art/link.txt");
    // An odd second, so that the rounding down to an even one shows in the listing and after
    // reading back.
    SetTime(temp / "base/art/maps/a.bin", 1600000001);
    SetTime(temp / "base/art/b.txt", 1500000000);

    const std::string pack = temp / "base/art.dat";
    // With nullptr the base folder follows from the archive's path; the last argument false starts
    // a new archive, true adds to one. The pack lies beside base/art, not in it, so it cannot take
    // itself in.
    CZipWriter writer(pack.c_str(), nullptr, false);
    ASSERT_TRUE(writer.IsOpen());
    // The base folder is the pack's own folder, so the names start at "art".
    ASSERT_TRUE(writer.AddFolder((temp / "base\\art\\").c_str(), false, false));
    uint32_t files = 0, folders = 0;
    uint64_t bytes = 0;
    writer.GetStats(files, folders, bytes);
    // Two files (a.bin and b.txt), two folders (art itself and maps) and 5 + 3 bytes. The dot name
    // and the link do not count.
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(folders, 2u);
    EXPECT_EQ(bytes, 8u);
    ASSERT_TRUE(writer.Close());

    // Names with backslashes, stored, DOS attributes, local DOS times; folders first in listing order.
    std::string listing = List(pack);
    std::vector<std::string> lines;
    // Splits at each newline; text after the last one would be dropped, but every line of the
    // listing ends with one.
    for (size_t at = 0, nl; (nl = listing.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(listing.substr(at, nl - at));
    }
    ASSERT_EQ(lines.size(), 4u) << listing;
    // Folders are compared only up to their attributes, because their times are whatever the file
    // system gave them when the files were written.
    EXPECT_EQ(lines[0].substr(0, 9), "art|0|10|");
    EXPECT_EQ(lines[1], "art\\b.txt|0|20|" + LocalDosText(1500000000) + "|0");
    EXPECT_EQ(lines[2].substr(0, 14), "art\\maps|0|10|");
    EXPECT_EQ(lines[3], "art\\maps\\a.bin|0|20|" + LocalDosText(1600000001) + "|0");

    CommandResult test = RunCommand("unzip -t " + ShellQuote(pack));
    EXPECT_EQ(test.status, 0) << test.output;
    CommandResult info = RunCommand("zipinfo -v " + ShellQuote(pack));
    // These searches include zipinfo's column spacing, so they match only its exact layout.
    EXPECT_NE(info.output.find("compression method:                             none (stored)"), std::string::npos);
    EXPECT_NE(info.output.find("MS-DOS, OS/2 or NT FAT"), std::string::npos);
    EXPECT_NE(info.output.find("MS-DOS file attributes (10 hex):                dir"), std::string::npos);
    EXPECT_NE(info.output.find("MS-DOS file attributes (20 hex):                arc"), std::string::npos);
    EXPECT_NE(info.output.find("  art\\maps\\a.bin"), std::string::npos);
    // No extra fields: every "length of extra field" line says 0 bytes.
    const std::string zero = "length of extra field:                          0 bytes";
    // Both counts are needed: the 4 shows that each entry was seen, since zeros == lengths alone
    // would also hold if the text were missing.
    size_t lengths = 0, zeros = 0;
    for (size_t at = 0; (at = info.output.find("length of extra field:", at)) != std::string::npos; ++at) {
        ++lengths;
        zeros += info.output.compare(at, zero.size(), zero) == 0;
    }
    EXPECT_EQ(lengths, 4u);
    EXPECT_EQ(zeros, lengths);

    // Read back: the same tree (links and '.' names aside), times kept.
    ASSERT_TRUE(CZipReader::Unzip(pack.c_str(), (temp / "back").c_str(), false));
    // Only now, after packing, are the two skipped names removed from the source, so that diff
    // compares what the pack was meant to hold.
    fs::remove(temp / "base/art/.skipped");
    fs::remove(temp / "base/art/link.txt");
    CommandResult diff = RunCommand("diff -r " + ShellQuote(temp / "base/art") + " " + ShellQuote(temp / "back/art"));
    EXPECT_EQ(diff.status, 0) << diff.output;
    int64_t seconds = 0;
    ASSERT_TRUE(lplat::GetLastWriteTime(temp / "back/art/maps/a.bin", seconds));
    // 1600000001 came back as the even second below it.
    EXPECT_EQ(seconds, 1600000000);
}

TEST(ZipWriter, AddModeKeepsTheOldEntriesAndCompressedEntriesPassTheTools) {
    TempFolder temp;
    std::string big;
    for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";
    temp.Write("d/big.txt", big);
    const std::string archive = temp / "d/pack.zip";
    {
        // The block ends the first writer before the archive is opened again in add mode.
        CZipWriter writer(archive.c_str(), nullptr, false);
        ASSERT_TRUE(writer.AddFile("big.txt", true, false));  // relative to the base folder
        ASSERT_TRUE(writer.Close());
    }
    // EXPECT_TRUE with == keeps a mismatch from printing all 5000 lines.
    EXPECT_TRUE(RunCommand(kZipTool + " read " + ShellQuote(archive) + " big.txt").output == big);
    {
        // The last argument true keeps what the archive already holds and puts new entries behind
        // it.
        CZipWriter writer(archive.c_str(), nullptr, true);
        ASSERT_TRUE(writer.AddBuffer("in memory", 9, "mem\\note.txt", false));
        ASSERT_TRUE(writer.AddBuffer("dup", 3, "big.txt", false));  // a second entry of the same name
    }  // the destructor closes
    std::string listing = List(archive);
    // The old entry is still first and still deflated; the new one of the same name did not
    // replace it.
    EXPECT_EQ(listing.find("big.txt|8|20|"), 0u) << listing;
    // An entry from memory has no file to take attributes from and is listed with 80 (normal),
    // where files get 20.
    EXPECT_NE(listing.find("\nmem\\note.txt|0|80|"), std::string::npos) << listing;
    EXPECT_EQ(RunCommand(kZipTool + " test " + ShellQuote(archive)).output, "ok\n");
    EXPECT_EQ(RunCommand("unzip -tqq " + ShellQuote(archive)).status, 0);

    // Extracted in archive order: the later duplicate wins.
    ASSERT_TRUE(CZipReader::Unzip(archive.c_str(), (temp / "out").c_str(), false));
    EXPECT_EQ(temp.Read("out/big.txt"), "dup");
    EXPECT_EQ(temp.Read("out/mem/note.txt"), "in memory");
}

TEST(ZipWriter, RefusedSourcesAndNames) {
    TempFolder temp;
    temp.Write("base/in.txt", "in");
    temp.Write("x.txt", "outside");
    // Comparing only the first letters of the path would take basement for a part of base; the
    // check must respect the end of a folder name.
    temp.Write("basement/y.txt", "a folder whose name starts like the base folder");
    fs::create_symlink(temp / "x.txt", temp / "base/link.txt");
    const std::string archive = temp / "base/p.zip";
    CZipWriter writer(archive.c_str(), nullptr, false);
    ASSERT_TRUE(writer.IsOpen());
    // Relative names start at the base folder, so this one leads out of it. Each refusal here
    // leaves the writer usable: later calls still succeed, and the final listing shows no trace of
    // the refused ones.
    EXPECT_FALSE(writer.AddFile("..\\x.txt", false, false));
    EXPECT_TRUE(writer.AddFile("..\\x.txt", false, true));  // flat: named x.txt
    EXPECT_FALSE(writer.AddFile((temp / "x.txt").c_str(), false, false));  // outside the base folder
    EXPECT_FALSE(writer.AddFile((temp / "basement/y.txt").c_str(), false, false));
    EXPECT_FALSE(writer.AddFile("sub\\..\\..\\x.txt", false, false));
    // The link lies inside the base folder but points outside; it is refused, not followed.
    EXPECT_FALSE(writer.AddFile("link.txt", false, false));
    EXPECT_FALSE(writer.AddFile("missing.txt", false, false));
    // A drive letter is refused in the entry's folder as well as in its name.
    EXPECT_FALSE(writer.AddFileAs("in.txt", "c:\\games", false));
    EXPECT_FALSE(writer.AddBuffer("x", 1, "c:x", false));
    EXPECT_FALSE(writer.AddBuffer("x", 1, "   ", false));

    // A file another process holds open for writing is not added, and no entry is started.
    const bool leases = LeasesWork(temp / "base/in.txt");
    // The child writes one byte once it has tried to open the file, and the parent's read blocks
    // until then, so AddFile cannot run too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int w = open((temp / "base/in.txt").c_str(), O_WRONLY | O_APPEND);
        char c = w >= 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        // Keeps the file open until the parent kills the child. _exit would leave without running
        // the test program's own exit code a second time.
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    if (leases) {
        EXPECT_FALSE(writer.AddFile("in.txt", false, false));
    }
    kill(child, SIGKILL);
    // Once the child is gone its descriptor is closed, so the same file can be added below.
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_TRUE(writer.AddFile(".\\in.txt", false, false));
    ASSERT_TRUE(writer.Close());
    std::string listing = List(archive);
    EXPECT_EQ(listing.find("x.txt|"), 0u) << listing;
    EXPECT_NE(listing.find("\nin.txt|"), std::string::npos) << listing;
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2);
    EXPECT_FALSE(writer.AddFile("in.txt", false, false));  // closed
}

TEST(ZipWriter, AddFileAsKeepsReadOnlyAndTheStaticHelpers) {
    TempFolder temp;
    temp.Write("f/ro.cfg", "read only");
    chmod((temp / "f/ro.cfg").c_str(), 0444);
    const std::string archive = temp / "as.zip";
    {
        CZipWriter writer(archive.c_str(), "", false);
        ASSERT_TRUE(writer.AddFileAs((temp / "f/ro.cfg").c_str(), "cfg\\", false));
        ASSERT_TRUE(writer.AddFile((temp / "f/ro.cfg").c_str(), false, true));
        ASSERT_TRUE(writer.Close());
    }
    std::string listing = List(archive);
    // 21 is the archive bit 20 plus the read-only bit 01. AddFile stores the same file with 20, so
    // only AddFileAs carries the read-only state.
    EXPECT_EQ(listing.find("cfg\\ro.cfg|0|21|"), 0u) << listing;
    EXPECT_NE(listing.find("\nro.cfg|0|20|"), std::string::npos) << listing;
    ASSERT_TRUE(CZipReader::Unzip(archive.c_str(), (temp / "out").c_str(), false));
    struct stat st;
    ASSERT_EQ(stat((temp / "out/cfg/ro.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);  // mode bits: CI runs as root, which ignores them

    temp.Write("one/data.bin", "single");
    // The archive goes beside the file with its extension replaced, data.bin to data.zip. The
    // argument true asks for deflate, hence the 8 below.
    ASSERT_TRUE(CZipWriter::ZipFile((temp / "one/data.bin").c_str(), true));
    EXPECT_EQ(List(temp / "one/data.zip").substr(0, 11), "data.bin|8|");
    temp.Write("tree/a.txt", "a");
    temp.Write("tree/s/b.txt", "b");
    // Writes tree.zip beside the folder. The names start inside it, a.txt and not tree\a.txt,
    // unlike the AddFolder call above, which kept art in front.
    ASSERT_TRUE(CZipWriter::ZipFolder((temp / "tree").c_str(), false, false));
    listing = List(temp / "tree.zip");
    EXPECT_EQ(listing.find("a.txt|"), 0u) << listing;
    EXPECT_NE(listing.find("\ns|0|10|"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\ns\\b.txt|"), std::string::npos) << listing;
}

}  // namespace
