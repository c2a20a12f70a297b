// Texture objects over a recording shader API: actual sizes, device formats, the error texture, the sampler table,
// full and partial downloads, header precaching, the low-resolution sample and the debug overrides. The files are
// built byte by byte from the file's header table (vtf_fixture.h), not by the project's writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "texture_fixture.h"
#include "vtf_fixture.h"

namespace {

// Bytes of one level of a file's image.
int LevelBytes(const vtftest::Header& h, int level) {
    // Each side halves on its own and stops at 1: level 4 of a 16 x 8 image is 1 x 1, although 8
    // >> 4 is 0.
    return GetImageMemoryRequired(std::max(h.width >> level, 1), std::max(h.height >> level, 1),
                                  ImageFormatCode(h.format), false);
}

// From minor version 1 a cube map carries a seventh face after the six sides, the sphere map that
// the cube map test reads as face 6.
int FaceCount(const vtftest::Header& h) {
    return (h.flags & TEXFLAG_CUBE_MAP) ? (h.minor >= 1 ? 7 : 6) : 1;
}

// Counts the main image alone, without header or low-resolution copy. An 8 x 8 BGR888 file with 4
// levels has 192 + 48 + 12 + 3 = 255 bytes per frame and face.
int BodyBytes(const vtftest::Header& h) {
    int bytes = 0;
    for (int m = 0; m < h.mipCount; ++m) {
        bytes += LevelBytes(h, m) * h.frames * FaceCount(h);
    }
    return bytes;
}

// Where (frame, face, level) lies in the body written by vtftest::File: smallest level first, then frame by frame
// and face by face.
size_t BodyOffset(const vtftest::Header& h, int frame, int face, int level) {
    // Adds up all frames and faces of the levels smaller than the wanted one. For level 0 of an 8
    // x 8 BGR888 file with 4 levels and 2 frames that is (3 + 12 + 48) * 2 = 126.
    size_t offset = 0;
    for (int m = h.mipCount - 1; m > level; --m) {
        offset += size_t(LevelBytes(h, m)) * h.frames * FaceCount(h);
    }
    // Within a level the faces of one frame lie together, so frame 1 of that same file starts at
    // 126 + 192 = 318.
    return offset + size_t(frame * FaceCount(h) + face) * LevelBytes(h, level);
}

// Rebuilds the expected bytes from their position: body byte n holds n % 251. Parts that start 256
// bytes apart therefore differ (0 against 5), and reading the wrong level, face or frame shows up
// in the comparison.
std::vector<uint8_t> BodyPart(const vtftest::Header& h, int frame, int face, int level) {
    std::vector<uint8_t> out;
    const size_t start = BodyOffset(h, frame, face, level);
    for (int i = 0; i < LevelBytes(h, level); ++i) {
        out.push_back(uint8_t((start + size_t(i)) % 251));
    }
    return out;
}

// Despite the name the pixels are BGR888. Fields not set here keep the defaults of
// vtftest::Header, and callers change flags, frames or format before writing the file.
vtftest::Header RgbHeader(int width, int height, int mips) {
    vtftest::Header h;
    h.width = uint16_t(width);
    h.height = uint16_t(height);
    h.format = IMAGE_FORMAT_BGR888;
    h.mipCount = uint8_t(mips);
    return h;
}

class TextureTest : public TextureFixture {
protected:
    // Makes a texture directly, without the manager and without a file, so the size, format and
    // sampler rules can be tested alone. The caller owns it.
    std::unique_ptr<CMatTexture> Shaped(int width, int height, uint32_t flags) {
        auto texture = std::make_unique<CMatTexture>("shaped");
        texture->SetParameters(width, height, IMAGE_FORMAT_BGR888, flags, 1);
        return texture;
    }
    ITexture* Load(const char* name) { return TextureManagerObject().FindOrLoadTexture(name, false); }
};

// ---- Actual size and mip levels.

struct SizeCase {
    int width, height;
    uint32_t flags;
    // maxSize is used for both hardware limits, and configuredSkip becomes config.skipMipLevels.
    int maxSize, configuredSkip;
    bool mipmappedCubes;
    // skip is the total number of levels dropped, by the hardware limit and the configuration
    // together; mips counts the levels left after that.
    int actualWidth, actualHeight, mips, skip;
};

TEST_F(TextureTest, ActualSizeFollowsTheHardwareLimitAndTheConfiguredSkip) {
    // In the first row 2048 x 1024 is halved once to fit 1024, and 1024 down to 1 makes 11 levels.
    // With 8 x 32 and a skip of 5, one halving gives 4 x 16 and the 4 stops the rest, leaving 16,
    // 8, 4, 2, 1. With TEXFLAG_MIPS_TO_16, 256 x 256 keeps 256, 128, 64, 32 and 16, while 256 x 8
    // keeps a single level because one side is already below 16.
    const SizeCase cases[] = {
        {2048, 1024, 0, 1024, 0, true, 1024, 512, 11, 1},
        // The hardware halving counts toward the configured skip.
        {2048, 1024, 0, 1024, 1, true, 1024, 512, 11, 1},
        {2048, 1024, 0, 1024, 2, true, 512, 256, 10, 2},
        {2048, 1024, TEXFLAG_NO_SKIP, 1024, 2, true, 1024, 512, 11, 1},
        // The configured skip stops once a size is 4.
        {8, 32, 0, 4096, 5, true, 4, 16, 5, 1},
        {256, 256, TEXFLAG_MIPS_TO_16, 4096, 0, true, 256, 256, 5, 0},
        {256, 8, TEXFLAG_MIPS_TO_16, 4096, 0, true, 256, 8, 1, 0},
        {64, 64, TEXFLAG_NO_MIPS, 4096, 0, true, 64, 64, 1, 0},
        {64, 64, TEXFLAG_CUBE_MAP, 4096, 0, false, 64, 64, 1, 0},
        {64, 64, TEXFLAG_CUBE_MAP, 4096, 0, true, 64, 64, 7, 0},
        // A size halves no lower than 1.
        {4096, 1, 0, 1024, 0, true, 1024, 1, 11, 2},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " flags " + std::to_string(c.flags) +
                     " skip " + std::to_string(c.configuredSkip));
        // Every row sets all three inputs again, so no row depends on the one before it.
        hardware.maxTextureWidth = hardware.maxTextureHeight = c.maxSize;
        hardware.supportsMipmappedCubemaps = c.mipmappedCubes;
        MatSysGlobals().config.skipMipLevels = c.configuredSkip;
        auto texture = Shaped(c.width, c.height, c.flags);
        EXPECT_EQ(texture->ComputeActualSize(false), c.skip);
        EXPECT_EQ(texture->GetActualWidth(), c.actualWidth);
        EXPECT_EQ(texture->GetActualHeight(), c.actualHeight);
        EXPECT_EQ(texture->GetMipLevelCount(), c.mips);
    }
}

