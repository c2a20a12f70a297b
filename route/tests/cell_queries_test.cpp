// Cell and position queries: the conversions with their bounds, occupancy, the visit order of the free-place
// searches, the sector under a point, and containment checked against GEOS.
#include <gtest/gtest.h>

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "route_fixture.h"

namespace {

// One walkable 224 × 224 sector from (100, 0): 8 × 8 cells, of which columns and rows 0 to 6 have a position.
std::unique_ptr<CHouse_info> OpenField() {
    // The origin is (100, 0) and 224 / 32 + 1 makes 8. The eighth column starts at x = 324, on the
    // sector's far edge, so its cells touch the sector but hold no place to stand; the eighth row
    // likewise.
    CMapBuilder b;
    b.Box(100, 0, 324, 224);
    auto map = NewMap();
    b.Build(*map);
    return map;
}

TEST(CellQueries, ConversionsAndTheirBounds) {
    auto map = OpenField();
    ASSERT_EQ(map->m_nGridCols, 8);
    ASSERT_EQ(map->m_nGridRows, 8);
    EXPECT_EQ(map->Get_Xi_SectorGroup(131.9f), 0);
    EXPECT_EQ(map->Get_Xi_SectorGroup(132.0f), 1);
    EXPECT_EQ(map->Get_Xi_SectorGroup(99.0f), 0);  // truncation toward zero
    EXPECT_EQ(map->Get_Xf_SectorGroup(2), 164.0f);
    EXPECT_EQ(map->Get_Yf_SectorGroup(3), 96.0f);
    EXPECT_EQ(map->Get_Yi_SectorGroup(NAN), INT32_MIN);  // outside every grid, never an undefined conversion
    EXPECT_EQ(map->Get_Xi_SectorGroup(3e30f), INT32_MIN);

    struct Case {
        float x, y;
        int c, r;
    };
    // GetCellPos rejects a point before the origin, where Get_Xi_SectorGroup would truncate 99.9
    // to cell 0. At the far end it lets index 8 through, one past the last cell, and gives (-1,
    // -1) for 9.
    const Case cells[] = {{99.9f, 10, -1, -1}, {100, 0, 0, 0},          {150, 40, 1, 1},         {100 + 256, 0, 8, 0},
                          {100 + 288, 0, -1, -1}, {200, -0.5f, -1, -1}, {NAN, 10, -1, -1},       {1e20f, 5, -1, -1}};
    for (const Case& c : cells) {
        Vector v(c.x, c.y, 0);
        EXPECT_EQ(map->GetCellPos(v), IPoint(c.c, c.r)) << c.x << "," << c.y;
    }
    struct CellCase {
        int c, r;
        bool valid, exists;
    };
    const CellCase bounds[] = {{0, 0, true, true},  {7, 7, true, true},   {8, 8, true, false},
                               {8, 0, true, false}, {-1, 0, false, false}, {0, 9, false, false}};
    // A valid cell position need not have a cell: 8 passes IsValidCellPos, but the pointer is
    // null. Code that has checked only the position still has to test the pointer.
    for (const CellCase& c : bounds) {
        IPoint p(c.c, c.r);
        EXPECT_EQ(map->IsValidCellPos(p), c.valid) << c.c << "," << c.r;
        EXPECT_EQ(map->GetSectorGroupFromCellPos(p) != nullptr, c.exists) << c.c << "," << c.r;
    }
    IPoint p05(0, 5), p11(1, 1), p77(7, 7), p88(8, 8), pm(-1, 2), p23(2, 3);
    auto eq = [](const Vector& a, float x, float y, float z) { return a.x == x && a.y == y && a.z == z; };
    // Failure here is the triple of -1000, which (0, 5) in column 0 gives too. For (1, 1) the
    // result is the cell's lower corner, 100 + 32 and 0 + 32, with z still at -1000.
    EXPECT_TRUE(eq(map->GetVector2PosFromCellPos(p05), -1000, -1000, -1000));
    EXPECT_TRUE(eq(map->GetVector2PosFromCellPos(p11), 132, 32, -1000));
    EXPECT_TRUE(eq(map->GetVector2PosFromCellPos(p77), 324, 224, -1000));
    EXPECT_TRUE(eq(map->GetVector2PosFromCellPos(p88), -1000, -1000, -1000));
    // The centre is the lower corner plus 16: 100 + 64 + 16 = 180 and 96 + 16 = 112. A bad cell
    // gives zeros here, not -1000, and so does a null sector.
    EXPECT_TRUE(eq(map->GetCenterOfCell(p23), 180, 112, 0));
    EXPECT_TRUE(eq(map->GetCenterOfCell(pm), 0, 0, 0));
    sector_s ramp{};
    // The floor height is fC + fA * x + fB * y, at (164, 96) therefore 1 + 82 + 24 = 107.
    ramp.fC = 1, ramp.fA = 0.5f, ramp.fB = 0.25f;
    EXPECT_TRUE(eq(map->GetCenterOfCell(p23, &ramp), 164, 96, 1 + 82 + 24));  // the lower corner, on the floor
    EXPECT_TRUE(eq(map->GetCenterOfCell(p23, nullptr), 0, 0, 0));
    Vector any(150, 40, 0);
    EXPECT_EQ(map->GetSpritePosFromVector2Pos(any).pSector, nullptr);
}

TEST(CellQueries, OccupancyOfACell) {
    auto map = OpenField();
    IPoint p(2, 2), edge(7, 3), none(8, 8);
    CSpritePos out;
    // An occupant of -1 is refused because -1 marks a free cell.
    EXPECT_EQ(map->SetSpriteCellPos(p, -1, 0, out), 0);
    EXPECT_EQ(map->SetSpriteCellPos(p, 7, 0, out), 1);
    EXPECT_EQ(out.vPos.x, map->GetSectorGroupP(2, 2)->ValidPos.vPos.x);
    EXPECT_EQ(map->SetSpriteCellPos(p, 8, 0, out), 0);
    EXPECT_EQ(map->GetCellMapObjID(p), 7);
    EXPECT_EQ(map->IsFreeCellPos(p), 0);
    EXPECT_EQ(map->IsTransitFreeCellPos(0, p), 0);
    map->ClearSpriteCellPos(p);
    EXPECT_EQ(map->GetCellMapObjID(p), -1);
    EXPECT_EQ(map->IsFreeCellPos(p), 1);
    // Two cases share -2, a cell with no position and a cell outside the grid, while -1 means
    // free.
    EXPECT_EQ(map->GetCellMapObjID(edge), -2);  // no standing position
    EXPECT_EQ(map->SetSpriteCellPos(edge, 3, 0, out), 0);
    EXPECT_EQ(map->GetCellMapObjID(none), -2);
    map->ClearSpriteCellPos(none);

    // A sector that needs the ability admits only routes that have it.
    map->ModifySectorFlag(0, SECTOR_NEED_ABILITY, true);
    // Gives the cell the state that the grid build leaves where it finds only a sector that needs
    // the ability: the sector is remembered, but bPosUsable is 0.
    map->GetSectorGroupP(2, 2)->bPosUsable = 0;
    EXPECT_EQ(map->SetSpriteCellPos(p, 4, 0, out), 0);
    EXPECT_EQ(map->IsCellPosCanCross(0, p), 0);
    EXPECT_EQ(map->IsCellPosCanCross(1, p), 1);
    EXPECT_EQ(map->SetSpriteCellPos(p, 4, 1, out), 1);
    CSpritePos pos = map->GetSectorGroupP(3, 3)->ValidPos;
    EXPECT_EQ(map->IsSpritePosCanCross(0, pos), 0);
    // The ability value itself comes back, here 5, so the result has to be tested against zero and
    // not against 1.
    EXPECT_EQ(map->IsSpritePosCanCross(5, pos), 5);
    map->ModifySectorFlag(0, SECTOR_BLOCKED, true);
    EXPECT_EQ(map->IsCellPosCanCross(1, p), 0);
    EXPECT_EQ(map->IsTransitCellPos(p), 0);
    // bPosUsable 0 without a sector (a hand-made file) is not passable.
    map->GetSectorGroupP(1, 1)->bPosUsable = 0;
    map->GetSectorGroupP(1, 1)->ValidPos = CSpritePos();
    IPoint p11(1, 1);
    EXPECT_EQ(map->IsCellPosCanCross(1, p11), 0);
}

// The ring search visits, ring by ring, the top row left to right, the left column downward, the bottom row right to
// left and the right column upward. Taking each expected cell away in turn shows the next one is found.
TEST(CellQueries, RingSearchVisitOrder) {
    auto map = OpenField();
    const int x = 3, y = 3;
    std::vector<IPoint> order;
    for (int i = 0; i <= 2; ++i) {
        // Each side runs over both its corners, so corners turn up twice and ring 0 gives the
        // centre four times; the std::find below drops the repeats.
        const int s = 2 * i + 1;
        std::vector<IPoint> ring;
        for (int k = 0; k < s; ++k) ring.emplace_back(x - i + k, y + i);
        for (int k = 0; k < s; ++k) ring.emplace_back(x - i, y + i - k);
        for (int k = 0; k < s; ++k) ring.emplace_back(x + i - k, y - i);
        for (int k = 0; k < s; ++k) ring.emplace_back(x + i, y - i + k);
        for (const IPoint& p : ring)
            if (std::find(order.begin(), order.end(), p) == order.end()) order.push_back(p);
    }
    // Rings 0 to 2 fill a 5 by 5 square, columns and rows 1 to 5, all of which have a standing
    // position.
    ASSERT_EQ(order.size(), 25u);
    IPoint centre(x, y), out;
    for (size_t k = 0; k < order.size(); ++k) {
        ASSERT_EQ(map->GetValidCellPos(0, centre, out, 2), 1) << k;
        EXPECT_EQ(out, order[k]) << k;
        CSpritePos held;
        ASSERT_EQ(map->SetSpriteCellPos(out, int(k), 0, held), 1);
    }
    EXPECT_EQ(map->GetValidCellPos(0, centre, out, 2), 0);
    EXPECT_EQ(out, IPoint(-1000, -1000));
    EXPECT_EQ(map->GetValidCellPos(0, centre, out, 3), 1);  // the next ring
    // Rings 0 and below test only the centre cell; a huge ring count ends (clamped to the grid).
    map->ClearSpriteCellPos(order[5]);
    // order[5] is (2, 2), a free cell in ring 1, which a search of zero rings must not reach.
    EXPECT_EQ(map->GetValidCellPos(0, centre, out, 0), 0);
    EXPECT_EQ(map->GetValidCellPos(0, centre, out, -3), 0);
    map->ClearSpriteCellPos(centre);
    EXPECT_EQ(map->GetValidCellPos(0, centre, out, -3), 1);
    EXPECT_EQ(out, centre);
    IPoint far(0, 0);
    // From the grid's corner most of each ring lies outside, and with the largest int as the limit
    // a ring size of 2 * i + 1 would overflow if the count were not clamped.
    map->GetSectorGroupP(0, 0)->nOccupant = 99;
    EXPECT_EQ(map->GetValidCellPos(0, far, out, INT32_MAX), 1);
    EXPECT_EQ(map->GetEscapeLapValidCellPos(0, far, out), 1);
}

TEST(CellQueries, FarthestRingFirstAndNeighbourSearches) {
    auto map = OpenField();
    // A fixed seed makes any draw from std::rand repeat, so a failure shows up again in the next
    // run.
    std::srand(12345);
    IPoint centre(3, 3), out;
    // The side argument may change which cell is chosen but not the ring, even for values outside
    // 0 to 3.
    for (int side : {0, 1, 2, 3, 7, -5}) {
        ASSERT_EQ(map->GetValidMaxCellPos(0, centre, out, 2, side), 1) << side;
        EXPECT_EQ(std::max(std::abs(out.GetX() - 3), std::abs(out.GetY() - 3)), 2) << side;
    }
    // Only the centre is free: found on the last ring.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) map->GetSectorGroupP(c, r)->nOccupant = (c == 3 && r == 3) ? -1 : 1;
    EXPECT_EQ(map->GetValidMaxCellPos(0, centre, out, 3, 1), 1);
    EXPECT_EQ(out, centre);
    EXPECT_EQ(map->GetValidMaxCellPos(0, centre, out, 1000000, 1), 1);  // clamped, ends at once
    map->GetSectorGroupP(3, 3)->nOccupant = 1;
    EXPECT_EQ(map->GetValidMaxCellPos(0, centre, out, 3, 1), 0);
    EXPECT_EQ(out, IPoint(-1000, -1000));

    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) map->GetSectorGroupP(c, r)->nOccupant = -1;
    struct Dir {
        int dir;
        int found;
        IPoint cell;
    };
    // North is y + 1. CELLDIR_ALL tries west before the others, and an unknown value such as 5
    // leaves out as it was instead of writing -1000.
    const Dir dirs[] = {{CELLDIR_WEST, 1, {2, 3}}, {CELLDIR_EAST, 1, {4, 3}},  {CELLDIR_NORTH, 1, {3, 4}},
                        {CELLDIR_SOUTH, 1, {3, 2}}, {CELLDIR_ALL, 1, {2, 3}}, {5, 0, {-7, -7}}};
    for (const Dir& d : dirs) {
        out.Set(-7, -7);
        EXPECT_EQ(map->GetValid4DirCellPos(0, centre, out, CELLDIR(d.dir)), d.found) << d.dir;
        EXPECT_EQ(out, d.cell) << d.dir;
    }
    map->GetSectorGroupP(2, 3)->nOccupant = 1;
    EXPECT_EQ(map->GetValid4DirCellPos(0, centre, out, CELLDIR_ALL), 1);
    EXPECT_EQ(out, IPoint(4, 3));

