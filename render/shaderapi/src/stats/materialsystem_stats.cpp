/*
 * Collects rendering counters and timings per category and prints them as budget and timing
 * reports. BeginFrame and EndFrame bracket the counting; in between, increments and timers go to
 * the current category and also to the TOTAL category. Buffered drawing is flushed at each frame
 * boundary and category change, so that its counts land where the drawing was issued. Per-frame
 * counters move only while counting is on or when forced, whereas running totals always move.
 * Display reads both kinds, and the host supplies budgets and the window size.
 */
#include "stats/materialsystem_stats.h"

#include "materialsystem/imaterialsystem.h"
#include "stats/istatshost.h"

namespace {

// Indexed directly by the counted-stat enum, so the order here must follow the enum. The compiler
// rejects too many entries, but a swapped pair goes unnoticed and a missing last entry becomes a
// null pointer.
const char* const g_CountedNames[MATERIAL_SYSTEM_STATS_NUM_COUNTED_STATS] = {
    "MATERIAL_SYSTEM_STATS_TEXTURE_STATE",
    "MATERIAL_SYSTEM_STATS_DYNAMIC_STATE",
    "MATERIAL_SYSTEM_STATS_SHADOW_STATE",
    "MATERIAL_SYSTEM_STATS_NUM_TEXELS",
    "MATERIAL_SYSTEM_STATS_NUM_BYTES",
    "MATERIAL_SYSTEM_STATS_NUM_UNIQUE_TEXELS",
    "MATERIAL_SYSTEM_STATS_NUM_UNIQUE_BYTES",
    "MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_DOWNLOADED",
    "MATERIAL_SYSTEM_STATS_TEXTURE_TEXELS_DOWNLOADED",
    "MATERIAL_SYSTEM_STATS_NUM_INDEX_PRIMITIVE_CALLS",
    "MATERIAL_SYSTEM_STATS_NUM_PRIMITIVES",
    "MATERIAL_SYSTEM_STATS_TEXTURE_UPLOADS",
    "MATERIAL_SYSTEM_STATS_NUM_UNIQUE_TEXTURES",
    "MATERIAL_SYSTEM_STATS_FILL_RATE",
    "MATERIAL_SYSTEM_STATS_NUM_BUFFER_LOCK",
    "MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_ALLOCATED",
    "MATERIAL_SYSTEM_STATS_MODEL_BYTES_ALLOCATED",
    "MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_NEW_THIS_FRAME",
    "MATERIAL_SYSTEM_STATS_LIGHTMAP_BYTES_ALLOCATED",
    "MATERIAL_SYSTEM_STATS_VERTEX_TRANSFORM",
    "MATERIAL_SYSTEM_STATS_NUM_PIXEL_SHADER_CREATES",
    "MATERIAL_SYSTEM_STATS_NUM_VERTEX_SHADER_CREATES",
};

// Indexed by the timed-stat enum under the same rule: a new enum value needs its name at the same
// position here.
const char* const g_TimedNames[MATERIAL_SYSTEM_STATS_NUM_TIMED_STATS] = {
    "MATERIAL_SYSTEM_STATS_VERTEX_COPY_TIME0",
    "MATERIAL_SYSTEM_STATS_RENDER_PASS_TIME",
    "MATERIAL_SYSTEM_STATS_MESH_BUILD_TIME",
    "MATERIAL_SYSTEM_STATS_AMBIENT_CUBE_TIME",
    "MATERIAL_SYSTEM_STATS_BUFFER_LOCK_TIME",
    "MATERIAL_SYSTEM_STATS_BUFFER_UNLOCK_TIME",
    "MATERIAL_SYSTEM_STATS_SWAP_TIME",
    "MATERIAL_SYSTEM_STATS_SET_RENDER_STATE",
    "MATERIAL_SYSTEM_STATS_DRAW_INDEXED_PRIMITIVE",
    "MATERIAL_SYSTEM_STATS_SET_TRANSFORM",
    "MATERIAL_SYSTEM_STATS_TRANSFORM_COPY",
    "MATERIAL_SYSTEM_STATS_UPDATE_FLUSH",
    "MATERIAL_SYSTEM_STATS_TFF",
    "MATERIAL_SYSTEM_STATS_AMBIENT_LOCK",
    "MATERIAL_SYSTEM_STATS_COMMIT_STATE_TIME",
    "MATERIAL_SYSTEM_STATS_COMMIT_TRANSFORMS_TIME",
    "MATERIAL_SYSTEM_STATS_COMMIT_LIGHTING_TIME",
    "MATERIAL_SYSTEM_STATS_VERTEX_SHADER_CONSTANT_TIME",
    "MATERIAL_SYSTEM_STATS_CLEAR_TIME",
    "MATERIAL_SYSTEM_STATS_SET_VERTEX_SHADER",
    "MATERIAL_SYSTEM_STATS_SET_PIXEL_SHADER",
    "MATERIAL_SYSTEM_STATS_DRAW_MESH",
    "MATERIAL_SYSTEM_STATS_SET_TEXTURE",
    "MATERIAL_SYSTEM_STATS_BEGIN_PASS",
    "MATERIAL_SYSTEM_STATS_UPDATE_MATRIX_TRANSFORM",
    "MATERIAL_SYSTEM_STATS_FLUSH",
    "MATERIAL_SYSTEM_STATS_FOG_MODE",
    "MATERIAL_SYSTEM_STATS_SHADEMODE",
    "MATERIAL_SYSTEM_STATS_COLOR4F",
    "MATERIAL_SYSTEM_STATS_AMBIENT_VERTEX",
    "MATERIAL_SYSTEM_STATS_COMMIT_VIEW_TIME",
    "MATERIAL_SYSTEM_STATS_COMMIT_VIEWMODEL_TIME",
    "MATERIAL_SYSTEM_STATS_TEST1",
    "MATERIAL_SYSTEM_STATS_TEST2",
    "MATERIAL_SYSTEM_STATS_TEST3",
    "MATERIAL_SYSTEM_STATS_TEST4",
    "MATERIAL_SYSTEM_STATS_TEST5",
    "MATERIAL_SYSTEM_STATS_FLUSH_HARDWARE",
    "MATERIAL_SYSTEM_STATS_READ_PIXEL_SHADER_TIME",
    "MATERIAL_SYSTEM_STATS_ASSEMBLE_PIXEL_SHADER_TIME",
    "MATERIAL_SYSTEM_STATS_CREATE_PIXEL_SHADER_TIME",
    "MATERIAL_SYSTEM_STATS_CREATE_VERTEX_SHADER_TIME",
};

// TOTAL is a real category with its own slot, so it can be made current and be read like the
// others.
const char* const g_CategoryNames[MATERIAL_SYSTEM_STATS_NUM_CATEGORIES] = {
    "MATERIAL_SYSTEM_STATS_OTHER",
    "MATERIAL_SYSTEM_STATS_WORLD",
    "MATERIAL_SYSTEM_STATS_STATIC_PROPS",
    "MATERIAL_SYSTEM_STATS_TOTAL",
};

// Takes an int so that any value can be tested before it indexes an array. The enum's count value
// itself is rejected.
bool IsCounted(int stat) {
    return stat >= 0 && stat < MATERIAL_SYSTEM_STATS_NUM_COUNTED_STATS;
}
bool IsTimed(int stat) {
    return stat >= 0 && stat < MATERIAL_SYSTEM_STATS_NUM_TIMED_STATS;
}

// Bytes to megabytes as the budget lines show them.
float MegaBytes(int64_t bytes) {
    // The factor is 1/1048576, so 52428800 bytes read as 50.0. Float precision is enough for the
    // one to three decimals that are printed.
    return static_cast<float>(bytes) * 9.536743e-7f;
}
// Uses decimal millions, unlike the binary megabytes above: 4000000 texels read as 4.0, while
// 4000000 bytes read as about 3.8.
double Millions(int64_t value) {
    return static_cast<double>(value) / 1000000.0;
}

// A ratio that reads 0 when there is nothing to divide by (instead of inf or NaN text).
double SafeRatio(double numerator, double denominator) {
    return denominator != 0.0 ? numerator / denominator : 0.0;
}

}  // namespace

