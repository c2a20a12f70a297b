// The texture manager over a recording shader API: the id sequence, the built-in textures and their texels, the
// named render targets, look-ups by name, the sprite preload, the standard textures and the gamma table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/utlbuffer.h"
#include "texture_fixture.h"
#include "texture_gamma.h"
#include "vtf_fixture.h"

namespace {

// Drives the texture manager through the recording shader API and checks what reaches the device
// as much as what the manager returns. Tests either run a texel generator on a bare image, or ask
// the manager for a texture by name and follow its handle to the recorded calls and uploads.
// Manager, API and config are shared state reached through the base fixture, so a test sets device
// size, activity and config before the manager call that uses them. The sprite helpers supply
// files under a separate search path for the preload tests.
class TextureManagerTest : public TextureFixture {
protected:
    CMatTextureDict& Manager() { return TextureManagerObject(); }

    // The pixel (x, y) of level 0 of an image, as bytes of its format.
    static std::vector<uint8_t> Pixel(VtfImage* image, int face, int x, int y) {
        // The first two zeros choose frame 0 and level 0. The result is a copy sized by the
        // format, so it holds 4 bytes for BGRA8888 and can be compared with a literal.
        const uint8_t* p = image->GetPixelAddress(0, face, 0, x, y);
        return {p, p + GetImageFormatInfo(image->GetFormat())->m_NumBytes};
    }

