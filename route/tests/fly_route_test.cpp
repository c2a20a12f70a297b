// Fly routes and the route entry points.
#include <gtest/gtest.h>

#include <cmath>

#include "map_gen.h"
#include "route_fixture.h"

namespace {

TEST(FlyRoute, InsideOneSectorTowardAWallAndIntoABlock) {
    CMapBuilder b;
    b.Box(0, 0, 200, 200, SECTORKIND_WALK, 5);
    b.Box(200, 0, 300, 200, SECTORKIND_SOLID, 0);
    auto map = NewMap();
    b.Build(*map);
    CSprite_route r;
    // 50 units at angle 0 inside one sector: one record; `to` becomes the point with its floor height.
    CSpritePos from = At(*map, 100, 100), to = At(*map, 10, 10);
    ASSERT_EQ(r.search_route(from, to, NAV_FLY, 0.0f, 50.0f), 1);
    ASSERT_EQ(r.m_nCrossNum, 1);
    EXPECT_EQ(r.GetNavType(), NAV_FLY);
    EXPECT_FLOAT_EQ(r.m_pRecords[0].vPoint.x, 150.0f);
    EXPECT_FLOAT_EQ(to.vPos.x, 150.0f);
    EXPECT_FLOAT_EQ(to.vPos.y, 100.0f);
    EXPECT_EQ(to.vPos.z, 5.0f);
    EXPECT_EQ(to.pSector, &map->m_pSectors[0]);
    // Toward the wall 20 units away with distance 100: the route ends on the wall.
    from = At(*map, 180, 50);
    ASSERT_EQ(r.search_route(from, to, NAV_FLY, 0.0f, 100.0f), 1);
    EXPECT_FLOAT_EQ(to.vPos.x, 200.0f);
    EXPECT_FLOAT_EQ(to.vPos.y, 50.0f);
    EXPECT_EQ(to.pSector, &map->m_pSectors[0]);
    // From that boundary into the solid neighbour: no flight, `to` unchanged.
    from.vPos.Set(200, 50, 0);
    const CSpritePos before = to;
    EXPECT_EQ(r.search_route(from, to, NAV_FLY, 0.0f, 100.0f), 0);
    EXPECT_EQ(to, before);
    // Kinds other than ground and fly, and positions without a sector.
    EXPECT_EQ(r.search_route(from, to, NAV_UNINTERRUPTIBLE_1, 0.0f, 100.0f), 0);
    CSpritePos none;
    EXPECT_EQ(r.search_route(none, to, NAV_FLY, 0.0f, 100.0f), 0);
}

TEST(FlyRoute, AFlightOverMoreSectorsThanTheNodePool) {
    // 25,000 strips 2 units wide: a flight across them has more records than the search's node pool holds.
    CMapBuilder b;
    for (int i = 0; i < 25000; ++i) b.Box(float(2 * i), 0, float(2 * i + 2), 4);
    auto map = NewMap();
    b.Build(*map);
    CSprite_route r;
    CSpritePos from = At(*map, 1, 2), to = from;
    ASSERT_EQ(r.search_route(from, to, NAV_FLY, 0.0f, 49990.0f), 1);
    EXPECT_GT(r.m_nCrossNum, 20002);
    EXPECT_NEAR(to.vPos.x, 49991.0f, 0.05f);
    for (int k = 1; k < r.m_nCrossNum; ++k) ASSERT_GE(r.m_pRecords[k].vPoint.x, r.m_pRecords[k - 1].vPoint.x);
}

TEST(FlyRoute, GroundKindAndLongRoutesInLegs) {
    // A corridor 13,000 units long: search_route2 plans it in legs of at most 6000 along x.
    GridMap g = MakeGrid(204, 2, 64, {});
    auto map = NewMap();
    g.builder.Build(*map);
    CSprite_route r;
    CSpritePos from = At(*map, 32, 40), to = At(*map, 13000, 70);
    ASSERT_EQ(r.search_route(from, to, NAV_GROUND, 0.0f, 3000.0f), 0);  // beyond one search's length limit
    ASSERT_EQ(r.search_route2(from, to, NAV_GROUND, 0.0f, 7000.0f), 1);
    EXPECT_EQ(r.GetNavType(), NAV_GROUND);
    EXPECT_EQ(r.m_StartPos.vPos.x, 32.0f);
    const RouteNode& last = r.m_pRecords[r.m_nCrossNum - 1];
    EXPECT_EQ(last.vPoint.x, 13000.0f);
    EXPECT_EQ(last.pSector, to.pSector);
    // Walking it reaches the goal.
    for (int steps = 0; r.IsSpriteMoving() && steps < 100000; ++steps) r.getcrosspos(50.0f, 1);
    EXPECT_EQ(r.m_CurPos.vPos.x, 13000.0f);
    // Up to 6000 apart it is search_route itself.
    CSpritePos near = At(*map, 6032, 40);
    CSprite_route one, two;
    ASSERT_EQ(one.search_route(from, near, NAV_GROUND, 0.0f, 7000.0f), 1);
    ASSERT_EQ(two.search_route2(from, near, NAV_GROUND, 0.0f, 7000.0f), 1);
    ASSERT_EQ(one.m_nCrossNum, two.m_nCrossNum);
    for (int k = 0; k < one.m_nCrossNum; ++k) EXPECT_EQ(one.m_pRecords[k].vPoint.x, two.m_pRecords[k].vPoint.x);
    // A position whose sector belongs to no map cannot be planned in legs.
    sector_s loose{};
    loose.nFlags = SECTOR_WALK;
    CSpritePos stray;
    stray.pSector = &loose;
    EXPECT_EQ(r.search_route2(stray, to, NAV_GROUND, 0.0f, 7000.0f), 0);
}

}  // namespace
