// A whole frame through the material system on the layer's OpenGL backend: the material system object with its
// texture manager and shader library on the real shader API, materials read from ".vmt" files, a base texture read
// from a ".vtf" file, a lightmap page filled with a gradient, and a textured, lightmapped quad drawn through the
// dynamic mesh. Under the shader-model-2 profile the frame is then bloomed (the frame downsampled into the small
// buffer, and the game's "Bloom" material drawing the frame plus the blur back over the screen); under the default
// profile it is shown as drawn. Each frame is compared with its golden PNG (ORIBANE_UPDATE_GOLDENS=1 rewrites them
// into the source tree, to be looked at before they are committed) and checked on what can be worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/shaderapi_parts.h"
#include "materialshader.h"
#include "materialsystem.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/imesh.h"
#include "materialsystem/itexture.h"
#include "materialsystem/rendertargets.h"
#include "matsys_globals.h"
#include "picture/png_image.h"
#include "shaderapi/ishaderapi.h"
#include "shaderapi/ishadershadow.h"
#include "shaderapi_fixture.h"
#include "state/shadowstate_dx8.h"
#include "vtf_fixture.h"

// Mesa's llvmpipe and LLVM keep allocations until the process ends; only theirs are not reported as leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libLLVM\nleak:libgallium\nleak:swrast_dri\nleak:libEGL_mesa\nleak:libglapi\nleak:libdrm\n"
           "leak:dri2_\nleak:llvmpipe\nleak:lp_\n";
}

namespace {

// The test's own lightmapped shader (no built-in shader binds a lightmap): the base texture on stage 0, the current
// lightmap page on stage 1 reading the second set of texture coordinates, modulated at twice its value (the pages
// hold light at half scale, for overbright).
CShaderParamList& LightmappedParams() {
    static CShaderParamList list;
    return list;
}

class CTestLightmappedShader final : public CMaterialShader {
public:
    CTestLightmappedShader() : CMaterialShader(LightmappedParams()) {}
    const char* GetName() override { return "Test_Lightmapped"; }

protected:
    void OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) override { LoadTexture(BASETEXTURE); }
    void OnDrawElements(IMaterialVariable**, IShadowState* shadow, IShaderAPI* dynamic) override {
        if (shadow) {
            shadow->EnableTexture(0, true);
            shadow->EnableTexture(1, true);
            shadow->SetStageScale(1, 2.0f);
            shadow->DrawFlags(VERTEX_POSITION | 0x10u | (0x100u << 1));
        } else if (dynamic) {
            BindTexture(0, BASETEXTURE, FRAME);
            dynamic->BindLightmap(1);
            SetModulationDynamicState();
        }
        Draw();
    }
};

CTestLightmappedShader g_TestLightmapped;

// The bloom pass reads the whole 512 × 512 frame-buffer copy, so the frame is that size.
constexpr int kSize = 512;
constexpr std::array<int, 3> kBackground = {0x20, 0x28, 0x30};
// The quad's corners on the screen, in pixels (its clip-space corners are ±0.5).
constexpr int kQuadLeft = kSize / 4;
constexpr int kQuadRight = kSize * 3 / 4;
// The lightmap: kLightmapWidth samples from full light on the left to almost none on the right.
constexpr int kLightmapWidth = 16;
constexpr int kLightmapHeight = 4;

std::filesystem::path GoldenPath(const char* profile) {
    return std::filesystem::path(ORIBANE_SOURCE_DIR) /
           ("render/materialsystem/tests/golden/frame_lightmapped_" + std::string(profile) + ".png");
}

class FramePictureTest : public CShaderAPITest {
protected:
    void SetUp() override {
        d3d9layer::SetDrawingBackend(true);
        CShaderAPITest::SetUp();
        MatSysGlobals() = MaterialSystemGlobals();
        m_Game = m_Folder / "game";
        std::filesystem::create_directories(m_Game / "materials" / "dev");
        std::filesystem::create_directories(m_Game / "materials" / "frame");
        ASSERT_TRUE(FileSystem().AddSearchPath(m_Game.string().c_str(), "GAME", PATH_ADD_TO_TAIL));
        m_pAPI->ConnectParts(LibraryShaderAPIParts());
        SetMaterialSystemShaderAPI(m_pAPI.get(), m_pAPI.get(), &GetShadowStateDX8());
    }

