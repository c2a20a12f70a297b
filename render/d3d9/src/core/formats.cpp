// Surface formats: layouts and the pixel conversions the core does itself.
#include "core/formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace d3d9layer {

namespace {

// Describes the surface formats in one table and converts single pixels between their packed form
// and RGBA8. Callers look a format up, size its rows with RowBytes and RowCount, and go through
// ReadPixel and WritePixel for colour or WriteDepth for depth and stencil. The table's convertible
// flag and the cases of the two pixel functions have to agree, so a new format needs a change in
// each. Compressed rows give bytes per 4 × 4 block, the others bytes per pixel.
const FormatInfo g_Formats[] = {
    {D3DFMT_R8G8B8, "R8G8B8", 3, false, false, true},
    {D3DFMT_A8R8G8B8, "A8R8G8B8", 4, false, false, true},
    {D3DFMT_X8R8G8B8, "X8R8G8B8", 4, false, false, true},
    {D3DFMT_R5G6B5, "R5G6B5", 2, false, false, true},
    {D3DFMT_X1R5G5B5, "X1R5G5B5", 2, false, false, true},
    {D3DFMT_A1R5G5B5, "A1R5G5B5", 2, false, false, true},
    {D3DFMT_A4R4G4B4, "A4R4G4B4", 2, false, false, true},
    {D3DFMT_A8, "A8", 1, false, false, true},
    {D3DFMT_A16B16G16R16, "A16B16G16R16", 8, false, false, false},
    {D3DFMT_P8, "P8", 1, false, false, false},
    {D3DFMT_L8, "L8", 1, false, false, true},
    {D3DFMT_A8L8, "A8L8", 2, false, false, true},
    {D3DFMT_V8U8, "V8U8", 2, false, false, false},
    {D3DFMT_Q8W8V8U8, "Q8W8V8U8", 4, false, false, false},
    {D3DFMT_A16B16G16R16F, "A16B16G16R16F", 8, false, false, false},
    {D3DFMT_DXT1, "DXT1", 8, true, false, false},
    {D3DFMT_DXT3, "DXT3", 16, true, false, false},
    {D3DFMT_DXT5, "DXT5", 16, true, false, false},
    {D3DFMT_D32, "D32", 4, false, true, false},
    {D3DFMT_D24S8, "D24S8", 4, false, true, false},
    {D3DFMT_D24X8, "D24X8", 4, false, true, false},
    {D3DFMT_D16, "D16", 2, false, true, false},
};

uint8_t Expand(uint32_t v, int bits) {
    const uint32_t max = (1u << bits) - 1;
    // Scales to 0–255 with rounding, so that 0 and the maximum map exactly to 0 and 255. For 5
    // bits, 16 gives (16 * 255 + 15) / 31 = 132.
    return uint8_t((v * 255 + max / 2) / max);
}

uint32_t Reduce(uint8_t v, int bits) {
    const uint32_t max = (1u << bits) - 1;
    // The rounded inverse of Expand: 132 back to 5 bits gives (132 * 31 + 127) / 255 = 16, so a
    // channel that is read and written again keeps its value.
    return (uint32_t(v) * max + 127) / 255;
}

uint16_t Load16(const uint8_t* p) {
    // Assembled byte by byte, low byte first, so neither the alignment of p nor the byte order of
    // the host matters.
    return uint16_t(p[0] | (p[1] << 8));
}
void Store16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

const FormatInfo* FindFormat(D3DFORMAT format) {
    // The result points into the static table, so it stays valid for the whole run and must not be
    // freed.
    for (const FormatInfo& info : g_Formats) {
        if (info.format == format) {
            return &info;
        }
    }
    return nullptr;
}

const FormatInfo* FindFormatByName(const char* name) {
    for (const FormatInfo& info : g_Formats) {
        // The match is exact and case-sensitive, and name must not be null.
        if (std::strcmp(info.name, name) == 0) {
            return &info;
        }
    }
    return nullptr;
}

uint32_t RowBytes(const FormatInfo& info, uint32_t width) {
    // A partial block takes a full one: a DXT1 row 5 pixels wide has (5 + 3) / 4 = 2 blocks, 16
    // bytes. Compressed images have at least one block, even for width 0, whereas an uncompressed
    // width of 0 gives 0 bytes.
    return info.compressed ? std::max(1u, (width + 3) / 4) * info.blockBytes : width * info.blockBytes;
}

uint32_t RowCount(const FormatInfo& info, uint32_t height) {
    // Counts rows of blocks for compressed formats, so a mip level 2 pixels high still has 1 row.
    return info.compressed ? std::max(1u, (height + 3) / 4) : height;
}

void ReadPixel(D3DFORMAT format, const uint8_t* p, uint8_t rgba[4]) {
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
            // These formats are stored as blue, green, red in ascending bytes, hence the swapped
            // indices. The X byte is ignored and alpha reads as opaque.
            rgba[0] = p[2], rgba[1] = p[1], rgba[2] = p[0];
            rgba[3] = format == D3DFMT_A8R8G8B8 ? p[3] : 255;
            return;
        case D3DFMT_R8G8B8:
            rgba[0] = p[2], rgba[1] = p[1], rgba[2] = p[0], rgba[3] = 255;
            return;
        case D3DFMT_R5G6B5: {
            const uint32_t v = Load16(p);
            rgba[0] = Expand(v >> 11, 5), rgba[1] = Expand((v >> 5) & 63, 6), rgba[2] = Expand(v & 31, 5);
            rgba[3] = 255;
            return;
        }
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            const uint32_t v = Load16(p);
            rgba[0] = Expand((v >> 10) & 31, 5), rgba[1] = Expand((v >> 5) & 31, 5), rgba[2] = Expand(v & 31, 5);
            // The single alpha bit becomes 0 or 255; in the X format the top bit is ignored.
            rgba[3] = format == D3DFMT_A1R5G5B5 ? ((v & 0x8000) ? 255 : 0) : 255;
            return;
        }
        case D3DFMT_A4R4G4B4: {
            const uint32_t v = Load16(p);
            rgba[0] = Expand((v >> 8) & 15, 4), rgba[1] = Expand((v >> 4) & 15, 4), rgba[2] = Expand(v & 15, 4);
            rgba[3] = Expand(v >> 12, 4);
            return;
        }
        case D3DFMT_A8:
            rgba[0] = rgba[1] = rgba[2] = 0, rgba[3] = p[0];
            return;
        case D3DFMT_L8:
            rgba[0] = rgba[1] = rgba[2] = p[0], rgba[3] = 255;
            return;
        case D3DFMT_A8L8:
            rgba[0] = rgba[1] = rgba[2] = p[0], rgba[3] = p[1];
            return;
        default:
            // Formats without a conversion read as opaque black rather than leaving rgba unset.
            // Check convertible first if that must be told apart from real data.
            rgba[0] = rgba[1] = rgba[2] = 0, rgba[3] = 255;
            return;
    }
}

