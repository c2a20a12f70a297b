// The built-in shaders drawing on the layer's OpenGL backend: the fixed-function DX7 vertex-lit pass against its
// golden PNG (ORIBANE_UPDATE_GOLDENS=1 rewrites it into the source tree, to be looked at before it is committed), the
// wireframe fallback drawn as lines, programs the build does not ship binding none, the bloom and downsample
// programs on known images under the shader-model-2 profile, and fixed-function blends with closed-form results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "imaterialshader.h"
#include "materialflags.h"
#include "shader_device_fixture.h"

// Mesa's llvmpipe and LLVM keep allocations until the process ends; only theirs are not reported as leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libLLVM\nleak:libgallium\nleak:swrast_dri\nleak:libEGL_mesa\nleak:libglapi\nleak:libdrm\n"
           "leak:dri2_\nleak:llvmpipe\nleak:lp_\n";
}

namespace {

constexpr int kSize = 64;
constexpr uint8_t kBackground[3] = {0x30, 0x40, 0x50};

const std::filesystem::path kGolden =
    std::filesystem::path(ORIBANE_SOURCE_DIR) / "render/materialsystem/tests/golden/vertexlit_dx7_sphere.png";

// An n × n checker of two colours in cells of cell × cell texels.
std::vector<uint8_t> Checker(int n, int cell, std::array<uint8_t, 4> a, std::array<uint8_t, 4> b) {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const auto& c = ((x / cell + y / cell) % 2) ? b : a;
            rgba.insert(rgba.end(), c.begin(), c.end());
        }
    }
    return rgba;
}

std::vector<uint8_t> Solid(int n, std::array<uint8_t, 4> c) {
    return Checker(n, n, c, c);
}

// Colour channels within tolerance of expected.
bool Near(const std::array<int, 4>& p, std::array<int, 3> expected, int tolerance) {
    return std::abs(p[0] - expected[0]) <= tolerance && std::abs(p[1] - expected[1]) <= tolerance &&
           std::abs(p[2] - expected[2]) <= tolerance;
}

bool IsBackground(const std::array<int, 4>& p) {
    return p[0] == kBackground[0] && p[1] == kBackground[1] && p[2] == kBackground[2];
}

class ShaderPictureTest : public ShaderDeviceTest {
protected:
    // A level-90 shader-model-2 adapter (its "dxsupport.cfg" record raises the level).
    void UseShaderModel2() {
        UseProfile("sm20", [](d3d9layer::CapabilityProfile&) {});
        WriteFile("dxsupport.cfg", R"("dxsupport" { "sm20" { "VendorID" "1af4" "MinDeviceID" "0x20"
            "MaxDeviceID" "0x20" "DXLevel" "90" } })");
    }

    // The front half of a sphere of radius r about the origin, lit per vertex, texture coordinates from x and y.
    void DrawHemisphere(IMaterial* material, float r) {
        constexpr int kRings = 12;
        constexpr int kSegments = 24;
        m_pAPI->BindMaterial(material);
        IRenderMesh* mesh = m_pAPI->GetDynamicMesh(material, false, nullptr, nullptr);
        ASSERT_NE(mesh, nullptr);
        CMeshBuilder builder;
        const int vertices = (kRings + 1) * (kSegments + 1);
        builder.Begin(mesh, MATERIAL_TRIANGLES, vertices, kRings * kSegments * 6);
        for (int ring = 0; ring <= kRings; ++ring) {
            const float polar = 1.5707963f * static_cast<float>(ring) / kRings;  // 0 faces the camera
            for (int seg = 0; seg <= kSegments; ++seg) {
                const float azimuth = 6.2831853f * static_cast<float>(seg) / kSegments;
                const float nx = std::sin(polar) * std::cos(azimuth);
                const float ny = std::sin(polar) * std::sin(azimuth);
                const float nz = std::cos(polar);
                WeightToFirstBone(builder, ring * (kSegments + 1) + seg);
                builder.Position3f(r * nx, r * ny, r * nz);
                builder.Normal3f(nx, ny, nz);
                builder.Color4ub(255, 255, 255, 255);
                // Cell edges kept off pixel centres, so that sampling does not flip between neighbours.
                builder.TexCoord2f(0, 0.01f + 0.97f * (nx + 1) / 2, 0.01f + 0.97f * (1 - ny) / 2);
                builder.NextVertex();
            }
        }
        for (int ring = 0; ring < kRings; ++ring) {
            for (int seg = 0; seg < kSegments; ++seg) {
                const int a = ring * (kSegments + 1) + seg;
                const int b = a + kSegments + 1;
                for (int i : {a, b, a + 1, a + 1, b, b + 1}) {
                    builder.Index(static_cast<unsigned short>(builder.firstVertex + i));
                }
            }
        }
        builder.End();
        mesh->Draw();
    }
};

