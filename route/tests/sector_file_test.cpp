// The binary sector file: the worked example byte for byte, write-then-read round trips, damaged files refused with
// the map unchanged, and a bounded random-input round.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "fuzz/sector_file_round.h"
#include "route_fixture.h"
#include "spew_capture.h"

namespace {

// The 773 bytes are 404 ahead of the cells and 369 of cells: 15 cells at 19 bytes plus 21 sector
// entries at 4, so 285 + 84. A change to a field's width or order shows here, and also moves the
// offsets that the damage cases patch.
TEST(SectorFile, TheWorkedExampleIsWrittenByteForByte) {
    auto map = NewMap();
    TwoSquares().Build(*map);
    const std::string bytes = map->SectorFileBytes();
    EXPECT_EQ(bytes.size(), 773u);
    EXPECT_EQ(bytes, ExampleFile());
}

TEST(SectorFile, CellRecordsTake19BytesPlus4PerSector) {
    CMapBuilder b;
    b.Box(0, 0, 10, 10);
    b.Box(0, 10, 10, 20);
    b.Box(10, 0, 20, 20);
    auto map = NewMap();
    b.Build(*map);
    ASSERT_EQ(map->m_nCellCols * map->m_nCellRows, 1);
    ASSERT_EQ(map->m_pCells[0].nCount, 3);
    // Three counts take 12 bytes, then come 12 per vertex, 20 per line and 64 per sector; the last
    // 32 are the origin (12), the grid (16) and the total (4). The single cell adds 19 + 3 * 4 =
    // 31, which is why the grid size is asserted first.
    const size_t head = 12 + 12 * size_t(map->m_nVertexCount) + 20 * size_t(map->m_nLineCount) + 64 * 3 + 32;
    EXPECT_EQ(map->SectorFileBytes().size(), head + 31);

    map->free_createsectorgroup();  // an empty cell: count, usable byte, 12 zero bytes and -1
    map->m_pCells[0].ValidPos = CSpritePos();
    EXPECT_EQ(map->SectorFileBytes().size(), head + 19);
}

// Writer and reader both take their path from m_szSectorFile, so the two maps share just that
// name. Fields are compared first, so that a mismatch points at its field, and the whole byte
// string last. The folder is made beforehand because the writer does not create it.
TEST_F(ResPathTest, WriteThenReadGivesTheSameMap) {
    CMapBuilder b;
    b.Box(0, 0, 64, 64, SECTORKIND_WALK, 5.0f);
    b.Box(64, 0, 128, 64, SECTORKIND_WALK, 10.0f);
    b.Box(0, 64, 64, 128, SECTORKIND_SOLID, 10.0f);
    const int ramp = b.Box(64, 64, 128, 128);
    b.Plane(ramp, 1.0f, 0.0f, 0.25f, true);
    auto built = NewMap();
    b.Build(*built);
    built->m_pSectors[1].nFlags |= SECTOR_USER1;
    std::strcpy(built->m_szSectorFile, "maps/a.sec");
    FileSystem().CreateDirHierarchy("maps", "RES_PATH");
    ASSERT_TRUE(built->WriteRawSectorFile());
    EXPECT_EQ(built->m_pCellRects, nullptr);  // released by the writer

    auto loaded = NewMap();
    std::strcpy(loaded->m_szSectorFile, "maps/a.sec");
    // The counts that follow are asserted, not expected, because the loops index both maps by the
    // built map's counts.
    ASSERT_EQ(loaded->ReadRawSectorFile(), 1);
    ASSERT_EQ(loaded->m_nVertexCount, built->m_nVertexCount);
    ASSERT_EQ(loaded->m_nLineCount, built->m_nLineCount);
    ASSERT_EQ(loaded->m_nSectorCount, built->m_nSectorCount);
    ASSERT_EQ(loaded->m_nCellCols, built->m_nCellCols);
    ASSERT_EQ(loaded->m_nCellRows, built->m_nCellRows);
    EXPECT_EQ(loaded->m_nGridCols, built->m_nCellCols);
    for (int i = 0; i < built->m_nSectorCount; ++i) {
        const sector_s &a = built->m_pSectors[i], &c = loaded->m_pSectors[i];
        EXPECT_EQ(a.fC, c.fC);
        EXPECT_EQ(a.fA, c.fA);
        EXPECT_EQ(a.fB, c.fB);
        EXPECT_EQ(a.bInclined, c.bInclined);
        EXPECT_EQ(a.nFlags, c.nFlags);
        EXPECT_EQ(c.nPickStamp, 0);
        EXPECT_EQ(bool(c.nFlags & SECTOR_WALK), c.nType == SECTORKIND_WALK);
    }
    for (int i = 0; i < built->m_nLineCount; ++i) {
        const line_s &a = built->m_pLines[i], &c = loaded->m_pLines[i];
        // Each map points into its own arrays, so pointers are turned into indices before
        // comparing. Comparing the pointers themselves would fail even for identical maps.
        EXPECT_EQ(built->GetLineIndexFromPointer(a.pPartner), loaded->GetLineIndexFromPointer(c.pPartner));
        EXPECT_EQ(built->GetSectorIndexFromPointer(a.pOtherSector), loaded->GetSectorIndexFromPointer(c.pOtherSector));
        EXPECT_EQ(a.fDx, c.fDx);
        EXPECT_EQ(a.fDy, c.fDy);
    }
    for (int k = 0; k < built->m_nCellCols * built->m_nCellRows; ++k) {
        const sectgroup_t &a = built->m_pCells[k], &c = loaded->m_pCells[k];
        ASSERT_EQ(a.nCount, c.nCount);
        for (int j = 0; j < a.nCount; ++j)
            EXPECT_EQ(built->GetSectorIndexFromPointer(a.ppSectors[j]), loaded->GetSectorIndexFromPointer(c.ppSectors[j]));
        EXPECT_EQ(a.ValidPos.vPos.x, c.ValidPos.vPos.x);
        EXPECT_EQ(a.ValidPos.vPos.y, c.ValidPos.vPos.y);
        EXPECT_EQ(built->GetSectorIndexFromPointer(a.ValidPos.pSector), loaded->GetSectorIndexFromPointer(c.ValidPos.pSector));
        EXPECT_EQ(a.bPosUsable, c.bPosUsable);
        EXPECT_EQ(c.nOccupant, -1);
        EXPECT_EQ(loaded->m_ppCellIndex[k], &c);
    }
    EXPECT_EQ(loaded->SectorFileBytes(), built->SectorFileBytes());
}

// Both failures are soft: reading a missing file returns 0 and keeps the built sectors, and a
// failed write returns false but still releases m_pCellRects, just as a successful one does.
TEST_F(ResPathTest, MissingAndUnwritableFiles) {
    auto map = NewMap();
    TwoSquares().Build(*map);
    std::strcpy(map->m_szSectorFile, "none/missing.sec");
    const int sectors = map->m_nSectorCount;
    EXPECT_EQ(map->ReadRawSectorFile(), 0);
    EXPECT_EQ(map->m_nSectorCount, sectors);
    EXPECT_FALSE(map->WriteRawSectorFile());  // the folder does not exist
    EXPECT_EQ(map->m_pCellRects, nullptr);
}

TEST(SectorFile, ALineWithoutOtherSectorLoadsSilently) {
    CSpewCapture spew;
    auto map = NewMap();
    ASSERT_TRUE(LoadBytes(*map, ExampleFile()));
    EXPECT_EQ(map->m_pLines[0].pOtherSector, nullptr);
    EXPECT_EQ(map->m_pLines[1].pOtherSector, &map->m_pSectors[1]);
    EXPECT_EQ(map->m_pLines[7].pPartner, &map->m_pLines[1]);
    EXPECT_TRUE(spew.Reports().empty());
    // A second load into the same map replaces the first without leaking it.
    ASSERT_TRUE(LoadBytes(*map, ExampleFile()));
    EXPECT_EQ(map->m_nSectorCount, 2);
}

// Offsets of the example's fields.
constexpr size_t kLines = 84, kSectors = 244, kOrigin = 372, kGrid = 384, kTotal = 400, kCells = 404;

// Overwrites four bytes from offset at, lowest byte first. f is taken by value, so the caller's
// string stays as it was and calls can be nested. The unsigned cast turns -1 into FF FF FF FF.
// Nothing checks the range: at + 4 must not exceed the size.
std::string Patch32(std::string f, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = char((uint32_t(v) >> (8 * i)) & 0xFF);
    return f;
}

TEST(SectorFile, DamagedFilesAreRefusedAndTheMapStays) {
    const std::string good = ExampleFile();
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"negative vertex count", Patch32(good, 0, -1)},
        {"huge line count", Patch32(good, 4, 0x7FFFFFFF)},
        {"more sectors than the file holds", Patch32(good, 8, 3)},
        {"vertex index past the end", Patch32(good, kLines, 6)},
        {"negative vertex index", Patch32(good, kLines + 4, -1)},
        {"owner out of range", Patch32(good, kLines + 8, 2)},
        {"owner not the sector holding the line", Patch32(good, kLines + 8, 1)},
        {"other sector out of range", Patch32(good, kLines + 20 + 12, 5)},
        {"partner out of range", Patch32(good, kLines + 20 + 16, 8)},
        {"partner not mutual", Patch32(good, kLines + 20 + 16, 6)},
        {"partner's sector is not the other sector", Patch32(Patch32(good, kLines + 20 + 12, 0), kLines + 140 + 12, 1)},
        {"wall with a partner", Patch32(good, kLines + 16, 7)},
        {"line range past the end", Patch32(good, kSectors + 64 + 56, 5)},
        {"negative line count", Patch32(good, kSectors, -4)},
        {"sector index not its place", Patch32(good, kSectors + 60, 1)},
        {"NaN floor height", Patch32(good, kSectors + 4, 0x7FC00000)},
        {"NaN vertex", Patch32(good, 12, 0x7F800000)},
        {"negative columns", Patch32(good, kGrid, -5)},
        {"grid larger than the file", Patch32(good, kGrid + 4, 4)},
        {"total below the cell sum", Patch32(good, kTotal, 20)},
        {"total above the cell sum", Patch32(good, kTotal, 22)},
        {"cell sector index out of range", Patch32(good, kCells + 2, 2)},
        {"cell position sector out of range", Patch32(good, kCells + 2 + 4 + 1 + 12, 9)},
        {"trailing byte", good + '\0'},
        // Found by the fuzz target: no cells, but 2^31 - 1 rows to walk.
        {"rows without columns", Patch32(Patch32(Patch32(good, kGrid, 0), kGrid + 4, 0x7FFFFFFF), kTotal, 0).substr(0, kCells)},
    };
    // Truncated at every byte, so at every section boundary as well.
    for (size_t n = 0; n < good.size(); ++n) cases.push_back({"truncated", good.substr(0, n)});

    auto map = NewMap();
    TwoSquares().Build(*map);  // a built map whose arrays must survive every refusal
    sector_s* sectors = map->m_pSectors;
    // The pointer shows that the array was not replaced, the bytes that its contents were not
    // altered; neither check covers the other.
    const std::string before = map->SectorFileBytes();
    for (const Case& c : cases) {
        CSpewCapture spew;
        EXPECT_FALSE(LoadBytes(*map, c.bytes)) << c.what << " (" << c.bytes.size() << " bytes)";
        EXPECT_EQ(map->m_pSectors, sectors) << c.what;
        EXPECT_EQ(map->SectorFileBytes(), before) << c.what;
        ASSERT_EQ(spew.Texts(SPEW_LOG).size(), 1u) << c.what;
        EXPECT_NE(spew.Texts(SPEW_LOG)[0].find("refused"), std::string::npos);
    }
}

