// IXMLParser's attribute readers and writers. Values are stored as they appear in the file, quotes included; the
// typed forms read and write decimal numbers in double quotes, independent of the locale.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "engine/smallblock.h"
#include "engine/strtools.h"
#include "engine/xmlparser.h"
#include "engine/xmltree.h"
#include "xml_internal.h"

namespace {

bool IsScanBlank(char16_t c) {
    return c == 32 || (c >= 9 && c <= 13);
}

// Scans a value stored as "<number>": a double quote, optional white space, an optional sign and decimal digits (the
// rest is not looked at). The number wraps modulo 2^64, as the narrower types then keep their low bits. False when the
// text does not start that way.
bool ScanQuotedInteger(const char16_t* text, uint64_t& value) {
    if (!text || *text != u'"') return false;
    const char16_t* p = text + 1;
    while (IsScanBlank(*p)) ++p;
    const bool negative = *p == u'-';
    if (*p == u'-' || *p == u'+') ++p;
    if (*p < u'0' || *p > u'9') return false;
    uint64_t n = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) n = n * 10 + uint64_t(*p - u'0');
    value = negative ? 0 - n : n;
    return true;
}

// Scans a value stored as "<real>" in decimal form only (sign, digits, '.', exponent): "0x10", "inf" and "nan" are not
// numbers. Values beyond the float range become infinities, as the C library's conversion gives.
bool ScanQuotedFloat(const char16_t* text, float& value) {
    if (!text || *text != u'"') return false;
    const char16_t* p = text + 1;
    while (IsScanBlank(*p)) ++p;
    std::string number;
    if (*p == u'-' || *p == u'+') {
        if (*p == u'-') number += '-';
        ++p;
    }
    auto digits = [&] {
        size_t n = 0;
        for (; *p >= u'0' && *p <= u'9' && number.size() < 400; ++p, ++n) number += char(*p);
        return n;
    };
    size_t mantissa = digits();
    if (*p == u'.') {
        number += '.';
        ++p;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if ((*p == u'e' || *p == u'E') &&
        ((p[1] >= u'0' && p[1] <= u'9') || ((p[1] == u'-' || p[1] == u'+') && p[2] >= u'0' && p[2] <= u'9'))) {
        number += 'e';
        ++p;
        if (*p == u'-' || *p == u'+') number += char(*p++);
        digits();
    }
    double d = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), d);
    if (error == std::errc::result_out_of_range) {
        // Far beyond the range: an infinity, or 0 for a tiny magnitude (a negative exponent).
        const bool tiny = number.find("e-") != std::string::npos;
        d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (number[0] == '-') d = -d;
    } else if (error != std::errc()) {
        return false;
    }
    if (d > std::numeric_limits<float>::max()) {
        value = std::numeric_limits<float>::infinity();
    } else if (d < -std::numeric_limits<float>::max()) {
        value = -std::numeric_limits<float>::infinity();
    } else {
        value = float(d);
    }
    return true;
}

// The value text of the attribute; found false when there is none. nullptr for an attribute without a value.
const char16_t* ValueOf(TovXMLElement* element, const char16_t* name, bool& found) {
    const TovXMLAttribute* a = element ? XMLFindAttribute(element, name) : nullptr;
    found = a != nullptr;
    return a ? a->m_pValue : nullptr;
}

template <typename T>
bool GetInteger(TovXMLElement* element, const char16_t* name, T& value) {
    bool found = false;
    uint64_t n = 0;
    if (ScanQuotedInteger(ValueOf(element, name, found), n)) value = T(n);
    return found;
}

// Formats value into a work area large enough for every value of the type ("%f" of the largest float needs 47
// characters), then stores it quoted.
template <typename T>
bool SetNumber(IXMLParser& parser, const char16_t* name, T value) {
    char narrow[64];
    std::to_chars_result r;
    if constexpr (std::is_floating_point_v<T>) {
        r = std::to_chars(narrow, narrow + sizeof(narrow), double(value), std::chars_format::fixed, 6);
    } else {
        r = std::to_chars(narrow, narrow + sizeof(narrow), value);
    }
    if (r.ec != std::errc()) return false;
    char16_t wide[64];
    const size_t n = size_t(r.ptr - narrow);
    for (size_t i = 0; i < n; ++i) wide[i] = char16_t(narrow[i]);
    wide[n] = 0;
    return parser.SetAttribute(name, wide);
}

}  // namespace

bool IXMLParser::GetAttribute(const char16_t* name, char16_t* buffer, int len) {
    bool found = false;
    const char16_t* value = ValueOf(m_pElement, name, found);
    if (len < 0) len = 0;
    buffer[0] = 0;
    if (!found) return false;
    if (!value) return true;  // an attribute written without "=": the empty text
    int length = int(std::char_traits<char16_t>::length(value));
    if (length > len) return false;
    if (length > 0 && value[0] == u'"') {
        ++value;
        --length;
    }
    if (length > 0 && value[length - 1] == u'"') --length;
    std::memcpy(buffer, value, size_t(length) * sizeof(char16_t));
    buffer[length] = 0;
    return true;
}

