// The transforms reached through the shader API object: matrices on the device's own stacks, the records of
// GetMatrices, the viewport clamped to the back buffer, lights and the ambient-cube texture.
#include <gtest/gtest.h>

#include "shaderapi_fixture.h"

namespace {

class ShaderAPITransformTest : public CShaderAPITest {
protected:
    void SetUp() override {
        CShaderAPITest::SetUp();
        ASSERT_TRUE(Init());
        ASSERT_TRUE(SetWindowedMode(640, 480));
    }
};

TEST_F(ShaderAPITransformTest, MatricesLiveOnTheDeviceStacks) {
    m_pAPI->MatrixMode(10);
    m_pAPI->Translate(1, 2, 3);
    float m[16];
    m_pAPI->GetMatrix(10, m);
    EXPECT_FLOAT_EQ(m[13], 2.0f);
    EXPECT_FLOAT_EQ(m_pAPI->MatrixStack(10)->GetTop()->m[3][2], 3.0f);

    m_pAPI->MatrixMode(0);
    m_pAPI->Translate(0, 0, -5);  // the camera at z = 5
    float eye[3];
    m_pAPI->GetWorldSpaceCameraPosition(eye);
    EXPECT_FLOAT_EQ(eye[2], 5.0f);

    m_pAPI->Viewport(10, 20, 5000, 100);
    int x, y, w, h;
    m_pAPI->GetViewport(&x, &y, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 100);
    ShaderMatrices matrices{};
    m_pAPI->GetMatrices(&matrices);
    EXPECT_FLOAT_EQ(matrices.model[14], 3.0f);
    EXPECT_FLOAT_EQ(matrices.view[14], -5.0f);
    EXPECT_EQ(matrices.viewportX, 10);
    EXPECT_EQ(matrices.viewportWidth, 640);
    EXPECT_EQ(matrices.stageTexture[0], -1);
}

TEST_F(ShaderAPITransformTest, LightsAndTheAmbientCube) {
    ShaderLightDesc light{};
    light.type = 2;
    m_pAPI->SetLight(1, light);
    m_pAPI->SetLight(5, light);  // no such slot
    ASSERT_NE(m_pAPI->GetLight(1), nullptr);
    EXPECT_EQ(m_pAPI->GetLight(1)->type, 2);
    EXPECT_EQ(m_pAPI->GetLight(5), nullptr);

    Vector4 cube[6];
    for (auto& face : cube) face = Vector4(1, 1, 1, 1);
    m_pAPI->SetAmbientLightCube(cube);
    m_pAPI->BindInternalTexture();
    IDirect3DSurface9* surface = m_pAPI->GetTextureSurface(-2);
    ASSERT_NE(surface, nullptr);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    EXPECT_EQ(static_cast<const uint8_t*>(locked.pBits)[0], 255);  // white from every side
    surface->UnlockRect();
    surface->Release();
}

}  // namespace