    void TearDown() override {
        if (m_Started) {
            System().BeginLightmapAllocation();
            System().Shutdown();
        }
        SetMaterialSystemShaderAPI(nullptr, nullptr);
        MatSysGlobals() = MaterialSystemGlobals();
        FileSystem().RemoveSearchPath(nullptr, "GAME");
        CShaderAPITest::TearDown();
        d3d9layer::SetDrawingBackend(false);
    }

    static CMaterialSystem& System() { return MaterialSystemObject(); }

    // Starts the material system on a profile and makes a windowed device of the frame's size. Shader model 2
    // hardware is raised to level 90 by its "dxsupport.cfg" record (the level the bloom shader needs).
    void Start(const char* profile) {
        UseProfile(profile, [](d3d9layer::CapabilityProfile&) {});
        if (std::string(profile) == "sm20") {
            WriteFile("dxsupport.cfg", R"("dxsupport" { "sm20" { "VendorID" "1af4" "MinDeviceID" "0x20"
                "MaxDeviceID" "0x20" "DXLevel" "90" } })");
        }
        d3d9layer::SetWindowClientSize(m_Window, kSize, kSize);
        ASSERT_EQ(System().Init(), 1);
        m_Started = true;
        const ShaderDisplayMode mode = Mode(kSize, kSize);
        ASSERT_TRUE(System().SetMode(m_Window, &mode, SHADER_MODE_WINDOWED, 0));
    }

    void WriteGameFile(const std::string& name, const std::string& text) {
        std::ofstream(m_Game / name, std::ios::binary) << text;
    }

    // "materials/<name>.vtf": a 4 × 4 BGR888 checker of a warm and a cool colour, one level.
    void WriteCheckerTexture(const char* name) {
        vtftest::Header h;
        h.format = IMAGE_FORMAT_BGR888;
        h.mipCount = 1;
        std::vector<uint8_t> file = vtftest::Bytes(h);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const bool warm = (x + y) % 2 == 0;
                const std::array<uint8_t, 3> bgr = warm ? std::array<uint8_t, 3>{0x40, 0xC8, 0xF0}
                                                        : std::array<uint8_t, 3>{0xE8, 0xB0, 0x70};
                file.insert(file.end(), bgr.begin(), bgr.end());
            }
        }
        std::ofstream(m_Game / "materials" / (std::string(name) + ".vtf"), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }

    // A material of the game folder, precached (its shader bound and its render states built).
    IMaterial* FindMaterial(const char* name) {
        bool found = false;
        IMaterial* material = System().FindMaterial(name, &found, true);
        EXPECT_TRUE(found) << name;
        material->Precache();
        return material;
    }

    // Allocates the material's lightmap and fills it with light falling from 1 on the left to 0.05 on the right;
    // gives the lightmap's texture-coordinate rectangle on its page (texel centres of the first and last samples).
    std::array<float, 4> MakeLightmap(IMaterial* material) {
        System().BeginLightmapAllocation();
        int offset[2] = {0, 0};
        System().AllocateLightmap(kLightmapWidth, kLightmapHeight, offset, material);
        System().EndLightmapAllocation();
        std::vector<float> samples;
        for (int y = 0; y < kLightmapHeight; ++y) {
            for (int x = 0; x < kLightmapWidth; ++x) {
                const float light = 1.0f - 0.95f * static_cast<float>(x) / (kLightmapWidth - 1);
                samples.insert(samples.end(), {light, light, light, 1.0f});
            }
        }
        int size[2] = {kLightmapWidth, kLightmapHeight};
        const int page = material->GetFirstLightmapPage();
        System().UpdateLightmap(page, size, offset, samples.data(), nullptr, nullptr, nullptr);
        System().SetCurrentLightmapPage(page);
        const float w = static_cast<float>(System().GetLightmapPageWidth(page));
        const float h = static_cast<float>(System().GetLightmapPageHeight(page));
        return {(offset[0] + 0.5f) / w, (offset[1] + 0.5f) / h, (offset[0] + kLightmapWidth - 0.5f) / w,
                (offset[1] + kLightmapHeight - 0.5f) / h};
    }

    // Identity model, view and projection: positions are clip-space coordinates.
    void FlatCamera() {
        for (int mode : {0, 1, 10}) {
            System().MatrixMode(mode);
            System().LoadIdentity();
        }
    }

    // The quad over the middle half of the screen: the base texture repeated twice each way, the lightmap across.
    void DrawLightmappedQuad(IMaterial* material, const std::array<float, 4>& lightmap) {
        System().Bind(material);
        IRenderMesh* mesh = System().GetDynamicMesh(true, nullptr, nullptr, nullptr);
        ASSERT_NE(mesh, nullptr);
        CMeshBuilder builder;
        builder.Begin(mesh, MATERIAL_TRIANGLES, 4, 6);
        const float corners[4][4] = {{-0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 1, 0}, {0.5f, -0.5f, 1, 1}, {-0.5f, -0.5f, 0, 1}};
        for (const float* c : corners) {
            builder.Position3f(c[0], c[1], 0.5f);
            builder.TexCoord2f(0, 2 * c[2], 2 * c[3]);
            builder.TexCoord2f(1, c[2] ? lightmap[2] : lightmap[0], c[3] ? lightmap[3] : lightmap[1]);
            builder.NextVertex();
        }
        for (unsigned short i : {0, 1, 2, 0, 2, 3}) {
            builder.Index(static_cast<unsigned short>(builder.firstVertex + i));
        }
        builder.End();
        mesh->Draw();
    }

    // The frame of the profile: cleared, the quad, and under bloom the bloom pass and its composite.
    d3d9layer::CImage DrawFrame(bool bloom) {
        WriteCheckerTexture("frame/checker");
        WriteGameFile("materials/frame/lit.vmt", R"("Test_Lightmapped" { "$basetexture" "frame/checker" })");
        WriteGameFile("materials/dev/downsample.vmt", R"("Downsample" { "$fbtexture" "_rt_FullFrameFB" })");
        WriteGameFile("materials/frame/bloom.vmt",
                      R"("Bloom" { "$fbtexture" "_rt_FullFrameFB" "$blurtexture" "_rt_SmallHDR0" })");
        IMaterial* lit = FindMaterial("frame/lit");
        EXPECT_STREQ(lit->GetShader()->GetName(), "Test_Lightmapped");
        const std::array<float, 4> lightmap = MakeLightmap(lit);

        System().ClearColor3ub(kBackground[0], kBackground[1], kBackground[2]);
        System().ClearBuffers(true, true);
        FlatCamera();
        DrawLightmappedQuad(lit, lightmap);
        if (bloom) {
            IMaterial* composite = FindMaterial("frame/bloom");
            EXPECT_STREQ(composite->GetShader()->GetName(), "Bloom");
            DoScreenSpaceBloom();
            // What the game does with the blur: the frame plus the blur over the whole screen.
            System().DrawScreenSpaceQuad(composite);
        }
        System().SwapBuffers();
        const d3d9layer::WindowImage& w = d3d9layer::GetWindowImage(m_Window);
        return d3d9layer::CImage{w.width, w.height, w.pixels};
    }

    static std::array<int, 3> Pixel(const d3d9layer::CImage& image, int x, int y) {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4;
        return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
    }
    static int Sum(const std::array<int, 3>& p) { return p[0] + p[1] + p[2]; }

    static void ExpectNear(const std::array<int, 3>& p, const std::array<int, 3>& expected, int tolerance,
                           const std::string& where) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(p[c], expected[c], tolerance) << where << " channel " << c;
        }
    }

    // The mean brightness of a column of the quad (its middle half, so whole checker cells are averaged alike).
    static double ColumnBrightness(const d3d9layer::CImage& image, int x) {
        double sum = 0;
        for (int y = kQuadLeft + 16; y < kQuadRight - 16; ++y) {
            sum += Sum(Pixel(image, x, y));
        }
        return sum / (kQuadRight - kQuadLeft - 32);
    }

    // The frame of the profile, with or without bloom, compared with its golden.
    d3d9layer::CImage FrameAgainstGolden(const char* profile, bool bloom) {
        Start(profile);
        if (HasFatalFailure()) {
            return {};
        }
        const d3d9layer::CImage frame = DrawFrame(bloom);
        const std::string golden = GoldenPath(profile).string();
        std::string error;
        if (std::getenv("ORIBANE_UPDATE_GOLDENS")) {
            EXPECT_TRUE(d3d9layer::WritePNG(golden, frame, &error)) << error;
        }
        d3d9layer::CImage expected;
        EXPECT_TRUE(d3d9layer::ReadPNG(golden, expected, &error)) << error;
        const d3d9layer::CImageDifference difference = d3d9layer::CompareImages(frame, expected, 2);
        EXPECT_TRUE(difference.sameSize);
        EXPECT_LE(difference.differing, 64) << "largest channel difference " << difference.largest;
        return frame;
    }

    std::filesystem::path m_Game;
    bool m_Started = false;
};

