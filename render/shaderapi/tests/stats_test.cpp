// The statistics object: counting rules per category, frames, timed statistics, and Display for each mode.
#include <gtest/gtest.h>

#include <string>

#include "materialsystem/imaterialsystem.h"
#include "stats/istatshost.h"
#include "stats/materialsystem_stats.h"
#include "stats_fakes.h"

namespace {

// Drives a statistics object through a fake host, a hand-set clock and a text printer, and checks
// the numbers and the text that come out. An increment reaches the running totals at once, but
// reaches the frame values only between BeginFrame and EndFrame or when it is forced. EndFrame
// brings the minimum and maximum up to date. The getters read the current category, so the
// fixture's helpers switch it and put it back. The fake host calls back into the statistics during
// a fill-rate read-back, which is why it holds a pointer to them.
class CFakeStatsHost final : public IStatsHost {
public:
    MaterialSystemConfig config;
    CMaterialSystemStats* stats = nullptr;
    int flushes = 0;
    int readBacks = 0;
    // 100 × 50 gives 5000 window pixels, the divisor of the depth complexity: 10000 rendered
    // pixels print as 2.00.
    int width = 100;
    int height = 50;
    void FlushBufferedPrimitives() override { ++flushes; }
    void ReadBackBufferForStats() override {
        ++readBacks;
        // Not forced, so the amount reaches the frame value only if the read-back runs while the
        // frame is still counting.
        stats->IncrementCountedStat(MATERIAL_SYSTEM_STATS_FILL_RATE, 10000);
    }
    void GetWindowSize(int* w, int* h) override {
        *w = width;
        *h = height;
    }
    const MaterialSystemConfig* GetConfig() override { return &config; }
};

class StatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The host needs the way back to the statistics before a frame can ask it for a read-back.
        m_Host.stats = &m_Stats;
        m_Stats.SetHost(&m_Host);
        m_Stats.SetTimeSource(&m_Clock);
        // Sets the totals and the minimum and maximum to their start values. It does not reset the
        // frame values, which are fresh here because each test gets a new fixture object.
        m_Stats.Clear();
    }

    // Reads a frame value of another category. The getter takes no category, so the current one is
    // switched for the read and then restored; otherwise later increments in the test would land
    // in the category last looked at.
    int Frame(int category, MaterialSystemCountedStat stat) {
        const int current = m_Stats.GetCurrentCategory();
        m_Stats.SetCurrentCategory(category);
        const int value = m_Stats.GetCountedStat(stat);
        m_Stats.SetCurrentCategory(current);
        return value;
    }
    // The same switch and restore for the running totals, which are 64 bits wide while the frame
    // values are int.
    int64_t Total(int category, MaterialSystemCountedStat stat) {
        const int current = m_Stats.GetCurrentCategory();
        m_Stats.SetCurrentCategory(category);
        const int64_t value = m_Stats.GetCountedStatTotal(stat);
        m_Stats.SetCurrentCategory(current);
        return value;
    }

    // Host and clock are declared before the statistics, so they are destroyed after the object
    // that was given their addresses.
    CFakeStatsHost m_Host;
    CFakeClock m_Clock;
    CMaterialSystemStats m_Stats;
};

constexpr auto PRIMS = MATERIAL_SYSTEM_STATS_NUM_PRIMITIVES;

