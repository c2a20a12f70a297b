// The block compressor: encodes an uncompressed 32- or 24-bit image into S3TC blocks (DXT1, DXT3 or DXT5). Its one
// caller is ConvertImageFormat. The image is described by a surface record shaped like the DirectDraw surface
// description (its fields and flag values, not its 32-bit byte offsets).
//
// Not re-entrant: the colour and alpha fits keep their working state and the single-colour table in static storage.
#pragma once

#include <cstdint>

#include "materialsystem/imageformat.h"

struct DxtPixelFormat {
    uint32_t m_Size;     // 32
    uint32_t m_Flags;    // input: 0x41 colour with alpha, 0x40 colour only; output: 4 (FourCC)
    uint32_t m_FourCC;   // output: 0x12345678
    uint32_t m_BitCount; // input: 32 or 24; output: the encode mode
    uint32_t m_RedMask;  // input: non-zero masks; a channel is (pixel & mask) >> lowest set bit of the mask
    uint32_t m_GreenMask;
    uint32_t m_BlueMask;
    uint32_t m_AlphaMask;
};

struct SurfaceDesc {
    uint32_t m_Size;  // 108
    uint32_t m_Flags; // 0x1806: height, width, surface pointer and pixel format present
    uint32_t m_Height;
    uint32_t m_Width;
    int32_t m_Pitch;  // bytes from one row to the next (read although the pitch flag 0x8 is not set)
    const void* m_pSurface;
    DxtPixelFormat m_PixelFormat;
};

constexpr uint32_t DXT_SURFACE_DESC_SIZE = 108;
constexpr uint32_t DXT_SURFACE_FLAGS = 0x1806;
constexpr uint32_t DXT_PIXEL_FORMAT_ALPHA = 0x1;  // the source carries alpha; without it every alpha is the maximum
constexpr uint32_t DXT_PIXEL_FORMAT_RGB = 0x40;
constexpr uint32_t DXT_PIXEL_FORMAT_FOURCC = 0x4;

constexpr int DXT_ENCODE_DXT1 = 0;
constexpr int DXT_ENCODE_DXT3 = 256;
constexpr int DXT_ENCODE_DXT5 = 512;

// Encodes in's image into destination, one block after another, left to right, then top to bottom:
// ceil(width / 4) x ceil(height / 4) blocks of 8 (mode 0) or 16 (modes 256 and 512) bytes. weights are the red, green
// and blue weights of the colour fit (each taken as at least 0). Fills out (flags 0x1806, the sizes, destination,
// pixel format flags 4, FourCC 0x12345678, the mode in the bit count). Returns 0.
int DxtCompressor(const SurfaceDesc* in, SurfaceDesc* out, uint8* destination, int encodeMode, const float* weights);
