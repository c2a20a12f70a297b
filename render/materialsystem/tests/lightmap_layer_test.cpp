// The lightmap pages through the real shader API on the layer's device: a page is made and filled white, a sample is
// written through the display gamma into the device's texture, and rectangles that leave the page (plain, and four
// times as wide when bumped) are refused by the device's lock, so nothing outside the page is touched.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fakes/default_gamma_table.h"
#include "materialsystem.h"
#include "matsys_globals.h"
#include "shaderapi_fixture.h"
#include "stub_objects.h"

namespace {

class LightmapLayerTest : public CShaderAPITest {
protected:
    void SetUp() override {
        CShaderAPITest::SetUp();
        ASSERT_TRUE(Init());
        ASSERT_TRUE(SetWindowedMode(64, 32));
        MatSysGlobals() = MaterialSystemGlobals();
        MatSysGlobals().shaderAPI = m_pAPI.get();
        MatSysGlobals().hardwareConfig = m_pAPI.get();
        FillDefaultGammaTable();
        auto* material = new StubMaterial("a");
        m_System.AddMaterial(material);
        m_System.BeginLightmapAllocation();
        int offset[2];
        m_System.AllocateLightmap(100, 20, offset, material);
        m_System.EndLightmapAllocation();
    }
    void TearDown() override {
        m_System.BeginLightmapAllocation();  // deletes the page textures before the device goes
        MatSysGlobals() = MaterialSystemGlobals();
        CShaderAPITest::TearDown();
    }
    // The page texture's bytes (A8R8G8B8 on the device: blue, green, red, alpha).
    std::vector<uint8_t> PageBytes() {
        IDirect3DSurface9* surface = m_pAPI->GetTextureSurface(20000);
        EXPECT_NE(surface, nullptr);
        if (!surface) return {};
        D3DSURFACE_DESC desc{};
        surface->GetDesc(&desc);
        D3DLOCKED_RECT locked{};
        std::vector<uint8_t> bytes;
        if (surface->LockRect(&locked, nullptr, D3DLOCK_READONLY) == S_OK) {
            for (UINT y = 0; y < desc.Height; ++y) {
                const auto* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
                bytes.insert(bytes.end(), row, row + desc.Width * 4);
            }
            surface->UnlockRect();
        }
        surface->Release();
        return bytes;
    }

    CMaterialSystem m_System;
};

TEST_F(LightmapLayerTest, SamplesReachTheDeviceTextureAndOnlyInsideThePage) {
    ASSERT_EQ(m_System.GetLightmapPageWidth(0), 512);
    ASSERT_EQ(m_System.GetLightmapPageHeight(0), 32);
    std::vector<uint8_t> before = PageBytes();
    ASSERT_EQ(before.size(), 512u * 32 * 4);
    EXPECT_EQ(before[0], 255);
    EXPECT_EQ(before[before.size() - 1], 255);

    float sample[4] = {2.0f, 0.5f, 0.0f, 1.0f};
    int one[2] = {1, 1};
    int at[2] = {3, 4};
    m_System.UpdateLightmap(0, one, at, sample, nullptr, nullptr, nullptr);
    std::vector<uint8_t> after = PageBytes();
    const size_t texel = (4 * 512 + 3) * 4;
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + texel, after.begin() + texel + 4),
              (std::vector<uint8_t>{0, 93, 175, 255}));

    // Past the right edge, past the bottom, and a bumped block whose four maps would reach past the right edge.
    std::vector<float> samples(4 * 8 * 2, 0.0f);
    int size[2] = {8, 2};
    for (auto [x, y] : {std::pair(508, 0), std::pair(0, 31)}) {
        int offset[2] = {x, y};
        m_System.UpdateLightmap(0, size, offset, samples.data(), nullptr, nullptr, nullptr);
    }
    int bumpedAt[2] = {490, 0};
    m_System.UpdateLightmap(0, size, bumpedAt, samples.data(), samples.data(), samples.data(), samples.data());
    EXPECT_EQ(PageBytes(), after);
}

}  // namespace