TEST_F(TextureTest, OnlyTheLevelsKeptAreReadFromTheFile) {
    // 16 x 8 with 5 levels on hardware limited to 8: level 0 is skipped, so a file cut just before it still loads.
    vtftest::Header h = RgbHeader(16, 8, 5);
    // The levels take 384, 96, 24, 6 and 3 bytes. The largest is stored last, so a body of 513 -
    // 384 = 129 bytes lacks level 0 and nothing else.
    std::vector<uint8_t> file = vtftest::File(h, size_t(BodyBytes(h) - LevelBytes(h, 0)));
    WriteMaterialFile("cut.vtf", file);
    hardware.maxTextureWidth = hardware.maxTextureHeight = 8;
    ITexture* texture = Load("cut");
    EXPECT_FALSE(texture->IsError());
    EXPECT_EQ(texture->GetWidth(), 16);
    EXPECT_EQ(texture->GetActualWidth(), 8);
    EXPECT_EQ(texture->GetActualHeight(), 4);
    const int id = texture->GetTextureHandle(0);
    // The arguments are id, width, height, format, levels, copies and flags: 8 x 4 has the 4
    // levels 8, 4, 2 and 1.
    EXPECT_EQ(api.CallsNamed({"CreateTexture"}).back(), "CreateTexture(" + std::to_string(id) + ", 8, 4, 3, 4, 1, 4)");
    auto uploads = UploadsOf(id);
    ASSERT_EQ(uploads.size(), 4u);
    for (int level = 0; level < 4; ++level) {
        SCOPED_TRACE(level);
        // Device level 0 is file level 1, because one level was skipped; hence the + 1.
        EXPECT_EQ(uploads[size_t(level)].bytes, BodyPart(h, 0, 0, level + 1));
    }
    // With room for the full size the missing level is a read error.
    hardware.maxTextureWidth = hardware.maxTextureHeight = 4096;
    // Releasing and restoring makes the manager read the file again under the new limit. The
    // ITexture pointer stays the same and the object behind it turns into the error texture.
    TextureManagerObject().ReleaseTextures();
    TextureManagerObject().RestoreTextures();
    EXPECT_TRUE(texture->IsError());
    EXPECT_TRUE(Said("Error reading in file \"cut\""));
}

// ---- Device formats.

struct FormatCase {
    const char* what;
    ImageFormatCode format;
    uint32_t flags;
    bool compressedConfig, compressedHardware, display16;
    // Entries for api.nearest as pairs of asked and answered format; a format not listed is
    // answered with itself.
    std::vector<std::pair<ImageFormatCode, ImageFormatCode>> nearest;
    ImageFormatCode expected;
};

