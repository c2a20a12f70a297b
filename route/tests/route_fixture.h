// Test helpers of the route library: a map on the heap (the object is large), a "RES_PATH" search path in a
// temporary folder, the worked example map and small byte writers for hand-made sector files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "map_builder.h"
#include "route/house_info.h"
#include "temp_folder.h"

// A map that has run Init.
inline std::unique_ptr<CHouse_info> NewMap() {
    auto map = std::make_unique<CHouse_info>();
    map->Init("test");
    return map;
}

// The position at (x, y) in the sector the map finds there (none outside every sector).
inline CSpritePos At(CHouse_info& map, float x, float y) {
    CSpritePos p;
    p.vPos.Set(x, y, 0);
    map.GetSectorpFromVect3(p.vPos, p.pSector);
    return p;
}

// The two walkable 64 × 64 squares sharing the edge x = 64, with the vertices in the order of the source example.
inline CMapBuilder TwoSquares() {
    CMapBuilder b;
    const float xy[6][2] = {{0, 0}, {64, 0}, {128, 0}, {0, 64}, {64, 64}, {128, 64}};
    for (const auto& p : xy) b.Vertex(p[0], p[1]);
    b.Sector({0, 1, 4, 3});
    b.Sector({1, 2, 5, 4});
    return b;
}

// A "RES_PATH" search path on a temporary folder for the length of a test.
class ResPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileSystem().Shutdown();
        ASSERT_TRUE(FileSystem().AddSearchPath(m_Folder.Path().c_str(), "RES_PATH", PATH_ADD_TO_TAIL));
    }
    void TearDown() override { FileSystem().Shutdown(); }
    TempFolder m_Folder;
};

// Little-endian writer for hand-made files.
struct LeBytes {
    std::string b;
    LeBytes& I32(int32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(char((uint32_t(v) >> (8 * i)) & 0xFF));
        return *this;
    }
    LeBytes& U16(uint16_t v) {
        b.push_back(char(v & 0xFF));
        b.push_back(char(v >> 8));
        return *this;
    }
    LeBytes& U8(uint8_t v) {
        b.push_back(char(v));
        return *this;
    }
    LeBytes& F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return I32(int32_t(v));
    }
};

inline bool LoadBytes(CHouse_info& map, const std::string& bytes) {
    return map.LoadSectorBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The example file as the layout describes it, written field by field independently of the library.
inline std::string ExampleFile() {
    LeBytes f;
    f.I32(6).I32(8).I32(2);
    const float xy[6][2] = {{0, 0}, {64, 0}, {128, 0}, {0, 64}, {64, 64}, {128, 64}};
    for (const auto& p : xy) f.F32(p[0]).F32(p[1]).F32(0);
    const int lines[8][5] = {{0, 1, 0, -1, -1}, {1, 4, 0, 1, 7}, {4, 3, 0, -1, -1}, {3, 0, 0, -1, -1},
                             {1, 2, 1, -1, -1}, {2, 5, 1, -1, -1}, {5, 4, 1, -1, -1}, {4, 1, 1, 0, 1}};
    for (const auto& l : lines)
        for (int v : l) f.I32(v);
    for (int s = 0; s < 2; ++s) {
        const float x0 = 64.0f * float(s);
        f.I32(4).F32(0).F32(0).F32(0).F32(x0 + 32).F32(32).F32(0).F32(x0).F32(0).F32(x0 + 64).F32(64);
        f.I32(2).I32(SECTOR_WALK).U8(0).U8(0).U8(0).U8(0).I32(4 * s).I32(s);
    }
    f.F32(0).F32(0).F32(0).I32(5).I32(3).I32(0).I32(0).I32(21);
    const std::vector<std::vector<int>> lists = {{0}, {0, 1}, {0, 1}, {1}, {1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) {
            f.U16(uint16_t(lists[size_t(c)].size()));
            for (int s : lists[size_t(c)]) f.I32(s);
            f.U8(1);
            const float y = 32.0f * float(r) + 16.0f;
            const float pos[5][3] = {{16, y, 0}, {48, y, 0}, {79, y + 1, 1}, {112, y, 1}, {0, 0, -1}};
            if (r < 2 && c < 4)
                f.F32(pos[c][0]).F32(pos[c][1]).F32(0).I32(int(pos[c][2]));
            else
                f.F32(0).F32(0).F32(0).I32(-1);
        }
    return f.b;
}

