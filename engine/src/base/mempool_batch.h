// Batch take and return of CMemoryPool blocks for the Engine library's own heavy users (the key-value reader takes a
// node per key; destroying a tree returns them all). One call serves many blocks through the calling thread's cache,
// so the per-block cost is a copy of a pointer; the counters come out as after the same number of Alloc and Free calls.
#pragma once

#include "engine/mempool.h"

// Takes up to count blocks, in the order successive Alloc calls would hand them out; returns how many were taken
// (fewer only when the pool can give no more).
int MemoryPoolTake(CMemoryPool& pool, void** blocks, int count);

// Returns count blocks of the pool, as Free of blocks[0], blocks[1], ... would; nullptr entries are ignored.
void MemoryPoolGive(CMemoryPool& pool, void* const* blocks, int count);
