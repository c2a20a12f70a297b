// The row converters against Pillow's raw unpackers and packers, and the downsampler against ImageMagick's box scale
// in linear light (-gamma 0.4545 -scale -gamma 2.2). Skipped when the tools are missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "image_test_tools.h"
#include "materialsystem/imageformat.h"

using namespace imagetest;

namespace {

// Both tests write seeded random pixels to a temporary file, let an outside tool convert that
// file, and read the tool's output back as the expected bytes. The project's converter or
// downsampler then runs on the same pixels in memory, and the largest absolute difference per byte
// is held to a small tolerance. The Pillow test builds one script from the two case tables below,
// so the tables drive both the tool's side and the comparison. The tool has to finish before its
// result files are read.
constexpr int kPixels = 4096;

// One conversion checked against Pillow: the Pillow mode and raw mode of the format, and the largest difference
// allowed per channel (Pillow scales 5- and 6-bit fields by 255 / max where the kit repeats the top bits; its
// luminance rounds where the kit truncates).
struct PillowCase {
    ImageFormatCode format;
    const char* mode;
    // For unpacking, this is also the key into the script's bpp table, so a new raw mode needs an
    // entry there or the script fails for the whole test.
    const char* rawMode;
    int tolerance;
};

// Formats read into RGBA8888. The tolerance of 1 covers the packed fields: a 5-bit 4 repeats its
// top bits to 33, while 4 x 255 / 31 is 32.9 and can come out as 32.
const PillowCase kUnpack[] = {
    {IMAGE_FORMAT_RGBA8888, "RGBA", "RGBA", 0}, {IMAGE_FORMAT_ABGR8888, "RGBA", "ABGR", 0},
    {IMAGE_FORMAT_RGB888, "RGB", "RGB", 0},     {IMAGE_FORMAT_BGR888, "RGB", "BGR", 0},
    {IMAGE_FORMAT_I8, "L", "L", 0},             {IMAGE_FORMAT_IA88, "LA", "LA", 0},
    {IMAGE_FORMAT_ARGB8888, "RGBA", "ARGB", 0}, {IMAGE_FORMAT_BGRA8888, "RGBA", "BGRA", 0},
    {IMAGE_FORMAT_BGRX8888, "RGB", "BGRX", 0},  {IMAGE_FORMAT_BGR565, "RGB", "BGR;16", 1},
    {IMAGE_FORMAT_BGRX5551, "RGB", "BGR;15", 1}, {IMAGE_FORMAT_BGRA5551, "RGBA", "BGRA;15", 1},
};

// Formats written from RGBA8888. The mode of the A8 row is not used, because its raw mode "A"
// takes the branch that extracts the alpha channel.
const PillowCase kPack[] = {
    {IMAGE_FORMAT_ABGR8888, "RGBA", "ABGR", 0}, {IMAGE_FORMAT_RGB888, "RGB", "RGB", 0},
    {IMAGE_FORMAT_BGR888, "RGB", "BGR", 0},     {IMAGE_FORMAT_BGRA8888, "RGBA", "BGRA", 0},
    {IMAGE_FORMAT_I8, "L", "L", 1},             {IMAGE_FORMAT_IA88, "LA", "LA", 1},
    {IMAGE_FORMAT_A8, "RGBA", "A", 0},
};

}  // namespace