TEST_F(FramePictureTest, LightmappedQuadWithoutBloomUnderTheDefaultProfile) {
    const d3d9layer::CImage frame = FrameAgainstGolden("dx7", false);
    ASSERT_EQ(frame.width, kSize);
    ASSERT_EQ(frame.height, kSize);

    // The clear colour outside the quad.
    for (auto [x, y] : {std::pair(0, 0), std::pair(kSize - 1, kSize - 1), std::pair(kQuadLeft - 4, kSize / 2),
                        std::pair(kQuadRight + 4, kSize / 2), std::pair(kSize / 2, kQuadLeft - 4)}) {
        ExpectNear(Pixel(frame, x, y), kBackground, 0, std::to_string(x) + ", " + std::to_string(y));
    }
    // The lightmap darkens the texture from the left edge to the right one, column by column.
    const double left = ColumnBrightness(frame, kQuadLeft + 8);
    double previous = left;
    EXPECT_GT(left, 400);
    for (int x = kQuadLeft + 40; x < kQuadRight - 8; x += 32) {
        const double now = ColumnBrightness(frame, x);
        EXPECT_LT(now, previous) << "column " << x;
        previous = now;
    }
    EXPECT_LT(previous, left / 2);
    // Fully lit, a warm texel shows at its own colour (light 1 is stored at half scale and modulated back by two).
    ExpectNear(Pixel(frame, kQuadLeft + 16, kQuadLeft + 16), {0xF0, 0xC8, 0x40}, 24, "lit warm texel");
}

