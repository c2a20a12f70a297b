// CStudioStats: the studio renderer's frame statistics, in the shape of the material system's (one category): one
// counted statistic (the bone-state changes of the hardware path) and thirteen timed ones, with frame values, running
// totals, the smallest and largest frame count, and a text display. One object for the library (GetStudioStats). The
// library only records into it; whoever shows statistics calls Clear, BeginFrame, EndFrame and Display. Not
// thread-safe (rendering thread).
#pragma once

#include <cstdint>

#include "shaderapi/imaterialsystemstats.h"
#include "shaderapi/statblock.h"

enum StudioCountedStat {
    STUDIO_STATS_MODEL_NUM_BONE_CHANGES = 0,
    STUDIO_STATS_NUM_COUNTED_STATS,
};

enum StudioTimedStat {
    STUDIO_STATS_HW_SKIN_TIME = 0,
    STUDIO_STATS_STATIC_MESH_TIME,
    STUDIO_STATS_SET_BONE_WEIGHTS,
    STUDIO_STATS_SET_BONE_MATRICES,
    STUDIO_STATS_DRAW_MESH,
    STUDIO_STATS_SAVE_MATRIX,
    STUDIO_STATS_EYE_TIME,
    STUDIO_STATS_RENDER_FINAL,
    STUDIO_STATS_TEST1,
    STUDIO_STATS_TEST2,
    STUDIO_STATS_TEST3,
    STUDIO_STATS_TEST4,
    STUDIO_STATS_TEST5,
    STUDIO_STATS_NUM_TIMED_STATS,
};

class CStudioStats final : public IMaterialSystemStats {
public:
    // The display category that Display writes.
    static constexpr int kDisplayCategory = 6;

    void SetTimeSource(IStatsTimeSource* source) override { m_pTimeSource = source; }
    void Clear() override;
    void DoNothing() override {}
    void BeginFrame() override { m_Block.BeginFrame(); }
    // The frame's timings and count into the totals, its count into the minimum and maximum.
    void EndFrame() override;
    // Only for category 6: the bone changes and the frame's timings in milliseconds, in green.
    void Display(IMaterialStatsPrinter* printer, int category) override;
    int GetNumCategories() override { return 1; }
    const char* GetCategoryName(int) override { return ""; }
    int GetCurrentCategory() override { return 0; }
    void SetCurrentCategory(int) override {}
    int GetNumCountedStats() override { return STUDIO_STATS_NUM_COUNTED_STATS; }
    int GetNumTimedStats() override { return STUDIO_STATS_NUM_TIMED_STATS; }
    // Names are the enumerators' names; null out of range.
    const char* GetCountedStatName(int stat) override;
    const char* GetTimedStatName(int stat) override;
    // Out of range: 0.
    int GetCountedStat(int stat) override;
    int64_t GetCountedStatTotal(int stat) override;
    int GetCountedStatMin(int stat) override;
    int GetCountedStatMax(int stat) override;
    double GetTimedStat(int stat) override;
    double GetTimedStatTotal(int stat) override;
    void Destroy(int) override {}

    // ---- Recording.
    // One bone-state change applied by the hardware path. The frame count wraps as a 32-bit counter (defined), since
    // nothing in the library starts a new frame.
    void AddBoneStateChange() { Block::AddWrapping(m_Block.counted[STUDIO_STATS_MODEL_NUM_BONE_CHANGES], 1); }
    // Stamps the start of a timing; the end adds the time since to the frame value. Nothing without a time source.
    void BeginTimedStat(StudioTimedStat stat);
    void EndTimedStat(StudioTimedStat stat);

private:
    using Block = StatBlock<STUDIO_STATS_NUM_COUNTED_STATS, STUDIO_STATS_NUM_TIMED_STATS>;
    Block m_Block = {};
    IStatsTimeSource* m_pTimeSource = nullptr;
};

CStudioStats& GetStudioStats();
