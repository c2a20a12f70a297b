#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/files.h"
#include "small_tmpfs.h"
#include "temp_folder.h"

extern "C" void __lsan_disable() __attribute__((weak));

namespace {

class TextStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetDriveMapping('c', m_tree.Path());
        plat::FlushPathCache();
    }
    void TearDown() override { plat::SetDriveMapping('c', ""); }

    static std::string ReadStream(FILE* f, size_t chunk) {
        std::string text;
        std::vector<char> buffer(chunk);
        size_t got;
        while ((got = fread(buffer.data(), 1, chunk, f)) > 0) text.append(buffer.data(), got);
        return text;
    }
    std::string ReadText(const std::string& winPath, size_t chunk = 1000) {
        FILE* f = plat::FOpen(winPath, "r");
        if (!f) return "<cannot open>";
        std::string text = ReadStream(f, chunk);
        fclose(f);
        return text;
    }

    TempFolder m_tree;
};

// What a Windows text-mode read gives: every CR LF pair becomes LF; other CRs stay.
std::string WindowsTextRead(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out.push_back(raw[i]);
    }
    return out;
}

// What a Windows text-mode write puts in the file: every LF as CR LF.
std::string WindowsTextWrite(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

TEST_F(TextStreamTest, WritingTurnsLfIntoCrLf) {
    FILE* f = plat::FOpen("c:\\out.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fputs("a\nb\n", f), 1);
    fclose(f);
    EXPECT_EQ(m_tree.Read("out.txt"), "a\r\nb\r\n");

    // Append mode (the log file's "at+") adds at the end and reads back as written.
    f = plat::FOpen("c:\\OUT.TXT", "at+");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%s\n", "c\r");
    fflush(f);
    EXPECT_EQ(m_tree.Read("out.txt"), "a\r\nb\r\nc\r\r\n");
    ASSERT_EQ(fseeko(f, 0, SEEK_SET), 0);
    EXPECT_EQ(ReadStream(f, 64), "a\nb\nc\r\n");
    fclose(f);

    // Binary mode writes the bytes as they are.
    f = plat::FOpen("c:\\bin.dat", "wb");
    ASSERT_NE(f, nullptr);
    fputs("a\nb\r\n", f);
    fclose(f);
    EXPECT_EQ(m_tree.Read("bin.dat"), "a\nb\r\n");
    f = plat::FOpen("c:\\bin.dat", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadStream(f, 64), "a\nb\r\n");
    fclose(f);
}

TEST_F(TextStreamTest, ReadingTurnsCrLfIntoLf) {
    const std::string cases[] = {
        "a\r\nb\r\n", "a\rb", "\r\r\n", "\r", "end\r", "\n\r\n\r", "\r\n\r\n", "",
    };
    for (const std::string& raw : cases) {
        m_tree.Write("in.txt", raw);
        EXPECT_EQ(ReadText("c:\\in.txt"), WindowsTextRead(raw)) << testing::PrintToString(raw);
    }
}

TEST_F(TextStreamTest, ReadingAcrossReadAheadBoundaries) {
    // A CR LF pair split at the 4 KB read-ahead, then random runs of CR, LF and text read in chunks of many sizes.
    std::string raw = std::string(4095, 'x') + "\r\n" + "y" + std::string(4094, 'z') + "\r" + "\r\n";
    m_tree.Write("edge.txt", raw);
    EXPECT_EQ(ReadText("c:\\edge.txt"), WindowsTextRead(raw));

    std::mt19937 random(7);
    raw.clear();
    const char alphabet[] = {'\r', '\n', 'q'};
    for (int i = 0; i < 40000; ++i) raw.push_back(alphabet[random() % 3]);
    m_tree.Write("random.txt", raw);
    for (size_t chunk : {size_t(1), size_t(3), size_t(4095), size_t(4096), size_t(50000)}) {
        EXPECT_EQ(ReadText("c:\\random.txt", chunk), WindowsTextRead(raw)) << chunk;
    }
    FILE* f = plat::FOpen("c:\\random.txt", "rt");
    ASSERT_NE(f, nullptr);
    std::string byChar;
    for (int c; (c = fgetc(f)) != EOF;) byChar.push_back(char(c));
    fclose(f);
    EXPECT_EQ(byChar, WindowsTextRead(raw));
}

TEST_F(TextStreamTest, PositionsAreFileOffsets) {
    m_tree.Write("pos.txt", "ab\r\ncd\r\nef");
    FILE* f = plat::FOpen("c:\\pos.txt", "r+");
    ASSERT_NE(f, nullptr);
    char line[16];
    ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
    EXPECT_STREQ(line, "ab\n");
    off_t afterFirst = ftello(f);
    EXPECT_EQ(afterFirst, 4);
    ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
    EXPECT_STREQ(line, "cd\n");
    EXPECT_EQ(ftello(f), 8);
    ASSERT_EQ(fseeko(f, afterFirst, SEEK_SET), 0);
    ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
    EXPECT_STREQ(line, "cd\n");
    // Writing after a seek lands at the position told.
    ASSERT_EQ(fseeko(f, 0, SEEK_CUR), 0);
    fputs("X\n", f);
    EXPECT_EQ(ftello(f), 11);
    fclose(f);
    EXPECT_EQ(m_tree.Read("pos.txt"), "ab\r\ncd\r\nX\r\n");

    // Positions are 64-bit on text and binary streams (a sparse file).
    const off_t far = off_t(5) << 30;
    for (const char* mode : {"w+", "w+b"}) {
        f = plat::FOpen("c:\\big.txt", mode);
        ASSERT_NE(f, nullptr) << mode;
        ASSERT_EQ(fseeko(f, far, SEEK_SET), 0) << mode;
        fputs("\n", f);
        EXPECT_EQ(ftello(f), far + (mode[2] == 'b' ? 1 : 2)) << mode;
        ASSERT_EQ(fseeko(f, -1, SEEK_END), 0);
        EXPECT_EQ(fgetc(f), '\n');
        fclose(f);
    }
}

TEST_F(TextStreamTest, RefusesFoldersBadModesAndMissingFiles) {
    std::filesystem::create_directory(m_tree / "Folder");
    for (const char* mode : {"r", "rb", "r+", "a"}) {
        errno = 0;
        EXPECT_EQ(plat::FOpen("c:\\folder", mode), nullptr) << mode;
        EXPECT_EQ(errno, EISDIR) << mode;
    }
    errno = 0;
    EXPECT_EQ(plat::FOpen("c:\\missing.txt", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(plat::FOpen("c:\\x.txt", "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(m_tree.Exists("x.txt"));
}

// Every descriptor that refers to `path` is close-on-exec.
void ExpectCloseOnExec(const std::string& path) {
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) != path) continue;
        int fd = std::stoi(entry.path().filename().string());
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ++found;
    }
    EXPECT_EQ(found, 1);
}

TEST_F(TextStreamTest, DescriptorsAreCloseOnExec) {
    for (const char* mode : {"w", "wb"}) {
        FILE* f = plat::FOpen("c:\\exec.txt", mode);
        ASSERT_NE(f, nullptr);
        ExpectCloseOnExec(m_tree / "exec.txt");
        fclose(f);
    }
}

// A write-only text stream is buffered: its bytes reach the file at fflush, and every position told on the way counts
// the bytes still buffered as they will be written (each LF as CR LF), in "w" and in append mode.
TEST_F(TextStreamTest, BufferedWritesTellTheirPositions) {
    const std::string pieces[] = {"ab\n", "\n", "c\r", "\n\n", "", "plain", "\r\n", "end\n"};
    struct Case {
        const char* mode;
        std::string before;  // the file's bytes at the open
    } cases[] = {{"w", "old"}, {"wt", ""}, {"a", "old\r\n"}, {"at", ""}};
    for (const Case& c : cases) {
        m_tree.Write("tell.txt", c.before);
        FILE* f = plat::FOpen("c:\\tell.txt", c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        std::string expected = c.mode[0] == 'a' ? c.before : "";
        for (const std::string& piece : pieces) {
            ASSERT_GE(fputs(piece.c_str(), f), 0);
            expected += WindowsTextWrite(piece);
            EXPECT_EQ(ftello(f), off_t(expected.size())) << c.mode << " after " << testing::PrintToString(piece);
        }
        // Still in the buffer: the lines reach the file at the flush, not one by one.
        EXPECT_EQ(m_tree.Read("tell.txt"), c.mode[0] == 'a' ? c.before : "") << c.mode;
        ASSERT_EQ(fflush(f), 0);
        EXPECT_EQ(m_tree.Read("tell.txt"), expected) << c.mode;
        EXPECT_EQ(ftello(f), off_t(expected.size())) << c.mode;
        fclose(f);
    }
}

// Seeks from positions told with CR LF pairs still buffered: into the middle of a pair, back from the current position
// and from the end, each followed by more writes.
TEST_F(TextStreamTest, SeeksAroundBufferedLineBreaks) {
    FILE* f = plat::FOpen("c:\\seek.txt", "w");
    ASSERT_NE(f, nullptr);
    fputs("ab\ncd\n", f);              // "ab\r\ncd\r\n", all buffered
    const off_t pair = ftello(f) - 1;  // the LF of the last pair
    EXPECT_EQ(pair, 7);
    ASSERT_EQ(fseeko(f, 3, SEEK_SET), 0);  // the LF of the first pair
    fputs("Z", f);
    EXPECT_EQ(ftello(f), 4);
    ASSERT_EQ(fseeko(f, pair, SEEK_SET), 0);
    fputs("\n", f);  // a CR LF over the last LF: the file grows by one
    EXPECT_EQ(ftello(f), 9);
    ASSERT_EQ(fseeko(f, -3, SEEK_CUR), 0);
    EXPECT_EQ(ftello(f), 6);
    fputs("!", f);  // over the CR of that new pair
    ASSERT_EQ(fseeko(f, 0, SEEK_END), 0);
    fputs("x\n", f);
    EXPECT_EQ(ftello(f), 12);
    ASSERT_EQ(fseeko(f, -1, SEEK_END), 0);
    EXPECT_EQ(ftello(f), 11);
    fclose(f);
    EXPECT_EQ(m_tree.Read("seek.txt"), "ab\rZcd!\r\nx\r\n");
}

// Large writes past the buffer and the translation's chunks, in many write sizes: the file holds every byte translated
// and the position told matches it.
TEST_F(TextStreamTest, LargeWritesInManySizes) {
    std::mt19937 random(11);
    std::string text;
    const char alphabet[] = {'\n', '\r', 'q', 'w'};
    for (int i = 0; i < 150000; ++i) text.push_back(alphabet[random() % 4]);
    text += std::string(70000, '\n');  // a run that doubles past several chunks
    const std::string expected = WindowsTextWrite(text);
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(32768), size_t(40000), text.size()}) {
        FILE* f = plat::FOpen("c:\\large.txt", "w");
        ASSERT_NE(f, nullptr);
        for (size_t at = 0; at < text.size(); at += piece) {
            const size_t n = std::min(piece, text.size() - at);
            ASSERT_EQ(fwrite(text.data() + at, 1, n, f), n) << piece;
        }
        EXPECT_EQ(ftello(f), off_t(expected.size())) << piece;
        ASSERT_EQ(fclose(f), 0);
        EXPECT_TRUE(m_tree.Read("large.txt") == expected) << piece;
    }
}

// Streams that also read hand their writes to the file at once; what was written reads back after a seek, and
// reading goes on from where the writes ended.
TEST_F(TextStreamTest, ReadsAfterWritesOnUpdateStreams) {
    struct Case {
        const char* mode;
        std::string before;
        std::string afterWrite;  // the file's bytes right after "x\ny\n" is written
        std::string readBack;    // the whole file read from the start
    } cases[] = {
        {"r+", "1\r\n2\r\n3\r\n", "x\r\ny\r\n3\r\n", "x\ny\n3\n"},
        {"w+", "gone", "x\r\ny\r\n", "x\ny\n"},
        {"a+", "1\r\n", "1\r\nx\r\ny\r\n", "1\nx\ny\n"},
        {"at+", "1\r\n", "1\r\nx\r\ny\r\n", "1\nx\ny\n"},
    };
    for (const Case& c : cases) {
        m_tree.Write("update.txt", c.before);
        FILE* f = plat::FOpen("c:\\update.txt", c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        ASSERT_EQ(fputs("x\ny\n", f), 1);
        EXPECT_EQ(m_tree.Read("update.txt"), c.afterWrite) << c.mode;
        if (c.mode[0] == 'r') {
            // Reading on (after the seek that C asks for between a write and a read) from the end of the write.
            ASSERT_EQ(fseeko(f, 0, SEEK_CUR), 0);
            EXPECT_EQ(ReadStream(f, 64), "3\n");
        }
        ASSERT_EQ(fseeko(f, 0, SEEK_SET), 0);
        EXPECT_EQ(ReadStream(f, 3), c.readBack) << c.mode;
        fclose(f);
    }
}

// Another descriptor, and another program started after the fflush, read every byte; fclose and exit push what is
// still buffered without any fflush.
TEST_F(TextStreamTest, BufferedBytesReachOtherReaders) {
    FILE* f = plat::FOpen("c:\\shared.txt", "w");
    ASSERT_NE(f, nullptr);
    fputs("one\ntwo\n", f);
    ASSERT_EQ(fflush(f), 0);
    EXPECT_EQ(m_tree.Read("shared.txt"), "one\r\ntwo\r\n");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const std::string native = m_tree / "shared.txt";
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        execl("/bin/cat", "cat", native.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string seen;
    char block[256];
    for (ssize_t n; (n = read(pipeFds[0], block, sizeof(block))) > 0;) seen.append(block, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen, "one\r\ntwo\r\n");

    fputs("three\n", f);
    ASSERT_EQ(fclose(f), 0);  // no fflush before it
    EXPECT_EQ(m_tree.Read("shared.txt"), "one\r\ntwo\r\nthree\r\n");

    // A process that ends through exit with the stream still open.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // The stream is left open on purpose: not a leak for the leak checker, which runs before the exit's flush.
        if (__lsan_disable) __lsan_disable();
        FILE* left = plat::FOpen("c:\\exit.txt", "a");
        if (!left || fputs("last\n", left) < 0) _exit(2);
        std::exit(0);
    }
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(m_tree.Read("exit.txt"), "last\r\n");
}

// A full file system (a small tmpfs, mounted where the test runs as root): the failure of buffered bytes is reported
// by the fflush, fclose or fwrite that hands them over, never lost; a stream that writes through reports it at once.
TEST_F(TextStreamTest, FullDiskFailuresAreReported) {
    std::filesystem::create_directory(m_tree / "full");
    const std::string mountPoint = m_tree / "full";
    SmallTmpfs tmpfs(mountPoint, "64k");
    if (!tmpfs.mounted) GTEST_SKIP() << tmpfs.why;
    const int filler = ::open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'f');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);

    FILE* f = plat::FOpen("c:\\full\\flushed.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fputs("line\n", f), 1);  // buffered
    errno = 0;
    EXPECT_EQ(fflush(f), EOF);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(ferror(f));
    fclose(f);

    f = plat::FOpen("c:\\full\\closed.txt", "a");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fputs("line\n", f), 1);
    errno = 0;
    EXPECT_EQ(fclose(f), EOF);
    EXPECT_EQ(errno, ENOSPC);

    const std::string big(100000, '\n');
    f = plat::FOpen("c:\\full\\big.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_LT(fwrite(big.data(), 1, big.size(), f), big.size());
    EXPECT_TRUE(ferror(f));
    fclose(f);

    for (const char* mode : {"w+", "a+", "at+"}) {
        f = plat::FOpen("c:\\full\\update.txt", mode);
        ASSERT_NE(f, nullptr) << mode;
        errno = 0;
        EXPECT_EQ(fputs("line\n", f), EOF) << mode;
        EXPECT_EQ(errno, ENOSPC) << mode;
        EXPECT_TRUE(ferror(f)) << mode;
        EXPECT_EQ(fprintf(f, "%s\n", "more"), -1) << mode;
        fclose(f);
    }
}

}  // namespace
