// Allocation statistics: an allocator over the C heap that counts live and peak blocks per block size, and the
// "Pool Mode" report of those counts. Not thread-safe: its users serialise access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

// The counts of one block size.
struct AllocationStat {
    size_t m_Size;
    int64_t m_Count;     // live blocks of this size
    int64_t m_MaxCount;  // highest live count seen
};

using AllocationStatsMap = std::map<size_t, AllocationStat>;

// The records in ascending order of size (created on first use, destroyed at exit).
const AllocationStatsMap& GetAllocationStats();

// Returns size bytes from the C heap (a 16-byte header in front keeps the size) and counts them; nullptr, nothing
// counted, when the heap refuses. Release with StatsFree.
void* StatsAlloc(size_t size);
// Resizes a block of StatsAlloc (nullptr: a new block): the old block's counts move to the new size. Returns nullptr,
// the old block and the counts unchanged, when the heap refuses.
void* StatsRealloc(void* mem, size_t size);
// Releases a block of StatsAlloc or StatsRealloc; nullptr is ignored.
void StatsFree(void* mem);

// Writes the totals and one line per size through SpewLog: the "Pool Mode" banner, "TotalSize : ...\tCount : ...",
// "CurSize : ...\tCurCount : ..." and "Size:\t...\tCount:\t...\tMax:\t...\t\t..%\t..%" per record.
void ReportPoolMode();
// ReportPoolMode, then drops every record (the totals stay).
void ReleaseAllocationStats();
