// Textures on the shader API over the layer's device, driven by the material system: file textures, the built-in
// textures and the standard textures reach the device when it is first made, and survive an injected device loss
// (released when the loss is seen, read from disk again when the caller's next SetMode makes a new device).
#include <gtest/gtest.h>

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
        d3d9layer::CallRecord().SetEnabled(true);
        ASSERT_EQ(m_System.Init(), 1);
        const ShaderDisplayMode mode = Mode(64, 64);
        ASSERT_TRUE(m_System.SetMode(m_Window, &mode, SHADER_MODE_WINDOWED, 0));
    }

    void TearDown() override {
        m_System.Shutdown();
        SetMaterialSystemShaderAPI(nullptr, nullptr);
        MatSysGlobals() = MaterialSystemGlobals();
        FileSystem().RemoveSearchPath(nullptr, "GAME");
        CShaderAPITest::TearDown();
    }

    // A 4 x 4 BGRA8888 file whose every pixel is (b, g, r, a).
    void WriteSolidFile(const char* name, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
        vtftest::Header h;
        h.format = IMAGE_FORMAT_BGRA8888;
        h.flags = TEXFLAG_EIGHT_BIT_ALPHA;
        h.mipCount = 1;
        std::vector<uint8_t> file = vtftest::Bytes(h);
        for (int i = 0; i < 16; ++i) {
            for (uint8_t byte : {b, g, r, a}) {
                file.push_back(byte);
            }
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
};

TEST_F(TextureDeviceTest, TexturesReachTheDeviceAndSurviveItsLoss) {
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

}  // namespace
