/*
 * Runs the string, number, path, code page and memory helpers over tables of inputs, and checks
 * some of them against the C library or the iconv program as an independent reference. The fixture
 * selects CP936 before each test, because the helpers' handling of double-byte characters depends
 * on the current code page. Much of the data therefore uses characters whose second byte looks
 * like a letter or a separator, which a byte-by-byte walk would fold or split. The overflow tests
 * use a derived fixture that captures spew, so that they can check the logged line as well as the
 * result and the destination. Destinations are often prefilled, so that a call that writes nothing
 * can be told from one that writes an empty text.
 */
#include "engine/strtools.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../spew_capture.h"
#include "platform/codepage.h"

namespace {

// GBK double-byte characters whose trail byte is an ASCII character (their readings beside them).
#define GBK_JOU "\x81\x5c"  // 乗 (jou, "ride"): trail byte '\\'
// Lower-casing byte by byte would turn this into "\x81g", which is a different character.
#define GBK_DIU "\x81\x47"  // 丟 (diu, "lose"): trail byte 'G'
// The counterpart for StrUpper: a byte-wise walk would change the trail byte to 'A'.
#define GBK_XXA "\x81\x61"  // 乤 (a rare character): trail byte 'a'
#define GBK_JUE "\x81\x7c"  // 亅 (jue, "hook"): trail byte '|'

// The code page outlives a single test, so setting it here also restores CP936 after a test that
// switched it and stopped early. A fatal failure in SetUp keeps the test body from running under
// the wrong code page.
class StrTools : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plat::SetCodePage("CP936")); }
};

// ---- Comparison and search