    IPoint from(3, 3), right(4, 3), up(3, 4), diag(4, 4), same(3, 3), far(5, 3);
    // The way round a blocked neighbour is the next cell counter-clockwise about from: right leads
    // to upper right, up to upper left, upper right to up. The same cell, or one two steps away,
    // is no neighbour to go round, and the call fails.
    EXPECT_EQ(map->GetEscapeValidCellPos(0, from, right, out), 1);
    EXPECT_EQ(out, IPoint(4, 4));
    EXPECT_EQ(map->GetEscapeValidCellPos(0, from, up, out), 1);
    EXPECT_EQ(out, IPoint(2, 4));
    EXPECT_EQ(map->GetEscapeValidCellPos(0, from, diag, out), 1);
    EXPECT_EQ(out, IPoint(3, 4));
    EXPECT_EQ(map->GetEscapeValidCellPos(0, from, same, out), 0);
    EXPECT_EQ(out, IPoint(-1000, -1000));
    EXPECT_EQ(map->GetEscapeValidCellPos(0, from, far, out), 0);
}

TEST(CellQueries, SectorUnderAPointAndCheckAndSet) {
    CMapBuilder b;
    b.Box(0, 0, 64, 64, SECTORKIND_WALK, 0);
    b.Box(16, 16, 48, 48, SECTORKIND_SOLID, 20);  // a raised block over the floor, listed first
    b.Box(64, 0, 128, 64, SECTORKIND_SOLID, 0);
    auto map = NewMap();
    b.Build(*map);
    sector_s* s = nullptr;
    Vector mid(30, 30, 0), corner(5, 5, 0), solid(100, 30, 0), out(-10, 5, 0);
    // The lookup takes the first sector in the cell's list that holds the point, whatever its
    // kind, so the solid block with floor 20 hides the ground under it.
    EXPECT_EQ(map->GetSectorpFromVect3(mid, s), 1);
    EXPECT_EQ(s, &map->m_pSectors[1]);  // highest floor first
    EXPECT_EQ(map->GetSectorpFromVect3(corner, s), 1);
    EXPECT_EQ(s, &map->m_pSectors[0]);
    // A failed lookup sets s to null, so the sector found before cannot be used by mistake.
    EXPECT_EQ(map->GetSectorpFromVect3(out, s), 0);
    EXPECT_EQ(s, nullptr);
    IPoint c00(0, 0);
    EXPECT_TRUE(map->IsCellPosContainSectorp(c00, &map->m_pSectors[0]));
    EXPECT_FALSE(map->IsCellPosContainSectorp(c00, &map->m_pSectors[2]));
    EXPECT_FALSE(map->IsCellPosContainSectorp(c00, nullptr));

    // SetSectorContainSpritePos takes only walkable sectors.
    CSpritePos pos;
    pos.vPos = mid;
    // The solid block is passed over, so the same point now gets the floor below it.
    EXPECT_EQ(map->SetSectorContainSpritePos(pos), 1);
    EXPECT_EQ(pos.pSector, &map->m_pSectors[0]);
    pos.vPos = solid;
    pos.pSector = nullptr;
    EXPECT_EQ(map->SetSectorContainSpritePos(pos), 0);
    EXPECT_EQ(pos.pSector, nullptr);

    // A point 10 units outside every walkable sector, one cell from a free walkable cell, moves onto its position.
    CMapBuilder flat;
    flat.Box(0, 0, 64, 64);
    flat.Box(64, 0, 128, 64, SECTORKIND_SOLID);
    map = NewMap();
    flat.Build(*map);
    CSpritePos lost;
    lost.vPos.Set(74, 40, 0);  // in cell (2, 1), inside the solid sector only
    lost.pSector = &map->m_pSectors[1];
    // The test is about the sector stored in the position, not about any sector under the point:
    // the same point fails once pSector is sector 0.
    ASSERT_EQ(map->IsSectorContainSpritePos(lost), 1);
    lost.pSector = &map->m_pSectors[0];
    EXPECT_EQ(map->IsSectorContainSpritePos(lost), 0);
    EXPECT_EQ(map->CheckAndSetTransitSpritePos(0, lost), 1);
    EXPECT_EQ(lost.pSector, &map->m_pSectors[0]);
    // The ring around (2, 1) begins with row 2, which starts on the far edge y = 64 and holds no
    // position; its left column then comes down to (1, 1).
    EXPECT_EQ(lost.vPos.x, 48.0f);  // the position of cell (1, 1), the first passable cell of the ring
    EXPECT_EQ(lost.vPos.y, 48.0f);
    CSpritePos inside;
    inside.vPos = corner;
    inside.pSector = &map->m_pSectors[0];
    // The call works on the position in place, so a copy is needed to show that nothing moved.
    const CSpritePos kept = inside;
    EXPECT_EQ(map->CheckAndSetTransitSpritePos(0, inside), 1);
    EXPECT_EQ(inside, kept);
}

