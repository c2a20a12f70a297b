// The decoding tables of the double-byte pages against iconv itself (the conversions' own iconv path) and against
// Python's codecs: every byte, every lead/trail pair, random mixes of valid and invalid bytes, text cut off at the end,
// and pages switched while other threads convert.
#include "../src/codepage_table.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"

namespace {

namespace cp = plat::codepage;

// The double-byte pages with a table that this machine's iconv knows.
std::vector<std::string> TabledPages() {
    std::vector<std::string> pages;
    for (const char* page : {"CP936", "CP932", "CP949", "CP950"}) {
        iconv_t cd = iconv_open("UTF-16LE", page);
        if (cd == reinterpret_cast<iconv_t>(-1)) continue;
        iconv_close(cd);
        pages.push_back(page);
    }
    return pages;
}

class CodePageTable : public ::testing::Test {
protected:
    void TearDown() override { ASSERT_TRUE(plat::SetCodePage("CP936")); }
};

// Both conversions by the table (where it decodes the text) and by iconv alone give the same answer.
void ExpectSameAsIconv(const std::string& mb, const std::string& what) {
    EXPECT_EQ(plat::MbToWide(mb), cp::MbToWideByIconv(mb)) << what;
    EXPECT_EQ(plat::MbToUtf8(mb), cp::MbToUtf8ByIconv(mb)) << what;
}

// Whether iconv finds the byte an incomplete character on its own in the page (the table's lead bytes).
bool IncompleteAlone(const std::string& page, unsigned char b) {
    iconv_t cd = iconv_open("UTF-16LE", page.c_str());
    const char in = char(b);
    char out[8];
    const cp::AloneResult r = cp::ConvertAlone(cd, &in, 1, out, sizeof(out));
    const bool incomplete = !r.whole && r.err == EINVAL;
    iconv_close(cd);
    return incomplete;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof(buf), "%02X ", c);
        out += buf;
    }
    return out;
}

TEST_F(CodePageTable, EveryByteAndPairAsIconvGivesIt) {
    const std::vector<std::string> pages = TabledPages();
    ASSERT_FALSE(pages.empty());
    for (const std::string& page : pages) {
        ASSERT_TRUE(plat::SetCodePage(page.c_str()));
        size_t decodedPairs = 0;
        for (int b = 0; b < 256; ++b) {
            const std::string one(1, char(b));
            ExpectSameAsIconv(one, page + " byte " + Hex(one));
            ExpectSameAsIconv(one + "x", page + " byte " + Hex(one) + "then x");
            if (!plat::IsLeadByte(uint8_t(b)) && !IncompleteAlone(page, uint8_t(b))) continue;
            for (int t = 0; t < 256; ++t) {
                const std::string pair = {char(b), char(t)};
                // Alone, followed by ASCII, and after a run long enough to take the sixteen-byte step.
                ExpectSameAsIconv(pair, page + " pair " + Hex(pair));
                ExpectSameAsIconv(pair + "z", page + " pair " + Hex(pair) + "then z");
                ExpectSameAsIconv("0123456789abcdefgh" + pair, page + " pair " + Hex(pair) + "after ASCII");
                if (plat::MbToWide(pair).size() == 1) ++decodedPairs;
            }
        }
        EXPECT_GT(decodedPairs, 7000u) << page;  // the smallest of these pages holds some 7,900 double-byte characters
    }
}

// Random text of ASCII runs, valid characters, lead bytes with any trail, bytes that are never valid, and cut-off
// lead bytes at the end; short ones decoded on the stack, long ones in the result itself.
TEST_F(CodePageTable, RandomMixesAsIconvGivesThem) {
    std::mt19937 random(51);
    for (const std::string& page : TabledPages()) {
        ASSERT_TRUE(plat::SetCodePage(page.c_str()));
        std::vector<unsigned char> leads;
        for (int b = 0; b < 256; ++b) {
            if (plat::IsLeadByte(uint8_t(b))) leads.push_back(uint8_t(b));
        }
        ASSERT_FALSE(leads.empty());
        for (int n = 0; n < 3000; ++n) {
            const size_t length = n % 10 == 0 ? 600 + random() % 1500 : random() % 80;
            const bool clean = n % 3 == 0;  // only ASCII and well-formed pairs (in a page's lead and trail ranges)
            std::string mb;
            while (mb.size() < length) {
                const unsigned kind = random() % 10;
                if (kind < 4) {
                    mb.append(random() % 20, char(0x20 + random() % 0x5F));
                } else if (kind < 8 || clean) {
                    mb += char(leads[random() % leads.size()]);
                    mb += char(clean ? 0x80 + random() % 0x7F : random() % 256);
                } else {
                    mb += char(random() % 256);
                }
            }
            if (n % 7 == 0) mb += char(leads[random() % leads.size()]);  // cut off at the end
            ExpectSameAsIconv(mb, page + ": " + Hex(mb));
            if (HasFailure()) return;
        }
    }
}

// Results filled to the last unit of their room: ASCII runs of every length around the stack's limit (the sixteen-byte
// steps end exactly at the input's end), and characters that take three UTF-8 bytes for one byte (CP936's 0x80, the
// euro sign). Under the sanitizer build a write past the room fails here.
TEST_F(CodePageTable, ResultsFilledToTheirEnd) {
    for (size_t length : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 511, 512, 513, 527, 528, 529, 544, 1024, 1040}) {
        for (const char* unit : {"a", "\x80", "\xC4\xE3", "\x80" "b"}) {
            std::string mb;
            while (mb.size() < length) mb += unit;
            mb.resize(length);
            ExpectSameAsIconv(mb, std::to_string(length) + " bytes of " + Hex(unit));
            ExpectSameAsIconv(mb + "\xFF", std::to_string(length) + " bytes of " + Hex(unit) + "then FF");
        }
    }
}

