// The material system's lightmap pages against a shader API with texture memory: sort ids and page numbers while the
// blocks are placed, white lightmaps, page sizes and textures, the colour conversions of plain, bumped and HDR
// updates, the alpha texture, sort info, release and restore, and the fatal cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fakes/default_gamma_table.h"
#include "fakes/fake_hardwareconfig.h"
#include "fakes/fake_shaderdriver.h"
#include "fakes/texture_memory_shaderapi.h"
#include "lightmap_texels.h"
#include "materialsystem.h"
#include "matsys_globals.h"
#include "stub_objects.h"

namespace {

// A material that keeps what the lightmap allocation stores in it.
class LightmapMaterial : public StubMaterial {
public:
    LightmapMaterial(const char* name, int references = 1, bool alphaLightmap = false)
        : StubMaterial(name), alphaLightmap(alphaLightmap) {
        refs = references;
    }
    bool alphaLightmap;
    int first = 0, last = 0;
    bool mark = false;
    void SetFirstLightmapPage(int page) override { first = page; }
    void SetLastLightmapPage(int page) override { last = page; }
    int GetFirstLightmapPage() override { return first; }
    int GetLastLightmapPage() override { return last; }
    void SetLightmapMark(bool on) override { mark = on; }
    bool GetLightmapMark() override { return mark; }
    bool GetFlags2Bit8() override { return alphaLightmap; }
};

// Independent of the code: the HDR encoding written out in double precision.
std::vector<int> ExpectedHdr(double r, double g, double b) {
    const double m = std::max({r, g, b, 1.0});
    const int e = std::max(static_cast<int>(m * 15.9375), 1);
    const double s = e * 16.0 / 255.0;
    auto channel = [s](double c) { return static_cast<int>(std::min(std::pow(c / s, 1 / 2.2) * 255, 255.0)); };
    return {channel(r), channel(g), channel(b), static_cast<int>(std::min(s * 15.9375, 255.0))};
}

bool Near(const std::vector<int>& got, const std::vector<int>& want) {
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::abs(got[i] - want[i]) > 1) return false;
    }
    return true;
}

class LightmapPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        MatSysGlobals() = MaterialSystemGlobals();
        MatSysGlobals().shaderAPI = &m_Api;
        MatSysGlobals().hardwareConfig = &m_Hardware;
        m_Hardware.maxTextureWidth = 2048;
        m_Hardware.maxTextureHeight = 2048;
        m_Hardware.maxTextureAspectRatio = 8;
        m_Hardware.getDXSupportLevel = 71;
        FillDefaultGammaTable();
    }
    void TearDown() override { MatSysGlobals() = MaterialSystemGlobals(); }

    // A material the dictionary owns.
    LightmapMaterial* Material(const char* name, int references = 1, bool alphaLightmap = false) {
        auto* m = new LightmapMaterial(name, references, alphaLightmap);
        m_System.AddMaterial(m);
        return m;
    }
    int Allocate(int w, int h, IMaterial* m, int* x = nullptr, int* y = nullptr) {
        int offset[2] = {-1, -1};
        const int sort = m_System.AllocateLightmap(w, h, offset, m);
        if (x) *x = offset[0];
        if (y) *y = offset[1];
        return sort;
    }
    // One material whose one block makes a 512 x 256 page.
    void OneFullPage() {
        IMaterial* a = Material("a");
        m_System.BeginLightmapAllocation();
        Allocate(512, 200, a);
        m_System.EndLightmapAllocation();
    }
    const TextureMemoryShaderAPI::Texture& Page(int id) { return m_Api.textures.at(id); }
    // Texel (x, y) of a page texture as red, green, blue, alpha.
    std::vector<int> Rgba(int id, int x, int y) {
        const uint8_t* t = Page(id).Texel(x, y);
        return {t[2], t[1], t[0], t[3]};  // held as BGRA8888
    }
    void UpdatePlain(int page, int w, int h, int x, int y, std::vector<float> samples) {
        int size[2] = {w, h};
        int offset[2] = {x, y};
        m_System.UpdateLightmap(page, size, offset, samples.data(), nullptr, nullptr, nullptr);
    }

    TextureMemoryShaderAPI m_Api;
    FakeHardwareConfig m_Hardware;
    CMaterialSystem m_System;
};

