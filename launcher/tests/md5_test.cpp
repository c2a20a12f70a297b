// MD5 against RFC 1321's test suite and against md5sum and openssl on real files.
#include "launcher/md5.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "temp_folder.h"
#include "test_util.h"

namespace {

std::string Digest(const std::string& bytes) {
    char text[kMD5TextLength];
    BufferDigest(bytes.data(), bytes.size(), text);
    return text;
}

// The digest a reference tool prints first on its line.
std::string ToolDigest(const std::string& command) {
    CommandResult r = RunCommand(command);
    EXPECT_EQ(r.status, 0) << command;
    size_t end = r.output.find_first_of(" \n");
    std::string digest = r.output.substr(0, end);
    // "openssl dgst -md5 -r" prints "<digest> *<file>".
    return digest;
}

TEST(MD5, RfcTestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Digest(c.text), c.digest) << '"' << c.text << '"';
        // The same through the reference tool, so the table itself is checked too.
        EXPECT_EQ(ToolDigest("printf %s " + ShellQuote(c.text) + " | md5sum"), c.digest);
    }
}

TEST(MD5, PiecesGiveTheDigestOfTheWhole) {
    std::mt19937 random(7);
    std::string bytes(5000, '\0');
    for (char& c : bytes) c = char(random());
    const std::string whole = Digest(bytes);
    // Piece lengths that cross the 64-byte block and the 56-byte padding bounds in every way.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 119u, 128u, 4999u}) {
        MD5Context context;
        MD5Init(&context);
        for (size_t at = 0; at < bytes.size(); at += piece) {
            MD5Update(&context, bytes.data() + at, std::min(piece, bytes.size() - at));
        }
        uint8_t digest[kMD5DigestLength];
        MD5Final(digest, &context);
        EXPECT_EQ(DigestToHex(digest), whole) << piece;
    }
    // Lengths around the padding bound, against md5sum.
    TempFolder temp;
    for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u}) {
        temp.Write("p.bin", bytes.substr(0, length));
        EXPECT_EQ(Digest(bytes.substr(0, length)), ToolDigest("md5sum " + ShellQuote(temp / "p.bin"))) << length;
    }
}

TEST(MD5, DigestTextIsThirtyTwoLowerCaseDigitsInItsOwnBuffer) {
    uint8_t digest[kMD5DigestLength];
    for (int i = 0; i < kMD5DigestLength; ++i) digest[i] = uint8_t(0xF0 + i);
    const char* text = DigestToHex(digest);
    EXPECT_STREQ(text, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    EXPECT_EQ(std::strlen(text), 32u);
    // A bounded write: exactly 33 bytes, the byte after them untouched.
    char out[kMD5TextLength + 1];
    std::memset(out, '#', sizeof out);
    BufferDigest("abc", 3, out);
    EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(out[kMD5TextLength], '#');
}

TEST(MD5, FileDigestAgreesWithMd5sumAndOpenssl) {
    TempFolder temp;
    std::mt19937 random(11);
    std::string bytes(200000, '\0');
    for (char& c : bytes) c = char(random());
    temp.Write("empty", "");
    temp.Write("random.bin", bytes);
    temp.Write("block.bin", bytes.substr(0, 65536));  // exactly one read block
    for (const char* name : {"empty", "random.bin", "block.bin"}) {
        char text[kMD5TextLength] = "";
        ASSERT_TRUE(FileDigest(temp / name, text)) << name;
        EXPECT_EQ(text, ToolDigest("md5sum " + ShellQuote(temp / name))) << name;
        EXPECT_EQ(text, ToolDigest("openssl dgst -md5 -r " + ShellQuote(temp / name))) << name;
    }
}

// The old whole-file buffer skipped files of 100,000,000 bytes or more for ever; they are digested now.
TEST(MD5, FileAbove100MBIsDigested) {
    TempFolder temp;
    const std::string path = temp / "big.bin";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sparse, with data at the start, across the 100,000,000-byte mark and at the end.
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "mark", 4, 99999998), 4);
    ASSERT_EQ(ftruncate(fd, 150 * 1000 * 1000 + 3), 0);
    ASSERT_EQ(pwrite(fd, "end", 3, 150 * 1000 * 1000), 3);
    close(fd);
    char text[kMD5TextLength] = "";
    ASSERT_TRUE(FileDigest(path, text));
    EXPECT_EQ(text, ToolDigest("md5sum " + ShellQuote(path)));
    unlink(path.c_str());
}

TEST(MD5, UnreadablePathsWriteNothing) {
    TempFolder temp;
    char text[kMD5TextLength] = "";
    EXPECT_FALSE(FileDigest(temp / "missing", text));
    EXPECT_FALSE(FileDigest(temp.Path(), text));  // a folder
    EXPECT_FALSE(FileDigest("", text));
    EXPECT_STREQ(text, "");
}

TEST(MD5, ListDigestsCompareWithoutCase) {
    EXPECT_TRUE(DigestTextEqual("900150983CD24FB0D6963F7D28E17F72", "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(DigestTextEqual("900150983cd24fb0d6963f7d28e17f72", "900150983cd24fb0d6963f7d28e17f7"));
    EXPECT_FALSE(DigestTextEqual("", "d41d8cd98f00b204e9800998ecf8427e"));  // a file not digested never matches
}

}  // namespace
