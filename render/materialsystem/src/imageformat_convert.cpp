// Row converters through RGBA8888 and ConvertImageFormat, which picks the copy, encode, decode or row path.
#include <algorithm>
#include <bit>
#include <cstring>

#include "dxt_compressor.h"
#include "dxt_decode.h"
#include "materialsystem/imageformat.h"

namespace {

// Changes pixels from one format to another with RGBA8888 as the meeting point, so a format needs
// one function in each direction and not one for each pair. A From function expands source pixels
// into a small stack buffer and a To function packs them from there. Two switch functions tie
// format codes to these functions and give null for codes without one, which ConvertImageFormat
// turns into false. DXT images bypass the rows and go as a whole to the encoder or decoder, with
// strides of zero only. No state is kept between calls.
inline uint16_t Load16(const uint8* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline void Store16(uint8* p, unsigned v) {
    p[0] = uint8(v);
    p[1] = uint8(v >> 8);
}
// Repeats the top three bits in the low three, so 0 stays 0 and 31 becomes 248 | 7 = 255; a bare
// shift would leave full intensity at 248.
inline uint8 Widen5(unsigned v) {
    return uint8((v << 3) | (v >> 2));
}
// The same idea with six bits: 63 gives 252 | 3 = 255 and 32 gives 128 | 2 = 130.
inline uint8 Widen6(unsigned v) {
    return uint8((v << 2) | (v >> 4));
}
// Four-byte pixels as little-endian words, so the byte shuffles below compile to vector code.
static_assert(std::endian::native == std::endian::little, "the word shuffles take byte 0 as the low byte");
inline uint32_t LoadWord(const uint8* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void StoreWord(uint8* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
// Bytes 0 and 2 exchanged: B, G, R, A <-> R, G, B, A.
inline uint32_t SwapRedBlue(uint32_t v) {
    // Bytes 1 and 3 stay put under the mask; 0x44332211 becomes 0x44112233. The swap is its own
    // inverse, so FromBGRA and ToBGRA both use it.
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
}
inline uint32_t ReverseBytes(uint32_t v) {
    return __builtin_bswap32(v);
}
// Takes red, green and blue in that order. The weights add up to 1, which keeps the result within
// a byte, and the cast drops the fraction: green 255 alone gives 149.685 and is stored as 149.
inline uint8 Intensity(const uint8* p) {
    return uint8(0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]);
}

// To RGBA8888.
void CopyRGBA(const uint8* s, uint8* d, int n) {
    std::memcpy(d, s, size_t(n) * 4);
}
void FromABGR(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i) StoreWord(d + 4 * i, ReverseBytes(LoadWord(s + 4 * i)));
}
void FromRGB(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 3, d += 4) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
    }
}
void FromBGR(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 3, d += 4) {
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
    }
}
void FromI8(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 1, d += 4) {
        d[0] = d[1] = d[2] = s[0], d[3] = 255;
    }
}
void FromIA88(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 2, d += 4) {
        d[0] = d[1] = d[2] = s[0], d[3] = s[1];
    }
}
void FromA8(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 1, d += 4) {
        // An alpha-only pixel gets white as its color.
        d[0] = d[1] = d[2] = 255, d[3] = s[0];
    }
}
void FromRGBBluescreen(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 3, d += 4) {
        // Only the exact key 0, 0, 255 turns transparent, and its color is cleared too; 0, 0, 254
        // stays an opaque blue.
        if (s[0] == 0 && s[1] == 0 && s[2] == 255) {
            d[0] = d[1] = d[2] = d[3] = 0;
        } else {
            d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
        }
    }
}
void FromBGRBluescreen(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 3, d += 4) {
        if (s[2] == 0 && s[1] == 0 && s[0] == 255) {
            d[0] = d[1] = d[2] = d[3] = 0;
        } else {
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
        }
    }
}
void FromARGB(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i) {
        const uint32_t v = LoadWord(s + 4 * i);
        // Alpha sits in the low byte of the word. The right shift moves red, green and blue down
        // to bytes 0 to 2 and the left shift puts alpha in byte 3, so 0x44332211 becomes
        // 0x11443322.
        StoreWord(d + 4 * i, (v >> 8) | (v << 24));
    }
}
void FromBGRA(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i) StoreWord(d + 4 * i, SwapRedBlue(LoadWord(s + 4 * i)));
}
void FromBGRX(const uint8* s, uint8* d, int n) {
    // The OR replaces whatever the padding byte held, so it cannot show up as alpha.
    for (int i = 0; i < n; ++i) StoreWord(d + 4 * i, SwapRedBlue(LoadWord(s + 4 * i)) | 0xFF000000u);
}
void FromBGR565(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 2, d += 4) {
        const unsigned v = Load16(s);
        // Red is in the top five bits and needs no mask, as v holds just 16 bits. 0xF800 gives red
        // 31, widened to 255, with green and blue 0.
        d[0] = Widen5(v >> 11), d[1] = Widen6((v >> 5) & 63), d[2] = Widen5(v & 31), d[3] = 255;
    }
}
void FromBGRX5551(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 2, d += 4) {
        const unsigned v = Load16(s);
        // Bit 15 is padding here, so red needs the mask that the 565 layout can do without.
        d[0] = Widen5((v >> 10) & 31), d[1] = Widen5((v >> 5) & 31), d[2] = Widen5(v & 31), d[3] = 255;
    }
}
void FromBGRA5551(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 2, d += 4) {
        const unsigned v = Load16(s);
        d[0] = Widen5((v >> 10) & 31), d[1] = Widen5((v >> 5) & 31), d[2] = Widen5(v & 31);
        d[3] = (v & 0x8000) ? 255 : 0;
    }
}
void FromBGRA4444(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 2, d += 4) {
        const unsigned v = Load16(s);
        // The four bits go to the high half and the low half stays zero, so 15 becomes 240, not
        // 255. ToBGRA4444 shifts the same four bits back out, so a round trip returns the original
        // value.
        d[0] = uint8(((v >> 8) & 15) << 4), d[1] = uint8(((v >> 4) & 15) << 4), d[2] = uint8((v & 15) << 4);
        d[3] = uint8(((v >> 12) & 15) << 4);
    }
}
void FromUV88(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 2, d += 4) {
        d[0] = s[0], d[1] = s[1], d[2] = 0, d[3] = 0;
    }
}

