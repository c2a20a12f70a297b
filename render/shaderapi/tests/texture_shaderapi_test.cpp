// The texture table and the pick buffer reached through the shader API object: the device's ambient-cube texture,
// a texture uploaded and bound, ReadPixels against the presented frame, a pick record.
#include <gtest/gtest.h>

#include <vector>

#include "shaderapi_fixture.h"
#include "stats/materialsystem_stats.h"

namespace {

// Checks that texture and selection calls on the shader API object reach its texture table, device
// and pick buffer. SetUp turns on the layer's drawing backend and sizes the window before it
// starts the API and sets the mode, so that frames have pixels to compare. Each test then works
// through the API pointer of the base fixture.
class ShaderAPITextureTest : public CShaderAPITest {
protected:
    void SetUp() override {
        CShaderAPITest::SetUp();
        d3d9layer::SetDrawingBackend(true);
        d3d9layer::SetWindowClientSize(m_Window, 64, 32);
        ASSERT_TRUE(Init());
        ASSERT_TRUE(SetWindowedMode(64, 32));
    }
    void TearDown() override {
        // The base fixture is torn down while the backend is still on; the switch belongs to the
        // layer and not to this object, so it is turned off for the tests that follow.
        CShaderAPITest::TearDown();
        d3d9layer::SetDrawingBackend(false);
    }
};

TEST_F(ShaderAPITextureTest, TexturesLiveInTheTableOfTheDevice) {
    EXPECT_TRUE(m_pAPI->IsTexture(-2));  // the ambient cube, made with the device
    // A starting value is needed because textures made with the device may already be counted.
    const int allocated = GetMaterialSystemStats().GetCountedStat(MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_ALLOCATED);
    m_pAPI->CreateTexture(7, 4, 4, IMAGE_FORMAT_BGRA8888, 1, 1, 0x4);
    // 4 × 4 texels of 4 bytes make 64.
    EXPECT_EQ(GetMaterialSystemStats().GetCountedStat(MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_ALLOCATED) - allocated, 64);
    ASSERT_TRUE(m_pAPI->IsTexture(7));
    m_pAPI->ModifyTexture(7);
    std::vector<uint8_t> rgba(4 * 4 * 4, 0x40);
    m_pAPI->TexImage2D(0, 0, IMAGE_FORMAT_BGRA8888, 4, 4, IMAGE_FORMAT_RGBA8888, rgba.data());
    IDirect3DSurface9* surface = m_pAPI->GetTextureSurface(7);
    ASSERT_NE(surface, nullptr);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    // The source bytes are all equal, so the swap from RGBA to BGRA cannot change the expected
    // value.
    EXPECT_EQ(static_cast<const uint8_t*>(locked.pBits)[5], 0x40);
    surface->UnlockRect();
    surface->Release();
    m_pAPI->ModifyTexture(8);  // unknown: selects nothing
    CPixelWriter writer;
    EXPECT_FALSE(m_pAPI->TexLock(0, 0, 0, 0, 4, 4, writer));
    m_pAPI->DeleteTexture(7);
    EXPECT_FALSE(m_pAPI->IsTexture(7));
}

TEST_F(ShaderAPITextureTest, ReadPixelsReturnsTheSwappedFrame) {
    IDirect3DDevice9* device = m_pAPI->Device();
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 30, 60, 90), 1.0f, 0), S_OK);
    // A corner of another colour makes the frame asymmetric, so a flipped or shifted read would
    // not match.
    const RECT corner{0, 0, 16, 8};
    ASSERT_EQ(device->Clear(1, &corner, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 250, 0, 0), 1.0f, 0), S_OK);
    m_pAPI->SwapBuffers();
    const d3d9layer::WindowImage& image = d3d9layer::GetWindowImage(m_Window);
    std::vector<uint8_t> pixels(64 * 32 * 4);
    m_pAPI->ReadPixels(0, 0, 64, 32, pixels.data(), IMAGE_FORMAT_RGBA8888);
    EXPECT_EQ(pixels, image.pixels);
}

TEST_F(ShaderAPITextureTest, SelectionRecordsThroughTheShaderAPI) {
    unsigned int buffer[8] = {};
    m_pAPI->SelectionBuffer(buffer, 8);
    m_pAPI->SelectionMode(true);
    EXPECT_TRUE(m_pAPI->IsInSelectionMode());
    m_pAPI->PushSelectionName(5);
    m_pAPI->PushSelectionName(7);
    m_pAPI->RegisterSelectionHit(0.2f, 0.5f);
    // Same name stack, so both hits merge into one record: the lower bound -0.5 is clamped to 0
    // and the upper bound stays 0.5.
    m_pAPI->RegisterSelectionHit(-0.5f, 0.4f);
    EXPECT_EQ(m_pAPI->SelectionMode(false), 1);
    // Two names, the depth range, then the names from the bottom of the stack. The upper depth 0.5
    // is scaled by 2^32 - 1 and cut to 2147483647.
    EXPECT_EQ(std::vector<unsigned int>(buffer, buffer + 5), (std::vector<unsigned int>{2, 0, 2147483647, 5, 7}));
}

}  // namespace
