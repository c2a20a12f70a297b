// The studio renderer's statistics: the frame, total, minimum and maximum of the bone changes, the timed statistics,
// the names, and the one display category.
#include "studiostats.h"

#include <gtest/gtest.h>

#include <string>

#include "../../shaderapi/tests/stats_fakes.h"

namespace {

// Drives the studio statistics with a fake clock that moves only when a test advances it, so the
// expected times are chosen numbers, not measurements. The setup installs the clock, clears the
// statistics and opens a frame, so each test body starts inside one. Counts and times gather in
// the current frame until EndFrame adds them to the totals and updates the extremes; BeginFrame
// then resets the current values alone. Display shows the current frame, which is why its test
// never ends one.
class StudioStatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Stats.SetTimeSource(&m_Clock);
        m_Stats.Clear();
        m_Stats.BeginFrame();
    }
    void Changes(int n) {
        for (int i = 0; i < n; ++i) m_Stats.AddBoneStateChange();
    }
    void Time(StudioTimedStat stat, double seconds) {
        m_Stats.BeginTimedStat(stat);
        m_Clock.now += seconds;
        m_Stats.EndTimedStat(stat);
    }
    CStudioStats m_Stats;
    CFakeClock m_Clock;
};

TEST_F(StudioStatsTest, FramesAddToTheTotalsAndSetTheSmallestAndLargestCount) {
    // Before any frame ends, the minimum and maximum sit at opposite ends of the integer range, so
    // the first count, 5, replaces both.
    EXPECT_EQ(m_Stats.GetCountedStatMin(STUDIO_STATS_MODEL_NUM_BONE_CHANGES), INT32_MAX);
    EXPECT_EQ(m_Stats.GetCountedStatMax(STUDIO_STATS_MODEL_NUM_BONE_CHANGES), INT32_MIN);
    Changes(5);
    Time(STUDIO_STATS_DRAW_MESH, 0.25);
    m_Stats.EndFrame();
    EXPECT_EQ(m_Stats.GetCountedStatMin(0), 5);
    EXPECT_EQ(m_Stats.GetCountedStatMax(0), 5);
    EXPECT_EQ(m_Stats.GetCountedStatTotal(0), 5);
    EXPECT_DOUBLE_EQ(m_Stats.GetTimedStatTotal(STUDIO_STATS_DRAW_MESH), 0.25);

    m_Stats.BeginFrame();
    EXPECT_EQ(m_Stats.GetCountedStat(0), 0);
    EXPECT_EQ(m_Stats.GetTimedStat(STUDIO_STATS_DRAW_MESH), 0.0);
    Changes(2);
    Time(STUDIO_STATS_DRAW_MESH, 0.5);
    Time(STUDIO_STATS_DRAW_MESH, 0.25);
    // Two intervals of one statistic in the same frame add up: 0.5 + 0.25 = 0.75.
    EXPECT_DOUBLE_EQ(m_Stats.GetTimedStat(STUDIO_STATS_DRAW_MESH), 0.75);
    m_Stats.EndFrame();
    // Ending a frame leaves its values readable; they are reset when the next one begins.
    EXPECT_EQ(m_Stats.GetCountedStat(0), 2);
    // With frames of 5 and 2 changes, the minimum moves to 2, the maximum stays 5 and the total is
    // 7.
    EXPECT_EQ(m_Stats.GetCountedStatMin(0), 2);
    EXPECT_EQ(m_Stats.GetCountedStatMax(0), 5);
    EXPECT_EQ(m_Stats.GetCountedStatTotal(0), 7);
    EXPECT_DOUBLE_EQ(m_Stats.GetTimedStatTotal(STUDIO_STATS_DRAW_MESH), 1.0);

    // Clear starts the totals and extremes again; without a clock nothing is timed.
    m_Stats.Clear();
    EXPECT_EQ(m_Stats.GetCountedStatTotal(0), 0);
    EXPECT_EQ(m_Stats.GetTimedStatTotal(STUDIO_STATS_DRAW_MESH), 0.0);
    m_Stats.SetTimeSource(nullptr);
    // The helper still advances the fake clock by a second, so a result of 0 shows that the
    // statistics no longer read it.
    Time(STUDIO_STATS_EYE_TIME, 1.0);
    EXPECT_EQ(m_Stats.GetTimedStat(STUDIO_STATS_EYE_TIME), 0.0);
}

