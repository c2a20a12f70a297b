// The byte buffer: growth, external memory and the sticky error bits, binary values, strings, and the buffer's own
// text scan checked against the C library's sscanf.
#include "engine/utlbuffer.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fuzz/utlbuffer_scan_fuzz_shared.h"

namespace {

// A text buffer over a heap copy of exactly the given bytes, so the sanitizer build catches a read past them.
struct CTextFixture {
    explicit CTextFixture(const std::string& text, bool textMode = true)
        : bytes(new unsigned char[text.size() ? text.size() : 1]),
          buffer((std::memcpy(bytes.get(), text.data(), text.size()), bytes.get()), int(text.size()), textMode) {}
    std::unique_ptr<unsigned char[]> bytes;
    CUtlBuffer buffer;
};

TEST(UtlBuffer, GrowthStepsReachTheSpecifiedCapacity) {
    struct Case {
        int growSize;
        int bytes;
        int capacity;
    } cases[] = {
        {0, 1, 32}, {0, 32, 32}, {0, 33, 64}, {0, 65, 128}, {100, 33, 132}, {100, 233, 332}, {1, 40, 40},
    };
    for (const Case& c : cases) {
        CUtlBuffer buffer(c.growSize, 0, false);
        for (int i = 0; i < c.bytes; ++i) buffer.PutUnsignedChar(static_cast<unsigned char>(i));
        EXPECT_EQ(buffer.Size(), c.capacity) << c.growSize << " / " << c.bytes;
        EXPECT_EQ(buffer.TellPut(), c.bytes);
        EXPECT_TRUE(buffer.IsValid());
        const auto* base = static_cast<const unsigned char*>(buffer.Base());
        for (int i = 0; i < c.bytes; ++i) ASSERT_EQ(base[i], static_cast<unsigned char>(i));
        // Grown memory reads as zeros past the put position.
        for (int i = c.bytes; i < buffer.Size(); ++i) ASSERT_EQ(base[i], 0);
    }
}

TEST(UtlBuffer, OneLargePutWithASmallGrowSizeTakesEveryStepAtOnce) {
    CUtlBuffer buffer(1, 0, false);
    std::vector<unsigned char> data(3'000'000, 0xAB);
    buffer.Put(data.data(), static_cast<int>(data.size()));  // 32, then +1 per step: exactly the size
    EXPECT_EQ(buffer.Size(), 3'000'000);
    EXPECT_EQ(buffer.TellPut(), 3'000'000);
    EXPECT_EQ(std::memcmp(buffer.Base(), data.data(), data.size()), 0);
}

TEST(UtlBuffer, EnsureCapacityIsExactAndLeavesExternalMemoryAlone) {
    CUtlBuffer owned;
    owned.EnsureCapacity(100);
    EXPECT_EQ(owned.Size(), 100);
    owned.EnsureCapacity(50);
    EXPECT_EQ(owned.Size(), 100);
    owned.EnsureCapacity(101);
    EXPECT_EQ(owned.Size(), 101);

    unsigned char bytes[8] = {};
    CUtlBuffer external(bytes, 8, false);
    external.EnsureCapacity(64);
    EXPECT_EQ(external.Size(), 8);
    EXPECT_EQ(external.Base(), bytes);
    EXPECT_TRUE(external.IsValid());
}

TEST(UtlBuffer, ExternalMemoryRefusesAWriteThatDoesNotFitAndStaysRefused) {
    unsigned char bytes[10];
    std::memset(bytes, 0x5A, sizeof(bytes));
    CUtlBuffer buffer(bytes, 10, false);
    buffer.SeekPut(CUtlBuffer::SEEK_HEAD, 8);
    buffer.PutInt(0x01020304);
    EXPECT_FALSE(buffer.IsValid());
    EXPECT_EQ(buffer.GetErrorFlags(), CUtlBuffer::PUT_OVERFLOW);
    EXPECT_EQ(buffer.TellPut(), 8);
    for (unsigned char b : bytes) EXPECT_EQ(b, 0x5A);
    buffer.SeekPut(CUtlBuffer::SEEK_HEAD, 0);
    buffer.PutChar('x');  // fits, but the bit is sticky
    buffer.PutString("ab");
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(buffer.TellPut(), 0);
    EXPECT_EQ(buffer.GetInt(), 0);  // reads fail too
    EXPECT_EQ(buffer.TellGet(), 0);
}

TEST(UtlBuffer, ReadsRunToTheCapacityWithoutAnyPut) {
    const unsigned char bytes[10] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0};
    CUtlBuffer buffer(bytes, 10, false);
    EXPECT_EQ(buffer.GetInt(), 1);
    EXPECT_EQ(buffer.GetInt(), 2);
    EXPECT_EQ(buffer.GetInt(), 0);  // 8 + 4 > 10
    EXPECT_EQ(buffer.GetErrorFlags(), CUtlBuffer::GET_OVERFLOW);
    EXPECT_EQ(buffer.TellGet(), 8);
    EXPECT_EQ(buffer.GetChar(), 0);  // sticky
    EXPECT_EQ(buffer.TellGet(), 8);
}

