#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "temp_folder.h"

namespace {

class FileOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_tree.Write("Data/Foo.txt", "12345");
        m_tree.Write("Data/Other.txt", "other");
        plat::SetDriveMapping('c', m_tree.Path());
        plat::FlushPathCache();
    }
    void TearDown() override { plat::SetDriveMapping('c', ""); }

    mode_t Mode(const std::string& relative) {
        struct stat st;
        EXPECT_EQ(lstat((m_tree / relative).c_str(), &st), 0) << relative;
        return st.st_mode;
    }

    TempFolder m_tree;
};

TEST_F(FileOpsTest, StatReportsWindowsBits) {
    plat::StatInfo info;
    ASSERT_TRUE(plat::Stat("c:\\data\\FOO.TXT", info));
    EXPECT_EQ(info.mode, plat::kStatWrite);
    EXPECT_EQ(info.size, 5);
    struct stat st;
    ASSERT_EQ(stat((m_tree / "Data/Foo.txt").c_str(), &st), 0);
    EXPECT_EQ(info.mtime, st.st_mtim.tv_sec);

    ASSERT_TRUE(plat::Stat("c:\\DATA", info));
    EXPECT_EQ(info.mode, plat::kStatWrite | plat::kStatDirectory);

    // The last component is not followed: a link to a folder is not a folder.
    ASSERT_EQ(symlink((m_tree / "Data").c_str(), (m_tree / "Link").c_str()), 0);
    ASSERT_TRUE(plat::Stat("c:\\link", info));
    EXPECT_EQ(info.mode & plat::kStatDirectory, 0u);

    EXPECT_FALSE(plat::Stat("c:\\data\\missing.txt", info));
}

TEST_F(FileOpsTest, ReadOnlyIsTheOwnerWriteBit) {
    // CI runs as root, which writes regardless: the mode bits are what is checked.
    ASSERT_TRUE(plat::SetReadOnly("c:\\data\\foo.txt", true));
    EXPECT_EQ(Mode("Data/Foo.txt") & S_IWUSR, 0u);
    plat::StatInfo info;
    ASSERT_TRUE(plat::Stat("c:\\data\\foo.txt", info));
    EXPECT_EQ(info.mode & plat::kStatWrite, 0u);

    ASSERT_TRUE(plat::SetReadOnly("c:\\data\\foo.txt", false));
    EXPECT_NE(Mode("Data/Foo.txt") & S_IWUSR, 0u);
    ASSERT_TRUE(plat::Stat("c:\\data\\foo.txt", info));
    EXPECT_EQ(info.mode, plat::kStatWrite);
    EXPECT_FALSE(plat::SetReadOnly("c:\\data\\missing.txt", true));
}

TEST_F(FileOpsTest, FoldersAndDeletes) {
    EXPECT_TRUE(plat::MakeDirectory("c:\\data\\Logs"));
    EXPECT_TRUE(std::filesystem::is_directory(m_tree / "Data/Logs"));
    EXPECT_FALSE(plat::MakeDirectory("c:\\DATA\\logs"));        // exists (in another case)
    EXPECT_FALSE(plat::MakeDirectory("c:\\data\\no\\deeper"));  // no parent

    m_tree.Write("Data/Logs/a.log", "x");
    EXPECT_FALSE(plat::RemoveDirectory("c:\\data\\logs"));  // not empty
    EXPECT_FALSE(plat::DeleteFile("c:\\data\\logs"));       // a folder is not a file
    EXPECT_TRUE(plat::DeleteFile("c:\\data\\LOGS\\A.LOG"));
    EXPECT_FALSE(m_tree.Exists("Data/Logs/a.log"));
    EXPECT_FALSE(plat::DeleteFile("c:\\data\\logs\\a.log"));  // already gone
    EXPECT_FALSE(plat::RemoveDirectory("c:\\data\\foo.txt"));
    EXPECT_TRUE(plat::RemoveDirectory("c:\\data\\logs"));
    EXPECT_FALSE(m_tree.Exists("Data/Logs"));
}

TEST_F(FileOpsTest, RenameNeverReplacesButReplaceDoes) {
    EXPECT_FALSE(plat::RenameFile("c:\\data\\foo.txt", "c:\\data\\other.txt"));
    EXPECT_FALSE(plat::RenameFile("c:\\data\\foo.txt", "c:\\data\\OTHER.TXT"));  // the same name to Windows
    EXPECT_EQ(m_tree.Read("Data/Foo.txt"), "12345");
    EXPECT_EQ(m_tree.Read("Data/Other.txt"), "other");

    EXPECT_TRUE(plat::RenameFile("c:\\data\\foo.txt", "c:\\data\\Moved.txt"));
    EXPECT_FALSE(m_tree.Exists("Data/Foo.txt"));
    EXPECT_EQ(m_tree.Read("Data/Moved.txt"), "12345");
    EXPECT_FALSE(plat::RenameFile("c:\\data\\foo.txt", "c:\\data\\again.txt"));  // source gone

    // A change of case only renames the file to the new spelling.
    EXPECT_TRUE(plat::RenameFile("c:\\data\\moved.txt", "c:\\data\\MOVED.TXT"));
    EXPECT_EQ(m_tree.Read("Data/MOVED.TXT"), "12345");
    EXPECT_FALSE(m_tree.Exists("Data/Moved.txt"));

    // Folders rename too, and never onto an existing one.
    std::filesystem::create_directory(m_tree / "Other");
    EXPECT_FALSE(plat::RenameFile("c:\\data", "c:\\other"));
    EXPECT_TRUE(plat::RenameFile("c:\\data", "c:\\Saved"));
    EXPECT_EQ(m_tree.Read("Saved/Other.txt"), "other");

    // The replacing rename of a save through a temporary file.
    m_tree.Write("Saved/Other.tmp", "new");
    EXPECT_TRUE(plat::ReplaceFile("c:\\saved\\other.tmp", "c:\\SAVED\\OTHER.TXT"));
    EXPECT_EQ(m_tree.Read("Saved/Other.txt"), "new");
    EXPECT_FALSE(m_tree.Exists("Saved/Other.tmp"));
    EXPECT_TRUE(plat::ReplaceFile("c:\\saved\\other.txt", "c:\\saved\\Fresh.txt"));
    EXPECT_EQ(m_tree.Read("Saved/Fresh.txt"), "new");
    EXPECT_FALSE(plat::ReplaceFile("c:\\saved\\missing", "c:\\saved\\fresh.txt"));
    EXPECT_EQ(m_tree.Read("Saved/Fresh.txt"), "new");
}

}  // namespace
