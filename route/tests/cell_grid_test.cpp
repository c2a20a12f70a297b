// The cell grid build: grid size and origin, which sectors each cell lists, the sort of the lists, standing positions
// and the per-cell limit.
#include <gtest/gtest.h>

#include <geos_c.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>

#include "route_fixture.h"

namespace {

// Builds small maps with CMapBuilder and checks the cells that CHouse_info derives from them:
// their number, the sectors each lists and in what order, and the standing position each holds.
// CellList turns a cell's sector pointers into indices, with an empty list for a missing cell, so
// the tests can compare plain numbers. The hand-made maps have worked-out answers, while the last
// test compares random maps with polygon intersection in GEOS.
std::vector<int> CellList(CHouse_info& map, int c, int r) {
    std::vector<int> out;
    sectgroup_t* cell = map.GetSectorGroupP(c, r);
    for (int k = 0; cell && cell->ppSectors && k < cell->nCount; ++k)
        out.push_back(map.GetSectorIndexFromPointer(cell->ppSectors[k]));
    return out;
}

TEST(CellGrid, GridSizeAndOrigin) {
    struct Case {
        float minX, maxX;
        int cols;
    };
    // x0 = floor(min), cols = (ceil(max) - x0) / 32 + 1; the origin keeps the unfloored minimum.
    const Case cases[] = {{10.5f, 70.2f, 2}, {0, 64, 3}, {0, 63.5f, 3}, {0, 31, 1}, {-5.5f, 20, 1}, {-40, -8, 2}};
    // A box from 0 to 63.5 gets 3 columns just as one to 64 does, because the maximum is rounded
    // up: 64 / 32 + 1. From -5.5 to 20 the span is 20 + 6 = 26, which makes 1.
    for (const Case& c : cases) {
        CMapBuilder b;
        b.Box(c.minX, 0, c.maxX, 10);
        auto map = NewMap();
        b.Build(*map);
        EXPECT_EQ(map->m_nCellCols, c.cols) << c.minX << " " << c.maxX;
        EXPECT_EQ(map->m_nGridCols, c.cols);
        EXPECT_EQ(map->m_nCellRows, 1);
        EXPECT_EQ(map->m_vMapOrigin.x, c.minX);
        EXPECT_EQ(map->m_pSectors[0].fMinX, c.minX);
        EXPECT_EQ(map->m_pSectors[0].fMaxX, c.maxX);
    }
}

TEST(CellGrid, CellListsOfTheWorkedExample) {
    auto map = NewMap();
    TwoSquares().Build(*map);
    ASSERT_EQ(map->m_nCellCols, 5);
    ASSERT_EQ(map->m_nCellRows, 3);
    // The lists are alike in all three rows, although the checks below expect no standing position
    // in row 2: a sector that only touches a cell is listed there but gives no place to stand.
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(CellList(*map, 0, r), std::vector<int>({0}));
        EXPECT_EQ(CellList(*map, 1, r), std::vector<int>({0, 1}));  // touches sector 1 along x = 64
        EXPECT_EQ(CellList(*map, 2, r), std::vector<int>({0, 1}));
        EXPECT_EQ(CellList(*map, 3, r), std::vector<int>({1}));
        EXPECT_EQ(CellList(*map, 4, r), std::vector<int>({1}));  // touches along x = 128
    }
    // Positions: the first-listed sector alone at j = 0, so column 2's centre (80, y) is not taken.
    const float expect[2][4][3] = {{{16, 16, 0}, {48, 16, 0}, {79, 17, 1}, {112, 16, 1}},
                                   {{16, 48, 0}, {48, 48, 0}, {79, 49, 1}, {112, 48, 1}}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) {
            const sectgroup_t* cell = map->GetSectorGroupP(c, r);
            EXPECT_EQ(cell->bPosUsable, 1);
            EXPECT_EQ(cell->nOccupant, -1);
            // The table covers only rows 0 and 1 and columns 0 to 3; its third number is the index
            // of the expected sector.
            if (r < 2 && c < 4) {
                EXPECT_EQ(cell->ValidPos.vPos.x, expect[r][c][0]) << c << "," << r;
                EXPECT_EQ(cell->ValidPos.vPos.y, expect[r][c][1]) << c << "," << r;
                EXPECT_EQ(cell->ValidPos.pSector, &map->m_pSectors[int(expect[r][c][2])]);
            } else {
                EXPECT_EQ(cell->ValidPos.pSector, nullptr) << c << "," << r;  // an empty cell: usable, no position
            }
        }
}

// Looking for crossed edges alone would miss both sectors here: the box is found because it holds
// the cell's corners, the triangle because its vertices lie in the cell, which spans 64 to 96.
TEST(CellGrid, ListedByCornersAndByAVertexInside) {
    CMapBuilder b;
    b.Box(0, 0, 200, 200);  // covers cell (2, 2) whole: no crossing, no vertex inside
    b.Sector({b.Vertex(70, 70), b.Vertex(80, 70), b.Vertex(75, 78)});  // lies inside cell (2, 2)
    auto map = NewMap();
    b.Build(*map);
    EXPECT_EQ(CellList(*map, 2, 2), std::vector<int>({0, 1}));
    EXPECT_EQ(CellList(*map, 1, 1), std::vector<int>({0}));
    EXPECT_EQ(CellList(*map, 3, 2), std::vector<int>({0}));
}

