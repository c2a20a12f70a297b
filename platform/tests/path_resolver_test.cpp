#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "platform/files.h"
#include "temp_folder.h"

namespace {

// GBK bytes and the UTF-8 spelling of the same names on disk.
const std::string kGbkBiao = "\xb1\xed";  // 表 (table), trail byte 0xED
const std::string kUtf8Biao = "\xe8\xa1\xa8";
const std::string kGbkTrail5C = "\x81\x5c";  // 乗, trail byte '\\'
const std::string kUtf8Trail5C = "\xe4\xb9\x97";
const std::string kGbkTrailUpper = "\x81\x41";  // 丄, trail byte 'A'
const std::string kUtf8TrailUpper = "\xe4\xb8\x84";
const std::string kGbkTrailLower = "\x81\x61";  // 乤, trail byte 'a'
const std::string kUtf8TrailLower = "\xe4\xb9\xa4";

class PathResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_tree.Write("Data/Foo.txt", "foo");
        m_tree.Write("Models/a.tex", "tex");
        m_tree.Write("Data/" + kUtf8Biao + "Ab.txt", "biao");
        m_tree.Write(kUtf8Trail5C + "/Inner.txt", "inner");
        m_tree.Write("Data/" + kUtf8TrailLower + ".txt", "lower");
        plat::SetDriveMapping('c', m_tree.Path());
        plat::FlushPathCache();
    }
    void TearDown() override { plat::SetDriveMapping('c', ""); }

    std::string Native(const std::string& winPath) {
        std::string native;
        EXPECT_TRUE(plat::ToNativePath(winPath, native)) << winPath;
        return native;
    }
    std::string ReadAll(const std::string& winPath) {
        FILE* f = plat::FOpen(winPath, "rb");
        if (!f) return "<cannot open>";
        std::string text;
        char buffer[256];
        size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, got);
        fclose(f);
        return text;
    }

    TempFolder m_tree;
};

