// CMemoryPool: a pool of fixed-size blocks kept in blobs obtained through the locked allocator. Freed blocks go on an
// intrusive free list and return to the heap only on Clear or destruction.
// Alloc, Free, AddNewBlob and Count are thread-safe (one lock per pool); Clear, ReportLeaks and destruction are not.
// Each thread keeps a small cache of free blocks in front of each growing pool it uses, so that most Alloc and Free
// calls take no lock; the cache goes back to the pool's free list when it overflows, when the thread calls
// AddNewBlob and when the thread ends. Count is exact; with several threads at work PeakCount may trail the true peak
// by the blocks other threads have handed out since they last met the pool's lock.
// The pool's lock is never held while the out-of-memory handler, the spew output or the report callback runs, so
// those may use the pool again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The report callback shared by all pools of the deliverable: called with a printf format and its one int argument.
using MemoryPoolReportFunc = void (*)(const char* format, ...);

// Sets the report callback (nullptr: none, as at start). Set it before pools report.
void SetMemoryPoolReportFunc(MemoryPoolReportFunc func);

class CMemoryPool {
public:
    // How the pool grows when its free list is empty.
    enum GrowMode : int {
        GROW_NONE = 0,  // the first blob only
        GROW_FAST = 1,  // blob n holds blocksPerBlob × n blocks
        GROW_SLOW = 2,  // every blob holds blocksPerBlob blocks (any other value grows the same way)
    };

    // blockSize: bytes per block, raised to at least 8 and to a multiple of 8 so every block can hold the free link;
    // blocksPerBlob: blocks of the first blob. The first blob is added at once (a failure is logged, see AddNewBlob).
    CMemoryPool(int blockSize, int blocksPerBlob, int growMode = GROW_FAST);
    // Reports leaked blocks through the report callback when blocks are still allocated, then frees every blob.
    ~CMemoryPool();
    CMemoryPool(const CMemoryPool&) = delete;
    CMemoryPool& operator=(const CMemoryPool&) = delete;

    // Returns a block of the block size, adding a blob when the free list is empty and the pool may grow. Returns
    // nullptr when size exceeds the block size (the counters stay as they were) or when no block can be had.
    // The block stays owned by the pool: return it with Free.
    void* Alloc(size_t size);
    void* Alloc();

    // Returns a block of this pool to the free list; nullptr is ignored.
    void Free(void* block);

    // Frees every blob and resets the blob list, the free list and the allocated and blob counters. Outstanding blocks
    // become invalid.
    void Clear();

    // Adds a blob whose blocks, in address order, become the head of the free list (blocks still free follow them).
    // In grow mode 0 only the first blob is added. When the blob would hold no block or its size does not fit a
    // 32-bit count, or the heap refuses it (then after the out-of-memory handler has run with the blob's bytes), logs
    // "CMemoryPool::AddNewBlob( ) overflow ..." with the counters through SpewLog and changes nothing.
    void AddNewBlob();

    // Calls the report callback with the number of allocated blocks, when a callback is set.
    void ReportLeaks();

    // The number of blocks handed out and not yet freed.
    int Count() const;

    // For reports and tests.
    int BlockSize() const { return m_BlockSize; }
    int NumBlobs() const { return m_NumBlobs; }
    int PeakCount() const { return m_PeakAlloc.load(std::memory_order_relaxed); }

    struct ThreadCache;  // one thread's free blocks of one pool

private:
    struct Blob;
    // A refused blob, reported once the pool's lock is released.
    struct BlobFailure {
        bool m_Failed = false;
        size_t m_HeapBytes = 0;  // bytes the heap refused (0: refused before asking the heap)
        int32_t m_BlocksAllocated = 0;
        int32_t m_PeakAlloc = 0;
        int32_t m_NumBlobs = 0;
    };

    void AddNewBlobLocked(BlobFailure& failure);
    void ReportBlobFailure(const BlobFailure& failure) const;
    void FreeAllBlobs();
    ThreadCache* CacheOfThisThread();
    ThreadCache* FindCacheOfThisThread();
    // Under the pool's lock: moves up to count free blocks into the cache / count cached blocks back to the free
    // list, and folds the cache's unpublished count into m_BlocksAllocated.
    void RefillLocked(ThreadCache& cache, int count, BlobFailure& failure);
    // Under the pool's lock: folds the cache's unpublished count into m_BlocksAllocated; takes up to count blocks off
    // the head of the free list into blocks, in list order, and returns how many (the counters are the caller's).
    void FoldLocked(ThreadCache& cache);
    int TakeListLocked(void** blocks, int count);
    // Whether a block is free (on the list or in a free run), under the lock.
    bool HasFreeLocked() const { return m_pHeadOfFreeList != nullptr || m_NumRuns > 0; }
    void ReturnLocked(ThreadCache& cache, int count);
    void RaisePeak(int32_t count);
    // Gives an ending thread's cache back: its blocks to the free list, its count folded in.
    void RetireCache(ThreadCache& cache);
    friend struct ThreadCachesOwner;
    // The Engine library's batch take and return (base/mempool_batch.h).
    friend int MemoryPoolTake(CMemoryPool& pool, void** blocks, int count);
    friend void MemoryPoolGive(CMemoryPool& pool, void* const* blocks, int count);
    friend class MemoryPoolChain;
    friend void MemoryPoolGiveRuns(CMemoryPool& pool, const struct MemoryPoolRun* runs, int count);

    int32_t m_BlockSize;
    int32_t m_BlocksPerBlob;
    int32_t m_GrowMode;
    // Blocks handed out, apart from what the thread caches have handed out and not yet folded in. Written under the
    // lock, read without it by the caches.
    std::atomic<int32_t> m_BlocksAllocated = 0;
    std::atomic<int32_t> m_PeakAlloc = 0;
    int32_t m_NumBlobs = 0;
    void* m_pHeadOfFreeList = nullptr;
    // Runs of free blocks that lie one after another, given back whole (MemoryPoolGiveRuns) without a link written
    // into their blocks; handed out once the free list is empty, the last run first, each from its first block on.
    struct FreeRun {
        char* m_pFirst;
        int32_t m_Count;
    };
    static constexpr int kMaxRuns = 256;
    FreeRun m_Runs[kMaxRuns];
    int32_t m_NumRuns = 0;
    Blob* m_pBlobHead = nullptr;
    // Taken only around the pool's own work and the heap call of AddNewBlob, never twice by one thread: not re-entrant.
    mutable std::mutex m_Lock;
    std::vector<ThreadCache*> m_Caches;  // the thread caches of this pool, under the lock
};
