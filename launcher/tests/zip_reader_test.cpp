// CZipReader against archives that Info-ZIP zip, Python's zipfile and bsdtar make, and against hostile archives.
#include "launcher/zip_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>

#include "launcher/platform_files.h"
#include "platform/codepage.h"
#include "temp_folder.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Prefix of every zip_tool.py command here: each use adds a space, a subcommand (make, hostile or
// raw) and its arguments, with paths through ShellQuote.
const std::string kZipTool = std::string("python3 ") + ORIBANE_SOURCE_DIR + "/launcher/tests/zip_tool.py";

// One file of the source tree. The bytes are a C string, written and measured up to the first NUL,
// so the content must not hold a NUL byte.
struct SourceFile {
    const char* path;
    const char* bytes;
    int64_t mtime;  // even seconds: DOS times have two-second steps
    bool readOnly;
};
// EntryInfoAndNavigation uses kTree[1] as maps/a.bin, so the order matters. The space after \x03
// ends the hex escape; that file has 3 + 9 = 12 bytes. The entries cover a file at the top, one
// and two folder levels, and a read-only file.
const SourceFile kTree[] = {
    {"readme.txt", "read me\n", 1600000000, false},
    {"maps/a.bin", "\x01\x02\x03 map data", 1500000002, false},
    {"maps/deep/b.txt", "deeper", 1400000004, false},
    {"locked.cfg", "read only", 1300000006, true},
};

// Writes kTree under root. The time is set after the content, because writing would move it to
// now, and the write bits go last, because a read-only file could not be written by a normal user.
void MakeTree(const TempFolder& temp, const std::string& root) {
    for (const SourceFile& f : kTree) {
        temp.Write(root + "/" + f.path, f.bytes);
        std::string path = temp / (root + "/" + f.path);
        struct utimbuf times = {time_t(f.mtime), time_t(f.mtime)};
        utime(path.c_str(), &times);
        if (f.readOnly) chmod(path.c_str(), 0444);
    }
}

// The extracted tree equals the source: bytes (diff -r), times and read-only bits.
void ExpectSameTree(const TempFolder& temp, const std::string& root, const std::string& out, const char* what) {
    // diff -r also reports names found on one side only, so a file the reader added or left out
    // fails here as well as changed bytes.
    CommandResult diff = RunCommand("diff -r " + ShellQuote(temp / root) + " " + ShellQuote(temp / out));
    EXPECT_EQ(diff.status, 0) << what << ": " << diff.output;
    for (const SourceFile& f : kTree) {
        struct stat st;
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes
        // on with its next archive.
        ASSERT_EQ(stat((temp / (out + "/" + f.path)).c_str(), &st), 0) << what << ' ' << f.path;
        EXPECT_EQ(int64_t(st.st_mtim.tv_sec), f.mtime) << what << ' ' << f.path;
        // Read-only means that no write bit is left for anyone: 0444 & 0222 is 0, while 0644 &
        // 0222 is 0200.
        EXPECT_EQ((st.st_mode & 0222) == 0, f.readOnly) << what << ' ' << f.path;
        EXPECT_EQ(st.st_mode & 07111, 0u) << what << ' ' << f.path;  // no execute, setuid, setgid or sticky bit
    }
}

TEST(ZipReader, ArchivesOfThreeToolsExtractWithTimesInTwoTimeZones) {
    // In UTC local time and UTC are equal, so a forgotten conversion would go unnoticed there; in
    // Shanghai it would shift every time by eight hours.
    for (const char* zone : {"Asia/Shanghai", "UTC"}) {
        ScopedTimeZone tz(zone);  // the tools write local DOS times in the zone they inherit
        TempFolder temp;
        MakeTree(temp, "src");
        const std::string src = ShellQuote(temp / "src");
        struct Tool {
            const char* name;
            std::string command;
        };
        // zip and bsdtar run inside src, so ../a.zip and ../c.zip land in the temp folder itself.
        // The -X keeps Unix times out of the Info-ZIP archive, which leaves the reader only the
        // DOS times.
        const Tool tools[] = {
            {"info-zip", "cd " + src + " && zip -q -r -X ../a.zip readme.txt maps locked.cfg"},
            {"python", kZipTool + " make " + ShellQuote(temp / "b.zip") + " " + src},
            {"bsdtar", "cd " + src + " && bsdtar --format zip -cf ../c.zip readme.txt maps locked.cfg"},
        };
        // Same order as tools: the loop pairs the two arrays by index.
        const char* archives[] = {"a.zip", "b.zip", "c.zip"};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(RunCommand(tools[i].command).status, 0) << tools[i].name;
            std::string out = std::string("out-") + tools[i].name;
            // The out folder does not exist yet, so Unzip has to create it. The last argument
            // false keeps the folders of the entry names.
            ASSERT_TRUE(CZipReader::Unzip((temp / archives[i]).c_str(), (temp / out).c_str(), false))
                << tools[i].name << " in " << zone;
            ExpectSameTree(temp, "src", out, tools[i].name);
        }
    }
}