TEST_F(ShaderPictureTest, VertexLitDx7BasePassMatchesItsGolden) {
    ASSERT_TRUE(Start(kSize));
    AddTexture("checker", 8, 8, Checker(8, 2, {0xE0, 0xC0, 0x30, 0xFF}, {0x30, 0x50, 0xC0, 0xFF}));
    IMaterial* material = LoadMaterial("lit", R"("VertexLitGeneric" { "$basetexture" "checker"
        "$nocull" "1" })");
    ASSERT_STREQ(material->GetShader()->GetName(), "VertexLitGeneric_DX7");
    ASSERT_EQ(material->GetRenderStates()->combinations[0].passCount, 1);
    // A model material, its pass lit by the ambient cube on stage 0.
    EXPECT_TRUE(material->GetFlag(MATERIAL_VAR_MODEL));
    EXPECT_TRUE(material->GetRenderStates()->usageFlags & 0x100);

    FlatCamera();
    ShaderLightDesc light{};
    light.type = 2;
    light.color[0] = 0.5f;
    light.color[1] = 0.5f;
    light.color[2] = 0.45f;
    light.direction[0] = 0.6f;  // from the upper left, towards the lower right and away from the camera
    light.direction[1] = -0.5f;
    light.direction[2] = -0.6f;
    m_pAPI->SetLight(0, light);
    // The ambient cube: a cool sky above, a warm floor below, grey sides (+x, -x, +y, -y, +z, -z).
    const Vector4 cube[6] = {{0.1f, 0.1f, 0.1f, 0}, {0.1f, 0.1f, 0.1f, 0}, {0.05f, 0.1f, 0.25f, 0},
                             {0.2f, 0.1f, 0.0f, 0}, {0.1f, 0.1f, 0.1f, 0}, {0.1f, 0.1f, 0.1f, 0}};
    m_pAPI->SetAmbientLightCube(cube);
    Clear(kBackground[0], kBackground[1], kBackground[2]);
    DrawHemisphere(material, 0.8f);
    const d3d9layer::CImage frame = Present();

    std::string error;
    if (std::getenv("ORIBANE_UPDATE_GOLDENS")) {
        ASSERT_TRUE(d3d9layer::WritePNG(kGolden.string(), frame, &error)) << error;
    }
    d3d9layer::CImage expected;
    ASSERT_TRUE(d3d9layer::ReadPNG(kGolden.string(), expected, &error)) << error;
    const d3d9layer::CImageDifference difference = d3d9layer::CompareImages(frame, expected, 2);
    EXPECT_TRUE(difference.sameSize);
    EXPECT_LE(difference.differing, 16) << "largest channel difference " << difference.largest;

    // Independently of the golden: the corners show the background, the sphere is lit more on its upper left than
    // on its lower right, and the checker shows through.
    EXPECT_TRUE(IsBackground(Pixel(frame, 0, 0)));
    EXPECT_TRUE(IsBackground(Pixel(frame, kSize - 1, kSize - 1)));
    const auto sum = [](const std::array<int, 4>& p) { return p[0] + p[1] + p[2]; };
    EXPECT_GT(sum(Pixel(frame, 20, 20)), sum(Pixel(frame, 44, 44)));
    EXPECT_NE(Pixel(frame, 29, 32), Pixel(frame, 35, 32));
}

