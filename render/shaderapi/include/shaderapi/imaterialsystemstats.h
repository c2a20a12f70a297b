// IMaterialSystemStats: what the renderer does per frame, counted in four categories and formatted against the
// budgets of the material system's configuration. The shader API adds to the counted statistics and times the timed
// ones; a frame of statistics runs from BeginFrame to EndFrame. Category TOTAL also receives every value added in the
// other three.
//
// The operations are virtual and keep this order. Not thread-safe: the renderer's one thread only.
#pragma once

#include <cstdint>

// Counted statistics, in order.
enum MaterialSystemCountedStat {
    MATERIAL_SYSTEM_STATS_TEXTURE_STATE,
    MATERIAL_SYSTEM_STATS_DYNAMIC_STATE,
    MATERIAL_SYSTEM_STATS_SHADOW_STATE,
    MATERIAL_SYSTEM_STATS_NUM_TEXELS,
    MATERIAL_SYSTEM_STATS_NUM_BYTES,
    MATERIAL_SYSTEM_STATS_NUM_UNIQUE_TEXELS,
    MATERIAL_SYSTEM_STATS_NUM_UNIQUE_BYTES,
    MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_DOWNLOADED,
    MATERIAL_SYSTEM_STATS_TEXTURE_TEXELS_DOWNLOADED,
    MATERIAL_SYSTEM_STATS_NUM_INDEX_PRIMITIVE_CALLS,
    MATERIAL_SYSTEM_STATS_NUM_PRIMITIVES,
    MATERIAL_SYSTEM_STATS_TEXTURE_UPLOADS,
    MATERIAL_SYSTEM_STATS_NUM_UNIQUE_TEXTURES,
    MATERIAL_SYSTEM_STATS_FILL_RATE,
    MATERIAL_SYSTEM_STATS_NUM_BUFFER_LOCK,
    MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_ALLOCATED,
    MATERIAL_SYSTEM_STATS_MODEL_BYTES_ALLOCATED,
    MATERIAL_SYSTEM_STATS_TEXTURE_BYTES_NEW_THIS_FRAME,
    MATERIAL_SYSTEM_STATS_LIGHTMAP_BYTES_ALLOCATED,
    MATERIAL_SYSTEM_STATS_VERTEX_TRANSFORM,
    MATERIAL_SYSTEM_STATS_NUM_PIXEL_SHADER_CREATES,
    MATERIAL_SYSTEM_STATS_NUM_VERTEX_SHADER_CREATES,
    MATERIAL_SYSTEM_STATS_NUM_COUNTED_STATS
};

// Timed statistics, in order (seconds).
enum MaterialSystemTimedStat {
    MATERIAL_SYSTEM_STATS_VERTEX_COPY_TIME0,
    MATERIAL_SYSTEM_STATS_RENDER_PASS_TIME,
    MATERIAL_SYSTEM_STATS_MESH_BUILD_TIME,
    MATERIAL_SYSTEM_STATS_AMBIENT_CUBE_TIME,
    MATERIAL_SYSTEM_STATS_BUFFER_LOCK_TIME,
    MATERIAL_SYSTEM_STATS_BUFFER_UNLOCK_TIME,
    MATERIAL_SYSTEM_STATS_SWAP_TIME,
    MATERIAL_SYSTEM_STATS_SET_RENDER_STATE,
    MATERIAL_SYSTEM_STATS_DRAW_INDEXED_PRIMITIVE,
    MATERIAL_SYSTEM_STATS_SET_TRANSFORM,
    MATERIAL_SYSTEM_STATS_TRANSFORM_COPY,
    MATERIAL_SYSTEM_STATS_UPDATE_FLUSH,
    MATERIAL_SYSTEM_STATS_TFF,
    MATERIAL_SYSTEM_STATS_AMBIENT_LOCK,
    MATERIAL_SYSTEM_STATS_COMMIT_STATE_TIME,
    MATERIAL_SYSTEM_STATS_COMMIT_TRANSFORMS_TIME,
    MATERIAL_SYSTEM_STATS_COMMIT_LIGHTING_TIME,
    MATERIAL_SYSTEM_STATS_VERTEX_SHADER_CONSTANT_TIME,
    MATERIAL_SYSTEM_STATS_CLEAR_TIME,
    MATERIAL_SYSTEM_STATS_SET_VERTEX_SHADER,
    MATERIAL_SYSTEM_STATS_SET_PIXEL_SHADER,
    MATERIAL_SYSTEM_STATS_DRAW_MESH,
    MATERIAL_SYSTEM_STATS_SET_TEXTURE,
    MATERIAL_SYSTEM_STATS_BEGIN_PASS,
    MATERIAL_SYSTEM_STATS_UPDATE_MATRIX_TRANSFORM,
    MATERIAL_SYSTEM_STATS_FLUSH,
    MATERIAL_SYSTEM_STATS_FOG_MODE,
    MATERIAL_SYSTEM_STATS_SHADEMODE,
    MATERIAL_SYSTEM_STATS_COLOR4F,
    MATERIAL_SYSTEM_STATS_AMBIENT_VERTEX,
    MATERIAL_SYSTEM_STATS_COMMIT_VIEW_TIME,
    MATERIAL_SYSTEM_STATS_COMMIT_VIEWMODEL_TIME,
    MATERIAL_SYSTEM_STATS_TEST1,
    MATERIAL_SYSTEM_STATS_TEST2,
    MATERIAL_SYSTEM_STATS_TEST3,
    MATERIAL_SYSTEM_STATS_TEST4,
    MATERIAL_SYSTEM_STATS_TEST5,
    MATERIAL_SYSTEM_STATS_FLUSH_HARDWARE,
    MATERIAL_SYSTEM_STATS_READ_PIXEL_SHADER_TIME,
    MATERIAL_SYSTEM_STATS_ASSEMBLE_PIXEL_SHADER_TIME,
    MATERIAL_SYSTEM_STATS_CREATE_PIXEL_SHADER_TIME,
    MATERIAL_SYSTEM_STATS_CREATE_VERTEX_SHADER_TIME,
    MATERIAL_SYSTEM_STATS_NUM_TIMED_STATS
};

