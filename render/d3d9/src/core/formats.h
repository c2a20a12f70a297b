// What the layer knows of each surface format: its memory layout and, for the formats it converts itself (clears,
// presents, stretches on the core), how a pixel reads and writes as RGBA8.
#pragma once

#include <cstdint>

#include "d3d9layer/d3d9types.h"

namespace d3d9layer {

struct FormatInfo {
    D3DFORMAT format;
    const char* name;     // "A8R8G8B8"
    uint32_t blockBytes;  // bytes per pixel, or per 4×4 block when compressed
    bool compressed;
    bool depth;
    bool convertible;  // ReadPixel/WritePixel handle it
};

// nullptr for a format the layer does not know.
const FormatInfo* FindFormat(D3DFORMAT format);
const FormatInfo* FindFormatByName(const char* name);

// Bytes of one row of blocks (pixels) and the number of such rows for a width × height image.
uint32_t RowBytes(const FormatInfo& info, uint32_t width);
uint32_t RowCount(const FormatInfo& info, uint32_t height);

// One pixel of a convertible format as R, G, B, A bytes (missing channels: colour 0... alpha 255; L replicates).
void ReadPixel(D3DFORMAT format, const uint8_t* pixel, uint8_t rgba[4]);
// Writes R, G, B, A bytes into one pixel (channels the format lacks are dropped).
void WritePixel(D3DFORMAT format, const uint8_t rgba[4], uint8_t* pixel);
// A depth-stencil pixel from depth z in [0, 1] and a stencil value.
void WriteDepth(D3DFORMAT format, float z, uint32_t stencil, bool writeDepth, bool writeStencil, uint8_t* pixel);

}  // namespace d3d9layer