TEST_F(ShaderPictureTest, MissingShadersDrawAsLinesOverEverything) {
    ASSERT_TRUE(Start(kSize));
    IMaterial* lines = LoadMaterial("missing", R"("NoSuchShader" { "$color" "[1 1 1]" })");
    ASSERT_STREQ(lines->GetShader()->GetName(), "Wireframe");
    IMaterial* filled = LoadMaterial("filled", R"("Wireframe_fill" { "$color" "[1 0 0]" })");
    FlatCamera();

    // Clockwise on the screen: the front face that culling keeps.
    const std::vector<std::array<float, 5>> triangle = {{-0.8f, -0.8f, 0, 0, 0}, {-0.8f, 0.8f, 0, 0, 0},
                                                        {0.8f, -0.8f, 0, 0, 0}};
    Clear(kBackground[0], kBackground[1], kBackground[2]);
    DrawTriangles(lines, triangle, {0, 1, 2});
    d3d9layer::CImage frame = Present();
    int white = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const auto p = Pixel(frame, x, y);
            white += p[0] == 255 && p[1] == 255 && p[2] == 255;
            EXPECT_TRUE(p[0] == 255 || IsBackground(p)) << x << ", " << y;
        }
    }
    // Three edges of about 51, 51 and 72 pixels; the inside stays the background.
    EXPECT_GT(white, 140);
    EXPECT_LT(white, 220);
    EXPECT_TRUE(IsBackground(Pixel(frame, 20, 40)));
    // On the lower edge (y = -0.8, row 57.6) and on the left one (x = -0.8, column 6.4).
    const auto whiteNear = [&](int x, int y, int dx, int dy) {
        bool found = false;
        for (int k = -2; k <= 2; ++k) {
            found = found || Pixel(frame, x + k * dx, y + k * dy)[1] == 255;
        }
        return found;
    };
    EXPECT_TRUE(whiteNear(20, 57, 0, 1));
    EXPECT_TRUE(whiteNear(6, 30, 1, 0));

    // Filled, in its colour, and drawn although a nearer surface is already in the depth buffer.
    Clear(kBackground[0], kBackground[1], kBackground[2]);
    DrawTriangles(filled, triangle, {0, 1, 2});
    frame = Present();
    EXPECT_EQ(Pixel(frame, 20, 40), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_TRUE(IsBackground(Pixel(frame, 50, 12)));
}

TEST_F(ShaderPictureTest, ProgramsTheBuildLacksBindNone) {
    UseShaderModel2();
    ASSERT_TRUE(Start(kSize));
    AddTexture("white", 2, 2, Solid(2, {0xFF, 0xFF, 0xFF, 0xFF}));
    IMaterial* material = LoadMaterial("dx9", R"("VertexLitGeneric" { "$basetexture" "white" "$nocull" "1" })");
    ASSERT_STREQ(material->GetShader()->GetName(), "VertexLitGeneric_DX9");
    ASSERT_EQ(material->GetRenderStates()->combinations[0].passCount, 1);
    const ShadowShaderState& shaders = GetShadowStateDX8().GetCurrentShaderState();
    EXPECT_EQ(shaders.vertexShader, -1);
    EXPECT_EQ(shaders.pixelShader, -1);

    FlatCamera();
    Clear(kBackground[0], kBackground[1], kBackground[2]);
    d3d9layer::CallRecord().Clear();
    DrawHemisphere(material, 0.8f);
    // No program reached the device while the material drew.
    for (const char* call : {"SetVertexShader", "SetPixelShader"}) {
        for (const d3d9layer::RecordedCall* c : d3d9layer::CallRecord().Find(call)) {
            EXPECT_EQ(c->args.at(0), 0u) << call;
        }
    }
    EXPECT_GT(d3d9layer::CallRecord().Count("DrawIndexedPrimitive"), 0u);
    const d3d9layer::CImage frame = Present();
    // Drawn through the fixed-function path: the sphere covers the centre.
    EXPECT_FALSE(IsBackground(Pixel(frame, kSize / 2, kSize / 2)));
    EXPECT_TRUE(IsBackground(Pixel(frame, 0, 0)));
}

TEST_F(ShaderPictureTest, BloomAddsTheBlurToTheFrame) {
    UseShaderModel2();
    ASSERT_TRUE(Start(kSize));
    // The frame: dark on the left half, bright on the right; the blur: one colour.
    std::vector<uint8_t> frameTexels;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const std::array<uint8_t, 4> c =
                x < kSize / 2 ? std::array<uint8_t, 4>{0x20, 0x40, 0x60, 0xFF} : std::array<uint8_t, 4>{0xC0, 0xD0, 0xE0, 0xFF};
            frameTexels.insert(frameTexels.end(), c.begin(), c.end());
        }
    }
    AddTexture("frame", kSize, kSize, frameTexels);
    AddTexture("blur", kSize, kSize, Solid(kSize, {0x30, 0x20, 0x10, 0xFF}));
    AddTexture("black", kSize, kSize, Solid(kSize, {0, 0, 0, 0xFF}));
    IMaterial* bloom = LoadMaterial("bloom", R"("Bloom" { "$fbtexture" "frame" "$blurtexture" "blur" })");
    ASSERT_STREQ(bloom->GetShader()->GetName(), "Bloom");
    IMaterial* blurOnly = LoadMaterial("bloomblack", R"("Bloom" { "$fbtexture" "black" "$blurtexture" "blur" })");

    Clear(kBackground[0], kBackground[1], kBackground[2]);
    DrawScreenQuad(bloom);
    d3d9layer::CImage frame = Present();
    EXPECT_TRUE(Near(Pixel(frame, 8, 32), {0x50, 0x60, 0x70}, 1));
    EXPECT_TRUE(Near(Pixel(frame, 56, 32), {0xF0, 0xF0, 0xF0}, 1));
    // A black frame gives back the blur.
    Clear(kBackground[0], kBackground[1], kBackground[2]);
    DrawScreenQuad(blurOnly);
    frame = Present();
    EXPECT_TRUE(Near(Pixel(frame, 32, 32), {0x30, 0x20, 0x10}, 1));

    // Saturated: a bright frame plus a bright blur stays at white.
    AddTexture("bright", kSize, kSize, Solid(kSize, {0xC0, 0xC0, 0xC0, 0xFF}));
    IMaterial* saturated = LoadMaterial("bloomsat", R"("Bloom" { "$fbtexture" "bright" "$blurtexture" "bright" })");
    Clear(kBackground[0], kBackground[1], kBackground[2]);
    DrawScreenQuad(saturated);
    frame = Present();
    EXPECT_TRUE(Near(Pixel(frame, 32, 32), {0xFF, 0xFF, 0xFF}, 1));
}

