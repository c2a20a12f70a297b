// Big sectors: sizes and indices, the line cap and narrow widths, the distance rule, and legs with and without a
// crossing.
#include <gtest/gtest.h>

#include <cmath>

#include "map_gen.h"
#include "route_fixture.h"

namespace {

// A 10 × 10-cell map (320 units square) of one walkable sector from `origin`.
std::unique_ptr<CHouse_info> Field(float ox, float oy, float side = 320) {
    CMapBuilder b;
    b.Box(ox, oy, ox + side, oy + side);
    auto map = NewMap();
    b.Build(*map);
    return map;
}

TEST(BigSector, SizesLinesAndIndices) {
    auto map = Field(0, 0);
    map->CreateBigSector(101, 60, 4, 3);
    EXPECT_EQ(map->GetBigSectorWidth(), 100);
    EXPECT_EQ(map->GetBigSectorHeight(), 60);
    EXPECT_EQ(map->m_nBigSamplesX, 5);
    EXPECT_EQ(map->m_nBigSamplesY, 3);

    ASSERT_EQ(map->m_nGridCols, 11);  // 320 / 32 + 1
    auto ten = Field(0, 0, 319);
    ASSERT_EQ(ten->m_nGridCols, 10);
    ten->CreateBigSector(100, 100, 3, 3);
    ASSERT_EQ(ten->GetBigSectorLineCount(), 6);
    const BigSectorLineInfo_t* lines = ten->GetBigSectorLines();
    EXPECT_EQ(lines[0].fX, 100.0f);
    EXPECT_EQ(lines[0].fY, 0.0f);
    EXPECT_EQ(lines[3].fY, 100.0f);
    EXPECT_EQ(lines[3].fX, 0.0f);
    EXPECT_TRUE(std::signbit(lines[3].fX));  // horizontal lines carry -0
    // Samples at y = b·100 + s·25 for b = 0 … 3, inside the sector only (y < 319), z = 1.
    EXPECT_EQ(lines[0].nCount, 9);
    EXPECT_EQ(lines[0].vPoints[0].y, 25.0f);
    EXPECT_EQ(lines[0].vPoints[0].z, 1.0f);
    EXPECT_EQ(lines[0].pSectors[0], &ten->m_pSectors[0]);
    EXPECT_EQ(ten->GetBigSectorIndex(Vector(250, 120, 0)), 1 * 4 + 2);
    EXPECT_EQ(ten->GetBigSectorIndex(Vector(-150, 120, 0)), -1);  // left of the origin
    EXPECT_EQ(ten->GetBigSectorIndex(Vector(-0.5f, 10, 0)), 0);  // truncated to x = 0 first
    EXPECT_EQ(ten->GetBigSectorIndex(Vector(10, 300, 0)), 3 * 4);
    EXPECT_EQ(ten->GetBigSectorIndex(Vector(10, 400, 0)), -1);
    ten->ReleaseBigSector();
    EXPECT_EQ(ten->GetBigSectorIndex(Vector(250, 120, 0)), -1);
}

TEST(BigSector, TheLineCapAndNarrowWidths) {
    auto map = Field(0, 0, 3200);  // 101 × 101 cells: 64 + 64 lines wanted at 50 units
    map->CreateBigSector(50, 50, 1, 1);
    EXPECT_EQ(map->GetBigSectorLineCount(), 40);
    EXPECT_EQ(map->GetBigSectorLines()[39].fX, 40.0f * 50);
    for (int w : {0, 1, -1}) {
        map->CreateBigSector(w, 50, 1, 1);
        EXPECT_EQ(map->GetBigSectorLineCount(), 0) << w;
    }
    // A count set by hand with no width: no division by zero, no index.
    map->SetBigSectorLineCount(3);
    map->SetBigSectorWidth(0);
    EXPECT_EQ(map->GetBigSectorIndex(Vector(10, 10, 0)), -1);
    map->CreateBigSector(100, 100, 1, -2);  // no samples across, none along
    EXPECT_EQ(map->GetBigSectorLines()[0].nCount, 0);
}

TEST(BigSector, TheDistanceRule) {
    CSprite_route r;
    BigSectorLineInfo_t* lines = reinterpret_cast<BigSectorLineInfo_t*>(&r);  // only tested for null
    CSpritePos a, b;
    a.vPos.Set(0, 0, 0);
    b.vPos.Set(1000, 0, 0);
    EXPECT_EQ(r.CheckNeedBigGroundRoute(a, b, NAV_GROUND, lines, 4, 0, 5), 0);
    b.vPos.Set(1000.5f, 0, 0);
    EXPECT_EQ(r.CheckNeedBigGroundRoute(a, b, NAV_GROUND, lines, 4, 0, 5), 1);
    EXPECT_EQ(r.CheckNeedBigGroundRoute(a, b, NAV_GROUND, lines, 4, 5, 5), 0);
    EXPECT_EQ(r.CheckNeedBigGroundRoute(a, b, NAV_FLY, lines, 4, 0, 5), 0);
    EXPECT_EQ(r.CheckNeedBigGroundRoute(a, b, NAV_GROUND, nullptr, 4, 0, 5), 0);
    EXPECT_EQ(r.CheckNeedBigGroundRoute(a, b, NAV_GROUND, lines, 0, 0, 5), 0);
}

TEST(BigSector, LegsFromCrossingToCrossing) {
    // Open ground from (0, -100): the horizontal line at y = 0 is a horizontal line, not the vertical x = 0.
    CMapBuilder b;
    for (int r = 0; r < 14; ++r)
        for (int c = 0; c < 40; ++c) b.Box(64.0f * c, -100.0f + 64 * r, 64.0f * c + 64, -100.0f + 64 * r + 64);
    auto map = NewMap();
    b.Build(*map);
    map->CreateBigSector(500, 100, 5, 9);  // horizontal lines at y = -100 + 100k, the first at y = 0
    CSprite_route r;
    CSpritePos from = At(*map, 20, -50), to = At(*map, 2500, 700);  // crosses the line y = 0
    ASSERT_EQ(r.BuildBigGroundRoute(from, to, map->GetBigSectorLines(), map->GetBigSectorLineCount(), 3000.0f), 1);
    EXPECT_EQ(r.m_StartPos.vPos.x, 20.0f);
    bool atZero = false;
    for (int k = 0; k < r.m_nCrossNum; ++k) atZero |= r.m_pRecords[k].vPoint.y == 0.0f;
    EXPECT_TRUE(atZero);  // a waypoint on the horizontal line y = 0
    EXPECT_EQ(r.m_EndPos.vPos.x, 2500.0f);
    EXPECT_LE(r.m_nCrossNum, 999);
    const RouteNode& last = r.m_pRecords[r.m_nCrossNum - 1];
    EXPECT_EQ(last.vPoint.x, 2500.0f);
    EXPECT_EQ(last.vPoint.y, 700.0f);
    // Every waypoint is a sample of a line the straight segment crosses; the route visits them in order of x.
    int onLines = 0;
    for (int k = 0; k + 1 < r.m_nCrossNum; ++k) {
        EXPECT_LE(r.m_pRecords[k].vPoint.x, r.m_pRecords[k + 1].vPoint.x + 64.0f);
        onLines += std::fmod(r.m_pRecords[k].vPoint.x, 500.0f) == 0.0f || std::fmod(r.m_pRecords[k].vPoint.y + 100, 100.0f) == 0.0f;
    }
    EXPECT_GT(onLines, 4);

    // No crossing: a single leg to the goal, as a plain ground route.
    from = At(*map, 20, 20);
    CSpritePos near = At(*map, 300, 50);
    ASSERT_EQ(r.BuildBigGroundRoute(from, near, map->GetBigSectorLines(), map->GetBigSectorLineCount(), 3000.0f), 1);
    CSprite_route plain;
    ASSERT_EQ(plain.search_route(from, near, NAV_GROUND, 0, 3000.0f), 1);
    EXPECT_EQ(r.m_nCrossNum, plain.m_nCrossNum);
    // A crossing with no sample before it fails (the waypoint has no sector); so do no lines.
    BigSectorLineInfo_t* lines = map->GetBigSectorLines();
    lines[0].nCount = 0;  // the vertical line x = 500
    EXPECT_EQ(r.BuildBigGroundRoute(from, to, lines, map->GetBigSectorLineCount(), 3000.0f), 0);
    EXPECT_EQ(r.BuildBigGroundRoute(from, to, lines, 0, 3000.0f), 0);
}

}  // namespace