// The archive is read through read-ahead windows of 64 KiB: a directory far larger than one window, entries that end
// just before, at and just after a window's size, one of several windows, and an empty one, stored and deflated, all
// come out as Info-ZIP put them in, also when the walk jumps back and forth.
TEST(ZipReader, ArchivesLargerThanTheReadWindowsExtractWhole) {
    TempFolder temp;
    // A fixed seed gives the same files on every run, so a failure can be repeated.
    std::mt19937 random(51);
    // Takes the generator by reference: each call goes on in the same random sequence, so files of
    // equal size still differ.
    auto bytes = [&random](size_t size) {
        std::string text(size, '\0');
        for (char& c : text) c = char(random() % 7 == 0 ? random() : 'a' + random() % 3);  // some of it compresses
        return text;
    };
    // 100 files in each of 30 folders, for example number 31 in d1/file31.txt. A central directory
    // record has at least 46 bytes, so 3000 of them take at least 138000 bytes, more than two
    // windows of 65536.
    for (int i = 0; i < 3000; ++i) {
        temp.Write("src/d" + std::to_string(i % 30) + "/file" + std::to_string(i) + ".txt", bytes(1 + random() % 300));
    }
    // One byte below, at and above 65536, and 200001 = 3 * 65536 + 3393, which needs a fourth
    // window. The size 0 entry has no data to read at all.
    const size_t sizes[] = {0, 65535, 65536, 65537, 200001};
    for (size_t size : sizes) temp.Write("src/big/" + std::to_string(size) + ".bin", bytes(size));
    const std::string src = ShellQuote(temp / "src");
    for (const char* level : {"-0", "-6"}) {
        SCOPED_TRACE(level);
        // zip adds to an archive that already exists, so the one from the first level is removed
        // and each pass sees entries of its own level only.
        ASSERT_EQ(RunCommand("cd " + src + " && rm -f ../p.zip && zip -q -r " + level + " ../p.zip .").status, 0);
        // Guards the test itself: an archive of a few windows or less would not exercise the
        // refills.
        ASSERT_GT(fs::file_size(temp / "p.zip"), 3 * 65536u);
        const std::string out = std::string("out") + level;
        ASSERT_TRUE(CZipReader::Unzip((temp / "p.zip").c_str(), (temp / out).c_str(), false));
        CommandResult diff = RunCommand("diff -r " + src + " " + ShellQuote(temp / out));
        EXPECT_EQ(diff.status, 0) << diff.output.substr(0, 2000);

        CZipReader reader((temp / "p.zip").c_str());
        const int count = reader.GetFileCount();
        // 30 folders d0 to d29, 3000 small files, the folder big and its 5 files: 3036 entries.
        ASSERT_EQ(count, 30 + 3000 + 1 + int(std::size(sizes)));  // folders and their files
        // With 3036 entries this visits 3035, 0, 1518, 3034 and 1, so the reader must move its
        // windows backwards as well as forwards.
        for (int index : {count - 1, 0, count / 2, count - 2, 1}) {
            ZipFileInfo info;
            ASSERT_TRUE(reader.GetFileInfoAt(index, info));
            ASSERT_TRUE(reader.ExtractFileAt(index, (temp / "again").c_str(), false));
            // A folder entry has no bytes to compare; that its extraction succeeds is all that is
            // checked.
            if (info.folder) continue;
            std::string name = info.name;
            // The reader reports names with backslashes, and the temp folder's paths need forward
            // slashes.
            for (char& c : name) c = c == '\\' ? '/' : c;
            EXPECT_EQ(temp.Read("again/" + name), temp.Read("src/" + name)) << name;
        }
    }
}

