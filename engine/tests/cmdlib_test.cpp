// The tool library: path and name functions, numbers, base paths, the working folder, folders and wildcards on a
// real file system, and the console spew output with its colours, hooks and clean-up.
#include "engine/cmdlib.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "capture_fd.h"
#include "engine/utlbuffer.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary folder, removed afterwards.
struct CTempFolder {
    CTempFolder() {
        char pattern[] = "/tmp/cmdlib_test_XXXXXX";
        // mkdtemp fills in the X characters and returns the same array, which is copied into the
        // string before the array goes out of scope.
        path = mkdtemp(pattern);
    }
    ~CTempFolder() { fs::remove_all(path); }
    std::string path;
};

// Runs a shell command and returns its standard output.
std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    // A shell that cannot be started gives an empty string, the same result as a command that
    // prints nothing.
    if (pipe == nullptr) return out;
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
    return out;
}

// Calls fn on a copy of text in a buffer of MAX_PATH bytes and returns the result.
template <class F>
std::string InPlace(const char* text, F fn) {
    // The text must fit with its terminator, as strcpy does not check. The spare room lets
    // functions such as DefaultExtension lengthen the name in place.
    char buffer[kCmdLibMaxPath];
    std::strcpy(buffer, text);
    fn(buffer);
    return buffer;
}

TEST(CmdLib, StripLastDir) {
    // A trailing separator does not count as a folder of its own: c:/a/b/ loses b and becomes
    // c:/a/. When no separator is left the result is "./". Input that cannot be shortened returns
    // false and stays untouched, backslash included.
    struct Case {
        const char* in;
        bool result;
        const char* out;
    } cases[] = {
        {"c:/a/b/", true, "c:/a/"}, {"abc", true, "./"}, {"./", false, "./"},
        {".\\", false, ".\\"},      {"", false, ""},     {"c:\\a\\b", true, "c:/a/"},
        {"a\\b\\", true, "a/b/"},   {"/abc", true, "/"}, {"a/", true, "./"},
    };
    for (const Case& c : cases) {
        bool result = false;
        // InPlace returns the text, so the function's own return value is carried out through the
        // captured variable.
        EXPECT_EQ(InPlace(c.in, [&](char* p) { result = StripLastDir(p); }), c.out) << c.in;
        EXPECT_EQ(result, c.result) << c.in;
    }
}

TEST(CmdLib, InPlaceNameFunctions) {
    EXPECT_EQ(InPlace("a\\b/c\\", COM_FixSlashes), "a/b/c/");
    EXPECT_EQ(InPlace("a/b\\c.txt", StripFilename), "a/b");
    EXPECT_EQ(InPlace("/only", StripFilename), "");
    EXPECT_EQ(InPlace("noseparator", StripFilename), "");
    // Only the last extension goes, and the backslash is turned into a slash on the way. A dot in
    // a folder name or at the very start of the name, as in the next two cases, does not begin an
    // extension.
    EXPECT_EQ(InPlace("dir\\file.tar.gz", StripExtension), "dir/file.tar");
    EXPECT_EQ(InPlace("dir.old\\file", StripExtension), "dir.old/file");
    EXPECT_EQ(InPlace(".hidden", StripExtension), ".hidden");
    EXPECT_EQ(InPlace("maps/start", [](char* p) { DefaultExtension(p, ".bsp"); }), "maps/start.bsp");
    // The name already has an extension, so nothing is added. In the next case the only dot
    // belongs to the folder, and .bsp is appended.
    EXPECT_EQ(InPlace("maps.v2/start.map", [](char* p) { DefaultExtension(p, ".bsp"); }), "maps.v2/start.map");
    EXPECT_EQ(InPlace("maps.v2/start", [](char* p) { DefaultExtension(p, ".bsp"); }), "maps.v2/start.bsp");
    EXPECT_EQ(InPlace("file.txt", [](char* p) { DefaultPath(p, "base/"); }), "base/file.txt");
    // A leading separator of either kind marks the path as complete, so the base is not put in
    // front.
    EXPECT_EQ(InPlace("\\file.txt", [](char* p) { DefaultPath(p, "base/"); }), "\\file.txt");
    // Unlike StripExtension, SetExtension cuts at the first dot, even one in a folder name. Source
    // and destination may be the same buffer.
    EXPECT_EQ(InPlace("a.b/c.d", [](char* p) { SetExtension(p, p, ".e"); }), "a.e");
    EXPECT_EQ(InPlace("abc", [](char* p) { SetExtension(p, p, ".e"); }), "abc.e");
    EXPECT_EQ(InPlace("", [](char* p) { ExtractFilePath("dir\\sub/name.x", p); }), "dir\\sub/");
    // A name without a folder overwrites the destination with an empty string, so the old text
    // does not remain.
    EXPECT_EQ(InPlace("unchanged", [](char* p) { ExtractFilePath("name.x", p); }), "");
}