    // The name may itself contain folders: "sprites/flare" ends up in
    // sprites/materials/sprites/flare.vtf under the root, hence the directory creation. The stream
    // is a temporary, so the file is flushed and closed before the function returns and can be
    // read straight away.
    void WriteSprite(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::filesystem::path path = m_Root / "sprites" / "materials" / (name + ".vtf");
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void AddSpritePath() {
        ASSERT_TRUE(FileSystem().AddSearchPath((m_Root / "sprites").string().c_str(), "SPRITE_PATH", PATH_ADD_TO_TAIL));
    }
    // Runs for each test of the fixture, including those that never added the path. The path goes
    // before the base class does its own teardown.
    void TearDown() override {
        FileSystem().RemoveSearchPath(nullptr, "SPRITE_PATH");
        TextureFixture::TearDown();
    }
};

// An image that is destroyed with the test, whatever way the test ends.
using ImagePtr = std::unique_ptr<VtfImage, void (*)(VtfImage*)>;
// The deleter is a plain function pointer, which has no useful default, so it has to be handed
// over together with the image.
ImagePtr NewImage() {
    return ImagePtr(CreateVtfImage(), DestroyVtfImage);
}

// A 2 by 2 BGR888 image with a single level takes 2 * 2 * 3 = 12 bytes after the header. Every
// pixel byte has the fill value, so a test can tell which file was loaded from one byte.
std::vector<uint8_t> SmallFile(uint8_t fill) {
    vtftest::Header h;
    h.width = h.height = 2;
    h.format = IMAGE_FORMAT_BGR888;
    h.mipCount = 1;
    std::vector<uint8_t> file = vtftest::Bytes(h);
    file.resize(file.size() + 12, fill);
    return file;
}

TEST(TextureIds, SkipTheStandardLightmapAndLightmapAlphaRanges) {
    CMatTextureDict dict;
    std::vector<int> ids;
    // Enough ids to pass both reserved ranges: counting up from 4096 and leaving out 2000 and 256
    // ids, the last one is 36351.
    for (int i = 0; i < 30000; ++i) {
        ids.push_back(dict.AllocateTextureId());
    }
    EXPECT_EQ(ids.front(), 4096);
    for (size_t i = 1; i < ids.size(); ++i) {
        const int id = ids[i];
        ASSERT_FALSE(id >= 19000 && id <= 20999) << id;
        ASSERT_FALSE(id >= 30000 && id <= 30255) << id;
        ASSERT_GT(id, ids[i - 1]);
    }
    // The loop above only proves that no reserved id is given out. The neighbours of each gap
    // prove that the range is skipped exactly, with no usable id lost on either side.
    const auto after = std::find(ids.begin(), ids.end(), 18999);
    ASSERT_NE(after, ids.end());
    EXPECT_EQ(*(after + 1), 21000);
    const auto beforeAlpha = std::find(ids.begin(), ids.end(), 29999);
    ASSERT_NE(beforeAlpha, ids.end());
    EXPECT_EQ(*(beforeAlpha + 1), 30256);
}

// ---- Built-in textures.

TEST_F(TextureManagerTest, ErrorPatternIsAMagentaAndBlackCheck) {
    ImagePtr owner = NewImage();
    VtfImage* image = owner.get();
    ASSERT_TRUE(image->Init(32, 32, IMAGE_FORMAT_BGRA8888, 0, 1));
    CMatTexture texture("t");
    Manager().GenerateErrorTexture(&texture, image);
    // Bytes are in B, G, R, A order. The black squares have alpha 128, not 255, so the check shows
    // in alpha as well as in colour.
    const std::vector<uint8_t> magenta{255, 0, 255, 255}, black{0, 0, 0, 128};
    // The samples fit squares of 4 texels, magenta where x / 4 + y / 4 is even: (4, 0) gives 1,
    // black; (4, 4) gives 2 and (31, 31) gives 14, both magenta.
    EXPECT_EQ(Pixel(image, 0, 0, 0), magenta);
    EXPECT_EQ(Pixel(image, 0, 4, 0), black);
    EXPECT_EQ(Pixel(image, 0, 0, 4), black);
    EXPECT_EQ(Pixel(image, 0, 4, 4), magenta);
    EXPECT_EQ(Pixel(image, 0, 31, 31), magenta);
}

TEST_F(TextureManagerTest, NormalisationCubeTexelsPointAlongTheirDirection) {
    ImagePtr owner = NewImage();
    VtfImage* image = owner.get();
    ASSERT_TRUE(image->Init(32, 32, IMAGE_FORMAT_BGRX8888, TEXFLAG_CUBE_MAP, 1));
    CMatTexture texture("t");
    NormalizeCubeRegeneratorObject().RegenerateBits(&texture, image, nullptr);
    // Face 4 (+Z), column 15, row 15: red 123, green 132, blue 255, stored B, G, R, 0.
    EXPECT_EQ(Pixel(image, 4, 15, 15), (std::vector<uint8_t>{255, 132, 123, 0}));
    // Every texel of every face decodes to a unit vector along the face's usual cube-map direction.
    for (int face = 0; face < 6; ++face) {
        for (int r = 0; r < 32; r += 5) {
            for (int c = 0; c < 32; c += 5) {
                SCOPED_TRACE(std::to_string(face) + ": " + std::to_string(c) + ", " + std::to_string(r));
                // Columns and rows 0 and 31 map to exactly -1 and 1, so the outer texels lie on
                // the cube's edges and not half a texel inside them.
                const float s = 2.0f * c / 31 - 1, t = 2.0f * r / 31 - 1;
                const float expected[6][3] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t},
                                              {s, -1, -t}, {s, -t, 1},  {-s, -t, -1}};
                const std::vector<uint8_t> p = Pixel(image, face, c, r);
                // Undoes the byte encoding, 0 to -1 and 255 to 1. The indices run backwards
                // because red, the x component, is stored third.
                float v[3] = {p[2] / 127.5f - 1, p[1] / 127.5f - 1, p[0] / 127.5f - 1};
                const float* e = expected[face];
                // The table's directions reach the cube's surface and are up to sqrt(3) long, so
                // the dot product needs dividing by their length.
                const float lengthE = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
                const float dot = (v[0] * e[0] + v[1] * e[1] + v[2] * e[2]) / lengthE;
                const float lengthV = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                // Rounding moves a component by at most 0.5 / 127.5 = 0.004, so the whole vector
                // by less than 0.007. That keeps well within this tolerance and within the 2
                // degrees allowed below.
                EXPECT_NEAR(lengthV, 1.0f, 0.02f);
                EXPECT_GT(dot / lengthV, std::cos(2.0f * 3.14159265f / 180.0f));
            }
        }
    }
}

