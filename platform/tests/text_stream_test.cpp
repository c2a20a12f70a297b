#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/files.h"
#include "temp_folder.h"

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

}  // namespace