TEST(CmdLib, SizedNameFunctionsKeepToTheirSize) {
    struct Case {
        // All three functions take source, destination and size in this order, so one table can
        // drive them.
        void (*fn)(const char*, char*, int);
        const char* in;
        int size;
        const char* out;
    } cases[] = {
        {COM_StripExtension, "dir.old/file", 64, "dir"}, {COM_StripExtension, "file", 64, "file"},
        {COM_StripExtension, "abcdef.x", 4, "abc"},      {ExtractFileBase, "a/b\\name.tar.gz", 64, "name"},
        {ExtractFileBase, "longname.x", 5, "long"},      {ExtractFileExtension, "a/b.tar.gz", 64, "gz"},
        {ExtractFileExtension, "a/b.", 64, ""},          {ExtractFileExtension, "a./b", 64, ""},
        {ExtractFileExtension, "noext", 64, ""},         {ExtractFileExtension, "x.longext", 4, "lon"},
    };
    // The size includes the terminator: with 4, abcdef.x gives abc and longext gives lon.
    // COM_StripExtension cuts at the first dot, which turns dir.old/file into dir.
    for (const Case& c : cases) {
        // The destination has exactly size bytes and a guard byte after it.
        std::vector<char> dest(size_t(c.size) + 1, '#');
        c.fn(c.in, dest.data(), c.size);
        EXPECT_STREQ(dest.data(), c.out) << c.in;
        EXPECT_EQ(dest[size_t(c.size)], '#') << c.in;
    }
    char untouched[2] = {'x', '\0'};
    ExtractFileBase("abc", untouched, 1);  // size < 2 writes nothing
    EXPECT_EQ(untouched[0], 'x');
}

TEST(CmdLib, MakePath) {
    char dest[32];
    MakePath(dest, sizeof(dest), "a\\b", "c\\d.txt");
    EXPECT_STREQ(dest, "a/b/c/d.txt");
    // A separator already at the end of the folder is not doubled.
    MakePath(dest, sizeof(dest), "a/", "b");
    EXPECT_STREQ(dest, "a/b");
    std::vector<char> exact(9, '#');  // 8 bytes and a guard
    MakePath(exact.data(), 8, "ab", "cdefghij");
    // Seven characters and the terminator fill the 8 bytes. A name that is too long is cut
    // silently, whereas a folder that leaves no room for the slash ends the process.
    EXPECT_STREQ(exact.data(), "ab/cdef");
    EXPECT_EQ(exact[8], '#');
}

TEST(CmdLib, ParseNum) {
    // Hex needs a leading 0x or $. An upper-case 0X is read as decimal and stops at the X, giving
    // 0. Eight hex digits wrap into the sign, so $FFFFFFFF is -1, while decimal numbers outside
    // the range stop at the nearest limit.
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"0x1F", 31},
        {"$ff", 255},
        {"12", 12},
        {"-5", -5},
        {"  7x", 7},
        {"0X1F", 0},
        {"$", 0},
        {"abc", 0},
        {"$FFFFFFFF", -1},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseNum(c.text), c.value) << c.text;
}