TEST_F(StatsTest, NamesAndCounts) {
    EXPECT_EQ(m_Stats.GetNumCategories(), 4);
    EXPECT_EQ(m_Stats.GetNumCountedStats(), 22);
    EXPECT_EQ(m_Stats.GetNumTimedStats(), 42);
    EXPECT_STREQ(m_Stats.GetCategoryName(2), "MATERIAL_SYSTEM_STATS_STATIC_PROPS");
    EXPECT_STREQ(m_Stats.GetCountedStatName(0), "MATERIAL_SYSTEM_STATS_TEXTURE_STATE");
    EXPECT_STREQ(m_Stats.GetCountedStatName(21), "MATERIAL_SYSTEM_STATS_NUM_VERTEX_SHADER_CREATES");
    EXPECT_STREQ(m_Stats.GetTimedStatName(0), "MATERIAL_SYSTEM_STATS_VERTEX_COPY_TIME0");
    EXPECT_STREQ(m_Stats.GetTimedStatName(41), "MATERIAL_SYSTEM_STATS_CREATE_VERTEX_SHADER_TIME");
    // 22 names use the indices 0 to 21, so the count itself is the first index without a name; it
    // and negative indices give null.
    EXPECT_EQ(m_Stats.GetCountedStatName(22), nullptr);
    EXPECT_EQ(m_Stats.GetTimedStatName(-1), nullptr);
    EXPECT_EQ(m_Stats.GetCategoryName(4), nullptr);
    EXPECT_EQ(m_Stats.GetCurrentCategory(), MATERIAL_SYSTEM_STATS_OTHER);
}

TEST_F(StatsTest, IncrementsByCountingForceAndCategory) {
    m_Stats.SetCurrentCategory(MATERIAL_SYSTEM_STATS_WORLD);
    // No frame is open and nothing is forced, so only the totals of WORLD and TOTAL grow.
    m_Stats.IncrementCountedStat(PRIMS, 5);
    EXPECT_EQ(Frame(MATERIAL_SYSTEM_STATS_WORLD, PRIMS), 0);
    EXPECT_EQ(Frame(MATERIAL_SYSTEM_STATS_TOTAL, PRIMS), 0);
    EXPECT_EQ(Total(MATERIAL_SYSTEM_STATS_WORLD, PRIMS), 5);
    EXPECT_EQ(Total(MATERIAL_SYSTEM_STATS_TOTAL, PRIMS), 5);
    EXPECT_EQ(Total(MATERIAL_SYSTEM_STATS_OTHER, PRIMS), 0);

    // Force opens the frame values without a frame. They become 5, while the totals, which already
    // had 5, become 10.
    m_Stats.IncrementCountedStat(PRIMS, 5, true);
    EXPECT_EQ(Frame(MATERIAL_SYSTEM_STATS_WORLD, PRIMS), 5);
    EXPECT_EQ(Frame(MATERIAL_SYSTEM_STATS_TOTAL, PRIMS), 5);

    // With TOTAL itself current, the amount must be added once and not twice: the frame value goes
    // from 5 to 8 and the total from 10 to 13.
    m_Stats.SetCurrentCategory(MATERIAL_SYSTEM_STATS_TOTAL);
    m_Stats.IncrementCountedStat(PRIMS, 3, true);
    EXPECT_EQ(Frame(MATERIAL_SYSTEM_STATS_TOTAL, PRIMS), 8);
    EXPECT_EQ(Total(MATERIAL_SYSTEM_STATS_TOTAL, PRIMS), 13);

    // While counting the frame values grow without force; negative values are sign-extended into the totals.
    m_Stats.BeginFrame();
    // BeginFrame has cleared the forced 8 from the frame value; the running total of 13 stays.
    EXPECT_EQ(Frame(MATERIAL_SYSTEM_STATS_TOTAL, PRIMS), 0);
    m_Stats.SetCurrentCategory(MATERIAL_SYSTEM_STATS_STATIC_PROPS);
    m_Stats.IncrementCountedStat(PRIMS, -20);
    EXPECT_EQ(Frame(MATERIAL_SYSTEM_STATS_STATIC_PROPS, PRIMS), -20);
    // 13 - 20 = -7. Without sign extension, the 32-bit pattern of -20 would add more than four
    // billion to the 64-bit total.
    EXPECT_EQ(Total(MATERIAL_SYSTEM_STATS_TOTAL, PRIMS), -7);
}