TEST_F(StrTools, ComparisonsGiveZeroOrMinusOne) {
    // Both functions answer 0 for equal and -1 for different, whichever text is greater: "b"
    // against "a" gives -1 just as "a" against "b" does, so the result cannot drive a sort. The
    // count n is an upper limit, and the comparison also ends at the NUL, as "ab" with n = 10
    // shows. "[" (0x5B) and "{" (0x7B) differ by the same 0x20 as a letter pair but are no
    // letters, so folding must not make them equal.
    struct Case {
        const char* a;
        const char* b;
        int n;
        int ncmp, nicmp;
    } cases[] = {
        {"abcd", "abce", 3, 0, 0},
        {"abcd", "abce", 4, -1, -1},
        {"ab", "ab", 10, 0, 0},
        {"ab", "abc", 10, -1, -1},
        {"Engine", "ENGINE", 6, -1, 0},
        {"b", "a", 1, -1, -1},
        {"a", "b", 1, -1, -1},
        {"[", "{", 1, -1, -1},
        {"x", "y", 0, 0, 0},
        // A trail byte is part of a double-byte character and never folds: these are two different characters.
        {GBK_DIU, "\x81g", 2, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(StrNCmp(c.a, c.b, c.n), c.ncmp);
        EXPECT_EQ(StrNICmp(c.a, c.b, c.n), c.nicmp);
    }
    EXPECT_EQ(StrICmpAscii("Engine", "ENGINE"), 0);
    EXPECT_EQ(StrICmpAscii("a", "b"), -1);
    EXPECT_EQ(StrICmpAscii("b", "a"), -1);
    // The letters before the backslash fold, while the double-byte character after it is the same
    // on both sides.
    EXPECT_EQ(StrICmpAscii("data\\" GBK_DIU, "DATA\\" GBK_DIU), 0);
    EXPECT_EQ(StrEqual("abc", "abc"), 0);
    EXPECT_EQ(StrEqual("abc", "abd"), -1);
    EXPECT_EQ(StrEqual("abd", "abc"), -1);
}

TEST_F(StrTools, StrICmpOrdersLikeTheCLibraryOnAscii) {
    // "_" and "[" lie between the upper-case and lower-case letters in ASCII, so their order
    // against letters shows which way the folding goes: '_' (0x5F) sorts before 'a' (0x61) but
    // would sort after 'A' (0x41).
    const char* words[] = {"", "a", "A", "ab", "aB", "b", "Z", "_", "[", "abc", "ABD", "0", "~"};
    for (const char* a : words) {
        for (const char* b : words) {
            int expected = strcasecmp(a, b);
            int got = StrICmp(a, b);
            // Just the sign is compared, since strcasecmp promises no particular magnitude. Each
            // (x > 0) - (x < 0) reduces a result to -1, 0 or 1.
            EXPECT_EQ((got > 0) - (got < 0), (expected > 0) - (expected < 0)) << a << " / " << b;
        }
    }
}

TEST_F(StrTools, StrIStrFindsIgnoringCaseOnCharacterBoundaries) {
    char text[] = "Hello World";
    EXPECT_EQ(StrIStr(text, "WORLD"), text + 6);
    const char* aaab = "aaab";
    EXPECT_EQ(StrIStrConst(aaab, "AAB"), aaab + 1);
    EXPECT_EQ(StrIStrConst("ab", "abc"), nullptr);
    // An empty search text finds nothing here, unlike strstr, which would return the start of the
    // text.
    EXPECT_EQ(StrIStrConst("abc", ""), nullptr);
    EXPECT_EQ(StrIStrConst(nullptr, "a"), nullptr);
    EXPECT_EQ(StrIStrConst("abc", nullptr), nullptr);
    // The 'a' trail byte of a double-byte character is neither folded nor a place where a match can start.
    EXPECT_EQ(StrIStrConst(GBK_XXA, "a"), nullptr);
    EXPECT_EQ(StrIStrConst(GBK_DIU, "g"), nullptr);
    // Byte offsets: 'x' is 0, the double-byte character takes 1 and 2, and 'Y' is 3.
    const char* mixed = "x" GBK_DIU "Y";
    EXPECT_EQ(StrIStrConst(mixed, "y"), mixed + 3);
    EXPECT_EQ(StrIStrConst(mixed, GBK_DIU "y"), mixed + 1);

    const char* hay = "needle in a haystack";
    EXPECT_EQ(StrStr(hay, "hay"), std::strstr(hay, "hay"));
    EXPECT_EQ(StrStr(hay, "HAY"), nullptr);
}

// ---- Copying, appending, formatting

TEST_F(StrTools, BoundedCopyAndAppendCut) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // The size counts the NUL, so 5 leaves room for four characters.
    StrCopyBounded(buffer, "0123456789", 5);
    EXPECT_STREQ(buffer, "0123");

    std::memset(buffer, 'x', sizeof buffer);
    // With a zero or negative size not even a terminator is written, so the 'x' fill must survive
    // both calls.
    StrCopyBounded(buffer, "ab", 0);
    StrCopyBounded(buffer, "ab", -3);
    EXPECT_EQ(buffer[0], 'x');

    // The size is that of the whole destination, including the text already there. With "abc" in 6
    // bytes, two more characters and the NUL fit, which gives "abcde"; "abcde" in 6 bytes is
    // already full.
    struct Case {
        const char* start;
        const char* add;
        int size;
        const char* result;
    } cases[] = {
        {"abc", "defg", 6, "abcde"}, {"abc", "defg", 16, "abcdefg"}, {"abcde", "x", 6, "abcde"},
        {"", "xyz", 1, ""},          {"", "xyz", 3, "xy"},           {"abc", "", 6, "abc"},
    };
    for (const Case& c : cases) {
        std::memset(buffer, 'x', sizeof buffer);
        std::strcpy(buffer, c.start);
        StrAppendBounded(buffer, c.add, c.size);
        EXPECT_STREQ(buffer, c.result) << c.start << " + " << c.add << " in " << c.size;
    }
    // A destination with no NUL within its size gets nothing appended but is terminated at its last byte.
    std::memset(buffer, 'x', sizeof buffer);
    StrAppendBounded(buffer, "yz", 6);
    EXPECT_STREQ(buffer, "xxxxx");

    std::strcpy(buffer, "ab");
    StrAppend(buffer, "cd");
    EXPECT_STREQ(buffer, "abcd");
}

TEST_F(StrTools, StrFormatBoundedReportsTruncation) {
    char buffer[16];
    // A text that fits returns its length, so a caller detects a cut by comparing the result with
    // the size it passed: 5 with size 6 is whole, 5 with size 5 is cut.
    EXPECT_EQ(StrFormatBounded(buffer, 6, "%d", 12345), 5);
    EXPECT_STREQ(buffer, "12345");
    // Needs 6 bytes with the NUL: a cut text, and the size as the result.
    EXPECT_EQ(StrFormatBounded(buffer, 5, "%d", 12345), 5);
    EXPECT_STREQ(buffer, "1234");
    EXPECT_EQ(StrFormatBounded(buffer, 4, "%s-%s", "abc", "def"), 4);
    EXPECT_STREQ(buffer, "abc");
    // A formatting failure (a wide character the C locale cannot write) is a negative result: also the size, with
    // the destination terminated.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(StrFormatBounded(buffer, sizeof buffer, "ab%lsc", L"\x4e2d"), 16);
    EXPECT_NE(std::memchr(buffer, '\0', sizeof buffer), nullptr);
    std::memset(buffer, 'x', sizeof buffer);
    // Size 0 still returns the size, but the destination is not touched.
    EXPECT_EQ(StrFormatBounded(buffer, 0, "%d", 1), 0);
    EXPECT_EQ(buffer[0], 'x');
}