TEST(ZipReader, EntryInfoAndNavigation) {
    TempFolder temp;
    MakeTree(temp, "src");
    // locked.cfg is left out, so the indexes and the count below hold for these two arguments
    // only.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(temp / "src") + " && zip -q -r -X ../a.zip readme.txt maps").status, 0);
    CZipReader reader((temp / "a.zip").c_str());
    ASSERT_TRUE(reader.IsOpen());
    // The default folder is the archive's path without its extension, so a.zip gives a folder
    // named a beside it. ExtractAllToDefault below writes there.
    EXPECT_EQ(reader.GetDefaultFolder(), Backslashes(temp / "a"));
    ASSERT_EQ(reader.GetFileCount(), 5);  // readme.txt, maps/, maps/a.bin, maps/deep/, maps/deep/b.txt

    ZipFileInfo info;
    ASSERT_TRUE(reader.GetFileInfoAt(1, info));
    // Folder entries keep their separator at the end of the name, turned into a backslash like the
    // others.
    EXPECT_STREQ(info.name, "maps\\");
    EXPECT_TRUE(info.folder);
    ASSERT_TRUE(reader.GetFileInfoAt(2, info));
    EXPECT_STREQ(info.name, "maps\\a.bin");
    EXPECT_FALSE(info.folder);
    EXPECT_EQ(info.uncompressedSize, std::strlen(kTree[1].bytes));
    // Valid indexes are 0 to 4; one past the end and a negative one are refused.
    EXPECT_FALSE(reader.GotoFile(5));
    EXPECT_FALSE(reader.GotoFile(-1));

    // Extension filters ignore case; the next one follows the current entry.
    ASSERT_TRUE(reader.GotoFirstFile("TXT"));
    ASSERT_TRUE(reader.GetFileInfo(info));
    EXPECT_STREQ(info.name, "readme.txt");
    // Starts after entry 0, passes over the two folders and a.bin, and stops at entry 4. The next
    // call finds nothing more and returns false.
    ASSERT_TRUE(reader.GotoNextFile("txt"));
    ASSERT_TRUE(reader.GetFileInfo(info));
    EXPECT_STREQ(info.name, "maps\\deep\\b.txt");
    EXPECT_FALSE(reader.GotoNextFile("txt"));
    EXPECT_FALSE(reader.GotoFirstFile("exe"));

    // With false the whole stored path must match, whatever the case and the kind of slash; with
    // true the last part of the name is enough. So b.txt fails with false and is found with true.
    EXPECT_TRUE(reader.FindFile("MAPS\\A.BIN", false));
    EXPECT_TRUE(reader.FindFile("maps/deep/b.txt", false));
    EXPECT_FALSE(reader.FindFile("b.txt", false));
    ASSERT_TRUE(reader.FindFile("B.TXT", true));
    ASSERT_TRUE(reader.GetFileInfo(info));
    EXPECT_STREQ(info.name, "maps\\deep\\b.txt");

    // One entry into a folder, with its folders, or flat.
    ASSERT_TRUE(reader.FindFile("maps/a.bin", false));
    // FindFile made maps/a.bin the current entry. Extracting does not move on, so the second call
    // below writes the same entry again, flat.
    ASSERT_TRUE(reader.ExtractCurrent((temp / "one").c_str(), false));
    EXPECT_EQ(temp.Read("one/maps/a.bin"), kTree[1].bytes);
    ASSERT_TRUE(reader.ExtractCurrent((temp / "flat").c_str(), true));
    EXPECT_EQ(temp.Read("flat/a.bin"), kTree[1].bytes);
    ASSERT_TRUE(reader.ExtractAllToDefault(false));
    EXPECT_EQ(temp.Read("a/maps/deep/b.txt"), "deeper");
    EXPECT_TRUE(reader.Close());
    // After Close the object has no entries, and it can be given another archive with Open.
    EXPECT_EQ(reader.GetFileCount(), 0);
    EXPECT_FALSE(reader.Open((temp / "missing.zip").c_str()));
    temp.Write("notzip.zip", "this is no archive");
    EXPECT_FALSE(reader.Open((temp / "notzip.zip").c_str()));
}