TEST_F(StatsTest, FramesUpdateMinimumMaximumAndTotals) {
    m_Stats.BeginFrame();
    // Counted in OTHER, the category that is current from the start, and read back there by the
    // getters below.
    m_Stats.IncrementCountedStat(PRIMS, 7);
    m_Stats.EndFrame();
    EXPECT_EQ(m_Stats.GetCountedStatMin(PRIMS), 7);
    EXPECT_EQ(m_Stats.GetCountedStatMax(PRIMS), 7);
    m_Stats.BeginFrame();
    m_Stats.IncrementCountedStat(PRIMS, 3);
    m_Stats.EndFrame();
    // The second frame lowers the minimum from 7 to 3 and leaves the maximum alone, so each frame
    // is compared by its own value and not by the running sum of 10.
    EXPECT_EQ(m_Stats.GetCountedStatMin(PRIMS), 3);
    EXPECT_EQ(m_Stats.GetCountedStatMax(PRIMS), 7);
    EXPECT_EQ(m_Stats.GetCountedStatTotal(PRIMS), 10);
    // Once counting is off the frame value stays.
    m_Stats.IncrementCountedStat(PRIMS, 4);
    EXPECT_EQ(m_Stats.GetCountedStat(PRIMS), 3);

    m_Stats.Clear();
    EXPECT_EQ(m_Stats.GetCountedStatTotal(PRIMS), 0);
    // The extremes start at the opposite ends of the range, so that the first finished frame
    // replaces both, as the 7 did above.
    EXPECT_EQ(m_Stats.GetCountedStatMin(PRIMS), INT32_MAX);
    EXPECT_EQ(m_Stats.GetCountedStatMax(PRIMS), INT32_MIN);
    // Clear leaves the frame value of the last frame in place, so 3 is still readable.
    EXPECT_EQ(m_Stats.GetCountedStat(PRIMS), 3);
}

TEST_F(StatsTest, FlushesAndTheFillRateReadBack) {
    m_Stats.BeginFrame();
    m_Stats.SetCurrentCategory(MATERIAL_SYSTEM_STATS_WORLD);
    m_Stats.EndFrame();
    // This fits one flush for each of the three calls above. Primitives still buffered at a
    // category change have to be counted before the category moves on.
    EXPECT_EQ(m_Host.flushes, 3);
    EXPECT_EQ(m_Host.readBacks, 0);
    m_Host.config.measureFillRate = true;
    m_Stats.BeginFrame();
    m_Stats.EndFrame();
    // One read-back for a whole frame, and only with measureFillRate set; the frame before it made
    // none.
    EXPECT_EQ(m_Host.readBacks, 1);
    // WORLD is still current from the first frame, and the amount the host adds there shows up in
    // TOTAL as well.
    EXPECT_EQ(Frame(MATERIAL_SYSTEM_STATS_TOTAL, MATERIAL_SYSTEM_STATS_FILL_RATE), 10000);
}

TEST_F(StatsTest, TimedStatisticsOnlyWhileCounting) {
    const auto stat = MATERIAL_SYSTEM_STATS_DRAW_MESH;
    {
        CTimedStatScope scope(stat);  // the global object: not counting, nothing happens
    }
    // A full second passes between begin and end, but no frame is open, so the measured time is
    // dropped.
    m_Stats.BeginTimedStat(stat);
    m_Clock.now = 1.0;
    m_Stats.EndTimedStat(stat);
    EXPECT_EQ(m_Stats.GetTimedStat(stat), 0.0);

    m_Stats.BeginFrame();
    m_Stats.SetCurrentCategory(MATERIAL_SYSTEM_STATS_WORLD);
    m_Stats.BeginTimedStat(stat);
    m_Clock.now = 1.25;
    m_Stats.EndTimedStat(stat);
    // 1.25 - 1.0 = 0.25, read in WORLD, where the interval was measured.
    EXPECT_DOUBLE_EQ(m_Stats.GetTimedStat(stat), 0.25);
    m_Stats.EndFrame();
    // The same interval must also have been booked under TOTAL, in the frame value and in the
    // running sum.
    m_Stats.SetCurrentCategory(MATERIAL_SYSTEM_STATS_TOTAL);
    EXPECT_DOUBLE_EQ(m_Stats.GetTimedStat(stat), 0.25);
    EXPECT_DOUBLE_EQ(m_Stats.GetTimedStatTotal(stat), 0.25);
}