// From RGBA8888.
void ToABGR(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i) StoreWord(d + 4 * i, ReverseBytes(LoadWord(s + 4 * i)));
}
void ToRGB(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 3) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
    }
}
void ToBGR(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 3) {
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
}
void ToI8(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 1) {
        d[0] = Intensity(s);
    }
}
void ToIA88(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 2) {
        d[0] = Intensity(s), d[1] = s[3];
    }
}
void ToA8(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 1) {
        d[0] = s[3];
    }
}
void ToRGBBluescreen(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 3) {
        // Alpha 0 is written as the key color and the pixel's own color is lost. Any other alpha,
        // even 1, counts as opaque because the format has no place for it.
        if (s[3] == 0) {
            d[0] = 0, d[1] = 0, d[2] = 255;
        } else {
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
    }
}
void ToBGRBluescreen(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 3) {
        if (s[3] == 0) {
            d[0] = 255, d[1] = 0, d[2] = 0;
        } else {
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
        }
    }
}
void ToARGB(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i) {
        const uint32_t v = LoadWord(s + 4 * i);
        StoreWord(d + 4 * i, (v << 8) | (v >> 24));
    }
}
void ToBGRA(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i) StoreWord(d + 4 * i, SwapRedBlue(LoadWord(s + 4 * i)));
}
// The padding byte is left as it was.
void ToBGRX(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 4) {
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
}
void ToBGR565(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 2) {
        // Low bits are cut off, not rounded: red 255, green 128, blue 0 packs as (31 << 11) | (32
        // << 5) = 0xFC00.
        Store16(d, ((s[0] >> 3) << 11) | ((s[1] >> 2) << 5) | (s[2] >> 3));
    }
}
void ToBGRX5551(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 2) {
        Store16(d, ((s[0] >> 3) << 10) | ((s[1] >> 3) << 5) | (s[2] >> 3));
    }
}
void ToBGRA5551(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 2) {
        // Alpha keeps only its top bit, so 127 becomes 0 and 128 becomes 1.
        Store16(d, ((s[3] >> 7) << 15) | ((s[0] >> 3) << 10) | ((s[1] >> 3) << 5) | (s[2] >> 3));
    }
}
void ToBGRA4444(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 2) {
        Store16(d, ((s[3] >> 4) << 12) | ((s[0] >> 4) << 8) | ((s[1] >> 4) << 4) | (s[2] >> 4));
    }
}
void ToUV88(const uint8* s, uint8* d, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 2) {
        d[0] = s[0], d[1] = s[1];
    }
}

