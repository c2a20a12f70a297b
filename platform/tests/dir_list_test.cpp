/*
 * Checks Windows wildcard matching on single names, then folder listings asked for by Windows
 * paths. The fixture fills a folder, maps drive c: to its parent and flushes the path cache before
 * a listing is made. Order and membership are compared with a listing Python makes of the same
 * disk folder, while sizes, flags, links and failed calls are checked one by one.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "platform/files.h"
#include "temp_folder.h"

namespace {

// A pattern must cover the whole name. "*ab" on "aab" needs a second try: with the star empty, b
// meets the second a and fails; with the star taking one a, the rest fits. 81 61 and 81 41 differ
// just as 'a' and 'A' do, so folding a trail byte would wrongly make them equal.
TEST(WildcardMatchTest, WindowsPatterns) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "noext", true},
        {"*.*", ".", true},
        {"*", "anything.at.all", true},
        {"*.txt", "READ.ME.TXT", true},
        {"*.txt", "a.txt.bak", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYYcd", false},
        {"*ab", "aab", true},
        {"a**?", "ab", true},
        {"a?", "a", false},
        {"", "a", false},
        {"MODEL?.*", "model1.tex", true},
        // A double-byte character is one character and its trail byte is never folded.
        {"?", "\x81\x41", true},
        {"??", "\x81\x41", false},
        {"\x81\x41*", "\x81\x41x", true},
        {"\x81\x61*", "\x81\x41x", false},
        {"*\x5c", "\x81\x5c", false},  // the 0x5C of a double-byte character is not a character of its own
        {"*.TXT", "\xb1\xed.txt", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
    }
}

class DirListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // "same", "SAME" and "Same" are three files on a case-sensitive disk; they test the order
        // of names that are equal once upper-cased.
        for (const char* name : {"a.txt", "B.TXT", "c.Txt", "_under.txt", "Zeta", "abc.dat", "ABD.dat", "a1c.x",
                                 "README", "x_y.txt", "same", "SAME", "Same", "noext", "9lives.txt"}) {
            m_tree.Write(std::string("Pack/") + name, name);
        }
        std::filesystem::create_directory(m_tree / "Pack/SubDir");
        plat::SetDriveMapping('c', m_tree.Path());
        plat::FlushPathCache();
    }
    void TearDown() override { plat::SetDriveMapping('c', ""); }

    std::vector<std::string> Names(const std::string& winPattern) {
        std::vector<plat::DirEntry> entries;
        // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. A
        // failed listing is reported and the caller's comparison still runs.
        EXPECT_TRUE(plat::ListDirectory(winPattern, entries)) << winPattern;
        std::vector<std::string> names;
        for (const plat::DirEntry& e : entries) names.push_back(e.name);
        return names;
    }

    TempFolder m_tree;
};

// Python's fnmatch on upper-cased names, "." and ".." included and first, the rest ordered by the upper-cased name then
// the name.
std::vector<std::string> PythonListing(const std::string& folder, const std::string& pattern) {
    // os.listdir leaves out "." and "..", so they are added before matching and a pattern can
    // still reject them. The first part of the key is False for these two and so puts them in
    // front; the last part settles ties by bytes: SAME, Same, same. The script sits in single
    // quotes for the shell and therefore uses double quotes itself.
    std::string command =
        "python3 -c '"
        "import fnmatch, os, sys\n"
        "names = os.listdir(sys.argv[1]) + [\".\", \"..\"]\n"
        "pat = sys.argv[2].upper()\n"
        "hits = [n for n in names if fnmatch.fnmatchcase(n.upper(), pat)]\n"
        "key = lambda n: (n not in (\".\", \"..\"), n.upper().encode(), n.encode())\n"
        "for n in sorted(hits, key=key): print(n)\n"
        "' '" +
        folder + "' '" + pattern + "'";
    std::vector<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (fgets(line, sizeof(line), pipe)) {
        std::string name = line;
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(name);
    }
    // A failed script would otherwise look like a folder without matches.
    EXPECT_EQ(pclose(pipe), 0);
    return names;
}

TEST_F(DirListTest, MatchesAndOrdersLikeTheReference) {
    // The path says PACK while the disk has Pack, so the folder part must be found without regard
    // to case. "*." expects just "." and "..", as no file here ends in a dot.
    for (const char* pattern : {"*", "*.txt", "A?C*", "*_*", "s*", "?", "*.", "readme", "*E*"}) {
        EXPECT_EQ(Names(std::string("c:\\PACK\\") + pattern), PythonListing(m_tree / "Pack", pattern)) << pattern;
    }
    // "*.*" is every name, the dotless ones too.
    EXPECT_EQ(Names("c:\\pack\\*.*"), PythonListing(m_tree / "Pack", "*"));
    // '_' sorts after the letters, as Windows lists it.
    std::vector<std::string> txt = Names("c:\\pack\\*.txt");
    // '9' is 0x39, below 'A' at 0x41, and '_' is 0x5F, above 'Z' at 0x5A. Folding to lower case
    // instead would move '_' ahead of 'a' at 0x61.
    EXPECT_EQ(txt.front(), "9lives.txt");
    EXPECT_EQ(txt.back(), "_under.txt");
}

TEST_F(DirListTest, DotEntriesComeBeforeNamesThatSortBelowThem) {
    // '!' (0x21) and '-' (0x2D) are below '.' (0x2E), so sorting by bytes alone would put these
    // files ahead of the dot entries.
    for (const char* name : {"-dash", "!bang", "a"}) m_tree.Write(std::string("Order/") + name, name);
    const std::vector<std::string> want = {".", "..", "!bang", "-dash", "a"};
    EXPECT_EQ(Names("c:\\order\\*"), want);
    EXPECT_EQ(PythonListing(m_tree / "Order", "*"), want);
}

TEST_F(DirListTest, EntriesDescribeWhatIsOnDisk) {
    // The size of 3000 serves the link check below: a symlink's own size is the length of its
    // target path, so 3000 there would mean that the link was followed.
    m_tree.Write("Pack/Big/inner.bin", std::string(3000, 'x'));
    ASSERT_EQ(symlink((m_tree / "Pack/Big").c_str(), (m_tree / "Pack/LinkToDir").c_str()), 0);
    ASSERT_EQ(symlink((m_tree / "Pack/Big/inner.bin").c_str(), (m_tree / "Pack/LinkToFile").c_str()), 0);
    ASSERT_EQ(chmod((m_tree / "Pack/README").c_str(), 0444), 0);
    m_tree.Write("Pack/\xe8\xa1\xa8.txt", "gbk");  // 表.txt on disk in UTF-8

    std::vector<plat::DirEntry> entries;
    ASSERT_TRUE(plat::ListDirectory("c:\\pack\\*", entries));
    // The pointer leads into entries and holds until the next listing refills that vector. Null
    // means not found, hence the ASSERT_NE before a result is used.
    auto find = [&](const std::string& name) -> const plat::DirEntry* {
        for (const plat::DirEntry& e : entries) {
            if (e.name == name) return &e;
        }
        return nullptr;
    };
    ASSERT_NE(find("Big"), nullptr);
    EXPECT_TRUE(find("Big")->isDirectory);
    EXPECT_TRUE(find(".")->isDirectory);
    EXPECT_TRUE(find("..")->isDirectory);
    ASSERT_NE(find("LinkToDir"), nullptr);
    EXPECT_FALSE(find("LinkToDir")->isDirectory);  // the link is reported, not followed
    ASSERT_NE(find("LinkToFile"), nullptr);
    EXPECT_NE(find("LinkToFile")->size, 3000);
    ASSERT_NE(find("README"), nullptr);
    EXPECT_TRUE(find("README")->readOnly);
    // The fixture writes a file's name as its content, so README has 6 bytes.
    EXPECT_EQ(find("README")->size, 6);
    EXPECT_FALSE(find("a.txt")->readOnly);
    ASSERT_NE(find("\xb1\xed.txt"), nullptr);  // named in the code page
    EXPECT_EQ(find("\xb1\xed.txt")->size, 3);

    // A folder part that is a link is listed (only the entries themselves are not followed).
    EXPECT_EQ(Names("c:\\pack\\linktodir\\*.BIN"), std::vector<std::string>{"inner.bin"});
    // entries still holds the listing from above, so finding it empty afterwards shows that a
    // failed call clears it.
    EXPECT_FALSE(plat::ListDirectory("c:\\pack\\missing\\*", entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(plat::ListDirectory("q:\\*", entries));

    // Without a folder part the current folder is listed.
    std::string saved = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is restored before the names are
    // compared. Names reports a failure without leaving the test, so the way back is still
    // reached.
    ASSERT_EQ(chdir((m_tree / "Pack/Big").c_str()), 0);
    std::vector<std::string> here = Names("*.*");
    ASSERT_EQ(chdir(saved.c_str()), 0);
    EXPECT_EQ(here, (std::vector<std::string>{".", "..", "inner.bin"}));
}

}  // namespace
