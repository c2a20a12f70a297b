/*
 * Reads a font of hex text lines into a table of 65536 glyphs indexed by code, and writes such a
 * table as one binary string: an 84-byte header, 32 bitmap bytes per glyph, then a width and a
 * height byte per glyph. Both steps share one form, 16 rows of 16 bits, for narrow glyphs too.
 */
#include "unifont_font.h"

#include <fstream>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The value of n hex digits at text, or -1.
long HexValue(const std::string& text, size_t at, size_t n) {
    long value = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = at + i < text.size() ? HexDigit(text[at + i]) : -1;
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

void Put16(std::string& out, unsigned v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}

void Put32(std::string& out, unsigned v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

bool ReadUnifontHex(const std::string& path, std::vector<HexGlyph>& glyphs, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot open " + path + " (Debian package unifont)";
        return false;
    }
    glyphs.assign(65536, HexGlyph{});
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon != 4) continue;  // beyond Plane 0
        const long code = HexValue(line, 0, 4);
        // A colon at index 4 means at least 5 characters, so this cannot wrap. 16 rows of 2 digits
        // make 32, of 4 digits 64.
        const size_t digits = line.size() - 5;
        if (code < 0 || (digits != 32 && digits != 64)) {
            if (error) *error = "bad line: " + line;
            return false;
        }
        HexGlyph& g = glyphs[size_t(code)];
        g.width = digits == 32 ? 8 : 16;
        for (int r = 0; r < 16; ++r) {
            // An 8-pixel row moves to the high byte, so 18 becomes 0x1800 and both widths start at
            // the same bit.
            const long bits = g.width == 8 ? HexValue(line, 5 + size_t(r) * 2, 2) << 8 : HexValue(line, 5 + size_t(r) * 4, 4);
            g.rows[r] = uint16_t(bits);
        }
    }
    return true;
}

std::string MakeUnifontFontFile(const std::vector<HexGlyph>& glyphs) {
    std::string out;
    // 84 + 65536 × 32 + 65536 × 2 = 2228308 bytes.
    out.reserve(2228308);
    Put16(out, 1);   // version
    Put16(out, 0);
    Put32(out, 1);   // with the size table
    Put16(out, 16);  // glyph width
    Put16(out, 16);  // glyph height
    out.push_back(2);
    out.push_back(32);  // bytes per glyph
    out.push_back(16);
    out.push_back(16);
    Put32(out, 84);
    out.append(64, '\0');
    for (size_t c = 0; c < 65536; ++c) {
        const HexGlyph& g = glyphs[c];
        for (int r = 0; r < 16; ++r) {
            // Set pixels become 0 bits, written high byte first, unlike Put16: 0x1800 goes out as
            // E7 FF.
            const unsigned bits = ~unsigned(g.rows[r]) & 0xFFFF;
            out.push_back(char(bits >> 8));
            out.push_back(char(bits & 0xFF));
        }
    }
    for (size_t c = 0; c < 65536; ++c) {
        out.push_back(char(glyphs[c].width == 16 ? 16 : 8));
        out.push_back(16);
    }
    return out;
}
