// The statistics allocator and the "Pool Mode" report.
#include "engine/allocstats.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "engine/spew.h"

namespace {

constexpr size_t kHeaderSize = 16;  // keeps the caller's bytes at the heap's alignment

struct AllocationTotals {
    int64_t m_TotalSize = 0;
    int64_t m_TotalCount = 0;
    int64_t m_CurSize = 0;
    int64_t m_CurCount = 0;
};

struct AllocationStats {
    AllocationStatsMap m_Records;
    AllocationTotals m_Totals;
};

AllocationStats& Stats() {
    static AllocationStats s_Stats;
    return s_Stats;
}

// Records are keyed by the exact size requested, so 24 and 32 bytes are counted apart. m_MaxCount
// keeps the highest number of blocks of that size live at once.
void CountAlloc(size_t size) {
    AllocationStats& stats = Stats();
    AllocationStat& record = stats.m_Records.try_emplace(size, AllocationStat{size, 0, 0}).first->second;
    if (++record.m_Count > record.m_MaxCount) record.m_MaxCount = record.m_Count;
    stats.m_Totals.m_TotalSize += int64_t(size);
    stats.m_Totals.m_CurSize += int64_t(size);
    ++stats.m_Totals.m_TotalCount;
    ++stats.m_Totals.m_CurCount;
}

void CountFree(size_t size) {
    AllocationStats& stats = Stats();
    auto it = stats.m_Records.find(size);
    // The record can be missing for a block that outlives ReleaseAllocationStats, which clears the
    // map; the totals still have to drop for it.
    if (it != stats.m_Records.end()) --it->second.m_Count;
    stats.m_Totals.m_CurSize -= int64_t(size);
    --stats.m_Totals.m_CurCount;
}

char* Header(void* mem) {
    return static_cast<char*>(mem) - kHeaderSize;
}

size_t HeaderSize(const char* header) {
    size_t size;
    std::memcpy(&size, header, sizeof(size));
    return size;
}

void* WithHeader(void* block, size_t size) {
    std::memcpy(block, &size, sizeof(size));
    return static_cast<char*>(block) + kHeaderSize;
}

}  // namespace

const AllocationStatsMap& GetAllocationStats() {
    return Stats().m_Records;
}

void* StatsAlloc(size_t size) {
    // Without this check, adding the header could wrap around and malloc would return a block far
    // smaller than requested.
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    void* block = malloc(size + kHeaderSize);
    if (block == nullptr) return nullptr;
    CountAlloc(size);
    return WithHeader(block, size);
}

void* StatsRealloc(void* mem, size_t size) {
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    char* header = mem != nullptr ? Header(mem) : nullptr;
    // Read before realloc, which may release the old block together with its header.
    const size_t oldSize = header != nullptr ? HeaderSize(header) : 0;
    void* block = realloc(header, size + kHeaderSize);
    // On failure the old block stays valid and counted, so the counters change only after this
    // point. A success counts as one free and one new allocation: going from 100 to 150 bytes adds
    // 150 to m_TotalSize but only 50 to m_CurSize.
    if (block == nullptr) return nullptr;
    if (header != nullptr) CountFree(oldSize);
    CountAlloc(size);
    return WithHeader(block, size);
}

void StatsFree(void* mem) {
    if (mem == nullptr) return;
    char* header = Header(mem);
    CountFree(HeaderSize(header));
    free(header);
}

void ReportPoolMode() {
    const AllocationStats& stats = Stats();
    const AllocationTotals& totals = stats.m_Totals;
    SpewLog("/////////////////////Pool Mode/////////////////////\n");
    SpewLog("TotalSize : %" PRId64 "\tCount : %" PRId64, totals.m_TotalSize, totals.m_TotalCount);
    SpewLog("CurSize : %" PRId64 "\tCurCount : %" PRId64, totals.m_CurSize, totals.m_CurCount);
    for (const auto& [size, record] : stats.m_Records) {
        // Shares of bytes: 3 live blocks of 100 bytes with m_CurSize at 600 give 50%. The peak is
        // measured against all bytes ever requested instead.
        const double live = double(size) * double(record.m_Count) * 100.0 / double(totals.m_CurSize);
        const double peak = double(size) * double(record.m_MaxCount) * 100.0 / double(totals.m_TotalSize);
        SpewLog("Size:\t%zu\tCount:\t%" PRId64 "\tMax:\t%" PRId64 "\t\t%2.2f%%\t%2.2f%%", size, record.m_Count,
                record.m_MaxCount, live, peak);
    }
}

void ReleaseAllocationStats() {
    ReportPoolMode();
    // Only the per-size records are dropped; the totals stay, so blocks freed later still subtract
    // from them.
    Stats().m_Records.clear();
}
