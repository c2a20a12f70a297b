// Helpers shared by the string functions' source files: walking narrow text one character at a time.
#pragma once

#include "platform/codepage.h"

namespace strtools_detail {

// Bytes taken by the character at p: 2 for a lead byte followed by a trail byte, else 1 (a lead byte right before
// the NUL stands alone, so a walk never steps over the terminator).
inline int CharBytes(const char* p) {
    return (plat::IsLeadByte(static_cast<unsigned char>(p[0])) && p[1] != '\0') ? 2 : 1;
}

inline bool IsAsciiUpper(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}
inline bool IsAsciiLower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}
inline unsigned char FoldAscii(unsigned char c) {
    return IsAsciiUpper(c) ? static_cast<unsigned char>(c + 32) : c;
}

}  // namespace strtools_detail
