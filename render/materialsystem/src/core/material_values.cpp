/*
 * Turns the text of a material key into a typed variable by trying strict forms before loose ones.
 * CreateMaterialVarFromKeyValue offers a string to ParseMaterialMatrix and ParseTextureTransform,
 * which both run a fixed pattern through ScanPattern, then to ParseVector if it opens with a
 * bracket, and otherwise keeps it as text. Numbers in these forms are read by ScanDecimal, which
 * moves the caller's pointer past what it took. No state is kept between calls.
 */
#include "material_values.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../dropmessage.h"
#include "engine/keyvalues.h"
#include "materialsystem/imaterial.h"
#include "materialvar.h"
#include "mathlib/vmatrix.h"

namespace {

void SkipBlanks(const char*& p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') {
        ++p;
    }
}

// A decimal number at p ([sign] digits [. digits] [exponent]); p moves past it. False (p unchanged) when there is
// none.
bool ScanDecimal(const char*& p, float& out) {
    const char* s = p;
    if (*s == '+' || *s == '-') {
        ++s;
    }
    const char* digits = s;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
        ++s;
    }
    bool any = s != digits;
    if (*s == '.') {
        ++s;
        const char* fraction = s;
        while (std::isdigit(static_cast<unsigned char>(*s))) {
            ++s;
        }
        any = any || s != fraction;
    }
    if (!any) {
        return false;
    }
    // The exponent is taken only when a digit follows it: "1e+5" is read whole, while "2em" gives
    // 2 and leaves p at the "e".
    if (*s == 'e' || *s == 'E') {
        const char* e = s + 1;
        if (*e == '+' || *e == '-') {
            ++e;
        }
        if (std::isdigit(static_cast<unsigned char>(*e))) {
            while (std::isdigit(static_cast<unsigned char>(*e))) {
                ++e;
            }
            s = e;
        }
    }
    // from_chars reads the decimal point the same way in every locale; it takes no leading '+'.
    const char* first = *p == '+' ? p + 1 : p;
    auto result = std::from_chars(first, s, out);
    // from_chars leaves out unset when the value does not fit a float, so "1e99" is stored as 0
    // and still counts as a number read.
    if (result.ec == std::errc::result_out_of_range) {
        out = 0.0f;
    }
    p = s;
    return true;
}

// Matches a scanf-like pattern: ' ' skips blanks, 'f' reads a number (after blanks), any other character must match.
bool ScanPattern(const char* text, const char* pattern, float* values) {
    const char* p = text;
    for (const char* f = pattern; *f; ++f) {
        if (*f == ' ') {
            SkipBlanks(p);
        } else if (*f == 'f') {
            SkipBlanks(p);
            if (!ScanDecimal(p, *values++)) {
                return false;
            }
        } else if (*f == '~') {  // a literal word follows up to the next blank in the pattern
            ++f;
            size_t n = std::strcspn(f, " ");
            if (std::strncmp(p, f, n) != 0) {
                return false;
            }
            p += n;
            // Stops on the word's last character, because the loop's own ++f steps on: for
            // "~rotate" n is 6 and the next pattern character seen is the blank.
            f += n - 1;
        } else if (*p++ != *f) {
            return false;
        }
    }
    return true;
}

// The caller has already seen the opening bracket, so it is stepped over untested. Either closer
// ends the list, and reading stops after four numbers without looking further.
IMaterialVariable* ParseVector(IMaterial* owner, const char* name, const char* text, const char* fileName) {
    const char* p = text;
    SkipBlanks(p);
    bool divide = *p == '{';
    ++p;
    float values[4] = {0, 0, 0, 0};
    int count = 0;
    while (count < 4) {
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        if (*p == ']' || *p == '}') {
            break;
        }
        // An unclosed vector only warns: the numbers read so far still make the variable.
        if (*p == '\0' || *p == '\n' || *p == '\r') {
            DropMessage(
                "Warning in .VMT file (%s): no ']' or '}' found in vector key \"%s\".\nDid you forget to surround the "
                "vector with \"s?\n",
                fileName, name);
            break;
        }
        const char* start = p;
        // A number must end at a blank, a closer or the end of the line. "0x10" scans as 0 and
        // stops at the "x", which rejects the whole vector.
        if (!ScanDecimal(p, values[count]) ||
            (*p != '\0' && *p != ' ' && *p != '\t' && *p != ']' && *p != '}' && *p != '\n' && *p != '\r')) {
            std::string element(start, std::strcspn(start, " \t]}"));
            DropMessage("Error in .VMT file: error parsing vector element \"%s\" in \"%s\"\n", element.c_str(),
                        fileName);
            return nullptr;
        }
        // Brings 0-255 colours to 0-1: "{255 128 0}" becomes about 1, 0.502, 0.
        if (divide) {
            values[count] *= 0.003921569f;
        }
        ++count;
    }
    return CreateMaterialVarVector(owner, name, values, count);
}

}  // namespace

bool ParseMaterialMatrix(const char* text, VMatrix& out) {
    float v[16];
    if (!ScanPattern(text, " [ f f f f  f f f f  f f f f  f f f f ]", v)) {
        return false;
    }
    out = VMatrix(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
    return true;
}

bool ParseTextureTransform(const char* text, VMatrix& out) {
    float v[7];
    if (!ScanPattern(text, " ~center f f ~scale f f ~rotate f ~translate f f", v)) {
        return false;
    }
    // Move by minus the centre, scale, rotate, and move back by the centre plus the translation.
    VMatrix toCentre, scale, rotate, back, tmp;
    // With centre 0.5 0.5, scale 2 2, no rotation and no translation, the point (1, 1) goes to
    // (0.5, 0.5), then (1, 1), then (1.5, 1.5), while the centre stays put.
    BuildTranslationVMatrix(toCentre, -v[0], -v[1], 0.0f);
    BuildScaleVMatrix(scale, v[2], v[3], 1.0f);
    BuildRotationZVMatrix(rotate, v[4]);
    BuildTranslationVMatrix(back, v[0] + v[5], v[1] + v[6], 0.0f);
    MultiplyVMatrix(back, rotate, tmp);
    MultiplyVMatrix(tmp, scale, tmp);
    MultiplyVMatrix(tmp, toCentre, out);
    return true;
}

IMaterialVariable* CreateMaterialVarFromKeyValue(IMaterial* owner, KeyValues* key) {
    const char* name = key->GetName();
    switch (key->GetDataType()) {
        case KeyValues::TYPE_INT:
            return CreateMaterialVarInt(owner, name, key->GetInt());
        case KeyValues::TYPE_FLOAT:
            return CreateMaterialVarFloat(owner, name, key->GetFloat());
        case KeyValues::TYPE_STRING: {
            const char* text = key->GetString();
            VMatrix m;
            // The matrix has to be tried before the vector, since both open with "[" and
            // ParseVector would take the first four of the sixteen numbers. "[1 2 3]" fails the
            // matrix pattern at the "]" and goes on to ParseVector.
            if (ParseMaterialMatrix(text, m) || ParseTextureTransform(text, m)) {
                return CreateMaterialVarMatrix(owner, name, m);
            }
            const char* p = text;
            while (*p == ' ' || *p == '\t') {
                ++p;
            }
            if (*p == '[' || *p == '{') {
                return ParseVector(owner, name, text, owner ? owner->GetName() : "");
            }
            return CreateMaterialVarString(owner, name, text);
        }
        default:
            return nullptr;
    }
}
