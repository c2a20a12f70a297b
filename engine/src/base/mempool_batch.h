// Batch take and return of CMemoryPool blocks for the Engine library's own heavy users (the key-value reader takes a
// node per key; destroying a tree returns them all). One call serves many blocks through the calling thread's cache,
// so the per-block cost is a copy of a pointer; the counters come out as after the same number of Alloc and Free calls.
#pragma once

#include <cstring>

#include "engine/mempool.h"

// Takes up to count blocks, in the order successive Alloc calls would hand them out; returns how many were taken
// (fewer only when the pool can give no more).
int MemoryPoolTake(CMemoryPool& pool, void** blocks, int count);

// Returns count blocks of the pool, as Free of blocks[0], blocks[1], ... would; nullptr entries are ignored.
void MemoryPoolGive(CMemoryPool& pool, void* const* blocks, int count);

// Blocks that lie one after another: count blocks from first on.
struct MemoryPoolRun {
    void* first;
    int count;
};

// Returns runs of blocks of the pool, as Free of every block of each would (the counters come out the same), without
// writing into the blocks: the pool hands them out again once its free list is empty, the runs of the latest call
// first, in the order that call gave them.
// Where the pool holds too many runs already, a run's blocks are linked into the free list instead.
void MemoryPoolGiveRuns(CMemoryPool& pool, const MemoryPoolRun* runs, int count);

namespace poolhint {

// A free block of 16 bytes or more keeps, beside its link, a hint: the block kAhead places further down the free list
// (or nullptr). Walking the list then asks for that block's memory early, so the walk does not wait on one cold block
// after another. The hint is only ever prefetched, never followed: a stale one costs a wasted fetch and nothing else.
constexpr int kAhead = 16;

inline bool Hinted(int blockSize) {
    return blockSize >= 2 * int(sizeof(void*));
}

inline void SetHint(void* block, void* hint) {
    std::memcpy(static_cast<char*>(block) + sizeof(void*), &hint, sizeof hint);
}

inline void PrefetchHint(const void* block) {
    void* hint;
    std::memcpy(&hint, static_cast<const char*>(block) + sizeof(void*), sizeof hint);
    __builtin_prefetch(hint);
}

}  // namespace poolhint

// Blocks returned one after another (a whole tree of nodes), linked into a list as they come and put at the head of
// the pool's free list in one step, under one lock: the counters come out as after a Free of each. Add writes the
// free link and the look-ahead hint into the block at once, so a block must not be read again once added. The list
// keeps the order of Add, which is the order the next Alloc calls of the thread get them in, after the blocks its
// cache holds.
class MemoryPoolChain {
public:
    explicit MemoryPoolChain(CMemoryPool& pool) : m_Pool(pool), m_Hinted(poolhint::Hinted(pool.BlockSize())) {}
    MemoryPoolChain(const MemoryPoolChain&) = delete;
    MemoryPoolChain& operator=(const MemoryPoolChain&) = delete;
    ~MemoryPoolChain() { Give(); }

    __attribute__((always_inline)) void Add(void* block) {
        void* none = nullptr;
        std::memcpy(block, &none, sizeof none);
        if (m_Hinted) {
            // Each block's hint names the block kAhead places further on; the last ones name none.
            poolhint::SetHint(block, nullptr);
            void*& behind = m_Recent[static_cast<unsigned>(m_Count) % poolhint::kAhead];
            if (m_Count >= poolhint::kAhead) poolhint::SetHint(behind, block);
            behind = block;
        }
        if (m_pLast != nullptr) {
            std::memcpy(m_pLast, &block, sizeof block);
        } else {
            m_pFirst = block;
        }
        m_pLast = block;
        ++m_Count;
    }

    // Gives the blocks added so far to the pool; the chain is empty again.
    void Give();

private:
    CMemoryPool& m_Pool;
    const bool m_Hinted;
    void* m_pFirst = nullptr;
    void* m_pLast = nullptr;
    int m_Count = 0;
    void* m_Recent[poolhint::kAhead];
};