TEST(CmdLib, BasePaths) {
    // Eleven paths are added but only ten are kept; the last is dropped without an error.
    // Backslashes are stored as slashes, and the case is preserved.
    for (int i = 0; i < 11; ++i) CmdLib_AddBasePath(("C:\\Base" + std::to_string(i) + "\\").c_str());
    ASSERT_EQ(CmdLib_GetNumBasePaths(), 10);
    EXPECT_STREQ(CmdLib_GetBasePath(0), "C:/Base0/");
    EXPECT_STREQ(CmdLib_GetBasePath(9), "C:/Base9/");
    EXPECT_STREQ(CmdLib_GetBasePath(10), "");
    int length = -1;
    // The comparison ignores case and the direction of the slashes. The length covers the whole
    // base path with its final slash: c:/base3/ has 9 characters.
    EXPECT_TRUE(CmdLib_HasBasePath("c:\\base3\\maps\\x.bsp", length));
    EXPECT_EQ(length, 9);
    // Base10 was the eleventh path and was not kept. C:/Base1/ does not match either, because its
    // final slash meets the 0. A miss sets the length to 0.
    EXPECT_FALSE(CmdLib_HasBasePath("c:/base10/x", length));
    EXPECT_EQ(length, 0);
}

TEST(CmdLib, StubsAndTimer) {
    unsigned short crc = 0;
    CRC_Init(&crc);
    EXPECT_EQ(crc, 0xFFFF);
    EXPECT_EQ(CRC_Value(0x1234), 0x1234);
    EXPECT_EQ(CheckParm("-verbose"), 0);
    char data[] = "token";
    // COM_Parse returns null even though the text holds a token.
    EXPECT_EQ(COM_Parse(data), nullptr);
    qprintf("%d", 1);
    CmdLib_TermFileSystem();
    const double first = I_FloatTime();
    const double second = I_FloatTime();
    // The clock may return the same value twice in a row, so the second reading only has to be no
    // smaller.
    EXPECT_GE(first, 0.0);
    EXPECT_GE(second, first);
    char* copy = copystring("text");
    EXPECT_STREQ(copy, "text");
    // copystring hands over a block that the caller releases with free.
    std::free(copy);
}

TEST(CmdLib, WorkingFolderAndExpandedPaths) {
    // The folder part of the program's path becomes the working folder, in lower case and with
    // slashes. The relative path is appended as it is, so its backslash survives.
    CmdLib_InitFileSystem("C:\\Game\\Bin\\Tool.exe");
    EXPECT_STREQ(ExpandPath("maps\\x.bsp"), "c:/game/bin/maps\\x.bsp");
    const char* absolute = "/abs/x";
    // Both sides are pointers here: an absolute path comes back as the very same pointer, not as a
    // copy.
    EXPECT_EQ(ExpandPath(absolute), absolute);
    // A drive letter alone is enough for a path to be left as it is.
    EXPECT_STREQ(ExpandPath("d:rel"), "d:rel");
    CmdLib_InitFileSystem("tool.exe");  // no folder: the working folder is empty
    EXPECT_STREQ(ExpandPath("x"), "x");

    char wd[kCmdLibMaxPath];
    Q_getwd(wd);
    EXPECT_EQ(std::string(wd), fs::current_path().string() + "/");
    // ExpandArg starts from the process's current folder, not from the one set by
    // CmdLib_InitFileSystem, which is empty at this point.
    EXPECT_EQ(std::string(ExpandArg("a.txt")), std::string(wd) + "a.txt");
    EXPECT_STREQ(ExpandArg("\\abs"), "\\abs");
}