TEST(ImageFormatPillow, ConvertersAgreeWithPillow) {
    if (!HavePillow()) GTEST_SKIP() << "Python's PIL is not installed";
    // Four bytes per pixel suit the widest format in the tables; narrower unpack cases read a
    // prefix of the same bytes.
    const std::vector<uint8_t> src = RandomBytes(kPixels * 4, 77);
    WriteFile(TempPath("conv_src.raw"), src.data(), src.size());
    std::string script = "from PIL import Image\n"
                         "src = open('" + TempPath("conv_src.raw") + "', 'rb').read()\n"
                         "bpp = {'RGBA': 4, 'ABGR': 4, 'RGB': 3, 'BGR': 3, 'L': 1, 'LA': 2, 'ARGB': 4, 'BGRA': 4,\n"
                         "       'BGRX': 4, 'BGR;16': 2, 'BGR;15': 2, 'BGRA;15': 2}\n"
                         "n = " + std::to_string(kPixels) + "\n";
    for (const PillowCase& c : kUnpack) {
        // The slice is cut to exactly n pixels of the raw mode. Converting to RGBA afterwards
        // fills alpha with 255 where the mode has none, which the row converters must match.
        script += std::string("im = Image.frombytes('") + c.mode + "', (n, 1), src[:n * bpp['" + c.rawMode + "']], 'raw', '" +
                  c.rawMode + "')\n" + "open('" + TempPath(std::string("unpack_") + std::to_string(c.format)) +
                  "', 'wb').write(im.convert('RGBA').tobytes())\n";
    }
    script += "rgba = Image.frombytes('RGBA', (n, 1), src)\n";
    for (const PillowCase& c : kPack) {
        const std::string source = std::string(c.rawMode) == "A" ? "rgba.getchannel('A')" :
                                   std::string("rgba.convert('") + c.mode + "')";
        // The extracted alpha channel is a single-channel "L" image, so it has to be written with
        // raw mode "L".
        const std::string raw = std::string(c.rawMode) == "A" ? "L" : c.rawMode;
        script += "open('" + TempPath(std::string("pack_") + std::to_string(c.format)) + "', 'wb').write(" + source +
                  ".tobytes('raw', '" + raw + "'))\n";
    }
    ASSERT_TRUE(RunPython(script, "conv.py"));

    for (const PillowCase& c : kUnpack) {
        const std::vector<uint8_t> expected = ReadFile(TempPath(std::string("unpack_") + std::to_string(c.format)));
        // A missing file reads as empty, so this size check also keeps the loop below from passing
        // on no data.
        ASSERT_EQ(expected.size(), size_t(kPixels) * 4) << c.rawMode;
        ExactBuffer ours(size_t(kPixels) * 4);
        ASSERT_TRUE(ConvertImageFormat(src.data(), c.format, ours.data, IMAGE_FORMAT_RGBA8888, kPixels, 1, 0, 0));
        int worst = 0;
        for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(ours.data[i] - expected[i]));
        EXPECT_LE(worst, c.tolerance) << GetImageFormatInfo(c.format)->m_pName;
    }
    for (const PillowCase& c : kPack) {
        const std::vector<uint8_t> expected = ReadFile(TempPath(std::string("pack_") + std::to_string(c.format)));
        // The size comes from the format table, so comparing it with Pillow's output also checks
        // m_NumBytes.
        const size_t bytes = size_t(kPixels) * GetImageFormatInfo(c.format)->m_NumBytes;
        ASSERT_EQ(expected.size(), bytes) << c.rawMode;
        ExactBuffer ours(bytes);
        ASSERT_TRUE(ConvertImageFormat(src.data(), IMAGE_FORMAT_RGBA8888, ours.data, c.format, kPixels, 1, 0, 0));
        int worst = 0;
        for (size_t i = 0; i < bytes; ++i) worst = std::max(worst, std::abs(ours.data[i] - expected[i]));
        EXPECT_LE(worst, c.tolerance) << GetImageFormatInfo(c.format)->m_pName;
    }
}

// Both box sizes the mip chain uses (2x2 and a non-square 2x4), on an opaque random image.
TEST(ImageFormatImageMagick, DownsampleAgreesWithLinearLightScale) {
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    const int size = 64;
    std::vector<uint8_t> src = RandomBytes(size * size * 4, 78);
    // Opaque pixels keep alpha weighting in the scaler from changing the colours.
    for (int i = 0; i < size * size; ++i) src[4 * i + 3] = 255;
    WriteFile(TempPath("down_src.rgba"), src.data(), src.size());
    struct Case {
        int w, h;
        const char* scale;
    } cases[] = {{32, 32, "50%"}, {32, 16, "50%x25%"}, {8, 8, "12.5%"}};
    for (const Case& c : cases) {
        const std::string out = TempPath("down_out.rgba");
        // Gamma 0.4545 raises values to about the power 2.2, giving linear light; the scale
        // averages there, and gamma 2.2 goes back.
        ASSERT_TRUE(RunCommand("convert -size 64x64 -depth 8 rgba:" + TempPath("down_src.rgba") + " -gamma 0.4545 -scale " +
                        c.scale + " -gamma 2.2 -depth 8 rgba:" + out));
        const std::vector<uint8_t> expected = ReadFile(out);
        // The output file is reused by the three cases, whose sizes differ, so a leftover from the
        // previous case fails here.
        ASSERT_EQ(expected.size(), size_t(c.w) * c.h * 4);
        std::vector<uint8_t> ours(expected.size());
        ASSERT_TRUE(DownsampleRGBA8888(src.data(), ours.data(), size, size, c.w, c.h, 2.2f, 2.2f, 1.0f, false));
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - expected[i]));
        EXPECT_LE(worst, 1) << c.scale;
    }
}