TEST_F(PathResolverTest, ResolvesComponentsWithoutCase) {
    struct Case {
        std::string winPath;
        std::string native;  // relative to the tree
    } cases[] = {
        {"c:\\Data\\Foo.txt", "Data/Foo.txt"},
        {"c:\\data\\FOO.TXT", "Data/Foo.txt"},
        {"C:/MODELS\\A.TEX", "Models/a.tex"},
        {"c:models\\a.TEX", "Models/a.tex"},
        {"c:\\\\Data\\\\foo.txt", "Data/Foo.txt"},                     // doubled separators collapse
        {"c:\\DATA\\.\\..\\models\\A.tex", "Data/./../Models/a.tex"},  // "." and ".." are left to the OS
        {"c:\\data\\", "Data/"},                                       // a trailing separator stays
        {"c:\\data\\" + kGbkBiao + "ab.TXT", "Data/" + kUtf8Biao + "Ab.txt"},
        {"c:\\" + kGbkTrail5C + "\\inner.TXT", kUtf8Trail5C + "/Inner.txt"},  // 0x5C trail is no separator
        // A missing component and all after it keep the spelling given.
        {"c:\\data\\New\\Deeper\\File.Txt", "Data/New/Deeper/File.Txt"},
        // A trail byte 'A' is never folded to 'a': 丄 does not match the 乤 on disk.
        {"c:\\data\\" + kGbkTrailUpper + ".TXT", "Data/" + kUtf8TrailUpper + ".TXT"},
        {"c:\\data\\" + kGbkTrailLower + ".TXT", "Data/" + kUtf8TrailLower + ".txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(Native(c.winPath), m_tree.Path() + "/" + c.native) << c.winPath;

    EXPECT_EQ(ReadAll("c:\\data\\FOO.TXT"), "foo");
    EXPECT_EQ(ReadAll("c:\\MODELS\\A.TEX"), "tex");
    EXPECT_EQ(ReadAll("c:\\Data\\" + kGbkBiao + "AB.txt"), "biao");
}

TEST_F(PathResolverTest, AbsoluteAndRelativeForms) {
    std::string winTree = m_tree.Path();
    for (char& ch : winTree) {
        if (ch == '/') ch = '\\';
    }
    EXPECT_EQ(Native(winTree + "\\DATA\\foo.txt"), m_tree.Path() + "/Data/Foo.txt");

    std::string saved = std::filesystem::current_path();
    ASSERT_EQ(chdir(m_tree.Path().c_str()), 0);
    std::string relative = Native("data\\FOO.txt");
    std::string cwdForm = Native(".\\Models\\A.TEX");
    std::string content = ReadAll("DATA/foo.TXT");
    ASSERT_EQ(chdir(saved.c_str()), 0);
    EXPECT_EQ(relative, "Data/Foo.txt");
    EXPECT_EQ(cwdForm, "./Models/a.tex");
    EXPECT_EQ(content, "foo");
}

TEST_F(PathResolverTest, RefusesUnmappedDrivesAndUnconvertibleNames) {
    std::string native;
    errno = 0;
    EXPECT_FALSE(plat::ToNativePath("d:\\Data\\Foo.txt", native));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(plat::ToNativePath("1:\\x", native));
    EXPECT_FALSE(plat::ToNativePath("c:\\data\\\xff.txt", native));  // no such character in GBK
    EXPECT_FALSE(plat::ToNativePath("c:\\data\\x\x81", native));     // a lead byte without its trail
    EXPECT_EQ(plat::FOpen("d:\\Data\\Foo.txt", "rb"), nullptr);

    plat::SetDriveMapping('c', "");
    EXPECT_FALSE(plat::ToNativePath("c:\\Data\\Foo.txt", native));
}

TEST_F(PathResolverTest, ExactSpellingWinsThenFirstInWindowsOrder) {
    m_tree.Write("Multi/same.txt", "lower");
    m_tree.Write("Multi/SAME.txt", "upper");
    m_tree.Write("Multi/Same.txt", "mixed");
    EXPECT_EQ(Native("c:\\multi\\Same.txt"), m_tree / "Multi/Same.txt");
    EXPECT_EQ(Native("c:\\multi\\same.txt"), m_tree / "Multi/same.txt");
    EXPECT_EQ(Native("c:\\multi\\sAME.TXT"), m_tree / "Multi/SAME.txt");
}

TEST_F(PathResolverTest, NewNamesKeepTheirSpellingAndTheCacheFollows) {
    EXPECT_EQ(Native("c:\\data\\newfile.txt"), m_tree / "Data/newfile.txt");  // fills the folder's cache

    FILE* f = plat::FOpen("c:\\DATA\\NewFile.Txt", "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_TRUE(plat::MakeDirectory("c:\\data\\SubDir"));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_tree / "Data")) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_TRUE(names.count("NewFile.Txt"));
    EXPECT_TRUE(names.count("SubDir"));
    EXPECT_EQ(Native("c:\\data\\newfile.TXT"), m_tree / "Data/NewFile.Txt");
    EXPECT_EQ(Native("c:\\data\\subdir\\x"), m_tree / "Data/SubDir/x");

    ASSERT_TRUE(plat::RenameFile("c:\\data\\NEWFILE.txt", "c:\\data\\Renamed.TXT"));
    EXPECT_EQ(Native("c:\\data\\newfile.txt"), m_tree / "Data/newfile.txt");
    EXPECT_EQ(Native("c:\\data\\renamed.txt"), m_tree / "Data/Renamed.TXT");

    ASSERT_TRUE(plat::DeleteFile("c:\\data\\renamed.txt"));
    EXPECT_EQ(Native("c:\\data\\RENAMED.txt"), m_tree / "Data/RENAMED.txt");
    ASSERT_TRUE(plat::RemoveDirectory("c:\\data\\SUBDIR"));
    EXPECT_EQ(Native("c:\\data\\subdir"), m_tree / "Data/subdir");

    // Changes made behind the layer's back are seen after a flush.
    ASSERT_TRUE(std::filesystem::remove(m_tree / "Data/Foo.txt"));
    m_tree.Write("Data/FOO.txt", "outside");
    plat::FlushPathCache();
    EXPECT_EQ(Native("c:\\data\\foo.txt"), m_tree / "Data/FOO.txt");
    EXPECT_EQ(ReadAll("c:\\data\\foo.txt"), "outside");
}

}  // namespace