CMaterialSystemStats::CMaterialSystemStats() = default;

// The single instance is created on the first call and shared by all callers, among them the
// transition table, which counts its steps here.
CMaterialSystemStats& GetMaterialSystemStats() {
    static CMaterialSystemStats s_Stats;
    return s_Stats;
}

// Only the pointer is kept, so the source must stay alive while it is set. With nullptr the timed
// stats do nothing and the counters go on working.
void CMaterialSystemStats::SetTimeSource(IStatsTimeSource* source) {
    m_pTimeSource = source;
}

// Leaves the current category and the counting flag alone, so it can be called without ending a
// frame.
void CMaterialSystemStats::Clear() {
    for (Category& c : m_Categories) {
        c.ClearTotals();
    }
}

void CMaterialSystemStats::DoNothing() {}

void CMaterialSystemStats::Flush() {
    if (m_pHost) {
        m_pHost->FlushBufferedPrimitives();
    }
}

// The flush comes before counting is turned on, so drawing still buffered from before the frame is
// not added to the new frame's counters. It does reach the running totals, which do not depend on
// the flag.
void CMaterialSystemStats::BeginFrame() {
    Flush();
    m_Counting = true;
    for (Category& c : m_Categories) {
        c.BeginFrame();
    }
}

// The order matters: the flush and the fill-rate read-back run while counting is still on, so what
// they add belongs to this frame. Only then is counting stopped and each category closed.
void CMaterialSystemStats::EndFrame() {
    Flush();
    const MaterialSystemConfig* config = m_pHost ? m_pHost->GetConfig() : nullptr;
    // A non-null config can only have come from the host, so the host pointer needs no second
    // check here.
    if (config && config->measureFillRate) {
        m_pHost->ReadBackBufferForStats();
    }
    m_Counting = false;
    for (Category& c : m_Categories) {
        c.EndFrame();
    }
}

