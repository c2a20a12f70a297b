// The byte buffer's reading side in text mode and its strings: the buffer's own scan, the number conversions it uses
// and GetString. Every conversion works on the bytes between the get position and the capacity and never reads
// past them; numbers are read without the locale.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/utlbuffer.h"

namespace {

using Byte = unsigned char;

bool IsSpace(Byte c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

bool IsDigit(Byte c) {
    return c >= '0' && c <= '9';
}

int HexValue(Byte c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const Byte* SkipSpace(const Byte* p, const Byte* end) {
    while (p < end && IsSpace(*p)) ++p;
    return p;
}

// An optional sign; true for '-'.
bool TakeSign(const Byte*& p, const Byte* end) {
    if (p < end && (*p == '-' || *p == '+')) {
        return *p++ == '-';
    }
    return false;
}

// The digits of base 10 or 16 at p, saturating at UINT64_MAX. False when there is none.
bool TakeMagnitude(const Byte*& p, const Byte* end, int base, uint64_t& magnitude) {
    const Byte* start = p;
    magnitude = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (; p < end; ++p) {
        const int digit = base == 16 ? HexValue(*p) : (IsDigit(*p) ? *p - '0' : -1);
        if (digit < 0) break;
        if (magnitude > (kMax - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
            magnitude = kMax;
        } else {
            magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        }
    }
    return p != start;
}

// A signed number saturated at [min, max].
template <class T>
bool ParseSigned(const Byte*& p, const Byte* end, T& value) {
    const Byte* q = SkipSpace(p, end);
    const bool negative = TakeSign(q, end);
    uint64_t magnitude = 0;
    if (!TakeMagnitude(q, end, 10, magnitude)) return false;
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
    if (negative) {
        value = magnitude > kMax ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<T>(magnitude));
    } else {
        value = magnitude > kMax ? std::numeric_limits<T>::max() : static_cast<T>(magnitude);
    }
    p = q;
    return true;
}

// An unsigned 32-bit number as the C library reads it: a '-' negates modulo 2^32, a value past the range gives the
// largest one.
bool ParseUnsigned(const Byte*& p, const Byte* end, int base, unsigned int& value) {
    const Byte* q = SkipSpace(p, end);
    const bool negative = TakeSign(q, end);
    if (base == 16 && end - q >= 3 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && HexValue(q[2]) >= 0) {
        q += 2;
    }
    uint64_t magnitude = 0;
    if (!TakeMagnitude(q, end, base, magnitude)) return false;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    if (magnitude > kMax) {
        value = std::numeric_limits<uint32_t>::max();
    } else {
        value = static_cast<unsigned int>(negative ? 0 - magnitude : magnitude);
    }
    p = q;
    return true;
}

// A decimal real: sign, digits with an optional '.', an optional exponent. Hexadecimal, "inf" and "nan" forms are
// not numbers. A value too large for a double gives +-HUGE_VAL, one too small 0.
bool ParseReal(const Byte*& p, const Byte* end, double& value) {
    const Byte* q = SkipSpace(p, end);
    const bool negative = TakeSign(q, end);
    const Byte* start = q;
    int digits = 0;
    while (q < end && IsDigit(*q)) ++q, ++digits;
    const Byte* point = q;
    if (q < end && *q == '.') {
        ++q;
        while (q < end && IsDigit(*q)) ++q, ++digits;
    }
    if (digits == 0) return false;
    const Byte* mantissaEnd = q;
    long exponent = 0;  // kept only to tell overflow from underflow
    if (q < end && (*q == 'e' || *q == 'E')) {
        const Byte* e = q + 1;
        const bool negativeExponent = TakeSign(e, end);
        if (e < end && IsDigit(*e)) {
            for (; e < end && IsDigit(*e); ++e) {
                if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
            }
            if (negativeExponent) exponent = -exponent;
            q = e;
        }
    }
    double magnitude = 0.0;
    const auto* first = reinterpret_cast<const char*>(start);
    const auto* last = reinterpret_cast<const char*>(q);
    const std::from_chars_result r = std::from_chars(first, last, magnitude, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large when the first significant digit stands at a positive decimal exponent.
        const Byte* s = start;
        while (s < mantissaEnd && (*s == '0' || *s == '.')) ++s;
        const long position = s < point ? static_cast<long>(point - s) : -static_cast<long>(s - point - 1);
        magnitude = exponent + position > 0 ? HUGE_VAL : 0.0;
    }
    value = negative ? -magnitude : magnitude;
    p = q;
    return true;
}

float ToFloat(double value) {
    if (std::fabs(value) > FLT_MAX && std::isfinite(value)) {
        return value < 0 ? -HUGE_VALF : HUGE_VALF;
    }
    return static_cast<float>(value);
}

}  // namespace

int CUtlBuffer::Scanf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int count = VaScanf(fmt, args);
    va_end(args);
    return count;
}

int CUtlBuffer::VaScanf(const char* fmt, va_list args) {
    if (!IsText() || m_Error != 0) {
        return 0;
    }
    int count = 0;
    const Byte* f = reinterpret_cast<const Byte*>(fmt);
    while (*f != 0) {
        if (m_nGet < 0 || m_nGet >= m_nCapacity) {
            m_Error |= GET_OVERFLOW;
            return count;
        }
        const Byte* p = m_pMemory + m_nGet;
        const Byte* end = m_pMemory + m_nCapacity;
        if (IsSpace(*f)) {
            EatWhiteSpace();
            ++f;
            continue;
        }
        if (*f != '%') {
            if (*f >= 128 || *f != *p) {
                return count;
            }
            ++m_nGet;
            ++f;
            continue;
        }
        ++f;
        int width = 0;  // only "%Ns" takes one
        while (IsDigit(*f) && width < 1000000) width = width * 10 + (*f++ - '0');
        if (width > 0 && *f != 's') {
            return count;
        }
        bool converted = true;
        switch (*f) {
            case 'c':
                *va_arg(args, char*) = static_cast<char>(*p++);
                break;
            case 'd':
            case 'i':
                converted = ParseSigned(p, end, *va_arg(args, int*));
                break;
            case 'u':
                converted = ParseUnsigned(p, end, 10, *va_arg(args, unsigned int*));
                break;
            case 'x':
                converted = ParseUnsigned(p, end, 16, *va_arg(args, unsigned int*));
                break;
            case 'f': {
                double value = 0.0;
                converted = ParseReal(p, end, value);
                if (converted) *va_arg(args, float*) = ToFloat(value);
                break;
            }
            case 's':
                GetString(va_arg(args, char*), width > 0 ? width + 1 : 0);
                p = m_pMemory + m_nGet;
                break;
            default:
                return count;  // also '%' at the end of the format
        }
        if (!converted) {
            return count;
        }
        m_nGet = static_cast<int32_t>(p - m_pMemory);
        ++count;
        ++f;
    }
    return count;
}

void CUtlBuffer::EatWhiteSpace() {
    if (!IsText() || m_Error != 0 || m_nGet < 0) {
        return;
    }
    while (m_nGet < m_nCapacity && IsSpace(m_pMemory[m_nGet])) {
        ++m_nGet;
    }
}

int64_t CUtlBuffer::GetInt64() {
    if (!IsText()) {
        return GetBinary<int64_t>();
    }
    int64_t value = 0;
    if (m_Error == 0 && (m_nGet < 0 || m_nGet >= m_nCapacity)) {
        m_Error |= GET_OVERFLOW;
    }
    if (m_Error == 0) {
        const Byte* p = m_pMemory + m_nGet;
        if (ParseSigned(p, m_pMemory + m_nCapacity, value)) {
            m_nGet = static_cast<int32_t>(p - m_pMemory);
        }
    }
    return value;
}

double CUtlBuffer::GetDouble() {
    if (!IsText()) {
        return GetBinary<double>();
    }
    double value = 0.0;
    if (m_Error == 0 && (m_nGet < 0 || m_nGet >= m_nCapacity)) {
        m_Error |= GET_OVERFLOW;
    }
    if (m_Error == 0) {
        const Byte* p = m_pMemory + m_nGet;
        if (ParseReal(p, m_pMemory + m_nCapacity, value)) {
            m_nGet = static_cast<int32_t>(p - m_pMemory);
        } else {
            value = 0.0;
        }
    }
    return value;
}

void CUtlBuffer::GetString(char* dst, int maxLen) {
    if (m_Error != 0) {
        dst[0] = '\0';
        return;
    }
    const size_t room = maxLen == 0 ? std::numeric_limits<size_t>::max() : (maxLen < 0 ? 1 : size_t(maxLen));
    if (m_nGet < 0 || m_nGet > m_nCapacity) {
        m_Error |= GET_OVERFLOW;
        dst[0] = '\0';
        return;
    }
    const Byte* p = m_pMemory + m_nGet;
    const Byte* end = m_pMemory + m_nCapacity;
    if (!IsText()) {
        // The string must end before the readable end: data from outside may hold no NUL at all.
        const void* nul = p < end ? std::memchr(p, 0, static_cast<size_t>(end - p)) : nullptr;
        const Byte* stop = nul ? static_cast<const Byte*>(nul) : end;
        const size_t length = static_cast<size_t>(stop - p);
        const size_t stored = length < room ? length : room - 1;
        if (stored > 0) std::memcpy(dst, p, stored);  // an empty buffer may have no memory at all
        dst[stored] = '\0';
        if (nul == nullptr) {
            m_Error |= GET_OVERFLOW;
            m_nGet = m_nCapacity;
        } else {
            m_nGet += static_cast<int32_t>(length + 1);
        }
        return;
    }
    EatWhiteSpace();
    p = m_pMemory + m_nGet;
    size_t stored = 0;
    while (p < end && *p != 0 && !IsSpace(*p)) {
        if (stored + 1 < room) {
            dst[stored++] = static_cast<char>(*p);
        }
        ++p;
    }
    dst[stored] = '\0';
    m_nGet = static_cast<int32_t>(p - m_pMemory);
}
