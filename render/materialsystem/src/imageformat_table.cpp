// The format table and the size rules.
#include "materialsystem/imageformat.h"

namespace {

// Answers how many bytes a format takes per pixel and how many an image or a whole mip chain
// takes. The table is indexed directly by format code, so its rows must stay in the order of the
// codes; codes outside it get a separate record, never null. Size questions pass through
// SingleImageBytes, which counts 4 x 4 blocks for DXT and pixels otherwise, in 64 bits.
const ImageFormatInfo g_ImageFormats[NUM_IMAGE_FORMATS] = {
    {"IMAGE_FORMAT_RGBA8888", 4, 8, 8, 8, 8, false},
    {"IMAGE_FORMAT_ABGR8888", 4, 8, 8, 8, 8, false},
    {"IMAGE_FORMAT_RGB888", 3, 8, 8, 8, 0, false},
    {"IMAGE_FORMAT_BGR888", 3, 8, 8, 8, 0, false},
    {"IMAGE_FORMAT_RGB565", 2, 5, 6, 5, 0, false},
    {"IMAGE_FORMAT_I8", 1, 0, 0, 0, 0, false},
    {"IMAGE_FORMAT_IA88", 2, 0, 0, 0, 8, false},
    {"IMAGE_FORMAT_P8", 1, 0, 0, 0, 0, false},
    {"IMAGE_FORMAT_A8", 1, 0, 0, 0, 8, false},
    {"IMAGE_FORMAT_RGB888_BLUESCREEN", 3, 8, 8, 8, 0, false},
    {"IMAGE_FORMAT_BGR888_BLUESCREEN", 3, 8, 8, 8, 0, false},
    {"IMAGE_FORMAT_ARGB8888", 4, 8, 8, 8, 8, false},
    {"IMAGE_FORMAT_BGRA8888", 4, 8, 8, 8, 8, false},
    {"IMAGE_FORMAT_DXT1", 0, 0, 0, 0, 0, true},
    {"IMAGE_FORMAT_DXT3", 0, 0, 0, 0, 8, true},
    {"IMAGE_FORMAT_DXT5", 0, 0, 0, 0, 8, true},
    {"IMAGE_FORMAT_BGRX8888", 4, 8, 8, 8, 0, false},
    {"IMAGE_FORMAT_BGR565", 2, 5, 6, 5, 0, false},
    {"IMAGE_FORMAT_BGRX5551", 2, 5, 5, 5, 0, false},
    {"IMAGE_FORMAT_BGRA4444", 2, 4, 4, 4, 4, false},
    {"IMAGE_FORMAT_DXT1_ONEBITALPHA", 0, 0, 0, 0, 0, true},
    {"IMAGE_FORMAT_BGRA5551", 2, 5, 5, 5, 1, false},
    {"IMAGE_FORMAT_UV88", 2, 8, 8, 0, 0, false},
    {"IMAGE_FORMAT_UVWQ8888", 4, 8, 8, 8, 8, false},
    {"IMAGE_FORMAT_RGBA16161616F", 8, 16, 16, 16, 16, false},
};

// The high-dynamic-range render targets' format has no table row; it is answered so that its sizes come out right.
const ImageFormatInfo g_Rgba16161616Unorm = {"IMAGE_FORMAT_RGBA16161616_UNORM", 8, 16, 16, 16, 16, false};
// Every other code: no bytes, no bits.
const ImageFormatInfo g_NoFormat = {"IMAGE_FORMAT_NONE", 0, 0, 0, 0, 0, false};

int64_t SingleImageBytes(int width, int height, ImageFormatCode format) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    if (IsDxtFormat(format)) {
        // Sides below 4 still take a whole block: 2 x 2 in DXT1 is counted as 4 x 4, one block, 8
        // bytes.
        const int64_t w = width < 4 ? 4 : width;
        const int64_t h = height < 4 ? 4 : height;
        const int64_t blocks = (w * h) >> 4;
        const int blockBytes = (format == IMAGE_FORMAT_DXT3 || format == IMAGE_FORMAT_DXT5) ? 16 : 8;
        return blocks * blockBytes;
    }
    // The cast comes first so that the whole product is computed in 64 bits.
    return int64_t(GetImageFormatInfo(format)->m_NumBytes) * width * height;
}

}  // namespace

const ImageFormatInfo* GetImageFormatInfo(ImageFormatCode format) {
    if (IsValidImageFormat(format)) {
        return &g_ImageFormats[format];
    }
    return format == IMAGE_FORMAT_RGBA16161616_UNORM ? &g_Rgba16161616Unorm : &g_NoFormat;
}

bool IsValidImageFormat(ImageFormatCode format) {
    return format >= 0 && format < NUM_IMAGE_FORMATS;
}

bool IsDxtFormat(ImageFormatCode format) {
    return format == IMAGE_FORMAT_DXT1 || format == IMAGE_FORMAT_DXT3 || format == IMAGE_FORMAT_DXT5 ||
           format == IMAGE_FORMAT_DXT1_ONEBITALPHA;
}

// A side that reaches 1 stays there while the other goes on: 8 x 2, 4 x 1, 2 x 1, 1 x 1 makes 4
// levels.
int CountMipLevels(int width, int height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    int levels = 1;
    while (width > 1 || height > 1) {
        width = width > 1 ? width >> 1 : 1;
        height = height > 1 ? height >> 1 : 1;
        ++levels;
    }
    return levels;
}

int64_t GetImageMemoryRequired64(int width, int height, ImageFormatCode format, bool withMips) {
    if (!withMips) {
        return SingleImageBytes(width, height, format);
    }
    // Without this a 0 x 8 image would add nothing for its first level and then count 1 x 4 and
    // the smaller ones.
    if (width <= 0 || height <= 0) {
        return 0;
    }
    int64_t total = 0;
    for (;;) {
        // An 8 x 8 DXT1 chain adds 32 + 8 + 8 + 8 = 56 bytes, since each level from 4 x 4 down
        // takes one block.
        total += SingleImageBytes(width, height, format);
        if (width == 1 && height == 1) {
            return total;
        }
        width = width > 1 ? width >> 1 : 1;
        height = height > 1 ? height >> 1 : 1;
    }
}

// Meant for totals that fit an int; larger ones need the 64-bit function.
int GetImageMemoryRequired(int width, int height, ImageFormatCode format, bool withMips) {
    return int(GetImageMemoryRequired64(width, height, format, withMips));
}

// Codes other than DXT3 and DXT5 give 0, uncompressed formats included, so the result alone does
// not show that a format is DXT.
int GetDxtEncodeMode(ImageFormatCode format) {
    switch (format) {
        case IMAGE_FORMAT_DXT3:
            return 256;
        case IMAGE_FORMAT_DXT5:
            return 512;
        default:
            return 0;
    }
}