TEST_F(TextureTest, DeviceFormatFollowsTheFlagsAndTheProfile) {
    const ImageFormatCode N = IMAGE_FORMAT_NONE;
    // Compressed formats are kept just when both the configuration and the hardware allow them.
    // Otherwise the alpha flags pick the format, not the file's own: DXT1 without flags becomes
    // BGR888, and DXT5 with eight-bit alpha becomes BGRA8888. One-bit alpha on a 16-bit display
    // asks for BGRA5551 first; when that is answered with N, BGRX5551 is asked for, and its
    // nearest, BGR565, is the result.
    const FormatCase cases[] = {
        {"compressed kept", IMAGE_FORMAT_DXT1, 0, true, true, false, {}, IMAGE_FORMAT_DXT1},
        {"compressed off in the configuration", IMAGE_FORMAT_DXT1, 0, false, true, false, {}, IMAGE_FORMAT_BGR888},
        {"no compressed hardware",
         IMAGE_FORMAT_DXT5,
         TEXFLAG_EIGHT_BIT_ALPHA,
         true,
         false,
         false,
         {},
         IMAGE_FORMAT_BGRA8888},
        {"compressed to its nearest",
         IMAGE_FORMAT_DXT3,
         0,
         true,
         true,
         false,
         {{IMAGE_FORMAT_DXT3, IMAGE_FORMAT_DXT5}},
         IMAGE_FORMAT_DXT5},
        {"UV formats to themselves", IMAGE_FORMAT_UV88, 0, true, true, false, {}, IMAGE_FORMAT_UV88},
        {"UVWQ to its nearest",
         IMAGE_FORMAT_UVWQ8888,
         0,
         true,
         true,
         false,
         {{IMAGE_FORMAT_UVWQ8888, IMAGE_FORMAT_BGRA8888}},
         IMAGE_FORMAT_BGRA8888},
        {"eight-bit alpha",
         IMAGE_FORMAT_RGBA8888,
         TEXFLAG_EIGHT_BIT_ALPHA,
         true,
         true,
         false,
         {},
         IMAGE_FORMAT_BGRA8888},
        {"one-bit alpha", IMAGE_FORMAT_RGBA8888, TEXFLAG_ONE_BIT_ALPHA, true, true, false, {}, IMAGE_FORMAT_BGRA8888},
        {"one-bit alpha on a 16-bit display",
         IMAGE_FORMAT_RGBA8888,
         TEXFLAG_ONE_BIT_ALPHA,
         true,
         true,
         true,
         {},
         IMAGE_FORMAT_BGRA5551},
        {"16-bit display without 5551 alpha",
         IMAGE_FORMAT_RGBA8888,
         TEXFLAG_ONE_BIT_ALPHA,
         true,
         true,
         true,
         {{IMAGE_FORMAT_BGRA5551, N}, {IMAGE_FORMAT_BGRX5551, IMAGE_FORMAT_BGR565}},
         IMAGE_FORMAT_BGR565},
        {"no alpha",
         IMAGE_FORMAT_RGBA8888,
         0,
         true,
         true,
         false,
         {{IMAGE_FORMAT_BGR888, IMAGE_FORMAT_BGRX8888}},
         IMAGE_FORMAT_BGRX8888},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.what);
        MatSysGlobals().config.compressedTextures = c.compressedConfig;
        hardware.supportsCompressedTextures = c.compressedHardware;
        api.display16Bit = c.display16;
        // Without this the mappings of one row would still apply to the next.
        api.nearest.clear();
        for (auto& pair : c.nearest) {
            api.nearest[pair.first] = pair.second;
        }
        auto texture = Shaped(8, 8, c.flags);
        EXPECT_EQ(texture->ChooseDeviceFormat(c.format), c.expected);
    }
}

TEST_F(TextureTest, FileConvertedToTheDeviceFormatWhenLoaded) {
    vtftest::Header h = RgbHeader(4, 4, 1);
    h.format = IMAGE_FORMAT_RGB888;
    WriteMaterialFile("rgb.vtf", vtftest::File(h, size_t(BodyBytes(h))));
    // The file has no alpha flags, so BGR888 is what the texture asks for, and this answer turns
    // it into BGRX8888.
    api.nearest[IMAGE_FORMAT_BGR888] = IMAGE_FORMAT_BGRX8888;
    ITexture* texture = Load("rgb");
    EXPECT_EQ(texture->GetImageFormat(), IMAGE_FORMAT_BGRX8888);
    auto uploads = UploadsOf(texture->GetTextureHandle(0));
    ASSERT_EQ(uploads.size(), 1u);
    // The source format of the upload is already the device's, so the conversion took place before
    // the pixels were sent.
    EXPECT_EQ(uploads[0].srcFormat, IMAGE_FORMAT_BGRX8888);
    // Body bytes 0, 1, 2 are R, G, B of the first pixel.
    EXPECT_EQ(uploads[0].bytes[0], 2);
    EXPECT_EQ(uploads[0].bytes[1], 1);
    EXPECT_EQ(uploads[0].bytes[2], 0);
}

// ---- The error texture.

struct ErrorCase {
    // A bare pointer, so the string behind it must outlive the table; longName is declared before
    // cases for that reason.
    const char* name;
    std::vector<uint8_t> file;  // empty: no file
    const char* message;        // nullptr: none
};

