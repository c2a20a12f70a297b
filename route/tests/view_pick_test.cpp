// The view bookkeeping and screen picking: the house angles, the fixed 2-D view, picks on a raised-block map, and the
// 3-D branch through a fake studio engine.
#include <gtest/gtest.h>

#include <cmath>

#include "route_fixture.h"
#include "studio_seam.h"

namespace {

TEST(ViewPick, HouseAngles) {
    auto map = NewMap();
    struct Case {
        float in, stored;
    };
    for (Case c : {Case{7.0f, 0.1f}, Case{-0.5f, 6.0f}, Case{6.0f, 6.0f}, Case{3.0f, 3.0f}}) {
        map->init_houseangle(c.in);
        EXPECT_EQ(map->get_houseangle(), c.stored) << c.in;
        EXPECT_EQ(map->get_house2Dangle(), c.stored) << c.in;
    }
    map->init_houseangle(5.5f);
    map->change_houseangle(1.0f);
    EXPECT_EQ(map->get_houseangle(), 0.1f);
    EXPECT_EQ(map->get_house2Dangle(), 5.5f);
    map->SetReal3DMode(1);
    EXPECT_EQ(map->m_bReal3DMode, 1);
    EXPECT_EQ(map->GetViewScale(), 1.0f);
    EXPECT_EQ(map->GetHouseViewPort(), nullptr);
    EXPECT_EQ(&map->GetViewMatrix(), &map->m_ViewMatrix);
}

TEST(ViewPick, TheFixed2DView) {
    auto map = NewMap();
    map->Get_viewdata2D();
    EXPECT_EQ(map->GetOriginMapPos(), IPoint(3953, 2974));
    // The back view inverts the view for every height.
    for (float x : {0.0f, 3000.0f, 4500.5f})
        for (float y : {-100.0f, 2974.2f, 6000.0f})
            for (float h : {-60000.0f, 0.0f, 37.5f, 60000.0f}) {
                Vector m(0, 0, 0), s(0, 0, 0);
                map->Get_backview(m, x, y, h);
                EXPECT_EQ(m.z, h);
                map->GetMapPos(m, s);
                EXPECT_NEAR(s.x, x, 1e-3 * std::max(1.0f, std::fabs(x)));
                EXPECT_NEAR(s.y, y, 0.02f);
            }
}

// Floor cells of 64 units around a raised solid block at (128 … 192)², 40 units high.
class RaisedBlock : public ::testing::Test {
protected:
    void SetUp() override {
        CMapBuilder b;
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c)
                b.Box(64.0f * c, 64.0f * r, 64.0f * c + 64, 64.0f * r + 64,
                      c == 2 && r == 2 ? SECTORKIND_SOLID : SECTORKIND_WALK, c == 2 && r == 2 ? 40.0f : 0.0f);
        b.Build(*m_Map);
        m_Map->Get_viewdata2D();
    }
    // Picks at the screen point that shows the map point (x, y, z).
    bool PickAt(float x, float y, float z, CSpritePos& out) {
        Vector m(x, y, z), s(0, 0, 0);
        m_Map->GetMapPos(m, s);
        return m_Map->GetSpritePosFromMapPos(s, out);
    }
    std::unique_ptr<CHouse_info> m_Map = NewMap();
};

TEST_F(RaisedBlock, FloorHitSideHitAndANonWalkableFloor) {
    CSpritePos out;
    ASSERT_TRUE(PickAt(96, 32, 0, out));
    EXPECT_NEAR(out.vPos.x, 96, 2.5);
    EXPECT_NEAR(out.vPos.y, 32, 2.5);
    EXPECT_NEAR(out.vPos.z, 0, 1.01);
    EXPECT_EQ(out.pSector->nIndex, 1);
    // The block's top: a floor, but not walkable; out is filled all the same.
    EXPECT_FALSE(PickAt(160, 150, 40, out));
    EXPECT_EQ(out.pSector, &m_Map->m_pSectors[12]);
    EXPECT_NEAR(out.vPos.y, 150, 2.5);
    EXPECT_NEAR(out.vPos.z, 40, 1.01);
    // A ray that would reach the ground inside the block strikes its side below the top: nothing.
    EXPECT_FALSE(PickAt(160, 170, 0, out));
    EXPECT_EQ(out.pSector, nullptr);
    // The ground just behind the block, seen over it.
    ASSERT_TRUE(PickAt(160, 250, 0, out));
    EXPECT_NEAR(out.vPos.y, 250, 2.5);
    // Outside the grid: nothing.
    EXPECT_FALSE(PickAt(1000, 50, 0, out));
}