TEST(UtlBuffer, ChecksDoNotWrapOnLengthsFromOutside) {
    const unsigned char bytes[16] = {};
    CUtlBuffer reader(bytes, 16, false);
    reader.SeekGet(CUtlBuffer::SEEK_HEAD, 8);
    EXPECT_FALSE(reader.CheckGet(INT32_MAX));
    EXPECT_EQ(reader.GetErrorFlags(), CUtlBuffer::GET_OVERFLOW);

    CUtlBuffer negative(bytes, 16, false);
    EXPECT_FALSE(negative.CheckGet(-4));
    EXPECT_FALSE(negative.IsValid());

    CUtlBuffer owned;
    owned.PutInt(7);
    EXPECT_FALSE(owned.CheckPut(INT32_MAX));  // 4 + INT32_MAX passes the 32-bit range
    EXPECT_EQ(owned.GetErrorFlags(), CUtlBuffer::PUT_OVERFLOW);
    EXPECT_EQ(owned.Size(), 32);
    EXPECT_EQ(*static_cast<const int*>(owned.Base()), 7);

    CUtlBuffer before;
    before.SeekGet(CUtlBuffer::SEEK_CURRENT, -4);
    EXPECT_FALSE(before.CheckGet(1));  // a position before the memory is not readable
}

// The readable end is exact: every get position and length against a 4-byte buffer, one byte past the end refused.
TEST(UtlBuffer, CheckGetEndsExactlyAtTheCapacity) {
    const unsigned char bytes[4] = {1, 2, 3, 4};
    const struct {
        int get, n;
        bool readable;
    } cases[] = {{0, 4, true}, {0, 5, false}, {1, 3, true}, {1, 4, false}, {3, 1, true}, {3, 2, false},
                 {4, 0, true}, {4, 1, false}, {0, 0, true}};
    for (const auto& c : cases) {
        CUtlBuffer buffer(bytes, 4, false);
        buffer.SeekGet(CUtlBuffer::SEEK_HEAD, c.get);
        EXPECT_EQ(buffer.CheckGet(c.n), c.readable) << "get " << c.get << ", " << c.n << " bytes";
        EXPECT_EQ(buffer.IsValid(), c.readable);
    }
    CUtlBuffer buffer(bytes, 4, false);
    buffer.SeekGet(CUtlBuffer::SEEK_HEAD, 1);
    EXPECT_EQ(buffer.GetInt(), 0);  // 1 + 4 > 4: nothing read, nothing moved
    EXPECT_EQ(buffer.TellGet(), 1);
}

