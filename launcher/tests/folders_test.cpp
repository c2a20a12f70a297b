// Folder creation, recursive delete and copy, checked against diff -r.
#include "launcher/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "launcher/platform_files.h"
#include "temp_folder.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// A small tree: files at the top and two levels of sub-folders, a read-only file and a name beginning with '.'.
void MakeTree(const TempFolder& temp, const std::string& root) {
    temp.Write(root + "/a.txt", "top a");
    temp.Write(root + "/b.dat", "top b");
    temp.Write(root + "/sub/c.txt", "sub c");
    temp.Write(root + "/sub/deep/d.bin", std::string(70000, 'd'));
    temp.Write(root + "/other/e.txt", "other e");
    temp.Write(root + "/ro.txt", "read only");
    chmod((temp / (root + "/ro.txt")).c_str(), 0444);
    temp.Write(root + "/.hidden", "left alone");
}

std::string Names(const std::string& folder) {
    std::string out;
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) out += n + ";";
    return out;
}

TEST(Folders, MakeFolderPathCreatesEveryMissingFolder) {
    TempFolder temp;
    EXPECT_TRUE(MakeFolderPath(temp / "x\\y\\z\\"));
    EXPECT_TRUE(lplat::IsDirectory(temp / "x/y/z"));
    EXPECT_TRUE(MakeFolderPath(temp / "x/y/z"));  // already there
    EXPECT_TRUE(MakeFolderPath(temp / "X\\Y\\new"));  // resolved without case
    EXPECT_TRUE(lplat::IsDirectory(temp / "x/y/new"));
    temp.Write("file", "f");
    EXPECT_FALSE(MakeFolderPath(temp / "file\\below"));
    EXPECT_FALSE(MakeFolderPath(temp / "file"));
}

TEST(Folders, CopyFolderGivesAnEqualTree) {
    TempFolder temp;
    MakeTree(temp, "src");
    ASSERT_TRUE(CopyFolder(temp / "src", temp / "out\\copy", true, "", nullptr, true));
    // The names beginning with '.' are not copied; everything else is the same, bytes and all.
    fs::remove(temp / "src/.hidden");
    CommandResult diff = RunCommand("diff -r " + ShellQuote(temp / "src") + " " + ShellQuote(temp / "out/copy"));
    EXPECT_EQ(diff.status, 0) << diff.output;
    struct stat a, b;
    ASSERT_EQ(stat((temp / "src/sub/c.txt").c_str(), &a), 0);
    ASSERT_EQ(stat((temp / "out/copy/sub/c.txt").c_str(), &b), 0);
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
    EXPECT_EQ(lplat::GetAttributes(temp / "out/copy/ro.txt") & lplat::kAttrReadOnly, lplat::kAttrReadOnly);

    // Copied again over the read-only copy: the target's read-only bit is cleared first, the file replaced.
    temp.Write("src/ro2.txt", "x");
    chmod((temp / "src/ro.txt").c_str(), 0644);
    temp.Write("src/ro.txt", "changed");
    EXPECT_TRUE(CopyFolder(temp / "src", temp / "out/copy", true, "", nullptr, false));
    EXPECT_EQ(temp.Read("out/copy/ro.txt"), "changed");
}

TEST(Folders, MaskCopiesTopFilesInTheFirstPassAndEverySubFolderInTheSecond) {
    TempFolder temp;
    MakeTree(temp, "src");
    ASSERT_TRUE(CopyFolder(temp / "src", temp / "out", true, "*.txt", nullptr, false));
    EXPECT_EQ(Names(temp / "out"), "a.txt;other;other/e.txt;ro.txt;sub;sub/c.txt;sub/deep;sub/deep/d.bin;");
    // Without recursion only the masked top files.
    ASSERT_TRUE(CopyFolder(temp / "src", temp / "flat", false, "*.dat", nullptr, false));
    EXPECT_EQ(Names(temp / "flat"), "b.dat;");
    EXPECT_FALSE(CopyFolder(temp / "missing", temp / "x", true, "", nullptr, false));
}

