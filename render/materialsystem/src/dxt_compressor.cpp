// The block loop of the block compressor: reads each 4x4 block of the source through its channel masks and writes
// the fitted blocks.
#include "dxt_compressor.h"

#include "dxt_fit.h"

namespace {

struct Channel {
    uint32_t mask;
    int shift;
    float max;
};

Channel MakeChannel(uint32_t mask) {
    Channel c{mask, 0, 1.0f};
    if (mask == 0) {
        return c;
    }
    while (!((mask >> c.shift) & 1)) ++c.shift;
    c.max = float(mask >> c.shift);
    return c;
}

float Read(const Channel& c, uint32_t pixel) {
    return c.mask ? float((pixel & c.mask) >> c.shift) / c.max : 0.0f;
}

}  // namespace

int DxtCompressor(const SurfaceDesc* in, SurfaceDesc* out, uint8* destination, int encodeMode, const float* weights) {
    const DxtPixelFormat& pf = in->m_PixelFormat;
    const Channel red = MakeChannel(pf.m_RedMask), green = MakeChannel(pf.m_GreenMask),
                  blue = MakeChannel(pf.m_BlueMask), alphaChannel = MakeChannel(pf.m_AlphaMask);
    // Only as many bytes as a pixel has are read (a 24-bit pixel is not read as a 32-bit word), and a source without
    // alpha is opaque whatever its padding byte holds.
    const int pixelBytes = int((pf.m_BitCount + 7) / 8);
    const bool hasAlpha = (pf.m_Flags & DXT_PIXEL_FORMAT_ALPHA) != 0;
    const int width = int(in->m_Width), height = int(in->m_Height);
    const uint8* base = static_cast<const uint8*>(in->m_pSurface);
    const bool dxt3 = encodeMode == DXT_ENCODE_DXT3, dxt5 = encodeMode == DXT_ENCODE_DXT5;

    uint8* block = destination;
    for (int row = 0; row < height; row += 4) {
        for (int col = 0; col < width; col += 4) {
            DxtBlockPixels px{};
            for (int p = 0; p < 16; ++p) {
                const int y = row + p / 4, x = col + p % 4;
                px.inside[p] = y < height && x < width;
                if (!px.inside[p]) continue;
                const uint8* s = base + int64_t(y) * in->m_Pitch + int64_t(x) * pixelBytes;
                uint32_t pixel = 0;
                for (int b = 0; b < pixelBytes && b < 4; ++b) pixel |= uint32_t(s[b]) << (8 * b);
                px.colour[p][0] = Read(red, pixel);
                px.colour[p][1] = Read(green, pixel);
                px.colour[p][2] = Read(blue, pixel);
                px.alpha[p] = hasAlpha ? Read(alphaChannel, pixel) : 1.0f;
            }
            if (dxt3) {
                WriteDxt3Alpha(px, block);
                block += 8;
            } else if (dxt5) {
                WriteDxt5Alpha(px, block);
                block += 8;
            }
            WriteDxtColour(px, weights, dxt3 || dxt5, block);
            block += 8;
        }
    }

    out->m_Flags = DXT_SURFACE_FLAGS;
    out->m_Height = in->m_Height;
    out->m_Width = in->m_Width;
    out->m_pSurface = destination;
    out->m_PixelFormat.m_Size = 32;
    out->m_PixelFormat.m_Flags = DXT_PIXEL_FORMAT_FOURCC;
    out->m_PixelFormat.m_FourCC = 0x12345678;
    out->m_PixelFormat.m_BitCount = uint32_t(encodeMode);
    return 0;
}
