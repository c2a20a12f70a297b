// The ground route search: the straight route, the searched route with its tie-break, drop and limit rules, the funnel
// with its clearance, the heap open list against the list it replaces, and routes checked against the exact geodesic.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "map_gen.h"
#include "oracle.h"
#include "route_fixture.h"
#include "route_internal.h"

struct CSpriteRouteTestAccess {
    static bool Blocked(CSprite_route& r, line_s* line, bool atStart) { return r.IsShareSectorNoTransit(line, atStart); }
};

namespace {

float Dist2DForTest(const Vector& a, const Vector& b) { return std::hypot(a.x - b.x, a.y - b.y); }

struct Planner {
    std::unique_ptr<CHouse_info> map = NewMap();
    CSprite_route route;
    explicit Planner(const CMapBuilder& b) {
        b.Build(*map);
        route.Init(12.0f);
    }
    // Plans from (x0, y0) to (x1, y1) on the floors of the given sectors (found by position when -1).
    int Plan(float x0, float y0, float x1, float y1, int from = -1, int to = -1) {
        Vector a(x0, y0, 0), b(x1, y1, 0);
        sector_s* sa = from >= 0 ? &map->m_pSectors[from] : nullptr;
        sector_s* sb = to >= 0 ? &map->m_pSectors[to] : nullptr;
        if (!sa) map->GetSectorpFromVect3(a, sa);
        if (!sb) map->GetSectorpFromVect3(b, sb);
        route.set_spritestartpos(x0, y0, 0, sa);
        route.set_spritecurrentpos(x0, y0, 0, sa);
        route.set_spriteendpos(x1, y1, 0, sb);
        return route.BuildGroundRoute();
    }
    std::vector<int> Sectors() const {
        std::vector<int> out;
        for (int k = 0; k < route.m_nCrossNum; ++k) out.push_back(route.m_pRecords[k].pSector->nIndex);
        return out;
    }
    double Length() const {
        double len = 0, x = route.m_StartPos.vPos.x, y = route.m_StartPos.vPos.y;
        for (int k = route.m_nCrossCount; k < route.m_nCrossNum; ++k) {
            len += std::hypot(route.m_pRecords[k].vPoint.x - x, route.m_pRecords[k].vPoint.y - y);
            x = route.m_pRecords[k].vPoint.x, y = route.m_pRecords[k].vPoint.y;
        }
        return len;
    }
};

TEST(GroundRoute, TooNearSameSectorAndNoSector) {
    CMapBuilder b;
    b.Box(0, 0, 100, 100);
    b.Box(100, 0, 200, 100);
    Planner p(b);
    EXPECT_EQ(p.Plan(10, 10, 11.5f, 10), 0);  // 1.5 apart
    EXPECT_EQ(p.route.m_nCrossNum, 0);
    ASSERT_EQ(p.Plan(10, 10, 60, 70), 1);
    ASSERT_EQ(p.route.m_nCrossNum, 1);
    EXPECT_EQ(p.route.IsDirectGroundCross(), 1);
    EXPECT_EQ(p.route.m_pRecords[0].vPoint.x, 60.0f);
    EXPECT_EQ(p.route.m_pRecords[0].vPoint.y, 70.0f);
    // Visible through the shared line: two records, the first where the straight line crosses it.
    ASSERT_EQ(p.Plan(50, 20, 150, 60), 1);
    ASSERT_EQ(p.route.m_nCrossNum, 2);
    EXPECT_EQ(p.route.IsDirectGroundCross(), 1);
    EXPECT_FLOAT_EQ(p.route.m_pRecords[0].vPoint.x, 100.0f);
    EXPECT_FLOAT_EQ(p.route.m_pRecords[0].vPoint.y, 40.0f);
    EXPECT_EQ(p.Sectors(), std::vector<int>({0, 1}));
    // A position without a sector plans nothing (and nothing walks a record without a sector).
    p.route.set_spritestartpos(10, 10, 0, nullptr);
    p.route.set_spriteendpos(20, 20, 0, nullptr);
    EXPECT_EQ(p.route.BuildGroundRoute(), 0);
    EXPECT_EQ(p.route.m_nCrossNum, 0);
    p.route.set_spriteendpos(150, 20, 0, &p.map->m_pSectors[1]);
    EXPECT_EQ(p.route.BuildGroundRoute(), 0);
    // The test entry: positions on the floors of two sectors of an array.
    Vector a(50, 20, 0), c(150, 60, 0);
    p.route.test_search_route(a, c, 0, 1, p.map->m_pSectors);
    EXPECT_EQ(p.route.m_nCrossNum, 2);
    EXPECT_EQ(p.route.m_EndPos.pSector, &p.map->m_pSectors[1]);
    // Too far for the length limit.
    p.route.m_fMaxLength = 50;
    EXPECT_EQ(p.Plan(10, 10, 150, 60), 0);
}

// A U of 64-unit cells: obstacle cells (1, 1) and (1, 2) between the arms.
GridMap UCorridor() { return MakeGrid(3, 3, 64, {{1, 1}, {1, 2}}); }

TEST(GroundRoute, AUCorridorIsSearchedAndKeepsItsRadiusFromWallCorners) {
    GridMap g = UCorridor();
    Planner p(g.builder);
    ASSERT_EQ(p.Plan(32, 170, 160, 170), 1);
    EXPECT_EQ(p.route.IsDirectGroundCross(), 0);
    const std::vector<int> chain = p.Sectors();
    EXPECT_EQ(chain.front(), g.sectorOf[2 * 3 + 0]);
    EXPECT_EQ(chain.back(), g.sectorOf[2 * 3 + 2]);
    for (int k = 0; k + 1 < p.route.m_nCrossNum; ++k) {
        const RouteNode& r = p.route.m_pRecords[k];
        ASSERT_GE(r.nExitLine, 0);
        const line_s& exit = r.pSector->pFirstLine[r.nExitLine];
        EXPECT_EQ(exit.pOtherSector, p.route.m_pRecords[k + 1].pSector);
        // On the exit line ...
        const float cross = exit.fDx * (r.vPoint.y - exit.pV1->y) - exit.fDy * (r.vPoint.x - exit.pV1->x);
        EXPECT_NEAR(cross, 0.0f, 1e-2) << k;
        // ... and the radius away from a wall corner, or exactly on an open vertex.
        for (const Vector* v : {exit.pV1, exit.pV2}) {
            const float d = Dist2DForTest(*v, r.vPoint);
            if (g.OpenVertex(v->x, v->y)) {
                EXPECT_TRUE(d >= 12.0f - 1e-3f || d == 0.0f) << k;
            } else {
                EXPECT_GE(d, 12.0f - 1e-3f) << k;
            }
        }
    }
    EXPECT_EQ(p.route.m_pRecords[p.route.m_nCrossNum - 1].vPoint.x, 160.0f);
    CGeodesicOracle oracle(*p.map, [](const sector_s&) { return true; });
    EXPECT_GE(p.Length(), oracle.Distance(32, 170, 160, 170) - 1e-3);
}

TEST(GroundRoute, EndpointOnlySectors) {
    // 3 × 3 cells: the bottom middle cell may only start or end a searched route, the centre one is blocked.
    GridMap g = MakeGrid(3, 3, 64, {});
    const int middle = g.sectorOf[1];
    Planner p(g.builder);
    p.map->ModifySectorFlag(middle, SECTOR_ENDPOINT_ONLY, true);
    p.map->ModifySectorFlag(g.sectorOf[4], SECTOR_BLOCKED, true);
    // Straight walks apply only the plain rule: they cross it.
    ASSERT_EQ(p.Plan(20, 32, 170, 32), 1);
    EXPECT_EQ(p.route.IsDirectGroundCross(), 1);
    EXPECT_EQ(p.Sectors(), std::vector<int>({0, middle, 2}));
    // A searched route (the straight line meets the blocked centre) goes around it ...
    ASSERT_EQ(p.Plan(20, 10, 170, 120), 1);
    EXPECT_EQ(p.route.IsDirectGroundCross(), 0);
    EXPECT_EQ(p.Sectors(), std::vector<int>({0, 3, 6, 7, 8, 5}));
    // ... and can end in it.
    ASSERT_EQ(p.Plan(160, 120, 96, 20), 1);
    EXPECT_EQ(p.route.IsDirectGroundCross(), 0);
    EXPECT_EQ(p.Sectors(), std::vector<int>({5, 2, middle}));
}

TEST(GroundRoute, TheLengthLimitFailsAChainThatExists) {
    GridMap g = UCorridor();
    Planner p(g.builder);
    p.route.m_fMaxLength = 3000;
    ASSERT_EQ(p.Plan(32, 170, 160, 170), 1);
    const double length = p.Length();
    // A limit a little above the route's length: the inflated estimate reaches it first.
    p.route.m_fMaxLength = float(length) * 0.999f;
    EXPECT_EQ(p.Plan(32, 170, 160, 170), 0);
    EXPECT_EQ(p.route.m_nCrossNum, 0);
}

TEST(GroundRoute, TheNodeLimitEndsASearchForAnUnreachableGoal) {
    // 150 × 150 cells of 16 units, the goal cut off by a ring of obstacles.
    std::vector<std::pair<int, int>> blocked;
    for (int c = 140; c < 150; ++c) blocked.emplace_back(c, 140);
    for (int r = 141; r < 150; ++r) blocked.emplace_back(140, r);
    GridMap g = MakeGrid(150, 150, 16, blocked);
    Planner p(g.builder);
    p.route.m_fMaxLength = 1e9f;
    EXPECT_EQ(p.Plan(8, 8, 2390, 2390), 0);
    EXPECT_GE(route::g_LastSearch.nNodes, 20000);
    EXPECT_LE(route::g_LastSearch.nNodes, 20002);
}

TEST(GroundRoute, EqualCostsGoFirstInFirstOut) {
    // A symmetric ring around an obstacle: both ways cost the same; the neighbour found first (through the start
    // sector's lower line index) is expanded first and its way wins, with either open list.
    GridMap g = MakeGrid(3, 3, 64, {{1, 1}});
    for (bool literal : {false, true}) {
        route::g_bLiteralOpenList = literal;
        Planner p(g.builder);
        ASSERT_EQ(p.Plan(96, 20, 96, 172), 1);
        const std::vector<int> chain = p.Sectors();
        ASSERT_GE(chain.size(), 3u);
        // Lines of a box run bottom, right, top, left: the right-hand neighbour comes first.
        EXPECT_EQ(chain[1], g.sectorOf[2]) << literal;
    }
    route::g_bLiteralOpenList = false;
}

// Every route on random grids is walkable (each leg inside the admissible region), no shorter than the geodesic,
// and the heap open list gives exactly the records of the sorted list.
TEST(GroundRoute, RandomMapsAgainstTheOracleAndTheLiteralList) {
    std::mt19937 rng(4242);
    int searched = 0, planned = 0;
    for (int round = 0; round < 12; ++round) {
        GridMap g = RandomGrid(rng, 8, 6, 32, 0.25);
        Planner p(g.builder);
        CGeodesicOracle oracle(*p.map, [](const sector_s&) { return true; });
        for (int q = 0; q < 8; ++q) {
            const int c0 = int(rng() % 8), r0 = int(rng() % 6), c1 = int(rng() % 8), r1 = int(rng() % 6);
            if (!g.Walkable(c0, r0) || !g.Walkable(c1, r1)) continue;
            const float x0 = g.CentreX(c0) + float(rng() % 9) - 4, y0 = g.CentreY(r0) + float(rng() % 9) - 4;
            const float x1 = g.CentreX(c1) + float(rng() % 9) - 4, y1 = g.CentreY(r1) + float(rng() % 9) - 4;
            route::g_bLiteralOpenList = true;
            const int literal = p.Plan(x0, y0, x1, y1);
            std::vector<RouteNode> expect(p.route.m_pRecords, p.route.m_pRecords + p.route.m_nCrossNum);
            route::g_bLiteralOpenList = false;
            const int heap = p.Plan(x0, y0, x1, y1);
            ASSERT_EQ(heap, literal);
            ASSERT_EQ(p.route.m_nCrossNum, int(expect.size()));
            for (size_t k = 0; k < expect.size(); ++k) {
                EXPECT_EQ(p.route.m_pRecords[k].pSector, expect[k].pSector);
                EXPECT_EQ(p.route.m_pRecords[k].vPoint.x, expect[k].vPoint.x);
                EXPECT_EQ(p.route.m_pRecords[k].vPoint.y, expect[k].vPoint.y);
            }
            const double geodesic = oracle.Distance(std::trunc(x0), std::trunc(y0), std::trunc(x1), std::trunc(y1));
            if (!heap) {
                continue;
            }
            ++planned;
            searched += !p.route.IsDirectGroundCross();
            EXPECT_GE(p.Length(), geodesic - 1e-2) << round << " " << q;
            double x = p.route.m_StartPos.vPos.x, y = p.route.m_StartPos.vPos.y;
            for (int k = 0; k < p.route.m_nCrossNum; ++k) {
                const Vector& v = p.route.m_pRecords[k].vPoint;
                EXPECT_TRUE(oracle.Covers(x, y, v.x, v.y)) << round << " " << q << " leg " << k;
                x = v.x, y = v.y;
            }
        }
    }
    EXPECT_GT(searched, 10);
    EXPECT_GT(planned, 30);
}

TEST(GroundRoute, AShortPortalKeepsItsPointOnThePortal) {
    // Two rooms joined by a door of 8 units (shorter than the radius 12) between two walls; the room lines are split
    // at the door.
    CMapBuilder rooms;
    const int a0 = rooms.Vertex(0, 0), a1 = rooms.Vertex(100, 0), a2 = rooms.Vertex(100, 46), a3 = rooms.Vertex(100, 54);
    const int a4 = rooms.Vertex(100, 100), a5 = rooms.Vertex(0, 100);
    const int d1 = rooms.Vertex(108, 46), d2 = rooms.Vertex(108, 54);
    const int b1 = rooms.Vertex(108, 0), b2 = rooms.Vertex(208, 0), b3 = rooms.Vertex(208, 100), b4 = rooms.Vertex(108, 100);
    rooms.Sector({a0, a1, a2, a3, a4, a5});
    rooms.Sector({a2, d1, d2, a3});
    rooms.Sector({b1, b2, b3, b4, d2, d1});
    Planner p(rooms);
    ASSERT_EQ(p.Plan(10, 95, 200, 90), 1);  // the straight line misses the door
    EXPECT_EQ(p.route.IsDirectGroundCross(), 0);
    ASSERT_EQ(p.route.m_nCrossNum, 3);
    for (int k = 0; k + 1 < p.route.m_nCrossNum; ++k) {
        const RouteNode& r = p.route.m_pRecords[k];
        const line_s& exit = r.pSector->pFirstLine[r.nExitLine];
        const float minY = std::min(exit.pV1->y, exit.pV2->y), maxY = std::max(exit.pV1->y, exit.pV2->y);
        EXPECT_GE(r.vPoint.y, minY - 1e-4) << k;
        EXPECT_LE(r.vPoint.y, maxY + 1e-4) << k;
        EXPECT_FLOAT_EQ(r.vPoint.y, 50.0f) << k;  // squeezed between two blocked corners: the door's middle
    }
}

TEST(GroundRoute, AVertexWalkOnACorruptMapEnds) {
    // 2 × 2 cells around the vertex (64, 64); box lines run bottom, right, top, left.
    GridMap g = MakeGrid(2, 2, 64, {});
    Planner p(g.builder);
    sector_s* s = p.map->m_pSectors;
    line_s* topOf0 = &s[0].pFirstLine[2];  // starts at the vertex
    EXPECT_FALSE(CSpriteRouteTestAccess::Blocked(p.route, topOf0, true));  // open all round
    s[1].nFlags |= SECTOR_BLOCKED;
    EXPECT_TRUE(CSpriteRouteTestAccess::Blocked(p.route, topOf0, true));
    s[1].nFlags &= ~SECTOR_BLOCKED;
    // Links that turn in a circle without coming back to the starting line: the walk is cut off and counts as blocked.
    line_s& leftOf1 = s[1].pFirstLine[3];
    leftOf1.pOtherSector = &s[2];
    leftOf1.pPartner = &s[2].pFirstLine[0];
    EXPECT_TRUE(CSpriteRouteTestAccess::Blocked(p.route, topOf0, true));
}

}  // namespace