// The pixels of the generic path's row buffer; wider rows are converted in pieces of this many pixels.
constexpr int kRowBufferPixels = 2048;

// These are the layouts EncodeDxt describes with its masks; other uncompressed sources bound for
// DXT are refused, not converted by rows first.
bool IsEncodableSource(ImageFormatCode f) {
    return f == IMAGE_FORMAT_RGBA8888 || f == IMAGE_FORMAT_RGB888 || f == IMAGE_FORMAT_BGRA8888 ||
           f == IMAGE_FORMAT_BGRX8888;
}

// Returns false before anything is written when the shape does not fit. Power-of-two sizes pass: 8
// x 2 needs 2 x 1 blocks and (8 x 4) >> 4 is 2. A 6 x 6 image needs 4 blocks while 36 >> 4 is 2,
// so it is refused.
bool EncodeDxt(const uint8* src, ImageFormatCode srcFormat, uint8* dst, ImageFormatCode dstFormat, int width,
               int height) {
    // The encoder writes ceil(w / 4) x ceil(h / 4) blocks; the size rule counts (w x h) >> 4 blocks (sizes below 4
    // raised to 4). Where the two differ the destination would be overrun, so such shapes are refused.
    const int64_t blocks = int64_t((width + 3) / 4) * ((height + 3) / 4);
    const int blockBytes = GetDxtEncodeMode(dstFormat) == DXT_ENCODE_DXT1 ? 8 : 16;
    if (width <= 0 || height <= 0 || blocks * blockBytes != GetImageMemoryRequired64(width, height, dstFormat, false)) {
        return false;
    }
    const bool bgr = srcFormat == IMAGE_FORMAT_BGRA8888 || srcFormat == IMAGE_FORMAT_BGRX8888;
    // BGRX8888 is left out, so its padding byte is not offered to the encoder as alpha.
    const bool alpha = srcFormat == IMAGE_FORMAT_RGBA8888 || srcFormat == IMAGE_FORMAT_BGRA8888;
    SurfaceDesc in{};
    in.m_Size = DXT_SURFACE_DESC_SIZE;
    in.m_Flags = DXT_SURFACE_FLAGS;
    in.m_Height = uint32_t(height);
    in.m_Width = uint32_t(width);
    // Rows are taken as tightly packed, which is why ConvertImageFormat turns away nonzero strides
    // before it calls here.
    in.m_Pitch = GetImageFormatInfo(srcFormat)->m_NumBytes * width;
    in.m_pSurface = src;
    in.m_PixelFormat.m_Size = 32;
    in.m_PixelFormat.m_Flags = alpha ? (DXT_PIXEL_FORMAT_RGB | DXT_PIXEL_FORMAT_ALPHA) : DXT_PIXEL_FORMAT_RGB;
    in.m_PixelFormat.m_BitCount = srcFormat == IMAGE_FORMAT_RGB888 ? 24 : 32;
    // The masks apply to the pixel read as a little-endian number: in RGBA order red is byte 0,
    // hence the lowest mask, and in BGRA order red is byte 2.
    in.m_PixelFormat.m_RedMask = bgr ? 0x00FF0000u : 0x000000FFu;
    in.m_PixelFormat.m_GreenMask = 0x0000FF00u;
    in.m_PixelFormat.m_BlueMask = bgr ? 0x000000FFu : 0x00FF0000u;
    in.m_PixelFormat.m_AlphaMask = 0xFF000000u;
    SurfaceDesc out{};
    out.m_Size = DXT_SURFACE_DESC_SIZE;
    static const float weights[3] = {0.3086f, 0.6094f, 0.0820f};
    DxtCompressor(&in, &out, dst, GetDxtEncodeMode(dstFormat), weights);
    return true;
}

