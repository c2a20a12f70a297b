// The file system's search paths, identifiers, write path, start-up with its environment keys, and the warning output.
#include "engine/filesystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "engine/commandline.h"
#include "fs_fixture.h"
#include "test_files.h"

TEST_F(FsTest, AddSearchPathStoresTheNormalisedFolderAndIgnoresDuplicates) {
    m_Tree.Write("Game/Data/a.txt", "a");
    ASSERT_TRUE(Fs().AddSearchPath(At("Game/Data").c_str(), "GAME", PATH_ADD_TO_TAIL));
    // The folder went in as "Game/Data", yet the stored text equals the one built from
    // "game/data": case is dropped when a folder is added, so a later open has to find the real
    // spelling on disk again.
    EXPECT_STREQ(Fs().GetLastSearchPath("GAME"), FolderText(At("game/data")).c_str());

    // The same folder written otherwise, under the same identifier in another case: nothing is added.
    std::string again = At("GAME\\data\\");
    // A duplicate still returns true, so the result tells callers that the folder is in the list,
    // not that this call put it there.
    ASSERT_TRUE(Fs().AddSearchPath(again.c_str(), "game", PATH_ADD_TO_HEAD));
    EXPECT_TRUE(Fs().RemoveSearchPath(At("game/data").c_str(), "GAME"));
    EXPECT_EQ(Fs().GetLastSearchPath(nullptr), nullptr);  // there was only one
}

TEST_F(FsTest, HeadAndTailOrderDecideWhichFolderServes) {
    m_Tree.Write("one/a.txt", "one");
    m_Tree.Write("two/a.txt", "two");
    ASSERT_TRUE(Fs().AddSearchPath(At("one").c_str(), "GAME", PATH_ADD_TO_TAIL));
    ASSERT_TRUE(Fs().AddSearchPath(At("two").c_str(), "GAME", PATH_ADD_TO_TAIL));
    EXPECT_EQ(Load("a.txt", "GAME"), "one");
    // The same folder under another identifier is a separate entry. At the head it comes before
    // "one" for unscoped reads, while the order within "GAME" stays as it was.
    ASSERT_TRUE(Fs().AddSearchPath(At("two").c_str(), "MORE", PATH_ADD_TO_HEAD));
    EXPECT_EQ(Load("a.txt"), "two");
    EXPECT_EQ(Load("a.txt", "GAME"), "one");
    // An identifier without search paths finds nothing on a read. A write with an unknown
    // identifier behaves differently: it falls back to the first folder with a warning.
    EXPECT_EQ(Load("a.txt", "NOSUCH"), "<none>");
}

TEST_F(FsTest, RemoveSearchPathMatchesTextAndIdentifier) {
    for (const char* folder : {"a", "b"}) m_Tree.Write(std::string(folder) + "/x", "");
    ASSERT_TRUE(Fs().AddSearchPath(At("a").c_str(), "GAME", PATH_ADD_TO_TAIL));
    ASSERT_TRUE(Fs().AddSearchPath(At("b").c_str(), "GAME", PATH_ADD_TO_TAIL));
    ASSERT_TRUE(Fs().AddSearchPath(At("a").c_str(), "MAPS", PATH_ADD_TO_TAIL));
    EXPECT_FALSE(Fs().RemoveSearchPath(At("c").c_str(), nullptr));
    // The text to remove is normalised as in an add, so "A/" matches "a". A null identifier
    // matches them all: this one call drops the folder from both "GAME" and "MAPS" and leaves "b"
    // alone.
    EXPECT_TRUE(Fs().RemoveSearchPath(At("A/").c_str(), nullptr));  // both identifiers
    EXPECT_EQ(Fs().GetLastSearchPath("MAPS"), nullptr);
    EXPECT_STREQ(Fs().GetLastSearchPath("GAME"), FolderText(At("b")).c_str());
    // A null folder is a wildcard too: whatever is registered under the identifier goes, here the
    // remaining "b", again without regard to case.
    EXPECT_TRUE(Fs().RemoveSearchPath(nullptr, "game"));
    EXPECT_EQ(Fs().GetLastSearchPath(nullptr), nullptr);
}

