// The file system's file operations on folders: opening in the read order and under the write path, handle
// operations, the questions by name, changes under the write path, the directory search, and the refused calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <set>

#include "../src/core/filesystem_internal.h"
#include "engine/filesystem.h"
#include "fs_fixture.h"

namespace {

// Runs the test body with the tree as the current folder.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder) {
        EXPECT_NE(getcwd(m_Saved, sizeof(m_Saved)), nullptr);
        EXPECT_EQ(chdir(folder.c_str()), 0);
    }
    ~CurrentFolder() { EXPECT_EQ(chdir(m_Saved), 0); }

private:
    char m_Saved[4096];
};

}  // namespace

TEST_F(FsTest, UnscopedReadsTryTheBareNameFirst) {
    m_Tree.Write("a.txt", "current");
    m_Tree.Write("game/a.txt", "game");
    ASSERT_TRUE(Fs().AddSearchPath(At("game").c_str(), "GAME", PATH_ADD_TO_TAIL));
    CurrentFolder here(m_Tree.Path());
    EXPECT_EQ(Load("a.txt"), "current");
    EXPECT_EQ(Load("A.TXT"), "current");  // names resolve without regard to case
    EXPECT_EQ(Load("a.txt", "GAME"), "game");
    EXPECT_EQ(Load(At("game/a.txt").c_str()), "game");  // an absolute name
}

TEST_F(FsTest, WriteModesOpenUnderTheWritePathOnly) {
    m_Tree.Write("a/a.txt", "read only from here");
    m_Tree.Write("b/.keep", "");
    ASSERT_TRUE(Fs().AddSearchPath(At("b").c_str(), "GAME", PATH_ADD_TO_TAIL));
    ASSERT_TRUE(Fs().AddSearchPath(At("a").c_str(), "GAME", PATH_ADD_TO_TAIL));
    EXPECT_EQ(Load("a.txt", "GAME"), "read only from here");
    // "r+b" opens under the write path (the first folder) only.
    EXPECT_EQ(Fs().Open("a.txt", "r+b", "GAME"), nullptr);
    m_Tree.Write("b/a.txt", "b");
    FileHandle_t file = Fs().Open("a.txt", "r+b", "GAME");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Fs().Write("B", 1, file), 1);
    Fs().Close(file);
    EXPECT_EQ(m_Tree.Read("b/a.txt"), "B");
    // A name beginning with a separator is absolute for a write.
    file = Fs().Open(At("abs.txt").c_str(), "w", "GAME");
    ASSERT_NE(file, nullptr);
    Fs().FPrintf(file, "%d\n", 42);
    Fs().Close(file);
    EXPECT_EQ(m_Tree.Read("abs.txt"), "42\r\n");  // text mode writes CR LF
}

// A text handle opened for writing only is buffered: Tell counts the CR LF of what is still buffered, and Flush puts it
// in the file for any other reader.
TEST_F(FsTest, TextWritesReachTheFileAtFlush) {
    ASSERT_TRUE(Fs().AddSearchPath(m_Tree.Path().c_str(), "GAME", PATH_ADD_TO_TAIL));
    FileHandle_t file = Fs().Open("out.txt", "w", "GAME");
    ASSERT_NE(file, nullptr);
    Fs().FPrintf(file, "%s\n%s\n", "one", "two");
    EXPECT_EQ(Fs().Tell(file), 10);
    EXPECT_EQ(m_Tree.Read("out.txt"), "");
    Fs().Flush(file);
    EXPECT_TRUE(Fs().IsOk(file));
    EXPECT_EQ(m_Tree.Read("out.txt"), "one\r\ntwo\r\n");
    Fs().Close(file);
}

