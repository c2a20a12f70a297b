// Vesk instances and their resource unit, through a real resource manager on a temporary folder mounted as
// "RES_ANIM_PATH": which triangles a tick's visible rectangle selects, one ripple per shared vertex per tick, the flow
// of the texture scroll, what is drawn through a recording stand-in of the studio engine, references held by copies,
// and no allocation per tick once warm.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../../platform/tests/temp_folder.h"
#include "engine/irect.h"
#include "engine/resourcemgr.h"
#include "fakes/allocation_hook.h"
#include "fakes/fake_materialsystem.h"
#include "fakes/studio_started.h"
#include "library_load.h"
#include "studioengine.h"
#include "models/vesk_carton.h"
#include "veskunit.h"

namespace {

// A 2-D mesh near the screen origin, rows 10 … 49: triangles 0 (vertices 0, 2, 1) and 1 (1, 2, 3) cover rows 10 … 39
// from x 10 to 49 and share vertices 1 and 2; triangle 2 (1, 3, 4) has one pixel at x 60 on rows 40 … 49, so the
// model's nMinX is 10 and nMaxX 60. Base texture coordinates (32 i, 128).
std::string Ladder() {
    std::string text = "5,3,10,40,70;\n";
    const int xy[5][2] = {{10, 10}, {50, 10}, {10, 40}, {50, 40}, {60, 45}};
    for (int i = 0; i < 5; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%d;%d.000000,%d.000000;0.000000,0.000000;%f,0.500000;\n", i, xy[i][0],
                      xy[i][1], i / 8.0);
        text += line;
    }
    text += "3;0,1,2;\n3;1,3,2;\n3;1,4,3;\n";  // first, third, second
    for (int r = 0; r < 40; ++r) {
        text += std::to_string(r) + (r < 30 ? ",2;10,29,0;30,49,1;\n" : ",1;60,60,2;\n");
    }
    return text;
}

// Records what the vesk drawing hands to the studio engine; the rest is the library's engine.
class CRecordingEngine : public CStudioEngine {
public:
    struct Draw {
        std::vector<float> positions, texcoords;
        int count;
        IMaterial* material;
    };
    void DrawTexturedTriangles2D(const float* positions, const float* texcoords, int count,
                                 IMaterial* material) override {
        ++calls;
        if (!keep) return;
        draws.push_back({std::vector<float>(positions, positions + 9 * count),
                         std::vector<float>(texcoords, texcoords + 9 * count), count, material});
    }
    void DrawTriangle2D(const float* a, const float* b, const float* c, int r, int g, int bl) override {
        ++calls;
        if (!keep) return;
        outlines.push_back({a[0], a[1], b[0], b[1], c[0], c[1], float(r), float(g), float(bl)});
    }
    std::vector<Draw> draws;
    std::vector<std::vector<float>> outlines;
    bool keep = true;  // false: the calls are only counted
    int calls = 0;
};

class VeskCartonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartStudioOnFolder(m_Tree.Path(), "RES_ANIM_PATH"));
        m_Services.ms.AddMaterialFile("vesk/water");
        WriteModel("fx", 10);
        WriteModel("still", 0);
        ASSERT_EQ(m_Mgr.Build("RES_ANIM_PATH", 1u << 20), 1);
        m_Engine.SetDrawRect(IRect(4, 2, 800, 600));
        CVesk_Carton::SetStudioEngineForTesting(&m_Engine);
    }
    void TearDown() override {
        CVesk_Carton::SetStudioEngineForTesting(nullptr);
        m_Mgr.Release();
        TheStudioEngine().Shutdown();
        FileSystem().Shutdown();
    }
    void Write(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(m_Tree.Path() + "/" + name).parent_path());
        std::ofstream(m_Tree.Path() + "/" + name, std::ios::binary) << bytes;
    }
    // "<name>.abi" (UTF-16LE with its byte-order mark) over the ladder "<name>/grid.lad".
    void WriteModel(const std::string& name, int bandStep) {
        const std::string xml = "<AnimData Name=\"" + name + "\"><TgaData><T Name=\"vesk/water\"/></TgaData>" +
                                "<MeshData><M Name=\"grid.lad\" RawData=\"none.x\" BandStep=\"" +
                                std::to_string(bandStep) + "\"/></MeshData></AnimData>";
        std::string bytes = "\xFF\xFE";
        for (char c : xml) {
            bytes.push_back(c);
            bytes.push_back('\0');
        }
        Write(name + ".abi", bytes);
        Write(name + "/grid.lad", Ladder());
    }
    // A carton of the model, ready to tick.
    void Start(CVesk_Carton& carton, const char* abi, float flowSpeed) {
        ASSERT_EQ(carton.Init(), 1);
        ASSERT_EQ(carton.BuildAbiData(abi, &m_Mgr), 1);
        ASSERT_EQ(carton.GetAbiData(), 1);
        ASSERT_NE(carton.GetAbi(), nullptr);
        carton.init_drawmodel(flowSpeed);
    }
    // The triangles the last tick drew, from the first corner of each drawn triangle.
    std::vector<int> Drawn(CVesk_Carton& carton) {
        m_Engine.draws.clear();
        carton.draw_vesk_triangle();
        std::vector<int> out;
        if (m_Engine.draws.empty()) return out;
        const s_veskmodelheader& h = carton.GetHeader();
        const auto& d = m_Engine.draws[0];
        // A triangle is known by the x of its three corners (the draw rect's corner is at (4, 2)).
        for (int t = 0; t < d.count; ++t) {
            for (int k = 0; k < h.nTriangleCount; ++k) {
                bool same = true;
                for (int c = 0; c < 3; ++c) same &= d.positions[size_t(t) * 9 + size_t(c) * 3] == h.pTriangles[k].pVertex[c]->fX - 4;
                if (same) out.push_back(k);
            }
        }
        return out;
    }
    int RefCount(const char* name) {
        ResourceUnit* unit = m_Mgr.GetResourceUnit(name, MirrolanResTypes().vesk);
        return unit != nullptr ? unit->m_nRefCount : -1;
    }

    FakeStudioServices m_Services;
    TempFolder m_Tree;
    CResourceMgr m_Mgr;
    CRecordingEngine m_Engine;
};

TEST_F(VeskCartonTest, TheUnitLoadsTheModelAndEveryHolderKeepsItsOwnReference) {
    CVesk_Carton carton;
    Start(carton, "fx.abi", 0);
    ResourceUnit* unit = m_Mgr.GetResourceUnit("fx.abi", MirrolanResTypes().vesk);
    ASSERT_NE(unit, nullptr);
    EXPECT_STREQ(unit->GetClass()->m_pName, "VeskABIUnit");
    EXPECT_EQ(unit->GetClass()->m_pBaseClass, &ResourceUnit::classResourceUnit);
    const CVeskAbi* abi = carton.GetAbi();
    EXPECT_STREQ(abi->GetAbiName(), "fx");
    EXPECT_NE(abi->GetMaterial(), nullptr);
    EXPECT_EQ(carton.GetHeader().nVertexCount, 5);
    EXPECT_EQ(carton.GetHeader().nMinX, 10);
    EXPECT_EQ(carton.GetHeader().nMaxX, 60);
    EXPECT_NE(carton.GetHeader().pFrameHolder, nullptr);
    EXPECT_EQ(RefCount("fx.abi"), 1);
    {
        CVesk_Carton copy(carton);
        CVesk_Carton assigned;
        assigned = carton;
        EXPECT_EQ(RefCount("fx.abi"), 3);
        EXPECT_NE(copy.GetHeader().pFrameHolder, carton.GetHeader().pFrameHolder);  // its own frame counter
        copy.ReleaseAbiData();
        copy.ReleaseAbiData();  // a second release gives nothing back
        EXPECT_EQ(RefCount("fx.abi"), 2);
        assigned.ReleaseAbiData();
    }
    carton.ReleaseAbiData();
    EXPECT_EQ(RefCount("fx.abi"), 0);
    EXPECT_EQ(carton.GetAbi(), nullptr);

    // The unit's data goes with Release and comes back on the next use.
    m_Mgr.RemoveAllNoUseByRef(0);
    EXPECT_EQ(unit->m_pData, nullptr);
    EXPECT_NE(m_Mgr.GetData("fx.abi", MirrolanResTypes().vesk), nullptr);

    EXPECT_EQ(CreateVeskABIUnit(nullptr, "RES_ANIM_PATH"), nullptr);
    // A name that does not fit the instance is refused, not cut.
    CVesk_Carton longName;
    longName.Init();
    EXPECT_EQ(longName.BuildAbiData(std::string(100, 'a').c_str(), &m_Mgr), 0);
    EXPECT_STREQ(longName.GetAbiName(), "");
}

