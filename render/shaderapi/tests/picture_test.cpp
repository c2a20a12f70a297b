// A lit, textured, fogged quad drawn through the shader API onto the layer's OpenGL backend (EGL surfaceless,
// llvmpipe) matches its golden PNG within a small tolerance. ORIBANE_UPDATE_GOLDENS=1 rewrites the golden into the
// source tree, to be looked at before it is committed.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "parts_fixture.h"
#include "picture/png_image.h"

// Mesa's llvmpipe and LLVM keep allocations until the process ends; only theirs are not reported as leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libLLVM\nleak:libgallium\nleak:swrast_dri\nleak:libEGL_mesa\nleak:libglapi\nleak:libdrm\n"
           "leak:dri2_\nleak:llvmpipe\nleak:lp_\n";
}

namespace {

const std::filesystem::path kGolden =
    std::filesystem::path(ORIBANE_SOURCE_DIR) / "render/shaderapi/tests/golden/lit_textured_fogged_quad.png";
constexpr int kSize = 64;
constexpr int kTexture = 21;

class ShaderAPIPictureTest : public CShaderAPIPartsTest {
protected:
    void SetUp() override {
        d3d9layer::SetDrawingBackend(true);
        CShaderAPIPartsTest::SetUp();
    }
    void TearDown() override {
        CShaderAPIPartsTest::TearDown();
        d3d9layer::SetDrawingBackend(false);
    }

    // An 8 × 8 checker of two colours, uploaded as texture kTexture.
    void MakeTexture() {
        std::vector<uint8_t> rgba(8 * 8 * 4);
        for (int i = 0; i < 64; ++i) {
            const bool light = ((i % 8) / 2 + (i / 16)) % 2 != 0;
            const uint8_t texel[4] = {uint8_t(light ? 0xE0 : 0x20), uint8_t(light ? 0xC0 : 0x40),
                                      uint8_t(light ? 0x20 : 0xC0), 0xFF};
            std::memcpy(&rgba[size_t(i) * 4], texel, 4);
        }
        m_pAPI->CreateTexture(kTexture, 8, 8, IMAGE_FORMAT_BGRA8888, 1, 1, 0x4);
        m_pAPI->ModifyTexture(kTexture);
        m_pAPI->TexImage2D(0, 0, IMAGE_FORMAT_BGRA8888, 8, 8, IMAGE_FORMAT_RGBA8888, rgba.data());
    }

    // The scene: a quad turned away from the camera about y, lit from the front left by one directional light, its
    // far edge fading into linear fog.
    d3d9layer::CImage DrawScene() {
        d3d9layer::SetWindowClientSize(m_Window, kSize, kSize);
        EXPECT_TRUE(Init());
        EXPECT_TRUE(SetWindowedMode(kSize, kSize));
        EXPECT_TRUE(d3d9layer::HasDrawingBackend(m_pAPI->Device()));
        MakeTexture();
        const StateSnapshot_t pass = RecordPass([](CShadowStateDX8& s) {
            s.EnableLighting(true);
            s.EnableTexture(0, true);
            s.EnableColorWrites(true);  // as a shader's default shadow state has them
            s.EnableAlphaWrites(true);
            s.EnableDepthTest(false);
            s.EnableCulling(false);
            s.DrawFlags(VERTEX_POSITION | VERTEX_NORMAL | 0x10);
        });
        m_Material.passes = {pass};
        m_Material.format = static_cast<int>(m_pAPI->ComputeVertexFormat(1, &pass));
        m_Material.lit = true;
        m_pAPI->BindMaterial(&m_Material);

        m_pAPI->MatrixMode(CTransformsDX8::kModeProjection);
        m_pAPI->LoadIdentity();
        m_pAPI->PerspectiveX(70.0, 1.0, 1.0, 20.0);
        m_pAPI->MatrixMode(CTransformsDX8::kModeView);
        m_pAPI->LoadIdentity();
        m_pAPI->MatrixMode(CTransformsDX8::kModeModel);
        m_pAPI->LoadIdentity();
        m_pAPI->Translate(0.0f, 0.0f, -2.6f);
        m_pAPI->Rotate(45.0f, 0.0f, 1.0f, 0.0f);

        ShaderLightDesc light{};
        light.type = 2;
        light.color[0] = 0.9f;
        light.color[1] = 0.9f;
        light.color[2] = 0.8f;
        light.direction[0] = -0.5f;
        light.direction[1] = -0.3f;
        light.direction[2] = -0.8f;
        m_pAPI->SetLight(0, light);
        m_pAPI->SetAmbient(0.2f, 0.2f, 0.2f);
        m_pAPI->FogMode(1);
        m_pAPI->FogStart(2.2f);
        m_pAPI->FogEnd(3.6f);
        m_pAPI->FogColor3ub(0x80, 0x90, 0xA0);

        m_pAPI->ClearColor4ub(0x80, 0x90, 0xA0, 0xFF);
        m_pAPI->ClearBuffers(true, true, -1, -1);
        m_pAPI->BindTexture(0, kTexture);
        IRenderMesh* mesh = m_pAPI->GetDynamicMesh(&m_Material, false, nullptr, nullptr);
        EXPECT_NE(mesh, nullptr);
        if (mesh) {
            CMeshBuilder builder;
            builder.Begin(mesh, MATERIAL_TRIANGLES, 4, 6);
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& c : corners) {
                builder.Position3f(c[0], c[1], 0.0f);
                builder.Normal3f(0.0f, 0.0f, 1.0f);
                builder.TexCoord2f(0, (c[0] + 1) / 2, (1 - c[1]) / 2);
                builder.NextVertex();
            }
            for (unsigned short i : {0, 2, 1, 0, 3, 2}) builder.Index(static_cast<unsigned short>(builder.firstVertex + i));
            builder.End();
            mesh->Draw();
        }
        m_pAPI->SwapBuffers();
        const d3d9layer::WindowImage& w = d3d9layer::GetWindowImage(m_Window);
        return d3d9layer::CImage{w.width, w.height, w.pixels};
    }
};

TEST_F(ShaderAPIPictureTest, ALitTexturedFoggedQuadMatchesItsGolden) {
    const d3d9layer::CImage frame = DrawScene();
    std::string error;
    if (std::getenv("ORIBANE_UPDATE_GOLDENS")) {
        ASSERT_TRUE(d3d9layer::WritePNG(kGolden.string(), frame, &error)) << error;
    }
    d3d9layer::CImage expected;
    ASSERT_TRUE(d3d9layer::ReadPNG(kGolden.string(), expected, &error)) << error;
    const d3d9layer::CImageDifference difference = d3d9layer::CompareImages(frame, expected, 2);
    EXPECT_TRUE(difference.sameSize);
    EXPECT_LE(difference.differing, 16) << "largest channel difference " << difference.largest;
    // Not trivially empty: the quad covers part of the frame and is not one colour.
    int background = 0;
    for (size_t i = 0; i < frame.rgba.size(); i += 4) {
        background += frame.rgba[i] == 0x80 && frame.rgba[i + 1] == 0x90 && frame.rgba[i + 2] == 0xA0 ? 1 : 0;
    }
    EXPECT_GT(background, kSize * kSize / 8);
    EXPECT_LT(background, kSize * kSize * 7 / 8);
}

}  // namespace