void WritePixel(D3DFORMAT format, const uint8_t rgba[4], uint8_t* p) {
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
            p[0] = rgba[2], p[1] = rgba[1], p[2] = rgba[0];
            // The unused byte is written as 255, so the stored pixel is also opaque if its bits
            // are read as A8R8G8B8.
            p[3] = format == D3DFMT_A8R8G8B8 ? rgba[3] : 255;
            return;
        case D3DFMT_R8G8B8:
            p[0] = rgba[2], p[1] = rgba[1], p[2] = rgba[0];
            return;
        case D3DFMT_R5G6B5:
            Store16(p, (Reduce(rgba[0], 5) << 11) | (Reduce(rgba[1], 6) << 5) | Reduce(rgba[2], 5));
            return;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            // Alpha is cut at 128 for A1, and the unused bit is set for X1. Pure red in X1R5G5B5
            // becomes 0x8000 | 31 << 10 = 0xFC00.
            const uint32_t a = format == D3DFMT_A1R5G5B5 ? (rgba[3] >= 128 ? 1u : 0u) : 1u;
            Store16(p, (a << 15) | (Reduce(rgba[0], 5) << 10) | (Reduce(rgba[1], 5) << 5) | Reduce(rgba[2], 5));
            return;
        }
        case D3DFMT_A4R4G4B4:
            Store16(p, (Reduce(rgba[3], 4) << 12) | (Reduce(rgba[0], 4) << 8) | (Reduce(rgba[1], 4) << 4) |
                           Reduce(rgba[2], 4));
            return;
        case D3DFMT_A8:
            p[0] = rgba[3];
            return;
        case D3DFMT_L8:
            // Luminance is taken from red alone, not from a weighted sum, which reverses the way
            // ReadPixel copies it to all three channels.
            p[0] = rgba[0];
            return;
        case D3DFMT_A8L8:
            p[0] = rgba[0], p[1] = rgba[3];
            return;
        default:
            return;
    }
}

void WriteDepth(D3DFORMAT format, float z, uint32_t stencil, bool writeDepth, bool writeStencil, uint8_t* p) {
    // Clamping keeps the scaled depth within the integer range of the format, so it cannot spill
    // into other bits.
    z = std::clamp(z, 0.0f, 1.0f);
    if (format == D3DFMT_D16) {
        if (writeDepth) {
            Store16(p, uint32_t(std::lround(double(z) * 65535.0)));
        }
        // D16 must leave here: its pixel has 2 bytes, and the code below reads and writes 4. It
        // has no stencil, so writeStencil has no effect.
        return;
    }
    uint32_t word;
    // The old word is loaded first so that whichever of depth and stencil is not being written
    // keeps its bits.
    std::memcpy(&word, p, 4);
    if (format == D3DFMT_D32) {
        if (writeDepth) {
            // The scale needs double, as float cannot hold 4294967295 exactly, and llround, as the
            // result may not fit a 32-bit long.
            word = uint32_t(std::llround(double(z) * 4294967295.0));
        }
    } else {
        if (writeDepth) {
            // Depth sits in the upper 24 bits and the low byte is preserved. For z = 0.5,
            // 8388607.5 rounds to 0x800000, giving 0x80000000 with a zero low byte.
            word = (word & 0xFF) | (uint32_t(std::lround(double(z) * 16777215.0)) << 8);
        }
        if (writeStencil && format == D3DFMT_D24S8) {
            word = (word & ~0xFFu) | (stencil & 0xFF);
        }
    }
    std::memcpy(p, &word, 4);
}

}  // namespace d3d9layer