TEST_F(StudioStatsTest, OneCountedAndThirteenTimedStatisticsInOneNamelessCategory) {
    EXPECT_EQ(m_Stats.GetNumCategories(), 1);
    EXPECT_STREQ(m_Stats.GetCategoryName(0), "");
    EXPECT_EQ(m_Stats.GetCurrentCategory(), 0);
    EXPECT_EQ(m_Stats.GetNumCountedStats(), 1);
    EXPECT_EQ(m_Stats.GetNumTimedStats(), 13);
    EXPECT_STREQ(m_Stats.GetCountedStatName(0), "STUDIO_STATS_MODEL_NUM_BONE_CHANGES");
    EXPECT_STREQ(m_Stats.GetTimedStatName(STUDIO_STATS_HW_SKIN_TIME), "STUDIO_STATS_HW_SKIN_TIME");
    EXPECT_STREQ(m_Stats.GetTimedStatName(STUDIO_STATS_RENDER_FINAL), "STUDIO_STATS_RENDER_FINAL");
    EXPECT_STREQ(m_Stats.GetTimedStatName(12), "STUDIO_STATS_TEST5");
    // Valid indices are 0 for the counted statistic and 0 to 12 for the timed ones. Outside them a
    // name is null and a value is 0, on the negative side too.
    EXPECT_EQ(m_Stats.GetCountedStatName(1), nullptr);
    EXPECT_EQ(m_Stats.GetTimedStatName(13), nullptr);
    EXPECT_EQ(m_Stats.GetTimedStatName(-1), nullptr);
    EXPECT_EQ(m_Stats.GetCountedStat(-1), 0);
    EXPECT_EQ(m_Stats.GetTimedStatTotal(13), 0.0);
}

TEST_F(StudioStatsTest, OnlyCategorySixIsDisplayedInMilliseconds) {
    Changes(3);
    Time(STUDIO_STATS_RENDER_FINAL, 0.002);
    Time(STUDIO_STATS_DRAW_MESH, 0.0015);
    Time(STUDIO_STATS_HW_SKIN_TIME, 0.0004);
    // This is 0.05 ms, which the single printed decimal shows as 0.1.
    Time(STUDIO_STATS_EYE_TIME, 0.00005);
    Time(STUDIO_STATS_TEST3, 0.010);
    Time(STUDIO_STATS_STATIC_MESH_TIME, 0.5);  // kept, not shown
    for (int category : {-1, 0, 1, 5, 7, 8}) {
        // A new printer for each category keeps text from one from being blamed on another.
        CTextPrinter printer;
        m_Stats.Display(&printer, category);
        EXPECT_EQ(printer.text, "") << category;
    }
    CTextPrinter printer;
    m_Stats.Display(&printer, 6);
    // Seconds are printed as milliseconds, so 0.0015 becomes 1.5. Statistics that were never timed
    // still get their line, with 0.0.
    EXPECT_EQ(printer.text,
              "[c 50 200 50]num bone changes : 3\n"
              "Render final time: 2.0\n"
              "Draw Mesh time: 1.5\n"
              "  HW Skin time: 0.4\n"
              "  Eye time: 0.1\n"
              "Studio Test1: 0.0\n"
              "Studio Test2: 0.0\n"
              "Studio Test3: 10.0\n"
              "Studio Test4: 0.0\n"
              "Studio Test5: 0.0\n");
    // A null printer must be accepted even for the category that has text; the test only needs the
    // call to return.
    m_Stats.Display(nullptr, 6);
}

}  // namespace