bool IXMLParser::GetAttribute(const char16_t* name, char* buffer, int len) {
    if (len <= 0) return false;
    std::u16string work(size_t(len) + 2, u'\0');
    const bool found = GetAttribute(name, work.data(), len + 1);
    // A text that does not fit the code-page buffer is a failure, not an empty success.
    const bool converted = WideCharToChar(work.c_str(), buffer, len);
    return found && converted;
}

bool IXMLParser::GetAttribute(const char16_t* name, unsigned char& value) {
    return GetInteger(m_pElement, name, value);
}
bool IXMLParser::GetAttribute(const char16_t* name, short& value) {
    return GetInteger(m_pElement, name, value);
}
bool IXMLParser::GetAttribute(const char16_t* name, unsigned short& value) {
    return GetInteger(m_pElement, name, value);
}
bool IXMLParser::GetAttribute(const char16_t* name, int& value) {
    return GetInteger(m_pElement, name, value);
}
bool IXMLParser::GetAttribute(const char16_t* name, unsigned int& value) {
    return GetInteger(m_pElement, name, value);
}
bool IXMLParser::GetAttribute(const char16_t* name, long& value) {
    // long is 32 bits here: the number wraps as int32 and is stored sign-extended.
    bool found = false;
    uint64_t scanned = 0;
    if (ScanQuotedInteger(ValueOf(m_pElement, name, found), scanned)) value = int32_t(uint32_t(scanned));
    return found;
}
bool IXMLParser::GetAttribute(const char16_t* name, float& value) {
    bool found = false;
    float f = 0;
    if (ScanQuotedFloat(ValueOf(m_pElement, name, found), f)) value = f;
    return found;
}
bool IXMLParser::GetAttribute(const char16_t* name, uint64_t& value) {
    return GetInteger(m_pElement, name, value);
}

bool IXMLParser::SetAttribute(const char16_t* name, const char16_t* value) {
    if (!m_pElement || !name) return false;
    if (!value) value = u"";
    const size_t length = std::char_traits<char16_t>::length(value);
    if (TovXMLAttribute* a = XMLFindAttribute(m_pElement, name)) {
        // An existing attribute always gets one pair of quotes around the value as given.
        auto* quoted = static_cast<char16_t*>(SmallBlockAlloc((length + 3) * sizeof(char16_t)));
        if (!quoted) return false;
        quoted[0] = u'"';
        std::memcpy(quoted + 1, value, length * sizeof(char16_t));
        quoted[length + 1] = u'"';
        quoted[length + 2] = 0;
        xml::CArena::ReleaseValue(a);
        a->m_pValue = quoted;
        return true;
    }
    // A new one gets only the quotes it lacks.
    const bool front = length == 0 || value[0] != u'"';
    const bool back = length < 2 || value[length - 1] != u'"';  // a lone quote starts the value, it does not end it
    const size_t total = length + (front ? 1 : 0) + (back ? 1 : 0);
    auto* quoted = static_cast<char16_t*>(SmallBlockAlloc((total + 1) * sizeof(char16_t)));
    if (!quoted) return false;
    size_t k = 0;
    if (front) quoted[k++] = u'"';
    std::memcpy(quoted + k, value, length * sizeof(char16_t));
    k += length;
    if (back) quoted[k++] = u'"';
    quoted[k] = 0;
    return XMLAddAttribute(m_pElement, XMLCopyText(name, 0), quoted, 1) != nullptr;
}

bool IXMLParser::SetAttribute(const char16_t* name, const char* value) {
    if (!value) value = "";
    const size_t length = std::strlen(value);
    std::u16string wide(length + 1, u'\0');
    if (!CharToWideChar(value, wide.data(), int(length + 1))) return false;
    return SetAttribute(name, wide.c_str());
}

bool IXMLParser::SetAttribute(const char16_t* name, unsigned char value) {
    return SetNumber(*this, name, int(value));
}
bool IXMLParser::SetAttribute(const char16_t* name, short value) {
    return SetNumber(*this, name, int(value));
}
bool IXMLParser::SetAttribute(const char16_t* name, unsigned short value) {
    return SetNumber(*this, name, unsigned(value));
}
bool IXMLParser::SetAttribute(const char16_t* name, int value) {
    return SetNumber(*this, name, value);
}
bool IXMLParser::SetAttribute(const char16_t* name, unsigned int value) {
    return SetNumber(*this, name, value);
}
bool IXMLParser::SetAttribute(const char16_t* name, long value) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return false;
    return SetNumber(*this, name, int32_t(value));
}
bool IXMLParser::SetAttribute(const char16_t* name, float value) {
    return SetNumber(*this, name, value);
}
bool IXMLParser::SetAttribute(const char16_t* name, uint64_t value) {
    return SetNumber(*this, name, int64_t(value));
}