// Each tick updates the triangles whose rows lie in its rectangle and whose spans reach into it; drawing sends those
// of the last tick, relative to the draw rect, with the model's material.
TEST_F(VeskCartonTest, TheVisibleRectangleSelectsTheTrianglesDrawn) {
    CVesk_Carton carton;
    Start(carton, "fx.abi", 0);
    const struct {
        int x, y, viewW, viewH;
        std::vector<int> drawn;
        const char* what;
    } cases[] = {
        {1, 10, 800, 600, {0, 1, 2}, "the whole model"},
        {0, 10, 100, 600, {0, 1}, "as wide as nMaxX (60), not the view's 100: x 60 is outside"},
        {1, 10, 100, 600, {0, 1, 2}, "one further right, x 60 is inside"},
        {1, 10, 50, 600, {0, 1}, "a narrower view"},
        {-100, 10, 800, 600, {}, "left of nMinX"},
        {61, 10, 800, 600, {}, "right of nMaxX"},
        {1, 40, 800, 600, {2}, "the lower rows only"},
        {1, 0, 800, 20, {0, 1}, "the upper rows only"},
        {1, 51, 800, 600, {}, "below the rows"},
    };
    for (const auto& c : cases) {
        IRect view(0, 0, c.viewW, c.viewH);
        const int frame = carton.GetFrame();
        carton.Vesk_Logic(c.x, c.y, &view);
        EXPECT_EQ(carton.GetFrame(), frame + 1);
        EXPECT_EQ(Drawn(carton), c.drawn) << c.what;
        if (!c.drawn.empty()) {
            EXPECT_EQ(m_Engine.draws[0].material, carton.GetAbi()->GetMaterial());
            EXPECT_EQ(m_Engine.draws[0].positions[2], 0.0f);
        } else {
            EXPECT_TRUE(m_Engine.draws.empty()) << c.what;
        }
    }

    // The outlines: the same triangles, blue.
    IRect view(0, 0, 800, 600);
    carton.Vesk_Logic(0, 10, &view);
    carton.draw_vesk_sector(0, 0, nullptr);
    ASSERT_EQ(m_Engine.outlines.size(), 2u);
    EXPECT_EQ(m_Engine.outlines[0], (std::vector<float>{6, 8, 6, 38, 46, 8, 0, 0, 255}));
}

// Vertices 1 and 2 belong to both visible triangles: each vertex advances its phases once per tick, by the band step
// 10 × 0.3 degrees, and its texture coordinates follow the cosines of the phases before the step.
TEST_F(VeskCartonTest, ASharedVertexRipplesOncePerTick) {
    CVesk_Carton carton;
    Start(carton, "fx.abi", 0);
    VeskVertex* v = carton.GetAbi()->GetVeskModelHeaderCreate()->pVertices;
    v[3].fPhaseX = 359.0f;  // wraps past 360
    float before[5][2];
    for (int i = 0; i < 5; ++i) {
        before[i][0] = v[i].fPhaseX;
        before[i][1] = v[i].fPhaseY;
    }
    IRect view(0, 0, 800, 600);
    carton.Vesk_Logic(0, 10, &view);  // triangles 0 and 1
    const double toRadians = 3.14159265358979 / 180.0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[i].fPhaseX, std::fmod(before[i][0] + 3.0f, 360.0f)) << i;
        EXPECT_FLOAT_EQ(v[i].fPhaseY, std::fmod(before[i][1] + 3.0f, 360.0f)) << i;
        EXPECT_NEAR(v[i].fU, 5.0 * std::cos(before[i][0] * toRadians) + 32.0 * i, 1e-4) << i;
        EXPECT_NEAR(v[i].fV, 6.0 * std::cos(before[i][1] * toRadians) + 128.0, 1e-4) << i;
    }
    EXPECT_FLOAT_EQ(v[3].fPhaseX, 2.0f);
    EXPECT_EQ(v[4].fPhaseX, before[4][0]);  // only in triangle 2, which was not visible
    EXPECT_EQ(v[4].fU, 128.0f);

    carton.Vesk_Logic(0, 10, &view);
    EXPECT_FLOAT_EQ(v[1].fPhaseX, std::fmod(before[1][0] + 6.0f, 360.0f));
}

