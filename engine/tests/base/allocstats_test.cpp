/*
 * Checks the allocation statistics by making known allocations and comparing both the report lines
 * and the per-size records. Reports are read back through a spew capture, while the records are
 * read from the map itself. The totals belong to the whole process and outlive a release of the
 * records, so the exact totals hold only if nothing was counted before.
 */
#include "engine/allocstats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../spew_capture.h"

namespace {

class AllocationStatistics : public ::testing::Test {
protected:
    // Made anew for each test, so lines from one test do not show up in the next.
    CSpewCapture m_Spew;
};

// The totals count everything since the program started, so this test runs first in its program (ctest runs each
// test in a program of its own).
TEST_F(AllocationStatistics, ReportPoolModeTexts) {
    ReportPoolMode();
    EXPECT_EQ(m_Spew.Texts(SPEW_LOG),
              (std::vector<std::string>{"/////////////////////Pool Mode/////////////////////\n",
                                        "TotalSize : 0\tCount : 0", "CurSize : 0\tCurCount : 0"}));

    void* a = StatsAlloc(100);
    void* b = StatsAlloc(100);
    void* c = StatsAlloc(100);
    void* d = StatsAlloc(50);
    StatsFree(b);
    m_Spew.Clear();
    ReportPoolMode();
    // Three blocks of 100 and one of 50 make 350, and freeing one of 100 leaves 250. The first
    // percentage is the share of current bytes (50/250 and 200/250); the second fits the peak
    // bytes over the total (50/350 and 300/350).
    EXPECT_EQ(m_Spew.Texts(SPEW_LOG), (std::vector<std::string>{
                                          "/////////////////////Pool Mode/////////////////////\n",
                                          "TotalSize : 350\tCount : 4",
                                          "CurSize : 250\tCurCount : 3",
                                          "Size:\t50\tCount:\t1\tMax:\t1\t\t20.00%\t14.29%",
                                          "Size:\t100\tCount:\t2\tMax:\t3\t\t80.00%\t85.71%",
                                      }));

    m_Spew.Clear();
    ReleaseAllocationStats();  // reports, then drops the records
    EXPECT_EQ(m_Spew.Count(SPEW_LOG), 5);
    EXPECT_TRUE(GetAllocationStats().empty());
    m_Spew.Clear();
    ReportPoolMode();
    // The size lines are gone but both totals remain, as dropping the records does not reset them.
    EXPECT_EQ(m_Spew.Texts(SPEW_LOG),
              (std::vector<std::string>{"/////////////////////Pool Mode/////////////////////\n",
                                        "TotalSize : 350\tCount : 4", "CurSize : 250\tCurCount : 3"}));
    // These blocks outlived their records, so freeing them must cope with a size that has no
    // entry.
    StatsFree(a);
    StatsFree(c);
    StatsFree(d);
}

TEST_F(AllocationStatistics, ReallocMovesTheCountToTheNewSize) {
    // Drops records of earlier allocations, so that exactly two sizes are expected below.
    ReleaseAllocationStats();
    auto* block = static_cast<char*>(StatsAlloc(24));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);  // the header keeps the heap's alignment
    std::memcpy(block, "twenty-four bytes here!", 24);
    block = static_cast<char*>(StatsRealloc(block, 4000));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "twenty-four bytes here!");

    // A reference to the live map: the checks further down see later changes without fetching it
    // again.
    const AllocationStatsMap& stats = GetAllocationStats();
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats.at(24).m_Count, 0);
    EXPECT_EQ(stats.at(24).m_MaxCount, 1);
    EXPECT_EQ(stats.at(4000).m_Count, 1);
    EXPECT_EQ(stats.at(4000).m_Size, 4000u);

    void* fresh = StatsRealloc(nullptr, 24);  // no old block: only the allocation is counted
    EXPECT_EQ(stats.at(24).m_Count, 1);
    // The count went from 0 back to 1, which does not exceed the earlier peak.
    EXPECT_EQ(stats.at(24).m_MaxCount, 1);
    StatsFree(fresh);
    StatsFree(block);
    StatsFree(nullptr);
    EXPECT_EQ(stats.at(24).m_Count, 0);
    EXPECT_EQ(stats.at(4000).m_Count, 0);
    EXPECT_EQ(stats.at(4000).m_MaxCount, 1);
}

}  // namespace