TEST_F(ShaderPictureTest, DownsampleAveragesSixteenTexels) {
    UseShaderModel2();
    ASSERT_TRUE(Start(kSize));
    // Cells of 2 × 2 texels of two greys: every output pixel sees as much of one as of the other.
    AddTexture("checker", kSize, kSize, Checker(kSize, 2, {0x20, 0x20, 0x20, 0x40}, {0xE0, 0xA0, 0x60, 0xC0}), false,
               true);
    IMaterial* downsample = LoadMaterial("down", R"("Downsample" { "$fbtexture" "checker" })");
    ASSERT_STREQ(downsample->GetShader()->GetName(), "Downsample");
    Clear(kBackground[0], kBackground[1], kBackground[2]);
    DrawScreenQuad(downsample);
    const d3d9layer::CImage frame = Present();
    for (int y = 8; y < kSize - 8; y += 7) {
        for (int x = 8; x < kSize - 8; x += 5) {
            const auto p = Pixel(frame, x, y);
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            EXPECT_NEAR(p[0], 0x80, 2);
            EXPECT_NEAR(p[1], 0x60, 2);
            EXPECT_NEAR(p[2], 0x40, 2);
        }
    }
}

// Fixed-function passes with closed-form results on a cleared frame: the shadow multiply, an additive sprite and an
// alpha-tested one.
TEST_F(ShaderPictureTest, FixedFunctionPassesBlendAsTheirRulesSay) {
    ASSERT_TRUE(Start(kSize));
    FlatCamera();
    AddTexture("grey", 2, 2, Solid(2, {0x80, 0x80, 0x80, 0xFF}));
    AddTexture("glow", 2, 2, Solid(2, {100, 50, 200, 128}), true);
    // Left half opaque, right half clear.
    AddTexture("cutout", 2, 2, {0xF0, 0xF0, 0xF0, 0xFF, 0xF0, 0xF0, 0xF0, 0x00, 0xF0, 0xF0, 0xF0, 0xFF, 0xF0, 0xF0,
                                0xF0, 0x00});
    IMaterial* shadow = LoadMaterial("shadow", R"("Shadow_DX6" { "$basetexture" "grey" })");
    IMaterial* additive = LoadMaterial("glow", R"("Sprite" { "$basetexture" "glow" "$spriterendermode" "3" })");
    IMaterial* cutout = LoadMaterial("cutout", R"("Sprite" { "$basetexture" "cutout" "$spriterendermode" "0" })");

    // The frame times the texture: (200, 100, 50) × 128 / 255.
    Clear(200, 100, 50);
    DrawScreenQuad(shadow);
    d3d9layer::CImage frame = Present();
    EXPECT_TRUE(Near(Pixel(frame, 32, 32), {100, 50, 25}, 1)) << Pixel(frame, 32, 32)[0];

    // Source times its alpha added to the frame: 40 + (100, 50, 200) × 128 / 255.
    Clear(40, 40, 40);
    DrawScreenQuad(additive);
    frame = Present();
    EXPECT_TRUE(Near(Pixel(frame, 32, 32), {90, 65, 140}, 2)) << Pixel(frame, 32, 32)[0];

    // Texels below the alpha reference are not drawn.
    Clear(kBackground[0], kBackground[1], kBackground[2]);
    DrawScreenQuad(cutout);
    frame = Present();
    EXPECT_TRUE(Near(Pixel(frame, 16, 32), {0xF0, 0xF0, 0xF0}, 1));
    EXPECT_TRUE(IsBackground(Pixel(frame, 48, 32)));
}

}  // namespace
