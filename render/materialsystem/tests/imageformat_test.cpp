// The format table, sizes, row converters, ConvertImageFormat's paths and refusals, rotations and normal maps,
// checked against the formulas.
#include "materialsystem/imageformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "image_test_tools.h"
#include "mathlib/mathlib.h"

using imagetest::ExactBuffer;

// The tests feed small hand-made or seeded random images to the image format functions and compare
// the results with literal bytes, or with the same formula worked out again in the test. They
// share no state, so they can run in any order, and the fixed seeds make a failure repeatable.
// Conversions go through RGBA8888 in one direction per table, and later tests cover strides,
// refusals, in-place rotations and resampling. Where a function must leave bytes alone, the
// destination is filled with a known value first and checked for it afterwards.
TEST(ImageFormatTable, RowsAndExtraCodes) {
    const ImageFormatInfo* rgba = GetImageFormatInfo(IMAGE_FORMAT_RGBA8888);
    EXPECT_STREQ(rgba->m_pName, "IMAGE_FORMAT_RGBA8888");
    EXPECT_EQ(rgba->m_NumBytes, 4);
    const ImageFormatInfo* f16 = GetImageFormatInfo(IMAGE_FORMAT_RGBA16161616F);
    EXPECT_STREQ(f16->m_pName, "IMAGE_FORMAT_RGBA16161616F");
    EXPECT_EQ(f16->m_NumBytes, 8);
    const ImageFormatInfo* dxt5 = GetImageFormatInfo(IMAGE_FORMAT_DXT5);
    EXPECT_TRUE(dxt5->m_IsCompressed);
    // A block format has no whole number of bytes per pixel, so its per-pixel size is 0 and its
    // memory has to be worked out from blocks.
    EXPECT_EQ(dxt5->m_NumBytes, 0);
    EXPECT_EQ(dxt5->m_NumAlphaBits, 8);
    const ImageFormatInfo* bgra5551 = GetImageFormatInfo(IMAGE_FORMAT_BGRA5551);
    EXPECT_EQ(bgra5551->m_NumAlphaBits, 1);
    EXPECT_EQ(bgra5551->m_NumBytes, 2);
    // Code 25 has a row of its own, every other code outside the table the "none" row.
    const ImageFormatInfo* unorm = GetImageFormatInfo(IMAGE_FORMAT_RGBA16161616_UNORM);
    EXPECT_EQ(unorm->m_NumBytes, 8);
    EXPECT_EQ(GetImageMemoryRequired(4, 4, IMAGE_FORMAT_RGBA16161616_UNORM, false), 128);
    // The codes lie on both sides of the table, with -1 and 26 next to the valid range, so lookups
    // must check both bounds before indexing.
    for (int code : {-2, -1, 26, 1000, -77}) {
        const ImageFormatInfo* none = GetImageFormatInfo(ImageFormatCode(code));
        EXPECT_STREQ(none->m_pName, "IMAGE_FORMAT_NONE");
        EXPECT_EQ(none->m_NumBytes, 0);
        // An unknown code needs 0 bytes even when mips are requested.
        EXPECT_EQ(GetImageMemoryRequired(8, 8, ImageFormatCode(code), true), 0);
    }
    // Adds up the flag over the whole table, so marking one more format as compressed, or losing a
    // flag, changes the total.
    int compressed = 0;
    for (int code = 0; code < NUM_IMAGE_FORMATS; ++code) {
        compressed += GetImageFormatInfo(ImageFormatCode(code))->m_IsCompressed;
    }
    EXPECT_EQ(compressed, 4);
}