TEST_F(FramePictureTest, LightmappedQuadWithBloomUnderShaderModel2) {
    const d3d9layer::CImage frame = FrameAgainstGolden("sm20", true);
    ASSERT_EQ(frame.width, kSize);
    ASSERT_EQ(frame.height, kSize);

    // The bloom passes gave the render target and the viewport back.
    EXPECT_EQ(System().GetRenderTarget(), nullptr);
    int x0 = -1, y0 = -1, w = 0, h = 0;
    System().GetViewport(&x0, &y0, &w, &h);
    EXPECT_EQ((std::array<int, 4>{x0, y0, w, h}), (std::array<int, 4>{0, 0, kSize, kSize}));

    // Far from the quad the blur of the clear colour is the clear colour, and the frame plus the blur twice it.
    const std::array<int, 3> doubled = {2 * kBackground[0], 2 * kBackground[1], 2 * kBackground[2]};
    for (auto [x, y] : {std::pair(8, 8), std::pair(kSize - 8, kSize - 8), std::pair(kSize / 2, 16)}) {
        ExpectNear(Pixel(frame, x, y), doubled, 2, std::to_string(x) + ", " + std::to_string(y));
    }
    // The blur spills the bright left edge over the background beside it (clear colour without bloom, twice it far
    // away), and the dark right edge hardly at all.
    const int brightSide = Sum(Pixel(frame, kQuadLeft - 2, kSize / 2));
    const int darkSide = Sum(Pixel(frame, kQuadRight + 1, kSize / 2));
    EXPECT_GT(brightSide, Sum(doubled) + 60);
    EXPECT_GT(brightSide, darkSide + 60);
    // Still darker to the right inside the quad.
    EXPECT_GT(ColumnBrightness(frame, kQuadLeft + 8), ColumnBrightness(frame, kQuadRight - 8));
}

}  // namespace