TEST(CellGrid, ListsAreSortedHighestFloorFirstAndStable) {
    CMapBuilder b;
    b.Box(0, 0, 10, 10, SECTORKIND_WALK, 5);
    b.Box(10, 0, 20, 10, SECTORKIND_WALK, 10);
    b.Box(20, 0, 30, 10, SECTORKIND_WALK, 7);
    b.Box(0, 10, 30, 20, SECTORKIND_WALK, 10);
    auto map = NewMap();
    b.Build(*map);
    // Floors are 5, 10, 7 and 10: sectors 1 and 3 tie and keep their index order, then come 7 and
    // 5. A lookup that takes the first match thereby gets the highest floor.
    EXPECT_EQ(CellList(*map, 0, 0), std::vector<int>({1, 3, 2, 0}));
}

// bPosUsable and ValidPos have to be read together. A sector with bPosUsable 0 marks a place that
// needs the ability, while an empty cell has bPosUsable 1 but no sector.
TEST(CellGrid, AStandingPlaceAvoidsSectorsThatNeedAnAbility) {
    CMapBuilder b;
    b.Box(0, 0, 24, 32, SECTORKIND_WALK, 0, SECTOR_NEED_ABILITY);  // holds the centre (16, 16)
    b.Box(24, 0, 32, 32);
    b.Box(32, 0, 64, 32, SECTORKIND_WALK, 0, SECTOR_NEED_ABILITY);  // the only sector of cell (1, 0)... and (2, 0)
    auto map = NewMap();
    b.Build(*map);
    const sectgroup_t* a = map->GetSectorGroupP(0, 0);
    EXPECT_EQ(a->ValidPos.pSector, &map->m_pSectors[1]);
    EXPECT_GT(a->ValidPos.vPos.x, 24.0f);
    EXPECT_EQ(a->bPosUsable, 1);
    const sectgroup_t* c = map->GetSectorGroupP(1, 0);
    EXPECT_EQ(c->ValidPos.pSector, &map->m_pSectors[2]);  // remembered: no plain sector around
    EXPECT_EQ(c->bPosUsable, 0);
}

TEST(CellGridDeathTest, AThirtiethSectorInOneCellEndsTheProcess) {
    CMapBuilder b;
    for (int i = 0; i < 30; ++i) b.Box(float(i), 0, float(i + 1), 10);
    auto map = NewMap();
    // EXPECT_EXIT runs the build in a child process, so the exit does not end the test and this
    // process's map is still unbuilt when ok uses it below.
    EXPECT_EXIT(b.Build(*map), ::testing::ExitedWithCode(1), "create_sectorgroup Error");
    CMapBuilder ok;
    for (int i = 0; i < 29; ++i) ok.Box(float(i), 0, float(i + 1), 10);
    ok.Build(*map);
    EXPECT_EQ(map->m_pCells[0].nCount, 29);
}

// Listing agrees with GEOS on random boxes with integer corners: a box is listed exactly where it intersects the
// cell's closed square (touching counts).
TEST(CellGrid, ListingAgreesWithGeos) {
    GEOSContextHandle_t geos = GEOS_init_r();
    // The ring repeats its first point because GEOS needs it closed. Ring and polygon take over
    // what they are made from, so destroying the polygon frees everything.
    auto box = [&](double x0, double y0, double x1, double y1) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(geos, 5, 2);
        const double xy[5][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
        for (unsigned i = 0; i < 5; ++i) GEOSCoordSeq_setXY_r(geos, seq, i, xy[i][0], xy[i][1]);
        return GEOSGeom_createPolygon_r(geos, GEOSGeom_createLinearRing_r(geos, seq), nullptr, 0);
    };
    // A fixed seed gives the same boxes in every run; twelve per map stay below the limit of 29 in
    // a cell.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        CMapBuilder b;
        std::vector<std::array<int, 4>> boxes;
        for (int i = 0; i < 12; ++i) {
            const int x = int(rng() % 200), y = int(rng() % 200);
            const int w = 2 * int(1 + rng() % 40), h = 2 * int(1 + rng() % 40);
            boxes.push_back({x, y, x + w, y + h});
            b.Box(float(x), float(y), float(x + w), float(y + h));
        }
        auto map = NewMap();
        b.Build(*map);
        const int x0 = int(std::floor(map->m_vMapOrigin.x)), y0 = int(std::floor(map->m_vMapOrigin.y));
        for (int r = 0; r < map->m_nCellRows; ++r)
            for (int c = 0; c < map->m_nCellCols; ++c) {
                GEOSGeometry* cell = box(x0 + 32 * c, y0 + 32 * r, x0 + 32 * c + 32, y0 + 32 * r + 32);
                std::vector<int> want;
                for (size_t i = 0; i < boxes.size(); ++i) {
                    GEOSGeometry* s = box(boxes[i][0], boxes[i][1], boxes[i][2], boxes[i][3]);
                    // GEOS returns 1 for true and 2 for an error, so a plain truth test would
                    // count errors as hits.
                    if (GEOSIntersects_r(geos, s, cell) == 1) want.push_back(int(i));
                    GEOSGeom_destroy_r(geos, s);
                }
                GEOSGeom_destroy_r(geos, cell);
                std::vector<int> got = CellList(*map, c, r);
                // Cell lists are ordered by floor and want by index; sorting leaves only
                // membership to compare.
                std::sort(got.begin(), got.end());
                EXPECT_EQ(got, want) << "round " << round << " cell " << c << "," << r;
            }
    }
    GEOS_finish_r(geos);
}

}  // namespace