TEST(ImageFormatSizes, MipCountsAndMemory) {
    // The longer side sets the count: 256 halves down to 1 in 9 levels, while the shorter side
    // stays at 1 once it gets there. A side of zero or less gives 0 levels.
    EXPECT_EQ(CountMipLevels(256, 64), 9);
    EXPECT_EQ(CountMipLevels(1, 1), 1);
    EXPECT_EQ(CountMipLevels(64, 1), 7);
    EXPECT_EQ(CountMipLevels(0, 16), 0);
    EXPECT_EQ(CountMipLevels(16, -1), 0);
    // Block formats take at least one block per level, so DXT1 at 4x4 with mips is 8 + 8 + 8 = 24
    // bytes. RGBA8888 at 8x2 has levels of 16, 4, 2 and 1 pixels, 23 in all, which makes 92 bytes.
    struct Case {
        int w, h;
        ImageFormatCode f;
        bool mips;
        int bytes;
    } cases[] = {
        {1, 1, IMAGE_FORMAT_DXT1, false, 8},
        {2, 2, IMAGE_FORMAT_DXT5, false, 16},
        {4, 4, IMAGE_FORMAT_DXT1, true, 24},
        {8, 2, IMAGE_FORMAT_RGBA8888, true, 92},
        {8, 8, IMAGE_FORMAT_DXT3, false, 64},
        {16, 16, IMAGE_FORMAT_BGRA8888, true, 1364},
        {4, 4, IMAGE_FORMAT_DXT1_ONEBITALPHA, true, 24},  // sized as DXT1
        {3, 5, IMAGE_FORMAT_RGB888, false, 45},
        {0, 5, IMAGE_FORMAT_RGB888, true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetImageMemoryRequired(c.w, c.h, c.f, c.mips), c.bytes) << c.w << "x" << c.h << " " << c.f;
    }
    // The result, 34358689800, does not fit in 32 bits. The ll suffix makes the expected product
    // 64-bit from its first multiplication.
    EXPECT_EQ(GetImageMemoryRequired64(65535, 65535, IMAGE_FORMAT_RGBA16161616F, false), 65535ll * 65535 * 8);
    EXPECT_EQ(GetDxtEncodeMode(IMAGE_FORMAT_DXT1), 0);
    EXPECT_EQ(GetDxtEncodeMode(IMAGE_FORMAT_DXT3), 256);
    EXPECT_EQ(GetDxtEncodeMode(IMAGE_FORMAT_DXT5), 512);
}

// One pixel in each format and its RGBA8888 reading, from the layouts and widening rules.
struct PixelCase {
    // Source format in the first table, destination format in the second.
    ImageFormatCode format;
    // Bytes in memory order, so 16-bit pixels have their low byte first.
    std::vector<uint8_t> bytes;
    // Left empty in the table that converts from RGBA8888, where the source is one shared pixel.
    std::vector<uint8_t> rgba;
};