TEST_F(TextureTest, MissingOrCorruptFilesBecomeTheErrorTexture) {
    vtftest::Header good = RgbHeader(8, 8, 4);
    vtftest::Header badSignature = good;
    badSignature.signature[0] = 'X';
    vtftest::Header dxt3 = RgbHeader(8, 8, 1);
    dxt3.format = IMAGE_FORMAT_DXT3;
    // A header asking for about 4 TB: refused from the bytes the file really has, nothing that size is allocated.
    vtftest::Header hostile = RgbHeader(4096, 4096, 13);
    // Level 0 alone is 4096 * 4096 * 4 bytes, or 64 MiB, per frame, and there are 65535 frames.
    hostile.format = IMAGE_FORMAT_BGRA8888;
    hostile.frames = 65535;
    const std::string longName(250, 'n');
    const ErrorCase cases[] = {
        {"missing", {}, "\"materials/missing.vtf\": can't be found on disk"},
        {"env_cubemap", {}, nullptr},
        {"badsignature", vtftest::File(badSignature, 400), "Error reading material \"badsignature\""},
        {"shortheader", std::vector<uint8_t>(20, 0), "Error reading material \"shortheader\""},
        {"truncated", vtftest::File(good, 10), "Error reading in file \"truncated\""},
        // No decoder exists for DXT3, so without compressed textures it cannot be shown.
        {"dxt3", vtftest::File(dxt3, 64), "Error converting texture \"dxt3\""},
        {"hostile", vtftest::File(hostile, 100), "Error reading in file \"hostile\""},
        // A path that does not fit is refused, never cut (a cut name would open another file).
        {longName.c_str(), {}, "name too long"},
    };
    // The DXT3 row needs this: with compressed textures off, the image has to be converted and
    // fails there. The BGR888 rows are unaffected.
    MatSysGlobals().config.compressedTextures = false;
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp clears the list once per test, but each row must see just its own messages; the
        // env_cubemap row expects none at all.
        TextureMessages().clear();
        if (!c.file.empty()) {
            WriteMaterialFile(std::string(c.name) + ".vtf", c.file);
        }
        ITexture* texture = Load(c.name);
        ASSERT_NE(texture, nullptr);
        EXPECT_TRUE(texture->IsError());
        // The error image is 32 x 32 whatever the header said; the truncated file, for one,
        // declares 8 x 8.
        EXPECT_EQ(texture->GetWidth(), 32);
        EXPECT_EQ(texture->GetActualHeight(), 32);
        EXPECT_EQ(texture->GetFrameCount(), 1);
        Vector reflectivity;
        texture->GetReflectivity(reflectivity);
        EXPECT_EQ(reflectivity.x, 0.5f);
        if (c.message) {
            // On failure this prints the first message received, and the check for an empty list
            // keeps the index valid.
            EXPECT_TRUE(Said(c.message)) << (TextureMessages().empty() ? "" : TextureMessages()[0]);
        } else {
            EXPECT_TRUE(TextureMessages().empty());
        }
        // The check pattern reaches the device in its format (no alpha flags: BGR888).
        auto uploads = UploadsOf(texture->GetTextureHandle(0));
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].srcFormat, IMAGE_FORMAT_BGR888);
        // Pixel 0 is magenta. Offset 12 is pixel 4 at 3 bytes each, which already lies in a black
        // square.
        const uint8_t* p = uploads[0].bytes.data();
        EXPECT_EQ(std::vector<uint8_t>(p, p + 3), (std::vector<uint8_t>{255, 0, 255}));
        EXPECT_EQ(std::vector<uint8_t>(p + 12, p + 15), (std::vector<uint8_t>{0, 0, 0}));
    }
}

TEST_F(TextureTest, ErrorTextureIsBgra8888BeforeConversion) {
    // A device whose format for colour without alpha is BGRA8888 leaves the error image as it was made.
    api.nearest[IMAGE_FORMAT_BGR888] = IMAGE_FORMAT_BGRA8888;
    ITexture* texture = Load("absent");
    EXPECT_EQ(texture->GetImageFormat(), IMAGE_FORMAT_BGRA8888);
    auto uploads = UploadsOf(texture->GetTextureHandle(0));
    ASSERT_EQ(uploads.size(), 1u);
    const uint8_t* p = uploads[0].bytes.data();
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{255, 0, 255, 255}));
    // At 4 bytes per pixel, pixel 4 starts at offset 16. The black squares have alpha 128 and the
    // magenta ones 255, a difference that is lost in formats without alpha.
    EXPECT_EQ(std::vector<uint8_t>(p + 16, p + 20), (std::vector<uint8_t>{0, 0, 0, 128}));
    EXPECT_FALSE(texture->IsProcedural());
}

// ---- The sampler table.

struct SamplerCase {
    const char* what;
    uint32_t flags;
    bool filter, mipmap, forceTrilinear, forceBilinear;
    // Anisotropic filtering needs both values above 0: a configured level of 4 on hardware that
    // reports 0 gives the same filters as the plain row.
    int anisotropicConfig, anisotropicHardware;
    int minFilter, magFilter;
};

TEST_F(TextureTest, SamplerStateFollowsTheFlagsAndTheConfiguration) {
    // The rows show which setting wins. Point sampling beats everything, then come filtering and
    // mipmapping switched off. Configured anisotropy beats forced trilinear, and forced bilinear
    // beats the texture's own trilinear flag, giving 3 and 1 as in the plain row. Where the
    // hardware has no anisotropy, a texture asking for both anisotropic and trilinear gets
    // trilinear's 5 and 1.
    const SamplerCase cases[] = {
        {"point sampling wins", TEXFLAG_POINT_SAMPLE | TEXFLAG_TRILINEAR, true, true, true, false, 8, 8, 0, 0},
        {"no filtering, mips", 0, false, true, false, false, 0, 0, 2, 0},
        {"no filtering, no mips", TEXFLAG_NO_MIPS, false, true, false, false, 0, 0, 0, 0},
        {"filtering without mips", 0, true, false, false, false, 0, 0, 1, 1},
        {"configured anisotropy", 0, true, true, true, false, 4, 8, 6, 6},
        {"configured anisotropy, none in hardware", 0, true, true, false, false, 4, 0, 3, 1},
        {"forced trilinear", 0, true, true, true, false, 0, 8, 5, 1},
        {"forced bilinear", TEXFLAG_TRILINEAR, true, true, false, true, 0, 8, 3, 1},
        {"anisotropy asked for", TEXFLAG_ANISOTROPIC, true, true, false, false, 0, 8, 6, 6},
        {"trilinear asked for", TEXFLAG_ANISOTROPIC | TEXFLAG_TRILINEAR, true, true, false, false, 0, 0, 5, 1},
        {"plain", 0, true, true, false, false, 0, 0, 3, 1},
    };
    for (const SamplerCase& c : cases) {
        SCOPED_TRACE(c.what);
        MaterialSystemConfig& config = MatSysGlobals().config;
        config.filterTextures = c.filter;
        config.mipmapTextures = c.mipmap;
        config.forceTrilinear = c.forceTrilinear;
        config.forceBilinear = c.forceBilinear;
        config.anisotropicLevel = c.anisotropicConfig;
        hardware.maximumAnisotropicLevel = c.anisotropicHardware;
        // TEXFLAG_CLAMP_T is added to every row so that the two TexWrap calls differ: coordinate 0
        // wraps (1) and coordinate 1 is clamped (0).
        auto texture = Shaped(8, 8, c.flags | TEXFLAG_CLAMP_T);
        // Drops whatever shaping the texture logged, because the comparison below covers the whole
        // log. ModifyTexture must come first there, as the other calls name no texture.
        api.ClearCalls();
        texture->ApplySamplerState();
        const std::string id = std::to_string(texture->GetTextureHandle(0));
        EXPECT_EQ(api.calls, (std::vector<std::string>{"ModifyTexture(" + id + ")", "TexWrap(0, 1)", "TexWrap(1, 0)",
                                                       "TexMinFilter(" + std::to_string(c.minFilter) + ")",
                                                       "TexMagFilter(" + std::to_string(c.magFilter) + ")"}));
    }
}

