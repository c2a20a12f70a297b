// The block compressor: its edge cases, determinism, and its quality on real photographs and textures (Debian's
// mate-backgrounds) against libsquish's cluster fit and ImageMagick's DXT writer, every result decoded by libsquish.
#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "image_test_tools.h"
#include "materialsystem/imageformat.h"

using namespace imagetest;

namespace {

// Packs one image into a single DXT level without mips. src must hold w x h pixels in srcFormat,
// which is not checked here. A failed conversion is recorded but does not stop the test, so the
// bytes returned then mean nothing.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& src, ImageFormatCode srcFormat, ImageFormatCode dxt, int w,
                            int h) {
    ExactBuffer out(size_t(GetImageMemoryRequired(w, h, dxt, false)));
    EXPECT_TRUE(ConvertImageFormat(src.data(), srcFormat, out.data, dxt, w, h, 0, 0));
    return std::vector<uint8_t>(out.data, out.data + out.size);
}

std::vector<uint8_t> SolidRGBA(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> v(size_t(w) * h * 4);
    for (size_t i = 0; i < v.size(); i += 4) v[i] = r, v[i + 1] = g, v[i + 2] = b, v[i + 3] = a;
    return v;
}

// Takes the 8-byte colour half, which is the whole block in DXT1 but starts at byte 8 in DXT3 and
// DXT5. The index bytes follow the two end colours, low byte first, so pixel p has its index at
// bit 2p: pixel 5 is bits 10 and 11.
uint32_t Indices(const uint8_t* colourHalf) {
    return uint32_t(colourHalf[4]) | uint32_t(colourHalf[5]) << 8 | uint32_t(colourHalf[6]) << 16 |
           uint32_t(colourHalf[7]) << 24;
}

}  // namespace

TEST(DxtCompress, SingleColourBlock) {
    const std::vector<uint8_t> dxt1 = Encode(SolidRGBA(4, 4, 255, 0, 0, 255), IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_DXT1, 4, 4);
    // Red exactly at 5:6:5 level 31: both end colours 0xF800, so colour 1 = colour 0 + 1, three-colour, indices 0.
    EXPECT_EQ(dxt1, (std::vector<uint8_t>{0x00, 0xF8, 0x01, 0xF8, 0, 0, 0, 0}));
    // A grey between levels takes a palette entry between two end colours.
    const std::vector<uint8_t> grey = Encode(SolidRGBA(4, 4, 100, 100, 100, 255), IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_DXT5, 4, 4);
    uint8_t decoded[64];
    squish::Decompress(decoded, grey.data(), squish::kDxt5);
    // Red has 5 bits and green 6, hence the two tolerances: around 100 the red levels widen to 99
    // and 107, the green ones to 97 and 101.
    for (int i = 0; i < 16; ++i) {
        EXPECT_LE(std::abs(decoded[4 * i] - 100), 2);
        EXPECT_LE(std::abs(decoded[4 * i + 1] - 100), 1);
    }
}

TEST(DxtCompress, TwoColourBlock) {
    std::vector<uint8_t> src = SolidRGBA(4, 4, 255, 0, 0, 255);
    // Rows 0 and 1 stay red, rows 2 and 3 turn blue. Both colours are exact in 5:6:5 (0xF800 and
    // 0x001F), so the decoded blocks can be compared for equality.
    for (int i = 8; i < 16; ++i) src[4 * i] = 0, src[4 * i + 2] = 255;
    const std::vector<uint8_t> dxt1 = Encode(src, IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_DXT1, 4, 4);
    // The first candidate, three-colour mode with the two colours as ends, is already exact: DXT1 keeps it
    // (colour 0 <= colour 1); DXT5 may only use four-colour mode (colour 0 > colour 1).
    EXPECT_LE(dxt1[0] | dxt1[1] << 8, dxt1[2] | dxt1[3] << 8);
    const std::vector<uint8_t> dxt5 = Encode(src, IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_DXT5, 4, 4);
    EXPECT_GT(dxt5[8] | dxt5[9] << 8, dxt5[10] | dxt5[11] << 8);
    uint8_t decoded[64];
    squish::Decompress(decoded, dxt5.data(), squish::kDxt5);
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(decoded[4 * i + c], src[4 * i + c]) << i << " " << c;
    }
    squish::Decompress(decoded, dxt1.data(), squish::kDxt1);
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(decoded[4 * i + c], src[4 * i + c]) << i << " " << c;
        // In three-colour mode index 3 is transparent, so alpha 255 everywhere shows that no pixel
        // was given it.
        EXPECT_EQ(decoded[4 * i + 3], 255);
    }
}