TEST_F(TextureManagerTest, SolidColourFillsEveryLevelOfAMipmappedTexture) {
    ImagePtr owner = NewImage();
    VtfImage* image = owner.get();
    ASSERT_TRUE(image->Init(4, 4, IMAGE_FORMAT_BGR565, 0, 1));
    CMatTexture texture("t");
    texture.SetParameters(4, 4, IMAGE_FORMAT_BGR565, 0, 1);
    SolidTextureRegenerator red({255, 0, 0, 255});
    red.RegenerateBits(&texture, image, nullptr);
    for (int mip = 0; mip < image->GetMipCount(); ++mip) {
        const uint8_t* p = image->GetImageData(0, 0, mip);
        // Reads the first texel of the level as a little-endian 16-bit value. Red has the top five
        // bits in BGR565, so full red is 31 << 11 = 0xF800.
        EXPECT_EQ(p[0] | (p[1] << 8), 0xF800) << mip;
    }
}

TEST_F(TextureManagerTest, UnsupportedRegeneratorFormatIsReportedOnceAndLeftUnwritten) {
    ImagePtr owner = NewImage();
    VtfImage* image = owner.get();
    ASSERT_TRUE(image->Init(2, 2, IMAGE_FORMAT_IA88, 0, 1));
    // A known fill makes a stray write visible; zeroed memory could hide one that wrote black.
    std::memset(image->GetImageBase(), 0xAB, size_t(image->GetTotalBytes()));
    CMatTexture texture("t");
    SolidTextureRegenerator white({255, 255, 255, 255});
    white.RegenerateBits(&texture, image, nullptr);
    white.RegenerateBits(&texture, image, nullptr);
    // A third attempt through a different generator. The single report expected below therefore
    // means that the "once" is shared between generators and not counted for each of them.
    Manager().GenerateErrorTexture(&texture, image);
    EXPECT_EQ(image->GetImageData()[0], 0xAB);
    int reports = 0;
    for (const std::string& m : TextureMessages()) {
        // The comparison is true or false and adds 1 or 0. The 6 in the message is the code of
        // IA88, the format given to Init above.
        reports += m == "CPixelWriter::SetPixelMemory:  Unsupported image format 6\n";
    }
    EXPECT_EQ(reports, 1);
}

TEST_F(TextureManagerTest, InitMakesTheFourBuiltInTextures) {
    Manager().Init();
    struct Expected {
        const char* name;
        int size;
        uint32_t flags;
    };
    const Expected expected[] = {
        {"error", 32, 0x2940}, {"white", 1, 0x840}, {"black", 1, 0x840}, {"normalize", 32, 0x4940}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        CMatTexture* texture = static_cast<CMatTexture*>(Manager().FindOrLoadTexture(e.name, false));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetWidth(), e.size);
        // The device texture bits are masked off, so the comparison holds whether or not they are
        // set.
        EXPECT_EQ(texture->GetFlags() & ~uint32_t(TEXFLAG_DEVICE_TEXTURES), e.flags);
        // The manager holds this reference itself, since a look-up adds none. It is what keeps the
        // built-in textures when unreferenced ones are removed.
        EXPECT_EQ(texture->GetRefCount(), 1);
        EXPECT_TRUE(texture->IsProcedural());
    }
    EXPECT_EQ(std::string(Manager().ErrorTexture()->GetName()), "error");
    EXPECT_EQ(std::string(Manager().NormalizationCubeMap()->GetName()), "normalize");
    // The error texture is made first, so it gets the first id of the sequence.
    EXPECT_EQ(Manager().ErrorTexture()->GetTextureHandle(0), 4096);
    // The pixels on the device are the regenerators': the black texture's texel, the error texture's check.
    auto black = UploadsOf(Manager().FindOrLoadTexture("black", false)->GetTextureHandle(0));
    ASSERT_FALSE(black.empty());
    EXPECT_EQ(std::vector<uint8_t>(black.back().bytes.begin(), black.back().bytes.begin() + 3),
              (std::vector<uint8_t>{0, 0, 0}));
    auto error = UploadsOf(4096);
    ASSERT_FALSE(error.empty());
    // Byte 16 is texel 4 of the first row at 4 bytes a texel, the first one of a black square. Its
    // alpha of 128 must survive the upload.
    EXPECT_EQ(std::vector<uint8_t>(error.back().bytes.begin() + 16, error.back().bytes.begin() + 20),
              (std::vector<uint8_t>{0, 0, 0, 128}));
    auto cube = UploadsOf(Manager().NormalizationCubeMap()->GetTextureHandle(0));
    ASSERT_GE(cube.size(), 6u);
    // Faces are uploaded in order, so face 5 comes last and face 4 just before it.
    const TextureUpload& face4 = cube[cube.size() - 2];
    EXPECT_EQ(face4.face, 4);
    // The upload has 3 bytes a texel where the generator's image had 4, so the padding byte is
    // gone. Row 15, column 15 starts at (15 * 32 + 15) * 3 = 1485, and is the texel checked in the
    // normalisation cube test.
    const uint8_t* texel = face4.bytes.data() + (15 * 32 + 15) * 3;
    EXPECT_EQ(std::vector<uint8_t>(texel, texel + 3), (std::vector<uint8_t>{255, 132, 123}));
}