TEST(ImageFormatConvert, ToRGBA8888Table) {
    // Repeating top bits, a 5-bit 16 becomes 16 << 3 | 16 >> 2 = 132 and a 6-bit 32 becomes 32 <<
    // 2 | 32 >> 4 = 130. Formats without alpha read as 255, except UV88, which gives 0 in both
    // blue and alpha. In the bluescreen formats exact blue becomes four zeros, and one step of
    // green is enough to keep the pixel opaque.
    const PixelCase cases[] = {
        {IMAGE_FORMAT_RGBA8888, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {IMAGE_FORMAT_UVWQ8888, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {IMAGE_FORMAT_ABGR8888, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {IMAGE_FORMAT_RGB888, {1, 2, 3}, {1, 2, 3, 255}},
        {IMAGE_FORMAT_BGR888, {1, 2, 3}, {3, 2, 1, 255}},
        {IMAGE_FORMAT_I8, {77}, {77, 77, 77, 255}},
        {IMAGE_FORMAT_IA88, {77, 9}, {77, 77, 77, 9}},
        {IMAGE_FORMAT_A8, {9}, {255, 255, 255, 9}},
        {IMAGE_FORMAT_RGB888_BLUESCREEN, {0, 0, 255}, {0, 0, 0, 0}},
        {IMAGE_FORMAT_RGB888_BLUESCREEN, {0, 1, 255}, {0, 1, 255, 255}},
        {IMAGE_FORMAT_BGR888_BLUESCREEN, {255, 0, 0}, {0, 0, 0, 0}},
        {IMAGE_FORMAT_BGR888_BLUESCREEN, {0, 0, 255}, {255, 0, 0, 255}},
        {IMAGE_FORMAT_ARGB8888, {1, 2, 3, 4}, {2, 3, 4, 1}},
        {IMAGE_FORMAT_BGRA8888, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {IMAGE_FORMAT_BGRX8888, {1, 2, 3, 4}, {3, 2, 1, 255}},
        // 0xF81F: R 31, G 0, B 31; 0x07E0: G 63; 0x8410: R 16, G 32, B 16 -> replicated top bits
        {IMAGE_FORMAT_BGR565, {0x1F, 0xF8}, {255, 0, 255, 255}},
        {IMAGE_FORMAT_BGR565, {0x10, 0x84}, {132, 130, 132, 255}},
        {IMAGE_FORMAT_BGRX5551, {0x10, 0xC2}, {132, 132, 132, 255}},  // bit 15 is padding
        {IMAGE_FORMAT_BGRA5551, {0x10, 0x42}, {132, 132, 132, 0}},
        {IMAGE_FORMAT_BGRA5551, {0x10, 0xC2}, {132, 132, 132, 255}},
        {IMAGE_FORMAT_BGRA4444, {0x21, 0xF3}, {48, 32, 16, 240}},  // nibbles << 4, not replicated
        {IMAGE_FORMAT_UV88, {200, 7}, {200, 7, 0, 0}},
    };
    for (const PixelCase& c : cases) {
        // The fill is a value no case expects, so an output byte left unwritten shows up as a
        // mismatch.
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        ASSERT_TRUE(ConvertImageFormat(c.bytes.data(), c.format, out, IMAGE_FORMAT_RGBA8888, 1, 1, 0, 0));
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), c.rgba) << GetImageFormatInfo(c.format)->m_pName;
    }
}

TEST(ImageFormatConvert, FromRGBA8888Table) {
    // The channels are all different, so a swapped pair shows. Alpha 129 has its top bit set,
    // which gives 1 in the 1-bit alpha of BGRA5551.
    const uint8_t px[4] = {200, 100, 50, 129};
    const uint8_t clear[4] = {200, 100, 50, 0};
    const int intensity = int(0.299f * 200 + 0.587f * 100 + 0.114f * 50);  // 124.3 truncated
    // Narrow fields keep the top bits without rounding: 100 becomes 100 >> 2 = 25 in the 6-bit
    // green, 100 >> 3 = 12 in the 5-bit one and 100 >> 4 = 6 in a nibble.
    const PixelCase cases[] = {
        {IMAGE_FORMAT_ABGR8888, {129, 50, 100, 200}, {}},
        {IMAGE_FORMAT_RGB888, {200, 100, 50}, {}},
        {IMAGE_FORMAT_BGR888, {50, 100, 200}, {}},
        {IMAGE_FORMAT_I8, {uint8_t(intensity)}, {}},
        {IMAGE_FORMAT_IA88, {uint8_t(intensity), 129}, {}},
        {IMAGE_FORMAT_A8, {129}, {}},
        {IMAGE_FORMAT_RGB888_BLUESCREEN, {200, 100, 50}, {}},
        {IMAGE_FORMAT_ARGB8888, {129, 200, 100, 50}, {}},
        {IMAGE_FORMAT_BGRA8888, {50, 100, 200, 129}, {}},
        {IMAGE_FORMAT_BGRX8888, {50, 100, 200, 0xEE}, {}},  // the padding byte is not written
        // R 25, G 25, B 6 -> (25 << 11) | (25 << 5) | 6
        {IMAGE_FORMAT_BGR565, {uint8_t((25 << 11 | 25 << 5 | 6) & 0xFF), uint8_t((25 << 11 | 25 << 5 | 6) >> 8)}, {}},
        {IMAGE_FORMAT_BGRX5551, {uint8_t((25 << 10 | 12 << 5 | 6) & 0xFF), uint8_t((25 << 10 | 12 << 5 | 6) >> 8)}, {}},
        {IMAGE_FORMAT_BGRA5551,
         {uint8_t((1 << 15 | 25 << 10 | 12 << 5 | 6) & 0xFF), uint8_t((1 << 15 | 25 << 10 | 12 << 5 | 6) >> 8)},
         {}},
        {IMAGE_FORMAT_BGRA4444, {uint8_t(6 << 4 | 3), uint8_t(8 << 4 | 12)}, {}},
        {IMAGE_FORMAT_UV88, {200, 100}, {}},
    };
    for (const PixelCase& c : cases) {
        // BGRX8888 depends on this fill, since its expected fourth byte is the untouched 0xEE.
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        ASSERT_TRUE(ConvertImageFormat(px, IMAGE_FORMAT_RGBA8888, out, c.format, 1, 1, 0, 0));
        // Compares as many bytes as the format uses, taken from the length of the expected bytes.
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes) << GetImageFormatInfo(c.format)->m_pName;
    }
    uint8_t out[3];
    // Alpha 0 is stored as pure blue and the pixel's own colour is dropped, so reading it back
    // gives four zeros rather than 200, 100, 50.
    ASSERT_TRUE(ConvertImageFormat(clear, IMAGE_FORMAT_RGBA8888, out, IMAGE_FORMAT_RGB888_BLUESCREEN, 1, 1, 0, 0));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0, 0, 255}));
    ASSERT_TRUE(ConvertImageFormat(clear, IMAGE_FORMAT_RGBA8888, out, IMAGE_FORMAT_BGR888_BLUESCREEN, 1, 1, 0, 0));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{255, 0, 0}));
}

