// Textures on the shader API over the layer's device, driven by the material system: file textures, the built-in
// textures and the standard textures reach the device when it is first made, and survive an injected device loss
// (released when the loss is seen, read from disk again when the caller's next SetMode makes a new device).
#include <gtest/gtest.h>

#include <algorithm>

#include "materialsystem.h"
#include "matsys_globals.h"
#include "shaderapi_fixture.h"
#include "texture.h"
#include "texturemanager.h"
#include "vtf_fixture.h"

namespace {

class TextureDeviceTest : public CShaderAPITest {
protected:
    void SetUp() override {
        CShaderAPITest::SetUp();
        MatSysGlobals() = MaterialSystemGlobals();
        m_Game = m_Folder / "game";
        std::filesystem::create_directories(m_Game / "materials");
        ASSERT_TRUE(FileSystem().AddSearchPath(m_Game.string().c_str(), "GAME", PATH_ADD_TO_TAIL));
        SetMaterialSystemShaderAPI(m_pAPI.get(), m_pAPI.get(), nullptr);
    }

    // Starts the material system on the profile (set before the shader API reads the capabilities).
    template <typename Edit>
    void Start(const char* profile, Edit edit) {
        UseProfile(profile, edit);
        d3d9layer::CallRecord().SetEnabled(true);
        ASSERT_EQ(m_System.Init(), 1);
        m_Started = true;
        const ShaderDisplayMode mode = Mode(64, 64);
        ASSERT_TRUE(m_System.SetMode(m_Window, &mode, SHADER_MODE_WINDOWED, 0));
    }
    void Start() {
        Start("dx7", [](d3d9layer::CapabilityProfile&) {});
    }

    void TearDown() override {
        if (m_Started) {
            m_System.Shutdown();
        }
        SetMaterialSystemShaderAPI(nullptr, nullptr);
        MatSysGlobals() = MaterialSystemGlobals();
        FileSystem().RemoveSearchPath(nullptr, "GAME");
        CShaderAPITest::TearDown();
    }

    // A 4 x 4 BGRA8888 file whose every pixel is (b, g, r, a).
    void WriteSolidFile(const char* name, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
        WriteFile(name, IMAGE_FORMAT_BGRA8888, TEXFLAG_EIGHT_BIT_ALPHA, {b, g, r, a});
    }