// ---- Named render targets and look-ups.

TEST_F(TextureManagerTest, NamedRenderTargetsAreMadeOnFirstLookUp) {
    // Set before the look-up because the target takes its size when it is made. Each side drops to
    // a power of two that fits: 200 to 128 and 100 to 64.
    api.backBufferWidth = 200;
    api.backBufferHeight = 100;
    ITexture* camera = Manager().FindOrLoadTexture("_RT_CAMERA", false);
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->IsRenderTarget());
    // The name comes from the manager's own spelling of the target, not from the caller's.
    EXPECT_EQ(std::string(camera->GetName()), "_rt_Camera");
    EXPECT_EQ(camera->GetWidth(), 128);
    EXPECT_EQ(camera->GetHeight(), 64);
    EXPECT_EQ(camera->GetImageFormat(), IMAGE_FORMAT_BGRX8888);
    EXPECT_EQ(static_cast<CMatTexture*>(camera)->GetFlags() & 0xFFFF, 0x8140u);  // not clamped
    EXPECT_EQ(api.CallsNamed({"CreateTexture"}).back(),
              "CreateTexture(" + std::to_string(camera->GetTextureHandle(0)) + ", 128, 64, 16, 1, 1, 2)");
    EXPECT_EQ(Manager().FindOrLoadTexture("_rt_camera", false), camera);
    // A name that goes on past a target's name is a file texture.
    ITexture* other = Manager().FindOrLoadTexture("_rt_CameraMan", false);
    EXPECT_FALSE(other->IsRenderTarget());
    EXPECT_TRUE(other->IsError());

    struct Target {
        const char* name;
        int width, height;
        ImageFormatCode format;
    };
    // The targets below do not exist yet, so they are made from this new size. The small HDR pair
    // is a quarter of it, 640 / 4 = 160 by 300 / 4 = 75, with no rounding to a power of two.
    api.backBufferWidth = 640;
    api.backBufferHeight = 300;
    const Target targets[] = {{"_rt_PowerOfTwoFB", 512, 256, IMAGE_FORMAT_BGRX8888},
                              {"_rt_FullFrameFB", 512, 512, IMAGE_FORMAT_BGRX8888},
                              {"_rt_WaterReflection", 256, 256, IMAGE_FORMAT_BGRX8888},
                              {"_rt_WaterRefraction", 256, 256, IMAGE_FORMAT_BGRX8888},
                              {"_rt_SmallHDR0", 160, 75, IMAGE_FORMAT_RGBA16161616_UNORM},
                              {"_rt_SmallHDR1", 160, 75, IMAGE_FORMAT_RGBA16161616_UNORM}};
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        ITexture* target = Manager().FindOrLoadTexture(t.name, false);
        EXPECT_TRUE(target->IsRenderTarget());
        EXPECT_EQ(target->GetWidth(), t.width);
        EXPECT_EQ(target->GetHeight(), t.height);
        EXPECT_EQ(target->GetImageFormat(), t.format);
        // The camera's 0x8140 plus 0x000C, the bits that the unclamped camera target goes without.
        EXPECT_EQ(static_cast<CMatTexture*>(target)->GetFlags() & 0xFFFF, 0x814Cu);
    }
}