TEST(ImageFormatConvert, RefusalsWriteNothing) {
    // 8x8 pixels at 8 bytes each, enough for the widest format among the cases.
    const std::vector<uint8_t> src = imagetest::RandomBytes(8 * 8 * 8, 1);
    struct Case {
        ImageFormatCode from, to;
        int srcStride, dstStride;
    } cases[] = {
        {IMAGE_FORMAT_DXT3, IMAGE_FORMAT_RGBA8888, 0, 0},      // no DXT3 decoder
        {IMAGE_FORMAT_DXT1, IMAGE_FORMAT_I8, 0, 0},            // no decoder writer for I8
        {IMAGE_FORMAT_DXT1, IMAGE_FORMAT_RGBA8888, 0, 32},     // strides with a block format
        {IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_DXT1, 32, 0},
        {IMAGE_FORMAT_ABGR8888, IMAGE_FORMAT_DXT5, 0, 0},      // not an encodable source
        {IMAGE_FORMAT_DXT1, IMAGE_FORMAT_DXT5, 0, 0},
        {IMAGE_FORMAT_RGB565, IMAGE_FORMAT_RGBA8888, 0, 0},    // no converters
        {IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_P8, 0, 0},
        {IMAGE_FORMAT_RGBA16161616F, IMAGE_FORMAT_RGBA8888, 0, 0},
        {ImageFormatCode(40), IMAGE_FORMAT_RGBA8888, 0, 0},
    };
    for (const Case& c : cases) {
        ExactBuffer dst(8 * 8 * 8);
        EXPECT_FALSE(ConvertImageFormat(src.data(), c.from, dst.data, c.to, 8, 8, c.srcStride, c.dstStride))
            << c.from << " -> " << c.to;
        // Returning false is not enough: the check for a supported pair has to come before the
        // first write.
        EXPECT_TRUE(dst.AllEqual(0xCD)) << c.from << " -> " << c.to;
    }
    // An encode whose blocks would overrun the size rule ((6 x 6) >> 4 = 2 blocks, 4 written) is refused.
    ExactBuffer dxt(GetImageMemoryRequired(6, 6, IMAGE_FORMAT_DXT1, false));
    EXPECT_FALSE(ConvertImageFormat(src.data(), IMAGE_FORMAT_RGBA8888, dxt.data, IMAGE_FORMAT_DXT1, 6, 6, 0, 0));
    EXPECT_TRUE(dxt.AllEqual(0xCD));
}