TEST_F(LightmapPagesTest, SortIdsFollowMaterialsAndPages) {
    IMaterial* a = Material("a");
    IMaterial* b = Material("b");
    IMaterial* c = Material("c");
    m_System.BeginLightmapAllocation();
    int x = 0, y = 0;
    EXPECT_EQ(Allocate(16, 16, a, &x, &y), 0);
    EXPECT_EQ(std::pair(x, y), std::pair(0, 0));
    EXPECT_EQ(Allocate(16, 16, a, &x, &y), 0);
    EXPECT_EQ(std::pair(x, y), std::pair(16, 0));
    // A new material on the same page starts a new sort group.
    EXPECT_EQ(Allocate(16, 16, b, &x, &y), 1);
    EXPECT_EQ(std::pair(x, y), std::pair(32, 0));
    EXPECT_EQ(a->GetFirstLightmapPage(), 0);
    EXPECT_EQ(b->GetFirstLightmapPage(), 0);
    EXPECT_EQ(b->GetLastLightmapPage(), 0);
    // Page 0 fills up: b goes on to page 1 with the next sort id.
    EXPECT_EQ(Allocate(512, 240, b, &x, &y), 2);
    EXPECT_EQ(std::pair(x, y), std::pair(0, 0));
    EXPECT_EQ(b->GetLastLightmapPage(), 1);
    EXPECT_EQ(Allocate(16, 8, b, &x, &y), 1);  // still room on page 0 while b is current
    EXPECT_EQ(std::pair(x, y), std::pair(48, 0));
    // A new material sees only the newest page, although page 0 has room.
    EXPECT_EQ(Allocate(16, 8, c, &x, &y), 3);
    EXPECT_EQ(std::pair(x, y), std::pair(0, 240));
    EXPECT_EQ(c->GetFirstLightmapPage(), 1);
    EXPECT_EQ(c->GetLastLightmapPage(), 1);
    EXPECT_EQ(m_System.GetLightmapSortCount(), 3);
    // A null material changes nothing.
    int offset[2] = {7, 7};
    EXPECT_EQ(m_System.AllocateLightmap(4, 4, offset, nullptr), 3);
    EXPECT_EQ(offset[0], 7);

    m_System.EndLightmapAllocation();
    EXPECT_EQ(m_System.GetLightmapSortCount(), 4);
    // Every page but the last is full size; the last has the packer's minimum size.
    int w = 0, h = 0;
    m_System.GetLightmapPageSize(0, &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(512, 256));
    m_System.GetLightmapPageSize(1, &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(512, 256));  // blocks reach row 248
    m_System.GetLightmapPageSize(-1, &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(1, 1));
    EXPECT_EQ(m_System.GetLightmapPageWidth(2), 1);
}