// Every name an extraction must refuse; each archive also holds a good entry first, which must not be written either.
TEST(ZipReader, HostileEntryNamesFailTheWholeArchive) {
    // The name is a std::string because one case holds a NUL byte, where a C string would end
    // after the a.
    struct Case {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        {"parent", "../x"},
        {"absolute", "/etc/x"},
        {"drive", "c:\\x"},
        {"drive, forward", "c:/x"},
        {"backslash parent", "a\\..\\..\\x"},
        {"mixed parent", "sub/../../x"},
        {"only parent", ".."},
        {"empty", ""},
        {"NUL", std::string("a\0b", 3)},
        {"fills the name buffer", std::string(259, 'n')},
        {"far too long", std::string(300, 'n')},
    };
    TempFolder archives;
    // The names travel as hex digits, since a command line cannot carry a NUL byte: ".." becomes
    // '2e2e'. The quotes keep the empty name as an argument of its own; without them it would
    // vanish and shift the archives after it.
    std::string names;
    for (const Case& c : cases) {
        names += " '";
        // Unsigned, so that a byte from 0x80 up prints as two digits and not as a sign-extended
        // int cut short by the buffer.
        for (unsigned char ch : c.name) {
            char pair[3];
            snprintf(pair, sizeof pair, "%02x", ch);
            names += pair;
        }
        names += "'";
    }
    ASSERT_EQ(RunCommand(kZipTool + " hostile " + ShellQuote(archives.Path()) + names).status, 0);
    // The tool numbers the archives in the order of the names, so this loop must walk the cases in
    // the same order.
    int n = 0;
    for (const Case& c : cases) {
        // A new folder for each case, so that a file that got out in one case cannot be blamed on
        // the next. Two levels are made, so ../x from root/out would land in root/x, still inside
        // the temp folder.
        TempFolder temp;
        std::string archive = archives / (std::to_string(n++) + ".zip");
        fs::create_directories(temp / "root/out");
        CZipReader reader(archive.c_str());
        // Opening succeeds; the bad name is refused only when something is to be extracted.
        ASSERT_TRUE(reader.IsOpen()) << c.what;
        EXPECT_FALSE(reader.ExtractAll((temp / "root/out").c_str(), false)) << c.what;
        // Flat extraction is refused too, although the last part of most of these names, x, would
        // stay inside the folder.
        EXPECT_FALSE(reader.ExtractAll((temp / "root/out").c_str(), true)) << c.what;
        // Entry 0 is the good one and entry 1 carries the bad name.
        ASSERT_TRUE(reader.GotoFile(1)) << c.what;
        EXPECT_FALSE(reader.ExtractCurrent((temp / "root/out").c_str(), false)) << c.what;
        // Nothing at all was written, inside or outside the folder.
        EXPECT_TRUE(fs::is_empty(temp / "root/out")) << c.what;
        EXPECT_FALSE(temp.Exists("root/x") || temp.Exists("x") || temp.Exists("root/out/x")) << c.what;
    }
    // The longest name that fits (258 bytes) is extracted.
    TempFolder temp;
    // 100 + 1 + 157 = 258 bytes, one less than the shortest name refused for its length above. It
    // is split by a folder because common file systems allow at most 255 bytes in one part.
    const std::string longest = std::string(100, 'd') + "/" + std::string(157, 'n');
    std::string hex;
    for (unsigned char ch : longest) hex += ch == '/' ? "2f" : (ch == 'd' ? "64" : "6e");
    ASSERT_EQ(RunCommand(kZipTool + " raw " + ShellQuote(temp / "ok.zip") + " " + hex).status, 0);
    EXPECT_TRUE(CZipReader::Unzip((temp / "ok.zip").c_str(), temp.Path().c_str(), false));
    EXPECT_TRUE(temp.Exists(longest));
}