TEST(Folders, DeleteFolderContentWithAndWithoutMask) {
    TempFolder temp;
    MakeTree(temp, "t");
    // Masked: the matching top files go, sub-folders are emptied but kept, other top files stay.
    ASSERT_TRUE(DeleteFolderContent(temp / "t", true, "*.txt", nullptr, false));
    EXPECT_EQ(Names(temp / "t"), ".hidden;b.dat;other;sub;");
    ASSERT_TRUE(DeleteFolderContent(temp / "t", true, "", nullptr, true));
    EXPECT_EQ(Names(temp / "t"), ".hidden;");
    EXPECT_FALSE(DeleteFolderContent(temp / "missing", true, "", nullptr, false));

    MakeTree(temp, "d");
    // The name beginning with '.' is left, so the folder cannot be removed.
    EXPECT_FALSE(DeleteFolder(temp / "d", nullptr, false));
    EXPECT_EQ(Names(temp / "d"), ".hidden;");
    fs::remove(temp / "d/.hidden");
    EXPECT_TRUE(DeleteFolder(temp / "d", nullptr, false));
    EXPECT_FALSE(temp.Exists("d"));
    EXPECT_TRUE(DeleteFolder(temp / "never-there", nullptr, false));
}

TEST(Folders, SymbolicLinksAreNeverFollowed) {
    TempFolder temp;
    temp.Write("outside/keep.txt", "must survive");
    temp.Write("tree/file.txt", "f");
    fs::create_directory_symlink(temp / "outside", temp / "tree/link");
    fs::create_symlink(temp / "outside/keep.txt", temp / "tree/flink.txt");

    ASSERT_TRUE(CopyFolder(temp / "tree", temp / "copy", true, "", nullptr, false));
    EXPECT_EQ(Names(temp / "copy"), "file.txt;");  // links skipped

    ASSERT_TRUE(DeleteFolder(temp / "tree", nullptr, false));
    EXPECT_FALSE(temp.Exists("tree"));
    EXPECT_EQ(temp.Read("outside/keep.txt"), "must survive");
    // A link given as the folder itself is no folder: nothing happens to its target.
    fs::create_directory_symlink(temp / "outside", temp / "alias");
    EXPECT_TRUE(DeleteFolder(temp / "alias", nullptr, false));
    EXPECT_EQ(temp.Read("outside/keep.txt"), "must survive");
}

int g_pumped = 0;
plat::CEvent* g_abortAfterPumps = nullptr;

TEST(Folders, AbortEventStopsTheWorkAndPumpRunsPerName) {
    TempFolder temp;
    for (int i = 0; i < 20; ++i) temp.Write("many/f" + std::to_string(i), "x");
    plat::CEvent abortEvent(true, false);
    g_abortAfterPumps = &abortEvent;
    g_pumped = 0;
    SetMessagePump([] {
        if (++g_pumped == 5) g_abortAfterPumps->Set();
    });
    EXPECT_FALSE(DeleteFolderContent(temp / "many", true, "", &abortEvent, true));
    SetMessagePump(nullptr);
    EXPECT_EQ(g_pumped, 5);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp / "many"), fs::directory_iterator()), 15);
    // Already set: nothing is done.
    EXPECT_FALSE(DeleteFolderContent(temp / "many", true, "", &abortEvent, false));
    EXPECT_FALSE(CopyFolder(temp / "many", temp / "copy", true, "", &abortEvent, false));
    abortEvent.Reset();
    EXPECT_TRUE(CopyFolder(temp / "many", temp / "copy", true, "", &abortEvent, false));
}

TEST(Folders, FileSize) {
    TempFolder temp;
    temp.Write("f", std::string(1234, 'x'));
    EXPECT_EQ(GetFileSizeBytes(temp / "f"), 1234.0);
    EXPECT_EQ(GetFileSizeBytes(temp / "missing"), 0.0);
}

}  // namespace