TEST_F(LightmapPagesTest, WhiteLightmapsRaiseTheCounterOncePerMaterial) {
    IMaterial* a = Material("a");
    IMaterial* w1 = Material("w1");
    IMaterial* w2 = Material("w2");
    m_System.BeginLightmapAllocation();
    EXPECT_EQ(m_System.AllocateWhiteLightmap(w1), 0);  // nothing before it
    EXPECT_EQ(m_System.AllocateWhiteLightmap(w1), 0);
    EXPECT_TRUE(w1->GetLightmapMark());
    EXPECT_EQ(m_System.AllocateWhiteLightmap(w2), 1);
    EXPECT_EQ(Allocate(8, 8, a), 0);
    EXPECT_EQ(m_System.AllocateWhiteLightmap(w1), 2);
    EXPECT_EQ(m_System.AllocateWhiteLightmap(nullptr), 2);
    m_System.EndLightmapAllocation();

    // Sort info: each material's pages, then the white-lightmap materials that are referenced.
    std::vector<MaterialSystemSortInfo> info(8, MaterialSystemSortInfo{nullptr, -5});
    m_System.GetSortInfo(info.data());
    EXPECT_EQ(info[0].material, a);
    EXPECT_EQ(info[0].lightmapPageID, 0);
    EXPECT_EQ(info[1].lightmapPageID, -1);
    EXPECT_EQ(info[2].lightmapPageID, -1);
    EXPECT_TRUE((info[1].material == w1 && info[2].material == w2) ||
                (info[1].material == w2 && info[2].material == w1));
    EXPECT_EQ(info[3].material, nullptr);  // nothing more written
}

TEST_F(LightmapPagesTest, BeginResetsEveryMaterialsPagesAndNumbersThem) {
    LightmapMaterial* a = Material("a");
    a->first = a->last = 3;
    a->mark = true;
    m_System.BeginLightmapAllocation();
    EXPECT_EQ(a->first, 9999);
    EXPECT_EQ(a->last, -9999);
    EXPECT_FALSE(a->mark);
    std::vector<MaterialSystemSortInfo> info(2, MaterialSystemSortInfo{nullptr, -5});
    m_System.GetSortInfo(info.data());
    EXPECT_EQ(info[0].material, nullptr);
}

TEST_F(LightmapPagesTest, OnePageIsSizedToWhatItHoldsAndFilledWhite) {
    IMaterial* a = Material("a");
    m_System.BeginLightmapAllocation();
    Allocate(100, 20, a);
    Allocate(300, 30, a);
    m_Api.ClearCalls();
    m_System.EndLightmapAllocation();
    int w = 0, h = 0;
    m_System.GetLightmapPageSize(0, &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(512, 64));  // 50 rows used
    EXPECT_EQ(m_Api.CallsNamed(
                  {"CreateTexture", "ModifyTexture", "TexMinFilter", "TexMagFilter", "TexSetPriority", "TexUnlock"}),
              (std::vector<std::string>{"CreateTexture(20000, 512, 64, 0, 1, 1, 4)", "ModifyTexture(20000)",
                                        "TexMinFilter(1)", "TexMagFilter(1)", "TexSetPriority(1)", "TexUnlock()"}));
    for (auto [x, y] : {std::pair(0, 0), std::pair(511, 63), std::pair(200, 40)}) {
        EXPECT_EQ(Rgba(20000, x, y), (std::vector<int>{255, 255, 255, 255}));
    }
    EXPECT_EQ(m_Api.textures.count(30000), 0u);  // no alpha texture below level 90
}

TEST_F(LightmapPagesTest, OldHardwareGets5551Pages) {
    m_Hardware.getDXSupportLevel = 60;
    IMaterial* a = Material("a");
    m_System.BeginLightmapAllocation();
    Allocate(8, 8, a);
    m_System.EndLightmapAllocation();
    EXPECT_EQ(Page(20000).format, IMAGE_FORMAT_BGRX5551);
    EXPECT_EQ(Page(20000).memory[0], 0xFF);
    EXPECT_EQ(Page(20000).memory[1], 0xFF);
}

