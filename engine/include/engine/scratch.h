// The scratch stack: one growing block per deliverable from which short-lived buffers (file loading) are pushed and
// popped. All functions are thread-safe (one scratch lock), but the pushes and pops of one user must pair in reverse
// order, so in practice one thread at a time uses the stack.
#pragma once

#include <cstddef>

// Pushes size bytes on the scratch stack and returns them. The block grows to max(bytes in use + size, 1 MB) when
// needed; while allocations are outstanding it never moves. Returns nullptr, changing nothing, when the block cannot
// grow in place (its reserved range is full) or when 32 allocations are already outstanding (with a warning). The
// memory belongs to the stack: release it with ScratchFree.
void* ScratchAlloc(size_t size);

// Pops the most recent scratch allocation. Returns 0. Without an outstanding allocation it warns and does nothing.
int ScratchFree();

// Frees the scratch block; the next ScratchAlloc starts a new one. Call it only with no allocation outstanding.
void MemScratchRelease();

// The scratch stack's state, for reports and tests.
struct ScratchInfo {
    const void* m_pBlock;  // nullptr when no block is held
    size_t m_Capacity;     // bytes usable without growing
    size_t m_BytesInUse;
    int m_Outstanding;  // allocations not yet popped
};
ScratchInfo GetScratchInfo();

// Sets the size of the address range reserved for the next block (default 1 GB; rounded up to whole pages and to at
// least 1 MB). Takes effect when a block is next reserved: after MemScratchRelease, or when a block without
// outstanding allocations must grow beyond its range. For tests of the "cannot grow in place" case.
void ScratchSetReserveSize(size_t bytes);