TEST_F(StrTools, StrCopyAdvanceWalksPackedTexts) {
    const char packed[] = "one\0two\0\0";
    char out[8];
    const char* p = packed;
    // The result points just past the copied text's NUL, which is where the next packed text
    // starts: offset 4 after "one", offset 8 after "two". An empty text at that place marks the
    // end of the list.
    p = StrCopyAdvance(out, p);
    EXPECT_STREQ(out, "one");
    p = StrCopyAdvance(out, p);
    EXPECT_STREQ(out, "two");
    EXPECT_EQ(p, packed + 8);
    EXPECT_EQ(*p, '\0');
}

TEST_F(StrTools, CaseChangesLeaveTrailBytesAlone) {
    // The pieces stay separate literals because a hex escape takes in every hex digit that follows
    // it: "\x47" and "Ab" written as one literal would become a single escape.
    char name[] = "Data\\" GBK_JOU GBK_DIU "Ab.TXT";
    EXPECT_EQ(StrLower(name), name);
    EXPECT_STREQ(name, "data\\" GBK_JOU GBK_DIU "ab.txt");
    char upper[] = "ab" GBK_XXA "z";
    StrUpper(upper);
    EXPECT_STREQ(upper, "AB" GBK_XXA "Z");
    // A lead byte right before the end stands alone; the walk stops at the NUL.
    char dangling[] = "A\x81";
    StrLower(dangling);
    EXPECT_STREQ(dangling, "a\x81");
}

TEST_F(StrTools, SingleByteCodePageFoldsOnlyAscii) {
    ASSERT_TRUE(plat::SetCodePage("CP1252"));
    char text[] =
        "\x81"
        "A\xC0";  // no lead bytes here: 'A' is a character of its own; 0xC0 (A grave) stays
    StrLower(text);
    EXPECT_STREQ(text,
                 "\x81"
                 "a\xC0");
    ASSERT_TRUE(plat::SetCodePage("CP936"));
}

// ---- Numbers

TEST_F(StrTools, StrToIntCases) {
    // The accepted form is an optional minus, then "0x" with hex digits, a quote with one
    // character, or decimal digits; parsing stops at the first character that does not fit.
    // Leading blanks and '+' are not skipped, so " 5" and "+5" give 0. Values wrap modulo 2^32:
    // 4294967297 is 2^32 + 1 and gives 1. A quoted byte counts as unsigned, so 0xB0 gives 176 and
    // not a negative number.
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"-0x1F", -31},
        {"'A", 65},
        {"12ab", 12},
        {"abc", 0},
        {"0X1f", 31},
        {"-'A", -65},
        {"'", 0},
        {"-12", -12},
        {"", 0},
        {"-", 0},
        {" 5", 0},
        {"+5", 0},
        {"0x", 0},
        {"0xfg", 15},
        {"007", 7},
        {"2147483647", 2147483647},
        {"2147483648", INT32_MIN},
        {"4294967297", 1},
        {"0xFFFFFFFF", -1},
        {"'\xB0", 0xB0},
    };
    for (const Case& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST_F(StrTools, StrToIntAgreesWithStrtolModulo32Bits) {
    // The fixed seed repeats the same 20000 inputs on each run.
    std::mt19937_64 random(20260101);
    std::uniform_int_distribution<int64_t> magnitude(0, 999999999999LL);
    // No tail begins with a hex digit, so the number ends at the same place in both bases.
    const char* tails[] = {"", "z", " 1", ".5", "-"};
    for (int i = 0; i < 20000; ++i) {
        // The shift by 0 to 39 bits spreads the magnitudes. Without it, nearly all values would be
        // far above 32 bits and small numbers would hardly occur.
        int64_t v = magnitude(random) >> (random() % 40);
        bool negative = random() % 2;
        bool hex = random() % 2;
        char text[64];
        std::snprintf(text, sizeof text, hex ? "%s0x%llx%s" : "%s%lld%s", negative ? "-" : "",
                      static_cast<long long>(v), tails[random() % 5]);
        long long reference = std::strtoll(text, nullptr, hex ? 16 : 10);
        // The values fit in 64 bits, so strtoll does not saturate and its result can be reduced to
        // the low 32 bits. For example, 4294967301 becomes 5.
        auto expected = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(reference)));
        ASSERT_EQ(StrToInt(text), expected) << text;
    }
}

