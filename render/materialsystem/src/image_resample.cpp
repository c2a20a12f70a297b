// Gamma copy, the linear-light box downsampler and mip-chain building.
#include <cmath>
#include <cstring>

#include "engine/memalloc.h"
#include "materialsystem/imageformat.h"

namespace {

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, 6 & 5 is 4. Zero
// and negative values are rejected first.
bool IsPowerOfTwo(int v) {
    return v > 0 && (v & (v - 1)) == 0;
}

uint8 ClampByte(int v) {
    return uint8(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Cached for the last gamma pair: rebuilt only when it changes.
const uint8* GammaCopyTable(float srcGamma, float dstGamma) {
    // The table is shared by all calls, and a call with another gamma pair overwrites it. Calls
    // must therefore not overlap, and the returned pointer should not be kept.
    static uint8 table[256];
    static float lastSrc = 0, lastDst = 0;
    static bool built = false;
    if (!built || lastSrc != srcGamma || lastDst != dstGamma) {
        // One power does both decoding and encoding: gammas 2.2 and 1.1 give exponent 2, which
        // takes 128 to 64.
        const float exponent = srcGamma / dstGamma;
        for (int i = 0; i < 256; ++i) {
            table[i] = ClampByte(int(std::pow(i / 255.0f, exponent) * 255.0f + 0.5f));
        }
        lastSrc = srcGamma, lastDst = dstGamma, built = true;
    }
    return table;
}

// Linear-light values L[i] = pow(i / 255, gamma) x 255, cached for the last source gamma.
const float* LinearTable(float srcGamma) {
    static float table[256];
    static float last = 0;
    static bool built = false;
    if (!built || last != srcGamma) {
        for (int i = 0; i < 256; ++i) {
            table[i] = std::pow(i / 255.0f, srcGamma) * 255.0f;
        }
        last = srcGamma, built = true;
    }
    return table;
}

}  // namespace

// Maps the three colour channels through the table and copies alpha unchanged. src and dst may be
// the same buffer, since each pixel is read and written at the same position.
void GammaCopyRGBA8888(const uint8* src, uint8* dst, int width, int height, float srcGamma, float dstGamma) {
    if (width <= 0 || height <= 0) {
        return;
    }
    const size_t pixels = size_t(width) * size_t(height);
    if (srcGamma == dstGamma) {
        if (src != dst) {
            std::memcpy(dst, src, pixels * 4);
        }
        return;
    }
    const uint8* table = GammaCopyTable(srcGamma, dstGamma);
    for (size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
        dst[0] = table[src[0]];
        dst[1] = table[src[1]];
        dst[2] = table[src[2]];
        dst[3] = src[3];
    }
}

// Averages each box of source pixels into one output pixel. Colours are averaged in linear light
// and then encoded with dstGamma; normal maps are averaged as stored.
bool DownsampleRGBA8888(const uint8* src, uint8* dst, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                        float srcGamma, float dstGamma, float colorScale, bool normalMap) {
    // Tested before the power-of-two rule, so a same-size copy works for any dimensions, such as
    // 100x60.
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        GammaCopyRGBA8888(src, dst, srcWidth, srcHeight, srcGamma, dstGamma);
        return true;
    }
    // With powers of two and no enlargement the divisions below are exact, so the boxes tile the
    // source: 8x4 to 2x4 gives boxes of 4x1 and weight 0.25.
    if (!IsPowerOfTwo(srcWidth) || !IsPowerOfTwo(srcHeight) || !IsPowerOfTwo(dstWidth) || !IsPowerOfTwo(dstHeight) ||
        dstWidth > srcWidth || dstHeight > srcHeight) {
        return false;
    }
    const float* linear = LinearTable(srcGamma);
    const int xs = srcWidth / dstWidth;
    const int ys = srcHeight / dstHeight;
    const float weight = 1.0f / float(xs * ys);
    const float inverseGamma = 1.0f / dstGamma;
    for (int y = 0; y < dstHeight; ++y) {
        for (int x = 0; x < dstWidth; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (int sy = 0; sy < ys; ++sy) {
                const uint8* p = src + (size_t(y * ys + sy) * srcWidth + size_t(x) * xs) * 4;
                for (int sx = 0; sx < xs; ++sx, p += 4) {
                    if (normalMap) {
                        sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
                    } else {
                        sum[0] += linear[p[0]], sum[1] += linear[p[1]], sum[2] += linear[p[2]];
                    }
                    sum[3] += p[3];
                }
            }
            uint8* d = dst + (size_t(y) * dstWidth + x) * 4;
            for (int c = 0; c < 3; ++c) {
                const float average = sum[c] * weight;
                if (normalMap) {
                    // Scales around the stored zero of 127, so a flat component stays flat:
                    // average 137 with scale 2 gives 147.
                    d[c] = uint8(int(colorScale * (average - 127.0f) + 127.0f));
                } else {
                    // With both gammas 2.2 and scale 1, a box half black and half white averages
                    // 127.5 in linear light and is stored as 186, not 128.
                    d[c] = ClampByte(int(std::pow(colorScale * average / 255.0f, inverseGamma) * 255.0f + 0.5f));
                }
            }
            // Alpha is averaged directly, without gamma or colorScale.
            d[3] = ClampByte(int(sum[3] * weight + 0.5f));
        }
    }
    return true;
}

// Writes the levels one after another into dst, largest first. A levelCount of 0 or less runs down
// to 1x1. On failure the levels already written stay in dst and the result is false.
bool BuildConvertedMipChain(const uint8* srcRGBA8888, uint8* dst, int width, int height, ImageFormatCode dstFormat,
                            float srcGamma, float dstGamma, int levelCount) {
    if (width <= 0 || height <= 0) {
        return false;
    }
    // Sized for the largest level and reused for the smaller ones.
    uint8* scratch = static_cast<uint8*>(LockedAlloc(size_t(width) * size_t(height) * 4));
    if (!scratch) {
        return false;
    }
    bool ok = true;
    int w = width, h = height;
    for (int level = 0; levelCount <= 0 || level < levelCount; ++level) {
        // Each level is made from the full-size source rather than the previous level, so rounding
        // errors do not build up. A source that is not a power of two passes level 0 and fails at
        // the next smaller size.
        if (!DownsampleRGBA8888(srcRGBA8888, scratch, width, height, w, h, srcGamma, dstGamma, 1.0f, false) ||
            !ConvertImageFormat(scratch, IMAGE_FORMAT_RGBA8888, dst, dstFormat, w, h, 0, 0)) {
            ok = false;
            break;
        }
        dst += GetImageMemoryRequired64(w, h, dstFormat, false);
        // With a positive levelCount this exit is not taken, so a count beyond the full chain
        // repeats the 1x1 level.
        if (levelCount <= 0 && w == 1 && h == 1) {
            break;
        }
        // Each side stops at 1 on its own: 8x2 goes to 4x1, 2x1 and 1x1.
        w = w > 1 ? w >> 1 : 1;
        h = h > 1 ? h >> 1 : 1;
    }
    // Both the finished and the failed loop arrive here, so the scratch buffer is released either
    // way.
    LockedFree(scratch);
    return ok;
}