TEST_F(TextureManagerTest, LookUpsIgnoreCaseAndKeepOneEntryPerNormalMapSetting) {
    vtftest::Header h;
    h.width = h.height = 2;
    h.format = IMAGE_FORMAT_BGR888;
    h.mipCount = 1;
    h.flags = TEXFLAG_NORMAL_MAP;
    std::vector<uint8_t> file = vtftest::Bytes(h);
    file.resize(file.size() + 12, 7);
    WriteMaterialFile("bumps/rock.vtf", file);
    // No name at all gives null, unlike a name whose file is missing, which gives an error
    // texture. Callers have to handle both results.
    EXPECT_EQ(Manager().FindOrLoadTexture("", false), nullptr);
    EXPECT_EQ(Manager().FindOrLoadTexture(nullptr, false), nullptr);
    ITexture* bump = Manager().FindOrLoadTexture("bumps/rock", true);
    EXPECT_TRUE(bump->IsNormalMap());
    EXPECT_EQ(bump->GetRefCount(), 0);
    EXPECT_EQ(Manager().FindOrLoadTexture("BUMPS/Rock", true), bump);
    EXPECT_FALSE(Said("compiled as a normal map"));
    // Asked for as a regular texture it is loaded a second time (and is still a normal map, with a warning).
    ITexture* plain = Manager().FindOrLoadTexture("bumps/rock", false);
    EXPECT_NE(plain, bump);
    EXPECT_TRUE(Said("texture \"bumps/rock\" compiled as a normal map but used as a regular texture"));
    EXPECT_EQ(Manager().Count(), 2);
    // Each entry holds its own copy of the image, so using one file in both ways costs its memory
    // twice.
    EXPECT_EQ(Manager().GetTextureMemoryUsed(), 2 * GetImageMemoryRequired(2, 2, IMAGE_FORMAT_BGR888, true));

    // Only this entry is now referenced, which decides which of the two survives the removal
    // below.
    bump->AddRef();
    TextureMessages().clear();
    Manager().DebugPrintUsedTextures();
    // Both entries have the same name, so the refcount is all that tells them apart in the
    // listing.
    EXPECT_TRUE(Said("Texture \"bumps/rock\" has refcount 1"));
    EXPECT_TRUE(Said("Texture \"bumps/rock\" has refcount 0"));
    // Destroys the plain entry, so the pointer to it must not be used from here on.
    Manager().RemoveUnreferencedTextures();
    EXPECT_EQ(Manager().Count(), 1);
    EXPECT_EQ(Manager().FindOrLoadTexture("bumps/rock", true), bump);
    bump->ReleaseRef();
}

TEST_F(TextureManagerTest, TexturesMadeBeforeTheDeviceReachItWhenTexturesAreReloaded) {
    // Init has to work without a device: the texture objects exist afterwards, but nothing has
    // been uploaded.
    api.deviceActive = false;
    Manager().Init();
    ITexture* error = Manager().ErrorTexture();
    EXPECT_TRUE(api.uploads.empty());
    api.deviceActive = true;
    Manager().ReloadTextures();
    EXPECT_FALSE(UploadsOf(error->GetTextureHandle(0)).empty());
    // Those already on the device are left alone.
    api.uploads.clear();
    Manager().ReloadTextures();
    EXPECT_TRUE(api.uploads.empty());
}