TEST(DxtCompress, OpaqueDxt5AlphaAndDxt3Quantisation) {
    const std::vector<uint8_t> dxt5 = Encode(SolidRGBA(4, 4, 10, 200, 30, 255), IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_DXT5, 4, 4);
    // A first end that is not above the second selects the six-level alpha mode. Code 1 is the
    // second end itself, so 255 comes out exact.
    EXPECT_EQ(dxt5[0], 254);
    EXPECT_EQ(dxt5[1], 255);
    // Sixteen 3-bit codes of 001 set bits 0, 3, 6, 9 and so on. Cut into bytes from the low end
    // that is bits 0, 3, 6 (0x49), then 1, 4, 7 (0x92), then 2, 5 (0x24), and the pattern repeats.
    for (int i = 2; i < 8; ++i) EXPECT_EQ(dxt5[i], i % 3 == 2 ? 0x49 : i % 3 == 0 ? 0x92 : 0x24) << i;  // codes 1
    // Sources without alpha are opaque: RGB888 (3 bytes a pixel) and BGRX8888 whatever its padding holds.
    const std::vector<uint8_t> rgb(4 * 4 * 3, 90);
    EXPECT_EQ(Encode(rgb, IMAGE_FORMAT_RGB888, IMAGE_FORMAT_DXT5, 4, 4)[0], 254);
    std::vector<uint8_t> bgrx = SolidRGBA(4, 4, 90, 90, 90, 7);
    EXPECT_EQ(Encode(bgrx, IMAGE_FORMAT_BGRX8888, IMAGE_FORMAT_DXT5, 4, 4)[1], 255);

    const std::vector<uint8_t> dxt3 = Encode(SolidRGBA(4, 4, 0, 0, 0, 128), IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_DXT3, 4, 4);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dxt3[i], 0x88) << i;  // 128 / 255 x 15 + 0.5 -> 8 in every nibble
}

TEST(DxtCompress, PixelsOutsideTheImage) {
    std::vector<uint8_t> src = SolidRGBA(2, 2, 0, 0, 255, 200);
    src[0] = 255, src[2] = 0;  // one red pixel
    const std::vector<uint8_t> dxt3 = Encode(src, IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_DXT3, 2, 2);
    // A 2x2 image still fills a whole 16-byte block. This is an ASSERT because the reads below go
    // up to byte 15.
    ASSERT_EQ(dxt3.size(), 16u);
    const uint32_t indices = Indices(dxt3.data() + 8);
    for (int p = 0; p < 16; ++p) {
        // p counts the block's pixels row by row, so the image covers only 0, 1, 4 and 5.
        const bool inside = p % 4 < 2 && p / 4 < 2;
        if (!inside) {
            EXPECT_EQ((indices >> (2 * p)) & 3, 3u) << p;
        }
        // DXT3 keeps each row's alpha in 16 bits, low byte first, 4 bits a pixel: p = 5 is in
        // bytes 2 and 3, shifted by 4. Alpha 200 gives 200 / 255 x 15 + 0.5 = 12.26, cut to 12.
        const unsigned alpha = (dxt3[2 * (p / 4)] | dxt3[2 * (p / 4) + 1] << 8) >> (4 * (p % 4)) & 15;
        EXPECT_EQ(alpha, inside ? 12u : 0u) << p;
    }
    const std::vector<uint8_t> dxt5 = Encode(src, IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_DXT5, 2, 2);
    uint64_t codes = 0;
    // The 48 bits of codes follow the two alpha ends. Each byte is widened to 64 bits before the
    // shift, since the last one moves up by 40.
    for (int i = 0; i < 6; ++i) codes |= uint64_t(dxt5[2 + i]) << (8 * i);
    for (int p = 0; p < 16; ++p) {
        if (!(p % 4 < 2 && p / 4 < 2)) {
            // Code 0 picks the first alpha end, so unlike in DXT3 these pixels need not decode to
            // alpha 0.
            EXPECT_EQ((codes >> (3 * p)) & 7, 0u) << p;
        }
    }
}

