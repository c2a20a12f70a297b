// Code pages. Narrow text is in the game's code page, CP936 (GBK) by default; wide text is UTF-16 (char16_t).
// Conversions use glibc iconv; a character that cannot be represented becomes '?'. Thread-safe (the code page should
// be set before other threads convert).
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Sets the code page used for narrow text (an iconv name such as "CP936" or "CP1252"). False (nothing changed) when
// iconv does not know it.
bool SetCodePage(const char* name);
const char* GetCodePage();

// True when c is a lead byte of a double-byte character in the current code page (0x81-0xFE for CP936; never for a
// single-byte code page). The byte after a lead byte is a trail byte and is never case-folded or taken for '\\'.
bool IsLeadByte(unsigned char c);

std::u16string MbToWide(std::string_view text);     // code page -> UTF-16
std::string WideToMb(std::u16string_view text);     // UTF-16 -> code page
std::string MbToUtf8(std::string_view text);        // code page -> UTF-8
std::string Utf8ToMb(std::string_view text);        // UTF-8 -> code page
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

}  // namespace plat