TEST(CmdLib, FoldersAndTimesOnDisk) {
    CTempFolder tmp;
    // Everything before the last separator is created, and a backslash separates folders too, so
    // deep\er becomes two levels.
    CreatePath((tmp.path + "/made/deep\\er/file.txt").c_str());
    // Builds the same tree with the system's mkdir. Both listings are taken from inside their own
    // root, so the names can be compared directly.
    RunCommand("mkdir -p '" + tmp.path + "/ref/deep/er'");
    const std::string listing = RunCommand("cd '" + tmp.path + "/made' && find . | sort");
    EXPECT_EQ(listing, RunCommand("cd '" + tmp.path + "/ref' && find . | sort"));
    EXPECT_FALSE(Exists(tmp.path + "/made/deep/er/file.txt"));

    Q_mkdir((tmp.path + "/made").c_str());  // an existing folder is fine
    const std::string file = tmp.path + "/made/f.txt";
    // -1 stands for a file that does not exist, so the check has to come before the file is
    // created.
    EXPECT_EQ(FileTime(file.c_str()), -1);
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fclose(f);
    }
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(FileTime(file.c_str()), int(st.st_mtime));
}

TEST(CmdLib, FolderErrorsEndTheProcess) {
    CTempFolder tmp;
    // A plain file where a folder is needed makes mkdir fail for any user, including root, which
    // missing permissions would not.
    const std::string blocker = tmp.path + "/file";
    {
        std::FILE* f = std::fopen(blocker.c_str(), "w");
        std::fclose(f);
    }
    EXPECT_EXIT(CreatePath((blocker + "/sub/x").c_str()), ::testing::ExitedWithCode(1),
                "mkdir " + blocker + "/sub: Not a directory");
    EXPECT_EXIT(Q_mkdir((blocker + "/sub").c_str()), ::testing::ExitedWithCode(1), "Not a directory");
}

TEST(CmdLib, ExpandWildcardsMatchesPythonGlob) {
    CTempFolder tmp;
    // The files are created out of order, so the expected order can come only from sorting.
    for (const char* name : {"b.txt", "a.txt", "c.dat", "zz.txt"}) {
        std::FILE* f = std::fopen((tmp.path + "/" + name).c_str(), "w");
        std::fclose(f);
    }
    const std::string pattern = tmp.path + "/*.txt";
    // An argument that starts with a dash is kept although it contains a wildcard, and plain has
    // none to expand.
    std::vector<std::string> texts = {"prog", "-v*", pattern, "plain"};
    std::vector<char*> args;
    // The pointers refer to the strings' own storage, so texts must not change while args is in
    // use.
    for (std::string& t : texts) args.push_back(t.data());
    int argc = int(args.size());
    char** argv = args.data();
    ExpandWildcards(&argc, &argv);

    std::vector<std::string> expected = {"prog", "-v*"};
    // Python's glob serves as an independent reference. It is sorted, because glob promises no
    // order.
    const std::string globbed = RunCommand(
        "python3 -c \"import glob,sys; print('\\n'.join(sorted(glob.glob(sys.argv[1]))))\" '" + pattern + "'");
    // print ends its output with a line break, so looking for line breaks also finds the last
    // name.
    for (size_t start = 0, end; (end = globbed.find('\n', start)) != std::string::npos; start = end + 1) {
        expected.push_back(globbed.substr(start, end - start));
    }
    expected.push_back("plain");
    // This has to stop the test on a mismatch, since the loop below uses argc to index expected.
    ASSERT_EQ(argc, int(expected.size()));
    for (int i = 0; i < argc; ++i) EXPECT_EQ(argv[i], expected[size_t(i)]);
    EXPECT_EQ(argv[0], texts[0].data());  // kept arguments are the caller's own texts
    // Only the matches were allocated by ExpandWildcards. With three of them argc is 6, and
    // indexes 2 to 4 are freed; the others point into texts.
    for (int i = 2; i < argc - 1; ++i) std::free(argv[i]);

    // A pattern without matches leaves the count and the array as they were.
    std::string flag = "-v", none = tmp.path + "/*.none";
    char* noMatch[] = {flag.data(), none.data()};
    int count = 2;
    char** array = noMatch;
    ExpandWildcards(&count, &array);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(array, noMatch);
}