TEST(ImageFormatConvert, EqualFormatsAndStrides) {
    // DXT5 to DXT5 copies the blocks.
    const std::vector<uint8_t> blocks = imagetest::RandomBytes(64, 2);
    ExactBuffer copy(64);
    ASSERT_TRUE(ConvertImageFormat(blocks.data(), IMAGE_FORMAT_DXT5, copy.data, IMAGE_FORMAT_DXT5, 8, 8, 0, 0));
    EXPECT_EQ(0, std::memcmp(copy.data, blocks.data(), 64));

    // Rows with strides: the bytes between rows stay untouched.
    const std::vector<uint8_t> src = imagetest::RandomBytes(3 * 10, 3);  // 3 rows of 2 BGR888 pixels, stride 10
    // Two RGBA pixels fill 8 of the 12 bytes in a row, which leaves 4 bytes of gap at the end.
    ExactBuffer dst(3 * 12);
    ASSERT_TRUE(ConvertImageFormat(src.data(), IMAGE_FORMAT_BGR888, dst.data, IMAGE_FORMAT_RGBA8888, 2, 3, 10, 12));
    for (int y = 0; y < 3; ++y) {
        const uint8_t* s = &src[y * 10];
        const uint8_t* d = dst.data + y * 12;
        // Red is the third byte of a BGR888 pixel and the first of an RGBA8888 one. The second
        // pixel's red moves from byte 5 to byte 4.
        EXPECT_EQ(d[0], s[2]);
        EXPECT_EQ(d[4], s[5]);
        EXPECT_EQ(d[7], 255);
        // The first and last gap bytes must still hold the buffer's fill.
        EXPECT_EQ(d[8], 0xCD);
        EXPECT_EQ(d[11], 0xCD);
    }
}

TEST(ImageFormatConvert, RowsWiderThanTheRowBuffer) {
    const int width = 5000, height = 2;
    // Zero strides in the call below mean tightly packed rows, so the source is exactly width x
    // height x 3 bytes.
    const std::vector<uint8_t> src = imagetest::RandomBytes(size_t(width) * height * 3, 4);
    ExactBuffer dst(size_t(width) * height * 4);
    ASSERT_TRUE(ConvertImageFormat(src.data(), IMAGE_FORMAT_BGR888, dst.data, IMAGE_FORMAT_BGRA8888, width, height,
                                   0, 0));
    // Blue and red stand at the same offsets in both formats. Running one index over both rows
    // also checks that the second row starts right at pixel 5000.
    for (int i = 0; i < width * height; ++i) {
        ASSERT_EQ(dst.data[4 * i + 0], src[3 * i + 0]) << i;
        ASSERT_EQ(dst.data[4 * i + 2], src[3 * i + 2]) << i;
        ASSERT_EQ(dst.data[4 * i + 3], 255) << i;
    }
}

// new(x, y) = old(size - 1 - y, x), checked on odd and even sizes with 3- and 4-byte pixels.
TEST(ImageFormatOrient, RotationsAndFlips) {
    // Odd sizes have a centre pixel that a rotation leaves in place, and size 1 must come back
    // unchanged.
    for (int size : {1, 3, 4, 5}) {
        for (ImageFormatCode format : {IMAGE_FORMAT_RGB888, IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_RGBA16161616F}) {
            const int bpp = GetImageFormatInfo(format)->m_NumBytes;
            const std::vector<uint8_t> old = imagetest::RandomBytes(size_t(size) * size * bpp, size * 10 + bpp);
            // Returns the whole pixel as a vector, so one comparison covers its 3, 4 or 8 bytes.
            auto at = [&](const std::vector<uint8_t>& img, int x, int y) {
                return std::vector<uint8_t>(img.begin() + (y * size + x) * bpp, img.begin() + (y * size + x + 1) * bpp);
            };
            // The functions work in place, so each gets its own copy and old stays as the
            // reference.
            std::vector<uint8_t> r90 = old, r180 = old, fv = old, fh = old;
            ASSERT_TRUE(RotateImage90(r90.data(), size, format));
            ASSERT_TRUE(RotateImage180(r180.data(), size, format));
            ASSERT_TRUE(FlipImageVertical(fv.data(), size, format));
            ASSERT_TRUE(FlipImageHorizontal(fh.data(), size, format));
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    // With size 4, new (0, 0) comes from old (3, 0): the top right corner moves to
                    // the top left, a counter-clockwise quarter turn.
                    EXPECT_EQ(at(r90, x, y), at(old, size - 1 - y, x));
                    EXPECT_EQ(at(r180, x, y), at(old, size - 1 - x, size - 1 - y));
                    EXPECT_EQ(at(fv, x, y), at(old, x, size - 1 - y));
                    EXPECT_EQ(at(fh, x, y), at(old, size - 1 - x, y));
                }
            }
        }
    }
    // Pixels inside a block cannot be moved one by one, so block formats are refused. A 4x4 DXT3
    // or DXT5 image needs 16 bytes, so the refusal must come before any access to these 8.
    uint8_t block[8] = {};
    EXPECT_FALSE(RotateImage90(block, 4, IMAGE_FORMAT_DXT1));
    EXPECT_FALSE(RotateImage180(block, 4, IMAGE_FORMAT_DXT5));
    EXPECT_FALSE(FlipImageVertical(block, 4, IMAGE_FORMAT_DXT3));
    EXPECT_FALSE(FlipImageHorizontal(block, 4, IMAGE_FORMAT_DXT1_ONEBITALPHA));
}

