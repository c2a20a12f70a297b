// Square-image rotations and flips, and the normal-map conversions.
#include <algorithm>
#include <cstring>

#include "materialsystem/imageformat.h"
#include "mathlib/mathlib.h"

namespace {

// Bytes per pixel of a format the in-place operations handle; 0 for block and unknown formats.
int OrientablePixelBytes(ImageFormatCode format) {
    // A zero result makes the rotations and flips return false before they change any pixel.
    const ImageFormatInfo* info = GetImageFormatInfo(format);
    return info->m_IsCompressed ? 0 : info->m_NumBytes;
}

}  // namespace

// Rotates in place by a quarter turn; with row 0 at the top, the top right pixel moves to the top
// left. The image must be square and tightly packed. Sizes of 1 or less succeed with nothing to
// do.
bool RotateImage90(uint8* image, int size, ImageFormatCode format) {
    const int bpp = OrientablePixelBytes(format);
    if (bpp == 0) {
        return false;
    }
    if (size <= 1) {
        return true;
    }
    auto at = [&](int x, int y) { return image + (size_t(y) * size + x) * bpp; };
    // Holds one pixel while its cycle moves, so a format may have at most 16 bytes per pixel.
    uint8 held[16];
    const int last = size - 1;
    // new(x, y) = old(last - y, x): cycle the four pixels that map onto each other.
    for (int y = 0; y < size / 2; ++y) {
        // The two bounds cover a quarter of the image, so each cycle runs once. For size 3 they
        // visit (0, 0) and (1, 0), which move eight pixels and leave the centre alone.
        for (int x = 0; x < (size + 1) / 2; ++x) {
            std::memcpy(held, at(x, y), bpp);
            std::memcpy(at(x, y), at(last - y, x), bpp);
            std::memcpy(at(last - y, x), at(last - x, last - y), bpp);
            std::memcpy(at(last - x, last - y), at(y, last - x), bpp);
            std::memcpy(at(y, last - x), held, bpp);
        }
    }
    return true;
}

bool RotateImage180(uint8* image, int size, ImageFormatCode format) {
    // Two quarter turns make the half turn. An unsupported format fails in the first call, so the
    // image is unchanged.
    return RotateImage90(image, size, format) && RotateImage90(image, size, format);
}

bool FlipImageVertical(uint8* image, int size, ImageFormatCode format) {
    const int bpp = OrientablePixelBytes(format);
    if (bpp == 0) {
        return false;
    }
    const size_t rowBytes = size_t(std::max(size, 0)) * bpp;
    // Stops at half the height, as going further would swap the rows back; the middle row of an
    // odd size stays in place.
    for (int y = 0; y < size / 2; ++y) {
        std::swap_ranges(image + y * rowBytes, image + (y + 1) * rowBytes, image + (size - 1 - y) * rowBytes);
    }
    return true;
}

bool FlipImageHorizontal(uint8* image, int size, ImageFormatCode format) {
    const int bpp = OrientablePixelBytes(format);
    if (bpp == 0) {
        return false;
    }
    for (int y = 0; y < size; ++y) {
        uint8* row = image + size_t(y) * size * bpp;
        for (int x = 0; x < size / 2; ++x) {
            // Swaps whole pixels rather than single bytes, which keeps the channel order inside
            // each pixel.
            std::swap_ranges(row + x * bpp, row + (x + 1) * bpp, row + (size - 1 - x) * bpp);
        }
    }
    return true;
}

// Recentres the first two channels from 127 to zero as signed bytes: 127 becomes 0, 254 becomes
// 127 and 0 becomes -127. The third output byte is a constant, so the source's third channel is
// not used; the fourth is copied.
void NormalMapToUVWQ8888(const uint8* src, int width, int height, uint8* dst) {
    const int64_t pixels = int64_t(std::max(width, 0)) * std::max(height, 0);
    for (int64_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
        dst[0] = uint8(src[0] - 127);
        dst[1] = uint8(src[1] - 127);
        dst[2] = 127;
        dst[3] = src[3];
    }
}

// Same recentring as NormalMapToUVWQ8888, but only two bytes are written for each four-byte source
// pixel.
void NormalMapToUV88(const uint8* src, int width, int height, uint8* dst) {
    const int64_t pixels = int64_t(std::max(width, 0)) * std::max(height, 0);
    for (int64_t i = 0; i < pixels; ++i, src += 4, dst += 2) {
        dst[0] = uint8(src[0] - 127);
        dst[1] = uint8(src[1] - 127);
    }
}

// Works in place on four-byte pixels and leaves the fourth byte alone. Here zero is stored as 128,
// not 127 as in the two conversions above.
void RenormalizeNormalMap(uint8* data, int pixelCount) {
    for (int i = 0; i < pixelCount; ++i, data += 4) {
        Vector n((data[0] - 128) / 127.0f, (data[1] - 128) / 127.0f, (data[2] - 128) / 127.0f);
        MathFunctionTable::NormalizeVector(n);
        // A unit component of 1 maps to 255 and -1 maps to 1, so a normalized vector fits a byte
        // without clamping.
        data[0] = uint8(int(n.x * 127.0f + 128.0f));
        data[1] = uint8(int(n.y * 127.0f + 128.0f));
        data[2] = uint8(int(n.z * 127.0f + 128.0f));
    }
}