TEST(CmdLib, ExpandWildcardsHasNoFixedLimit) {
    CTempFolder tmp;
    for (int i = 0; i < 1100; ++i) {
        std::FILE* f = std::fopen((tmp.path + "/f" + std::to_string(i) + ".x").c_str(), "w");
        std::fclose(f);
    }
    std::string pattern = tmp.path + "/*.x";
    char* one[] = {pattern.data()};
    int argc = 1;
    char** argv = one;
    ExpandWildcards(&argc, &argv);
    ASSERT_EQ(argc, 1100);
    EXPECT_EQ(std::string(argv[0]), tmp.path + "/f0.x");
    // The single argument was a pattern, so every entry is an allocated match.
    for (int i = 0; i < argc; ++i) std::free(argv[i]);
}

// Caps the process's address space, so a large allocation fails.
[[maybe_unused]] void LimitAddressSpace(size_t bytes) {
    // The only caller is left out under the address sanitizer, hence maybe_unused. The hard limit
    // is lowered too, and an ordinary process cannot raise it again, so call this only in a
    // process that is about to end.
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = bytes;
    setrlimit(RLIMIT_AS, &limit);
}

std::vector<std::string> g_HookA, g_HookB;

TEST(CmdLib, SpewOutputReachesStdoutTheDebuggerAndEveryHookInOrder) {
    InstallExtraSpewHook([](const char* text) { g_HookA.push_back(std::string("A:") + text); });
    InstallExtraSpewHook([](const char* text) { g_HookB.push_back(std::string("B:") + text); });
    setenv("ORIBANE_DEBUG", "1", 1);  // the Engine's debugger output goes to stderr
    SpewResult results[4];
    std::string err;
    // The captures are nested so that one run fills both strings. Each redirects its descriptor to
    // a file, which is why standard output is not a terminal here.
    const std::string out = CaptureFd(STDOUT_FILENO, [&] {
        err = CaptureFd(STDERR_FILENO, [&] {
            results[0] = CmdLibSpewOutput(SPEW_WARNING, "first warning\n");
            results[1] = CmdLibSpewOutput(SPEW_LOG, "a log line\n");
            results[2] = CmdLibSpewOutput(SPEW_ASSERT, "an assert\n");
            results[3] = CmdLibSpewOutput(SPEW_MESSAGE, "a message\n");
        });
    });
    // The environment belongs to the whole process, so the setting is removed before other tests
    // run.
    unsetenv("ORIBANE_DEBUG");
    const char* all = "first warning\na log line\nan assert\na message\n";
    EXPECT_EQ(out, all);  // no colour codes when standard output is not a terminal
    EXPECT_EQ(err, all);
    EXPECT_EQ(results[0], SPEW_CONTINUE);
    EXPECT_EQ(results[1], SPEW_CONTINUE);
    // An assert is the only one of the four kinds here that asks the caller to break into the
    // debugger.
    EXPECT_EQ(results[2], SPEW_DEBUGGER);
    EXPECT_EQ(results[3], SPEW_CONTINUE);
    ASSERT_EQ(g_HookA.size(), 4u);
    EXPECT_EQ(g_HookA[0], "A:first warning\n");
    EXPECT_EQ(g_HookA[1], "A:a log line\n");
    EXPECT_EQ(g_HookB[1], "B:a log line\n");
}