TEST_F(RaisedBlock, TheCellWhereARayEntersTheGrid) {
    struct Case {
        float sx, sy, dx, dy;
        bool enters;
        int col, row;
    };
    // The grid spans (0, 0) to (352, 352): 11 × 11 cells.
    const Case cases[] = {
        {100, -50, 0, 1, true, 3, 0},      // from below: one unit inside the bottom edge
        {100, 400, 0, -1, true, 3, 10},    // from above
        {-50, 100, 1, 0, true, 0, 3},      // from the left
        {400, 100, -1, 0, true, 10, 3},    // from the right
        {-50, -50, 1, 2, true, 0, 1},      // a corner region: the bottom edge first (missed), then the left
        {-50, -50, 4, 1.5f, true, 2, 0},   // ... and met at x = 83
        {100, 100, 1, 0, false, 0, 0},     // starts inside
        {100, -50, 0, -1, false, 0, 0},    // leaves
        {-50, -50, 1, -1, false, 0, 0},    // misses
    };
    for (const Case& c : cases) {
        int col = -7, row = -7;
        Vector start(c.sx, c.sy, 0), dir(c.dx, c.dy, 0);
        EXPECT_EQ(m_Map->GetFirstSectorGroup(col, row, start, dir), c.enters) << c.sx << "," << c.sy;
        if (c.enters) {
            EXPECT_EQ(col, c.col) << c.sx << "," << c.sy;
            EXPECT_EQ(row, c.row) << c.sx << "," << c.sy;
        }
    }
}

TEST_F(RaisedBlock, EveryPickExaminesTheSectorsAgain) {
    CSpritePos first, second;
    ASSERT_TRUE(PickAt(96, 32, 0, first));
    const int stamp = m_Map->m_nPickStamp;
    ASSERT_TRUE(PickAt(96, 32, 0, second));
    EXPECT_EQ(m_Map->m_nPickStamp, stamp + 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(m_Map->m_pSectors[1].nPickStamp, m_Map->m_nPickStamp);
}

TEST_F(RaisedBlock, MoveViewScalesAndAddsTheViewPort) {
    Vector m(96, 32, 0), s(0, 0, 0);
    m_Map->GetMapPos(m, s);
    IRect port(100, 50, 800, 600);
    m_Map->m_pViewPort = &port;
    m_Map->m_fViewScale = 2.0f;
    EXPECT_TRUE(m_Map->MoveView(int((s.x - 100) / 2), int((s.y - 50) / 2)));
    EXPECT_NEAR(m_Map->m_SpritePos.vPos.x, 96, 3.5);
    EXPECT_EQ(m_Map->m_ptViewPos.GetX(), 100 + 2 * int((s.x - 100) / 2));
    // Without a view port the screen's corner counts; a view that cannot be inverted picks nothing.
    m_Map->m_pViewPort = nullptr;
    m_Map->m_fViewScale = 1.0f;
    EXPECT_TRUE(m_Map->MoveView(int(s.x), int(s.y)));
    m_Map->m_ViewMatrix.m[2][2] = 0.0f;
    EXPECT_FALSE(m_Map->MoveView(int(s.x), int(s.y)));
    EXPECT_EQ(m_Map->m_SpritePos.pSector, nullptr);
}

// The fake studio engine: scripted ground points, a record of what it was asked.
struct FakeEngine {
    static inline Vector s_Point{0, 0, 0};
    static inline float s_X = 0, s_Y = 0;
    static inline CCamera* s_Camera = nullptr;
    static inline int s_Calls = 0;
    static bool ScreenToGround(Vector& out, float x, float y, CCamera* camera) {
        ++s_Calls;
        s_X = x, s_Y = y, s_Camera = camera;
        out = s_Point;
        return true;
    }
};

TEST_F(RaisedBlock, The3DPickGoesThroughTheStudioEngine) {
    const route::ScreenToGroundFn old = route::SetScreenToGround(&FakeEngine::ScreenToGround);
    int cameraStandIn = 0;
    m_Map->SetReal3DMode(1);
    CSpritePos out;
    Vector screen(321.5f, 123.25f, 0);
    // No camera: no question to the engine, no pick.
    EXPECT_FALSE(m_Map->GetSpritePosFromMapPos(screen, out));
    EXPECT_EQ(FakeEngine::s_Calls, 0);
    m_Map->m_pCamera = reinterpret_cast<CCamera*>(&cameraStandIn);
    FakeEngine::s_Point = Vector(100, 40, 0);
    ASSERT_TRUE(m_Map->GetSpritePosFromMapPos(screen, out));
    EXPECT_EQ(FakeEngine::s_X, 321.5f);
    EXPECT_EQ(FakeEngine::s_Y, 123.25f);
    EXPECT_EQ(FakeEngine::s_Camera, m_Map->m_pCamera);
    EXPECT_EQ(out.pSector, &m_Map->m_pSectors[1]);
    EXPECT_EQ(out.vPos.z, 0.0f);  // the engine's ground point as it stands
    // True whatever the sector's flags; false outside every sector.
    FakeEngine::s_Point = Vector(160, 160, 0);
    EXPECT_TRUE(m_Map->GetSpritePosFromMapPos(screen, out));
    EXPECT_EQ(out.pSector, &m_Map->m_pSectors[12]);
    FakeEngine::s_Point = Vector(-50, 40, 0);
    EXPECT_FALSE(m_Map->GetSpritePosFromMapPos(screen, out));
    // MoveView in 3-D mode passes the scaled point without the view port.
    IRect port(100, 50, 800, 600);
    m_Map->m_pViewPort = &port;
    m_Map->m_fViewScale = 0.5f;
    FakeEngine::s_Point = Vector(100, 40, 0);
    EXPECT_TRUE(m_Map->MoveView(300, 201));
    EXPECT_EQ(FakeEngine::s_X, 150.0f);
    EXPECT_EQ(FakeEngine::s_Y, 100.0f);
    route::SetScreenToGround(old);
    EXPECT_FALSE(m_Map->MoveView(300, 201));  // no renderer
}

}  // namespace
