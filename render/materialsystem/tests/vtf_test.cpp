// The VTF file: byte-exact reading and writing against hand-built files, 7.0 cube maps, mip skipping, hostile headers,
// format conversion and the tool operations.
#include "materialsystem/vtfimage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "dropmessage.h"
#include "engine/utlbuffer.h"
#include "image_test_tools.h"
#include "mathlib/mathlib.h"
#include "vtf_fixture.h"

using vtftest::Header;

namespace {

std::string g_LastMessage;
void Listen(const char* text) {
    g_LastMessage = text;
}

struct ImageDeleter {
    void operator()(VtfImage* image) const { DestroyVtfImage(image); }
};
using ImagePtr = std::unique_ptr<VtfImage, ImageDeleter>;

class VtfTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDropMessageListener(Listen);
        g_LastMessage.clear();
    }
    void TearDown() override { SetDropMessageListener(nullptr); }

    // Reads file from a heap block of exactly its size, so the sanitizer build catches any read past it.
    bool Read(const std::vector<uint8_t>& file, bool headerOnly = false, int skip = 0) {
        imagetest::ExactBuffer exact(file.size());
        std::copy(file.begin(), file.end(), exact.data);
        CUtlBuffer buf(exact.data, int(file.size()), false);
        return image->Unserialize(buf, headerOnly, skip);
    }

    ImagePtr image{CreateVtfImage()};
};

}  // namespace

TEST_F(VtfTest, NewImageIsEmpty) {
    EXPECT_EQ(image->GetFormat(), IMAGE_FORMAT_NONE);
    EXPECT_EQ(image->GetImageBase(), nullptr);
    EXPECT_EQ(image->GetLowResData(), nullptr);
    EXPECT_EQ(image->GetBumpScale(), 1.0f);
    EXPECT_EQ(image->GetReflectivity().x, 1.0f);
    CUtlBuffer out;
    EXPECT_FALSE(image->Serialize(out));
    EXPECT_EQ(g_LastMessage, "*** Unable to serialize... have no image data!\n");
    DestroyVtfImage(nullptr);
}

TEST_F(VtfTest, InitRefusals) {
    struct Case {
        int w, h, flags, frames;
        const char* message;
    } cases[] = {
        {32, 16, 0x4000, 1, "Height and width must be equal for cubemaps!\n"},
        {48, 48, 0, 1, "Image dimensions must be power of 2!\n"},
        {65536, 1, 0, 1, "Image shape cannot be stored in a VTF file!\n"},
        {4, 4, 0, 0, "Image shape cannot be stored in a VTF file!\n"},
    };
    for (const Case& c : cases) {
        g_LastMessage.clear();
        EXPECT_FALSE(image->Init(c.w, c.h, IMAGE_FORMAT_RGBA8888, c.flags, c.frames));
        EXPECT_EQ(g_LastMessage, c.message);
    }
    EXPECT_FALSE(image->Init(4, 4, IMAGE_FORMAT_NONE, 0, 1));
    ASSERT_TRUE(image->Init(4, 4, IMAGE_FORMAT_USE_RGBA8888, 0x4000, 2));
    EXPECT_EQ(image->GetFormat(), IMAGE_FORMAT_RGBA8888);
    EXPECT_EQ(image->GetFaceCount(), 7);
    EXPECT_EQ(image->GetMipCount(), 3);
    EXPECT_EQ(image->GetTotalBytes(), (64 + 16 + 4) * 7 * 2);
}

