// Code pages. Narrow text is in the game's code page, CP936 (GBK) by default; wide text is UTF-16 (char16_t).
// Conversions use glibc iconv. A character that the target cannot represent becomes one '?'; a byte sequence that is
// invalid in the source becomes '?' per code unit (a byte, or a UTF-16 unit such as a lone surrogate) and conversion
// goes on; a character cut off at the end of the input becomes one '?'. Embedded NULs are converted like any other
// character. The conversions never fail: an empty input gives an empty result. Thread-safe: each thread uses its own
// iconv descriptors (the code page should still be set before other threads convert, so that they agree on it).
// Narrow text in CP936 (GBK), CP932, CP949 or CP950 is decoded by a table read from iconv on the first conversion from
// that page (under a millisecond, some 30-65 KB a page, kept for the life of the process), with iconv's answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Sets the code page used for narrow text (an iconv name such as "CP936" or "CP1252"). False (nothing changed) when
// name is null, empty or unknown to iconv in either direction.
bool SetCodePage(const char* name);
// The current code page's name. The text stays valid for the life of the process, even after the page changes.
const char* GetCodePage();

// True when c is a lead byte of a double-byte character in the current code page (0x81-0xFE for CP936; never for a
// single-byte code page). CP932, CP949 and CP950 are known double-byte pages; any other page is asked of iconv (a byte
// that is an incomplete character on its own is a lead byte). The byte after a lead byte is a trail byte and is never
// case-folded or taken for '\\'.
bool IsLeadByte(unsigned char c);

// Eight bytes of narrow text at once with 'A'..'Z' made small (+0x20), every other byte (0x80 and above too) left as
// it is, without carries between bytes. A trail byte that is an ASCII capital is folded too: for text that may hold
// double-byte characters, fold only words of ASCII bytes this way.
inline uint64_t LowerAsciiWord(uint64_t bytes) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t low = bytes & (0x7F * kOnes);
    const uint64_t atLeastA = low + (0x80 - 'A') * kOnes;
    const uint64_t aboveZ = low + (0x80 - 'Z' - 1) * kOnes;
    const uint64_t upper = atLeastA & ~aboveZ & ~bytes & (0x80 * kOnes);
    return bytes | (upper >> 2);
}

// Whether any of the eight bytes of word is c.
inline bool WordHasByte(uint64_t word, char c) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t v = word ^ (static_cast<unsigned char>(c) * kOnes);
    return ((v - kOnes) & ~v & (0x80 * kOnes)) != 0;
}

std::u16string MbToWide(std::string_view text);  // code page -> UTF-16
std::string WideToMb(std::u16string_view text);  // UTF-16 -> code page
std::string MbToUtf8(std::string_view text);     // code page -> UTF-8
std::string Utf8ToMb(std::string_view text);     // UTF-8 -> code page
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

}  // namespace plat
