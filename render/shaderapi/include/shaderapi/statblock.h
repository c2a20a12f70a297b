// The bookkeeping behind a set of frame statistics: for each counted statistic its frame value, running total and the
// smallest and largest frame value seen; for each timed statistic its frame seconds, the start stamp of a timing in
// progress and its running total. An aggregate: zero when zero-initialised. Not thread-safe.
#pragma once

#include <cstdint>

template <int Counted, int Timed>
struct StatBlock {
    int32_t counted[Counted];
    int64_t countedTotal[Counted];
    int32_t countedMin[Counted];
    int32_t countedMax[Counted];
    double timed[Timed];
    double timedStart[Timed];
    double timedTotal[Timed];

    // Running totals to 0, minimum and maximum to their extremes; frame values are kept.
    void ClearTotals() {
        for (int i = 0; i < Counted; ++i) {
            countedTotal[i] = 0;
            countedMin[i] = INT32_MAX;
            countedMax[i] = INT32_MIN;
        }
        for (double& t : timedTotal) {
            t = 0.0;
        }
    }
    // Frame values to 0.
    void BeginFrame() {
        for (int32_t& v : counted) {
            v = 0;
        }
        for (double& t : timed) {
            t = 0.0;
        }
    }
    // The frame's timings into their totals; the frame's counts into the minimum and maximum.
    void EndFrame() {
        for (int i = 0; i < Timed; ++i) {
            timedTotal[i] += timed[i];
        }
        for (int i = 0; i < Counted; ++i) {
            if (counted[i] < countedMin[i]) {
                countedMin[i] = counted[i];
            }
            if (counted[i] > countedMax[i]) {
                countedMax[i] = counted[i];
            }
        }
    }
    // Frame values wrap as 32-bit counters do; computed unsigned so the wrap is defined.
    static void AddWrapping(int32_t& value, int amount) {
        value = static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(amount));
    }
    // Adds the time since stat's start stamp to its frame value; returns that time.
    double StopTimer(int stat, double now) {
        const double elapsed = now - timedStart[stat];
        timed[stat] += elapsed;
        return elapsed;
    }
};
