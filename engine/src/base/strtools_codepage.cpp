// Conversion between UTF-16 and the code page of narrow text. One code page serves both directions, so every
// character that survives one way survives the other.
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/spew.h"
#include "engine/strtools.h"
#include "platform/codepage.h"

namespace {

// The report's text is cut to the 1024-byte area it was formatted in, never inside a double-byte character.
constexpr size_t kReportTextBytes = 1023;

std::string CutForReport(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t bytes = (at + 1 < text.size() && plat::IsLeadByte(static_cast<unsigned char>(text[at]))) ? 2 : 1;
        if (at + bytes > kReportTextBytes) break;
        at += bytes;
    }
    return std::string(text.substr(0, at));
}

int SizeWithTerminator(size_t length) {
    return length >= static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length + 1);
}

}  // namespace

bool WideCharToChar(const char16_t* text, char* destination, int size) {
    std::string narrow = plat::WideToMb(std::u16string_view(text));
    int needed = SizeWithTerminator(narrow.size());
    if (size > 0 && needed <= size) {
        std::memcpy(destination, narrow.c_str(), static_cast<size_t>(needed));
        return true;
    }
    SpewLog("WideCharToChar srcLen =%d,destLen=%d, %s", needed, size, CutForReport(narrow).c_str());
    if (size > 0) destination[0] = '\0';
    return false;
}

bool CharToWideChar(const char* text, char16_t* destination, int size) {
    std::u16string wide = plat::MbToWide(std::string_view(text));
    int needed = SizeWithTerminator(wide.size());
    if (size > 0 && needed <= size) {
        std::memcpy(destination, wide.c_str(), static_cast<size_t>(needed) * sizeof(char16_t));
        return true;
    }
    SpewLog("CharToWideChar srcLen =%d,destLen=%d, %s", needed, size, CutForReport(text).c_str());
    if (size > 0) destination[0] = u'\0';
    return false;
}