// ---- Downloads.

TEST_F(TextureTest, FullDownloadSendsEveryFrameAndLevelFromTheFileLayout) {
    vtftest::Header h = RgbHeader(8, 8, 4);
    h.frames = 2;
    h.flags = TEXFLAG_CLAMP_S;
    WriteMaterialFile("frames.vtf", vtftest::File(h, size_t(BodyBytes(h))));
    ITexture* texture = Load("frames");
    ASSERT_FALSE(texture->IsError());
    EXPECT_EQ(texture->GetFrameCount(), 2);
    const int id0 = texture->GetTextureHandle(0), id1 = texture->GetTextureHandle(1);
    // Frames get consecutive ids, one device texture for each frame.
    EXPECT_EQ(id1, id0 + 1);
    EXPECT_EQ(api.CallsNamed({"CreateTexture"}),
              (std::vector<std::string>{"CreateTexture(" + std::to_string(id0) + ", 8, 8, 3, 4, 1, 4)",
                                        "CreateTexture(" + std::to_string(id1) + ", 8, 8, 3, 4, 1, 4)"}));
    for (int frame = 0; frame < 2; ++frame) {
        auto uploads = UploadsOf(texture->GetTextureHandle(frame));
        ASSERT_EQ(uploads.size(), 4u);
        for (int level = 0; level < 4; ++level) {
            SCOPED_TRACE(std::to_string(frame) + "/" + std::to_string(level));
            EXPECT_EQ(uploads[size_t(level)].level, level);
            EXPECT_EQ(uploads[size_t(level)].width, 8 >> level);
            // BodyPart computes the position from the file layout, so a mix-up between frames or a
            // wrong level order fails here.
            EXPECT_EQ(uploads[size_t(level)].bytes, BodyPart(h, frame, 0, level));
        }
    }
    // Both frames with all their levels: 2 * (192 + 48 + 12 + 3) = 510 bytes.
    EXPECT_EQ(texture->GetMemoryBytes(), 2 * GetImageMemoryRequired(8, 8, IMAGE_FORMAT_BGR888, true));
    // Downloading again keeps the ids (they would otherwise run into the lightmap range over many reloads).
    texture->Download();
    EXPECT_EQ(texture->GetTextureHandle(0), id0);
    EXPECT_EQ(api.textures.count(id0), 1u);
}

TEST_F(TextureTest, CubeMapWithoutCubeSupportSendsOnlyTheSphereMapFace) {
    vtftest::Header h = RgbHeader(4, 4, 1);
    h.flags = TEXFLAG_CUBE_MAP;
    WriteMaterialFile("sky.vtf", vtftest::File(h, size_t(BodyBytes(h))));
    hardware.supportsCubeMaps = false;
    ITexture* texture = Load("sky");
    // The texture still calls itself a cube map when the device cannot hold one; what changes is
    // the texture made on the device.
    ASSERT_TRUE(texture->IsCubeMap());
    const int id = texture->GetTextureHandle(0);
    EXPECT_EQ(api.CallsNamed({"CreateTexture"}).back(), "CreateTexture(" + std::to_string(id) + ", 4, 4, 3, 1, 1, 4)");
    auto uploads = UploadsOf(id);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].face, 0);
    // File face 6 is sent as device face 0. At 48 bytes per face it starts at byte 288 of the
    // body, so its first byte is 288 % 251 = 37.
    EXPECT_EQ(uploads[0].bytes, BodyPart(h, 0, 6, 0));

    hardware.supportsCubeMaps = true;
    // The id does not change, so without this the earlier sphere map upload would be counted with
    // the six new ones.
    api.uploads.clear();
    texture->Download();
    uploads = UploadsOf(id);
    // With cube support the six sides are sent and the sphere map face is left out.
    ASSERT_EQ(uploads.size(), 6u);
    for (int face = 0; face < 6; ++face) {
        EXPECT_EQ(uploads[size_t(face)].face, face);
        EXPECT_EQ(uploads[size_t(face)].bytes, BodyPart(h, 0, face, 0));
    }
    EXPECT_EQ(api.CallsNamed({"CreateTexture"}).back(), "CreateTexture(" + std::to_string(id) + ", 4, 4, 3, 1, 1, 5)");
}