// Python's codecs are an oracle of their own: every pair Python decodes to one character decodes so in the kit
// wherever glibc agrees with Python, and the two agree on nearly all of them.
TEST_F(CodePageTable, PairsAgreeWithPythonCodecs) {
    const std::string script =
        "import sys\n"
        "out = b''\n"
        "for codec in ('gbk', 'cp932', 'cp949', 'cp950'):\n"
        "    mb = b''; wide = ''\n"
        "    for lead in range(0x81, 0xff):\n"
        "        for trail in range(0x40, 0xff):\n"
        "            try:\n"
        "                c = bytes([lead, trail]).decode(codec)\n"
        "            except UnicodeDecodeError:\n"
        "                continue\n"
        "            if len(c) == 1 and ord(c) < 0x10000:\n"
        "                mb += bytes([lead, trail]); wide += c\n"
        "    out += len(mb).to_bytes(4, 'little') + mb + wide.encode('utf-16-le')\n"
        "sys.stdout.buffer.write(out)\n";
    const std::string path = std::string(ORIBANE_TEST_BINARY_DIR) + "/codec_pairs.py";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    std::string out;
    FILE* p = popen(("python3 " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    std::remove(path.c_str());

    size_t at = 0;
    for (const char* page : {"CP936", "CP932", "CP949", "CP950"}) {
        ASSERT_GE(out.size(), at + 4) << page;
        const size_t size = uint8_t(out[at]) | uint8_t(out[at + 1]) << 8 | uint8_t(out[at + 2]) << 16 |
                            size_t(uint8_t(out[at + 3])) << 24;
        ASSERT_GE(out.size(), at + 4 + 2 * size) << page;
        const std::string mb = out.substr(at + 4, size);
        const std::string wide = out.substr(at + 4 + size, size);
        at += 4 + 2 * size;
        if (!plat::SetCodePage(page)) continue;  // not in this machine's iconv
        size_t agreed = 0;
        for (size_t i = 0; i + 1 < size; i += 2) {
            const std::string pair = mb.substr(i, 2);
            const std::u16string python(1, char16_t(uint8_t(wide[i]) | uint8_t(wide[i + 1]) << 8));
            const std::u16string kit = plat::MbToWide(pair);
            EXPECT_EQ(kit, cp::MbToWideByIconv(pair)) << page << " " << Hex(pair);
            if (kit == python) ++agreed;
        }
        EXPECT_GT(agreed, size / 2 * 95 / 100) << page << ": agreed on " << agreed << " of " << size / 2;
    }
}

// A table is built on a page's first conversion from it and only then: setting the page, asking for lead bytes and
// converting into the page build none, and one build serves every later conversion and thread.
TEST_F(CodePageTable, BuiltOnceOnFirstDecode) {
    ASSERT_TRUE(plat::SetCodePage("CP949"));
    const size_t before = cp::DecodeTablesBuilt();
    EXPECT_TRUE(plat::IsLeadByte(0xB0));
    EXPECT_EQ(plat::WideToMb(u"\uAC00"), "\xB0\xA1");
    EXPECT_EQ(plat::Utf8ToMb("\xEA\xB0\x80"), "\xB0\xA1");
    EXPECT_EQ(cp::DecodeTablesBuilt(), before);

    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 100; ++i) {
                if (plat::MbToWide("\xB0\xA1!") != u"\uAC00!") ++wrong;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    const size_t built = cp::DecodeTablesBuilt();
    EXPECT_LE(built, before + 1);
    ASSERT_TRUE(plat::SetCodePage("CP1252"));
    EXPECT_EQ(plat::MbToWide("\xE9"), u"\u00E9");  // a page without a table
    ASSERT_TRUE(plat::SetCodePage("CP949"));
    EXPECT_EQ(plat::MbToUtf8("\xB0\xA1"), "\xEA\xB0\x80");
    EXPECT_EQ(cp::DecodeTablesBuilt(), built);
}

// Threads convert while another switches among the pages (tables built as they first come): each answer is the one
// of some page, whole, never a mix of two.
TEST_F(CodePageTable, PageSwitchedWhileThreadsConvert) {
    const std::vector<std::string> pages = {"CP936", "CP949", "CP1252", "CP950", "CP932", "GBK"};
    const std::vector<std::string> texts = {"\xB0\xA1 line \xC4\xE3\xBA\xC3 0123456789abcdef", "\x81\x7F\xFF\xC4",
                                            std::string(700, 'a') + "\xB0\xA1"};
    std::vector<std::vector<std::u16string>> answers(texts.size());
    std::vector<std::vector<std::string>> answers8(texts.size());
    for (const std::string& page : pages) {
        ASSERT_TRUE(plat::SetCodePage(page.c_str()));
        for (size_t i = 0; i < texts.size(); ++i) {
            answers[i].push_back(cp::MbToWideByIconv(texts[i]));
            answers8[i].push_back(cp::MbToUtf8ByIconv(texts[i]));
        }
    }
    ASSERT_TRUE(plat::SetCodePage("CP936"));
    auto known = [](const auto& list, const auto& value) {
        for (const auto& a : list) {
            if (a == value) return true;
        }
        return false;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load() || i < 200; ++i) {
                const size_t k = size_t(i + t) % texts.size();
                if (!known(answers[k], plat::MbToWide(texts[k]))) ++wrong;
                if (!known(answers8[k], plat::MbToUtf8(texts[k]))) ++wrong;
                if (i > 20000) break;
            }
        });
    }
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(plat::SetCodePage(pages[size_t(i) % pages.size()].c_str()));
    stop = true;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