// Adds the value to the current category and to TOTAL. With WORLD current, a value of 3 raises
// WORLD and TOTAL by 3 each. An unknown stat is ignored.
void CMaterialSystemStats::IncrementCountedStat(MaterialSystemCountedStat stat, int value, bool force) {
    if (!IsCounted(stat)) {
        return;
    }
    // False when TOTAL itself is current; without this test each value would be added to TOTAL
    // twice.
    const bool total = m_CurrentCategory != MATERIAL_SYSTEM_STATS_TOTAL;
    Category& current = m_Categories[m_CurrentCategory];
    Category& all = m_Categories[MATERIAL_SYSTEM_STATS_TOTAL];
    // Outside a frame the per-frame counters stay still unless the caller forces them.
    if (m_Counting || force) {
        Category::AddWrapping(current.counted[stat], value);
        if (total) {
            Category::AddWrapping(all.counted[stat], value);
        }
    }
    // Runs whether or not counting is on. The memory lines in Display depend on it, because they
    // read the running totals of allocated bytes, and those must include changes made between
    // frames.
    current.countedTotal[stat] += value;
    if (total) {
        all.countedTotal[stat] += value;
    }
}

// The start time is stored per category and stat. A second begin for the same pair overwrites the
// first, so the same stat cannot be nested within a category.
void CMaterialSystemStats::BeginTimedStat(MaterialSystemTimedStat stat) {
    if (m_Counting && m_pTimeSource && IsTimed(stat)) {
        m_Categories[m_CurrentCategory].timedStart[stat] = m_pTimeSource->GetTime();
    }
}

void CMaterialSystemStats::EndTimedStat(MaterialSystemTimedStat stat) {
    if (!m_Counting || !m_pTimeSource || !IsTimed(stat)) {
        return;
    }
    // Looks for the start time in the category that is current now, so begin and end must run
    // under the same category. Switching in between would pair the end with another category's
    // start.
    const double elapsed = m_Categories[m_CurrentCategory].StopTimer(stat, m_pTimeSource->GetTime());
    // The elapsed time is added to TOTAL here, except when TOTAL is the current category and
    // StopTimer has already worked on it.
    if (m_CurrentCategory != MATERIAL_SYSTEM_STATS_TOTAL) {
        m_Categories[MATERIAL_SYSTEM_STATS_TOTAL].timed[stat] += elapsed;
    }
}

const char* CMaterialSystemStats::GetCategoryName(int category) {
    return category >= 0 && category < MATERIAL_SYSTEM_STATS_NUM_CATEGORIES ? g_CategoryNames[category] : nullptr;
}

