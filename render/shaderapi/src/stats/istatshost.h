// What the statistics need of the shader API: flushing buffered drawing (before a frame's counts begin and end and
// before the category changes), the frame read-back that adds to the fill-rate statistic, the window size for the
// depth complexity, and the material system's configuration (frame-statistics flag and budgets).
//
// The shader API object implements it and plugs it in with CMaterialSystemStats::SetHost. Not thread-safe.
#pragma once

struct MaterialSystemConfig;

class IStatsHost {
public:
    virtual void FlushBufferedPrimitives() = 0;
    // Adds the frame's brightness sum to MATERIAL_SYSTEM_STATS_FILL_RATE.
    virtual void ReadBackBufferForStats() = 0;
    virtual void GetWindowSize(int* width, int* height) = 0;
    // nullptr while the shader API has no configuration.
    virtual const MaterialSystemConfig* GetConfig() = 0;

protected:
    ~IStatsHost() = default;
};