// With flow speed 2 the scroll grows by 2 per tick and every drawn u by 2/256 (band step 0: the phases stay).
TEST_F(VeskCartonTest, TheFlowSpeedScrollsTheTexture) {
    CVesk_Carton carton;
    Start(carton, "still.abi", 2.0f);
    IRect view(0, 0, 800, 600);
    std::vector<float> previous;
    for (int tick = 1; tick <= 3; ++tick) {
        carton.Vesk_Logic(1, 10, &view);
        EXPECT_FLOAT_EQ(carton.GetHeader().fUOffset, 2.0f * tick);
        EXPECT_EQ(carton.GetHeader().fVOffset, 0.0f);
        ASSERT_EQ(Drawn(carton).size(), 3u);
        const std::vector<float>& uv = m_Engine.draws[0].texcoords;
        if (!previous.empty()) {
            for (size_t i = 0; i < uv.size(); i += 3) {
                EXPECT_NEAR(uv[i] - previous[i], 2.0f / 256.0f, 1e-6f) << i;
                EXPECT_EQ(uv[i + 1], previous[i + 1]) << i;
            }
        }
        previous = uv;
    }
}

// Before the model is obtained, or when there is none, a tick changes nothing but the frame and nothing is drawn.
TEST_F(VeskCartonTest, WithoutAModelNothingIsUpdatedOrDrawn) {
    CVesk_Carton carton;
    carton.Init();
    carton.init_drawmodel(1.0f);
    IRect view(0, 0, 800, 600);
    carton.Vesk_Logic(1, 10, &view);
    EXPECT_EQ(carton.GetFrame(), 2);
    carton.draw_vesk_triangle();
    carton.draw_vesk_sector(0, 0, nullptr);
    EXPECT_TRUE(m_Engine.draws.empty());
    EXPECT_TRUE(m_Engine.outlines.empty());

    WriteModel("empty", 0);
    Write("empty/grid.lad", "not a ladder");
    CVesk_Carton empty;
    Start(empty, "empty.abi", 0);
    empty.Vesk_Logic(1, 10, &view);
    empty.draw_vesk_triangle();
    EXPECT_TRUE(m_Engine.draws.empty());
    empty.ReleaseAbiData();
}

TEST_F(VeskCartonTest, TicksAndDrawingAllocateNothingOnceWarm) {
    CVesk_Carton carton;
    Start(carton, "fx.abi", 1.0f);
    IRect view(0, 0, 800, 600);
    m_Engine.keep = false;
    carton.Vesk_Logic(1, 10, &view);
    g_CountAllocations = true;
    ::operator delete(::operator new(16));  // the hook sees an allocation
    g_CountAllocations = false;
    ASSERT_EQ(g_Allocations.exchange(0), 1);
    g_CountAllocations = true;
    for (int i = 0; i < 50; ++i) {
        carton.Vesk_Logic(1, 10, &view);
        carton.draw_vesk_triangle();
        carton.draw_vesk_sector(0, 0, nullptr);
    }
    g_CountAllocations = false;
    EXPECT_EQ(g_Allocations.load(), 0);
    EXPECT_EQ(m_Engine.calls, 50 * 4);  // it did draw: one batch and three outlines a tick
    carton.ReleaseAbiData();
}

}  // namespace