// Writes each pixel's x and y into its first two bytes and keeps the rectangles it was given.
class CoordinateRegenerator final : public ITextureRebuilder {
public:
    // Belongs to the test, because the regenerator deletes itself in Release; the vector must live
    // as long as RegenerateBits can be called.
    std::vector<TexRect>* rects;
    explicit CoordinateRegenerator(std::vector<TexRect>* out) : rects(out) {}
    // Paints every level in full, not just the rectangle, so the first bytes of an upload tell
    // where in the level it was taken from. rect is dereferenced and must not be null.
    void RegenerateBits(ITexture*, VtfImage* image, const TexRect* rect) override {
        rects->push_back(*rect);
        for (int mip = 0; mip < image->GetMipCount(); ++mip) {
            int w = 0, h = 0;
            image->GetMipDimensions(mip, &w, &h);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    uint8_t* p = image->GetPixelAddress(0, 0, mip, x, y);
                    p[0] = uint8_t(x);
                    p[1] = uint8_t(y);
                }
            }
        }
    }
    // Deletes the object itself, so it has to be created with new and not used after this call.
    void Release() override { delete this; }
};

TEST_F(TextureTest, PartialDownloadSendsTheRectangleOfEveryLevel) {
    std::vector<TexRect> rects;
    // Set before the texture is created: 64 x 64 then becomes 32 x 32 on the device, with 6
    // levels.
    MatSysGlobals().config.skipMipLevels = 1;
    ITexture* texture = TextureManagerObject().CreateProceduralTexture("paint", 64, 64, IMAGE_FORMAT_BGRX8888, 0);
    texture->SetTextureRegenerator(new CoordinateRegenerator(&rects));
    const int id = texture->GetTextureHandle(0);
    // Procedural textures get six device copies; the format without alpha is the device's BGR888.
    EXPECT_EQ(api.CallsNamed({"CreateTexture"}).back(),
              "CreateTexture(" + std::to_string(id) + ", 32, 32, 3, 6, 6, 4)");
    // Creating the texture and giving it a regenerator may already have sent pixels; what is
    // checked from here on comes from the partial download alone.
    api.uploads.clear();
    api.ClearCalls();
    // Given in the coordinates of the full 64 x 64 size. The skipped level halves it to 4, 4, 8,
    // 12, which is what the regenerator receives.
    const TexRect rect{8, 8, 16, 24};
    texture->Download(&rect);
    // A partial download writes into the existing device texture and must not create it again.
    EXPECT_EQ(api.CountOf("CreateTexture"), 0u);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ((std::vector<int>{rects[0].x, rects[0].y, rects[0].width, rects[0].height}),
              (std::vector<int>{4, 4, 8, 12}));
    auto uploads = UploadsOf(id);
    ASSERT_EQ(uploads.size(), 6u);
    // At each level the start is rounded down and the end rounded up, so no touched pixel is
    // missed. At level 3 the x range 4 to 12 divided by 8 is 0.5 to 1.5, giving 0 to 2, and the y
    // range 4 to 16 gives 0 to 2. The last levels never shrink below 1 x 1.
    const int expected[6][4] = {{4, 4, 8, 12}, {2, 2, 4, 6}, {1, 1, 2, 3}, {0, 0, 2, 2}, {0, 0, 1, 1}, {0, 0, 1, 1}};
    for (int level = 0; level < 6; ++level) {
        SCOPED_TRACE(level);
        const TextureUpload& u = uploads[size_t(level)];
        EXPECT_EQ((std::vector<int>{u.x, u.y, u.width, u.height}),
                  (std::vector<int>(expected[level], expected[level] + 4)));
        // The stride is a row of the whole level at 3 bytes per pixel, 96 at level 0, and not a
        // row of the rectangle.
        EXPECT_EQ(u.stride, std::max(32 >> level, 1) * 3);
        // CoordinateRegenerator wrote x and y into the first two bytes, and dropping the unused
        // fourth byte keeps them, so the data pointer must have been at the rectangle's corner.
        EXPECT_EQ(u.bytes[0], u.x);
        EXPECT_EQ(u.bytes[1], u.y);
    }
    // A rectangle outside the texture sends nothing.
    api.uploads.clear();
    // Starts at 100, past the 64 pixels of the texture, so nothing is left after clipping.
    const TexRect outside{100, 100, 8, 8};
    texture->Download(&outside);
    EXPECT_TRUE(api.uploads.empty());
}

TEST_F(TextureTest, NothingReachesTheDeviceWithoutOne) {
    vtftest::Header h = RgbHeader(4, 4, 1);
    WriteMaterialFile("quiet.vtf", vtftest::File(h, size_t(BodyBytes(h))));
    // Set before loading: the file is still read, but no device call may follow.
    api.canDraw = false;
    ITexture* texture = Load("quiet");
    EXPECT_TRUE(api.calls.empty());
    api.canDraw = true;
    // With drawing allowed again, an inactive device alone must be enough to hold back both
    // Download and Bind.
    api.deviceActive = false;
    texture->Download();
    texture->Bind(0, 0);
    // The log is not cleared in between, so this covers the whole test.
    EXPECT_TRUE(api.calls.empty());
}

