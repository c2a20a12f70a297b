// The map conversion: the worked example, the merge and incline thresholds, line order and direction, orientation,
// each failing check with its mark, malformed text and unwritable output.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "route_fixture.h"
#include "spew_capture.h"

namespace {

const char* const kExample =
    "6 7 2\n0 0 0\n64 0 0\n128 0 0\n0 64 0\n64 64 0\n128 64 0\n"
    "0 1\n1 4\n4 3\n3 0\n1 2\n2 5\n5 4\n"
    "2 4, 0 1 2 3\n2 4, 4 5 6 1\n0\n0\n0\n";

class ConvertTest : public ResPathTest {
protected:
    // Converts the text into "out.sec"; the map keeps whatever the conversion left in it.
    bool Convert(const std::string& text) {
        m_Folder.Write("map.txt", text);
        std::filesystem::remove(m_Folder / "out.sec");
        std::strcpy(m_Map->m_szSourceFile, "map.txt");
        std::strcpy(m_Map->m_szSectorFile, "out.sec");
        return m_Map->transfer_rawsector();
    }
    bool Written() const { return std::filesystem::exists(m_Folder / "out.sec"); }
    // Converts and loads the result into a second map.
    std::unique_ptr<CHouse_info> ConvertAndLoad(const std::string& text) {
        EXPECT_TRUE(Convert(text));
        auto loaded = NewMap();
        std::strcpy(loaded->m_szSectorFile, "out.sec");
        EXPECT_EQ(loaded->ReadRawSectorFile(), 1);
        return loaded;
    }
    std::unique_ptr<CHouse_info> m_Map = NewMap();
};

// A strip of quads 0-1-2-3 around the x axis: walkable sectors listed from a vertex table and per-sector loops.
std::string Source(const std::vector<std::array<float, 3>>& vertices, const std::vector<std::vector<int>>& loops,
                   const std::vector<int>& kinds = {}, const std::string& lists = "0\n0\n0\n") {
    std::string lines, sectors;
    int lineCount = 0;
    for (size_t s = 0; s < loops.size(); ++s) {
        std::string ids;
        for (size_t k = 0; k < loops[s].size(); ++k) {
            lines += std::to_string(loops[s][k]) + " " + std::to_string(loops[s][(k + 1) % loops[s].size()]) + "\n";
            ids += " " + std::to_string(lineCount++);
        }
        sectors += std::to_string(kinds.empty() ? 2 : kinds[s]) + " " + std::to_string(loops[s].size()) + "," + ids + "\n";
    }
    std::string out = std::to_string(vertices.size()) + " " + std::to_string(lineCount) + " " +
                      std::to_string(loops.size()) + "\n";
    for (const auto& v : vertices) out += std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
    return out + lines + sectors + lists;
}

TEST_F(ConvertTest, TheWorkedExampleConvertsToItsFile) {
    ASSERT_TRUE(Convert(kExample));
    EXPECT_EQ(m_Folder.Read("out.sec"), ExampleFile());
    EXPECT_EQ(m_Map->m_pSectors, nullptr);  // released after writing
    // CR LF line ends read the same; create_data converts and loads.
    std::string crlf;
    for (char c : std::string(kExample)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    m_Folder.Write("map.txt", crlf);
    m_Map->m_bConvert = 1;
    m_Map->create_data();
    EXPECT_EQ(m_Map->m_nSectorCount, 2);
    EXPECT_EQ(m_Map->SectorFileBytes(), ExampleFile());
}

TEST_F(ConvertTest, CreateDataWithoutConvertNeverReadsTheSource) {
    ASSERT_TRUE(Convert(kExample));
    m_Folder.Write("map.txt", "1 0 0\n0 0 0\n");  // would convert to an empty map
    auto map = NewMap();
    std::strcpy(map->m_szSourceFile, "map.txt");
    std::strcpy(map->m_szSectorFile, "out.sec");
    map->create_data();
    EXPECT_EQ(map->m_nSectorCount, 2);
    // A failed conversion leaves the old file to be loaded, and the partly built map does not leak.
    m_Folder.Write("map.txt", "4 4 1\n0 0 0\n10 0 0\n10 10 0\n0 10 0\n0 1\n1 2\n2 3\n3 0\n2 4, 0 1 2 3\n");
    map->m_bConvert = 1;
    map->create_data();
    EXPECT_EQ(map->m_nSectorCount, 2);
}

TEST_F(ConvertTest, MergeThresholds) {
    struct Case {
        float dx, dz;
        bool merged;
    };
    // 1.4 apart in x-y with 9.9 in height merges, with 10.0 not; 3-D distance 1.49 always merges.
    const Case cases[] = {{1.4f, 9.9f, true}, {1.4f, 10.0f, false}, {1.0f, 1.1f, true}, {1.5f, 0.0f, false}};
    for (const Case& c : cases) {
        // A walkable square and a solid one whose shared edge is given twice: vertices 1 and 4 have twins 6 and 7
        // near them (the solid square takes no incline marks, so only the merge decides).
        const std::vector<std::array<float, 3>> v = {{0, 0, 0},  {64, 0, 0},  {128, 0, 0},
                                                     {0, 64, 0}, {64, 64, 0}, {128, 64, 0},
                                                     {64 + c.dx, 0, c.dz}, {64 + c.dx, 64, c.dz}};
        const std::string text = Source(v, {{0, 1, 4, 3}, {6, 2, 5, 7}}, {2, 1});
        const bool ok = Convert(text);
        // Merged: the squares share their edge and convert; apart: the walkable one is an island.
        EXPECT_EQ(ok, c.merged) << c.dx << " " << c.dz;
    }
}

TEST_F(ConvertTest, InclineThresholdAndPlane) {
    struct Case {
        float rise;
        bool inclined;
    };
    for (Case c : {Case{2.9f, false}, Case{3.0f, true}, Case{10.0f, true}}) {
        // A ramp rising along y beside a flat square.
        const std::vector<std::array<float, 3>> v = {{0, 0, 0}, {64, 0, 0}, {64, 64, c.rise}, {0, 64, c.rise},
                                                     {128, 0, 0}, {128, 64, 0}};
        auto map = ConvertAndLoad(Source(v, {{0, 1, 2, 3}, {1, 4, 5, 2}}));
        const sector_s& s = map->m_pSectors[0];
        EXPECT_EQ(bool(s.bInclined), c.inclined) << c.rise;
        if (c.inclined) {
            EXPECT_NEAR(s.fC, 0.0f, 1e-5) << c.rise;
            EXPECT_EQ(s.fA, 0.0f);
            EXPECT_NEAR(s.fB, c.rise / 64.0f, 1e-6);
            EXPECT_NEAR(s.FloorAt(0, 64), c.rise, 1e-4);
        } else {
            EXPECT_FLOAT_EQ(s.fC, c.rise / 2);  // the raw centre height, slopes 0
            EXPECT_EQ(s.fA, 0.0f);
            EXPECT_EQ(s.fB, 0.0f);
        }
    }
    // The note's example: 0.15625 exactly.
    auto map = ConvertAndLoad(Source({{0, 0, 0}, {64, 0, 0}, {64, 64, 10}, {0, 64, 10}, {128, 0, 0}, {128, 64, 0}},
                                     {{0, 1, 2, 3}, {1, 4, 5, 2}}));
    EXPECT_EQ(map->m_pSectors[0].fB, 0.15625f);
    EXPECT_EQ(map->m_pSectors[0].fC, 0.0f);
}

TEST_F(ConvertTest, AHighVertexOnTheLineOfTheLowOnesIsPassedOver) {
    // The first vertex above the centre height, C, lies on the line through the two low ones: the plane takes D.
    const std::vector<std::array<float, 3>> v = {{0, 0, 0}, {64, 0, 0}, {96, 0, 10}, {96, 64, 10}, {0, 64, 10},
                                                 {0, 128, 10}, {96, 128, 10}};
    auto map = ConvertAndLoad(Source(v, {{0, 1, 2, 3, 4}, {4, 3, 6, 5}}));
    const sector_s& s = map->m_pSectors[0];
    EXPECT_TRUE(s.bInclined);
    EXPECT_EQ(s.fA, 0.0f);
    EXPECT_EQ(s.fB, 0.15625f);
    EXPECT_EQ(s.fC, 0.0f);
}

TEST_F(ConvertTest, ScrambledDirectionsAndOrderBecomeAChain) {
    // The example's first square with its lines reversed and listed out of order.
    const std::string text =
        "6 7 2\n0 0 0\n64 0 0\n128 0 0\n0 64 0\n64 64 0\n128 64 0\n"
        "1 0\n3 4\n4 1\n0 3\n1 2\n2 5\n5 4\n"
        "2 4, 0 2 3 1\n2 4, 4 5 6 2\n0\n0\n0\n";
    auto map = ConvertAndLoad(text);
    for (int s = 0; s < 2; ++s) {
        const sector_s& sec = map->m_pSectors[s];
        for (int k = 0; k < sec.nLines; ++k) {
            const line_s& a = sec.pFirstLine[k];
            const line_s& b = sec.pFirstLine[(k + 1) % sec.nLines];
            EXPECT_EQ(a.pV2, b.pV1) << s << " " << k;            // a forward chain
            EXPECT_GT(a.fDx * b.fDy - a.fDy * b.fDx, 0.0f);   // turning left
        }
    }
    int shared = 0;
    for (int i = 0; i < map->m_nLineCount; ++i) shared += map->m_pLines[i].pPartner != nullptr;
    EXPECT_EQ(shared, 2);
}

TEST_F(ConvertTest, AClockwiseSectorComesOutCounterClockwise) {
    // The second square listed clockwise (and its first two lines collinear in the first square).
    const std::vector<std::array<float, 3>> v = {{0, 0, 0}, {32, 0, 0}, {64, 0, 0}, {0, 64, 0}, {64, 64, 0},
                                                 {128, 0, 0}, {128, 64, 0}};
    auto map = ConvertAndLoad(Source(v, {{0, 1, 2, 4, 3}, {2, 4, 6, 5}}));
    for (int s = 0; s < 2; ++s) {
        const sector_s& sec = map->m_pSectors[s];
        double area = 0;
        for (int k = 0; k < sec.nLines; ++k) {
            const line_s& a = sec.pFirstLine[k];
            EXPECT_EQ(a.pV2, sec.pFirstLine[(k + 1) % sec.nLines].pV1);
            EXPECT_EQ(a.fDx, a.pV2->x - a.pV1->x);
            area += double(a.pV1->x) * a.pV2->y - double(a.pV2->x) * a.pV1->y;
        }
        EXPECT_GT(area, 0) << s;
    }
    // The neighbours still pair across the shared edge, and the run-time test works inside both.
    EXPECT_EQ(map->m_pLines[2].pOtherSector, &map->m_pSectors[1]);
    CSpritePos p;
    p.vPos.Set(100, 30, 0);
    p.pSector = &map->m_pSectors[1];
    EXPECT_EQ(map->IsSectorContainSpritePos(p), 1);
}

TEST_F(ConvertTest, FailingChecksLeaveTheirMark) {
    CSpewCapture spew;
    const std::vector<std::array<float, 3>> sq = {{0, 0, 0}, {64, 0, 0}, {128, 0, 0}, {0, 64, 0}, {64, 64, 0},
                                                  {128, 64, 0}};
    // An island: one walkable square alone; with a solid neighbour it converts.
    EXPECT_FALSE(Convert(Source(sq, {{0, 1, 4, 3}})));
    EXPECT_EQ(m_Map->m_pSectors[0].bIsland, 1);
    EXPECT_FALSE(Written());
    EXPECT_TRUE(Convert(Source(sq, {{0, 1, 4, 3}, {1, 2, 5, 4}}, {2, 1})));
    // A non-convex L of kind 1 stops the conversion.
    const std::vector<std::array<float, 3>> l = {{0, 0, 0}, {64, 0, 0}, {64, 32, 0}, {32, 32, 0}, {32, 64, 0},
                                                 {0, 64, 0}, {-64, 0, 0}, {-64, 64, 0}};
    EXPECT_FALSE(Convert(Source(l, {{0, 1, 2, 3, 4, 5}, {6, 0, 5, 7}}, {1, 2})));
    EXPECT_EQ(m_Map->m_pSectors[0].bNotConvex, 1);
    EXPECT_EQ(m_Map->m_pSectors[1].bNotConvex, 0);
    // A star outline (each turn to the left, two turns around) is not convex either.
    const std::vector<std::array<float, 3>> star = {{100, 0, 0}, {-81, 59, 0}, {31, -95, 0}, {31, 95, 0}, {-81, -59, 0}};
    EXPECT_FALSE(Convert(Source(star, {{0, 1, 2, 3, 4}}, {1})));
    EXPECT_EQ(m_Map->m_pSectors[0].bNotConvex, 1);
    // A merge that collapses an edge gives a zero-length wall.
    const std::vector<std::array<float, 3>> w = {{0, 0, 0}, {64, 0, 0}, {64.5f, 0.5f, 0}, {64, 64, 0}, {0, 64, 0}};
    EXPECT_FALSE(Convert(Source(w, {{0, 1, 2, 3, 4}}, {1})));
    EXPECT_EQ(m_Map->m_pSectors[0].bWallError, 1);
    // A ramp with one low and two high corners has no plane.
    const std::vector<std::array<float, 3>> r = {{0, 0, 0}, {64, 0, 10}, {64, 64, 10}, {0, 64, 10}, {128, 0, 0},
                                                 {128, 64, 0}};
    EXPECT_FALSE(Convert(Source(r, {{0, 1, 3}, {1, 2, 3}, {1, 4, 5, 2}})));
    EXPECT_EQ(m_Map->m_pSectors[0].bHeightError, 1);
    EXPECT_FALSE(Written());
    // Lines that do not close into one outline.
    EXPECT_FALSE(Convert("5 4 1\n0 0 0\n10 0 0\n10 10 0\n0 10 0\n20 20 0\n0 1\n1 2\n2 3\n3 4\n2 4, 0 1 2 3\n"));
    EXPECT_FALSE(Written());
    m_Map->Init("");  // the marks go with the partly built map
    EXPECT_EQ(m_Map->m_pSectors, nullptr);
}

TEST_F(ConvertTest, DegenerateAndUnknownSectorsDoNotStopTheConversion) {
    // A triangle of three collinear points becomes kind 0; a kind-5 sector passes every check unmarked.
    const std::vector<std::array<float, 3>> v = {{0, 0, 0},   {64, 0, 0},  {128, 0, 0},  {0, 64, 0}, {64, 64, 0},
                                                 {128, 64, 0}, {0, 100, 0}, {50, 100, 0}, {100, 100, 0}};
    auto map = ConvertAndLoad(Source(v, {{0, 1, 4, 3}, {1, 2, 5, 4}, {6, 7, 8}, {3, 4, 7}}, {2, 2, 2, 5}, "1\n1\n2\n1\n9\n1\n2\n"));
    EXPECT_EQ(map->m_pSectors[2].nType, 0);
    EXPECT_EQ(map->m_pSectors[3].nType, 5);
    EXPECT_EQ(map->m_pSectors[3].nFlags & SECTOR_WALK, 0);
    // The flag lists: number 1 marks sector 0, numbers outside 1 … S are skipped.
    EXPECT_EQ(map->m_pSectors[0].nFlags, SECTOR_WALK | SECTOR_ENDPOINT_ONLY | SECTOR_USER1);
    EXPECT_EQ(map->m_pSectors[1].nFlags, SECTOR_WALK | SECTOR_USER2);
}

TEST_F(ConvertTest, MalformedTextWritesNothing) {
    const std::string cases[] = {
        "",
        "6 7",
        "-1 0 0\n",
        "2 1 0\n0 0 0\n1 1 1\n0 2\n",                    // a line names vertex 2 of 2
        "2 1 1\n0 0 0\n1 1 1\n0 1\n2 2, 0 1\n",           // a sector names line 1 of 1
        "3 3 1\n0 0 0\n10 0 0\n0 10 0\n0 1\n1 2\n2 0\n2 3, 0 1\n",  // a sector cut short
        "2 0 0\n0 0 0\n1 inf 1\n",
        "2 0 0\n0 0 0\n1 nan 1\n",
        "2 0 0\n0 0 0\n0x10 1 1\n",
        "3 3 1\n0 0 0\n10 0 0\n0 10 0\n0 1\n1 2\n2 0\n2 3, 0 1 2\n2\n1\n",  // a flag list cut short
        "1 0 1\n0 0 0\n2 70000,\n",
    };
    for (const std::string& text : cases) {
        CSpewCapture spew;
        EXPECT_FALSE(Convert(text)) << text;
        EXPECT_FALSE(Written()) << text;
        EXPECT_EQ(spew.Texts(SPEW_LOG).size(), 1u) << text;
    }
    std::strcpy(m_Map->m_szSourceFile, "missing.txt");
    EXPECT_FALSE(m_Map->transfer_rawsector());
}

TEST_F(ConvertTest, AnUnwritableOutputFails) {
    m_Folder.Write("map.txt", kExample);
    std::strcpy(m_Map->m_szSourceFile, "map.txt");
    std::strcpy(m_Map->m_szSectorFile, "no/such/folder/out.sec");
    CSpewCapture spew;
    EXPECT_FALSE(m_Map->transfer_rawsector());
    EXPECT_EQ(m_Map->m_pCellRects, nullptr);
    EXPECT_EQ(m_Map->m_pSectors, nullptr);
}

}  // namespace