// Inputs the fuzz target once stopped on run through the same round.
TEST(SectorFile, FuzzFindingsStayFixed) {
    const std::filesystem::path dir = std::filesystem::path(ORIBANE_SOURCE_DIR) / "route/tests/fuzz/crashes";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration. Binary mode keeps the bytes untranslated.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CSpewCapture spew;
        RunSectorFileRound(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        ++files;
    }
    EXPECT_GT(files, 0);
}

TEST(SectorFile, BoundedRandomInputs) {
    // Mutations of the example and of a larger map: every input is either refused or read back identically after
    // a write (the round checks both); the sanitizer build shows any out-of-range access.
    auto big = NewMap();
    CMapBuilder b;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) b.Box(40.0f * x, 40.0f * y, 40.0f * x + 40, 40.0f * y + 40, 2, float(x + y));
    b.Build(*big);
    const std::string seeds[] = {ExampleFile(), big->SectorFileBytes()};
    // The fixed seed makes a failing round come back when the same build is run again.
    std::mt19937 rng(20261227);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string f = seeds[i % 2];
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
                case 0: f[rng() % f.size()] = char(rng()); break;
                case 1: f[rng() % f.size()] ^= char(1 << (rng() % 8)); break;
                // Cuts to anywhere between 0 bytes and the full length. An empty string becomes
                // "x", because the next edit takes a remainder by f.size().
                case 2: f.resize(rng() % (f.size() + 1)); if (f.empty()) f = "x"; break;
                default:
                    // Writes a value from -1 to 5, small enough to often pass as an index or
                    // count, at a multiple of 4. With 773 bytes the last offset is 192 * 4 = 768,
                    // so the patch fits; the size test also keeps f.size() / 4 above zero.
                    if (f.size() >= 4) f = Patch32(f, (rng() % (f.size() / 4)) * 4, int32_t(rng() % 7) - 1);
                    break;
            }
        }
        CSpewCapture spew;
        accepted += RunSectorFileRound(reinterpret_cast<const unsigned char*>(f.data()), f.size());
    }
    // Were every mutation refused, the write and read-back half of the round would never run.
    EXPECT_GT(accepted, 0);
}

}  // namespace