TEST(UtlBuffer, BinaryValuesAreLittleEndianAndUnaligned) {
    CUtlBuffer buffer;
    buffer.PutChar('A');
    buffer.PutShort(-2);
    buffer.PutUnsignedShort(0xBEEF);
    buffer.PutInt(0x01020304);
    buffer.PutUnsignedInt(0xFFFFFFF0u);
    buffer.PutInt64(-0x0102030405060708LL);
    buffer.PutFloat(1.5f);
    buffer.PutDouble(-0.25);
    buffer.PutUnsignedChar(0xC8);
    ASSERT_EQ(buffer.TellPut(), 1 + 2 + 2 + 4 + 4 + 8 + 4 + 8 + 1);
    const unsigned char expect[] = {'A',  0xFE, 0xFF, 0xEF, 0xBE, 0x04, 0x03, 0x02, 0x01, 0xF0, 0xFF, 0xFF,
                                    0xFF, 0xF8, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0x00, 0x00, 0xC0,
                                    0x3F, 0,    0,    0,    0,    0,    0,    0xD0, 0xBF, 0xC8};
    EXPECT_EQ(std::memcmp(buffer.Base(), expect, sizeof(expect)), 0);

    EXPECT_EQ(buffer.GetChar(), 'A');
    EXPECT_EQ(buffer.GetShort(), -2);
    EXPECT_EQ(buffer.GetUnsignedShort(), 0xBEEF);
    EXPECT_EQ(buffer.GetIntHex(), 0x01020304);
    EXPECT_EQ(buffer.GetUnsignedInt(), 0xFFFFFFF0u);
    EXPECT_EQ(buffer.GetInt64(), -0x0102030405060708LL);
    EXPECT_EQ(buffer.GetFloat(), 1.5f);
    EXPECT_EQ(buffer.GetDouble(), -0.25);
    EXPECT_EQ(buffer.GetUnsignedChar(), 0xC8);
    EXPECT_TRUE(buffer.IsValid());
}

TEST(UtlBuffer, StringsAndPrintfCarryTheirNulOnlyInBinaryMode) {
    for (bool text : {false, true}) {
        CUtlBuffer buffer(0, 0, text);
        buffer.PutString("ab");
        EXPECT_EQ(buffer.TellPut(), text ? 2 : 3);
        buffer.Printf("%d", 7);
        EXPECT_EQ(buffer.TellPut(), text ? 3 : 5);
        EXPECT_EQ(std::string(static_cast<const char*>(buffer.Base()), size_t(buffer.TellPut())),
                  text ? std::string("ab7")
                       : std::string("ab\0"
                                     "7\0",
                                     5));
        buffer.PutString(nullptr);
        EXPECT_EQ(buffer.TellPut(), text ? 3 : 6);
    }
}

TEST(UtlBuffer, PrintfLongerThanTheWorkAreaIsWrittenWhole) {
    const std::string longText(5000, 'q');
    CUtlBuffer buffer(0, 0, true);
    buffer.Printf("<%s>", longText.c_str());
    ASSERT_EQ(buffer.TellPut(), 5002);
    EXPECT_EQ(std::string(static_cast<const char*>(buffer.Base()), 5002), "<" + longText + ">");
}

TEST(UtlBuffer, TextWritersUseTheirFormatsWithoutPadding) {
    CUtlBuffer buffer(0, 0, true);
    buffer.PutInt64(-5);
    buffer.PutChar(' ');
    buffer.PutFloat(1.5f);
    buffer.PutChar(' ');
    buffer.PutDouble(-2.0 / 3.0);
    buffer.PutChar(' ');
    buffer.PutUnsignedChar(200);
    buffer.PutChar(' ');
    buffer.PutShort(-300);
    buffer.PutChar(' ');
    buffer.PutUnsignedInt(4000000000u);
    buffer.PutChar(' ');
    buffer.PutDouble(1e-7);  // "%f" keeps six decimals
    EXPECT_EQ(std::string(static_cast<const char*>(buffer.Base()), size_t(buffer.TellPut())),
              "-5 1.500000 -0.666667 200 -300 4000000000 0.000000");
}