TEST_F(VtfTest, SerializeIsByteExact) {
    ASSERT_TRUE(image->Init(16, 16, IMAGE_FORMAT_BGRA8888, 0x2000, 1));
    image->StoreBumpScale(2.0f);
    image->StoreReflectivity(Vector(0.25f, 0.5f, 0.75f));
    for (int i = 0; i < image->GetTotalBytes(); ++i) image->GetImageBase()[i] = uint8_t(i * 7);
    CUtlBuffer out;
    ASSERT_TRUE(image->Serialize(out));
    ASSERT_EQ(out.TellPut(), 64 + 1364);
    const uint8_t* bytes = static_cast<const uint8_t*>(out.Base());

    Header expected;
    expected.width = expected.height = 16;
    expected.flags = 0x2000;
    expected.format = IMAGE_FORMAT_BGRA8888;
    expected.mipCount = 5;
    expected.lowResFormat = IMAGE_FORMAT_NONE;
    const std::vector<uint8_t> header = vtftest::Bytes(expected);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 64), header);
    // The data: smallest level first; the 1x1 level is the last 4 bytes of the face in memory.
    EXPECT_EQ(0, std::memcmp(bytes + 64, image->GetImageData(0, 0, 4), 4));
    EXPECT_EQ(0, std::memcmp(bytes + 64 + 4 + 16 + 64 + 256, image->GetImageData(0, 0, 0), 1024));

    // A buffer that cannot hold the file reports the failure.
    uint8_t small[100];
    CUtlBuffer tooSmall(small, int(sizeof(small)), false);
    EXPECT_FALSE(image->Serialize(tooSmall));

    // Spans and file size agree with what was written; the file reads back to the same shape and bytes.
    int start, size;
    image->GetImageFileSpan(0, 0, 1, &start, &size);
    EXPECT_EQ(start, 64 + 4 + 16 + 64);
    EXPECT_EQ(size, 256);
    EXPECT_EQ(image->GetFileSize(0), 64 + 1364);
    EXPECT_EQ(image->GetFileSize(1), 64 + 1364 - 1024);
    ImagePtr again(CreateVtfImage());
    CUtlBuffer in(out.Base(), out.TellPut(), false);
    ASSERT_TRUE(again->Unserialize(in));
    EXPECT_EQ(again->GetFlags(), 0x2000);
    EXPECT_EQ(again->GetBumpScale(), 2.0f);
    EXPECT_EQ(again->GetReflectivity().z, 0.75f);
    EXPECT_EQ(0, std::memcmp(again->GetImageBase(), image->GetImageBase(), 1364));
}

TEST_F(VtfTest, ReadsHandBuiltFileWithLowRes) {
    Header h;
    h.width = 8, h.height = 4, h.format = IMAGE_FORMAT_RGB888, h.mipCount = 4, h.frames = 2, h.startFrame = 1;
    h.lowResFormat = IMAGE_FORMAT_DXT1, h.lowResWidth = 4, h.lowResHeight = 4;
    // low-res 8 bytes; levels 8x4, 4x2, 2x1, 1x1 of 3 bytes per pixel, 2 frames.
    const size_t data = 8 + 2 * 3 * (32 + 8 + 2 + 1);
    const std::vector<uint8_t> file = vtftest::File(h, data);
    ASSERT_TRUE(Read(file));
    EXPECT_EQ(image->GetMipCount(), 4);
    EXPECT_EQ(image->GetFrameCount(), 2);
    EXPECT_EQ(image->GetStartFrame(), 1);
    EXPECT_EQ(image->GetLowResFormat(), IMAGE_FORMAT_DXT1);
    EXPECT_EQ(0, std::memcmp(image->GetLowResData(), file.data() + 64, 8));
    // File order: level 3 frame 0, level 3 frame 1, level 2 frame 0, ...; memory: frame 0 levels 0..3, frame 1 ...
    int start, size;
    image->GetImageFileSpan(1, 0, 0, &start, &size);
    EXPECT_EQ(start, 64 + 8 + 2 * 3 * (1 + 2 + 8) + 96);
    EXPECT_EQ(size, 96);
    EXPECT_EQ(0, std::memcmp(image->GetImageData(1, 0, 0), file.data() + start, 96));
    image->GetImageFileSpan(0, 0, 3, &start, &size);
    EXPECT_EQ(start, 72);
    EXPECT_EQ(0, std::memcmp(image->GetImageData(0, 0, 3), file.data() + start, 3));
    EXPECT_EQ(image->GetFileSize(0), int(file.size()));
    // Header only reads nothing more.
    ImagePtr fresh(CreateVtfImage());
    CUtlBuffer headerOnly(file.data(), 64, false);
    EXPECT_TRUE(fresh->Unserialize(headerOnly, true));
    EXPECT_EQ(fresh->GetWidth(), 8);
}

