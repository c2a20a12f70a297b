// Frames of the shader API presented through the layer's OpenGL backend (headless): the device is made with the
// backend attached, a cleared back buffer reaches the window image through SwapBuffers, the scaled present of the
// game's windowed mode stretches the viewport into another window, and the device's two text fonts exist.
#include <gtest/gtest.h>

#include "shaderapi_fixture.h"

namespace {

class ShaderAPIPresentTest : public CShaderAPITest {
protected:
    void SetUp() override {
        CShaderAPITest::SetUp();
        d3d9layer::SetDrawingBackend(true);
    }
    void TearDown() override {
        CShaderAPITest::TearDown();
        d3d9layer::SetDrawingBackend(false);
    }

    static void ExpectPixel(const d3d9layer::WindowImage& image, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
        EXPECT_NEAR(p[0], r, 1) << x << "," << y;
        EXPECT_NEAR(p[1], g, 1) << x << "," << y;
        EXPECT_NEAR(p[2], b, 1) << x << "," << y;
    }
};

TEST_F(ShaderAPIPresentTest, ClearedFrameReachesTheWindow) {
    d3d9layer::SetWindowClientSize(m_Window, 64, 32);
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode(64, 32));
    ASSERT_TRUE(d3d9layer::HasDrawingBackend(m_pAPI->Device()));
    EXPECT_NE(m_pAPI->SystemFont(), nullptr);
    EXPECT_NE(m_pAPI->RoundFont(), nullptr);
    IDirect3DDevice9* device = m_pAPI->Device();
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 10, 120, 240), 1.0f, 0), S_OK);
    const RECT corner{0, 0, 16, 8};
    ASSERT_EQ(device->Clear(1, &corner, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 250, 0, 0), 1.0f, 0), S_OK);
    m_pAPI->SwapBuffers();
    const d3d9layer::WindowImage& image = d3d9layer::GetWindowImage(m_Window);
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 32);
    EXPECT_EQ(image.presentCount, 1u);
    ExpectPixel(image, 0, 0, 250, 0, 0);
    ExpectPixel(image, 15, 7, 250, 0, 0);
    ExpectPixel(image, 16, 7, 10, 120, 240);
    ExpectPixel(image, 63, 31, 10, 120, 240);
    EXPECT_TRUE(m_pAPI->CanDraw());
}

TEST_F(ShaderAPIPresentTest, ScaledPresentStretchesTheViewport) {
    d3d9layer::SetWindowClientSize(m_Window, 32, 16);
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode(32, 16, SHADER_MODE_WINDOWED | SHADER_MODE_RESIZING));
    HWND big = d3d9layer::CreateWindow(64, 32);
    m_pAPI->Viewport(0, 0, 32, 16);
    m_pAPI->ChangeVideoMode(big);
    IDirect3DDevice9* device = m_pAPI->Device();
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 200, 0), 1.0f, 0), S_OK);
    const RECT left{0, 0, 16, 16};
    ASSERT_EQ(device->Clear(1, &left, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 200), 1.0f, 0), S_OK);
    m_pAPI->SwapBuffers();
    const d3d9layer::WindowImage& image = d3d9layer::GetWindowImage(big);
    ASSERT_EQ(image.width, 64);
    EXPECT_EQ(image.presentCount, 1u);
    // Away from the seam the stretch filter does not matter.
    ExpectPixel(image, 4, 16, 0, 0, 200);
    ExpectPixel(image, 60, 16, 0, 200, 0);
    m_pAPI->Shutdown();
    d3d9layer::DestroyWindow(big);
}

}  // namespace