TEST_F(TextureManagerTest, FilterChangesApplyTheSamplerStateAgain) {
    ITexture* texture = Manager().CreateProceduralTexture("p", 4, 4, IMAGE_FORMAT_BGR888, 0);
    // Drops the calls made while creating the texture, so that only those of the filter update are
    // compared.
    api.ClearCalls();
    Manager().UpdateTextureFilters();
    EXPECT_TRUE(api.calls.empty());
    MatSysGlobals().config.filterTextures = false;
    Manager().UpdateTextureFilters();
    // ModifyTexture has to come first, since it names the texture and TexMinFilter carries no id
    // of its own.
    EXPECT_EQ(api.CallsNamed({"ModifyTexture", "TexMinFilter"}),
              (std::vector<std::string>{"ModifyTexture(" + std::to_string(texture->GetTextureHandle(0)) + ")",
                                        "TexMinFilter(2)"}));
    api.ClearCalls();
    // The manager remembers the settings it last applied, so an unchanged config costs no device
    // calls.
    Manager().UpdateTextureFilters();
    EXPECT_TRUE(api.calls.empty());
    EXPECT_EQ(Manager().CreateProceduralTexture("", 4, 4, IMAGE_FORMAT_BGR888, 0), nullptr);
    EXPECT_EQ(Manager().CreateProceduralTexture("big", 70000, 4, IMAGE_FORMAT_BGR888, 0), nullptr);
}

// ---- The sprite preload.

TEST_F(TextureManagerTest, PreloadReadsOnceAndTheTextureLoadsFromIt) {
    AddSpritePath();
    WriteSprite("sprites/flare", SmallFile(40));
    Manager().PreloadTexture("sprites/flare");
    // Changed on disk after the first read: a second preload keeps the first read.
    WriteSprite("sprites/flare", SmallFile(90));
    // Preloaded names ignore case as look-ups do; otherwise this would read the file again and
    // pick up the 90s.
    Manager().PreloadTexture("SPRITES/FLARE");
    // The texture reads the preloaded bytes, not the file as it is now.
    ITexture* texture = Manager().FindOrLoadTexture("sprites/flare", false);
    ASSERT_FALSE(texture->IsError());
    auto uploads = UploadsOf(texture->GetTextureHandle(0));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].bytes[0], 40);
    // Loading the texture used up the preloaded entry, so there is nothing left to take.
    EXPECT_EQ(Manager().TakePreloadedTexture("sprites/flare"), nullptr);
}

TEST_F(TextureManagerTest, PreloadOfAMissingFileLeavesTheTextureToItsOwnFile) {
    AddSpritePath();
    Manager().PreloadTexture("sprites/gone");
    // Neither name has a sprite file at this point. The failed preload must leave nothing behind
    // that would stop the later load from using the texture's own file.
    Manager().PreloadTexture("sprites/ownfile");
    WriteMaterialFile("sprites/ownfile.vtf", SmallFile(60));
    EXPECT_TRUE(Manager().FindOrLoadTexture("sprites/gone", false)->IsError());
    ITexture* own = Manager().FindOrLoadTexture("sprites/ownfile", false);
    ASSERT_FALSE(own->IsError());
    EXPECT_EQ(UploadsOf(own->GetTextureHandle(0))[0].bytes[0], 60);
}

TEST_F(TextureManagerTest, PreloadAndTakeMeetSafelyAcrossThreads) {
    AddSpritePath();
    constexpr int kNames = 64;
    for (int i = 0; i < kNames; ++i) {
        // The fill is the name's number, so a buffer handed out under the wrong name shows in its
        // bytes.
        WriteSprite("s" + std::to_string(i), SmallFile(uint8_t(i)));
    }
    // One thread reads the files (the file system serves one thread at a time); two others take entries as they
    // appear and preload names again, all through the preload lock.
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int i = 0; i < kNames; ++i) {
            Manager().PreloadTexture(("s" + std::to_string(i)).c_str());
        }
        // Set only after the last preload, so a taker that sees it knows that no more entries will
        // appear.
        done = true;
    });
    // The two takers go through even and odd numbers, so no name is ever asked for by both. The
    // count is shared, and each keeps running until all 64 are taken, which needs every preload to
    // succeed.
    auto taker = [&](int parity) {
        while (!done || taken < kNames) {
            for (int i = parity; i < kNames; i += 2) {
                if (CUtlBuffer* buffer = Manager().TakePreloadedTexture(("s" + std::to_string(i)).c_str())) {
                    // Offset 64 lies in the pixel data, where each byte is the fill value.
                    EXPECT_EQ(static_cast<const uint8_t*>(buffer->Base())[64], uint8_t(i));
                    // Taking an entry passes its buffer to the caller, who must give it back here,
                    // and only after the last read from it.
                    Manager().FreePreloadedBuffer(buffer);
                    ++taken;
                }
            }
            if (done && taken >= kNames) {
                break;
            }
            std::this_thread::yield();
        }
    };
    std::thread even(taker, 0), odd(taker, 1);
    // The threads use locals of this test by reference, so all three must end before it returns.
    loader.join();
    even.join();
    odd.join();
    EXPECT_EQ(taken.load(), kNames);
}