TEST_F(VtfTest, Version70CubeMapsHoldSixFaces) {
    Header h;
    h.width = h.height = 2, h.flags = 0x4000, h.minor = 0, h.format = IMAGE_FORMAT_I8, h.mipCount = 2;
    const std::vector<uint8_t> file = vtftest::File(h, 6 * (1 + 4));
    ASSERT_TRUE(Read(file));
    EXPECT_EQ(image->GetFaceCount(), 7);
    int start, size;
    image->GetImageFileSpan(0, 6, 0, &start, &size);
    int start5;
    image->GetImageFileSpan(0, 5, 0, &start5, &size);
    EXPECT_EQ(start, start5);  // face 6 is answered as face 5
    EXPECT_EQ(start5, 64 + 6 + 5 * 4);
    EXPECT_EQ(0, std::memcmp(image->GetImageData(0, 5, 0), file.data() + start5, 4));
    // Face 6 was not in the file: zero-filled, not left with older pixels.
    const uint8_t* sphere = image->GetImageData(0, 6, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sphere[i], 0);
    EXPECT_EQ(image->GetFileSize(0), int(file.size()));
    // A cube map made afterwards describes the 7.1 file Serialize writes: 7 faces stored.
    ASSERT_TRUE(image->Init(2, 2, IMAGE_FORMAT_I8, 0x4000, 1));
    EXPECT_EQ(image->GetFileSize(0), 64 + 7 * 5);

    // 7.1 reads 7 faces; with the file short by one face it fails.
    h.minor = 1;
    EXPECT_FALSE(Read(vtftest::File(h, 6 * 5)));
    EXPECT_TRUE(Read(vtftest::File(h, 7 * 5)));
}

TEST_F(VtfTest, VersionsAndMipCounts) {
    Header h;
    h.major = 8;
    EXPECT_FALSE(Read(vtftest::File(h, 64 + 16 + 4)));
    EXPECT_EQ(g_LastMessage, "*** Encountered VTF file with an invalid version!\n");
    h.major = 7, h.minor = 5;
    EXPECT_TRUE(Read(vtftest::File(h, 64 + 16 + 4)));

    // 64x1 with a header that says one level: 7 levels, the six the file lacks zero-filled.
    Header line;
    line.width = 64, line.height = 1, line.mipCount = 1, line.format = IMAGE_FORMAT_A8;
    ASSERT_TRUE(Read(vtftest::File(line, 64)));
    EXPECT_EQ(image->GetMipCount(), 7);
    EXPECT_EQ(image->GetFileMipCount(), 1);
    EXPECT_EQ(image->GetImageData(0, 0, 0)[63], 63);
    EXPECT_EQ(image->GetImageData(0, 0, 1)[0], 0);
    EXPECT_EQ(image->GetFileSize(0), 64 + 64);
}

TEST_F(VtfTest, SkippingMipLevels) {
    Header h;
    h.width = h.height = 256, h.format = IMAGE_FORMAT_DXT1, h.mipCount = 9;
    const int64_t chain = GetImageMemoryRequired(256, 256, IMAGE_FORMAT_DXT1, true);
    const std::vector<uint8_t> file = vtftest::File(h, size_t(chain));
    ASSERT_TRUE(Read(file, false, 2));
    EXPECT_EQ(image->GetWidth(), 64);
    EXPECT_EQ(image->GetHeight(), 64);
    EXPECT_EQ(image->GetMipCount(), 7);
    // Level 0 of the image is the file's 64x64 level, which lies before the 128 and 256 levels.
    int start, size;
    image->GetImageFileSpan(0, 0, 0, &start, &size);
    EXPECT_EQ(size, 64 * 64 / 2);
    EXPECT_EQ(start, 64 + int(GetImageMemoryRequired(32, 32, IMAGE_FORMAT_DXT1, true)));
    EXPECT_EQ(0, std::memcmp(image->GetImageData(), file.data() + start, size_t(size)));

    // A file with one level cannot skip two.
    h.mipCount = 1;
    EXPECT_FALSE(Read(vtftest::File(h, 256 * 256 / 2), false, 2));
    EXPECT_EQ(g_LastMessage, "Warning! Encountered old format VTF file; please rebuild it!\n");
    // Nor with exactly as many levels as it skips (nothing would be read).
    h.mipCount = 2;
    EXPECT_FALSE(Read(vtftest::File(h, 256 * 256 / 2 + 128 * 128 / 2), false, 2));
    // A skip beyond the chain keeps the last level.
    Header small;
    ASSERT_TRUE(Read(vtftest::File(small, 64 + 16 + 4), false, 10));
    EXPECT_EQ(image->GetWidth(), 1);
    EXPECT_EQ(image->GetMipCount(), 1);
    EXPECT_EQ(image->GetImageData()[0], 0);  // the 1x1 level is first in the file
}

