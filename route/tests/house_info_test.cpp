// The house map's lifecycle, element access and copies.
#include <gtest/gtest.h>

#include "route_fixture.h"
#include "spew_capture.h"

namespace {

TEST(HouseInfo, InitLeavesAnEmptyInitialisedMap) {
    auto map = std::make_unique<CHouse_info>();
    EXPECT_FALSE(map->m_bInit);
    EXPECT_EQ(map->m_bReal3DMode, 0);
    EXPECT_FLOAT_EQ(map->m_Route.GetSpriteRotateStepAngle(), 0.2617994f);
    EXPECT_TRUE(map->Init("ignored"));
    EXPECT_TRUE(map->m_bInit);
    EXPECT_EQ(map->m_ptViewPos, IPoint(-1, -1));
    EXPECT_EQ(map->m_fViewScale, 1.0f);
    // A route planned through the map's own m_Route starts from these two values: the clearance
    // kept from blocked corners and the length beyond which a search fails.
    EXPECT_EQ(map->m_Route.m_fRadius, 12.0f);
    EXPECT_EQ(map->m_Route.m_fMaxLength, 3000.0f);
    EXPECT_EQ(map->m_Route.GetNavType(), NAV_NONE);
    EXPECT_EQ(map->m_nSectorCount, 0);
    EXPECT_EQ(map->m_pSectors, nullptr);
    EXPECT_EQ(map->m_nBigSectorLineCount, 0);
}

// Every order of the release calls is clean (the sanitizer build reports a double or invalid free).
TEST(HouseInfo, ReleaseCallsInAnyOrder) {
    using Step = void (*)(CHouse_info&);
    // Lambdas without captures convert to plain function pointers, which lets the table below hold
    // whole call sequences.
    const Step init = [](CHouse_info& m) { m.Init(""); }, end = [](CHouse_info& m) { m.End(); };
    const Step sec = [](CHouse_info& m) { m.release_sec(); }, data = [](CHouse_info& m) { m.release_data(); };
    const Step grid = [](CHouse_info& m) { m.free_createsectorgroup(); };
    const Step load = [](CHouse_info& m) { TwoSquares().Build(m); };
    const std::vector<std::vector<Step>> orders = {
        {load, init, init},       {load, sec, end},  {load, end, sec},  {load, data, data, end}, {load, grid, end},
        {load, grid, grid, sec},  {load, end, init, load}, {load, load}, {end, end, sec}, {load, init, end, end},
    };
    // There is nothing to compare inside the loop; a bad release shows up as a crash or a
    // sanitizer report. Each order gets a fresh map, and its destructor runs at the end of the
    // round as one more release after the listed steps.
    for (const auto& order : orders) {
        auto map = NewMap();
        for (Step s : order) s(*map);
    }
    // A loaded map's lists live in one pool: releasing "the separate lists" leaves them alone.
    {
        auto loaded = NewMap();
        ASSERT_TRUE(LoadBytes(*loaded, ExampleFile()));
        loaded->free_createsectorgroup();
        // Cell 1 lists both squares, so a count of 2 after the call shows that the pooled lists
        // were not touched.
        EXPECT_EQ(loaded->m_pCells[1].nCount, 2);
        loaded->End();
    }
    // "Init twice on a loaded map": the data is gone.
    auto map = NewMap();
    TwoSquares().Build(*map);
    map->Init("");
    map->Init("");
    EXPECT_EQ(map->m_pSectors, nullptr);
    EXPECT_EQ(map->m_nSectorCount, 0);
    // Cell (0, 0) is within the grid of a built map, so null here means that the grid went away
    // with the data.
    EXPECT_EQ(map->GetSectorGroupP(0, 0), nullptr);
}

TEST(HouseInfo, AccessorEdgeCases) {
    auto map = NewMap();
    TwoSquares().Build(*map);
    struct Case {
        int index;
        bool sector, line, vertex;
        bool logged;
    };
    // The map has 2 sectors, 6 vertices and 8 lines, so 2, 6 and 8 are the first indices past each
    // array. -1 means "no element" and is refused silently, while other negative indices are
    // logged.
    const Case cases[] = {
        {-1, false, false, false, false}, {0, true, true, true, false}, {1, true, true, true, false},
        {2, false, true, true, true},     {5, false, true, true, true}, {6, false, true, false, true},
        {8, false, false, false, true},   {-2, false, false, false, true},
        {INT32_MIN, false, false, false, true},
    };
    for (const Case& c : cases) {
        CSpewCapture spew;
        EXPECT_EQ(map->GetSectorp(c.index) != nullptr, c.sector) << c.index;
        EXPECT_EQ(map->GetLineP(c.index) != nullptr, c.line) << c.index;
        EXPECT_EQ(map->GetVertexP(c.index) != nullptr, c.vertex) << c.index;
        const auto logs = spew.Texts(SPEW_LOG);
        // At index 8 all three calls return null, yet one message is expected: GetSectorp reports
        // a bad index, and the line and vertex accessors stay quiet.
        ASSERT_EQ(logs.size(), c.logged ? 1u : 0u) << c.index;
        if (c.logged) {
            EXPECT_EQ(logs[0], "Error sectorindex=" + std::to_string(c.index) + " of scene");
        }
    }
    {
        CSpewCapture spew;
        EXPECT_EQ(map->GetSectorFlag(1), SECTOR_WALK);
        // The last argument chooses between setting the given bits (true) and clearing them
        // (false); other bits keep their value. SetSectorFlag below replaces the whole word
        // instead.
        map->ModifySectorFlag(1, SECTOR_BLOCKED | SECTOR_USER2, true);
        EXPECT_EQ(map->GetSectorFlag(1), SECTOR_WALK | SECTOR_BLOCKED | SECTOR_USER2);
        map->ModifySectorFlag(1, SECTOR_USER2 | SECTOR_WALK, false);
        EXPECT_EQ(map->GetSectorFlag(1), SECTOR_BLOCKED);
        map->SetSectorFlag(0, SECTOR_NEED_ABILITY);
        EXPECT_EQ(map->m_pSectors[0].nFlags, SECTOR_NEED_ABILITY);
        // The failure value -1 has every bit set as an int, so a caller that tests a single flag
        // must rule out -1 first.
        EXPECT_EQ(map->GetSectorFlag(-1), -1);
        map->SetSectorFlag(-1, 0);
        map->ModifySectorFlag(-1, 1, true);
        EXPECT_TRUE(spew.Reports().empty());
        EXPECT_EQ(map->GetSectorFlag(2), -1);
        map->SetSectorFlag(2, 0);
        map->ModifySectorFlag(7, 1, false);
        // One message for each call with index 2, 2 and 7; the three calls with -1 before them
        // added none.
        EXPECT_EQ(spew.Texts(SPEW_LOG).size(), 3u);
    }
    // Cells are stored row by row, 5 to a row and 3 rows, so (4, 2) is cell 14, the last. Column
    // and row need their own range checks: (5, 0) would otherwise compute to 5, which is a real
    // cell of the next row.
    EXPECT_EQ(map->GetSectorGroupP(4, 2), &map->m_pCells[2 * 5 + 4]);
    EXPECT_EQ(map->GetSectorGroupP(5, 0), nullptr);
    EXPECT_EQ(map->GetSectorGroupP(0, 3), nullptr);
    EXPECT_EQ(map->GetSectorGroupP(-1, 0), nullptr);

    // Index from pointer: only a pointer to the start of an element counts.
    EXPECT_EQ(map->GetSectorIndexFromPointer(&map->m_pSectors[1]), 1);
    EXPECT_EQ(map->GetSectorIndexFromPointer(nullptr), -1);
    // Four bytes into sector 0 is inside the array, and dividing the offset by the element size
    // would round down to 0. The lookup must also reject a remainder.
    auto* middle = reinterpret_cast<sector_s*>(reinterpret_cast<char*>(&map->m_pSectors[0]) + 4);
    EXPECT_EQ(map->GetSectorIndexFromPointer(middle), -1);
    EXPECT_EQ(map->GetSectorIndexFromPointer(&map->m_pSectors[2]), -1);  // one past the end
    EXPECT_EQ(map->GetLineIndexFromPointer(&map->m_pLines[7]), 7);
    EXPECT_EQ(map->GetLineIndexFromPointer(reinterpret_cast<line_s*>(&map->m_pLines[7].fDx)), -1);
    EXPECT_EQ(map->GetVertexIndexFromPointer(&map->m_pVertices[5]), 5);
    Vector outside;
    EXPECT_EQ(map->GetVertexIndexFromPointer(&outside), -1);
}

TEST(HouseInfo, CopiesOwnTheirArrays) {
    auto map = NewMap();
    TwoSquares().Build(*map);
    // The route takes over this array; the test never deletes it. The count below matches its
    // length, so that the copy covers both records.
    map->m_Route.m_pRecords = new RouteNode[2]();
    map->m_Route.m_nCrossNum = 2;
    map->m_Route.m_pRecords[1].pSector = &map->m_pSectors[1];
    map->m_SpritePos.pSector = &map->m_pSectors[0];
    // The bytes serve as a comparison of content that does not depend on addresses. They would not
    // reveal a copy that still points into its source, hence the pointer checks below.
    const std::string bytes = map->SectorFileBytes();

    auto copy = std::make_unique<CHouse_info>(*map);
    EXPECT_NE(copy->m_pSectors, map->m_pSectors);
    EXPECT_EQ(copy->SectorFileBytes(), bytes);
    // Every internal pointer of the copy points into the copy.
    for (int i = 0; i < copy->m_nLineCount; ++i) {
        const line_s& l = copy->m_pLines[i];
        // The lookup answers -1 for an address outside the copy's own array, so a pointer left
        // aimed at the source map fails here.
        EXPECT_GE(copy->GetVertexIndexFromPointer(l.pV1), 0);
        EXPECT_GE(copy->GetSectorIndexFromPointer(l.pSector), 0);
        // Border lines have no partner. For the others, going across and back must land on this
        // very line; a partner in the source map would lead back to the source's line.
        if (l.pPartner) {
            EXPECT_EQ(l.pPartner->pPartner, &l);
        }
    }
    EXPECT_EQ(copy->m_pCells[1].ppSectors[1], &copy->m_pSectors[1]);
    EXPECT_EQ(copy->m_ppCellIndex[3], &copy->m_pCells[3]);
    EXPECT_EQ(copy->m_SpritePos.pSector, &copy->m_pSectors[0]);
    EXPECT_NE(copy->m_Route.m_pRecords, map->m_Route.m_pRecords);
    EXPECT_EQ(copy->m_Route.m_pRecords[1].pSector, &copy->m_pSectors[1]);

    // The source may go first; the copy stays whole. Assignment replaces what the target held.
    map.reset();
    // Anything still shared with the source would now be read from freed memory.
    EXPECT_EQ(copy->SectorFileBytes(), bytes);
    auto other = NewMap();
    // The target gets a map of its own first, so the assignment has old arrays to replace.
    CMapBuilder b;
    b.Box(0, 0, 10, 10);
    b.Build(*other);
    *other = *copy;
    EXPECT_EQ(other->SectorFileBytes(), bytes);
    *other = *other;
    // Self-assignment: releasing the target before copying would destroy the very data to be
    // copied.
    EXPECT_EQ(other->SectorFileBytes(), bytes);
}

TEST(HouseInfo, BigSectorLinesAreZeroedByReleaseAndInit) {
    auto map = NewMap();
    // Entry 3 is the last one in use with a count of 4. Checking the entry after the release shows
    // that the contents are cleared and not merely the count.
    map->m_BigSectorLines[3].nCount = 2;
    map->m_BigSectorLines[3].fX = 5.0f;
    map->m_nBigSectorLineCount = 4;
    map->m_nBigSectorWidth = 100;
    map->ReleaseBigSector();
    EXPECT_EQ(map->m_nBigSectorLineCount, 0);
    EXPECT_EQ(map->m_BigSectorLines[3].nCount, 0);
    EXPECT_EQ(map->m_BigSectorLines[3].fX, 0.0f);
    EXPECT_EQ(map->m_nBigSectorWidth, 100);  // width and height stay
    // The width of 100 outlived the release; Init is what resets it.
    map->Init("");
    EXPECT_EQ(map->m_nBigSectorWidth, 0);
}

}  // namespace