    // A 4 x 4 file of one level whose body repeats pixel.
    void WriteFile(const char* name, ImageFormatCode format, uint32_t flags, const std::vector<uint8_t>& pixel) {
        vtftest::Header h;
        h.format = format;
        h.flags = flags;
        h.mipCount = 1;
        std::vector<uint8_t> file = vtftest::Bytes(h);
        const int bytes = GetImageMemoryRequired(4, 4, format, false);
        for (int i = 0; i < bytes; ++i) {
            file.push_back(pixel[size_t(i) % pixel.size()]);
        }
        std::ofstream(m_Game / "materials" / (std::string(name) + ".vtf"), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }

    // The first pixel of level 0 of a device texture, as its bytes; empty when the device has no such texture.
    std::vector<uint8_t> DevicePixel(int textureId, int bytes = 4) {
        IDirect3DSurface9* surface = m_pAPI->GetTextureSurface(textureId);
        if (!surface) {
            return {};
        }
        D3DLOCKED_RECT locked{};
        std::vector<uint8_t> out;
        if (SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            const uint8_t* p = static_cast<const uint8_t*>(locked.pBits);
            out.assign(p, p + bytes);
            surface->UnlockRect();
        }
        surface->Release();
        return out;
    }

    std::filesystem::path m_Game;
    CMaterialSystem m_System;
    bool m_Started = false;
};

TEST_F(TextureDeviceTest, TexturesReachTheDeviceAndSurviveItsLoss) {
    Start();
    WriteSolidFile("wall", 10, 20, 30, 40);
    bool found = false;
    ITexture* wall = m_System.FindTexture("wall", &found, true);
    ASSERT_TRUE(found);
    ASSERT_FALSE(wall->IsError());
    const int wallId = wall->GetTextureHandle(0);
    EXPECT_EQ(DevicePixel(wallId), (std::vector<uint8_t>{10, 20, 30, 40}));
    // The built-in error texture was made before the device and reached it with the first SetMode.
    ITexture* error = Textures()->ErrorTexture();
    EXPECT_EQ(DevicePixel(error->GetTextureHandle(0)), (std::vector<uint8_t>{255, 0, 255, 255}));
    // A missing file gives a texture of its own that shows the error pattern, and is reported as not found.
    ITexture* missing = m_System.FindTexture("nowhere", &found, true);
    EXPECT_FALSE(found);
    EXPECT_TRUE(missing->IsError());
    EXPECT_EQ(DevicePixel(missing->GetTextureHandle(0), 3), (std::vector<uint8_t>{255, 0, 255}));
    m_System.BindWhite(0);
    EXPECT_TRUE(m_pAPI->IsTexture(19999));

    // The device is lost: the textures are released when the loss is seen, and nothing is sent while it lasts.
    d3d9layer::LoseDevice(m_pAPI->Device());
    m_pAPI->SwapBuffers();
    ASSERT_TRUE(m_System.IsDeviceDeactivated());
    EXPECT_FALSE(m_pAPI->IsTexture(wallId));
    EXPECT_FALSE(m_pAPI->IsTexture(19999));
    wall->Download();
    EXPECT_FALSE(m_pAPI->IsTexture(wallId));

    // Back: the next SetMode makes a new device and every texture is read again (from the file as it is now).
    WriteSolidFile("wall", 50, 60, 70, 80);
    d3d9layer::RestoreFocus(m_pAPI->Device());
    const ShaderDisplayMode mode = Mode(64, 64);
    ASSERT_TRUE(m_System.SetMode(m_Window, &mode, SHADER_MODE_WINDOWED, 0));
    EXPECT_FALSE(m_System.IsDeviceDeactivated());
    EXPECT_EQ(wall->GetTextureHandle(0), wallId);
    EXPECT_EQ(DevicePixel(wallId), (std::vector<uint8_t>{50, 60, 70, 80}));
    EXPECT_EQ(DevicePixel(error->GetTextureHandle(0)), (std::vector<uint8_t>{255, 0, 255, 255}));
    EXPECT_TRUE(m_pAPI->IsTexture(19999));
    EXPECT_EQ(DevicePixel(19999, 3).size(), 3u);
}

void WithoutFormats(d3d9layer::CapabilityProfile& profile, std::initializer_list<D3DFORMAT> formats) {
    for (D3DFORMAT f : formats) {
        auto& list = profile.textureFormats;
        list.erase(std::remove(list.begin(), list.end(), f), list.end());
    }
}

struct ProfileCase {
    const char* what;
    const char* profile;
    void (*edit)(d3d9layer::CapabilityProfile&);
    ImageFormatCode oneBitAlpha, colour, dxt1;
};

class TextureProfileTest : public TextureDeviceTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(TextureProfileTest, DeviceFormatsFollowTheProfile) {
    const ProfileCase& c = GetParam();
    Start(c.profile, c.edit);
    WriteFile("onebit", IMAGE_FORMAT_BGRA8888, TEXFLAG_ONE_BIT_ALPHA, {10, 20, 30, 255});
    WriteFile("colour", IMAGE_FORMAT_BGR888, 0, {10, 20, 30});
    // One DXT1 block: both end colours pure red (0xF800), every index 0.
    WriteFile("dxt", IMAGE_FORMAT_DXT1, 0, {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0});
    bool found = false;
    ITexture* oneBit = m_System.FindTexture("onebit", &found, true);
    ITexture* colour = m_System.FindTexture("colour", &found, true);
    ITexture* dxt = m_System.FindTexture("dxt", &found, true);
    EXPECT_EQ(oneBit->GetImageFormat(), c.oneBitAlpha);
    EXPECT_EQ(colour->GetImageFormat(), c.colour);
    EXPECT_EQ(dxt->GetImageFormat(), c.dxt1);
    EXPECT_FALSE(oneBit->IsError() || colour->IsError() || dxt->IsError());
    // The pixels reached the device in its format.
    auto expect = [&](ITexture* texture, std::vector<uint8_t> bgr) {
        const ImageFormatCode format = ImageFormatCode(texture->GetImageFormat());
        std::vector<uint8_t> expected(size_t(GetImageFormatInfo(format)->m_NumBytes));
        ASSERT_TRUE(ConvertImageFormat(bgr.data(), IMAGE_FORMAT_BGR888, expected.data(), format, 1, 1, 0, 0));
        EXPECT_EQ(DevicePixel(texture->GetTextureHandle(0), int(expected.size())), expected) << texture->GetName();
    };
    expect(colour, {10, 20, 30});
    if (c.dxt1 != IMAGE_FORMAT_DXT1) {
        expect(dxt, {0, 0, 248});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, TextureProfileTest,
    ::testing::Values(ProfileCase{"dx7", "dx7", [](d3d9layer::CapabilityProfile&) {}, IMAGE_FORMAT_BGRA8888,
                                  IMAGE_FORMAT_BGR888, IMAGE_FORMAT_DXT1},
                      ProfileCase{"sm20", "sm20", [](d3d9layer::CapabilityProfile&) {}, IMAGE_FORMAT_BGRA8888,
                                  IMAGE_FORMAT_BGR888, IMAGE_FORMAT_DXT1},
                      // The shader API's nearest format for 24-bit colour on a 16-bit desktop is 5:6:5.
                      ProfileCase{"desktop16", "dx7-16bit", [](d3d9layer::CapabilityProfile&) {}, IMAGE_FORMAT_BGRA5551,
                                  IMAGE_FORMAT_BGR565, IMAGE_FORMAT_DXT1},
                      ProfileCase{"noCompressed", "dx7",
                                  [](d3d9layer::CapabilityProfile& p) {
                                      WithoutFormats(p, {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5});
                                  },
                                  IMAGE_FORMAT_BGRA8888, IMAGE_FORMAT_BGR888, IMAGE_FORMAT_BGR888},
                      ProfileCase{"no24Bit", "dx7",
                                  [](d3d9layer::CapabilityProfile& p) { WithoutFormats(p, {D3DFMT_R8G8B8}); },
                                  IMAGE_FORMAT_BGRA8888, IMAGE_FORMAT_BGRX8888, IMAGE_FORMAT_DXT1}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.what); });

}  // namespace