TEST_F(VtfTest, LowResNeedsBothSizes) {
    Header h;
    h.lowResFormat = IMAGE_FORMAT_RGBA8888, h.lowResWidth = 16, h.lowResHeight = 0;
    ASSERT_TRUE(Read(vtftest::File(h, 64 + 16 + 4)));
    EXPECT_EQ(image->GetLowResWidth(), 0);
    EXPECT_EQ(image->GetLowResHeight(), 0);
    int start, size;
    image->GetLowResFileSpan(&start, &size);
    EXPECT_EQ(start, 64);
    EXPECT_EQ(size, 0);
}

// Headers that would read or allocate past what the file holds are refused, with nothing read past its end.
TEST_F(VtfTest, HostileHeadersAreRefused) {
    struct Case {
        const char* what;
        void (*edit)(Header&);
        size_t body;
    } cases[] = {
        {"short header", nullptr, 0},
        {"signature", [](Header& h) { h.signature[3] = 'X'; }, 84},
        {"header size", [](Header& h) { h.headerSize = 80; }, 84},
        {"zero width", [](Header& h) { h.width = 0; }, 84},
        {"non-square cube", [](Header& h) { h.flags = 0x4000, h.width = 8; }, 10000},
        {"format", [](Header& h) { h.format = 99; }, 84},
        {"negative format", [](Header& h) { h.format = -5; }, 84},
        {"row 25 format", [](Header& h) { h.format = IMAGE_FORMAT_RGBA16161616_UNORM; }, 1000},
        {"low-res format", [](Header& h) { h.lowResFormat = 1234, h.lowResWidth = h.lowResHeight = 4; }, 1000},
        {"zero frames", [](Header& h) { h.frames = 0; }, 84},
        {"zero mips", [](Header& h) { h.mipCount = 0; }, 84},
        {"too many mips", [](Header& h) { h.mipCount = 4; }, 84},
        {"truncated data", [](Header&) {}, 83},
        {"truncated low-res", [](Header& h) { h.lowResFormat = 0, h.lowResWidth = h.lowResHeight = 16; }, 1000},
        {"huge frame count", [](Header& h) { h.frames = 65535, h.width = h.height = 4096, h.flags = 0x4000; }, 84},
    };
    for (const Case& c : cases) {
        Header h;
        if (c.edit) c.edit(h);
        std::vector<uint8_t> file = vtftest::File(h, c.body);
        if (!c.edit) file.resize(40);
        EXPECT_FALSE(Read(file)) << c.what;
    }
    CUtlBuffer none(nullptr, 0, false);
    EXPECT_FALSE(image->Unserialize(none));
    EXPECT_EQ(g_LastMessage, "*** Error unserializing VTF file... is the file empty?\n");
}

TEST_F(VtfTest, ConvertFormat) {
    ASSERT_TRUE(image->Init(8, 8, IMAGE_FORMAT_BGRA8888, 0, 1));
    for (int i = 0; i < image->GetTotalBytes(); ++i) image->GetImageBase()[i] = uint8_t(i);
    const uint8_t b = image->GetImageData(0, 0, 1)[0], r = image->GetImageData(0, 0, 1)[2];
    ASSERT_TRUE(image->ConvertFormat(IMAGE_FORMAT_USE_RGBA8888));
    EXPECT_EQ(image->GetFormat(), IMAGE_FORMAT_RGBA8888);
    EXPECT_EQ(image->GetImageData(0, 0, 1)[0], r);
    EXPECT_EQ(image->GetImageData(0, 0, 1)[2], b);
    ASSERT_TRUE(image->ConvertFormat(IMAGE_FORMAT_DXT5));
    EXPECT_EQ(image->GetTotalBytes(), 64 + 16 + 16 + 16);
    // No DXT3 decoder: the conversion is refused and the image left as it was.
    ImagePtr dxt3(CreateVtfImage());
    ASSERT_TRUE(dxt3->Init(4, 4, IMAGE_FORMAT_DXT3, 0, 1));
    std::memset(dxt3->GetImageBase(), 0x5A, size_t(dxt3->GetTotalBytes()));
    EXPECT_FALSE(dxt3->ConvertFormat(IMAGE_FORMAT_RGBA8888));
    EXPECT_EQ(dxt3->GetFormat(), IMAGE_FORMAT_DXT3);
    EXPECT_EQ(dxt3->GetImageBase()[0], 0x5A);
    // A normal map into UV88; other targets are not a du/dv conversion.
    ImagePtr normal(CreateVtfImage());
    ASSERT_TRUE(normal->Init(2, 2, IMAGE_FORMAT_RGBA8888, 0x80, 1));
    std::memset(normal->GetImageBase(), 200, size_t(normal->GetTotalBytes()));
    EXPECT_FALSE(normal->ConvertFormat(IMAGE_FORMAT_BGR888, true));
    ASSERT_TRUE(normal->ConvertFormat(IMAGE_FORMAT_UV88, true));
    EXPECT_EQ(normal->GetImageBase()[0], 73);
}

