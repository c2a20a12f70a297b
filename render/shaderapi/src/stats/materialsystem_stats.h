// CMaterialSystemStats: the renderer's one statistics object (GetMaterialSystemStats). Counts per category: frame
// value, 64-bit running total, per-frame minimum and maximum; timed statistics: frame seconds, start stamp, total.
#pragma once

#include <cstdint>

#include "shaderapi/imaterialsystemstats.h"
#include "shaderapi/statblock.h"

class IStatsHost;

class CMaterialSystemStats final : public IMaterialSystemStats {
public:
    CMaterialSystemStats();

    void SetTimeSource(IStatsTimeSource* source) override;
    void Clear() override;
    void DoNothing() override;
    void BeginFrame() override;
    void EndFrame() override;
    void Display(IMaterialStatsPrinter* printer, int mode) override;
    int GetNumCategories() override { return MATERIAL_SYSTEM_STATS_NUM_CATEGORIES; }
    const char* GetCategoryName(int category) override;
    int GetCurrentCategory() override { return m_CurrentCategory; }
    void SetCurrentCategory(int category) override;
    int GetNumCountedStats() override { return MATERIAL_SYSTEM_STATS_NUM_COUNTED_STATS; }
    int GetNumTimedStats() override { return MATERIAL_SYSTEM_STATS_NUM_TIMED_STATS; }
    const char* GetCountedStatName(int stat) override;
    const char* GetTimedStatName(int stat) override;
    int GetCountedStat(int stat) override;
    int64_t GetCountedStatTotal(int stat) override;
    int GetCountedStatMin(int stat) override;
    int GetCountedStatMax(int stat) override;
    double GetTimedStat(int stat) override;
    double GetTimedStatTotal(int stat) override;
    void Destroy(int flags) override;

    // The shader API side (not owned; nullptr: nothing is flushed or read back).
    void SetHost(IStatsHost* host) { m_pHost = host; }

    // Adds value to the frame value of the current category (and of TOTAL) while counting or with force; to the
    // running totals always.
    void IncrementCountedStat(MaterialSystemCountedStat stat, int value, bool force = false);
    // Stamps the start of a timed statistic (only while counting).
    void BeginTimedStat(MaterialSystemTimedStat stat);
    // Adds the time since the stamp to the frame value (only while counting).
    void EndTimedStat(MaterialSystemTimedStat stat);
    bool IsCounting() const { return m_Counting; }

private:
    using Category = StatBlock<MATERIAL_SYSTEM_STATS_NUM_COUNTED_STATS, MATERIAL_SYSTEM_STATS_NUM_TIMED_STATS>;

    void Flush();
    const Category& At(int category) const { return m_Categories[category]; }

    IStatsTimeSource* m_pTimeSource = nullptr;
    IStatsHost* m_pHost = nullptr;
    Category m_Categories[MATERIAL_SYSTEM_STATS_NUM_CATEGORIES] = {};
    int m_CurrentCategory = MATERIAL_SYSTEM_STATS_OTHER;
    bool m_Counting = false;
};

CMaterialSystemStats& GetMaterialSystemStats();

// Times a statistic from construction to destruction.
class CTimedStatScope {
public:
    explicit CTimedStatScope(MaterialSystemTimedStat stat) : m_Stat(stat) { GetMaterialSystemStats().BeginTimedStat(stat); }
    ~CTimedStatScope() { GetMaterialSystemStats().EndTimedStat(m_Stat); }
    CTimedStatScope(const CTimedStatScope&) = delete;
    CTimedStatScope& operator=(const CTimedStatScope&) = delete;

private:
    MaterialSystemTimedStat m_Stat;
};