TEST_F(FsTest, HandleOperationsOnAFile) {
    m_Tree.Write("d/t.txt", "ab\r\ncd\r\n");
    ASSERT_TRUE(Fs().AddSearchPath(At("d").c_str(), nullptr, PATH_ADD_TO_TAIL));
    FileHandle_t file = Fs().Open("t.txt", "r", nullptr);  // text mode
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Fs().Size(file), 8);
    char line[16];
    EXPECT_STREQ(Fs().ReadLine(line, sizeof(line), file), "ab\n");
    EXPECT_EQ(Fs().Tell(file), 4);
    EXPECT_STREQ(Fs().ReadLine(line, sizeof(line), file), "cd\n");
    EXPECT_FALSE(Fs().EndOfFile(file));  // only a read that hits the end sets the flag
    EXPECT_EQ(Fs().ReadLine(line, sizeof(line), file), nullptr);
    EXPECT_TRUE(Fs().EndOfFile(file));
    Fs().Seek(file, -4, FILESYSTEM_SEEK_TAIL);
    EXPECT_EQ(Fs().Tell(file), 4);
    Fs().Seek(file, 1, FILESYSTEM_SEEK_CURRENT);
    EXPECT_EQ(Fs().Tell(file), 5);
    Fs().Seek(file, 0, 7);  // any other origin counts from the end
    EXPECT_EQ(Fs().Tell(file), 8);
    EXPECT_TRUE(Fs().IsOk(file));
    EXPECT_EQ(Fs().SetVBuf(file, nullptr, _IOFBF, 512), 0);
    Fs().Close(file);

    // The size is the one taken at open: 0 after a truncating "w".
    file = Fs().Open("t.txt", "wb", nullptr);
    ASSERT_NE(file, nullptr);
    Fs().Write("12345", 5, file);
    Fs().Flush(file);
    EXPECT_EQ(Fs().Size(file), 0);
    Fs().Close(file);
    EXPECT_TRUE(Fs().ReadThrough("t.txt"));
    EXPECT_FALSE(Fs().ReadThrough("none.txt"));
}

TEST_F(FsTest, AReadHandleTellsTheSizeAtOpenWhileAnotherProcessGrowsTheFile) {
    // Opened through the second of two search folders, the cache answering: the file grows after the open, and the
    // handle's size stays the one at open while reads go on to the new end; the next open tells the new size.
    m_Tree.Write("g1/.keep", "");
    m_Tree.Write("g2/grows.bin", "12345");
    for (const char* folder : {"g1", "g2"}) ASSERT_TRUE(Fs().AddSearchPath(At(folder).c_str(), "GAME", PATH_ADD_TO_TAIL));
    for (int round = 0; round < 2; ++round) ASSERT_EQ(Load("GROWS.bin", "GAME"), "12345");
    FileHandle_t file = Fs().Open("grows.bin", "rb", "GAME");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(RunShell("printf 6789 >> " + Quoted(At("g2/grows.bin"))));
    EXPECT_EQ(Fs().Size(file), 5);
    EXPECT_EQ(ReadAll(file), "123456789");
    EXPECT_EQ(Fs().Tell(file), 9);
    EXPECT_TRUE(Fs().EndOfFile(file));
    Fs().Seek(file, 0, FILESYSTEM_SEEK_TAIL);
    EXPECT_EQ(Fs().Tell(file), 9);
    Fs().Close(file);
    file = Fs().Open("grows.bin", "rb", "GAME");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Fs().Size(file), 9);
    Fs().Close(file);
    EXPECT_EQ(Fs().Size("grows.bin", "GAME"), 9);
}