TEST_F(LightmapPagesTest, AlphaTexturesOnlyForReferencedHdrAlphaMaterialsOnTheirPages) {
    m_Hardware.getDXSupportLevel = 90;
    m_Hardware.supportsHDR = true;
    IMaterial* plain = Material("plain", 1, false);
    IMaterial* unreferenced = Material("unreferenced", 0, true);
    IMaterial* alpha = Material("alpha", 1, true);
    m_System.BeginLightmapAllocation();
    // A material's pages run from the open page it started on to the last one it opened.
    Allocate(512, 200, alpha);  // pages 0 and 1
    Allocate(512, 200, alpha);
    Allocate(512, 200, unreferenced);  // pages 1 and 2
    Allocate(512, 200, plain);         // pages 2 and 3
    m_System.EndLightmapAllocation();
    ASSERT_EQ(m_Api.textures.count(30000), 1u);
    ASSERT_EQ(m_Api.textures.count(30001), 1u);
    EXPECT_EQ(m_Api.textures.count(30002), 0u);
    EXPECT_EQ(m_Api.textures.count(30003), 0u);
    EXPECT_EQ(Page(30001).format, IMAGE_FORMAT_A8);
    EXPECT_EQ(Page(30001).width, 512);
    EXPECT_EQ(Page(30001).height, 256);
    EXPECT_EQ(Page(30001).memory[0], 0);

    // HDR hardware: the page gets the HDR encoding, the alpha texture the sample's alpha.
    UpdatePlain(1, 2, 1, 10, 5, {2.0f, 0.5f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 2.0f});
    EXPECT_TRUE(Near(Rgba(20001, 10, 5), ExpectedHdr(2.0, 0.5, 0.0)));
    EXPECT_EQ(Page(30001).Texel(10, 5)[0], 64);
    EXPECT_EQ(Page(30001).Texel(11, 5)[0], 255);  // limited to 1
    EXPECT_EQ(Page(30001).Texel(12, 5)[0], 0);    // outside the block: as it was
    m_System.SetCurrentLightmapPage(1);
    m_Api.ClearCalls();
    m_System.BindBumpLightmap(1);
    EXPECT_EQ(m_Api.CallsNamed({"BindTexture"}), (std::vector<std::string>{"BindTexture(1, 30001)"}));
}

TEST_F(LightmapPagesTest, PlainUpdateThroughTheDisplayGamma) {
    OneFullPage();
    const float nan = std::nanf("");
    UpdatePlain(0, 3, 2, 4, 6,
                {2.0f,     0.5f, 0.0f, 1.0f, /**/ 1.0f, 1.0f, 1.0f, 1.0f,  /**/ 8.0f,  4.0f, -1.0f, 0.5f,
                 /**/ nan, 0.0f, 1.0f, nan,  /**/ 0.0f, 0.0f, 0.0f, -3.0f, /**/ 1e30f, 0.0f, 0.0f,  7.0f});
    EXPECT_EQ(Rgba(20000, 4, 6), (std::vector<int>{175, 93, 0, 255}));
    EXPECT_EQ(Rgba(20000, 5, 6), (std::vector<int>{128, 128, 128, 255}));
    // The plain update reads the table up to entry 4091 (light 3.995), so 8 and 4 both come out as 239; negative
    // light is none.
    EXPECT_EQ(Rgba(20000, 6, 6), (std::vector<int>{239, 239, 0, 128}));
    EXPECT_EQ(Rgba(20000, 4, 7), (std::vector<int>{0, 0, 128, 0}));  // NaN reads as 0
    EXPECT_EQ(Rgba(20000, 5, 7), (std::vector<int>{0, 0, 0, 0}));    // alpha limited to 0..1
    EXPECT_EQ(Rgba(20000, 6, 7), (std::vector<int>{239, 0, 0, 255}));
    EXPECT_EQ(Rgba(20000, 3, 6), (std::vector<int>{255, 255, 255, 255}));  // outside the block
    EXPECT_EQ(Rgba(20000, 7, 7), (std::vector<int>{255, 255, 255, 255}));
}

