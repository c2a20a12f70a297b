/*
 * Records and reports per-frame figures in one shared block: begin and end calls drive the timers,
 * EndFrame folds the frame into running totals, and the getters and Display read the results.
 * Timing needs a time source to be set first; without one the timer calls do nothing, while
 * counting still works. Stat numbers passed to the getters are range-checked before they index
 * anything, so a bad one yields null or zero.
 */
#include "studiostats.h"

namespace {

// The counted name comes first, then the timed ones in enumerator order; a new enumerator needs
// its name at the matching place.
const char* const g_StatNames[1 + STUDIO_STATS_NUM_TIMED_STATS] = {
    "STUDIO_STATS_MODEL_NUM_BONE_CHANGES",
    "STUDIO_STATS_HW_SKIN_TIME",
    "STUDIO_STATS_STATIC_MESH_TIME",
    "STUDIO_STATS_SET_BONE_WEIGHTS",
    "STUDIO_STATS_SET_BONE_MATRICES",
    "STUDIO_STATS_DRAW_MESH",
    "STUDIO_STATS_SAVE_MATRIX",
    "STUDIO_STATS_EYE_TIME",
    "STUDIO_STATS_RENDER_FINAL",
    "STUDIO_STATS_TEST1",
    "STUDIO_STATS_TEST2",
    "STUDIO_STATS_TEST3",
    "STUDIO_STATS_TEST4",
    "STUDIO_STATS_TEST5",
};

bool IsCounted(int stat) {
    return stat >= 0 && stat < STUDIO_STATS_NUM_COUNTED_STATS;
}
bool IsTimed(int stat) {
    return stat >= 0 && stat < STUDIO_STATS_NUM_TIMED_STATS;
}

}  // namespace

CStudioStats& GetStudioStats() {
    static CStudioStats s_Stats;
    return s_Stats;
}

void CStudioStats::Clear() {
    m_Block.ClearTotals();
}

void CStudioStats::EndFrame() {
    for (int i = 0; i < STUDIO_STATS_NUM_COUNTED_STATS; ++i) {
        m_Block.countedTotal[i] += m_Block.counted[i];
    }
    m_Block.EndFrame();
}

void CStudioStats::BeginTimedStat(StudioTimedStat stat) {
    // Each stat has a single start slot, so a second begin before the end replaces the first
    // start.
    if (m_pTimeSource != nullptr && IsTimed(stat)) {
        m_Block.timedStart[stat] = m_pTimeSource->GetTime();
    }
}

void CStudioStats::EndTimedStat(StudioTimedStat stat) {
    if (m_pTimeSource != nullptr && IsTimed(stat)) {
        m_Block.StopTimer(stat, m_pTimeSource->GetTime());
    }
}

void CStudioStats::Display(IMaterialStatsPrinter* printer, int category) {
    if (printer == nullptr || category != kDisplayCategory) {
        return;
    }
    // Frame values are kept in seconds: 0.0025 prints as 2.5.
    auto ms = [&](StudioTimedStat stat) { return m_Block.timed[stat] * 1000.0; };
    printer->SetColor(50, 200, 50);
    printer->Printf("num bone changes : %d\n", m_Block.counted[STUDIO_STATS_MODEL_NUM_BONE_CHANGES]);
    // Four timed stats, such as the static mesh time, can be recorded but have no line here. Each
    // format must take exactly one double.
    static const struct {
        const char* format;
        StudioTimedStat stat;
    } s_Lines[] = {
        {"Render final time: %.1f\n", STUDIO_STATS_RENDER_FINAL},
        {"Draw Mesh time: %.1f\n", STUDIO_STATS_DRAW_MESH},
        {"  HW Skin time: %.1f\n", STUDIO_STATS_HW_SKIN_TIME},
        {"  Eye time: %.1f\n", STUDIO_STATS_EYE_TIME},
        {"Studio Test1: %.1f\n", STUDIO_STATS_TEST1},
        {"Studio Test2: %.1f\n", STUDIO_STATS_TEST2},
        {"Studio Test3: %.1f\n", STUDIO_STATS_TEST3},
        {"Studio Test4: %.1f\n", STUDIO_STATS_TEST4},
        {"Studio Test5: %.1f\n", STUDIO_STATS_TEST5},
    };
    for (const auto& line : s_Lines) {
        printer->Printf(line.format, ms(line.stat));
    }
}

const char* CStudioStats::GetCountedStatName(int stat) {
    return IsCounted(stat) ? g_StatNames[stat] : nullptr;
}

const char* CStudioStats::GetTimedStatName(int stat) {
    // Skips the one counted name: timed stat 0 reads entry 1, and 12, the last, reads entry 13.
    return IsTimed(stat) ? g_StatNames[stat + 1] : nullptr;
}

int CStudioStats::GetCountedStat(int stat) {
    return IsCounted(stat) ? m_Block.counted[stat] : 0;
}

int64_t CStudioStats::GetCountedStatTotal(int stat) {
    return IsCounted(stat) ? m_Block.countedTotal[stat] : 0;
}

int CStudioStats::GetCountedStatMin(int stat) {
    return IsCounted(stat) ? m_Block.countedMin[stat] : 0;
}

int CStudioStats::GetCountedStatMax(int stat) {
    return IsCounted(stat) ? m_Block.countedMax[stat] : 0;
}

double CStudioStats::GetTimedStat(int stat) {
    return IsTimed(stat) ? m_Block.timed[stat] : 0.0;
}

double CStudioStats::GetTimedStatTotal(int stat) {
    return IsTimed(stat) ? m_Block.timedTotal[stat] : 0.0;
}
