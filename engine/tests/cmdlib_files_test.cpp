// The tool library's file functions over the file system, on real files: base-path retries, whole files, copies,
// lines, formatted text, the spew log file and the errors that end the process. A program of its own, since base
// paths and the spew log file are process-wide.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture_fd.h"
#include "engine/cmdlib.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own and removes it with everything inside, so file names
// can repeat between tests.
class CmdLibFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/cmdlib_files_XXXXXX";
        m_Root = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(m_Root); }

    std::string Path(const std::string& name) const { return m_Root + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const {
        // Creates the parent folders first, since opening an ofstream does not; a name such as
        // two/maps/x.txt therefore works directly.
        fs::create_directories(fs::path(Path(name)).parent_path());
        // The stream is a temporary that closes at the end of the statement, so the bytes can be
        // read back at once.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }

    std::string m_Root;
};

TEST_F(CmdLibFiles, SafeOpenReadRetriesUnderEveryBasePath) {
    Write("two/maps/x.txt", "in two");
    // The file exists only under the second base path. The opened name starts with the first one,
    // so that prefix is removed and the rest, maps/x.txt, is tried under the other base path.
    CmdLib_AddBasePath((m_Root + "\\one\\").c_str());
    CmdLib_AddBasePath((m_Root + "/two/").c_str());
    FileHandle_t file = SafeOpenRead((m_Root + "/ONE/maps/x.txt").c_str());  // the base path matches in any case
    ASSERT_NE(file, FILESYSTEM_INVALID_HANDLE);
    // The zeroed buffer supplies the terminator, as only the six bytes of the text are read into
    // it.
    char text[16] = {};
    SafeRead(file, text, 6);
    EXPECT_STREQ(text, "in two");
    EXPECT_EQ(Q_filelength(file), 6);
    FileSystem().Close(file);

    // When every base path fails, the message names the path without its base. A path under no
    // base path, as in the next check, is reported in full.
    EXPECT_EXIT(SafeOpenRead((m_Root + "/one/maps/missing.txt").c_str()), ::testing::ExitedWithCode(1),
                "Error opening maps/missing.txt: No such file or directory");
    EXPECT_EXIT(SafeOpenRead(Path("elsewhere.txt").c_str()), ::testing::ExitedWithCode(1),
                "Error opening " + Path("elsewhere.txt") + ": ");
}

TEST_F(CmdLibFiles, WholeFilesAndCopies) {
    // The length is passed explicitly because of the embedded zero: 6 + 1 + 4 + 1 bytes make 12.
    // Without it the string would stop after "binary".
    const std::string bytes("binary\0data\xff", 12);
    Write("src.bin", bytes);
    void* data = nullptr;
    ASSERT_EQ(LoadFile(Path("src.bin").c_str(), &data), 12);
    EXPECT_EQ(std::memcmp(data, bytes.data(), 12), 0);
    // LoadFile puts a zero after the last byte, outside the returned length, so text files can be
    // used as C strings. The caller releases the block with free.
    EXPECT_EQ(static_cast<char*>(data)[12], '\0');
    std::free(data);

    // The folders made and deep do not exist yet; QCopyFile creates them. SafeOpenWrite and
    // SaveFile do not, as the failure test shows.
    QCopyFile(Path("src.bin").c_str(), Path("made/deep/copy.bin").c_str());
    EXPECT_EQ(ReadBytes(Path("made/deep/copy.bin")), bytes);

    SaveFile(Path("saved.txt").c_str(), "abc", 3);
    EXPECT_EQ(ReadBytes(Path("saved.txt")), "abc");
    EXPECT_EQ(FileExists(Path("saved.txt").c_str()), 1);
    EXPECT_EQ(FileExists(Path("none.txt").c_str()), 0);

    FileHandle_t out = SafeOpenWrite(Path("written.bin").c_str());
    ASSERT_NE(out, FILESYSTEM_INVALID_HANDLE);
    SafeWrite(out, "xyz", 3);
    FileSystem().Close(out);
    EXPECT_EQ(ReadBytes(Path("written.bin")), "xyz");
}

TEST_F(CmdLibFiles, FailuresEndTheProcessWithTheirTexts) {
    const std::string noFolder = Path("no/such/folder/f.txt");
    // The expected text is a regular expression, so its parentheses are escaped.
    EXPECT_EXIT(SafeOpenWrite(noFolder.c_str()), ::testing::ExitedWithCode(1),
                "Error opening " + noFolder + "! \\(Check for write enable\\)");
    EXPECT_EXIT(SaveFile(noFolder.c_str(), "a", 1), ::testing::ExitedWithCode(1), "Check for write enable");
    Write("short.txt", "abc");
    // Asking for 8 bytes from a file of 3 is an error, not a short read, so callers must know the
    // length beforehand.
    EXPECT_EXIT(
        {
            FileHandle_t file = SafeOpenRead(Path("short.txt").c_str());
            char buffer[8];
            SafeRead(file, buffer, 8);
        },
        ::testing::ExitedWithCode(1), "File read failure");
    EXPECT_EXIT(SetSpewFunctionLogFile(noFolder.c_str()), ::testing::ExitedWithCode(1),
                "Can't create LogFile:\"" + noFolder + "\"");
}

TEST_F(CmdLibFiles, FGetsReadsLinesAndKeepsEveryByte) {
    // The last line has no line break and must still be returned; only the call after it gives
    // null.
    Write("lines.txt", "ab\ncd");
    FileHandle_t file = SafeOpenRead(Path("lines.txt").c_str());
    char line[10];
    ASSERT_NE(CmdLib_FGets(line, 10, file), nullptr);
    EXPECT_STREQ(line, "ab\n");
    ASSERT_NE(CmdLib_FGets(line, 10, file), nullptr);
    EXPECT_STREQ(line, "cd");
    EXPECT_EQ(CmdLib_FGets(line, 10, file), nullptr);
    FileSystem().Close(file);

    // 0xFF is data, not the end; a line longer than the buffer comes in pieces of size - 1 bytes.
    Write("ff.txt",
          "a\xff"
          "bcdef\n");
    // A size of 5 leaves room for four bytes and the terminator, so the line of seven bytes
    // arrives as four and then three plus the line break.
    file = SafeOpenRead(Path("ff.txt").c_str());
    ASSERT_NE(CmdLib_FGets(line, 5, file), nullptr);
    // The literal is split because a hex escape takes in every hex digit that follows, and b and c
    // are hex digits.
    EXPECT_STREQ(line,
                 "a\xff"
                 "bc");
    ASSERT_NE(CmdLib_FGets(line, 5, file), nullptr);
    EXPECT_STREQ(line, "def\n");
    char tiny[1] = {'x'};
    // With size 1 there is room only for the terminator. The result is the buffer with an empty
    // string and not null, even though the file has been read to its end.
    EXPECT_EQ(CmdLib_FGets(tiny, 1, file), tiny);
    EXPECT_EQ(tiny[0], '\0');
    FileSystem().Close(file);
}

TEST_F(CmdLibFiles, FPrintfWritesTheTextOnly) {
    FileHandle_t file = SafeOpenWrite(Path("printed.txt").c_str());
    CmdLib_FPrintf(file, "x=%d", 5);
    const std::string longText(5000, 'L');
    CmdLib_FPrintf(file, "[%s]", longText.c_str());  // past the first 1024-byte buffer
    // An empty result adds nothing, and the comparison below also shows that no terminators are
    // written.
    CmdLib_FPrintf(file, "%s", "");
    FileSystem().Close(file);
    EXPECT_EQ(ReadBytes(Path("printed.txt")), "x=5[" + longText + "]");
}

// Lives outside the test so that the hook, a lambda without captures, can reach it.
std::string g_Hooked;

TEST_F(CmdLibFiles, SpewLogFileGetsEveryTextUntilTheCleanUp) {
    InstallExtraSpewHook([](const char* text) { g_Hooked += text; });
    const std::string log = Path("tool.log");
    const std::string out = CaptureFd(STDOUT_FILENO, [&] {
        // Opening the log writes three line breaks before the first text, which is why the
        // expected contents start with three CR LF pairs.
        SetSpewFunctionLogFile(log.c_str());
        CmdLibSpewOutput(SPEW_WARNING, "careful\n");
        CmdLibSpewOutput(SPEW_LOG, "noted\n");
        // Flushed at once: the file holds both texts before anything is closed. Text mode: LF is CR LF on disk.
        EXPECT_EQ(ReadBytes(log), "\r\n\r\n\r\ncareful\r\nnoted\r\n");
        // The clean-up detaches the log file but leaves the console output and the hook working,
        // so "after" appears in both and not in the file.
        CmdLib_Cleanup();
        CmdLibSpewOutput(SPEW_WARNING, "after\n");
    });
    EXPECT_EQ(out, "careful\nnoted\nafter\n");
    EXPECT_EQ(g_Hooked, "careful\nnoted\nafter\n");
    EXPECT_EQ(ReadBytes(log), "\r\n\r\n\r\ncareful\r\nnoted\r\n");

    // A second log appends after what the first run left.
    SetSpewFunctionLogFile(log.c_str());
    CaptureFd(STDOUT_FILENO, [] { CmdLibSpewOutput(SPEW_MESSAGE, "again"); });
    CmdLib_Cleanup();
    // The second opening adds its own three line breaks after the old contents, then the new text.
    EXPECT_EQ(ReadBytes(log), "\r\n\r\n\r\ncareful\r\nnoted\r\n\r\n\r\n\r\nagain");
}

}  // namespace