TEST_F(StatsTest, DisplayModeOne) {
    // The four budgets differ, so a line printed with another line's budget would fail the
    // comparison.
    m_Host.config.budgetTextureMemoryMB = 64;
    m_Host.config.budgetNewTexturesMB = 4;
    m_Host.config.budgetLightmapMemoryMB = 8;
    m_Host.config.budgetModelMemoryMB = 16;
    m_Stats.SetCurrentCategory(MATERIAL_SYSTEM_STATS_WORLD);
    // Bytes are shown in units of 2^20, so 3 << 20 prints as 3.0MB. Forcing is needed because no
    // frame is open.
    m_Stats.IncrementCountedStat(MATERIAL_SYSTEM_STATS_NUM_UNIQUE_BYTES, 3 << 20, true);
    // Texels are shown in millions and not in units of 2^20: 1500000 prints as 1.5, where the
    // other divisor would give 1.4.
    m_Stats.IncrementCountedStat(MATERIAL_SYSTEM_STATS_NUM_UNIQUE_TEXELS, 1500000, true);
    m_Stats.IncrementCountedStat(MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_ALLOCATED, 10 << 20, true);
    // Half of 2^20 bytes, printed as 0.5MB.
    m_Stats.IncrementCountedStat(MATERIAL_SYSTEM_STATS_MODEL_BYTES_ALLOCATED, 1 << 19, true);
    CTextPrinter printer;
    m_Stats.Display(&printer, 1);
    // The counts were made in WORLD, yet they appear in the overall lines, which therefore draw on
    // TOTAL.
    EXPECT_EQ(printer.text,
              "[c 255 255 255]\n"
              "[b 64.0 3.0]    total textures/frame:                 actual/max: 3.0/64.0MB (1.5 MTexels)\n"
              "[b 4.0 0.0]    total new textures/frame:             actual/max: 0.0/4.0MB\n"
              "[c 255 255 255]\n    depth complexity:\n\n    physics interactions:\n\nGLOBAL BUDGETS:\n"
              "[b 64.0 10.0]    total texture memory:                 actual/max: 10.0/64.0MB\n"
              "[b 8.0 0.0]    total lightmap memory:                actual/max: 0.0/8.0MB\n"
              "[b 16.0 0.5]    total model memory:                   actual/max: 0.5/16.0MB\n"
              "\n");
}

