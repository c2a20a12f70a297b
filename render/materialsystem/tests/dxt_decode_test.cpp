// The DXT1 and DXT5 decoders: the edge cases of the renderer's own decoding, and a cross-check against the DDS readers
// of Pillow and ImageMagick and against libsquish. The kit widens 5:6:5 without repeating the top bits and decodes a DXT1 three-colour
// index 3 as transparent cyan; the references repeat the bits and give transparent black. So: end-colour texels must
// equal the reference with the low bits cleared, interpolated texels lie within 8, alpha (and the DXT1 transparency
// mask) must be exact, and transparent texels are (0, 255, 255, 0) here.
#include <gtest/gtest.h>
#include <squish.h>

#include <cstdlib>

#include "dds_writer.h"
#include "dxt_decode.h"
#include "image_test_tools.h"
#include "materialsystem/imageformat.h"

using namespace imagetest;

namespace {

std::vector<uint8_t> Block(uint16_t c0, uint16_t c1, uint32_t indices) {
    return {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8), uint8_t(indices), uint8_t(indices >> 8),
            uint8_t(indices >> 16), uint8_t(indices >> 24)};
}

// Every pixel of a 4x4 block takes index (pixel & 3).
constexpr uint32_t kAllIndices = 0xE4E4E4E4;

std::vector<uint8_t> Decode(const std::vector<uint8_t>& blocks, bool dxt5, ImageFormatCode to, int w, int h) {
    ExactBuffer out(size_t(w) * h * GetImageFormatInfo(to)->m_NumBytes);
    EXPECT_TRUE(ConvertImageFormat(blocks.data(), dxt5 ? IMAGE_FORMAT_DXT5 : IMAGE_FORMAT_DXT1, out.data, to, w, h, 0,
                                   0));
    return std::vector<uint8_t>(out.data, out.data + out.size);
}

}  // namespace

TEST(DxtDecode, ThreeColourIndexThreeIsTransparentCyan) {
    // c0 = pure blue (0x001F) <= c1 = pure red (0xF800): three-colour mode.
    const std::vector<uint8_t> block = Block(0x001F, 0xF800, kAllIndices);
    const std::vector<uint8_t> rgba = Decode(block, false, IMAGE_FORMAT_RGBA8888, 4, 4);
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4), (std::vector<uint8_t>{0, 0, 248, 255}));
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + 4, rgba.begin() + 8), (std::vector<uint8_t>{248, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + 8, rgba.begin() + 12), (std::vector<uint8_t>{124, 0, 124, 255}));
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + 12, rgba.begin() + 16), (std::vector<uint8_t>{0, 255, 255, 0}));
    // DXT1_ONEBITALPHA holds DXT1 blocks and decodes the same.
    uint8_t same[64];
    ASSERT_TRUE(ConvertImageFormat(block.data(), IMAGE_FORMAT_DXT1_ONEBITALPHA, same, IMAGE_FORMAT_RGBA8888, 4, 4, 0, 0));
    EXPECT_EQ(std::vector<uint8_t>(same, same + 64), rgba);
    const std::vector<uint8_t> rgb = Decode(block, false, IMAGE_FORMAT_RGB888, 4, 4);
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 9, rgb.begin() + 12), (std::vector<uint8_t>{0, 255, 255}));
    // Four-colour order: index 3 = (c0 + 2 c1) / 3.
    const std::vector<uint8_t> four = Decode(Block(0xF800, 0x001F, kAllIndices), false, IMAGE_FORMAT_RGBA8888, 4, 4);
    EXPECT_EQ(std::vector<uint8_t>(four.begin() + 12, four.begin() + 16), (std::vector<uint8_t>{82, 0, 165, 255}));
}

TEST(DxtDecode, Dxt5ColourIsAlwaysFourColourAndAlphaModes) {
    std::vector<uint8_t> block = {200, 100, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA};  // 8-level: codes 0..7 per pixel
    const std::vector<uint8_t> colour = Block(0x001F, 0xF800, kAllIndices);
    block.insert(block.end(), colour.begin(), colour.end());
    const std::vector<uint8_t> out = Decode(block, true, IMAGE_FORMAT_RGBA8888, 4, 4);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.begin() + 12), (std::vector<uint8_t>{82, 0, 165, 185}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 12, out.begin() + 16), (std::vector<uint8_t>{165, 0, 82, 171}));
    uint8_t palette[8];
    DecodeDxtAlphaPalette(block.data(), palette);
    EXPECT_EQ(std::vector<uint8_t>(palette, palette + 8), (std::vector<uint8_t>{200, 100, 185, 171, 157, 142, 128, 114}));
    const uint8_t sixLevel[2] = {100, 200};
    DecodeDxtAlphaPalette(sixLevel, palette);
    EXPECT_EQ(std::vector<uint8_t>(palette, palette + 8), (std::vector<uint8_t>{100, 200, 120, 140, 160, 180, 0, 255}));
}

