/*
 * Turns DXT1 or DXT5 blocks into plain pixels through small lookup palettes. DecodeDxtImage picks
 * one pixel writer for the target format, then for each block builds a four-entry colour palette
 * and, for DXT5, an eight-entry alpha palette, and looks up every pixel's indices in them. Palette
 * entries are in red, green, blue, alpha order whatever the target is; the writer does the
 * reordering and bit packing. No state is kept between calls.
 */
#include "dxt_decode.h"

#include <cstring>

namespace {

// Low byte first, so the packed 16-bit formats come out the same on any host byte order.
inline void Store16(uint8* p, unsigned v) {
    p[0] = uint8(v);
    p[1] = uint8(v >> 8);
}

// One pixel of the decoder, written from a palette colour (r, g, b) and an alpha.
using PixelWriter = void (*)(uint8* d, const uint8* rgb, uint8 alpha);

void WriteRGBA(uint8* d, const uint8* c, uint8 a) {
    d[0] = c[0], d[1] = c[1], d[2] = c[2], d[3] = a;
}
void WriteBGRA(uint8* d, const uint8* c, uint8 a) {
    d[0] = c[2], d[1] = c[1], d[2] = c[0], d[3] = a;
}
// The alpha parameter is unnamed because the target has no room for it; it stays so that the
// signature matches PixelWriter.
void WriteRGB(uint8* d, const uint8* c, uint8) {
    d[0] = c[0], d[1] = c[1], d[2] = c[2];
}
void WriteBGR(uint8* d, const uint8* c, uint8) {
    d[0] = c[2], d[1] = c[1], d[2] = c[0];
}
// Channels are cut to their top 5, 6 and 5 bits, red highest: (255, 0, 0) gives 0xF800.
void Write565(uint8* d, const uint8* c, uint8) {
    Store16(d, ((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
}
// Alpha shrinks to its top bit, so 128 and above sets bit 15 and 127 clears it.
void Write5551(uint8* d, const uint8* c, uint8 a) {
    Store16(d, ((a >> 7) << 15) | ((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3));
}
void Write4444(uint8* d, const uint8* c, uint8 a) {
    Store16(d, ((a >> 4) << 12) | ((c[0] >> 4) << 8) | ((c[1] >> 4) << 4) | (c[2] >> 4));
}

// The X formats share the writer of their alpha twins, so their spare bits receive the decoded
// alpha. A null result means the format is no decode target, and DecodeDxtImage then returns
// without touching dst.
PixelWriter WriterFor(ImageFormatCode f) {
    switch (f) {
        case IMAGE_FORMAT_RGBA8888:
            return WriteRGBA;
        case IMAGE_FORMAT_BGRA8888:
        case IMAGE_FORMAT_BGRX8888:
            return WriteBGRA;
        case IMAGE_FORMAT_RGB888:
            return WriteRGB;
        case IMAGE_FORMAT_BGR888:
            return WriteBGR;
        case IMAGE_FORMAT_BGR565:
            return Write565;
        case IMAGE_FORMAT_BGRX5551:
        case IMAGE_FORMAT_BGRA5551:
            return Write5551;
        case IMAGE_FORMAT_BGRA4444:
            return Write4444;
        default:
            return nullptr;
    }
}

}  // namespace

void DecodeDxtColourPalette(const uint8* block, bool fourColourAlways, uint8 palette[4][4]) {
    const unsigned c0 = block[0] | (block[1] << 8);
    const unsigned c1 = block[2] | (block[3] << 8);
    for (int i = 0; i < 2; ++i) {
        const unsigned c = i == 0 ? c0 : c1;
        // Widening by shift alone leaves the low bits zero: a 5-bit 31 becomes 248, and a 6-bit 63
        // becomes 252.
        palette[i][0] = uint8((c >> 11) << 3);
        palette[i][1] = uint8(((c >> 5) & 63) << 2);
        palette[i][2] = uint8((c & 31) << 3);
        palette[i][3] = 255;
    }
    // The order of the two stored colours selects the mode, and equal colours fall into the
    // three-colour branch. The test uses the raw 16-bit values, not the widened ones.
    if (fourColourAlways || c0 > c1) {
        for (int ch = 0; ch < 3; ++ch) {
            // Division truncates: endpoints 248 and 0 give 165 and 82.
            palette[2][ch] = uint8((2 * palette[0][ch] + palette[1][ch]) / 3);
            palette[3][ch] = uint8((palette[0][ch] + 2 * palette[1][ch]) / 3);
        }
        palette[2][3] = palette[3][3] = 255;
    } else {
        for (int ch = 0; ch < 3; ++ch) {
            palette[2][ch] = uint8((palette[0][ch] + palette[1][ch]) / 2);
        }
        palette[2][3] = 255;
        palette[3][0] = 0, palette[3][1] = 255, palette[3][2] = 255, palette[3][3] = 0;
    }
}

void DecodeDxtAlphaPalette(const uint8* block, uint8 palette[8]) {
    const int a0 = block[0], a1 = block[1];
    palette[0] = uint8(a0);
    palette[1] = uint8(a1);
    // The larger value first means six steps between the endpoints: 255 and 0 give 218 for code 2.
    // Otherwise there are four steps, and codes 6 and 7 are fixed at 0 and 255.
    if (a0 > a1) {
        for (int k = 1; k <= 6; ++k) {
            palette[k + 1] = uint8(((7 - k) * a0 + k * a1) / 7);
        }
    } else {
        for (int k = 1; k <= 4; ++k) {
            palette[k + 1] = uint8(((5 - k) * a0 + k * a1) / 5);
        }
        palette[6] = 0;
        palette[7] = 255;
    }
}

void DecodeDxtImage(const uint8* src, bool dxt5, uint8* dst, ImageFormatCode dstFormat, int width, int height) {
    const PixelWriter write = WriterFor(dstFormat);
    const int bpp = GetImageFormatInfo(dstFormat)->m_NumBytes;
    if (!write || width <= 0 || height <= 0) {
        return;
    }
    // Sizes below 4 still use one block, while larger sizes round down: width 6 gives one block
    // across, and columns 4 and 5 keep the zeros of the memset below.
    const int blocksWide = (width < 4 ? 4 : width) / 4;
    const int blocksHigh = (height < 4 ? 4 : height) / 4;
    if ((width > 4 && width % 4) || (height > 4 && height % 4)) {
        std::memset(dst, 0, size_t(width) * size_t(height) * size_t(bpp));
    }
    const int blockBytes = dxt5 ? 16 : 8;
    uint8 palette[4][4];
    uint8 alphas[8];
    for (int by = 0; by < blocksHigh; ++by) {
        for (int bx = 0; bx < blocksWide; ++bx, src += blockBytes) {
            const uint8* colour = dxt5 ? src + 8 : src;
            DecodeDxtColourPalette(colour, dxt5, palette);
            uint64_t alphaBits = 0;
            if (dxt5) {
                DecodeDxtAlphaPalette(src, alphas);
                for (int i = 0; i < 6; ++i) {
                    // Gathers the six index bytes into one 48-bit number, lowest byte first,
                    // because 3-bit codes cross byte boundaries.
                    alphaBits |= uint64_t(src[2 + i]) << (8 * i);
                }
            }
            for (int py = 0; py < 4; ++py) {
                const int y = by * 4 + py;
                // Clips a block that overhangs a small image. These breaks leave the pixel loops
                // alone, so src still advances by a whole block.
                if (y >= height) {
                    break;
                }
                // One byte holds a row, leftmost pixel in the low two bits: 0xE4 reads as indices
                // 0, 1, 2, 3.
                const unsigned indices = colour[4 + py];
                for (int px = 0; px < 4; ++px) {
                    const int x = bx * 4 + px;
                    if (x >= width) {
                        break;
                    }
                    const uint8* c = palette[(indices >> (2 * px)) & 3];
                    // Pixel 9 (row 2, column 1) takes its alpha code from bits 27 to 29. For DXT1
                    // the alpha comes with the palette entry, and is 0 just for index 3 of a
                    // three-colour block.
                    const uint8 a = dxt5 ? alphas[(alphaBits >> (3 * (py * 4 + px))) & 7] : c[3];
                    write(dst + (int64_t(y) * width + x) * bpp, c, a);
                }
            }
        }
    }
}
