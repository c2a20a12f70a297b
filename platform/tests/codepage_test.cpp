/*
 * Checks conversions among the current code page, UTF-16 and UTF-8, partly against bytes printed
 * by a python3 child process and partly against short literal cases. The code page is one setting
 * for the whole process, so the tests share a fixture that puts CP936 back afterwards, and the GBK
 * bytes they expect hold for that page. Input that cannot be converted should turn into '?' while
 * the rest of the text still comes through. The last tests run conversions on several threads at
 * once and during a thread's exit.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs a shell command and returns what it wrote to stdout (binary-safe).
std::string RunCommand(const std::string& command) {
    // The exit status is dropped, so an empty string can mean that nothing was started or that
    // nothing was printed; a caller has to check the size of what it gets.
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::u16string U16(const std::string& utf16leBytes) {
    std::u16string s(utf16leBytes.size() / 2, u'\0');
    // The cast to uint8_t comes first because a plain char of 0x80 or more may be negative, and
    // its sign bits would then overwrite the high byte. The low byte leads: 60 4F gives U+4F60.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = char16_t(uint8_t(utf16leBytes[2 * i]) | (uint8_t(utf16leBytes[2 * i + 1]) << 8));
    return s;
}

// Every test leaves the process on the default code page.
class CodePage : public ::testing::Test {
protected:
    // This runs after a failed ASSERT too. LeadBytesPerCodePage expects to find CP936 when it
    // starts, so a page left behind would fail it.
    void TearDown() override { ASSERT_TRUE(plat::SetCodePage("CP936")); }
};

// Python's gbk codec is an independent oracle for the whole CJK block U+4E00..U+9FA5, which GBK covers.
TEST_F(CodePage, CjkBlockMatchesPythonGbk) {
    const std::string gbk = RunCommand(
        "python3 -c \"import sys; sys.stdout.buffer.write(''.join(chr(c) for c in range(0x4e00, 0x9fa6))"
        ".encode('gbk'))\"");
    const std::string utf8 = RunCommand(
        "python3 -c \"import sys; sys.stdout.buffer.write(''.join(chr(c) for c in range(0x4e00, 0x9fa6))"
        ".encode('utf-8'))\"");
    // The range holds 20,902 characters of two bytes, 41,804 bytes in all. A missing or failing
    // python3 stops the test here instead of flooding it with mismatches.
    ASSERT_EQ(gbk.size(), 2u * (0x9fa6 - 0x4e00));
    std::u16string wide;
    for (char16_t c = 0x4e00; c < 0x9fa6; ++c) wide += c;

    // The six directions are compared with reference strings rather than by round trip, since two
    // errors that cancel out would pass a round trip.
    EXPECT_EQ(plat::MbToWide(gbk), wide);
    EXPECT_EQ(plat::WideToMb(wide), gbk);
    EXPECT_EQ(plat::MbToUtf8(gbk), utf8);
    EXPECT_EQ(plat::Utf8ToMb(utf8), gbk);
    EXPECT_EQ(plat::WideToUtf8(wide), utf8);
    EXPECT_EQ(plat::Utf8ToWide(utf8), wide);
}

// Every double-byte pair that Python's gbk codec accepts decodes in glibc's CP936 to the same character, and back.
TEST_F(CodePage, AllValidPairsMatchPythonGbk) {
    // The output is a 4-byte little-endian length, the accepted GBK pairs, then their characters
    // as UTF-16LE. The length is what lets the two parts be told apart again.
    const std::string script =
        "import sys\n"
        "mb = b''\n"
        "for lead in range(0x81, 0xff):\n"
        "    for trail in range(0x40, 0xff):\n"
        "        try:\n"
        "            bytes([lead, trail]).decode('gbk'); mb += bytes([lead, trail])\n"
        "        except UnicodeDecodeError:\n"
        "            pass\n"
        "sys.stdout.buffer.write(len(mb).to_bytes(4, 'little') + mb + mb.decode('gbk').encode('utf-16-le'))\n";
    // The program's own folder: runs of other build trees never share the script.
    const std::string path = std::string(ORIBANE_TEST_BINARY_DIR) + "/gbk_pairs.py";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script.c_str(), f);
    fclose(f);
    const std::string out = RunCommand("python3 " + path);
    std::remove(path.c_str());
    ASSERT_GE(out.size(), 4u);
    // n counts bytes, not pairs: 20 A4 00 00 gives 42016, so 21,008 pairs and an output of 4 +
    // 42016 + 42016 bytes. The top byte is widened to size_t before its shift so that it cannot
    // reach the sign bit of an int.
    const size_t n = uint8_t(out[0]) | uint8_t(out[1]) << 8 | uint8_t(out[2]) << 16 | size_t(uint8_t(out[3])) << 24;
    ASSERT_EQ(out.size(), 4 + n + n);  // two bytes of GBK, one UTF-16 unit each
    const std::string mb = out.substr(4, n);
    const std::u16string wide = U16(out.substr(4 + n));
    // The floor keeps a script that accepts few pairs from passing on almost no data. The way back
    // below also relies on no two accepted pairs sharing a character.
    EXPECT_GT(n / 2, 21000u);
    EXPECT_EQ(plat::MbToWide(mb), wide);
    EXPECT_EQ(plat::WideToMb(wide), mb);
}

// The name goes into the failure message, as the bytes themselves may not be printable.
struct MbCase {
    const char* name;
    std::string mb;
    std::u16string wide;
};

TEST_F(CodePage, NarrowToWideCases) {
    // Some literals are split because a hex escape takes in as many hex digits as follow: "\xFFb"
    // would be one escape. The bytes 81 7F 7A show how conversion resumes: 0x81 alone becomes '?',
    // then 0x7F is read afresh as a character, then z.
    const std::vector<MbCase> cases = {
        {"empty", "", u""},
        {"ascii", "Hello\\x", u"Hello\\x"},
        {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"0x80 is the euro sign", "\x80", u"\u20AC"},
        {"GBK \xC4\xE3\xBA\xC3 (ni hao)", "\xC4\xE3\xBA\xC3", u"\u4F60\u597D"},
        {"invalid byte 0xFF, conversion goes on",
         "a\xFF"
         "b",
         u"a?b"},
        {"lead byte cut off at the end", "a\xC4", u"a?"},
        {"lead byte with an invalid trail",
         "\x81\x7F"
         "z",
         u"?\x7Fz"},
        {"trail byte 0x5C is not a backslash", "\x81\x5C", u"\u4E57"},
    };
    for (const MbCase& c : cases) EXPECT_EQ(plat::MbToWide(c.mb), c.wide) << c.name;
}

// One UTF-16 text with both of its narrow forms, so a character that GBK lacks can be '?' in mb
// and still be whole in utf8.
struct WideCase {
    const char* name;
    std::u16string wide;
    std::string mb;
    std::string utf8;
};

TEST_F(CodePage, WideToNarrowCases) {
    // U+1F600 is the two units D83D DE00, taken together: one '?' in GBK and four bytes in UTF-8.
    // A surrogate without its partner is no character, so it becomes '?' even in UTF-8.
    const std::vector<WideCase> cases = {
        {"empty", u"", "", ""},
        {"e acute is in GBK", u"\u00E9", "\xA8\xA6", "\xC3\xA9"},
        {"Thai is not in GBK", u"a\u0E01b", "a?b",
         "a\xE0\xB8\x81"
         "b"},
        {"surrogate pair is one character", u"\U0001F600!", "?!", "\xF0\x9F\x98\x80!"},
        {"lone high surrogate", u"x\xD800y", "x?y", "x?y"},
        {"lone low surrogate at the end", u"x\xDC00", "x?", "x?"},
    };
    for (const WideCase& c : cases) {
        EXPECT_EQ(plat::WideToMb(c.wide), c.mb) << c.name;
        EXPECT_EQ(plat::WideToUtf8(c.wide), c.utf8) << c.name;
    }
}

TEST_F(CodePage, Utf8Cases) {
    EXPECT_EQ(plat::Utf8ToWide("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(plat::Utf8ToWide("a\x80"
                               "b"),
              u"a?b");                                  // stray continuation byte
    EXPECT_EQ(plat::Utf8ToWide("\xC0\xAF"), u"??");     // overlong '/', each byte refused
    EXPECT_EQ(plat::Utf8ToWide("ok\xE4\xBD"), u"ok?");  // cut off at the end
    // E2 82 AC is the euro sign, which is the single byte 0x80 in CP936; E0 B8 81 is a Thai letter
    // the page lacks, so its three bytes give one '?'.
    EXPECT_EQ(plat::Utf8ToMb("\xE2\x82\xAC\xE0\xB8\x81"), "\x80?");
    EXPECT_EQ(plat::MbToUtf8("\xC4\xE3\xFF"), "\xE4\xBD\xA0?");
}

TEST_F(CodePage, LongInputGrowsTheBuffer) {
    // The result sizes differ by direction: 150,000 bytes of GBK become 100,000 UTF-16 units, and
    // those become 200,000 bytes of UTF-8.
    std::string mb;
    std::u16string wide;
    for (int i = 0; i < 50000; ++i) {
        mb +=
            "\xC4\xE3"
            "a";
        wide += u"\u4F60a";
    }
    EXPECT_EQ(plat::MbToWide(mb), wide);
    EXPECT_EQ(plat::WideToMb(wide), mb);
    EXPECT_EQ(plat::Utf8ToWide(plat::WideToUtf8(wide)), wide);
}

TEST_F(CodePage, LeadBytesPerCodePage) {
    EXPECT_STREQ(plat::GetCodePage(), "CP936");
    EXPECT_FALSE(plat::IsLeadByte(0x80));
    EXPECT_TRUE(plat::IsLeadByte(0x81));
    EXPECT_TRUE(plat::IsLeadByte(0xFE));
    EXPECT_FALSE(plat::IsLeadByte(0xFF));
    EXPECT_FALSE(plat::IsLeadByte('A'));

    // The lead bytes of this page lie in two ranges with single-byte characters between them, so
    // one lower and one upper limit would not describe it.
    ASSERT_TRUE(plat::SetCodePage("CP932"));
    EXPECT_TRUE(plat::IsLeadByte(0x9F));
    EXPECT_FALSE(plat::IsLeadByte(0xA0));  // half-width katakana are single bytes
    EXPECT_TRUE(plat::IsLeadByte(0xE0));
    EXPECT_FALSE(plat::IsLeadByte(0xFD));

    ASSERT_TRUE(plat::SetCodePage("CP1252"));
    // A single-byte page has no lead bytes, so the whole byte range is tried.
    for (int c = 0; c < 256; ++c) EXPECT_FALSE(plat::IsLeadByte(uint8_t(c))) << c;
    EXPECT_EQ(plat::MbToWide("\xE9\x80"), u"\u00E9\u20AC");
    EXPECT_EQ(plat::WideToMb(u"\u4F60"), "?");

    // A page not in the table is probed: EUC-KR lead bytes are 0xA1..0xFE.
    ASSERT_TRUE(plat::SetCodePage("EUC-KR"));
    EXPECT_TRUE(plat::IsLeadByte(0xB0));
    EXPECT_FALSE(plat::IsLeadByte('A'));
}

TEST_F(CodePage, UnknownCodePageChangesNothing) {
    ASSERT_TRUE(plat::SetCodePage("CP1252"));
    const char* before = plat::GetCodePage();
    // The page in force is CP1252 rather than the default, so a refused name that fell back to
    // CP936 would show in the comparison below.
    EXPECT_FALSE(plat::SetCodePage("NO-SUCH-PAGE"));
    EXPECT_FALSE(plat::SetCodePage(""));
    EXPECT_FALSE(plat::SetCodePage(nullptr));
    EXPECT_STREQ(plat::GetCodePage(), "CP1252");
    ASSERT_TRUE(plat::SetCodePage("CP936"));
    EXPECT_STREQ(before, "CP1252");  // a name handed out stays valid
}

TEST_F(CodePage, ConcurrentConversions) {
    std::vector<std::thread> threads;
    // A thread writes to its own element, so no lock is needed, and the counts are read after the
    // joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                // The number tells threads apart: thread 3 at step 7 writes 30007, which no other
                // thread uses, so text leaking between threads would be noticed. The 0xFF comes
                // back as '?', while the UTF-8 round trip starts from the already replaced text
                // and must be exact.
                std::string mb = "\xC4\xE3\xBA\xC3" + std::to_string(t * 10000 + i) + "\xFF";
                std::u16string w = plat::MbToWide(mb);
                if (plat::WideToMb(w) != "\xC4\xE3\xBA\xC3" + std::to_string(t * 10000 + i) + "?") ++failures[t];
                if (plat::Utf8ToWide(plat::WideToUtf8(w)) != w) ++failures[t];
            }
        });
    for (std::thread& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

// A conversion made after this thread's own cache was destroyed, as a library's detach hook at exit can make.
struct ConvertsWhenDestroyed {
    // Null until the worker sets it, in which case the destructor converts nothing.
    std::u16string* result = nullptr;
    ~ConvertsWhenDestroyed() {
        if (result) *result = plat::MbToWide("\xC4\xE3!");
    }
};

TEST_F(CodePage, ConversionAfterThreadCacheIsGone) {
    std::u16string result;
    std::thread worker([&result] {
        thread_local ConvertsWhenDestroyed late;  // made first, so destroyed after the conversion cache
        // Set before the conversion below, so the destructor has somewhere to write once the
        // thread ends.
        late.result = &result;
        EXPECT_EQ(plat::MbToWide("a"), u"a");
    });
    // The thread's thread_local objects are destroyed before join returns, so result is complete
    // when it is read, and it outlives the destructor that writes to it.
    worker.join();
    EXPECT_EQ(result, u"\u4F60!");
}

}  // namespace