// The colour of each kind, as a terminal receives it.
TEST(CmdLib, SpewColoursOnATerminal) {
    int master = -1;
    // The child gets a pseudo-terminal as its standard output, which makes the spew function use
    // colours. The parent reads what the terminal receives through master.
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstallSpewFunction();
        CmdLibSpewOutput(SPEW_MESSAGE, "m|");
        CmdLibSpewOutput(SPEW_WARNING, "w|");
        CmdLibSpewOutput(SPEW_ASSERT, "a|");
        // 9 is used as a kind outside the named ones, to reach the colour for everything else.
        CmdLibSpewOutput(static_cast<SpewType>(9), "o|");
        // _exit skips the test program's own exit handlers in the child. It does not flush stdio
        // either, so each text must already have been written out by the spew call.
        _exit(0);
    }
    std::string seen;
    // Once the child has gone, read on a pseudo-terminal may report an error instead of 0; the
    // loop ends on both.
    char chunk[256];
    ssize_t n;
    while ((n = read(master, chunk, sizeof(chunk))) > 0) seen.append(chunk, size_t(n));
    close(master);
    int status = 0;
    // The wait comes after the reading, so the child cannot block on a full terminal buffer while
    // the parent waits for it.
    waitpid(child, &status, 0);
    // Each text is enclosed by the colour code of its kind and a reset, so no colour carries over
    // into the next one.
    EXPECT_EQ(seen, "\x1b[37mm|\x1b[0m\x1b[93mw|\x1b[0m\x1b[91ma|\x1b[0m\x1b[97mo|\x1b[0m");
}

TEST(CmdLib, AnErrorRunsTheCleanUpAndEndsWithCodeOne) {
    // The pattern fixes the order: the hook sees the error, then the clean-up functions run in the
    // order they were registered. "returned" cannot appear between them, so ParseNum does not come
    // back.
    EXPECT_EXIT(
        {
            CmdLib_AtCleanup([] { std::fputs("first clean-up\n", stderr); });
            CmdLib_AtCleanup([] { std::fputs("second clean-up\n", stderr); });
            InstallExtraSpewHook([](const char* text) { std::fprintf(stderr, "hook: %s\n", text); });
            InstallSpewFunction();
            ParseNum("$fg");  // the error goes through the Engine's installed output
            std::fputs("returned\n", stderr);
        },
        ::testing::ExitedWithCode(1), "hook: Bad hex number: \\$fg\nfirst clean-up\nsecond clean-up\n");
    // With the default output the error still ends the process with code 1.
    EXPECT_EXIT(ParseNum("0x1g"), ::testing::ExitedWithCode(1), "Bad hex number: 0x1g");
    // CmdLib_Exit runs the same clean-up functions but passes on its own exit code.
    EXPECT_EXIT(
        {
            CmdLib_AtCleanup([] { std::fputs("cleaned\n", stderr); });
            CmdLib_Exit(5);
        },
        ::testing::ExitedWithCode(5), "cleaned");
    // The text fills the buffer up to its terminator and contains no dot, so an extension is due
    // but has no room.
    EXPECT_EXIT(
        {
            char tooLong[kCmdLibMaxPath];
            std::memset(tooLong, 'a', sizeof(tooLong) - 1);
            tooLong[sizeof(tooLong) - 1] = '\0';
            DefaultExtension(tooLong, ".txt");
        },
        ::testing::ExitedWithCode(1), "DefaultExtension\\( a+ \\): ran out of buffer space");
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory does not live under an address-space limit
    // The limit of 512 MiB is below the 1 GiB requested, so the allocation must fail. 1 << 30 is
    // the 1073741824 in the message.
    EXPECT_EXIT(
        {
            InstallAllocationFunctions();
            LimitAddressSpace(size_t(512) << 20);
            CUtlBuffer buffer;
            buffer.EnsureCapacity(1 << 30);  // the Engine's allocator fails and calls the handler
        },
        ::testing::ExitedWithCode(1), "Error trying to allocate 1073741824 bytes.");
#endif
    // abc and its terminator already take all four bytes, so adding the slash fails before the
    // file name is looked at.
    EXPECT_EXIT(
        {
            char dest[4];
            MakePath(dest, sizeof(dest), "abc", "x");
        },
        ::testing::ExitedWithCode(1), "AppendSlash\\( abc \\): ran out of buffer space");
}

}  // namespace