TEST_F(VtfTest, ToolOperations) {
    InitMathLibrary(2.2f, 2.2f, 0.0f, 2, true, true, true, true);
    ASSERT_TRUE(image->Init(4, 4, IMAGE_FORMAT_RGBA8888, 0x80000 | 0x1000, 1));
    uint8_t* base = image->GetImageBase();
    const std::vector<uint8_t> level0 = imagetest::RandomBytes(64, 9);
    std::memcpy(base, level0.data(), 64);
    image->FinishImage(false, 0);
    std::vector<uint8_t> expected(16);
    ASSERT_TRUE(DownsampleRGBA8888(level0.data(), expected.data(), 4, 4, 2, 2, 2.2f, 2.2f, 1.0f, false));
    for (int i = 0; i < 16; ++i) {
        if (i % 4 != 3) {
            EXPECT_EQ(image->GetImageData(0, 0, 1)[i], expected[i]) << i;
        }
    }
    EXPECT_EQ(image->GetImageData(0, 0, 0)[3], 255);
    EXPECT_EQ(image->GetImageData(0, 0, 1)[3], 127);
    EXPECT_EQ(image->GetImageData(0, 0, 2)[3], 63);
    EXPECT_EQ(image->GetFlags() & 0x3000, 0x2000);
    double red = 0;
    for (int i = 0; i < 16; ++i) red += TextureToLinear(image->GetImageData()[4 * i]);
    EXPECT_NEAR(image->GetReflectivity().x, red / 16, 1e-5);

    image->AllocLowResImage(1, 1, IMAGE_FORMAT_RGB888);
    ASSERT_TRUE(image->BuildLowResImage());
    EXPECT_EQ(image->GetLowResData()[0], image->GetImageData(0, 0, 2)[0]);
    image->AllocLowResImage(3, 1, IMAGE_FORMAT_RGB888);
    EXPECT_FALSE(image->BuildLowResImage());

    TexRect in{5, 3, 6, 2}, out{};
    image->ScaleRectToMip(&in, 2, &out);
    EXPECT_EQ(out.x, 1);
    EXPECT_EQ(out.y, 0);
    EXPECT_EQ(out.width, 2);   // ceil(11 / 4) - 1
    EXPECT_EQ(out.height, 2);  // ceil(5 / 4) - 0
}

// Each cube face a solid colour: the sphere map seen along +z shows face 4 in the middle and, outside the circle,
// the normal (0, 1, 0) reflects the look direction back onto face 5.
TEST_F(VtfTest, CubeFacesAndSphereMap) {
    ASSERT_TRUE(image->Init(8, 8, IMAGE_FORMAT_RGBA8888, 0x4000, 1));
    for (int face = 0; face < 7; ++face) {
        for (int mip = 0; mip < image->GetMipCount(); ++mip) {
            int w, h;
            image->GetMipDimensions(mip, &w, &h);
            uint8_t* p = image->GetImageData(0, face, mip);
            for (int i = 0; i < w * h; ++i) {
                p[4 * i] = uint8_t(face * 30), p[4 * i + 1] = uint8_t(i), p[4 * i + 2] = 0, p[4 * i + 3] = 255;
            }
        }
    }
    // Face 3 is flipped horizontally: pixel (0, 0) takes (7, 0)'s index.
    image->ReorientCubeFaces();
    EXPECT_EQ(image->GetPixelAddress(0, 3, 0, 0, 0)[1], 7);
    // Face 0: rotated 90 then flipped vertically: new(x, y) = old(y, x).
    EXPECT_EQ(image->GetPixelAddress(0, 0, 0, 1, 0)[1], 8);
    image->GenerateSphereMapFace(4);
    EXPECT_EQ(image->GetPixelAddress(0, 6, 0, 4, 4)[0], 4 * 30);
    EXPECT_EQ(image->GetPixelAddress(0, 6, 0, 0, 0)[0], 5 * 30);
    int w, h;
    image->GetMipDimensions(3, &w, &h);
    EXPECT_EQ(w, 1);
}
