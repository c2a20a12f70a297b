// Font files for the bitmap font's tests and benchmark, made from GNU Unifont's hex file (Debian package "unifont"):
// lines "XXXX:" + 32 hex digits (8 × 16 glyph, one byte per row) or 64 (16 × 16, two bytes per row), a set bit is
// ink, the leftmost pixel the high bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kUnifontHexPath = "/usr/share/unifont/unifont.hex";

// One glyph as the hex file has it: width 8 or 16 (0: not in the file), 16 rows with the leftmost pixel at bit 15.
struct HexGlyph {
    int width = 0;
    uint16_t rows[16] = {};
    bool Ink(int row, int column) const { return ((rows[row] >> (15 - column)) & 1) != 0; }
};

// The 65536 glyphs of Plane 0 from the hex file; false (with a message) when it cannot be read.
bool ReadUnifontHex(const std::string& path, std::vector<HexGlyph>& glyphs, std::string* error);

// The bytes of a font file of 16 × 16 glyphs with 32 bytes each: bits inverted (a clear bit is ink), an 8-wide glyph
// in the left byte of each 2-byte row with the right byte all background, size entries (width 8 or 16, height 16);
// code points the hex file lacks are blank, 8 wide.
std::string MakeUnifontFontFile(const std::vector<HexGlyph>& glyphs);