TEST_F(LightmapPagesTest, HdrEncoding) {
    struct Case {
        float r, g, b;
    } cases[] = {
        {2.0f, 0.5f, 0.0f}, {0.25f, 0.5f, 1.0f}, {10.0f, 3.0f, 0.01f}, {0.0f, 0.0f, 0.0f}, {15.0f, 1.0f, 0.5f}};
    for (const Case& c : cases) {
        const LightmapTexel t = LightmapTexelHDR(c.r, c.g, c.b);
        const std::vector<int> got{t.r, t.g, t.b, t.a};
        EXPECT_TRUE(Near(got, ExpectedHdr(c.r, c.g, c.b)))
            << c.r << " " << c.g << " " << c.b << " -> " << got[0] << " " << got[1] << " " << got[2] << " " << got[3];
    }
    // Up to full light the scale byte is 15 (e = 15); the largest scales saturate at 255.
    EXPECT_EQ(LightmapTexelHDR(0.5f, 0.5f, 0.5f).a, 15);
    EXPECT_EQ(LightmapTexelHDR(1000.0f, 0.0f, 0.0f).a, 255);
    // Negative and NaN light is none (pow of a negative is undefined).
    const LightmapTexel dark = LightmapTexelHDR(-4.0f, std::nanf(""), -0.0f);
    EXPECT_EQ(dark.r, 0);
    EXPECT_EQ(dark.g, 0);
    EXPECT_EQ(dark.b, 0);
}

TEST_F(LightmapPagesTest, BumpedUpdateWritesFourMapsSideBySide) {
    OneFullPage();
    // Two texels: white light with equal bump colours, and red light whose first bump direction carries it all.
    std::vector<float> light{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f};
    std::vector<float> b1{1, 1, 1, 0, 3, 0, 0, 0};
    std::vector<float> b2{1, 1, 1, 0, 0, 0, 0, 0};
    std::vector<float> b3{1, 1, 1, 0, 0, 0, 0, 0};
    int size[2] = {2, 1};
    int offset[2] = {8, 3};
    m_System.UpdateLightmap(0, size, offset, light.data(), b1.data(), b2.data(), b3.data());
    EXPECT_EQ(m_Api.CallsNamed({"TexLock"}).back().substr(0, 25), "TexLock(0, 0, 8, 3, 8, 1,");
    // k = 0.5 / (3 x 0.57735026): each bump texel 74, the standard grey-of-white of the bump pages.
    EXPECT_EQ(Rgba(20000, 8, 3), (std::vector<int>{128, 128, 128, 255}));
    EXPECT_EQ(Rgba(20000, 10, 3), (std::vector<int>{74, 74, 74, 255}));
    EXPECT_EQ(Rgba(20000, 12, 3), (std::vector<int>{74, 74, 74, 255}));
    EXPECT_EQ(Rgba(20000, 14, 3), (std::vector<int>{74, 74, 74, 255}));
    // Red: k = 0.5 / (3 x 0.57735026) on red, 0 on the channels whose average is 0.
    EXPECT_EQ(Rgba(20000, 9, 3), (std::vector<int>{128, 0, 0, 128}));
    EXPECT_EQ(Rgba(20000, 11, 3), (std::vector<int>{221, 0, 0, 128}));
    EXPECT_EQ(Rgba(20000, 13, 3), (std::vector<int>{0, 0, 0, 128}));
    EXPECT_EQ(Rgba(20000, 15, 3), (std::vector<int>{0, 0, 0, 128}));
    EXPECT_EQ(Rgba(20000, 16, 3), (std::vector<int>{255, 255, 255, 255}));

    // HDR: k = c / ((b1 + b2 + b3) / 3), each map HDR-encoded.
    m_Hardware.supportsHDR = true;
    m_System.UpdateLightmap(0, size, offset, light.data(), b1.data(), b2.data(), b3.data());
    EXPECT_TRUE(Near(Rgba(20000, 8, 3), ExpectedHdr(1, 1, 1)));
    EXPECT_TRUE(Near(Rgba(20000, 10, 3), ExpectedHdr(1, 1, 1)));
    EXPECT_TRUE(Near(Rgba(20000, 11, 3), ExpectedHdr(3, 0, 0)));
    EXPECT_TRUE(Near(Rgba(20000, 13, 3), ExpectedHdr(0, 0, 0)));
}