TEST_F(FsTest, GetLastSearchPath) {
    m_Tree.Write("a/x", "");
    m_Tree.Write("b/x", "");
    EXPECT_EQ(Fs().GetLastSearchPath(nullptr), nullptr);
    ASSERT_TRUE(Fs().AddSearchPath(At("a").c_str(), "GAME", PATH_ADD_TO_TAIL));
    ASSERT_TRUE(Fs().AddSearchPath(At("b").c_str(), nullptr, PATH_ADD_TO_TAIL));
    // A null identifier looks at the whole list, so the folder added last without an identifier
    // answers; "game" below skips it and gets the last entry of its own.
    EXPECT_STREQ(Fs().GetLastSearchPath(nullptr), FolderText(At("b")).c_str());
    EXPECT_STREQ(Fs().GetLastSearchPath("game"), FolderText(At("a")).c_str());
    EXPECT_EQ(Fs().GetLastSearchPath("SAVE"), nullptr);
    // An empty folder text stays empty: names are then taken relative to the current folder.
    ASSERT_TRUE(Fs().AddSearchPath("", "CWD", PATH_ADD_TO_TAIL));
    EXPECT_STREQ(Fs().GetLastSearchPath("CWD"), "");
}

TEST_F(FsTest, PathIdentifierPrefix) {
    m_Tree.Write("game/a.txt", "game");
    m_Tree.Write("maps/a.txt", "maps");
    ASSERT_TRUE(Fs().AddSearchPath(At("game").c_str(), "GAME", PATH_ADD_TO_TAIL));
    // "MAPS" goes to the head on purpose. A walk over all folders would then serve "maps", so
    // reading "game" below proves that the prefix limited the search.
    ASSERT_TRUE(Fs().AddSearchPath(At("maps").c_str(), "MAPS", PATH_ADD_TO_HEAD));
    EXPECT_EQ(Load("//GAME/a.txt"), "game");
    EXPECT_EQ(Load("\\/game\\a.txt"), "game");  // any mix of separators; identifiers ignore case
    EXPECT_EQ(Load("//*/a.txt"), "maps");      // '*': every search path
    // Size by name takes the prefix as well: 4 is the length of the text "game", where the file in
    // the other folder has the same length.
    EXPECT_EQ(Fs().Size("//GAME/a.txt"), 4);
    EXPECT_TRUE(s_Warnings.empty());

    // With an identifier argument as well, the argument wins and the name keeps its prefix.
    EXPECT_EQ(Load("//GAME/a.txt", "MAPS"), "<none>");
    ASSERT_EQ(s_Warnings.size(), 1u);
    EXPECT_EQ(s_Warnings[0], "FS:  Specified two path IDs (//GAME/a.txt, MAPS).\n");
}

TEST_F(FsTest, WritePathFollowsTheIdentifier) {
    m_Tree.Write("first/.keep", "");
    m_Tree.Write("second/.keep", "");
    ASSERT_TRUE(Fs().AddSearchPath(At("first").c_str(), "GAME", PATH_ADD_TO_TAIL));
    ASSERT_TRUE(Fs().AddSearchPath(At("second").c_str(), "GAME", PATH_ADD_TO_TAIL));
    ASSERT_TRUE(Fs().AddSearchPath(At("second").c_str(), "OTHER", PATH_ADD_TO_TAIL));

    FileHandle_t file = Fs().Open("sub/w.txt", "wb", "OTHER");
    EXPECT_EQ(file, nullptr);  // folders are not made by an open
    // Two folders carry "GAME"; the write goes to the one that comes first in the list, so the
    // file appears in "first" and not in "second".
    file = Fs().Open("w.txt", "wb", "GAME");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Fs().Write("g", 1, file), 1);
    Fs().Close(file);
    EXPECT_EQ(m_Tree.Read("first/w.txt"), "g");
    EXPECT_TRUE(s_Warnings.empty());

    // No folder carries "SAVE". The open still succeeds, under the first search path, and the
    // warning is the only sign that the file went somewhere else.
    file = Fs().Open("s.txt", "wb", "SAVE");
    ASSERT_NE(file, nullptr);
    Fs().Close(file);
    EXPECT_TRUE(m_Tree.Exists("first/s.txt"));
    ASSERT_EQ(s_Warnings.size(), 1u);
    EXPECT_EQ(s_Warnings[0], "Requested non-existent write path SAVE!\n");
}

