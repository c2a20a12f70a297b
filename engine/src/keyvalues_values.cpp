// KeyValues values: the typed getters with their conversions, and the setters.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/keyvalues.h"
#include "keyvalues_internal.h"
#include "platform/codepage.h"

namespace {

// The length is passed in, so text needs no terminator of its own; the copy always gets one. The
// block comes from malloc, to match the std::free in SetStringValue, and null means the allocation
// failed.
char* CopyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Counts 16-bit units before the terminator, not characters: a surrogate pair counts as two, which
// is the size CopyWide needs.
size_t WideLength(const char16_t* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

char16_t* CopyWide(const char16_t* text, size_t length) {
    auto* copy = static_cast<char16_t*>(std::malloc((length + 1) * sizeof(char16_t)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length * sizeof(char16_t));
    copy[length] = 0;
    return copy;
}

// A wide text's ASCII digits, signs, points and white space narrowed (anything else becomes a byte that stops the
// number), for the number conversions of wide texts.
std::string NarrowForNumber(const char16_t* text) {
    std::string narrow;
    for (; *text; ++text) narrow += *text < 0x80 ? static_cast<char>(*text) : '\x7f';
    return narrow;
}

// Widens the output of FormatNumberValue for GetWString. The step through unsigned char keeps a
// byte such as 0xE9 at 0x00E9; a signed char would be extended to 0xFFE9.
std::u16string WidenAscii(const char* text) {
    std::u16string wide;
    for (; *text; ++text) wide += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return wide;
}

}  // namespace

// Null is stored as an empty text, so the length can be taken without a further check.
void KeyValues::SetStringValue(const char* value) {
    if (value == nullptr) value = "";
    SetStringValue(value, std::strlen(value));
}

void KeyValues::SetStringValue(const char* value, size_t length) {
    // The new text is copied before the old one goes: value may be the node's own text.
    char* old = m_TextPlace == kTextOnHeap ? m_pHeapText : nullptr;
    // Strictly less, because the terminator needs one byte of the inline area too. memmove is used
    // since value may point into m_InlineText itself, for example when a node's text is replaced
    // by its own tail.
    if (length < kInlineText) {
        std::memmove(m_InlineText, value, length);
        m_InlineText[length] = '\0';
        m_TextPlace = kTextInline;
    } else {
        kvsys::TreesChanged();  // the node holds heap memory now
        char* copy = CopyText(value, length);
        m_pHeapText = copy;
        m_TextPlace = kTextOnHeap;
    }
    // Freed only now, as value may point into the old heap text and was read just above. For a
    // node whose text was inline, old is null and the call does nothing.
    std::free(old);
    SetWText(nullptr);
}

void KeyValues::SetWStringValue(const char16_t* value) {
    FreeTexts();
    if (value == nullptr) value = u"";
    SetWText(CopyWide(value, WideLength(value)));
}

// ---- Setters.

void KeyValues::SetString(const char* keyName, const char* value) {
    // When FindKey yields no key the value is dropped without a report. GetString also comes
    // through here with a null name to store a converted text in the node it already holds.
    if (KeyValues* key = FindKey(keyName, true)) {
        key->SetStringValue(value);
        key->m_iDataType = TYPE_STRING;
    }
}

void KeyValues::SetWString(const char* keyName, const char16_t* value) {
    if (KeyValues* key = FindKey(keyName, true)) {
        key->SetWStringValue(value);
        key->m_iDataType = TYPE_WSTRING;
    }
}

void KeyValues::SetInt(const char* keyName, int value) {
    // Only the value and the type change here. A text the node already held is not touched, and
    // the typed getters go by m_iDataType to choose what they read.
    if (KeyValues* key = FindKey(keyName, true)) {
        key->m_pValue = nullptr;
        key->m_iValue = value;
        key->m_iDataType = TYPE_INT;
    }
}

void KeyValues::SetFloat(const char* keyName, float value) {
    if (KeyValues* key = FindKey(keyName, true)) {
        key->m_pValue = nullptr;
        key->m_flValue = value;
        key->m_iDataType = TYPE_FLOAT;
    }
}

void KeyValues::SetPtr(const char* keyName, void* value) {
    if (KeyValues* key = FindKey(keyName, true)) {
        key->m_pValue = value;
        key->m_iDataType = TYPE_PTR;
    }
}

void KeyValues::SetColor(const char* keyName, Color value) {
    if (KeyValues* key = FindKey(keyName, true)) {
        key->m_pValue = nullptr;
        std::memcpy(key->m_Color, value.m_Color, sizeof key->m_Color);
        key->m_iDataType = TYPE_COLOR;
    }
}

// ---- Getters.

int KeyValues::GetInt(const char* keyName, int defaultValue) {
    KeyValues* key = FindKey(keyName, false);
    // The default stands only for a missing key. A key that exists but holds no text or no number
    // does not fall back to it.
    if (key == nullptr) return defaultValue;
    const char* end;
    switch (key->m_iDataType) {
        case TYPE_STRING:
            return key->Text() ? kvnum::ParseInt(key->Text(), &end) : 0;
        case TYPE_WSTRING:
            return key->WText() ? kvnum::ParseInt(NarrowForNumber(key->WText()).c_str(), &end) : 0;
        case TYPE_FLOAT:
            return kvnum::TruncateToInt(key->m_flValue);
        case TYPE_PTR:
            return static_cast<int>(reinterpret_cast<uintptr_t>(key->m_pValue));  // the low 32 bits
        default: {
            // int, and the raw value bytes of none and colour
            int32_t value;
            // The int shares its storage with the colour bytes, so one copy serves these types. On
            // a little-endian machine the colour 1, 2, 3, 4 reads as 0x04030201, which is
            // 67305985.
            std::memcpy(&value, key->m_Color, sizeof value);
            return value;
        }
    }
}

float KeyValues::GetFloat(const char* keyName, float defaultValue) {
    KeyValues* key = FindKey(keyName, false);
    if (key == nullptr) return defaultValue;
    const char* end;
    switch (key->m_iDataType) {
        case TYPE_STRING:
            return key->Text() ? kvnum::ToFloat(kvnum::ParseReal(key->Text(), &end)) : 0.0f;
        case TYPE_INT:
            return static_cast<float>(key->m_iValue);
        case TYPE_FLOAT:
            return key->m_flValue;
        // Wide text, pointer, colour and none all give 0 here, although GetInt does convert wide
        // texts.
        default:
            return 0.0f;
    }
}

void* KeyValues::GetPtr(const char* keyName, void* defaultValue) {
    KeyValues* key = FindKey(keyName, false);
    if (key == nullptr) return defaultValue;
    // A key of another type gives null, not defaultValue.
    return key->m_iDataType == TYPE_PTR ? key->m_pValue : nullptr;
}

// Text must have room for kvnum::kFormatSize characters. False means the type has no number form
// (texts, colour, none) and text was not written; GetString and GetWString then return their
// default.
bool KeyValues::FormatNumberValue(char* text) const {
    switch (m_iDataType) {
        case TYPE_INT:
            kvnum::FormatInt(text, m_iValue);
            return true;
        case TYPE_PTR:
            kvnum::FormatInt(text, static_cast<int32_t>(reinterpret_cast<uintptr_t>(m_pValue)));  // the low 32 bits
            return true;
        case TYPE_FLOAT:
            kvnum::FormatFloat(text, m_flValue);
            return true;
        default:
            return false;
    }
}

// Reading can change the node: a number, pointer or wide text is converted once and the key
// becomes TYPE_STRING, so later getters parse that text. The returned pointer belongs to the node
// and should not be kept past the next setter or converting getter on the same key.
const char* KeyValues::GetString(const char* keyName, const char* defaultValue) {
    KeyValues* key = FindKey(keyName, false);
    if (key == nullptr) return defaultValue;
    if (key->m_iDataType == TYPE_STRING) return key->Text() ? key->Text() : "";
    if (key->m_iDataType == TYPE_WSTRING) {
        // Converted per call (any length, any thread), then stored in the node.
        key->SetString(nullptr, plat::WideToUtf8(key->WText() ? key->WText() : u"").c_str());
    } else {
        char text[kvnum::kFormatSize];
        if (!key->FormatNumberValue(text)) return defaultValue;
        key->SetString(nullptr, text);
    }
    return key->Text() ? key->Text() : "";
}

const char16_t* KeyValues::GetWString(const char* keyName, const char16_t* defaultValue) {
    KeyValues* key = FindKey(keyName, false);
    if (key == nullptr) return defaultValue;
    if (key->m_iDataType == TYPE_WSTRING) return key->WText() ? key->WText() : u"";
    if (key->m_iDataType == TYPE_STRING) {
        // The converted text is a temporary that lives until the end of this statement, so it
        // stays readable while the setter replaces the node's own texts.
        key->SetWString(nullptr, plat::Utf8ToWide(key->Text() ? key->Text() : "").c_str());
    } else {
        char text[kvnum::kFormatSize];
        if (!key->FormatNumberValue(text)) return defaultValue;
        key->SetWString(nullptr, WidenAscii(text).c_str());
    }
    return key->WText() ? key->WText() : u"";
}

Color KeyValues::GetColor(const char* keyName) {
    Color color;
    KeyValues* key = FindKey(keyName, false);
    if (key == nullptr) return color;
    switch (key->m_iDataType) {
        case TYPE_STRING: {
            // "%f %f %f %f": up to four reals, white space before each skipped; the scan stops at the first failure.
            const char* p = key->Text() ? key->Text() : "";
            for (int i = 0; i < 4; ++i) {
                const char* end;
                const double value = kvnum::ParseReal(p, &end);
                if (end == p) break;
                // Keeps the low eight bits without clamping: 300 becomes 44 and -1 becomes 255.
                // With "255 128 0" the fourth pass finds no number, so color[3] keeps the value
                // Color's constructor gave it.
                color[i] = static_cast<unsigned char>(kvnum::TruncateToInt(kvnum::ToFloat(value)));
                p = end;
            }
            break;
        }
        case TYPE_INT:
            // A plain number sets the first component only; the other three stay as constructed.
            color[0] = static_cast<unsigned char>(key->m_iValue);
            break;
        case TYPE_FLOAT:
            color[0] = static_cast<unsigned char>(kvnum::TruncateToInt(key->m_flValue));
            break;
        case TYPE_COLOR:
            std::memcpy(color.m_Color, key->m_Color, sizeof color.m_Color);
            break;
        default:
            break;
    }
    return color;
}