TEST(UtlBuffer, BinaryGetStringSkipsTheWholeStringWhenItIsCut) {
    const char stored[] = "hello\0next";
    CUtlBuffer buffer(stored, sizeof(stored), false);
    auto dst = std::make_unique<char[]>(4);  // exactly maxLen bytes
    buffer.GetString(dst.get(), 4);
    EXPECT_STREQ(dst.get(), "hel");
    EXPECT_EQ(buffer.TellGet(), 6);
    char whole[8];
    buffer.GetString(whole, 8);
    EXPECT_STREQ(whole, "next");
    EXPECT_EQ(buffer.TellGet(), 11);
    EXPECT_TRUE(buffer.IsValid());
}

TEST(UtlBuffer, BinaryGetStringStopsAtTheReadableEndWithoutANul) {
    CTextFixture f("abcdef", false);
    auto dst = std::make_unique<char[]>(4);
    f.buffer.GetString(dst.get(), 4);
    EXPECT_STREQ(dst.get(), "abc");
    EXPECT_EQ(f.buffer.GetErrorFlags(), CUtlBuffer::GET_OVERFLOW);
    EXPECT_EQ(f.buffer.TellGet(), 6);

    CTextFixture g("xy", false);
    char unlimited[16];
    g.buffer.GetString(unlimited);
    EXPECT_STREQ(unlimited, "xy");
    EXPECT_FALSE(g.buffer.IsValid());
    g.buffer.GetString(unlimited, 16);
    EXPECT_STREQ(unlimited, "");  // with an error bit set
}

// A buffer with no memory at all: nothing is read from it (not even zero bytes from a null pointer).
TEST(UtlBuffer, BinaryGetStringOfAnEmptyBuffer) {
    CUtlBuffer owned(0, 0, false);
    CUtlBuffer external(nullptr, 0, false);
    for (CUtlBuffer* buffer : {&owned, &external}) {
        char dst[4] = "xyz";
        buffer->GetString(dst, 4);
        EXPECT_STREQ(dst, "");
        EXPECT_EQ(buffer->GetErrorFlags(), CUtlBuffer::GET_OVERFLOW);
        EXPECT_EQ(buffer->TellGet(), 0);
    }
}

TEST(UtlBuffer, TextGetStringTakesOneWord) {
    CTextFixture f("  first\tsecondword");
    char word[16];
    f.buffer.GetString(word, 16);
    EXPECT_STREQ(word, "first");
    EXPECT_EQ(f.buffer.TellGet(), 7);  // on the tab that stopped it
    auto cut = std::make_unique<char[]>(4);
    f.buffer.GetString(cut.get(), 4);
    EXPECT_STREQ(cut.get(), "sec");
    EXPECT_EQ(f.buffer.TellGet(), 18);  // the rest of the word skipped, stopped by the capacity
    EXPECT_TRUE(f.buffer.IsValid());
}