bool IsDecodableTarget(ImageFormatCode f) {
    switch (f) {
        case IMAGE_FORMAT_RGBA8888:
        case IMAGE_FORMAT_RGB888:
        case IMAGE_FORMAT_BGR888:
        case IMAGE_FORMAT_BGRA8888:
        case IMAGE_FORMAT_BGRX8888:
        case IMAGE_FORMAT_BGR565:
        case IMAGE_FORMAT_BGRX5551:
        case IMAGE_FORMAT_BGRA4444:
        case IMAGE_FORMAT_BGRA5551:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Returns null for codes without a case, among them RGB565, P8, RGBA16161616F and the DXT codes. A
// format must also have a case in GetFromRGBA8888Converter to be usable as a target.
ImageRowConverter GetToRGBA8888Converter(ImageFormatCode format) {
    switch (format) {
        case IMAGE_FORMAT_RGBA8888:
        case IMAGE_FORMAT_UVWQ8888:
            return CopyRGBA;
        case IMAGE_FORMAT_ABGR8888:
            return FromABGR;
        case IMAGE_FORMAT_RGB888:
            return FromRGB;
        case IMAGE_FORMAT_BGR888:
            return FromBGR;
        case IMAGE_FORMAT_I8:
            return FromI8;
        case IMAGE_FORMAT_IA88:
            return FromIA88;
        case IMAGE_FORMAT_A8:
            return FromA8;
        case IMAGE_FORMAT_RGB888_BLUESCREEN:
            return FromRGBBluescreen;
        case IMAGE_FORMAT_BGR888_BLUESCREEN:
            return FromBGRBluescreen;
        case IMAGE_FORMAT_ARGB8888:
            return FromARGB;
        case IMAGE_FORMAT_BGRA8888:
            return FromBGRA;
        case IMAGE_FORMAT_BGRX8888:
            return FromBGRX;
        case IMAGE_FORMAT_BGR565:
            return FromBGR565;
        case IMAGE_FORMAT_BGRX5551:
            return FromBGRX5551;
        case IMAGE_FORMAT_BGRA5551:
            return FromBGRA5551;
        case IMAGE_FORMAT_BGRA4444:
            return FromBGRA4444;
        case IMAGE_FORMAT_UV88:
            return FromUV88;
        default:
            return nullptr;
    }
}

ImageRowConverter GetFromRGBA8888Converter(ImageFormatCode format) {
    switch (format) {
        case IMAGE_FORMAT_RGBA8888:
        case IMAGE_FORMAT_UVWQ8888:
            return CopyRGBA;
        case IMAGE_FORMAT_ABGR8888:
            return ToABGR;
        case IMAGE_FORMAT_RGB888:
            return ToRGB;
        case IMAGE_FORMAT_BGR888:
            return ToBGR;
        case IMAGE_FORMAT_I8:
            return ToI8;
        case IMAGE_FORMAT_IA88:
            return ToIA88;
        case IMAGE_FORMAT_A8:
            return ToA8;
        case IMAGE_FORMAT_RGB888_BLUESCREEN:
            return ToRGBBluescreen;
        case IMAGE_FORMAT_BGR888_BLUESCREEN:
            return ToBGRBluescreen;
        case IMAGE_FORMAT_ARGB8888:
            return ToARGB;
        case IMAGE_FORMAT_BGRA8888:
            return ToBGRA;
        case IMAGE_FORMAT_BGRX8888:
            return ToBGRX;
        case IMAGE_FORMAT_BGR565:
            return ToBGR565;
        case IMAGE_FORMAT_BGRX5551:
            return ToBGRX5551;
        case IMAGE_FORMAT_BGRA5551:
            return ToBGRA5551;
        case IMAGE_FORMAT_BGRA4444:
            return ToBGRA4444;
        case IMAGE_FORMAT_UV88:
            return ToUV88;
        default:
            return nullptr;
    }
}

// Returns false when no path fits the pair of formats; a stride of zero means tightly packed rows.
// The DXT cases must be settled before the row code, which works with bytes per pixel, and that
// count is 0 for DXT.
bool ConvertImageFormat(const uint8* src, ImageFormatCode srcFormat, uint8* dst, ImageFormatCode dstFormat, int width,
                        int height, int srcStride, int dstStride) {
    const bool srcDxt = IsDxtFormat(srcFormat);
    const bool dstDxt = IsDxtFormat(dstFormat);
    if (dstDxt && srcFormat == dstFormat) {
        const int64_t bytes = GetImageMemoryRequired64(width, height, dstFormat, false);
        // An empty image or equal pointers leave nothing to copy and still count as success.
        // memmove allows the two buffers to overlap.
        if (bytes > 0 && src != dst) {
            std::memmove(dst, src, size_t(bytes));
        }
        return true;
    }
    if (dstDxt && IsEncodableSource(srcFormat)) {
        if (srcStride != 0 || dstStride != 0) {
            return false;
        }
        return EncodeDxt(src, srcFormat, dst, dstFormat, width, height);
    }
    if (srcDxt && IsDecodableTarget(dstFormat)) {
        // DecodeDxtImage is told only whether the data is DXT5, which leaves no way to name DXT3,
        // so that format is turned away here.
        if (srcStride != 0 || dstStride != 0 || srcFormat == IMAGE_FORMAT_DXT3) {
            return false;
        }
        DecodeDxtImage(src, srcFormat == IMAGE_FORMAT_DXT5, dst, dstFormat, width, height);
        return true;
    }
    // What is left is DXT to another DXT format, or DXT paired with an uncompressed format that
    // neither list accepts.
    if (srcDxt || dstDxt) {
        return false;
    }

    const int srcBytes = GetImageFormatInfo(srcFormat)->m_NumBytes;
    const int dstBytes = GetImageFormatInfo(dstFormat)->m_NumBytes;
    if (srcFormat == dstFormat) {
        if (srcBytes == 0) {
            return false;
        }
        // A negative width counts as zero, so it cannot turn into a huge size_t.
        const size_t rowBytes = size_t(srcBytes) * size_t(std::max(width, 0));
        if (srcStride == 0) srcStride = int(rowBytes);
        if (dstStride == 0) dstStride = int(rowBytes);
        for (int y = 0; y < height; ++y) {
            std::memmove(dst + int64_t(y) * dstStride, src + int64_t(y) * srcStride, rowBytes);
        }
        return true;
    }
    const ImageRowConverter toRGBA = GetToRGBA8888Converter(srcFormat);
    const ImageRowConverter fromRGBA = GetFromRGBA8888Converter(dstFormat);
    if (!toRGBA || !fromRGBA) {
        return false;
    }
    if (srcStride == 0) srcStride = srcBytes * width;
    if (dstStride == 0) dstStride = dstBytes * width;
    uint8 row[kRowBufferPixels * 4];
    for (int y = 0; y < height; ++y) {
        const uint8* s = src + int64_t(y) * srcStride;
        uint8* d = dst + int64_t(y) * dstStride;
        // A row of 5000 pixels goes through as 2048, 2048 and 904. Source and destination advance
        // by their own pixel sizes, while the buffer is filled from its start for each piece.
        for (int x = 0; x < width; x += kRowBufferPixels) {
            const int count = std::min(kRowBufferPixels, width - x);
            toRGBA(s + int64_t(x) * srcBytes, row, count);
            fromRGBA(row, d + int64_t(x) * dstBytes, count);
        }
    }
    return true;
}
