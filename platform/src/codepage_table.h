// Decoding tables of the double-byte code pages, read from iconv itself: every single byte and every lead/trail pair
// converted once, so that a line of valid text is decoded by looking its bytes up instead of through iconv. A table
// holds only what iconv turns into exactly one UTF-16 unit (never a surrogate); anything else is marked, and a text that
// meets a marked byte or pair, or ends on a lead byte, is left to iconv whole, so every answer stays iconv's.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::codepage {

struct DecodeTable {
    static constexpr char16_t kNone = 0xFFFF;  // not decoded by the table

    char16_t single[256];  // a byte on its own; kNone for lead bytes and bytes iconv refuses
    uint16_t row[256];     // a lead byte's row of `pairs` plus one; 0 for any other byte
    bool asciiSame = false;  // bytes 0x00..0x7F stand for themselves: runs of them are widened without look-ups
    std::vector<char16_t> pairs;  // 256 units a lead byte, indexed by the trail byte
    const DecodeTable* next = nullptr;  // the table built before this one

    size_t Bytes() const { return sizeof(*this) + pairs.capacity() * sizeof(char16_t); }
};

// Whether two names are the same, ASCII letters in either case.
inline bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const char ca = (*a >= 'a' && *a <= 'z') ? char(*a - 32) : *a;
        const char cb = (*b >= 'a' && *b <= 'z') ? char(*b - 32) : *b;
        if (ca != cb) return false;
    }
    return *a == *b;
}

// What iconv makes of [in, in + len) alone on cd (reset first): whether it took all of it, errno when it stopped
// short, and the bytes it wrote to out (room for outSize).
struct AloneResult {
    bool whole;
    int err;
    size_t given;
};
AloneResult ConvertAlone(iconv_t cd, const char* in, size_t len, char* out, size_t outSize);

// Whether the page (by name, in any case) is one whose table is worth building: CP936/GBK, CP949, CP950, CP932.
bool HasDecodeTable(const char* page);

// The table of `page`, read from iconv; nullptr when iconv cannot convert from it. Tables are never freed (a conversion
// from a static destructor may still use one): each stays reachable from a list of all tables built. Costs one iconv call per single
// byte and a few per lead byte (the 256 pairs of a lead byte go through in one call, stopping at each refused pair).
const DecodeTable* BuildDecodeTable(const char* page);

constexpr size_t kNotDecoded = size_t(-1);

// Decodes len bytes into out (room for len units) or into out8 (room for 3 * len bytes); returns the units or bytes
// written, or kNotDecoded when the text holds a byte or pair the table does not decode (out's contents are then
// undefined).
size_t DecodeToWide(const DecodeTable& table, const char* in, size_t len, char16_t* out);
size_t DecodeToUtf8(const DecodeTable& table, const char* in, size_t len, char* out);

// For tests: the conversions through iconv alone, whatever the page; and how many tables this process has built.
std::u16string MbToWideByIconv(std::string_view text);
std::string MbToUtf8ByIconv(std::string_view text);
size_t DecodeTablesBuilt();

}  // namespace plat::codepage
