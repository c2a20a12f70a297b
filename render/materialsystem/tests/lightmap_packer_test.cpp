// The lightmap page packer: its placement cases, the early refusal after a failure, the minimum page size with the
// hardware's aspect-ratio limit, and a property test on random block sets (inside the page, never the last two rows,
// no two blocks overlapping, the area and minimum size matching what was placed).
#include "lightmap_packer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "fakes/fake_hardwareconfig.h"
#include "matsys_globals.h"

namespace {

class LightmapPackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Hardware.maxTextureAspectRatio = 8;
        MatSysGlobals().hardwareConfig = &m_Hardware;
        m_Packer = std::make_unique<LightmapPagePacker>();
        m_Packer->Reset(0, 512, 256);
    }
    void TearDown() override { MatSysGlobals() = MaterialSystemGlobals(); }

    // The corner of a placed block, or (-1, -1) when it was refused.
    std::pair<int, int> Add(int w, int h) {
        int x = -1, y = -1;
        return m_Packer->AddBlock(w, h, &x, &y) ? std::pair{x, y} : std::pair{-1, -1};
    }

    FakeHardwareConfig m_Hardware;
    std::unique_ptr<LightmapPagePacker> m_Packer;
};

const std::pair<int, int> kRefused{-1, -1};

TEST_F(LightmapPackerTest, TheLastTwoRowsAreNeverUsed) {
    EXPECT_EQ(Add(512, 255), kRefused);  // 0 + 255 reaches row 255
    EXPECT_EQ(Add(512, 254), std::pair(0, 0));
    EXPECT_EQ(Add(1, 1), kRefused);  // the page is full
}

TEST_F(LightmapPackerTest, BlocksGoLowestThenLeftmost) {
    EXPECT_EQ(Add(256, 16), std::pair(0, 0));
    EXPECT_EQ(Add(256, 16), std::pair(256, 0));
    EXPECT_EQ(Add(256, 16), std::pair(0, 16));
    EXPECT_EQ(Add(100, 40), std::pair(256, 16));  // the right half is lower now
    EXPECT_EQ(Add(156, 8), std::pair(356, 16));
    EXPECT_EQ(Add(512, 8), std::pair(0, 56));  // under the tallest column of the whole width
    EXPECT_EQ(Add(513, 1), kRefused);          // wider than the page
    EXPECT_EQ(Add(0, 4), kRefused);
    EXPECT_EQ(Add(4, -1), kRefused);
    EXPECT_EQ(Add(8, 8), std::pair(0, 64));  // the empty blocks did not count as failures
}

TEST_F(LightmapPackerTest, ABlockAsLargeAsAFailedOneIsRefused) {
    m_Packer->Reset(3, 190, 256);
    EXPECT_EQ(Add(100, 230), std::pair(0, 0));
    EXPECT_EQ(Add(100, 50), kRefused);  // every 100-wide window reaches the tall block
    EXPECT_EQ(Add(120, 60), kRefused);
    EXPECT_EQ(Add(90, 60), std::pair(100, 0));   // narrower: still tried, and it fits beside it
    EXPECT_EQ(Add(100, 20), std::pair(0, 230));  // as wide but lower: tried, and it fits on top
    EXPECT_EQ(m_Packer->GetPageNumber(), 3);
    m_Packer->IncrementPageNumber();
    EXPECT_EQ(m_Packer->GetPageNumber(), 4);
}

TEST_F(LightmapPackerTest, MinimumSizeIsPowersOfTwoWithinTheAspectRatio) {
    EXPECT_EQ(Add(512, 100), std::pair(0, 0));
    int w = 0, h = 0;
    m_Hardware.maxTextureAspectRatio = 4;
    m_Packer->GetMinimumSize(&w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(512, 128));
    m_Hardware.maxTextureAspectRatio = 2;
    m_Packer->GetMinimumSize(&w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(512, 256));

    m_Hardware.maxTextureAspectRatio = 1024;
    m_Packer->Reset(0, 300, 256);
    EXPECT_EQ(Add(20, 3), std::pair(0, 0));
    m_Packer->GetMinimumSize(&w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(512, 4));
    m_Packer->Reset(0, 300, 256);
    m_Packer->GetMinimumSize(&w, &h);  // nothing placed
    EXPECT_EQ(std::pair(w, h), std::pair(512, 1));
}

// Random block sets on pages of several sizes: every placed block lies inside the page above its last two rows, no
// two overlap, and the packer's area and minimum height account for exactly what was placed.
TEST_F(LightmapPackerTest, RandomBlocksNeverOverlap) {
    std::mt19937 random(41);
    m_Hardware.maxTextureAspectRatio = 1 << 20;
    for (int round = 0; round < 60; ++round) {
        const int pageW = std::uniform_int_distribution<int>(16, 512)(random);
        const int pageH = std::uniform_int_distribution<int>(8, 256)(random);
        const int largest = std::uniform_int_distribution<int>(2, 64)(random);
        m_Packer->Reset(round, pageW, pageH);
        std::vector<uint8_t> owner(static_cast<size_t>(pageW) * pageH, 0);
        int area = 0, bottom = 0, placed = 0;
        for (int n = 0; n < 400; ++n) {
            const int w = std::uniform_int_distribution<int>(1, largest)(random);
            const int h = std::uniform_int_distribution<int>(1, largest)(random);
            int x = -1, y = -1;
            if (!m_Packer->AddBlock(w, h, &x, &y)) {
                continue;
            }
            ++placed;
            ASSERT_TRUE(x >= 0 && y >= 0 && x + w <= pageW && y + h <= pageH - 2)
                << "block " << w << "x" << h << " at " << x << "," << y << " on " << pageW << "x" << pageH;
            for (int j = y; j < y + h; ++j) {
                for (int i = x; i < x + w; ++i) {
                    uint8_t& cell = owner[static_cast<size_t>(j) * pageW + i];
                    ASSERT_EQ(cell, 0) << "overlap at " << i << "," << j;
                    cell = 1;
                }
            }
            area += w * h;
            bottom = std::max(bottom, y + h);
        }
        EXPECT_GT(placed, 0);
        EXPECT_EQ(m_Packer->AreaUsed(), area);
        int minW = 0, minH = 0;
        m_Packer->GetMinimumSize(&minW, &minH);
        EXPECT_GE(minH, bottom);
        EXPECT_LT(minH / 2, bottom);
        EXPECT_GE(minW, pageW);
        EXPECT_LT(minW / 2, pageW);
    }
}

}  // namespace