TEST(ZipReader, NoLinkNoSetuidAndNoWritingThroughALink) {
    TempFolder temp;
    temp.Write("src/target.txt", "target");
    fs::create_symlink("target.txt", temp / "src/link.txt");
    // Info-ZIP -y stores the link itself (its text), with the Unix link mode.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(temp / "src") + " && zip -q -y ../l.zip link.txt").status, 0);
    ASSERT_TRUE(CZipReader::Unzip((temp / "l.zip").c_str(), (temp / "out").c_str(), false));
    // symlink_status looks at the entry itself and does not follow it, so a link would show as a
    // link here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temp / "out/link.txt")));
    EXPECT_EQ(temp.Read("out/link.txt"), "target.txt");

    // A setuid, executable Unix mode is not applied.
    ASSERT_EQ(RunCommand(kZipTool + " raw " + ShellQuote(temp / "s.zip") + " u:737569642e62696e").status, 0);
    ASSERT_TRUE(CZipReader::Unzip((temp / "s.zip").c_str(), (temp / "out").c_str(), false));
    struct stat st;
    ASSERT_EQ(stat((temp / "out/suid.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A link already at the target's place is not written through.
    temp.Write("victim.txt", "keep");
    fs::create_directory(temp / "out2");
    // The link has the name of the archive's entry, so opening the target in the plain way would
    // follow it and overwrite victim.txt.
    fs::create_symlink(temp / "victim.txt", temp / "out2/suid.bin");
    EXPECT_FALSE(CZipReader::Unzip((temp / "s.zip").c_str(), (temp / "out2").c_str(), false));
    EXPECT_EQ(temp.Read("victim.txt"), "keep");
}

TEST(ZipReader, DamagedDataFailsItsEntry) {
    TempFolder temp;
    temp.Write("src/data.bin", std::string(1000, 'q'));
    // Stored with -0, so the 1000 bytes stand unchanged in the archive and can be found by a
    // search.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(temp / "src") + " && zip -q -0 -X ../d.zip data.bin").status, 0);
    std::string bytes = temp.Read("d.zip");
    size_t at = bytes.find(std::string(1000, 'q'));
    ASSERT_NE(at, std::string::npos);
    // One byte changes and every size stays right, so only the checksum can show the damage.
    bytes[at + 500] = 'Q';
    temp.Write("d.zip", bytes);
    EXPECT_NE(RunCommand("unzip -tqq " + ShellQuote(temp / "d.zip") + " 2>/dev/null").status, 0);  // unzip agrees
    EXPECT_FALSE(CZipReader::Unzip((temp / "d.zip").c_str(), (temp / "out").c_str(), false));
}

TEST(ZipReader, DoubleByteNameWithABackslashTrailByteIsOneFile) {
    TempFolder temp;
    // GBK 0x95 0x5C is one character whose trail byte is '\\'.
    ASSERT_EQ(RunCommand(kZipTool + " raw " + ShellQuote(temp / "g.zip") + " 955c2e747874").status, 0);
    // A split at every 0x5C byte would take 0x95 for a folder and .txt for the file in it; the
    // name must be read character by character.
    ASSERT_TRUE(CZipReader::Unzip((temp / "g.zip").c_str(), (temp / "out").c_str(), false));
    EXPECT_TRUE(temp.Exists("out/" + plat::MbToUtf8("\x95\x5c.txt")));
}

TEST(ZipReader, FileRoutines) {
    TempFolder temp;
    // The space and the backslash at the end are dropped, so the last folder is c. The two names
    // further down have nothing left after that and fail.
    EXPECT_TRUE(CZipReader::CreateFolder((temp / "a\\b\\c \\").c_str()));
    EXPECT_TRUE(lplat::IsDirectory(temp / "a/b/c"));
    EXPECT_FALSE(CZipReader::CreateFolder(""));
    EXPECT_FALSE(CZipReader::CreateFolder("  \\"));
    temp.Write("file", "x");
    // A file already has this name, so no folder can be made there.
    EXPECT_FALSE(CZipReader::CreateFolder((temp / "file").c_str()));
    // Makes the folders in front of the last part. A name without any folder part returns false,
    // as below.
    EXPECT_TRUE(CZipReader::CreateFileFolder((temp / "n\\m\\f.txt").c_str()));
    EXPECT_TRUE(lplat::IsDirectory(temp / "n/m"));
    EXPECT_FALSE(CZipReader::CreateFileFolder("nofolder.txt"));
    {
        // The DOS value holds the date in its upper half: 0x5284 is year 1980 + 41, month 4, day
        // 4. The lower half 0x6000 is hour 12, with no minutes or seconds.
        ScopedTimeZone tz("Asia/Shanghai");
        // 2021-04-04 12:00:00 local = 04:00:00 UTC.
        ASSERT_TRUE(CZipReader::SetFileTimeFromDos((temp / "file").c_str(), 0x52846000));
        int64_t seconds = 0;
        ASSERT_TRUE(lplat::GetLastWriteTime(temp / "file", seconds));
        // Read as UTC, the same DOS time would give 28800 seconds more.
        EXPECT_EQ(seconds, 1617508800);
    }
    CZipReader reader;
    // Creates the folder when it is missing; a path that names a file is refused.
    EXPECT_TRUE(reader.SetDefaultFolder((temp / "def").c_str()));
    EXPECT_TRUE(lplat::IsDirectory(temp / "def"));
    EXPECT_FALSE(reader.SetDefaultFolder((temp / "file").c_str()));
    EXPECT_FALSE(reader.ExtractAll((temp / "x").c_str(), false));  // nothing open
}

}  // namespace