// ---- Binding, render targets, releasing.

TEST_F(TextureTest, BindFallsBackToFrameZeroAndHandlesAnswerNonePastTheFrames) {
    auto texture = Shaped(8, 8, 0);
    const int id = texture->GetTextureHandle(0);
    // The texture has one frame, so asking for frame 5 binds frame 0, while GetTextureHandle(5)
    // answers -1 and does not fall back.
    texture->Bind(2, 5);
    EXPECT_EQ(api.calls.back(), "BindTexture(2, " + std::to_string(id) + ")");
    EXPECT_EQ(texture->GetTextureHandle(5), -1);
    EXPECT_FALSE(texture->SetAsRenderTarget());
}

TEST_F(TextureTest, RenderTargetsAreNamedInSequenceAndBindTheirDepthTexture) {
    // The caller owns what NewRenderTargetTexture returns; these textures are not fetched from the
    // manager.
    std::unique_ptr<CMatTexture> first(NewRenderTargetTexture(64, 32, IMAGE_FORMAT_BGRX8888, false));
    std::unique_ptr<CMatTexture> second(NewRenderTargetTexture(64, 32, IMAGE_FORMAT_BGRX8888, true));
    int n = -1;
    // The first number is read from the name and not assumed, since render targets made earlier in
    // the same process may have used up lower ones. Only the step of 1 to the next name is fixed.
    ASSERT_EQ(std::sscanf(first->GetName(), "__render_target_%d", &n), 1);
    EXPECT_EQ(std::string(second->GetName()), "__render_target_" + std::to_string(n + 1));
    EXPECT_EQ(first->GetFlags(), 0x814Cu);
    // Asking for depth adds the bit 0x10000 to the flags of the first texture.
    EXPECT_EQ(second->GetFlags(), 0x1814Cu);
    // The depth texture takes the place of a second frame: handle 0 is the colour texture and
    // handle 1 the depth texture.
    EXPECT_EQ(second->GetFrameCount(), 2);
    second->Download();
    const std::string color = std::to_string(second->GetTextureHandle(0));
    const std::string depth = std::to_string(second->GetTextureHandle(1));
    EXPECT_EQ(api.CallsNamed({"CreateTexture", "CreateDepthTexture"}),
              (std::vector<std::string>{"CreateTexture(" + color + ", 64, 32, 16, 1, 1, 2)",
                                        "CreateDepthTexture(" + depth + ", 16, 64, 32)"}));
    EXPECT_TRUE(second->SetAsRenderTarget());
    EXPECT_EQ(api.calls.back(), "SetRenderTarget(" + color + ", " + depth + ")");
    second->CopyFrameBufferToTexture();
    EXPECT_EQ(api.calls.back(), "CopyRenderTargetToTexture(" + color + ")");
    api.ClearCalls();
    second->ReleaseDeviceTextures();
    // The handles are deleted from the last to the first, so depth goes before colour.
    EXPECT_EQ(api.CallsNamed({"DeleteTexture"}),
              (std::vector<std::string>{"DeleteTexture(" + depth + ")", "DeleteTexture(" + color + ")"}));
    // The flag records that device textures exist, so it must be gone once they are deleted.
    EXPECT_FALSE(second->GetFlags() & TEXFLAG_DEVICE_TEXTURES);
}

// ---- Header precache.

TEST_F(TextureTest, PrecachedHeaderSizesTheIdsToItsFrameCount) {
    vtftest::Header h = RgbHeader(16, 8, 1);
    h.frames = 3;
    h.flags = TEXFLAG_CLAMP_S | TEXFLAG_DEVICE_TEXTURES;
    // Just the header is written, with no body behind it, so the precache must manage without
    // reading any pixels.
    WriteMaterialFile("anim.vtf", vtftest::Bytes(h));
    auto texture = std::make_unique<CMatTexture>("anim");
    texture->PrecacheHeader();
    EXPECT_FALSE(texture->IsError());
    EXPECT_EQ(texture->GetWidth(), 16);
    EXPECT_EQ(texture->GetFrameCount(), 3);
    // The file's copy of the device bit means nothing to this object.
    EXPECT_EQ(texture->GetFlags(), uint32_t(TEXFLAG_CLAMP_S));
    for (int frame = 0; frame < 3; ++frame) {
        // Each of the three frames has an id although no pixels have been loaded.
        EXPECT_GT(texture->GetTextureHandle(frame), 0);
    }
    Vector reflectivity;
    texture->GetReflectivity(reflectivity);
    EXPECT_EQ(reflectivity.y, 0.5f);

    auto missing = std::make_unique<CMatTexture>("nowhere");
    // A missing file makes the object an error texture of 32 x 32 with one frame, but quietly:
    // unlike a load through the manager, the precache reports no message.
    missing->PrecacheHeader();
    EXPECT_TRUE(missing->IsError());
    EXPECT_EQ(missing->GetFlags(), 0x400100u);
    EXPECT_EQ(missing->GetFrameCount(), 1);
    EXPECT_EQ(missing->GetWidth(), 32);
    EXPECT_TRUE(TextureMessages().empty());
}

// ---- Low-resolution copy and debug overrides.