TEST(ImageFormatNormalMaps, Conversions) {
    const uint8_t src[8] = {255, 0, 127, 9, 127, 128, 0, 200};
    uint8_t uvwq[8], uv[4];
    NormalMapToUVWQ8888(src, 2, 1, uvwq);
    NormalMapToUV88(src, 2, 1, uv);
    // The first two channels become c - 127 as signed bytes: 0 gives -127, stored as 129, and 128
    // gives 1. At the top, 255 gives 128, which reads as -128. The third byte is 127 for both
    // pixels whatever their blue, and alpha is copied.
    EXPECT_EQ(std::vector<uint8_t>(uvwq, uvwq + 8), (std::vector<uint8_t>{128, 129, 127, 9, 0, 1, 127, 200}));
    EXPECT_EQ(int8_t(uvwq[0]), -128);
    EXPECT_EQ(int8_t(uvwq[1]), -127);
    EXPECT_EQ(std::vector<uint8_t>(uv, uv + 4), (std::vector<uint8_t>{128, 129, 0, 1}));

    // (c - 128) / 127 normalised, written as trunc(c x 127 + 128); alpha kept.
    uint8_t n[8] = {255, 128, 128, 7, 228, 228, 128, 9};
    // Works in place, and the second argument counts pixels.
    RenormalizeNormalMap(n, 2);
    EXPECT_GE(n[0], 254);  // 255 or just below it (the routine may divide by length + epsilon)
    EXPECT_EQ(n[1], 128);
    EXPECT_EQ(n[3], 7);
    // 228 stands for 100 / 127 on two equal axes, so each shrinks to about 0.707 and comes out
    // near 217.
    const float c = 100.0f / 127.0f, len = std::sqrt(2 * c * c);
    EXPECT_NEAR(n[4], int(c / len * 127 + 128), 1);
    EXPECT_EQ(n[6], 128);
    EXPECT_EQ(n[7], 9);
}