// ---- Standard textures and the gamma table.

TEST_F(TextureManagerTest, StandardTexturesHaveTheirFixedTexels) {
    // Fixes the gamma table and the overbright factor in the shared config before the textures are
    // made, so the texels are checked under known settings.
    BuildGammaRamps(2.2f, 2.2f, 2.0f, false, false);
    Manager().CreateStandardTextures();
    struct Texel {
        int id;
        std::vector<uint8_t> rgb;
    };
    // These ids are inside the range 19000 to 20999 that AllocateTextureId skips, so no ordinary
    // texture can collide with them.
    const Texel texels[] = {{19999, {128, 128, 128}},
                            {19998, {0, 0, 0}},
                            {19993, {128, 128, 128}},
                            {19997, {127, 127, 255}},
                            {19996, {74, 74, 74}}};
    for (const Texel& t : texels) {
        SCOPED_TRACE(t.id);
        auto uploads = UploadsOf(t.id);
        ASSERT_EQ(uploads.size(), 1u);
        // Comparing the whole upload with three bytes also proves that the texture is a single RGB
        // texel.
        EXPECT_EQ(uploads[0].bytes, t.rgb);
        EXPECT_EQ(uploads[0].srcFormat, IMAGE_FORMAT_RGB888);
    }
    EXPECT_EQ(api.CallsNamed({"CreateTexture"}).front(), "CreateTexture(19999, 1, 1, 2, 1, 1, 4)");
    EXPECT_EQ(api.CountOf("TexMinFilter"), 5u);
    api.ClearCalls();
    Manager().DeleteStandardTextures();
    EXPECT_EQ(api.CountOf("DeleteTexture"), 5u);
}

TEST_F(TextureManagerTest, GammaTableFollowsTheFormulaAndWritesTheOverbrightBack) {
    struct Case {
        float gamma, overbright;
        bool linear, hardware;
        float scale;
    };
    // The scale is 1 / overbright: 2 gives 0.5 and 4 gives 0.25. The last case has no hardware
    // config, so its overbright of 2 falls back to 1 and the scale with it.
    const Case cases[] = {{2.2f, 2.0f, false, true, 0.5f},
                          {2.2f, 4.0f, false, true, 0.25f},
                          {1.8f, 1.0f, false, true, 1.0f},
                          {2.2f, 2.0f, true, true, 0.5f},
                          {2.2f, 2.0f, false, false, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.gamma) + " " + std::to_string(c.overbright) + (c.linear ? " linear" : ""));
        MatSysGlobals().hardwareConfig = c.hardware ? &hardware : nullptr;
        BuildGammaRamps(c.gamma, 1.0f, c.overbright, true, c.linear);
        // The factor really used is written back to the config, so other code reads 1 and not the
        // requested value when there is no hardware config.
        EXPECT_EQ(MatSysGlobals().config.overbright, c.hardware ? c.overbright : 1.0f);
        const double gamma = c.linear ? 1.0 : c.gamma;
        for (int i : {0, 1, 100, 512, 1024, 2047, 3000, 4095}) {
            // Entry 1024 stands for 1.0 and the table runs to almost 4. With gamma 2.2 and scale
            // 0.5, entry 2047 gives about 1.37 * 0.5 = 0.685. With scale 1, entry 4095 gives about
            // 1.88 and is cut to 1.
            const double expected = std::min(std::pow(i / 1024.0, 1.0 / gamma) * c.scale, 1.0);
            EXPECT_NEAR(GetLinearToScreenTable()[i], expected, 1e-6) << i;
        }
    }
    // The last case left this pointer null in the shared globals, so it is put back for whatever
    // uses them next, teardown included.
    MatSysGlobals().hardwareConfig = &hardware;
}

}  // namespace