TEST(DxtDecode, PixelWritersAndSmallOrOddSizes) {
    std::vector<uint8_t> block = {0, 255, 0, 0, 0, 0, 0, 0};  // alpha 0 and 255, six-level, every code 0 -> alpha 0
    const std::vector<uint8_t> colour = Block(0xFFFF, 0x0000, 0);
    block.insert(block.end(), colour.begin(), colour.end());
    // BGRA5551 bit 15 from the block alpha (0), BGRA4444 top nibble likewise; 565 from the colour.
    EXPECT_EQ(Decode(block, true, IMAGE_FORMAT_BGRA5551, 1, 1), (std::vector<uint8_t>{0xFF, 0x7F}));
    EXPECT_EQ(Decode(block, true, IMAGE_FORMAT_BGRA4444, 1, 1), (std::vector<uint8_t>{0xFF, 0x0F}));
    EXPECT_EQ(Decode(block, true, IMAGE_FORMAT_BGR565, 1, 1), (std::vector<uint8_t>{0xFF, 0xFF}));
    // From DXT1 the 5551 alpha bit is the palette alpha: set for an opaque colour.
    EXPECT_EQ(Decode(colour, false, IMAGE_FORMAT_BGRX5551, 1, 1), (std::vector<uint8_t>{0xFF, 0xFF}));
    // 2x2 writes exactly its four pixels (the buffer is exact), taken from the block's top-left corner.
    const std::vector<uint8_t> two = Decode(Block(0xF800, 0x001F, 0x00000401), false, IMAGE_FORMAT_BGRA8888, 2, 2);
    EXPECT_EQ(two[0], 248);      // pixel 0: index 1 = blue (bytes B, G, R, A)
    EXPECT_EQ(two[4 + 2], 248);  // pixel 1: index 0 = red
    EXPECT_EQ(two[8 + 2], 248);  // pixel (0, 1): index 0
    EXPECT_EQ(two[8], 0);
    EXPECT_EQ(two[12], 248);  // pixel (1, 1): index 1
    // 6x6: one whole block; the pixels outside it are zero.
    std::vector<uint8_t> blocks = Block(0xFFFF, 0xFFFF, 0);
    blocks.resize(size_t(GetImageMemoryRequired(6, 6, IMAGE_FORMAT_DXT1, false)), 0xAB);
    const std::vector<uint8_t> six = Decode(blocks, false, IMAGE_FORMAT_RGB888, 6, 6);
    EXPECT_EQ(six[0], 248);
    EXPECT_EQ(six[(3 * 6 + 3) * 3], 248);
    EXPECT_EQ(six[(0 * 6 + 4) * 3], 0);
    EXPECT_EQ(six[(5 * 6 + 0) * 3], 0);
}

namespace {

// Reference decodings of a DDS file: Pillow's and ImageMagick's RGBA bytes.
std::vector<uint8_t> PillowDecode(const std::string& dds) {
    const std::string out = dds + ".pil.rgba";
    if (!RunPython("from PIL import Image\nopen('" + out + "', 'wb').write(Image.open('" + dds +
                   "').convert('RGBA').tobytes())\n", "dds.py")) {
        return {};
    }
    return ReadFile(out);
}

std::vector<uint8_t> MagickDecode(const std::string& dds) {
    const std::string out = dds + ".im.rgba";
    if (!RunCommand("convert " + dds + " -depth 8 rgba:" + out + " 2>/dev/null")) {
        return {};
    }
    return ReadFile(out);
}

// A corpus of 64 blocks: crafted ones (both colour orders, equal colours, every index, 8- and 6-level alpha with the
// codes 6 and 7) then seeded random ones.
std::vector<uint8_t> Corpus(bool dxt5) {
    std::vector<uint8_t> out = RandomBytes(64 * (dxt5 ? 16 : 8), dxt5 ? 55 : 11);
    const uint16_t pairs[][2] = {{0xF800, 0x001F}, {0x001F, 0xF800}, {0x7BEF, 0x7BEF}, {0xFFFF, 0x0000}, {0, 0xFFFF}};
    for (int i = 0; i < 5; ++i) {
        const std::vector<uint8_t> colour = Block(pairs[i][0], pairs[i][1], kAllIndices);
        uint8_t* b = &out[i * (dxt5 ? 16 : 8)];
        if (dxt5) {
            b[0] = i % 2 ? 30 : 220, b[1] = i % 2 ? 220 : 30;
            b += 8;
        }
        std::copy(colour.begin(), colour.end(), b);
    }
    return out;
}

void CrossCheck(bool dxt5, const std::vector<uint8_t>& reference, const char* who) {
    const int size = 32;
    const std::vector<uint8_t> blocks = Corpus(dxt5);
    const std::vector<uint8_t> ours = Decode(blocks, dxt5, IMAGE_FORMAT_RGBA8888, size, size);
    ASSERT_EQ(reference.size(), ours.size()) << who;
    int checked = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const uint8_t* b = &blocks[((y / 4) * (size / 4) + x / 4) * (dxt5 ? 16 : 8)];
            const uint8_t* colour = dxt5 ? b + 8 : b;
            const unsigned c0 = colour[0] | colour[1] << 8, c1 = colour[2] | colour[3] << 8;
            const int index = (colour[4 + y % 4] >> (2 * (x % 4))) & 3;
            const uint8_t* o = &ours[(y * size + x) * 4];
            const uint8_t* r = &reference[(y * size + x) * 4];
            const std::string where = std::string(who) + " texel " + std::to_string(x) + "," + std::to_string(y);
            if (!dxt5 && c0 <= c1 && index == 3) {
                EXPECT_EQ(r[3], 0) << where;
                EXPECT_EQ(std::vector<uint8_t>(o, o + 4), (std::vector<uint8_t>{0, 255, 255, 0})) << where;
                continue;
            }
            EXPECT_EQ(o[3], r[3]) << where;
            if (index < 2) {
                EXPECT_EQ(o[0], r[0] & 0xF8) << where;
                EXPECT_EQ(o[1], r[1] & 0xFC) << where;
                EXPECT_EQ(o[2], r[2] & 0xF8) << where;
            } else {
                for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(o[c] - r[c]), 8) << where << " channel " << c;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 512);
}

}  // namespace