TEST(DxtCompress, DeterministicAndFourColourOnlyInDxt5) {
    const std::vector<uint8_t> src = RandomBytes(32 * 32 * 4, 99);
    const std::vector<uint8_t> a = Encode(src, IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_DXT5, 32, 32);
    const std::vector<uint8_t> b = Encode(src, IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_DXT5, 32, 32);
    EXPECT_EQ(a, b);
    for (size_t block = 0; block < a.size(); block += 16) {
        const uint8_t* colour = &a[block + 8];
        const unsigned c0 = colour[0] | colour[1] << 8, c1 = colour[2] | colour[3] << 8;
        // End colours in this order pass only when all 32 index bits are zero. Index 0 is colour 0
        // in either mode, so such a block decodes alike whether or not a decoder looks at the
        // order.
        if (c0 <= c1) {
            EXPECT_EQ(Indices(colour), 0u) << block;  // only the equal-colours case
        }
    }
    // The BGRA order reads the same pixels.
    std::vector<uint8_t> bgra = src;
    for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    EXPECT_EQ(Encode(bgra, IMAGE_FORMAT_BGRA8888, IMAGE_FORMAT_DXT5, 32, 32), a);
}

namespace {

// A 128x128 crop of an installed picture as RGBA8888, through ImageMagick; empty when it cannot be had.
std::vector<uint8_t> LoadCrop(const std::string& path, int size) {
    const std::string out = TempPath("crop.rgba");
    const std::string geometry = std::to_string(size) + "x" + std::to_string(size);
    // The ^ scales the picture until its shorter side meets size, and the centred extent cuts off
    // the rest, so the proportions are kept and the output is size x size x 4 bytes. Opaque alpha
    // keeps DXT1 transparency out of the comparison.
    if (!RunCommand("test -f " + path + " && convert " + path + " -resize " + geometry + "^ -gravity center -extent " +
                    geometry + " -alpha opaque -depth 8 rgba:" + out + " 2>/dev/null")) {
        return {};
    }
    return ReadFile(out);
}

// Root-mean-square error per colour channel of the blocks decoded by libsquish against the source; with weights,
// each channel's difference is scaled by its weight (the error both encoders minimise).
double Rmse(const std::vector<uint8_t>& src, const std::vector<uint8_t>& blocks, int size, int flags,
            const float* weights = nullptr) {
    std::vector<uint8_t> decoded(src.size());
    squish::DecompressImage(decoded.data(), size, size, blocks.data(), flags);
    double sum = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        // Alpha is left out, which also keeps i % 4 within the three weights.
        if (i % 4 == 3) continue;
        const double d = (double(src[i]) - decoded[i]) * (weights ? weights[i % 4] : 1.0);
        sum += d * d;
    }
    // Three colour samples a pixel: a 128x128 crop has 65536 / 4 x 3 = 49152. Weighted sums are
    // divided by the same count, so compare them only with each other.
    return std::sqrt(sum / double(src.size() / 4 * 3));
}

}  // namespace

