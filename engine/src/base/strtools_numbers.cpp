// Numbers from text and the readable memory size.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/strtools.h"

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool StartsHex(const char* text) {
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

constexpr int kSizeBuffers = 8;
constexpr size_t kSizeBufferBytes = 64;

}  // namespace

int StrToInt(const char* text) {
    bool negative = false;
    if (*text == '-') {
        negative = true;
        ++text;
    }
    // Unsigned arithmetic: a value past 32 bits wraps instead of overflowing a signed sum.
    uint32_t value = 0;
    if (StartsHex(text)) {
        for (text += 2; HexDigit(*text) >= 0; ++text) value = value * 16u + static_cast<uint32_t>(HexDigit(*text));
    } else if (*text == '\'') {
        value = static_cast<unsigned char>(text[1]);
    } else {
        for (; IsDigit(*text); ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
    }
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

float StrToFloat(const char* text) {
    float sign = 1.0f;
    if (*text == '-') {
        sign = -1.0f;
        ++text;
    }
    float value = 0.0f;
    if (StartsHex(text)) {
        for (text += 2; HexDigit(*text) >= 0; ++text) value = value * 16.0f + static_cast<float>(HexDigit(*text));
        return sign * value;
    }
    if (*text == '\'') return sign * static_cast<float>(static_cast<unsigned char>(text[1]));

    int digits = 0;
    int mark = -1;  // digits read when the last '.' was seen
    for (;; ++text) {
        if (IsDigit(*text)) {
            value = value * 10.0f + static_cast<float>(*text - '0');
            ++digits;
        } else if (*text == '.') {
            mark = digits;
        } else {
            break;
        }
    }
    if (mark >= 0) {
        for (int i = mark; i < digits; ++i) value *= 0.1f;
    }
    return sign * value;
}

bool IsAllDigits(const char* text) {
    for (; *text != '\0'; ++text) {
        if (!IsDigit(*text)) return false;
    }
    return true;
}

bool IsAllDigits(const char16_t* text) {
    for (; *text != u'\0'; ++text) {
        if (*text < u'0' || *text > u'9') return false;
    }
    return true;
}

const char* FormatMemorySize(float value, int decimals, bool base1024) {
    // Per-thread buffers, 64 bytes each: the longest result (a float's largest magnitude, grouped) still fits.
    thread_local char t_buffers[kSizeBuffers][kSizeBufferBytes];
    thread_local int t_next = 0;
    char* out = t_buffers[t_next];
    t_next = (t_next + 1) % kSizeBuffers;

    const float base = base1024 ? 1024.0f : 1000.0f;
    const char* suffix = " bytes";
    if (value > base * base) {
        suffix = " Mb";
        value /= base * base;
    } else if (value > base) {
        suffix = " Kb";
        value /= base;
    }

    char number[kSizeBufferBytes];
    double whole = std::trunc(static_cast<double>(value));
    if (std::fabs(static_cast<double>(value) - whole) < 0.00001) {
        // "%.0f" of the truncated value prints what an integer conversion would, for any magnitude; adding 0.0 turns
        // a negative zero into "0".
        std::snprintf(number, sizeof number, "%.0f", whole + 0.0);
    } else {
        std::snprintf(number, sizeof number, "%.*f", std::clamp(decimals, 0, 9), static_cast<double>(value));
    }

    // Group the integer digits by three from the right; a leading '-' takes a digit position.
    const char* dot = std::strchr(number, '.');
    size_t integerLength = dot != nullptr ? static_cast<size_t>(dot - number) : std::strlen(number);
    size_t length = std::strlen(number);
    size_t at = 0;
    for (size_t i = 0; i < length && at + 1 < kSizeBufferBytes; ++i) {
        if (i > 0 && i < integerLength && (integerLength - i) % 3 == 0) out[at++] = ',';
        if (at + 1 < kSizeBufferBytes) out[at++] = number[i];
    }
    out[at] = '\0';
    StrAppendBounded(out, suffix, static_cast<int>(kSizeBufferBytes));
    return out;
}