TEST_F(FsTest, SizeByNameTakesTheFirstAnswerAboveZero) {
    m_Tree.Write("a/x.bin", "");
    m_Tree.Write("b/y.bin", "");
    m_Tree.Write("b/x.bin", "");
    m_Tree.Write("c/z.bin", "zz");
    for (const char* folder : {"a", "b", "c"})
        ASSERT_TRUE(Fs().AddSearchPath(At(folder).c_str(), "GAME", PATH_ADD_TO_TAIL));
    struct Case {
        const char* name;
        const char* pathID;
        int size;
    } cases[] = {
        {"x.bin", "GAME", -1},  // the last eligible search path lacks it, though earlier ones hold an empty one
        {"y.bin", "GAME", -1}, {"z.bin", "GAME", 2}, {"x.bin", "NONE", 0},  // no eligible search path
        {"missing", nullptr, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Fs().Size(c.name, c.pathID), c.size) << c.name << " " << c.pathID;
    ASSERT_TRUE(Fs().RemoveSearchPath(At("c").c_str(), nullptr));
    EXPECT_EQ(Fs().Size("x.bin", "GAME"), 0);  // an empty file in the last eligible search path
    EXPECT_EQ(Fs().Size("", "GAME"), 0);
    ASSERT_EQ(s_Warnings.size(), 1u);
    EXPECT_EQ(s_Warnings[0], "FS:  Tried to Size NULL filename!\n");
}

TEST_F(FsTest, QuestionsByName) {
    m_Tree.Write("a/f.txt", "f");
    m_Tree.Write("a/ro.txt", "r");
    m_Tree.Write("b/ro.txt", "r");
    m_Tree.Write("a/dir/x", "");
    ASSERT_EQ(chmod(At("a/ro.txt").c_str(), 0444), 0);
    struct utimbuf times = {1600000000, 1600000000};
    ASSERT_EQ(utime(At("a/f.txt").c_str(), &times), 0);
    ASSERT_TRUE(Fs().AddSearchPath(At("a").c_str(), "GAME", PATH_ADD_TO_TAIL));
    ASSERT_TRUE(Fs().AddSearchPath(At("b").c_str(), "GAME", PATH_ADD_TO_TAIL));

    EXPECT_EQ(Fs().GetFileTime("f.txt", "GAME"), 1600000000u);
    EXPECT_EQ(Fs().GetFileTime("none.txt", "GAME"), 0u);
    EXPECT_TRUE(Fs().FileExists("F.TXT", "GAME"));
    EXPECT_FALSE(Fs().FileExists("f.txt", "MAPS"));
    EXPECT_TRUE(Fs().IsFileWritable("f.txt", "GAME"));
    // A read-only first match does not end the walk: the second folder's copy is writable.
    EXPECT_TRUE(Fs().IsFileWritable("ro.txt", "GAME"));
    ASSERT_TRUE(Fs().RemoveSearchPath(At("b").c_str(), nullptr));
    EXPECT_FALSE(Fs().IsFileWritable("ro.txt", "GAME"));
    EXPECT_TRUE(Fs().IsDirectory("dir", "GAME"));
    EXPECT_FALSE(Fs().IsDirectory("f.txt", "GAME"));

    char path[260];
    const std::string expected = FolderText(At("a")) + "f.txt";
    EXPECT_EQ(Fs().GetLocalPathLength("f.txt"), int(expected.size()));
    EXPECT_STREQ(Fs().GetLocalPath("f.txt", path), expected.c_str());
    EXPECT_EQ(Fs().GetLocalPath("none.txt", path), nullptr);
    // A path that does not fit the destination is refused, never cut.
    char small[8];
    EXPECT_EQ(Fs().GetLocalPath("f.txt", small, sizeof(small)), nullptr);
    EXPECT_EQ(s_Warnings.size(), 1u);
}

TEST_F(FsTest, ChangesUnderTheWritePath) {
    m_Tree.Write("w/old.txt", "old");
    m_Tree.Write("w/taken.txt", "taken");
    ASSERT_TRUE(Fs().AddSearchPath(At("w").c_str(), "GAME", PATH_ADD_TO_TAIL));

    EXPECT_EQ(Fs().CreateDirHierarchy("one/two/three", "GAME"), 0);
    EXPECT_TRUE(Fs().IsDirectory("one/two/three", "GAME"));
    EXPECT_EQ(Fs().CreateDirHierarchy("one/two", "GAME"), -1);  // exists: the last mkdir fails

    Fs().RenameFile("old.txt", "new.txt", "GAME");
    EXPECT_EQ(m_Tree.Read("w/new.txt"), "old");
    EXPECT_TRUE(s_Warnings.empty());
    Fs().RenameFile("new.txt", "taken.txt", "GAME");  // never replaces
    EXPECT_EQ(m_Tree.Read("w/taken.txt"), "taken");
    ASSERT_EQ(s_Warnings.size(), 1u);
    const std::string w = FolderText(At("w"));
    EXPECT_EQ(s_Warnings[0], "Unable to rename " + w + "new.txt to " + w + "taken.txt!\n");

    Fs().RemoveFile("//GAME/new.txt", nullptr);
    EXPECT_FALSE(m_Tree.Exists("w/new.txt"));
    Fs().RemoveFile("new.txt", "GAME");
    ASSERT_EQ(s_Warnings.size(), 2u);
    EXPECT_EQ(s_Warnings[1], "Unable to remove " + w + "new.txt!\n");
}

TEST_F(FsTest, FindWalksTheFoldersAndHidesShadowedNames) {
    m_Tree.Write("one/a.txt", "");
    m_Tree.Write("one/sub/b.txt", "");
    m_Tree.Write("two/a.txt", "");
    m_Tree.Write("two/c.txt", "");
    m_Tree.Write("two/d.dat", "");
    m_Tree.Write("two/sub/b.txt", "");
    m_Tree.Write("two/sub/e.txt", "");
    ASSERT_TRUE(Fs().AddSearchPath(At("one").c_str(), nullptr, PATH_ADD_TO_TAIL));
    ASSERT_TRUE(Fs().AddSearchPath(At("two").c_str(), nullptr, PATH_ADD_TO_TAIL));

    auto all = [](const char* pattern) {
        std::vector<std::string> names;
        FileFindHandle_t handle;
        for (const char* name = Fs().FindFirst(pattern, &handle); name; name = Fs().FindNext(handle))
            names.push_back(name);
        Fs().FindClose(handle);
        return names;
    };
    EXPECT_EQ(all("*.txt"), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(all("sub/*.txt"), (std::vector<std::string>{"b.txt", "e.txt"}));
    EXPECT_EQ(all("*.none"), std::vector<std::string>{});

    FileFindHandle_t first, second;
    ASSERT_STREQ(Fs().FindFirst("*", &first), ".");
    EXPECT_TRUE(Fs().FindIsDirectory(first));
    ASSERT_STREQ(Fs().FindFirst("*.dat", &second), "d.dat");
    EXPECT_FALSE(Fs().FindIsDirectory(second));
    Fs().FindClose(first);
    EXPECT_EQ(Fs().FindNext(second), nullptr);  // the second search still works after the first closed
    Fs().FindClose(second);
    Fs().FindClose(12345);  // unknown handles are ignored
    FileFindHandle_t none;
    EXPECT_EQ(Fs().FindFirst("*.none", &none), nullptr);
    EXPECT_EQ(none, FILESYSTEM_INVALID_FIND_HANDLE);
}

// Every refused handle call prints its message once and returns its neutral value.
TEST_F(FsTest, RefusedHandleCalls) {
    OPEN_FILE empty;  // a handle whose stream is null
    FileHandle_t handles[] = {nullptr, &empty};
    char buffer[8];
    struct Case {
        const char* op;
        std::function<void(FileHandle_t)> call;
    };
    const Case cases[] = {
        {"Close", [](FileHandle_t f) { Fs().Close(f); }},
        {"Read", [&](FileHandle_t f) { EXPECT_EQ(Fs().Read(buffer, 1, f), 0); }},
        {"Write", [&](FileHandle_t f) { EXPECT_EQ(Fs().Write(buffer, 1, f), 0); }},
        {"Seek", [](FileHandle_t f) { Fs().Seek(f, 0, 0); }},
        {"Tell", [](FileHandle_t f) { EXPECT_EQ(Fs().Tell(f), 0); }},
        {"Size", [](FileHandle_t f) { EXPECT_EQ(Fs().Size(f), 0); }},
        {"EndOfFile", [](FileHandle_t f) { EXPECT_TRUE(Fs().EndOfFile(f)); }},
        {"IsOk", [](FileHandle_t f) { EXPECT_FALSE(Fs().IsOk(f)); }},
        {"Flush", [](FileHandle_t f) { Fs().Flush(f); }},
        {"ReadLine", [&](FileHandle_t f) { EXPECT_STREQ(Fs().ReadLine(buffer, sizeof(buffer), f), ""); }},
        {"FPrintf", [](FileHandle_t f) { EXPECT_EQ(Fs().FPrintf(f, "%d", 1), 0); }},
        {"SetVBuf", [](FileHandle_t f) { EXPECT_EQ(Fs().SetVBuf(f, nullptr, _IONBF, 0), 0); }},
    };
    const FS_STATISTICS before = *Fs().GetStatistics();
    for (const Case& c : cases) {
        for (FileHandle_t handle : handles) {
            s_Warnings.clear();
            testing::internal::CaptureStdout();
            c.call(handle);
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string expected =
                handle ? std::string("FS:  Tried to ") + c.op + " NULL file pointer inside valid file handle!\n"
                       : std::string(c.op == std::string("Seek") ? "" : "FS:  ") + "Tried to " + c.op +
                             " NULL file handle!\n";
            ASSERT_EQ(s_Warnings.size(), 1u) << c.op;
            EXPECT_EQ(s_Warnings[0], expected);
            EXPECT_EQ(out, expected);
        }
    }
    EXPECT_EQ(Fs().GetStatistics()->nReads, before.nReads);
    EXPECT_EQ(Fs().GetStatistics()->nWrites, before.nWrites);
}

TEST_F(FsTest, ReadNamesWithDoubleByteCharacters) {
    // "\xB1\x5C" is one GBK character whose trail byte is '\\': it is neither a separator nor lower-cased.
    const std::string gbkName = "\xB1\x5C" "A.txt";
    m_Tree.Write("d/x", "");
    ASSERT_TRUE(Fs().AddSearchPath(At("d").c_str(), "GAME", PATH_ADD_TO_TAIL));
    FileHandle_t file = Fs().Open(gbkName.c_str(), "wb", "GAME");
    ASSERT_NE(file, nullptr);
    Fs().Write("g", 1, file);
    Fs().Close(file);
    EXPECT_EQ(Load(gbkName.c_str(), "GAME"), "g");
    FileFindHandle_t handle;
    std::set<std::string> names;
    for (const char* name = Fs().FindFirst("*.txt", &handle); name; name = Fs().FindNext(handle)) names.insert(name);
    Fs().FindClose(handle);
    EXPECT_EQ(names, std::set<std::string>{gbkName});
}

TEST_F(FsTest, ReadsThroughManyFoldersSeeEveryChangeAtOnce) {
    for (const char* folder : {"p1", "p2", "p3", "p4", "p5"}) {
        m_Tree.Write(std::string(folder) + "/.keep", "");
        ASSERT_TRUE(Fs().AddSearchPath(At(folder).c_str(), "GAME", PATH_ADD_TO_TAIL));
    }
    m_Tree.Write("p4/Other.TXT", "p4 other");
    m_Tree.Write("p5/found.txt", "p5");
    for (int round = 0; round < 2; ++round) {  // the second round answers the misses from the folders' names
        EXPECT_EQ(Load("found.txt", "GAME"), "p5");
        EXPECT_TRUE(Fs().FileExists("found.txt", "GAME"));
        EXPECT_EQ(Load("other.txt", "GAME"), "p4 other");  // a name in another case
        EXPECT_EQ(Load("missing.txt", "GAME"), "<none>");
        EXPECT_FALSE(Fs().FileExists("missing.txt", "GAME"));
    }
    // Files made by another process in earlier folders, in any case, are found by the very next open.
    for (int i = 0; i < 10; ++i) {
        const std::string name = "made" + std::to_string(i) + ".txt";
        ASSERT_EQ(Load(name.c_str(), "GAME"), "<none>");
        const std::string folder = "p" + std::to_string(1 + i % 4);
        const std::string onDisk = i % 2 ? "MADE" + std::to_string(i) + ".txt" : name;
        ASSERT_TRUE(RunShell("printf " + folder + " > " + Quoted(At(folder + "/" + onDisk))));
        EXPECT_EQ(Load(name.c_str(), "GAME"), folder);
        EXPECT_NE(Fs().GetFileTime(name.c_str(), "GAME"), 0u);
    }
    ASSERT_TRUE(RunShell("printf p2 > " + Quoted(At("p2/FOUND.txt"))));
    EXPECT_EQ(Load("found.txt", "GAME"), "p2");
    ASSERT_TRUE(RunShell("rm " + Quoted(At("p2/FOUND.txt"))));
    EXPECT_EQ(Load("found.txt", "GAME"), "p5");

    // The bare name of an unscoped read, in the current folder, whichever that is at the time.
    m_Tree.Write("cwd/.keep", "");
    CurrentFolder here(At("cwd"));
    EXPECT_EQ(Load("bare.txt"), "<none>");
    ASSERT_TRUE(RunShell("printf cwd > " + Quoted(At("cwd/Bare.TXT"))));
    EXPECT_EQ(Load("bare.txt"), "cwd");
    {
        CurrentFolder elsewhere(At("p5"));
        EXPECT_EQ(Load("bare.txt"), "<none>");
        EXPECT_EQ(Load("found.txt"), "p5");
    }
    EXPECT_EQ(Load("BARE.txt"), "cwd");
}

TEST_F(FsTest, SearchFoldersFollowTheirFoldersAndCachedSpellingsAreProvenByTheOpen) {
    // Each search folder is resolved once ("game" names the folder spelled "Game"); another process then moves it,
    // renames a cached spelling away, makes the exact spelling, turns a name into a folder: each open sees it.
    m_Tree.Write("Early/.keep", "");
    m_Tree.Write("Game/X.txt", "old");
    ASSERT_TRUE(Fs().AddSearchPath(At("early").c_str(), "GAME", PATH_ADD_TO_TAIL));
    ASSERT_TRUE(Fs().AddSearchPath(At("game").c_str(), "GAME", PATH_ADD_TO_TAIL));
    for (int round = 0; round < 2; ++round) EXPECT_EQ(Load("x.txt", "GAME"), "old");

    ASSERT_TRUE(RunShell("cd " + Quoted(m_Tree.Path()) + " && mv Game Old && mkdir Game && printf new > Game/x.TXT"));
    EXPECT_EQ(Load("x.txt", "GAME"), "new");
    // The cached spelling renamed away while the exact one appears; then renamed back to another case.
    ASSERT_TRUE(RunShell("cd " + Quoted(At("Game")) + " && mv x.TXT gone && printf exact > x.txt"));
    EXPECT_EQ(Load("x.txt", "GAME"), "exact");
    EXPECT_EQ(Load("X.TXT", "GAME"), "exact");
    ASSERT_TRUE(RunShell("cd " + Quoted(At("Game")) + " && mv x.txt X.Txt"));
    EXPECT_EQ(Load("x.txt", "GAME"), "exact");
    // Removed, then replaced by a folder, right after a cached answer.
    ASSERT_TRUE(RunShell("rm " + Quoted(At("Game/X.Txt"))));
    EXPECT_EQ(Load("x.txt", "GAME"), "<none>");
    EXPECT_FALSE(Fs().FileExists("x.txt", "GAME"));
    m_Tree.Write("Game/Y.txt", "y");
    ASSERT_EQ(Load("y.txt", "GAME"), "y");
    ASSERT_TRUE(RunShell("cd " + Quoted(At("Game")) + " && rm Y.txt && mkdir Y.txt"));
    EXPECT_EQ(Load("y.txt", "GAME"), "<none>");
    // A miss in an earlier folder that another process fills, and the search folder's own folder removed.
    ASSERT_TRUE(RunShell("printf early > " + Quoted(At("Early/X.TXT"))));
    EXPECT_EQ(Load("x.txt", "GAME"), "early");
    ASSERT_TRUE(RunShell("rm -r " + Quoted(At("Early"))));
    EXPECT_EQ(Load("x.txt", "GAME"), "<none>");
    ASSERT_TRUE(RunShell("mkdir " + Quoted(At("EARLY")) + " && printf again > " + Quoted(At("EARLY/x.txt"))));
    EXPECT_EQ(Load("x.txt", "GAME"), "again");
    // Names through "." and "..": opened as their text says, a folder refused.
    EXPECT_EQ(Load("..\\game\\gone", "GAME"), "new");
    EXPECT_EQ(Load(".\\X.TXT", "GAME"), "again");
    EXPECT_EQ(Load("..", "GAME"), "<none>");

    // The bare name of an unscoped read: the cached spelling renamed away while the exact one appears.
    m_Tree.Write("cwd/Bare.TXT", "cached");
    CurrentFolder here(At("cwd"));
    ASSERT_EQ(Load("bare.txt"), "cached");
    ASSERT_TRUE(RunShell("mv Bare.TXT gone && printf exact > bare.txt"));
    EXPECT_EQ(Load("bare.txt"), "exact");
    // The current folder moved away and made anew under its path, which the process then enters: a miss is answered
    // from the folder now current, not from the one its path named before.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Load("late.txt"), "<none>");  // the folder read, its path indexed
    ASSERT_TRUE(RunShell("cd .. && mv cwd cwd-old && mkdir cwd && printf late > cwd/Late.txt"));
    {
        CurrentFolder entered(At("cwd"));
        EXPECT_EQ(Load("late.txt"), "late");
        EXPECT_EQ(Load("bare.txt"), "<none>");
    }
    EXPECT_EQ(Load("late.txt"), "<none>");  // back in the moved folder
    EXPECT_EQ(Load("bare.txt"), "exact");
}