TEST(ImageFormatResample, DownsampleRulesAndFormula) {
    std::vector<uint8_t> src = imagetest::RandomBytes(8 * 8 * 4, 5);
    std::vector<uint8_t> dst(8 * 8 * 4);
    EXPECT_TRUE(DownsampleRGBA8888(src.data(), dst.data(), 8, 8, 4, 2, 2.2f, 2.2f, 1.0f, false));
    // 8 does not divide evenly by 6, so no whole box of source pixels fits one output pixel.
    EXPECT_FALSE(DownsampleRGBA8888(src.data(), dst.data(), 8, 8, 6, 6, 2.2f, 2.2f, 1.0f, false));
    // Enlarging is refused as well.
    EXPECT_FALSE(DownsampleRGBA8888(src.data(), dst.data(), 4, 4, 8, 8, 2.2f, 2.2f, 1.0f, false));

    // Pixel (1, 0) of 8x8 -> 4x2 covers columns 2-3 and rows 0-3: the mean in linear light.
    ASSERT_TRUE(DownsampleRGBA8888(src.data(), dst.data(), 8, 8, 4, 2, 2.2f, 2.2f, 0.5f, false));
    double lin[3] = {}, alpha = 0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 2; x < 4; ++x) {
            const uint8_t* p = &src[(y * 8 + x) * 4];
            // The box has 2 x 4 = 8 pixels, hence the division by 8. The sums stay on the 0 to 255
            // scale.
            for (int c = 0; c < 3; ++c) lin[c] += std::pow(p[c] / 255.0, 2.2) * 255.0 / 8;
            alpha += p[3] / 8.0;
        }
    }
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(dst[4 + c], std::pow(0.5 * lin[c] / 255.0, 1 / 2.2) * 255.0 + 0.5, 1.0) << c;
    }
    // Alpha is a plain average, with neither gamma nor colour scale, and the tolerance leaves room
    // for rounding to a whole number.
    EXPECT_NEAR(dst[7], alpha, 0.51);

    // Normal-map mode averages the raw values: trunc(scale (avg - 127) + 127).
    std::vector<uint8_t> flat(4 * 4 * 4, 0);
    // Half the red values are 255 and half are 1, so their plain average is exactly 128. An
    // average taken in linear light would be higher.
    for (int i = 0; i < 16; ++i) flat[4 * i] = i < 8 ? 255 : 1;
    ASSERT_TRUE(DownsampleRGBA8888(flat.data(), dst.data(), 4, 4, 1, 1, 2.2f, 2.2f, 0.5f, true));
    // 0.5 x 1 + 127 is 127.5, cut to 127. Green averages 0, which gives 63.5 and is cut to 63.
    EXPECT_EQ(dst[0], int(0.5f * (128.0f - 127.0f) + 127.0f));
    EXPECT_EQ(dst[1], uint8_t(int(0.5f * (0.0f - 127.0f) + 127.0f)));
}

TEST(ImageFormatResample, GammaCopyAndMipChain) {
    const std::vector<uint8_t> src = imagetest::RandomBytes(4 * 4 * 4, 6);
    std::vector<uint8_t> dst(src.size());
    // With equal source and destination gamma the pixels must come through unchanged, with no
    // rounding loss.
    GammaCopyRGBA8888(src.data(), dst.data(), 4, 4, 2.2f, 2.2f);
    EXPECT_EQ(dst, src);
    GammaCopyRGBA8888(src.data(), dst.data(), 4, 4, 1.0f, 2.2f);
    for (size_t i = 0; i < src.size(); ++i) {
        if (i % 4 == 3) {
            EXPECT_EQ(dst[i], src[i]);
        } else {
            // For example, 64 in linear light becomes about 136 at gamma 2.2. Alpha skips the
            // curve.
            EXPECT_EQ(dst[i], int(std::pow(src[i] / 255.0f, 1.0f / 2.2f) * 255.0f + 0.5f)) << i;
        }
    }
    // Every level from the full-size source, converted and written one after another.
    ExactBuffer chain(GetImageMemoryRequired(4, 4, IMAGE_FORMAT_BGR888, true));
    // A last argument of 0 builds the chain down to 1x1; a positive one limits the number of
    // levels.
    ASSERT_TRUE(BuildConvertedMipChain(src.data(), chain.data, 4, 4, IMAGE_FORMAT_BGR888, 2.2f, 2.2f, 0));
    std::vector<uint8_t> level(4 * 4);
    // Made straight from the 4x4 source. Averaging the rounded 2x2 level instead could give
    // slightly different values.
    ASSERT_TRUE(DownsampleRGBA8888(src.data(), level.data(), 4, 4, 1, 1, 2.2f, 2.2f, 1.0f, false));
    // The 1x1 level starts after 20 pixels, at byte 60.
    const uint8_t* last = chain.data + (16 + 4) * 3;
    // Red and blue change places because the level is RGBA while the chain is BGR888.
    EXPECT_EQ(last[0], level[2]);
    EXPECT_EQ(last[2], level[0]);
    EXPECT_EQ(chain.data[0], src[2]);
    // Two levels only.
    ExactBuffer two(GetImageMemoryRequired(4, 4, IMAGE_FORMAT_A8, false) + GetImageMemoryRequired(2, 2, IMAGE_FORMAT_A8, false));
    EXPECT_TRUE(BuildConvertedMipChain(src.data(), two.data, 4, 4, IMAGE_FORMAT_A8, 2.2f, 2.2f, 2));
}