TEST(DxtCompressQuality, PhotographsAgainstLibsquishAndImageMagick) {
    const char* pictures[] = {
        "/usr/share/backgrounds/mate/nature/Aqua.jpg",     "/usr/share/backgrounds/mate/nature/LadyBird.jpg",
        "/usr/share/backgrounds/mate/nature/Wood.jpg",     "/usr/share/backgrounds/mate/nature/Dune.jpg",
        "/usr/share/backgrounds/mate/nature/Garden.jpg",   "/usr/share/backgrounds/mate/desktop/GreenTraditional.jpg",
    };
    const int size = 128;
    // Used both as libsquish's metric and in the weighted Rmse, so that libsquish is measured by
    // the error it was asked to minimise.
    float weights[3] = {0.3086f, 0.6094f, 0.0820f};
    int used = 0;
    double oursTotal = 0, squishTotal = 0, magickTotal = 0, oursWeighted = 0, squishWeighted = 0;
    for (const char* picture : pictures) {
        const std::vector<uint8_t> src = LoadCrop(picture, size);
        // A picture that could not be loaded gives too few bytes and is passed over; a full crop
        // has 128 x 128 x 4 = 65536.
        if (src.size() != size_t(size) * size * 4) continue;
        ++used;
        const std::vector<uint8_t> ours = Encode(src, IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_DXT1, size, size);
        std::vector<uint8_t> squished(ours.size());
        squish::CompressImage(src.data(), size, size, squished.data(), squish::kDxt1 | squish::kColourClusterFit,
                              weights);
        const double o = Rmse(src, ours, size, squish::kDxt1), s = Rmse(src, squished, size, squish::kDxt1);
        const double ow = Rmse(src, ours, size, squish::kDxt1, weights);
        const double sw = Rmse(src, squished, size, squish::kDxt1, weights);
        // Zero stands for no ImageMagick result and turns off its comparison below.
        double m = 0;
        const std::string dds = TempPath("magick.dds");
        WriteFile(TempPath("magick.rgba"), src.data(), src.size());
        // Raw RGBA carries no header, so size and depth must be spelled out. The 128x128 in this
        // text has to change along with size.
        if (RunCommand("convert -size 128x128 -depth 8 rgba:" + TempPath("magick.rgba") +
                       " -alpha off -define dds:compression=dxt1 -define dds:mipmaps=0 " + dds)) {
            const std::vector<uint8_t> file = ReadFile(dds);
            // A DDS file starts with 128 bytes, the 4-byte magic and the 124-byte header. With 32
            // x 32 blocks of 8 bytes after it the length must be 8320; at any other length
            // ImageMagick is left out for this picture.
            if (file.size() == 128 + ours.size()) {
                m = Rmse(src, std::vector<uint8_t>(file.begin() + 128, file.end()), size, squish::kDxt1);
            }
        }
        std::printf("%-58s RMSE kit %.3f  libsquish %.3f  ImageMagick %.3f; weighted kit %.3f  libsquish %.3f\n",
                    picture, o, s, m, ow, sw);
        // Both encoders minimise the weighted error; unweighted, libsquish may come out a little ahead.
        EXPECT_LE(ow, sw * 1.05) << picture;
        // With libsquish at 4.00 an unweighted 4.60 still passes, while the weighted limit above
        // would stop at 4.20.
        EXPECT_LE(o, s * 1.15) << picture;
        if (m > 0) {
            // The fixed 0.05 keeps the limit from becoming too tight where ImageMagick's error is
            // close to zero.
            EXPECT_LE(o, m * 1.05 + 0.05) << picture;
        }
        oursTotal += o, squishTotal += s, magickTotal += m, oursWeighted += ow, squishWeighted += sw;
    }
    // This has to come before the averages, which divide by used.
    if (used == 0) GTEST_SKIP() << "no pictures of mate-backgrounds installed";
    std::printf("mean RMSE over %d pictures: kit %.3f  libsquish cluster fit %.3f  ImageMagick %.3f; weighted kit %.3f "
                "libsquish %.3f\n", used, oursTotal / used, squishTotal / used, magickTotal / used, oursWeighted / used,
                squishWeighted / used);
}

// DXT5 alpha: a picture's green channel as alpha, compared channel by channel with libsquish's DXT5 alpha.
TEST(DxtCompressQuality, Dxt5AlphaAgainstLibsquish) {
    const int size = 128;
    std::vector<uint8_t> src = LoadCrop("/usr/share/backgrounds/mate/nature/RainDrops.jpg", size);
    if (src.size() != size_t(size) * size * 4) GTEST_SKIP() << "mate-backgrounds is not installed";
    // LoadCrop makes alpha opaque, so without this copy there would be a constant 255 and little
    // to measure.
    for (size_t i = 0; i < src.size(); i += 4) src[i + 3] = src[i + 1];
    const std::vector<uint8_t> ours = Encode(src, IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_DXT5, size, size);
    std::vector<uint8_t> squished(ours.size());
    squish::CompressImage(src.data(), size, size, squished.data(), squish::kDxt5 | squish::kColourClusterFit);
    auto alphaRmse = [&](const std::vector<uint8_t>& blocks) {
        std::vector<uint8_t> decoded(src.size());
        squish::DecompressImage(decoded.data(), size, size, blocks.data(), squish::kDxt5);
        double sum = 0;
        // One alpha sample a pixel, so the sum is divided by the pixel count, 16384, and not by
        // three times that as in Rmse.
        for (size_t i = 3; i < src.size(); i += 4) sum += (double(src[i]) - decoded[i]) * (double(src[i]) - decoded[i]);
        return std::sqrt(sum / double(size * size));
    };
    const double o = alphaRmse(ours), s = alphaRmse(squished);
    std::printf("DXT5 alpha RMSE: kit %.3f  libsquish %.3f\n", o, s);
    EXPECT_LE(o, s * 1.05);
}
