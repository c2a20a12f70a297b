// Comparison, search, copying, appending, formatting and case changes of narrow texts, and the memory helpers.
#include "engine/strtools.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "strtools_internal.h"

using strtools_detail::CharBytes;
using strtools_detail::FoldAscii;

namespace {

bool IsLead(unsigned char c) {
    return c >= 0x80 && plat::IsLeadByte(c);  // lead bytes are never ASCII
}

// The first position of part in text on a character boundary, ASCII case ignored. Lead bytes are never letters, so
// a match keeps the same character structure in both texts and the trail state can be taken from the text.
const char* FindIgnoringCase(const char* text, const char* part) {
    if (text == nullptr || part == nullptr || *part == '\0') return nullptr;
    for (const char* start = text; *start != '\0'; start += CharBytes(start)) {
        const char* t = start;
        const char* p = part;
        bool trail = false;
        while (*p != '\0') {
            unsigned char ct = static_cast<unsigned char>(*t);
            unsigned char cp = static_cast<unsigned char>(*p);
            if (ct == '\0') return nullptr;  // the rest of the text is shorter than part
            if (ct != cp && (trail || FoldAscii(ct) != FoldAscii(cp))) break;
            trail = !trail && IsLead(ct);
            ++t;
            ++p;
        }
        if (*p == '\0') return start;
    }
    return nullptr;
}

}  // namespace

int StrNCmp(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) return -1;
        if (a[i] == '\0') return 0;
    }
    return 0;
}

int StrNICmp(const char* a, const char* b, int n) {
    bool trail = false;
    for (int i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca != cb && (trail || FoldAscii(ca) != FoldAscii(cb))) return -1;
        if (ca == '\0') return 0;
        trail = !trail && IsLead(ca);
    }
    return 0;
}

int StrICmpAscii(const char* a, const char* b) {
    return StrNICmp(a, b, 99999);
}

char* StrIStr(char* text, const char* part) {
    return const_cast<char*>(FindIgnoringCase(text, part));
}

const char* StrIStrConst(const char* text, const char* part) {
    return FindIgnoringCase(text, part);
}

int StrEqual(const char* a, const char* b) {
    return std::strcmp(a, b) == 0 ? 0 : -1;
}

int StrICmp(const char* a, const char* b) {
    bool trail = false;
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        int fa = trail ? ca : FoldAscii(ca);
        int fb = trail ? cb : FoldAscii(cb);
        if (fa != fb) return fa - fb;
        if (ca == '\0') return 0;
        trail = !trail && IsLead(ca);
    }
}

char* StrStr(char* text, const char* part) {
    return std::strstr(text, part);
}

const char* StrStr(const char* text, const char* part) {
    return std::strstr(text, part);
}

void StrCopyBounded(char* destination, const char* source, int size) {
    if (size <= 0) return;
    std::strncpy(destination, source, static_cast<size_t>(size));
    destination[size - 1] = '\0';
}

void StrAppendBounded(char* destination, const char* source, int size) {
    if (size <= 0) return;
    size_t length = strnlen(destination, static_cast<size_t>(size));
    if (length + 1 < static_cast<size_t>(size)) {
        size_t count = strnlen(source, static_cast<size_t>(size) - length - 1);
        std::memcpy(destination + length, source, count);
        destination[length + count] = '\0';
    }
    // Stored even when nothing fits, so a destination that was not terminated within its size ends up terminated.
    destination[size - 1] = '\0';
}

void StrAppend(char* destination, const char* source) {
    std::strcat(destination, source);
}

int StrFormatBoundedV(char* destination, int size, const char* format, va_list args) {
    if (size <= 0) return 0;
    int written = std::vsnprintf(destination, static_cast<size_t>(size), format, args);
    // vsnprintf reports the length the whole text needs, so a cut text shows as a result of size or more.
    if (written < 0 || written >= size) {
        destination[size - 1] = '\0';
        return size;
    }
    return written;
}

int StrFormatBounded(char* destination, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = StrFormatBoundedV(destination, size, format, args);
    va_end(args);
    return result;
}

const char* StrCopyAdvance(char* destination, const char* source) {
    size_t length = std::strlen(source);
    std::memcpy(destination, source, length + 1);
    return source + length + 1;
}

char* StrUpper(char* text) {
    for (char* p = text; *p != '\0';) {
        int bytes = CharBytes(p);
        if (bytes == 1 && strtools_detail::IsAsciiLower(static_cast<unsigned char>(*p)))
            *p = static_cast<char>(*p - 32);
        p += bytes;
    }
    return text;
}

char* StrLower(char* text) {
    for (char* p = text; *p != '\0';) {
        int bytes = CharBytes(p);
        if (bytes == 1) *p = static_cast<char>(FoldAscii(static_cast<unsigned char>(*p)));
        p += bytes;
    }
    return text;
}

void MemSet(void* destination, int value, size_t count) {
    if (count != 0) std::memset(destination, value, count);
}

void MemCopy(void* destination, const void* source, size_t count) {
    if (count != 0) std::memcpy(destination, source, count);
}

void MemMove(void* destination, const void* source, size_t count) {
    if (count != 0) std::memmove(destination, source, count);
}

int MemCompare(const void* a, const void* b, size_t count) {
    if (count == 0) return 0;
    int result = std::memcmp(a, b, count);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

float FloatAbs(float value) {
    return std::fabs(value);
}