// Both containment tests agree with GEOS for points more than 1.5 units from the boundary of random convex sectors.
TEST(CellQueries, ContainmentAgreesWithGeos) {
    GEOSContextHandle_t geos = GEOS_init_r();
    std::mt19937 rng(99);
    int insideSeen = 0;
    for (int round = 0; round < 40; ++round) {
        // A convex hull of random integer points, counter-clockwise.
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(geos, 12, 2);
        for (unsigned i = 0; i < 12; ++i)
            GEOSCoordSeq_setXY_r(geos, seq, i, double(rng() % 300), double(rng() % 300));
        GEOSGeometry* points = GEOSGeom_createLineString_r(geos, seq);
        GEOSGeometry* hull = GEOSConvexHull_r(geos, points);
        // ring and hs belong to hull: they are not destroyed separately and hold only as long as
        // hull does.
        const GEOSGeometry* ring = GEOSGetExteriorRing_r(geos, hull);
        const GEOSCoordSequence* hs = GEOSGeom_getCoordSeq_r(geos, ring);
        unsigned n = 0;
        GEOSCoordSeq_getSize_r(geos, hs, &n);
        std::vector<std::pair<float, float>> loop;
        for (unsigned i = 0; i + 1 < n; ++i) {
            double x, y;
            GEOSCoordSeq_getXY_r(geos, hs, i, &x, &y);
            loop.emplace_back(float(x), float(y));
        }
        // Twice the signed area of the loop; below zero means clockwise, and the loop is then
        // reversed.
        double area = 0;
        for (size_t i = 0; i < loop.size(); ++i) {
            const auto& a = loop[i];
            const auto& c = loop[(i + 1) % loop.size()];
            area += double(a.first) * c.second - double(c.first) * a.second;
        }
        if (area < 0) std::reverse(loop.begin(), loop.end());
        CMapBuilder b;
        std::vector<int> ids;
        for (const auto& p : loop) ids.push_back(b.Vertex(p.first, p.second));
        b.Sector(ids);
        auto map = NewMap();
        b.Build(*map);
        sector_s& s = map->m_pSectors[0];
        GEOSGeometry* boundary = GEOSBoundary_r(geos, hull);
        for (int k = 0; k < 200; ++k) {
            const float x = float(rng() % 3000) / 10.0f, y = float(rng() % 3000) / 10.0f;
            GEOSGeometry* pt = GEOSGeom_createPointFromXY_r(geos, x, y);
            double d = 0;
            GEOSDistance_r(geos, pt, boundary, &d);
            const bool in = GEOSContains_r(geos, hull, pt) == 1;
            GEOSGeom_destroy_r(geos, pt);
            if (d < 1.5) continue;
            // Counted so that the test cannot pass on outside points alone.
            insideSeen += in;
            CSpritePos pos;
            pos.vPos.Set(x, y, 0);
            pos.pSector = &s;
            EXPECT_EQ(map->IsSectorContainSpritePos(pos) == 1, in) << x << "," << y << " round " << round;
            sector_s* found = nullptr;
            Vector v(x, y, 0);
            // Unlike the check above, which is handed the sector, this one goes through the grid,
            // so it also shows that the cells list the sector.
            map->GetSectorpFromVect3(v, found);
            EXPECT_EQ(found == &s, in) << x << "," << y << " round " << round;
        }
        GEOSGeom_destroy_r(geos, boundary);
        GEOSGeom_destroy_r(geos, hull);
        GEOSGeom_destroy_r(geos, points);
    }
    EXPECT_GT(insideSeen, 100);
    GEOS_finish_r(geos);
}

}  // namespace