TEST_F(StatsTest, DisplayModesTwoAndThree) {
    m_Host.config.budgetWorldTexturesMB = 20;
    m_Host.config.budgetDepthComplexity = 3;
    m_Stats.SetCurrentCategory(MATERIAL_SYSTEM_STATS_WORLD);
    m_Stats.IncrementCountedStat(MATERIAL_SYSTEM_STATS_NUM_UNIQUE_BYTES, 2 << 20, true);
    // 10000 pixels over the 100 × 50 window give the depth complexity of 2.00, and the budget of 3
    // goes to the colour choice.
    m_Stats.IncrementCountedStat(MATERIAL_SYSTEM_STATS_FILL_RATE, 10000, true);
    m_Stats.IncrementCountedStat(MATERIAL_SYSTEM_STATS_TEXTURE_UPLOADS, 6, true);
    // 90 primitives over the 4 indexed calls of the next line give the average buffer size of
    // 22.500 in mode 3.
    m_Stats.IncrementCountedStat(PRIMS, 90, true);
    m_Stats.IncrementCountedStat(MATERIAL_SYSTEM_STATS_NUM_INDEX_PRIMITIVE_CALLS, 4, true);

    CTextPrinter two;
    m_Stats.Display(&two, 2);
    EXPECT_EQ(two.text,
              "[c 255 255 255]"
              "[b 20.0 2.0]2.0/20 megabytes/frame world textures (0.0 megatexels)\n"
              "[b 0.0 0.0]0.0/0 megabytes/frame other textures (0.0 megatexels)\n"
              "[b 0.0 0.0]0.0/0 total model memory allocated (megabytes)\n"
              "[b 0.0 0.0]0.0/0 total texture memory allocated (megabytes)\n"
              "[b 0.0 0.0]0.0/0 total lightmap memory allocated (megabytes)\n"
              "[b 0.0 0.0]0.0/0 new textures this frame (megabytes)\n"
              "[b 3.0 2.0]2.00 depth complexity (10000 pixels rendered)\n"
              "0 pixel shader creates/frame\n"
              "0 vertex shader creates/frame\n"
              "6 cache misses/frame\n"
              "\n");

    CTextPrinter three;
    m_Stats.Display(&three, 3);
    // Mode 3 is checked by fragments only; each spans neighbouring lines, so their order is
    // covered too.
    EXPECT_NE(three.text.find("0.000 megabytes/frame cache misses\n0.000 megatexels/frame cache misses\n"
                              "6 cache misses/frame\n0 texture binds/frame (0 unique)\n\n"),
              std::string::npos);
    // Red applies to this one line; the colour goes back to white before the next.
    EXPECT_NE(three.text.find("[c 255 0 0]0.00 draw indexed primitive\n[c 255 255 255]0 shadow state changes\n"),
              std::string::npos);
    EXPECT_NE(three.text.find("90 primitives drawn 22.500 ave primitive buffer size\n"), std::string::npos);
    EXPECT_NE(three.text.find("0.00 vertex + index buffer unlock (ms)\n\n"), std::string::npos);
}

TEST_F(StatsTest, DisplayPrintsZeroWhereThereIsNothingToDivideBy) {
    // A width of 0 makes the window area 0, the divisor of the depth complexity.
    m_Host.width = 0;
    m_Stats.IncrementCountedStat(MATERIAL_SYSTEM_STATS_FILL_RATE, 500, true);
    // Primitives without an indexed call leave the second divisor, the call count, at 0.
    m_Stats.IncrementCountedStat(PRIMS, 9, true);
    CTextPrinter printer;
    m_Stats.Display(&printer, 3);
    EXPECT_NE(printer.text.find("0.00 depth complexity (500 pixels rendered)\n"), std::string::npos);
    EXPECT_NE(printer.text.find("9 primitives drawn 0.000 ave primitive buffer size\n"), std::string::npos);
}

TEST_F(StatsTest, DisplayModeEightTimings) {
    m_Stats.BeginFrame();
    m_Stats.BeginTimedStat(MATERIAL_SYSTEM_STATS_FLUSH_HARDWARE);
    // The clock runs in seconds and the display in milliseconds, so 0.0025 prints as 2.50.
    m_Clock.now = 0.0025;
    m_Stats.EndTimedStat(MATERIAL_SYSTEM_STATS_FLUSH_HARDWARE);
    CTextPrinter printer;
    // The frame is still open, so the display reads the frame values as they stand.
    m_Stats.Display(&printer, 8);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix check.
    EXPECT_EQ(printer.text.rfind("[c 255 255 255]\n2.50 ForceHardwareSync (ms)\n0.00 render state (ms)\n", 0), 0u);
    EXPECT_NE(printer.text.find("    0.00 update matrix5 (ms)\n    0.00 fog (ms)\n  0.00 render pass (ms)\n"
                                "     0.00 draw indexed (ms)\n"),
              std::string::npos);
    EXPECT_EQ(printer.text.find("megabytes"), std::string::npos);

    CTextPrinter none;
    // A mode of 0 selects no section: only the colour and one line break remain.
    m_Stats.Display(&none, 0);
    EXPECT_EQ(none.text, "[c 255 255 255]\n");
}

}  // namespace