// Flushes before switching, so buffered drawing is counted under the category it was issued in. An
// invalid category still causes the flush but leaves the selection unchanged. That keeps
// m_CurrentCategory a valid index, and the other methods use it without checking.
void CMaterialSystemStats::SetCurrentCategory(int category) {
    Flush();
    if (category >= 0 && category < MATERIAL_SYSTEM_STATS_NUM_CATEGORIES) {
        m_CurrentCategory = category;
    }
}

// Returns nullptr for an index out of range, so callers that loop past the end must test before
// printing.
const char* CMaterialSystemStats::GetCountedStatName(int stat) {
    return IsCounted(stat) ? g_CountedNames[stat] : nullptr;
}

const char* CMaterialSystemStats::GetTimedStatName(int stat) {
    return IsTimed(stat) ? g_TimedNames[stat] : nullptr;
}

// Reads the current category, as do the getters below; to query the whole frame, select TOTAL
// first. An unknown stat gives 0, which looks the same as a stat that was not counted.
int CMaterialSystemStats::GetCountedStat(int stat) {
    return IsCounted(stat) ? At(m_CurrentCategory).counted[stat] : 0;
}

// Can exceed the sum of the per-frame values, because increments made outside a frame are added to
// the total as well.
int64_t CMaterialSystemStats::GetCountedStatTotal(int stat) {
    return IsCounted(stat) ? At(m_CurrentCategory).countedTotal[stat] : 0;
}

int CMaterialSystemStats::GetCountedStatMin(int stat) {
    return IsCounted(stat) ? At(m_CurrentCategory).countedMin[stat] : 0;
}

int CMaterialSystemStats::GetCountedStatMax(int stat) {
    return IsCounted(stat) ? At(m_CurrentCategory).countedMax[stat] : 0;
}

// The value is in seconds, as Display multiplies it by 1000 to print milliseconds; a time source
// must therefore return seconds.
double CMaterialSystemStats::GetTimedStat(int stat) {
    return IsTimed(stat) ? At(m_CurrentCategory).timed[stat] : 0.0;
}

double CMaterialSystemStats::GetTimedStatTotal(int stat) {
    return IsTimed(stat) ? At(m_CurrentCategory).timedTotal[stat] : 0.0;
}

void CMaterialSystemStats::Destroy(int) {}

