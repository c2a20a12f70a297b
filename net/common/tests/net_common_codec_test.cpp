// The packet header and the parameter codec: the wire bytes, the reader's checks and its bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/packet.h"
#include "fuzz/getparam_shared.h"
#include "spew_capture.h"

namespace {

// "参数类型不匹配！正确类型(%d) 消息参数(%d)" in GBK, with 3 expected and 1 received.
const std::string kMismatch3of1 =
    "\xB2\xCE\xCA\xFD\xC0\xE0\xD0\xCD\xB2\xBB\xC6\xA5\xC5\xE4\xA3\xA1\xD5\xFD\xC8\xB7\xC0\xE0\xD0\xCD(3) "
    "\xCF\xFB\xCF\xA2\xB2\xCE\xCA\xFD(1)";

// A full-size packet record with an initialised header, which the tests write with SetParam and
// read back with GetParam. Header gives the codec its entry point, and Params gives the bytes
// behind the header for comparison.
struct Record {
    PACKET_COMMAND m_Packet;
    Record() {
        // The fill makes a byte that nobody wrote show up as 0xCC instead of passing for a zero.
        // InitPackHeader does not set the command, so that stays 0xCCCC until a test or SetParam
        // writes it.
        memset(&m_Packet, 0xCC, sizeof(m_Packet));
        InitPackHeader(&m_Packet.m_Header);
    }
    PACK_HEADER* Header() { return &m_Packet.m_Header; }
    // Needs a PackSize of at least the header's 24 bytes, as after a successful SetParam. The size
    // 0 left by the initialiser would wrap the subtraction to a huge count.
    std::vector<uint8_t> Params() const {
        const size_t n = m_Packet.m_Header.PackSize() - kPackHeaderSize;
        return {m_Packet.m_Params, m_Packet.m_Params + n};
    }
};

TEST(PackHeader, InitialiserAndFieldOffsetsAreLittleEndian) {
    Record r;
    PACK_HEADER* h = r.Header();
    h->SetCommand(0x1234);
    h->SetNetID(0x00130005);
    // The command 0x1234 lies at bytes 1 and 2 as 34 12, the net id at bytes 8 to 11 as 05 00 13
    // 00, and the pack size at bytes 12 and 13, still 0.
    const uint8_t expected[24] = {0x46, 0x34, 0x12, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x05, 0x00, 0x13, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(h->m_Bytes, expected, 24), 0);
    // The initialiser leaves the command as it was and writes the two unread fields 0.
    InitPackHeader(h, 0x48);
    EXPECT_EQ(h->Command(), 0x1234);
    // The code is half the route byte, rounded down: 0x48 is 72 and gives 36, while 0x47 is 71 and
    // gives 35.
    EXPECT_EQ(h->RouteCode(), 36);
    h->SetRoute(0x47);
    EXPECT_EQ(h->RouteCode(), 35);
    EXPECT_EQ(GetPacketSize(h), 0);
    h->SetPackSize(2072);
    EXPECT_EQ(GetPacketSize(h), 2072);
}

TEST(Codec, WritesTheWireBytesOfEachLetter) {
    struct Case {
        const char* m_pName;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        int (*m_Write)(PACK_HEADER*);
        std::vector<uint8_t> m_Bytes;
    };
    // Each item is a type byte followed by its value, low byte first, and integers are cut to the
    // letter's width: 0x1FF written as %b leaves FF. Texts carry no length; they end with a zero
    // of their own character width, so an empty %t is 07 00 00.
    const Case cases[] = {
        {"d 7", [](PACK_HEADER* h) { return SetParam(h, 5000, "%d", 7); }, {0x03, 0x07, 0x00, 0x00, 0x00}},
        {"empty s", [](PACK_HEADER* h) { return SetParam(h, 15004, "%s", ""); }, {0x06, 0x00}},
        {"empty t", [](PACK_HEADER* h) { return SetParam(h, 29000, "%t", u""); }, {0x07, 0x00, 0x00}},
        {"b w", [](PACK_HEADER* h) { return SetParam(h, 1, "%b%w", 0x1FF, 0x12345); }, {0x01, 0xFF, 0x02, 0x45, 0x23}},
        {"c i negative", [](PACK_HEADER* h) { return SetParam(h, 1, "%c%i", 'A', -2); },
         {0x01, 0x41, 0x03, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"l", [](PACK_HEADER* h) { return SetParam(h, 1, "%l", 0x0102030405060708LL); },
         {0x04, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"f", [](PACK_HEADER* h) { return SetParam(h, 1, "%f", 1.5f); }, {0x05, 0x00, 0x00, 0xC0, 0x3F}},
        {"s t", [](PACK_HEADER* h) { return SetParam(h, 1, "%s%t", std::string("ab"), u"\u4e2d"); },
         {0x06, 'a', 'b', 0x00, 0x07, 0x2D, 0x4E, 0x00, 0x00}},
        // Only the letter after the first character counts; an unknown letter takes no argument.
        {"xd and unknown", [](PACK_HEADER* h) { return SetParam(h, 1, "xd%q%b", 1, 2); },
         {0x03, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02}},
        {"no parameters", [](PACK_HEADER* h) { return SetParam(h, 20000, GetCmdFormat(20000)); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pName);
        Record r;
        // Set before the write, so that the check below can show the writer left it alone.
        r.Header()->SetTarget(77);
        EXPECT_EQ(c.m_Write(r.Header()), 1);
        EXPECT_EQ(r.Params(), c.m_Bytes);
        EXPECT_EQ(r.Header()->PackSize(), kPackHeaderSize + c.m_Bytes.size());
        EXPECT_EQ(r.Header()->Target(), 77u);  // no other field is touched
        EXPECT_EQ(r.Header()->Route(), 0x46);
    }
    Record r;
    SetParam(r.Header(), 5000, "%d", 7);
    EXPECT_EQ(r.Header()->Command(), 5000);
    // 24 header bytes, one type byte and four value bytes.
    EXPECT_EQ(r.Header()->PackSize(), 29);
}

TEST(Codec, ReadsBackWhatItWrote) {
    Record r;
    ASSERT_EQ(SetParam(r.Header(), 20003, GetCmdFormat(20003), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, "name", u"wide", 12,
                       13, 14),
              1);
    int32_t d[7];
    uint16_t w[4];
    uint8_t b[4];
    char s[16];
    char16_t t[16];
    // The out-values follow the format's order, not the arrays': d[3] to d[6] take the values 8 to
    // 11, which come after the first %b and the third %w.
    ASSERT_EQ(GetParam(r.Header(), GetCmdFormat(20003), &d[0], &d[1], &d[2], &w[0], &w[1], &b[0], &w[2], &d[3], &d[4],
                       &d[5], &d[6], s, t, &w[3], &b[1], &b[2]),
              1);
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(w[1], 5);
    EXPECT_EQ(b[0], 6);
    EXPECT_EQ(d[6], 11);
    EXPECT_STREQ(s, "name");
    EXPECT_EQ(std::u16string(t), u"wide");
    EXPECT_EQ(b[2], 14);
    // 53 bytes of fixed-size items plus the two strings.
    EXPECT_EQ(r.Header()->PackSize(), 24 + 53 + 6 + 11);

    // Out-values are matched by width, not by sign: -5 comes back through a uint64_t, and 65535
    // read into an int16_t is -1. The writer takes a double for %f, and 2.25 survives the
    // narrowing exactly.
    Record all;
    ASSERT_EQ(SetParam(all.Header(), 1, "%l%f%w", -5LL, 2.25, 65535), 1);
    uint64_t l = 0;
    float f = 0;
    int16_t sw = 0;
    ASSERT_EQ(GetParam(all.Header(), "%l%f%w", &l, &f, &sw), 1);
    EXPECT_EQ(static_cast<int64_t>(l), -5);
    EXPECT_EQ(f, 2.25f);
    EXPECT_EQ(sw, -1);
}

// The reader compares the bytes it used with the header's size only after storing the values, so a
// caller may find its variables changed although the result is 0.
TEST(Codec, ASizeMismatchFailsTheReadButFillsTheValues) {
    CSpewCapture capture;
    Record r;
    SetParam(r.Header(), 5000, "%d", 7);
    r.Header()->SetPackSize(30);  // one byte more than the parameters
    int32_t v = 0;
    EXPECT_EQ(GetParam(r.Header(), "%d", &v), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(capture.Texts(SPEW_LOG), std::vector<std::string>{"GetParam 5000 %d"});
}

TEST(Codec, AWrongTypeByteIsLoggedAndReadWithTheLettersWidth) {
    CSpewCapture capture;
    Record r;
    SetParam(r.Header(), 5000, "%b%b%b%b", 9, 0, 0, 0);  // 01 09 01 00 01 00 01 00
    int32_t v = 0;
    EXPECT_EQ(GetParam(r.Header(), "%d", &v), 0);
    EXPECT_EQ(v, 0x01000109);  // four bytes read after the type byte: 09 01 00 01
    // One line comes from the type check and one from the failed call as a whole.
    const auto logs = capture.Texts(SPEW_LOG);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0], kMismatch3of1);
    EXPECT_EQ(logs[1], "GetParam 5000 %d");
    // An unknown letter is logged with the command and takes no out-value.
    capture.Clear();
    uint8_t b = 0;
    // The unknown letter uses up no packet bytes either, so %b still finds the first item, 01 09.
    EXPECT_EQ(GetParam(r.Header(), "%q%b", &b), 0);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(capture.Texts(SPEW_LOG).at(0), "_PacketParamSimpleScan 5000");
}

TEST(Codec, ReaderStopsAtThePacketsEndAndAtTheRecord) {
    CSpewCapture capture;
    struct Case {
        const char* m_pName;
        std::vector<uint8_t> m_Params;
        uint16_t m_PackSizeDelta;  // added to 24 + params (the bytes present)
    };
    const Case cases[] = {
        {"d cut short", {0x03, 0x01, 0x02}, 0},
        {"type byte missing", {}, 0},
        {"s without terminator", {0x06, 'a', 'b', 'c'}, 0},
        {"t with half a terminator", {0x07, 'a', 0x00, 0x00}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pName);
        // A heap block of exactly the packet's bytes: a read past it fails the sanitizer build.
        const size_t size = kPackHeaderSize + c.m_Params.size();
        auto block = std::make_unique<uint8_t[]>(size);
        PACK_HEADER* h = reinterpret_cast<PACK_HEADER*>(block.get());
        InitPackHeader(h);
        h->SetCommand(1);
        h->SetPackSize(static_cast<uint16_t>(size + c.m_PackSizeDelta));
        if (!c.m_Params.empty()) memcpy(block.get() + kPackHeaderSize, c.m_Params.data(), c.m_Params.size());
        int32_t d = 0;
        char s[8];
        char16_t t[8];
        // Every block goes through all three formats, so the reader also meets type bytes that do
        // not belong to its letter. The result must be 0 each time, whether the bytes run out or
        // only the type is wrong.
        EXPECT_EQ(GetParam(h, "%d", &d), 0);
        EXPECT_EQ(GetParam(h, "%s", s), 0);
        EXPECT_EQ(GetParam(h, "%t", t), 0);
    }
    // A packSize above the record reads no further than 2072 bytes.
    auto record = std::make_unique<PACKET_COMMAND>();
    InitPackHeader(&record->m_Header);
    memset(record->m_Params, 'x', sizeof(record->m_Params));
    record->m_Header.SetPackSize(0xFFFF);
    // Larger than the whole record, so that the destination's own limit cannot be what ends the
    // scan. The parameters hold no zero byte, which leaves only the record's end to stop it.
    char big[4096];
    EXPECT_EQ(GetParam(&record->m_Header, "%s", big), 0);
}

TEST(Codec, StringsAreBoundedByTheirDestination) {
    CSpewCapture capture;
    Record r;
    SetParam(r.Header(), 15004, "%s%t%d", "abcdef", u"uvwxyz", 5);
    // Destinations of exactly 4 characters on the heap: one more byte written fails the sanitizer build.
    auto s = std::make_unique<char[]>(4);
    auto t = std::make_unique<char16_t[]>(4);
    int32_t d = 0;
    // A bare pointer carries no capacity, so PacketText and PacketWideText pass it along, counted
    // in characters. Four leaves room for three and the terminator; the cut makes the result 0.
    EXPECT_EQ(GetParam(r.Header(), "%s%t%d", PacketText{s.get(), 4}, PacketWideText{t.get(), 4}, &d), 0);
    EXPECT_STREQ(s.get(), "abc");
    EXPECT_EQ(std::u16string(t.get()), u"uvw");
    EXPECT_EQ(d, 5);  // the reading goes on behind the long texts
    // Six characters and the terminator: the smallest arrays that take both texts whole, so this
    // read returns 1.
    char exact[7];
    char16_t wexact[7];
    EXPECT_EQ(GetParam(r.Header(), "%s%t%d", exact, wexact, &d), 1);
    EXPECT_STREQ(exact, "abcdef");
}

TEST(Codec, WriterRefusesWhatDoesNotFitOrDoesNotMatch) {
    CSpewCapture capture;
    struct Case {
        const char* m_pName;
        int (*m_Write)(PACK_HEADER*);
    };
    // Static, because the lambda that uses it must stay without captures to convert to a function
    // pointer.
    static const std::string kLong(2046, 'x');  // 2 + 2046 bytes: one byte too many behind a "%b"
    const Case cases[] = {
        {"too long", [](PACK_HEADER* h) { return SetParam(h, 7, "%b%s", 1, kLong); }},
        {"missing argument", [](PACK_HEADER* h) { return SetParam(h, 7, "%d%d", 1); }},
        {"text for d", [](PACK_HEADER* h) { return SetParam(h, 7, "%d", "1"); }},
        {"integer for s", [](PACK_HEADER* h) { return SetParam(h, 7, "%s", 1); }},
        {"narrow for t", [](PACK_HEADER* h) { return SetParam(h, 7, "%t", "a"); }},
        {"integer for f", [](PACK_HEADER* h) { return SetParam(h, 7, "%f", 1); }},
        {"null text", [](PACK_HEADER* h) { return SetParam(h, 7, "%s", static_cast<const char*>(nullptr)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pName);
        capture.Clear();
        // The record alone on the heap: nothing may be written past it.
        auto record = std::make_unique<PACKET_COMMAND>();
        InitPackHeader(&record->m_Header);
        // A size other than 0 beforehand, so that the 0 expected below proves the writer reset it
        // on refusal.
        record->m_Header.SetPackSize(99);
        EXPECT_EQ(c.m_Write(&record->m_Header), 0);
        EXPECT_EQ(record->m_Header.PackSize(), 0);
        const auto logs = capture.Texts(SPEW_LOG);
        ASSERT_EQ(logs.size(), 1u);
        // Only the start of the line is compared: rfind with position 0 can match nowhere else.
        EXPECT_EQ(logs[0].rfind("SetParam 7", 0), 0u) << logs[0];
    }
    // 2048 bytes exactly fit.
    auto record = std::make_unique<PACKET_COMMAND>();
    // The type byte, 2046 characters and the terminator make 2048, and the 24 header bytes bring
    // the packet to 2072.
    EXPECT_EQ(SetParam(&record->m_Header, 7, "%s", std::string(2046, 'y')), 1);
    EXPECT_EQ(record->m_Header.PackSize(), 2072);
}

TEST(Codec, MissingOrUnfitOutValuesFailTheRead) {
    CSpewCapture capture;
    Record r;
    SetParam(r.Header(), 3, "%d%d", 1, 2);
    int32_t a = 0;
    uint16_t w = 0;
    // Two letters but one out-value: the first is stored before the second is found missing, so a
    // holds 1 after a failed read.
    EXPECT_EQ(GetParam(r.Header(), "%d%d", &a), 0);
    EXPECT_EQ(a, 1);
    // A 16-bit variable does not fit %d; the read fails, as it does for the null pointer below.
    EXPECT_EQ(GetParam(r.Header(), "%d%d", &a, &w), 0);
    EXPECT_EQ(GetParam(r.Header(), "%d%d", &a, static_cast<int32_t*>(nullptr)), 0);
}

TEST(Codec, RandomPacketsNeverReadOutsideTheirBytes) {
    // The fixed seed gives the same packets on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    std::vector<uint8_t> input;
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        // One byte for the format choice, 24 for the header and 0 to 119 for parameters.
        input.resize(1 + 24 + rng() % 120);
        for (auto& byte : input) byte = static_cast<uint8_t>(rng());
        // Mostly sensible type bytes and sizes, so the reader gets deep into the packets.
        for (size_t k = 25; k < input.size(); k += 1 + rng() % 6)
            if (rng() % 2) input[k] = static_cast<uint8_t>(1 + rng() % 7);
        // About two rounds in three state the true length, which leaves out the choice byte. The
        // rest state 0 to 2999, too short or too long; FuzzGetParamOnce lowers a size that exceeds
        // the bytes present.
        const uint16_t size = static_cast<uint16_t>(rng() % 3 ? input.size() - 1 : rng() % 3000);
        // The pack size lies at header bytes 12 and 13, low byte first, shifted by one for the
        // choice byte.
        input[1 + 12] = static_cast<uint8_t>(size);
        input[1 + 13] = static_cast<uint8_t>(size >> 8);
        accepted += FuzzGetParamOnce(input.data(), input.size());
    }
    // The sum only uses the results; a read outside the packet is caught by the sanitizer build,
    // through the exact heap block in FuzzGetParamOnce.
    EXPECT_GE(accepted, 0);
}

}  // namespace
