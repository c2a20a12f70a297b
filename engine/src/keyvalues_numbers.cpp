// Locale-free number conversions of the key-value code.
#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "keyvalues_internal.h"

namespace kvnum {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

const char* SkipSpace(const char* p) {
    while (IsSpace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// The end of the decimal real form that starts at p (after the white space and the sign), or nullptr when p holds
// no digit before the exponent.
const char* DecimalRealEnd(const char* p) {
    bool digits = false;
    while (IsDigit(*p)) ++p, digits = true;
    if (*p == '.') {
        ++p;
        while (IsDigit(*p)) ++p, digits = true;
    }
    if (!digits) return nullptr;
    if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (IsDigit(*e)) {
            while (IsDigit(*e)) ++e;
            p = e;
        }
    }
    return p;
}

// The value of the decimal form [start, last) when it has at most 15 digits and a power of ten within 10^22: the
// digits and the power are then exact doubles, and one multiplication or division rounds correctly, as a correctly
// rounded conversion does. False for any other form.
bool ExactDecimal(const char* start, const char* last, double& value) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = start;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    uint64_t digits = 0;
    int count = 0;
    int scale = 0;
    for (; p < last && IsDigit(*p); ++p, ++count) digits = digits * 10 + static_cast<unsigned>(*p - '0');
    if (p < last && *p == '.') {
        for (++p; p < last && IsDigit(*p); ++p, ++count, --scale)
            digits = digits * 10 + static_cast<unsigned>(*p - '0');
    }
    if (count > 15) return false;
    if (p < last) {  // the exponent: 'e' or 'E', a sign, digits
        ++p;
        const bool down = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        int exponent = 0;
        for (; p < last; ++p) {
            exponent = exponent * 10 + (*p - '0');
            if (exponent > 400) return false;
        }
        scale += down ? -exponent : exponent;
    }
    if (scale < -22 || scale > 22) return false;
    const double magnitude = static_cast<double>(digits);
    value = scale < 0 ? magnitude / kPowers[-scale] : magnitude * kPowers[scale];
    if (negative) value = -value;
    return true;
}

locale_t CLocale() {
    static const locale_t s_Locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return s_Locale;
}

}  // namespace

int32_t ParseInt(const char* text, const char** end) {
    const char* p = SkipSpace(text);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!IsDigit(*p)) {
        *end = text;
        return 0;
    }
    constexpr uint64_t kLimit = uint64_t{1} << 31;  // the magnitude of INT32_MIN
    uint64_t magnitude = 0;
    for (; IsDigit(*p); ++p) {
        if (magnitude <= kLimit) magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
    }
    *end = p;
    if (negative) return magnitude >= kLimit ? std::numeric_limits<int32_t>::min() : -static_cast<int32_t>(magnitude);
    return magnitude >= kLimit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

const char* RealEnd(const char* text) {
    const char* p = SkipSpace(text);
    if (*p == '+' || *p == '-') ++p;
    const char* last = DecimalRealEnd(p);
    return last == nullptr ? text : last;
}

double ParseReal(const char* text, const char** end) {
    const char* start = SkipSpace(text);
    const char* p = start;
    if (*p == '+' || *p == '-') ++p;
    const char* last = DecimalRealEnd(p);
    if (last == nullptr) {
        *end = text;
        return 0.0;
    }
    double exact;
    if (ExactDecimal(start, last, exact)) {
        *end = last;
        return exact;
    }
    // The form is checked to be decimal, so from_chars (correctly rounded, locale-free) converts exactly these bytes.
    // Beyond the double range it reports an error: the C library's conversion then gives its overflow or underflow
    // result (in the C locale).
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(start, last, value, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != last) {
        const std::string number(start, last);
        value = strtod_l(number.c_str(), nullptr, CLocale());
    }
    *end = last;
    return value;
}

float ToFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax) return std::numeric_limits<float>::infinity();
    if (value < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);  // NaN stays NaN; values in range round to the nearest float
}

int32_t TruncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int FormatInt(char* out, int32_t value) {
    const std::to_chars_result r = std::to_chars(out, out + kFormatSize - 1, value);
    *r.ptr = '\0';
    return static_cast<int>(r.ptr - out);
}

int FormatFloat(char* out, float value) {
    // printf's "%f" of the float promoted to double; the largest float needs 46 characters.
    const std::to_chars_result r =
        std::to_chars(out, out + kFormatSize - 1, static_cast<double>(value), std::chars_format::fixed, 6);
    *r.ptr = '\0';
    return static_cast<int>(r.ptr - out);
}

// True when text reads back from a file as a float equal to value.
static bool ReadsBackAsFloat(const char* text, float value) {
    const char* intEnd;
    const char* realEnd;
    ParseInt(text, &intEnd);
    const double real = ParseReal(text, &realEnd);
    if (*text == '\0' || *realEnd != '\0' || realEnd <= intEnd) return false;
    const float back = ToFloat(real);
    return std::memcmp(&back, &value, sizeof value) == 0;
}

std::string FloatText(const char* kept, float value) {
    if (kept != nullptr && ReadsBackAsFloat(kept, value)) return kept;
    char text[kFormatSize];
    FormatFloat(text, value);
    if (ReadsBackAsFloat(text, value)) return text;
    const std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, value);
    *r.ptr = '\0';
    return ReadsBackAsFloat(text, value) ? std::string(text) : std::string();
}

}  // namespace kvnum