// Mode 1 prints the budget overview, mode 8 the timing table, and other modes above 1 the
// per-frame breakdown, to which mode 3 adds cache and draw details. Mode 0 and below print just an
// empty line. Except for the world and other texture lines, the figures come from TOTAL.
void CMaterialSystemStats::Display(IMaterialStatsPrinter* printer, int mode) {
    if (!printer) {
        return;
    }
    // Stands in when there is no host or no configuration, so the code below can read budgets
    // without testing a pointer each time.
    static const MaterialSystemConfig s_NoConfig{};
    const MaterialSystemConfig* found = m_pHost ? m_pHost->GetConfig() : nullptr;
    const MaterialSystemConfig& config = found ? *found : s_NoConfig;
    const Category& world = At(MATERIAL_SYSTEM_STATS_WORLD);
    const Category& other = At(MATERIAL_SYSTEM_STATS_OTHER);
    const Category& all = At(MATERIAL_SYSTEM_STATS_TOTAL);
    // Converts TOTAL's per-frame seconds to milliseconds: 0.0042 prints as 4.20.
    auto ms = [&](MaterialSystemTimedStat stat) { return all.timed[stat] * 1000.0; };

    printer->SetColor(255, 255, 255);
    if (mode == 1) {
        const float unique = MegaBytes(all.counted[MATERIAL_SYSTEM_STATS_NUM_UNIQUE_BYTES]);
        const float fresh = MegaBytes(all.counted[MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_NEW_THIS_FRAME]);
        printer->Printf("\n");
        // The budget colour is chosen from the limit and the actual value, in that order, and has
        // to be set before the line it belongs to.
        printer->SetBudgetColor(float(config.budgetTextureMemoryMB), unique);
        printer->Printf("    total textures/frame:                 actual/max: %.1f/%.1fMB (%.1f MTexels)\n", unique,
                        double(config.budgetTextureMemoryMB),
                        Millions(all.counted[MATERIAL_SYSTEM_STATS_NUM_UNIQUE_TEXELS]));
        printer->SetBudgetColor(float(config.budgetNewTexturesMB), fresh);
        printer->Printf("    total new textures/frame:             actual/max: %.1f/%.1fMB\n", fresh,
                        double(config.budgetNewTexturesMB));
        // Back to white, so the headings below do not keep the colour of the last budget line.
        printer->SetColor(255, 255, 255);
        printer->Printf("\n");
        printer->Printf("    depth complexity:\n");
        printer->Printf("\n");
        printer->Printf("    physics interactions:\n");
        printer->Printf("\n");
        printer->Printf("GLOBAL BUDGETS:\n");
        // Allocated memory is read from the running totals and not from the frame's counters: what
        // matters is everything still allocated, not the bytes allocated during this frame. New
        // textures above are a per-frame figure and use counted instead.
        const float texture = MegaBytes(all.countedTotal[MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_ALLOCATED]);
        const float lightmap = MegaBytes(all.countedTotal[MATERIAL_SYSTEM_STATS_LIGHTMAP_BYTES_ALLOCATED]);
        const float model = MegaBytes(all.countedTotal[MATERIAL_SYSTEM_STATS_MODEL_BYTES_ALLOCATED]);
        printer->SetBudgetColor(float(config.budgetTextureMemoryMB), texture);
        printer->Printf("    total texture memory:                 actual/max: %.1f/%.1fMB\n", texture,
                        double(config.budgetTextureMemoryMB));
        printer->SetBudgetColor(float(config.budgetLightmapMemoryMB), lightmap);
        printer->Printf("    total lightmap memory:                actual/max: %.1f/%.1fMB\n", lightmap,
                        double(config.budgetLightmapMemoryMB));
        printer->SetBudgetColor(float(config.budgetModelMemoryMB), model);
        printer->Printf("    total model memory:                   actual/max: %.1f/%.1fMB\n", model,
                        double(config.budgetModelMemoryMB));
    } else if (mode > 1 && mode != 8) {
        // The world and other lines read their own categories, so SetCurrentCategory must have
        // been called while drawing for them to differ in a useful way.
        const float worldBytes = MegaBytes(world.counted[MATERIAL_SYSTEM_STATS_NUM_UNIQUE_BYTES]);
        printer->SetBudgetColor(float(config.budgetWorldTexturesMB), worldBytes);
        // The budget is passed as it is to %d and so must be an int, while mode 1 converts its
        // budgets to double for %.1f. Changing a budget's type means changing these format strings
        // too.
        printer->Printf("%0.1f/%d megabytes/frame world textures (%0.1f megatexels)\n", worldBytes,
                        config.budgetWorldTexturesMB, Millions(world.counted[MATERIAL_SYSTEM_STATS_NUM_UNIQUE_TEXELS]));
        const float otherBytes = MegaBytes(other.counted[MATERIAL_SYSTEM_STATS_NUM_UNIQUE_BYTES]);
        printer->SetBudgetColor(float(config.budgetOtherTexturesMB), otherBytes);
        printer->Printf("%0.1f/%d megabytes/frame other textures (%0.1f megatexels)\n", otherBytes,
                        config.budgetOtherTexturesMB, Millions(other.counted[MATERIAL_SYSTEM_STATS_NUM_UNIQUE_TEXELS]));
        const float model = MegaBytes(all.countedTotal[MATERIAL_SYSTEM_STATS_MODEL_BYTES_ALLOCATED]);
        printer->SetBudgetColor(float(config.budgetModelMemoryMB), model);
        printer->Printf("%0.1f/%d total model memory allocated (megabytes)\n", model, config.budgetModelMemoryMB);
        const float texture = MegaBytes(all.countedTotal[MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_ALLOCATED]);
        printer->SetBudgetColor(float(config.budgetTextureMemoryMB), texture);
        printer->Printf("%0.1f/%d total texture memory allocated (megabytes)\n", texture, config.budgetTextureMemoryMB);
        const float lightmap = MegaBytes(all.countedTotal[MATERIAL_SYSTEM_STATS_LIGHTMAP_BYTES_ALLOCATED]);
        printer->SetBudgetColor(float(config.budgetLightmapMemoryMB), lightmap);
        printer->Printf("%0.1f/%d total lightmap memory allocated (megabytes)\n", lightmap,
                        config.budgetLightmapMemoryMB);
        const float fresh = MegaBytes(all.counted[MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_NEW_THIS_FRAME]);
        printer->SetBudgetColor(float(config.budgetNewTexturesMB), fresh);
        printer->Printf("%0.1f/%d new textures this frame (megabytes)\n", fresh, config.budgetNewTexturesMB);
        // Both stay 0 without a host, and the depth complexity below then reads 0.00 instead of
        // dividing by zero.
        int width = 0;
        int height = 0;
        if (m_pHost) {
            m_pHost->GetWindowSize(&width, &height);
        }
        // Pixels drawn in the frame. EndFrame requests the read-back that adds to this counter
        // only when measureFillRate is set.
        const int fill = all.counted[MATERIAL_SYSTEM_STATS_FILL_RATE];
        // Average number of times each window pixel was drawn: 1843200 pixels in a 1280 by 720
        // window give 2.00. The sides are converted to double before multiplying, so the area
        // cannot overflow an int.
        const double depthComplexity = SafeRatio(double(fill), double(width) * double(height));
        printer->SetBudgetColor(float(config.budgetDepthComplexity), float(depthComplexity));
        printer->Printf("%.2f depth complexity (%d pixels rendered)\n", depthComplexity, fill);
        printer->Printf("%d pixel shader creates/frame\n", all.counted[MATERIAL_SYSTEM_STATS_NUM_PIXEL_SHADER_CREATES]);
        printer->Printf("%d vertex shader creates/frame\n", all.counted[MATERIAL_SYSTEM_STATS_NUM_VERTEX_SHADER_CREATES]);
        // Mode 3 replaces the single cache-miss line of the other modes with sizes, misses and
        // texture binds.
        if (mode == 3) {
            printer->Printf("%0.3f megabytes/frame cache misses\n",
                            double(MegaBytes(all.counted[MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_DOWNLOADED])));
            printer->Printf("%0.3f megatexels/frame cache misses\n",
                            Millions(all.counted[MATERIAL_SYSTEM_STATS_TEXTURE_TEXELS_DOWNLOADED]));
            printer->Printf("%d cache misses/frame\n", all.counted[MATERIAL_SYSTEM_STATS_TEXTURE_UPLOADS]);
            printer->Printf("%d texture binds/frame (%d unique)\n", all.counted[MATERIAL_SYSTEM_STATS_TEXTURE_STATE],
                            all.counted[MATERIAL_SYSTEM_STATS_NUM_UNIQUE_TEXTURES]);
        } else {
            printer->Printf("%d cache misses/frame\n", all.counted[MATERIAL_SYSTEM_STATS_TEXTURE_UPLOADS]);
        }
    }
    // Printed in every mode, so it closes the blocks above and puts an empty line before the mode
    // 8 table.
    printer->Printf("\n");

    // Second part of mode 3, following the breakdown printed above; it is separate because the
    // empty line goes between them.
    if (mode == 3) {
        // Red applies to the draw time alone; white is restored right after it.
        printer->SetColor(255, 0, 0);
        printer->Printf("%.2f draw indexed primitive\n", ms(MATERIAL_SYSTEM_STATS_DRAW_INDEXED_PRIMITIVE));
        printer->SetColor(255, 255, 255);
        printer->Printf("%d shadow state changes\n", all.counted[MATERIAL_SYSTEM_STATS_SHADOW_STATE]);
        printer->Printf("%d dynamic state changes\n", all.counted[MATERIAL_SYSTEM_STATS_DYNAMIC_STATE]);
        const int primitives = all.counted[MATERIAL_SYSTEM_STATS_NUM_PRIMITIVES];
        // Average primitives per indexed draw call: 12000 primitives in 300 calls print 40.000,
        // and a frame without calls prints 0.000.
        printer->Printf("%d primitives drawn %0.3f ave primitive buffer size\n", primitives,
                        SafeRatio(double(primitives), double(all.counted[MATERIAL_SYSTEM_STATS_NUM_INDEX_PRIMITIVE_CALLS])));
        printer->Printf("%.2f render pass time (ms)\n", ms(MATERIAL_SYSTEM_STATS_RENDER_PASS_TIME));
        printer->Printf("%.2f vertex copy time (ms)\n", ms(MATERIAL_SYSTEM_STATS_VERTEX_COPY_TIME0));
        printer->Printf("%.2f mesh build (ms)\n", ms(MATERIAL_SYSTEM_STATS_MESH_BUILD_TIME));
        printer->Printf("%.2f ambient cube build (ms)\n", ms(MATERIAL_SYSTEM_STATS_AMBIENT_CUBE_TIME));
        printer->Printf("%d # of vertex + index buffer locks\n", all.counted[MATERIAL_SYSTEM_STATS_NUM_BUFFER_LOCK]);
        printer->Printf("%.2f vertex + index buffer lock (ms)\n", ms(MATERIAL_SYSTEM_STATS_BUFFER_LOCK_TIME));
        printer->Printf("%.2f vertex + index buffer unlock (ms)\n", ms(MATERIAL_SYSTEM_STATS_BUFFER_UNLOCK_TIME));
        printer->Printf("\n");
    }

    if (mode == 8) {
        // Each format is used with one double, so it must hold exactly one floating-point
        // conversion. The compiler cannot check this, as the format is not a literal at the call.
        static const struct {
            const char* format;
            MaterialSystemTimedStat stat;
        } s_Lines[] = {
            {"%.2f ForceHardwareSync (ms)\n", MATERIAL_SYSTEM_STATS_FLUSH_HARDWARE},
            {"%.2f render state (ms)\n", MATERIAL_SYSTEM_STATS_SET_RENDER_STATE},
            {"%.2f draw mesh time (ms)\n", MATERIAL_SYSTEM_STATS_DRAW_MESH},
            {"  %.2f commit time (ms)\n", MATERIAL_SYSTEM_STATS_COMMIT_STATE_TIME},
            {"    %.2f commit view time (ms)\n", MATERIAL_SYSTEM_STATS_COMMIT_VIEW_TIME},
            {"    %.2f commit viewmodel time (ms)\n", MATERIAL_SYSTEM_STATS_COMMIT_VIEWMODEL_TIME},
            {"    %.2f commit transform (ms)\n", MATERIAL_SYSTEM_STATS_COMMIT_TRANSFORMS_TIME},
            {"    %.2f vertex shader constants (ms)\n", MATERIAL_SYSTEM_STATS_VERTEX_SHADER_CONSTANT_TIME},
            {"  %.2f begin pass (ms)\n", MATERIAL_SYSTEM_STATS_BEGIN_PASS},
            {"    %.2f set vertex shader (ms)\n", MATERIAL_SYSTEM_STATS_SET_VERTEX_SHADER},
            {"    %.2f set pixel shader (ms)\n", MATERIAL_SYSTEM_STATS_SET_PIXEL_SHADER},
            {"    %.2f update matrix (ms)\n", MATERIAL_SYSTEM_STATS_UPDATE_MATRIX_TRANSFORM},
            {"    %.2f test 1 (ms)\n", MATERIAL_SYSTEM_STATS_TEST1},
            {"    %.2f update matrix2 (ms)\n", MATERIAL_SYSTEM_STATS_TEST2},
            {"    %.2f update matrix3 (ms)\n", MATERIAL_SYSTEM_STATS_TEST3},
            {"    %.2f update matrix4 (ms)\n", MATERIAL_SYSTEM_STATS_TEST4},
            {"    %.2f update matrix5 (ms)\n", MATERIAL_SYSTEM_STATS_TEST5},
            {"    %.2f fog (ms)\n", MATERIAL_SYSTEM_STATS_FOG_MODE},
            {"  %.2f render pass (ms)\n", MATERIAL_SYSTEM_STATS_RENDER_PASS_TIME},
            {"     %.2f draw indexed (ms)\n", MATERIAL_SYSTEM_STATS_DRAW_INDEXED_PRIMITIVE},
        };
        // Prints in table order with the white set at the top, so a new timing line needs only a
        // new table entry at the right place.
        for (const auto& line : s_Lines) {
            printer->Printf(line.format, ms(line.stat));
        }
    }
}