TEST(DxtDecodeReference, AgreesWithPillowImageMagickAndLibsquish) {
    for (bool dxt5 : {false, true}) {
        const std::vector<uint8_t> blocks = Corpus(dxt5);
        const std::string dds = TempPath(dxt5 ? "corpus5.dds" : "corpus1.dds");
        WriteDds(dds, 32, 32, dxt5 ? "DXT5" : "DXT1", blocks.data(), blocks.size());
        if (HavePillow()) {
            CrossCheck(dxt5, PillowDecode(dds), dxt5 ? "Pillow DXT5" : "Pillow DXT1");
        }
        if (HaveImageMagick()) {
            CrossCheck(dxt5, MagickDecode(dds), dxt5 ? "ImageMagick DXT5" : "ImageMagick DXT1");
        }
    }
    for (bool dxt5 : {false, true}) {
        const std::vector<uint8_t> blocks = Corpus(dxt5);
        std::vector<uint8_t> squished(32 * 32 * 4);
        squish::DecompressImage(squished.data(), 32, 32, blocks.data(), dxt5 ? squish::kDxt5 : squish::kDxt1);
        CrossCheck(dxt5, squished, dxt5 ? "libsquish DXT5" : "libsquish DXT1");
    }
}

// DDS files with full mip chains written by ImageMagick: the data of each equals the size rule's chain, and every
// level of the chain decodes (a red image stays red, the blocks walked at the offsets the size rule gives).
TEST(DxtDecodeReference, ImageMagickMipChainsMatchTheSizeRule) {
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    struct Case {
        int w, h;
        const char* compression;
        ImageFormatCode format;
    } cases[] = {
        {256, 64, "dxt1", IMAGE_FORMAT_DXT1}, {256, 64, "dxt5", IMAGE_FORMAT_DXT5}, {8, 2, "dxt1", IMAGE_FORMAT_DXT1},
        {8, 2, "dxt5", IMAGE_FORMAT_DXT5},    {4, 4, "dxt1", IMAGE_FORMAT_DXT1},    {1, 1, "dxt5", IMAGE_FORMAT_DXT5},
        {8, 2, "none", IMAGE_FORMAT_BGRA8888}, {256, 64, "none", IMAGE_FORMAT_BGRA8888},
    };
    for (const Case& c : cases) {
        const std::string dds = TempPath("chain.dds");
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        ASSERT_TRUE(RunCommand("convert -size " + size + " xc:red -alpha on -define dds:compression=" + c.compression +
                               " -define dds:mipmaps=20 " + dds));
        const std::vector<uint8_t> file = ReadFile(dds);
        ASSERT_EQ(int64_t(file.size()) - 128, GetImageMemoryRequired(c.w, c.h, c.format, true)) << size << c.compression;
        const uint8_t* level = file.data() + 128;
        int w = c.w, h = c.h;
        for (int mip = 0; mip < CountMipLevels(c.w, c.h); ++mip) {
            ExactBuffer rgba(size_t(w) * h * 4);
            ASSERT_TRUE(ConvertImageFormat(level, c.format, rgba.data, IMAGE_FORMAT_RGBA8888, w, h, 0, 0));
            for (int i = 0; i < w * h; ++i) {
                ASSERT_GE(rgba.data[4 * i], 248) << size << c.compression << " level " << mip;
                ASSERT_EQ(rgba.data[4 * i + 1], 0) << size << c.compression << " level " << mip;
                ASSERT_EQ(rgba.data[4 * i + 3], 255) << size << c.compression << " level " << mip;
            }
            level += GetImageMemoryRequired(w, h, c.format, false);
            w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1;
        }
    }
}