TEST_F(FsTest, WritePathWithoutFoldersIsTheCurrentFolder) {
    char saved[4096];
    // The current folder belongs to the whole process, so it is saved here and put back at the end
    // for the tests that follow.
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    ASSERT_EQ(chdir(m_Tree.Path().c_str()), 0);
    FileHandle_t file = Fs().Open("here.txt", "wb", nullptr);
    ASSERT_NE(file, nullptr);
    Fs().Close(file);
    EXPECT_TRUE(m_Tree.Exists("here.txt"));
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(FsTest, InitAddsTheProgramFolder) {
    // Without words there is no program path to take a folder from: Init succeeds but adds no
    // search path.
    CommandLine().ClearWords();
    ASSERT_TRUE(Fs().Init());
    EXPECT_EQ(Fs().GetLastSearchPath(nullptr), nullptr);
    Fs().Shutdown();

    // The first word is the program's path; Init cuts it after the last separator and registers
    // the rest as "EXECUTABLE_PATH". The folder need not exist on this machine.
    CommandLine().BuildFromText("c:\\game\\bin\\game.exe -windowed");
    ASSERT_TRUE(Fs().Init());
    EXPECT_STREQ(Fs().GetLastSearchPath("EXECUTABLE_PATH"), "c:\\game\\bin\\");
    CommandLine().BuildFromText("/opt/Oribane/bin/game");
    Fs().Shutdown();
    // Init reads the command line anew after a Shutdown. The Unix path comes out normalised like
    // any search path, with backslashes and in lower case.
    ASSERT_TRUE(Fs().Init());
    EXPECT_STREQ(Fs().GetLastSearchPath("EXECUTABLE_PATH"), "\\opt\\oribane\\bin\\");
    CommandLine().ClearWords();
}

TEST_F(FsTest, InitFailsWhenTheLogFileCannotBeMade) {
    CommandLine().ClearWords();
    // The parent folders are missing and are not made for the log, so opening it fails and Init
    // reports that.
    setenv("fs_log", At("no/such/folder/log.txt").c_str(), 1);
    EXPECT_FALSE(Fs().Init());
    // The environment is shared by the process; a key left set would make the Init of later tests
    // fail too.
    unsetenv("fs_log");
}

TEST_F(FsTest, DebugAndLogKeysReportFolderOpens) {
    m_Tree.Write("data/sub/a.txt", "a");
    m_Tree.Write("data/q\"uote.txt", "q");
    CommandLine().ClearWords();
    setenv("fs_debug", "", 1);
    setenv("fs_log", At("copy.txt").c_str(), 1);
    setenv("ORIBANE_DEBUG", "1", 1);  // the debugger output goes to stderr
    ASSERT_TRUE(Fs().Init());
    // The keys can go at once because Init has already read them; the opens below are still
    // reported and logged.
    unsetenv("fs_debug");
    unsetenv("fs_log");
    ASSERT_TRUE(Fs().AddSearchPath(At("data").c_str(), "GAME", PATH_ADD_TO_TAIL));

    testing::internal::CaptureStderr();
    EXPECT_EQ(Load("//GAME/sub/a.txt"), "a");
    EXPECT_EQ(Load("q\"uote.txt", "GAME"), "q");
    const std::string debug = testing::internal::GetCapturedStderr();
    unsetenv("ORIBANE_DEBUG");
    // The reported name has lost its "//GAME/" prefix but keeps the caller's forward slash, unlike
    // the full path written to the log.
    EXPECT_NE(debug.find("fs_debug: sub/a.txt\n"), std::string::npos) << debug;

    Fs().Shutdown();  // closes the log
    const std::string opened = FolderText(At("data")) + "sub\\a.txt";
    // Cutting at the last backslash turns "...\data\sub\a.txt" into "...\data\sub", the folder the
    // script has to make before it can copy the file there.
    const std::string folder = opened.substr(0, opened.rfind('\\'));
    // Comparing the whole file also proves that the second open left no line of its own.
    EXPECT_EQ(m_Tree.Read("copy.txt"), "perl makedirs.pl \"\\targetdir\\" + folder + "\"\r\ncopy \"\\srcdir\\" + opened +
                                           "\" \"\\targetdir\\" + opened + "\"\r\n");
    // The name holding a quote is left out of the script, with a warning.
    ASSERT_EQ(s_Warnings.size(), 1u);
    EXPECT_NE(s_Warnings[0].find("q\"uote.txt"), std::string::npos);
}

TEST_F(FsTest, WarningsGoToStdoutAndTheCallbackAtTheirLevel) {
    testing::internal::CaptureStdout();
    Fs().Close(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FS:  Tried to Close NULL file handle!\n");
    ASSERT_EQ(s_Warnings.size(), 1u);

    // A text with format characters is written as it is.
    m_Tree.Write("d/x", "");
    testing::internal::CaptureStdout();
    // Were the text used as a format, %s and %n would take arguments that nobody passed, and %n
    // would write through one.
    Fs().Open("//%s%n/a", "rb", "ID");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FS:  Specified two path IDs (//%s%n/a, ID).\n");

    // At level -1 this warning still gets through; at -2 it reaches neither stdout nor the
    // callback, so the count below stays at 1.
    Fs().SetWarningLevel(-1);
    s_Warnings.clear();
    Fs().Read(nullptr, 1, nullptr);
    EXPECT_EQ(s_Warnings.size(), 1u);
    Fs().SetWarningLevel(-2);
    testing::internal::CaptureStdout();
    Fs().Read(nullptr, 1, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(s_Warnings.size(), 1u);
}

TEST_F(FsTest, GetNameIsAlwaysTerminated) {
    char name[16];
    Fs().GetName(name, sizeof(name));
    EXPECT_STREQ(name, "Stdio");
    char small[4] = {'x', 'x', 'x', 'x'};
    char guard = 'g';
    // The size includes the terminator: 3 leaves room for "St" and the zero in small[0] to
    // small[2], and small[3] must keep its 'x'.
    Fs().GetName(small, 3);
    EXPECT_STREQ(small, "St");
    EXPECT_EQ(small[3], 'x');
    EXPECT_EQ(guard, 'g');
}

TEST_F(FsTest, FileTimeToStringIsTheCtimeText) {
    const time_t when = 1700000000;
    char expected[64];
    // The text depends on the local time zone, so the expected value is computed here rather than
    // written out.
    ASSERT_NE(ctime_r(&when, expected), nullptr);
    char text[64];
    Fs().FileTimeToString(text, sizeof(text), uint32_t(when));
    EXPECT_STREQ(text, expected);
    char cut[11];
    cut[10] = '#';
    // A size of 10 holds 9 characters and the terminator. The array has one byte more, whose '#'
    // shows that nothing was written past the given size.
    Fs().FileTimeToString(cut, 10, uint32_t(when));
    EXPECT_EQ(std::string(cut), std::string(expected, 9));
    EXPECT_EQ(cut[10], '#');
}

TEST_F(FsTest, FullPathToRelativePath) {
    m_Tree.Write("Game/x", "");
    ASSERT_TRUE(Fs().AddSearchPath(At("Game").c_str(), "GAME", PATH_ADD_TO_TAIL));
    char dest[4096];
    // The search folder is matched without regard to case, and what remains after it is returned
    // in lower case with backslashes.
    EXPECT_TRUE(Fs().FullPathToRelativePath(At("GAME/Models/A.mdl").c_str(), dest));
    EXPECT_STREQ(dest, "models\\a.mdl");
    // Outside every search folder the call returns false but still fills the destination, with the
    // name exactly as given, so callers must check the result to know whether it is relative.
    EXPECT_FALSE(Fs().FullPathToRelativePath("/elsewhere/B.mdl", dest));
    EXPECT_STREQ(dest, "/elsewhere/B.mdl");
    EXPECT_FALSE(Fs().FullPathToRelativePath("", dest));
    EXPECT_STREQ(dest, "");
}

TEST_F(FsTest, GetCurrentDirectoryUsesBackslashes) {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    char folder[4096];
    ASSERT_TRUE(Fs().GetCurrentDirectory(folder, sizeof(folder)));
    std::string expected = saved;
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_STREQ(folder, expected.c_str());
    // The size given equals the text's length, one short of what is needed: a path of 4 characters
    // takes 5 bytes.
    EXPECT_FALSE(Fs().GetCurrentDirectory(folder, int(expected.size())));  // no room for the terminator

    ASSERT_EQ(chdir("/"), 0);
    EXPECT_TRUE(Fs().GetCurrentDirectory(folder, sizeof(folder)));
    EXPECT_STREQ(folder, "\\");  // the root keeps its separator
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(FsTest, StatisticsCountHandleTraffic) {
    m_Tree.Write("d/a.txt", "line one\nline two\n");
    ASSERT_TRUE(Fs().AddSearchPath(At("d").c_str(), nullptr, PATH_ADD_TO_TAIL));
    // Taken as a copy, so the later traffic cannot change the figures that the differences below
    // start from.
    const FS_STATISTICS before = *Fs().GetStatistics();
    FileHandle_t file = Fs().Open("a.txt", "rb");
    ASSERT_NE(file, nullptr);
    char line[64];
    ASSERT_NE(Fs().ReadLine(line, sizeof(line), file), nullptr);
    char rest[64];
    // The file has 18 bytes. ReadLine took the 9 of "line one" and its newline, so asking for 64
    // returns the other 9.
    EXPECT_EQ(Fs().Read(rest, sizeof(rest), file), 9);
    Fs().Close(file);
    Fs().Read(rest, 1, nullptr);  // refused: not counted
    file = Fs().Open("b.txt", "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Fs().Write("12345", 5, file), 5);
    Fs().Close(file);
    const FS_STATISTICS* after = Fs().GetStatistics();
    // ReadLine counts as a read like Read does, which makes 2; the bytes are those delivered, 9 +
    // 9 = 18, not the 64 asked for.
    EXPECT_EQ(after->nReads - before.nReads, 2);
    EXPECT_EQ(after->nBytesRead - before.nBytesRead, 18);
    EXPECT_EQ(after->nWrites - before.nWrites, 1);
    EXPECT_EQ(after->nBytesWritten - before.nBytesWritten, 5);
    EXPECT_EQ(after->nReserved, before.nReserved);
}