TEST_F(StrTools, StrToFloatCases) {
    // Hex and quoted characters work as in StrToInt, and digits before the point may be absent, as
    // in "-.5". There is no exponent form: the 'e' of "1e5" ends the number and leaves 1.
    struct Case {
        const char* text;
        float value;
    } cases[] = {
        {"3.25", 3.25f},  {"-.5", -0.5f}, {"0x10", 16.0f}, {"-0x1F", -31.0f}, {"'A", 65.0f},
        {"1.2.5", 12.5f},  // a later '.' moves the mark: 125 with one digit after it
        {"12abc", 12.0f}, {"5.", 5.0f},   {"", 0.0f},      {"1e5", 1.0f},     {"abc", 0.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(StrToFloat(c.text), c.value) << c.text;
}

TEST_F(StrTools, IsAllDigits) {
    // An empty text passes because it holds no character that is not a digit; a caller that needs
    // a number has to check for emptiness itself.
    EXPECT_TRUE(IsAllDigits(""));
    EXPECT_TRUE(IsAllDigits("0123456789"));
    EXPECT_FALSE(IsAllDigits("12a"));
    EXPECT_FALSE(IsAllDigits("-1"));
    EXPECT_TRUE(IsAllDigits(u""));
    EXPECT_TRUE(IsAllDigits(u"09"));
    EXPECT_FALSE(IsAllDigits(u"1\uFF10"));  // a full-width zero is not a digit here
    EXPECT_FALSE(IsAllDigits(u"1 "));
}

TEST_F(StrTools, FormatMemorySizeCases) {
    // The unit depends on strict comparisons with the base and its square: 1000 in base 1000 stays
    // "1,000 bytes", while 1234 becomes "1.23 Kb". Negative values are not above the base, so they
    // stay in bytes whatever their size. A whole result drops its decimals: 2048 / 1024 gives "2
    // Kb" although two were asked for, while 1.5 keeps all nine.
    struct Case {
        float value;
        int decimals;
        bool base1024;
        const char* text;
    } cases[] = {
        {1234567.0f, 2, false, "1.23 Mb"},
        {2048.0f, 2, true, "2 Kb"},
        {1048576.0f, 2, true, "1,024 Kb"},  // equal to base squared, so not above it
        {1000.0f, 2, false, "1,000 bytes"},
        {999.0f, 2, false, "999 bytes"},
        {1234.0f, 2, false, "1.23 Kb"},
        {2000.0f, 0, false, "2 Kb"},
        {1500.0f, -3, false, "2 Kb"},                        // negative decimals count as 0
        {1500.0f, 20, false, "1.500000000 Kb"},              // at most 9 decimals
        {4503599627370496.0f, 0, true, "4,294,967,296 Mb"},  // 2^52: the integer is beyond 32 bits
        {-1234.0f, 0, false, "-1,234 bytes"},
        {-123.0f, 0, false, "-,123 bytes"},  // the minus sign takes a digit position
        {-0.000001f, 2, false, "0 bytes"},
        {0.0f, 2, false, "0 bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(FormatMemorySize(c.value, c.decimals, c.base1024), c.text) << c.value << " " << c.decimals;
    }
    // The extremes of a float fit the buffer, grouped whole.
    EXPECT_STREQ(FormatMemorySize(-3.4028235e38f, 9, false),
                 "-,340,282,346,638,528,859,811,704,183,484,516,925,440 bytes");
    // Copied into a string of its own, so the checks below do not depend on the rotating buffer.
    std::string largest = FormatMemorySize(3.4028235e38f, 9, false);
    ASSERT_GT(largest.size(), 3u);
    EXPECT_EQ(largest.substr(largest.size() - 3), " Mb");
    std::string digits;
    for (size_t i = 0; i + 3 < largest.size(); ++i) {
        // The last three characters are " Mb", so size - 3 - i is the distance from the end of the
        // number, and every fourth place from there holds a comma. In "1,234 Mb" the comma at
        // index 1 is 5 - 1 = 4 away.
        if ((largest.size() - 3 - i) % 4 == 0) {
            EXPECT_EQ(largest[i], ',') << largest;
        } else {
            digits += largest[i];
        }
    }
    // A float carries about seven significant digits, so the number is compared as a ratio with a
    // tolerance and not digit by digit.
    EXPECT_NEAR(std::strtod(digits.c_str(), nullptr) / 3.4028235e32, 1.0, 1e-6) << largest;
}

TEST_F(StrTools, FormatMemorySizeRotatesEightBuffersPerThread) {
    const char* first = FormatMemorySize(1.0f, 0, false);
    EXPECT_STREQ(first, "1 bytes");
    // Seven further results fill the other buffers, which is as long as the first pointer stays
    // valid.
    const char* seen[7];
    for (int i = 0; i < 7; ++i) seen[i] = FormatMemorySize(static_cast<float>(i + 2), 0, false);
    EXPECT_STREQ(first, "1 bytes");  // still valid after seven more
    for (int i = 0; i < 7; ++i) EXPECT_NE(seen[i], first);

    // Another thread has buffers of its own.
    std::thread other([] {
        // Twenty calls go round eight buffers more than twice, so buffers shared between threads
        // would have overwritten "1 bytes".
        for (int i = 0; i < 20; ++i) FormatMemorySize(777.0f, 0, false);
    });
    other.join();
    EXPECT_STREQ(first, "1 bytes");

    // The ninth call on this thread comes back to the first buffer, and the old pointer now shows
    // the new text. Callers must copy a result they want to keep longer.
    const char* ninth = FormatMemorySize(5.0f, 0, false);
    EXPECT_EQ(ninth, first);
    EXPECT_STREQ(first, "5 bytes");
}

// ---- Fields

TEST_F(StrTools, FieldCounts) {
    // The first count takes just the non-empty fields, the second also the empty ones. A separator
    // at the very end opens no further field: ",a,,b," holds "", "a", "", "b", so 2 and 4. An
    // empty text has no non-empty field but counts as one empty field.
    struct Case {
        const char* text;
        int fields, allFields;
    } cases[] = {
        {"", 0, 1},      {",,,", 0, 3}, {"a", 1, 1},  {",a,,b,", 2, 4},
        {"a,b,c", 3, 3}, {"a,", 1, 1},  {",a", 1, 2}, {"a,,b", 2, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CountFields(c.text, ','), c.fields) << c.text;
        EXPECT_EQ(CountAllFields(c.text, ','), c.allFields) << c.text;
    }
    // The '|' trail byte of a double-byte character does not split a field.
    EXPECT_EQ(CountFields("x" GBK_JUE "|y", '|'), 2);
    EXPECT_EQ(CountAllFields(GBK_JUE, '|'), 1);
}

TEST_F(StrTools, GetFieldAndGetAllField) {
    // The flag picks the function: GetField numbers the non-empty fields and GetAllField numbers
    // all of them, in agreement with the two counts above. So index 1 of ",a,,b," is "b", and
    // index 1 of "a,," followed by "b" is the empty field. An index that is negative or too high
    // returns false and leaves the destination as it was.
    struct Case {
        const char* text;
        int index;
        bool all;
        bool found;
        const char* field;
    } cases[] = {
        {",a,,b,", 0, false, true, "a"},
        {",a,,b,", 1, false, true, "b"},
        {",a,,b,", 2, false, false, ""},
        {"a,,b", 1, true, true, ""},
        {"a,,b", 2, true, true, "b"},
        {"a,,b", 3, true, false, ""},
        {"a,", 1, true, false, ""},
        {"", 0, true, true, ""},
        {",a", 0, true, true, ""},
        {"", 0, false, false, ""},
        {"a", -1, false, false, ""},
        {"a", -1, true, false, ""},
        {"one,two" GBK_JUE "x,three", 1, false, true, "two" GBK_JUE "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.index) + (c.all ? " all" : ""));
        char out[32] = "untouched";
        bool found = c.all ? GetAllField(c.text, out, sizeof out, c.index, ',')
                           : GetField(c.text, out, sizeof out, c.index, ',');
        EXPECT_EQ(found, c.found);
        EXPECT_STREQ(out, c.found ? c.field : "untouched");
    }
    // A field longer than the destination is cut and terminated, and the call still returns true.
    char small[4];
    EXPECT_TRUE(GetField("x*abcdef*y", small, sizeof small, 1, '*'));
    EXPECT_STREQ(small, "abc");
    EXPECT_TRUE(GetAllField("x**abcdef", small, 2, 2, '*'));
    EXPECT_STREQ(small, "a");
}

TEST_F(StrTools, GetFieldsFromCopiesToTheEnd) {
    const char text[] = ",a,,b,c";
    char out[16];
    // The count goes in as the room in the destination and comes back as the number of bytes
    // copied. The test builds its strings from that count and so does not depend on a terminator.
    int count = 10;
    // The copy starts at the chosen non-empty field and runs on through later separators, so field
    // 1 yields "b,c" and not just "b".
    ASSERT_TRUE(GetFieldsFrom(text, 7, out, &count, 1, ','));
    EXPECT_EQ(std::string(out, count), "b,c");
    count = 2;
    ASSERT_TRUE(GetFieldsFrom(text, 7, out, &count, 0, ','));
    EXPECT_EQ(std::string(out, count), "a,");
    count = 10;
    ASSERT_TRUE(GetFieldsFrom(text, 5, out, &count, 1, ','));  // the length ends the text after "b"
    EXPECT_EQ(std::string(out, count), "b");
    count = 10;
    // The non-empty fields are "a", "b" and "c", so index 3 does not exist, and the count is reset
    // from 10 to 0.
    EXPECT_FALSE(GetFieldsFrom(text, 7, out, &count, 3, ','));
    EXPECT_EQ(count, 0);
    // With no room the call fails even though field 0 exists.
    count = 0;
    EXPECT_FALSE(GetFieldsFrom(text, 7, out, &count, 0, ','));
    EXPECT_EQ(count, 0);
}

// ---- Paths

TEST_F(StrTools, PathCutters) {
    // The number in a Tail name is how many directories are kept before the last component.
    enum Op { Tail0, Tail1, Tail5, Directory, NoExtension, Extension };
    // Both '\\' and '/' separate. ExtractDirectory keeps the final separator, so its result can be
    // joined directly with a name. CopyWithoutExtension cuts at the last dot wherever it stands,
    // so "dir.x\\file" gives "dir", and a leading dot leaves an empty text. Where there is nothing
    // to deliver, as for the extension of "a.", the destination keeps its old content.
    struct Case {
        Op op;
        const char* path;
        const char* result;  // nullptr: the destination is left alone
    } cases[] = {
        {Tail0, "a\\b\\c.txt", "c.txt"},
        {Tail1, "a\\b\\c.txt", "b\\c.txt"},
        {Tail5, "a\\b\\c.txt", "a\\b\\c.txt"},
        {Tail1, "a/b\\c", "b\\c"},
        {Tail1, "b\\c", "b\\c"},  // one separator is fewer than n + 1: the whole path
        {Tail0, "name", "name"},
        {Tail0, "dir\\", nullptr},
        {Tail0, "", nullptr},
        {Tail0, "x\\" GBK_JOU, GBK_JOU},  // the trail byte '\\' is no separator
        {Tail1, "d\\" GBK_JOU "\\f", GBK_JOU "\\f"},
        {Directory, "a\\b\\c.txt", "a\\b\\"},
        {Directory, "/x", "/"},
        {Directory, "c.txt", nullptr},
        {Directory, GBK_JOU "x", nullptr},
        {Directory, "d\\" GBK_JOU "\\f", "d\\" GBK_JOU "\\"},
        {NoExtension, "dir.x\\file", "dir"},
        {NoExtension, "file.tar.gz", "file.tar"},
        {NoExtension, "noext", "noext"},
        {NoExtension, ".hidden", ""},
        {Extension, "a.txt", "txt"},
        {Extension, "a.b.c", "c"},
        {Extension, "a.", nullptr},
        {Extension, "a", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " op " + std::to_string(c.op));
        char out[32] = "untouched";
        switch (c.op) {
            case Tail0:
                ExtractPathTail(c.path, out, sizeof out, 0);
                break;
            case Tail1:
                ExtractPathTail(c.path, out, sizeof out, 1);
                break;
            case Tail5:
                ExtractPathTail(c.path, out, sizeof out, 5);
                break;
            case Directory:
                ExtractDirectory(c.path, out, sizeof out);
                break;
            case NoExtension:
                CopyWithoutExtension(c.path, out, sizeof out);
                break;
            case Extension:
                CopyExtension(c.path, out, sizeof out);
                break;
        }
        EXPECT_STREQ(out, c.result != nullptr ? c.result : "untouched");
    }
}

TEST_F(StrTools, PathCuttersHonourTheSize) {
    char out[8];
    ExtractPathTail("a\\longname.txt", out, 5, 0);
    EXPECT_STREQ(out, "long");
    ExtractDirectory("abcdef\\g", out, 4);
    EXPECT_STREQ(out, "abc");
    CopyWithoutExtension("abc.def", out, 4);  // only "abc" is considered: no dot in it
    EXPECT_STREQ(out, "abc");
    // Size 5 lets four characters be considered, "ab.c", which now include the dot.
    CopyWithoutExtension("ab.cdef", out, 5);
    EXPECT_STREQ(out, "ab");
    CopyExtension("a.text", out, 3);
    EXPECT_STREQ(out, "te");

    // For zero and negative sizes nothing may be written, not even a NUL.
    std::strcpy(out, "keep");
    ExtractPathTail("a\\b", out, 0, 0);
    ExtractDirectory("a\\b", out, -1);
    CopyWithoutExtension("a.b", out, 0);
    CopyExtension("a.b", out, 0);
    EXPECT_STREQ(out, "keep");
}

// ---- Code pages, against glibc's iconv program

std::string RunIconv(const char* from, const char* to, const std::string& bytes) {
    // The bytes go through a temporary file, so that backslashes and non-ASCII bytes never pass
    // through the shell. mkstemp replaces the X's in place, which is why the path is a writable
    // array. The checks here are EXPECT and not ASSERT, because gtest's fatal assertions need a
    // function that returns void.
    char path[] = "/tmp/strtools_iconv_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    std::string command = std::string("iconv -f ") + from + " -t " + to + " " + path;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    // A non-zero status means iconv failed or could not be started.
    EXPECT_EQ(pclose(pipe), 0) << command;
    unlink(path);
    return out;
}

std::u16string FromUtf16Le(const std::string& bytes) {
    std::u16string text;
    // Each unit is stored low byte first, so 0x70 0x65 becomes 0x6570. The casts to unsigned char
    // keep bytes from 0x80 up from being sign-extended into the other half. An odd last byte is
    // ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return text;
}

TEST_F(StrTools, CodePageConversionsMatchIconv) {
    const char* samples[] = {
        "plain ascii",
        "\xca\xfd\xbe\xdd\xce\xc4\xbc\xfe",       // 数据文件 (shuju wenjian, "data file")
        "data\\" GBK_JOU GBK_DIU GBK_JUE ".txt",  // trail bytes '\\', 'G', '|'
        "\x80 \xb1\xed",                          // the euro sign (0x80 in glibc's CP936), 表 (biao, "table")
    };
    for (const char* gbk : samples) {
        SCOPED_TRACE(gbk);
        // Naming the byte order makes iconv write no byte order mark, so the units can be compared
        // directly.
        std::u16string expected = FromUtf16Le(RunIconv("CP936", "UTF-16LE", gbk));
        ASSERT_FALSE(expected.empty());

        char16_t wide[64];
        ASSERT_TRUE(CharToWideChar(gbk, wide, 64));
        EXPECT_EQ(std::u16string(wide), expected);

        char narrow[64];
        // The way back starts from iconv's text and not from our own, so an error in one direction
        // cannot cancel out an error in the other.
        ASSERT_TRUE(WideCharToChar(expected.c_str(), narrow, 64));
        EXPECT_STREQ(narrow, gbk);
    }
    char16_t euro[4];
    ASSERT_TRUE(CharToWideChar("\x80", euro, 4));
    EXPECT_EQ(euro[0], u'\u20AC');

    // Exact fit: the needed size with the NUL equals the destination size.
    char exact[9];
    // Four characters of two bytes each and the NUL make 9.
    EXPECT_TRUE(WideCharToChar(u"\u6570\u636E\u6587\u4EF6", exact, 9));
    EXPECT_STREQ(exact, "\xca\xfd\xbe\xdd\xce\xc4\xbc\xfe");
    char16_t exactWide[3];
    // Wide sizes count char16_t units and not bytes: 'a', one character and the NUL make 3.
    EXPECT_TRUE(CharToWideChar("a\xca\xfd", exactWide, 3));
    EXPECT_EQ(std::u16string(exactWide), u"a\u6570");
}

// ---- Overflow reports through the spew output

class StrToolsSpew : public StrTools {
protected:
    // As a member it is constructed before SetUp and the test body, so reports are captured from
    // the start of each test.
    CSpewCapture m_Spew;
};

TEST_F(StrToolsSpew, WideOverflowLogsOneLineAndEmptiesTheDestination) {
    // 数据文件ab1: 8 + 3 bytes and the NUL = 12 bytes, into 10.
    char narrow[10];
    std::memset(narrow, 'x', sizeof narrow);
    EXPECT_FALSE(WideCharToChar(u"\u6570\u636E\u6587\u4EF6ab1", narrow, 10));
    // Text that does not fit is not cut, as StrCopyBounded would do: the destination becomes
    // empty.
    EXPECT_STREQ(narrow, "");
    ASSERT_EQ(m_Spew.Reports().size(), 1u);
    EXPECT_EQ(m_Spew.Reports()[0].type, SPEW_LOG);
    // The "srcLen" in the line is the size needed in the destination, counted in its own units and
    // with the NUL. The text follows in code page bytes.
    EXPECT_EQ(m_Spew.Reports()[0].text,
              "WideCharToChar srcLen =12,destLen=10, \xca\xfd\xbe\xdd\xce\xc4\xbc\xfe"
              "ab1");

    m_Spew.Clear();
    char16_t wide[4];
    wide[0] = u'x';
    // Four characters and the NUL need 5 units, one more than there are.
    EXPECT_FALSE(CharToWideChar("abcd", wide, 4));
    EXPECT_EQ(wide[0], u'\0');
    ASSERT_EQ(m_Spew.Reports().size(), 1u);
    EXPECT_EQ(m_Spew.Reports()[0].text, "CharToWideChar srcLen =5,destLen=4, abcd");

    m_Spew.Clear();
    EXPECT_FALSE(CharToWideChar("a", wide, 0));  // nothing written at all
    ASSERT_EQ(m_Spew.Reports().size(), 1u);
    EXPECT_EQ(m_Spew.Reports()[0].text, "CharToWideChar srcLen =2,destLen=0, a");
}

TEST_F(StrToolsSpew, LongReportTextIsCutOnACharacterBoundary) {
    // The needed size is 1 + 3000 + 1 = 3002 bytes, far beyond what one spew line can hold.
    std::u16string wide = u"a" + std::u16string(1500, u'\u6570');  // 1 + 3000 bytes
    char narrow[10];
    EXPECT_FALSE(WideCharToChar(wide.c_str(), narrow, 10));
    ASSERT_EQ(m_Spew.Reports().size(), 1u);
    const std::string& line = m_Spew.Reports()[0].text;
    const std::string prefix = "WideCharToChar srcLen =3002,destLen=10, a";
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line.substr(0, 60);
    // The prefix includes the single-byte 'a', so what remains consists of two-byte characters
    // alone, and an odd length would mean that one was split.
    std::string rest = line.substr(prefix.size());
    EXPECT_LE(line.size(), 1023u);
    ASSERT_EQ(rest.size() % 2, 0u) << "a double-byte character was cut in half";
    for (size_t i = 0; i < rest.size(); i += 2) ASSERT_EQ(rest.compare(i, 2, "\xca\xfd"), 0);
}

// ---- Memory helpers

TEST_F(StrTools, MemoryHelpers) {
    unsigned char a[4] = {1, 2, 3, 4};
    unsigned char b[4] = {1, 2, 0xF0, 0};
    EXPECT_EQ(MemCompare(a, a, 4), 0);
    EXPECT_EQ(MemCompare(a, b, 4), -1);  // bytes compare unsigned: 3 < 0xF0
    EXPECT_EQ(MemCompare(b, a, 4), 1);
    // The sign follows the order of the arguments, so unlike the string comparisons above this
    // result does tell which side is greater.
    EXPECT_EQ(MemCompare(a, b, 2), 0);
    // Null pointers are accepted when the length is 0, here and in the MemCopy call below.
    EXPECT_EQ(MemCompare(nullptr, nullptr, 0), 0);

    char text[] = "abcdef";
    // The ranges overlap with the destination one byte ahead; a plain forward byte copy would
    // repeat the first letter and give "aaaaaf".
    MemMove(text + 1, text, 4);
    EXPECT_STREQ(text, "aabcdf");
    MemCopy(text, "xy", 2);
    EXPECT_STREQ(text, "xybcdf");
    MemSet(text, 'z', 3);
    EXPECT_STREQ(text, "zzzcdf");
    MemCopy(nullptr, nullptr, 0);

    EXPECT_EQ(FloatAbs(-2.5f), 2.5f);
    EXPECT_EQ(FloatAbs(3.0f), 3.0f);
    // -0.0f compares equal to 0.0f, so an EXPECT_EQ would miss a sign left in place; signbit looks
    // at the sign bit itself.
    EXPECT_FALSE(std::signbit(FloatAbs(-0.0f)));
}

}  // namespace