enum MaterialSystemStatCategory {
    MATERIAL_SYSTEM_STATS_OTHER,
    MATERIAL_SYSTEM_STATS_WORLD,
    MATERIAL_SYSTEM_STATS_STATIC_PROPS,
    MATERIAL_SYSTEM_STATS_TOTAL,
    MATERIAL_SYSTEM_STATS_NUM_CATEGORIES
};

// The clock of the timed statistics.
class IStatsTimeSource {
public:
    // The current time in seconds.
    virtual double GetTime() = 0;

protected:
    ~IStatsTimeSource() = default;
};

// Where Display writes; supplied by its caller.
class IMaterialStatsPrinter {
public:
    virtual void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    // Channels 0-255.
    virtual void SetColor(int r, int g, int b) = 0;
    // Called before each line that has a budget: the colour of value against budget is the printer's choice.
    virtual void SetBudgetColor(float budget, float value) = 0;

protected:
    ~IMaterialStatsPrinter() = default;
};

class IMaterialSystemStats {
public:
    // The clock of the timed statistics (not owned; nullptr: none, the timed statistics stay 0).
    virtual void SetTimeSource(IStatsTimeSource* source) = 0;
    // Running totals to 0, minimum and maximum to their extremes; frame values are kept.
    virtual void Clear() = 0;
    virtual void DoNothing() = 0;
    virtual void BeginFrame() = 0;
    virtual void EndFrame() = 0;
    // Writes the statistics of one mode (1 budgets; 2 and above frame figures, 3 with the cache and draw details;
    // 8 the timing tree) to printer.
    virtual void Display(IMaterialStatsPrinter* printer, int mode) = 0;
    virtual int GetNumCategories() = 0;
    // Names are the enumerators' names; nullptr out of range.
    virtual const char* GetCategoryName(int category) = 0;
    virtual int GetCurrentCategory() = 0;
    // Flushes buffered drawing first.
    virtual void SetCurrentCategory(int category) = 0;
    virtual int GetNumCountedStats() = 0;
    virtual int GetNumTimedStats() = 0;
    virtual const char* GetCountedStatName(int stat) = 0;
    virtual const char* GetTimedStatName(int stat) = 0;
    // Values of the current category: the frame value, the running total, the per-frame minimum and maximum; the
    // timed frame value and total in seconds.
    virtual int GetCountedStat(int stat) = 0;
    virtual int64_t GetCountedStatTotal(int stat) = 0;
    virtual int GetCountedStatMin(int stat) = 0;
    virtual int GetCountedStatMax(int stat) = 0;
    virtual double GetTimedStat(int stat) = 0;
    virtual double GetTimedStatTotal(int stat) = 0;
    virtual void Destroy(int flags) = 0;

protected:
    ~IMaterialSystemStats() = default;
};