TEST(UtlBuffer, ScanfCountsConversionsAndStopsAtAMismatch) {
    struct Case {
        const char* text;
        int count;
        int a, b;
        int get;
    } cases[] = {
        {"12,34", 2, 12, 34, 5},
        {"12;34", 1, 12, 0, 2},
        {" -7 ,+8x", 1, -7, 0, 3},  // "%d," needs the comma right after the number
        {"ab", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CTextFixture f(c.text);
        int a = 0, b = 0;
        EXPECT_EQ(f.buffer.Scanf("%d,%d", &a, &b), c.count) << c.text;
        EXPECT_EQ(a, c.a) << c.text;
        EXPECT_EQ(b, c.b) << c.text;
        EXPECT_EQ(f.buffer.TellGet(), c.get) << c.text;
    }
}

TEST(UtlBuffer, ScanfBlanksBytesAndTheEndOfTheData) {
    CTextFixture spaced("1   ,  2");
    int a = 0, b = 0;
    EXPECT_EQ(spaced.buffer.Scanf("%d , %d", &a, &b), 2);
    EXPECT_EQ(b, 2);

    // A format byte of 128 or more never matches, even the same byte.
    CTextFixture high("\xb0 5");
    EXPECT_EQ(high.buffer.Scanf("\xb0 %d", &a), 0);
    EXPECT_EQ(high.buffer.TellGet(), 0);

    // Reaching the capacity before a format character sets the get-overflow bit.
    CTextFixture shortText("5");
    EXPECT_EQ(shortText.buffer.Scanf("%d %d", &a, &b), 1);
    EXPECT_EQ(shortText.buffer.GetErrorFlags(), CUtlBuffer::GET_OVERFLOW);
    EXPECT_EQ(shortText.buffer.Scanf("%d", &a), 0);

    // An unknown conversion or a '%' at the end ends the scan.
    CTextFixture unknown("5 6");
    EXPECT_EQ(unknown.buffer.Scanf(std::string("%d %q").c_str(), &a), 1);
    CTextFixture trailing("5 6");
    EXPECT_EQ(trailing.buffer.Scanf(std::string("%d %").c_str(), &a), 1);

    CTextFixture binary("5", false);
    EXPECT_EQ(binary.buffer.Scanf("%d", &a), 0);
    EXPECT_TRUE(binary.buffer.IsValid());
}

TEST(UtlBuffer, ScanfWordsAreBoundedByTheirWidth) {
    CTextFixture f("abcdefgh  xyz");
    auto word = std::make_unique<char[]>(4);  // "%3s" stores three characters and the NUL
    char rest[8];
    EXPECT_EQ(f.buffer.Scanf("%3s %s", word.get(), rest), 2);
    EXPECT_STREQ(word.get(), "abc");
    EXPECT_STREQ(rest, "xyz");
    EXPECT_EQ(f.buffer.TellGet(), 13);

    CTextFixture badWidth("12");
    int value = 0;
    EXPECT_EQ(badWidth.buffer.Scanf("%2d", &value), 0);  // widths are for words only
}

TEST(UtlBuffer, TextReadsOfTypedValues) {
    {
        CTextFixture f("  -17");
        EXPECT_EQ(f.buffer.GetInt(), -17);
        EXPECT_EQ(f.buffer.TellGet(), 5);
    }
    {
        CTextFixture f("abc");
        EXPECT_EQ(f.buffer.GetInt(), 0);
        EXPECT_EQ(f.buffer.TellGet(), 0);
        EXPECT_TRUE(f.buffer.IsValid());
    }
    CTextFixture f(
        "300 70000 -1 ff 0x1F -9000000000 1e-7 2.5 x 0x10 inf 99999999999 -99999999999 1e400 -1e-400 "
        "99999999999999999999999 1e 0xg");
    EXPECT_EQ(f.buffer.GetUnsignedChar(), 300 & 0xFF);
    EXPECT_EQ(f.buffer.GetShort(), static_cast<short>(70000 & 0xFFFF));
    EXPECT_EQ(f.buffer.GetUnsignedShort(), 0xFFFF);  // "-1" as unsigned, low 16 bits
    EXPECT_EQ(f.buffer.GetIntHex(), 0xFF);
    EXPECT_EQ(f.buffer.GetIntHex(), 0x1F);
    EXPECT_EQ(f.buffer.GetInt64(), -9000000000LL);
    EXPECT_EQ(f.buffer.GetDouble(), 1e-7);
    EXPECT_EQ(f.buffer.GetFloat(), 2.5f);
    EXPECT_EQ(f.buffer.GetChar(), ' ');
    EXPECT_EQ(f.buffer.GetChar(), 'x');
    EXPECT_EQ(f.buffer.GetFloat(), 0.0f);  // only the "0" of "0x10" is a decimal number
    EXPECT_EQ(f.buffer.GetChar(), 'x');
    EXPECT_EQ(f.buffer.GetInt(), 10);
    const int beforeInf = f.buffer.TellGet();
    EXPECT_EQ(f.buffer.GetDouble(), 0.0);  // "inf" is no number: nothing taken
    EXPECT_EQ(f.buffer.TellGet(), beforeInf);
    f.buffer.SeekGet(CUtlBuffer::SEEK_CURRENT, 4);
    EXPECT_EQ(f.buffer.GetInt(), INT32_MAX);  // saturated at the 32-bit range
    EXPECT_EQ(f.buffer.GetInt(), INT32_MIN);
    EXPECT_EQ(f.buffer.GetDouble(), HUGE_VAL);
    EXPECT_EQ(f.buffer.GetDouble(), 0.0);
    EXPECT_EQ(f.buffer.GetUnsignedInt(), UINT32_MAX);
    // As strtod and strtoul read them: an exponent or a prefix without digits is not taken.
    EXPECT_EQ(f.buffer.GetFloat(), 1.0f);
    EXPECT_EQ(f.buffer.GetChar(), 'e');
    EXPECT_EQ(f.buffer.GetIntHex(), 0);
    EXPECT_EQ(f.buffer.GetChar(), 'x');
    EXPECT_TRUE(f.buffer.IsValid());
}

// The buffer's scan agrees with glibc's sscanf on in-range input. Where the buffer's rules differ on purpose the
// oracle is steered: "%i" is decimal only (compared with "%d"), reals are decimal only (no "0x" input for "%f"), and
// hexadecimal input past 32 bits is left out (the C library does not define it).
TEST(UtlBuffer, ScanAgreesWithTheCLibrary) {
    const char* inputs[] = {"42",    "  -17x", "+8",     "\t\n 0009 ", "-0",  "2147483647", "-2147483648",
                            "7fffz", "0x1A",   "12.5e3", ".25",        "-3.", "1e-3,",      "- 4",
                            "q",     "5.e+2x", "0",      "  c",        "+",   "00x5",       "4294967295"};
    const char* formats[] = {"%d", "%i", "%u", "%x", "%f", "%c"};
    for (const char* input : inputs) {
        for (const char* format : formats) {
            const std::string text = input;
            if ((format[1] == 'f' && text.find('x') != std::string::npos) ||
                ((format[1] == 'd' || format[1] == 'i') && text == "4294967295") ||
                (format[1] == 'x' && text.find_first_of("0123456789") != std::string::npos &&
                 text.size() - text.find_first_of("0123456789") > 8)) {
                continue;
            }
            const std::string withCount = std::string(format[1] == 'i' ? "%d" : format) + "%n";
            union {
                int i;
                unsigned u;
                float f;
                char c;
            } kit{}, libc{};
            int consumed = -1;
            const int expected = std::sscanf(input, withCount.c_str(), &libc, &consumed);
            CTextFixture fixture(input);
            const int got = fixture.buffer.Scanf(format, &kit);
            const std::string where = std::string(format) + " on '" + input + "'";
            if (expected == 1) {
                ASSERT_EQ(got, 1) << where;
                EXPECT_EQ(fixture.buffer.TellGet(), consumed) << where;
                if (format[1] == 'f') {
                    EXPECT_EQ(kit.f, libc.f) << where;
                } else if (format[1] == 'c') {
                    EXPECT_EQ(kit.c, libc.c) << where;
                } else {
                    EXPECT_EQ(kit.u, libc.u) << where;
                }
            } else {
                EXPECT_EQ(got, 0) << where;
            }
        }
    }
}

TEST(UtlBuffer, PositionsModesAndStorage) {
    CUtlBuffer buffer(0, 16, false);
    EXPECT_EQ(buffer.Size(), 16);
    buffer.SeekGet(CUtlBuffer::SEEK_TAIL, 4);
    EXPECT_EQ(buffer.TellGet(), 12);
    buffer.SeekGet(CUtlBuffer::SEEK_CURRENT, -2);
    EXPECT_EQ(buffer.TellGet(), 10);
    buffer.SeekGet(static_cast<CUtlBuffer::SeekType_t>(7), 1);
    EXPECT_EQ(buffer.TellGet(), 10);
    EXPECT_EQ(buffer.PeekGet(1), static_cast<unsigned char*>(buffer.Base()) + 11);

    buffer.SetTextMode(true);
    EXPECT_TRUE(buffer.IsText());
    buffer.SetTextMode(false);
    EXPECT_FALSE(buffer.IsText());

    buffer.SeekPut(CUtlBuffer::SEEK_HEAD, 20);
    buffer.Clear();
    EXPECT_EQ(buffer.TellPut(), 20);
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(buffer.Base(), nullptr);
    buffer.SeekPut(CUtlBuffer::SEEK_HEAD, 0);
    buffer.PutInt(3);  // usable again once the positions are set
    EXPECT_EQ(buffer.Size(), 32);

    // SetExternalBuffer keeps the error bits, resets the positions and sets only the text flag.
    char bytes[4] = {'1', ' ', '2', 0};
    buffer.CheckGet(-1);
    buffer.SetExternalBuffer(bytes, 4, true);
    EXPECT_EQ(buffer.Base(), bytes);
    EXPECT_EQ(buffer.TellPut(), 0);
    EXPECT_TRUE(buffer.IsText());
    EXPECT_EQ(buffer.GetErrorFlags(), CUtlBuffer::GET_OVERFLOW);
}

TEST(UtlBuffer, MovingAndAssigningHandOverTheMemory) {
    CUtlBuffer first;
    first.PutString("kept");
    const void* memory = first.Base();
    CUtlBuffer second(std::move(first));
    EXPECT_EQ(second.Base(), memory);
    EXPECT_EQ(second.TellPut(), 5);
    EXPECT_EQ(first.Base(), nullptr);
    EXPECT_EQ(first.Size(), 0);

    CUtlBuffer third(0, 64, true);
    third = std::move(second);  // third's own block is freed (the sanitizer build checks for a leak)
    EXPECT_EQ(third.Base(), memory);
    EXPECT_FALSE(third.IsText());

    // Copy assignment copies the fields: the copy of a buffer over external memory reads the same bytes.
    const char bytes[] = "abc";
    CUtlBuffer external(bytes, 4, false);
    external.SeekGet(CUtlBuffer::SEEK_HEAD, 1);
    CUtlBuffer view(0, 8, false);
    view = external;  // view's own block is freed first
    EXPECT_EQ(view.Base(), bytes);
    EXPECT_EQ(view.TellGet(), 1);
    EXPECT_EQ(view.GetChar(), 'b');
}

// Random formats and bytes, through the round of the scan's libFuzzer target (fuzz/utlbuffer_scan_fuzz_shared.h):
// every scan and string read stays inside the bytes and the get position never passes the end. Inputs that once
// failed are replayed first.
TEST(UtlBuffer, RandomScansStayInsideTheData) {
    const std::string fixtures[] = {
        std::string("\x20\x01\x36", 3),  // GetString of an empty binary buffer: no memory to copy from
    };
    for (const std::string& input : fixtures) {
        ASSERT_EQ(scanfuzz::FuzzScanBytesOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size()), "");
    }
    std::mt19937 random(1234);
    const char alphabet[] = "0123456789abcdefxX+-.eE ,\t\n\0\xc1z%I";
    for (int iteration = 0; iteration < 20000; ++iteration) {
        std::string text(random() % 24, ' ');
        for (char& c : text) c = alphabet[random() % (sizeof(alphabet) - 1)];
        std::string format;
        for (int n = int(random() % 6); n > 0; --n) format += scanfuzz::kPieces[random() % std::size(scanfuzz::kPieces)];
        ASSERT_EQ(scanfuzz::FuzzScanOnce(format, text, random() % 4 != 0), "") << format << " over " << text;
    }
}

}  // namespace