std::vector<uint8_t> FileWithLowRes(vtftest::Header h, const std::vector<uint8_t>& lowResRgb) {
    // h is a copy, so the caller's header stays as it was. These fields must be set before Bytes
    // writes the header out.
    h.lowResFormat = IMAGE_FORMAT_RGB888;
    h.lowResWidth = 2;
    h.lowResHeight = 2;
    std::vector<uint8_t> file = vtftest::Bytes(h);
    // The low-resolution image lies between the header and the main image; 2 x 2 texels of RGB888
    // need 12 bytes.
    for (uint8_t byte : lowResRgb) {
        file.push_back(byte);
    }
    // The pattern counts from the start of the main image, not of the file, in the same way as
    // BodyPart.
    for (int i = 0; i < BodyBytes(h); ++i) {
        file.push_back(uint8_t(i % 251));
    }
    return file;
}

TEST_F(TextureTest, LowResolutionSampleIsBilinearAndWraps) {
    // Texels (0, 0) red, (1, 0) green, (0, 1) blue, (1, 1) white.
    const std::vector<uint8_t> lowRes = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    WriteMaterialFile("lowres.vtf", FileWithLowRes(RgbHeader(8, 8, 1), lowRes));
    ITexture* texture = Load("lowres");
    ASSERT_FALSE(texture->IsError());
    struct Sample {
        float s, t, r, g, b;
    };
    // A coordinate times the size gives the texel position, with no half-texel shift: 0.25 * 2 =
    // 0.5 lies halfway between texels 0 and 1, and 0.75 * 2 = 1.5 halfway between texel 1 and,
    // wrapped, texel 0. For 1.25, 0.25 the whole part falls away, both positions are 0.5, and red
    // is (1 + 0 + 0 + 1) / 4 = 0.5.
    const Sample samples[] = {
        {0.0f, 0.0f, 1.0f, 0.0f, 0.0f},    {0.25f, 0.0f, 0.5f, 0.5f, 0.0f},  // halfway to (1, 0)
        {0.75f, 0.0f, 0.5f, 0.5f, 0.0f},                                     // halfway from (1, 0) back round to (0, 0)
        {-0.5f, 0.5f, 1.0f, 1.0f, 1.0f},                                     // wraps to (0.5, 0.5): texel (1, 1)
        {1.25f, 0.25f, 0.5f, 0.5f, 0.5f},                                    // the four texels equally
        {NAN, INFINITY, 1.0f, 0.0f, 0.0f},                                   // non-finite counts as 0
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(std::to_string(s.s) + ", " + std::to_string(s.t));
        // Starts at -1, a value no sample can give, so a call that wrote nothing would fail the
        // checks.
        Vector color(-1.0f, -1.0f, -1.0f);
        texture->SampleLowResColor(s.s, s.t, color);
        EXPECT_NEAR(color.x, s.r, 1e-5f);
        EXPECT_NEAR(color.y, s.g, 1e-5f);
        EXPECT_NEAR(color.z, s.b, 1e-5f);
    }
    // A texture without a low-resolution image leaves the output as it was, so callers must set a
    // default of their own before they sample.
    auto none = Shaped(4, 4, 0);
    Vector untouched(7.0f, 7.0f, 7.0f);
    none->SampleLowResColor(0.5f, 0.5f, untouched);
    EXPECT_EQ(untouched.x, 7.0f);
}

TEST_F(TextureTest, DebugOverridesPaintTheLevelsOrShowTheLowResolutionImage) {
    const std::vector<uint8_t> lowRes = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    WriteMaterialFile("debug.vtf", FileWithLowRes(RgbHeader(8, 8, 4), lowRes));
    // Set before loading, because the levels are painted while the texture is downloaded.
    MatSysGlobals().config.showMipLevels = true;
    ITexture* texture = Load("debug");
    auto uploads = UploadsOf(texture->GetTextureHandle(0));
    ASSERT_EQ(uploads.size(), 4u);
    // Levels 0 red, 1 green, 2 yellow, 3 blue, as B, G, R.
    const uint8_t colors[4][3] = {{0, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 0, 0}};
    for (int level = 0; level < 4; ++level) {
        SCOPED_TRACE(level);
        const std::vector<uint8_t>& bytes = uploads[size_t(level)].bytes;
        // Looks at the last pixel of each level, which also shows that the paint reaches the end
        // of the level.
        EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 3, bytes.end()),
                  std::vector<uint8_t>(colors[level], colors[level] + 3));
    }

    MatSysGlobals().config.showMipLevels = false;
    MatSysGlobals().config.showLowResImage = true;
    api.uploads.clear();
    // The overrides are looked at again on each download, so the same texture object changes over
    // without being loaded anew by name.
    texture->Download();
    EXPECT_EQ(texture->GetWidth(), 8);
    // GetWidth keeps the file's 8, while the device texture has the 2 x 2 size of the
    // low-resolution image and a single level.
    EXPECT_EQ(texture->GetActualWidth(), 2);
    EXPECT_FALSE(texture->IsMipmapped());
    uploads = UploadsOf(texture->GetTextureHandle(0));
    ASSERT_EQ(uploads.size(), 1u);
    // The four texels in their original order with red and blue swapped, from RGB888 to the
    // device's BGR888: 10, 20, 30 becomes 30, 20, 10.
    EXPECT_EQ(uploads[0].bytes, (std::vector<uint8_t>{30, 20, 10, 60, 50, 40, 90, 80, 70, 120, 110, 100}));
}

}  // namespace