TEST_F(LightmapPagesTest, AnUpdateOutsideThePageWritesNothing) {
    OneFullPage();
    const std::vector<uint8_t> before = Page(20000).memory;
    std::vector<float> samples(4 * 8 * 4, 0.0f);
    int size[2] = {8, 4};
    for (auto [x, y] : {std::pair(508, 0), std::pair(0, 254), std::pair(-1, 0)}) {
        int offset[2] = {x, y};
        m_System.UpdateLightmap(0, size, offset, samples.data(), nullptr, nullptr, nullptr);
    }
    // Bumped, the block is four times as wide: 8 x 4 at column 490 would end at 522.
    int offset[2] = {490, 0};
    m_System.UpdateLightmap(0, size, offset, samples.data(), samples.data(), samples.data(), samples.data());
    EXPECT_EQ(Page(20000).memory, before);
}

TEST_F(LightmapPagesTest, ReleaseRestoreAndTheNextAllocation) {
    IMaterial* a = Material("a");
    m_System.BeginLightmapAllocation();
    Allocate(512, 200, a);
    Allocate(512, 200, a);
    m_System.EndLightmapAllocation();
    UpdatePlain(1, 1, 1, 0, 0, {0.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_EQ(Rgba(20001, 0, 0), (std::vector<int>{0, 0, 0, 255}));
    m_System.FlushLightmapUpdates();  // no page keeps a copy: nothing to upload
    EXPECT_EQ(m_Api.CountOf("TexImage2D"), 0u);

    // A device reset: the page textures are deleted and come back white.
    m_Api.ClearCalls();
    m_System.ReleaseDeviceObjects();
    EXPECT_EQ(m_Api.CallsNamed({"DeleteTexture"}),
              (std::vector<std::string>{"DeleteTexture(20000)", "DeleteTexture(20001)"}));
    m_System.RestoreDeviceObjects();
    EXPECT_EQ(Rgba(20001, 0, 0), (std::vector<int>{255, 255, 255, 255}));

    // The next allocation releases both textures of every page.
    m_Api.ClearCalls();
    m_System.BeginLightmapAllocation();
    EXPECT_EQ(m_Api.CallsNamed({"DeleteTexture"}),
              (std::vector<std::string>{"DeleteTexture(20000)", "DeleteTexture(30000)", "DeleteTexture(20001)",
                                        "DeleteTexture(30001)"}));
    EXPECT_EQ(m_System.GetLightmapPageWidth(0), 1);
    m_System.BindLightmap(0);  // no pages: white
    EXPECT_EQ(m_Api.CallsNamed({"BindTexture"}).back(), "BindTexture(0, 19999)");
}

using LightmapPagesDeathTest = LightmapPagesTest;

TEST_F(LightmapPagesDeathTest, ABlockLargerThanAPageEndsTheProcess) {
    IMaterial* a = Material("a");
    m_System.BeginLightmapAllocation();
    EXPECT_EXIT(Allocate(513, 10, a), ::testing::ExitedWithCode(1),
                "lightmap \\(513x10\\) too big to fit in page \\(512x256\\)");
}

TEST_F(LightmapPagesDeathTest, AnUpdateOfAPageOutOfRangeEndsTheProcess) {
    IMaterial* a = Material("a");
    m_System.BeginLightmapAllocation();
    Allocate(8, 8, a);
    m_System.EndLightmapAllocation();
    EXPECT_EXIT(UpdatePlain(1, 1, 1, 0, 0, {1, 1, 1, 1}), ::testing::ExitedWithCode(1),
                "UpdateLightmap lightmapPageID=1 out of range");
    EXPECT_EXIT(UpdatePlain(-1, 1, 1, 0, 0, {1, 1, 1, 1}), ::testing::ExitedWithCode(1),
                "lightmapPageID=-1 out of range");
}

}  // namespace
