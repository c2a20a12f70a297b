// CMemoryPool: blobs from the locked allocator carved into blocks; a block on the free list holds the link to the next.
#include "engine/mempool.h"

#include "mempool_batch.h"
#include "mempool_walk.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "engine/memalloc.h"
#include "engine/spew.h"
#include "platform/threadslot.h"

namespace {

std::atomic<MemoryPoolReportFunc> g_MemoryPoolReportFunc{nullptr};

constexpr int32_t kMinBlockSize = 8;

// At least 8 bytes and a multiple of 8, so every block holds the free link and keeps pointers aligned.
int32_t RoundBlockSize(int blockSize) {
    if (blockSize < kMinBlockSize) return kMinBlockSize;
    const int64_t rounded = (int64_t(blockSize) + 7) / 8 * 8;
    return rounded > INT32_MAX ? INT32_MAX / 8 * 8 : int32_t(rounded);
}

// A thread cache holds up to kCacheBlocks free blocks; a refill takes kCacheBatch of them from the pool and an
// overflowing cache gives kCacheBatch back.
constexpr int kCacheBlocks = 64;
constexpr int kCacheBatch = 32;

using poolhint::kAhead;
using poolhint::PrefetchHint;
using poolhint::SetHint;

}  // namespace

// One thread's free blocks of one pool. The owning thread works on it without a lock; the pool reads m_Unfolded (in
// Count) and resets the cache (in Clear) under its own lock, and its destructor detaches the cache under the lock of
// the registry below.
struct CMemoryPool::ThreadCache {
    std::atomic<CMemoryPool*> m_pPool;  // nullptr once the pool is gone
    std::atomic<int32_t> m_Count{0};    // blocks in m_Blocks; the last one is handed out first
    std::atomic<int32_t> m_Unfolded{0};  // handed out minus freed through this cache, not yet in m_BlocksAllocated
    void* m_Blocks[kCacheBlocks];
};

namespace {

// The registry lock orders a thread's end against the destruction of a pool it used.
std::mutex g_CacheRegistryLock;

}  // namespace

// The caches of one thread, given back to their pools when the thread ends. Owned by a thread slot rather than a
// thread_local object with a destructor, which would keep the library loaded (see platform/threadslot.h); t_pCaches
// is the thread's plain pointer to it.
struct ThreadCachesOwner {
    std::vector<CMemoryPool::ThreadCache*> m_Caches;
    CMemoryPool::ThreadCache* m_pLast = nullptr;
    ~ThreadCachesOwner();
};

namespace {

// Initial-exec: one register-relative load per call instead of a call into the dynamic loader; the few bytes come
// from the static TLS space the loader keeps for libraries opened later.
__attribute__((tls_model("initial-exec"))) thread_local ThreadCachesOwner* t_pCaches = nullptr;
ThreadCachesOwner* const kCachesGone = reinterpret_cast<ThreadCachesOwner*>(uintptr_t(1));

plat::ThreadSlot<ThreadCachesOwner>& CacheSlot() {
    static plat::ThreadSlot<ThreadCachesOwner> s_Slot;
    return s_Slot;
}

}  // namespace

// The 24-byte header in front of every blob's blocks.
struct CMemoryPool::Blob {
    Blob* m_pNext;
    Blob* m_pPrev;
    size_t m_NumBytes;  // bytes of blocks that follow the header
};

void SetMemoryPoolReportFunc(MemoryPoolReportFunc func) {
    g_MemoryPoolReportFunc.store(func, std::memory_order_release);
}

CMemoryPool::CMemoryPool(int blockSize, int blocksPerBlob, int growMode)
    : m_BlockSize(RoundBlockSize(blockSize)), m_BlocksPerBlob(blocksPerBlob), m_GrowMode(growMode) {
    AddNewBlob();
}

CMemoryPool::~CMemoryPool() {
    if (Count() > 0) ReportLeaks();
    {
        // The caches stay with their threads, which free them when they end.
        std::lock_guard<std::mutex> registry(g_CacheRegistryLock);
        std::lock_guard<std::mutex> lock(m_Lock);
        for (ThreadCache* cache : m_Caches) cache->m_pPool.store(nullptr, std::memory_order_relaxed);
        m_Caches.clear();
    }
    FreeAllBlobs();
}

ThreadCachesOwner::~ThreadCachesOwner() {
    t_pCaches = kCachesGone;  // destroyed on its own thread (at its end, or at unload for the unloading thread)
    for (CMemoryPool::ThreadCache* cache : m_Caches) {
        {
            std::lock_guard<std::mutex> registry(g_CacheRegistryLock);
            if (CMemoryPool* pool = cache->m_pPool.load(std::memory_order_relaxed)) pool->RetireCache(*cache);
        }
        delete cache;
    }
}

void CMemoryPool::RetireCache(ThreadCache& cache) {
    std::lock_guard<std::mutex> lock(m_Lock);
    ReturnLocked(cache, cache.m_Count.load(std::memory_order_relaxed));
    for (size_t i = 0; i < m_Caches.size(); ++i) {
        if (m_Caches[i] == &cache) {
            m_Caches[i] = m_Caches.back();
            m_Caches.pop_back();
            break;
        }
    }
}

// The calling thread's cache of this pool, made on first use; nullptr for a pool that may not grow (so a thread
// never holds back blocks another thread could still have) and once the thread's caches are gone.
inline CMemoryPool::ThreadCache* CMemoryPool::CacheOfThisThread() {
    if (m_GrowMode == GROW_NONE) return nullptr;
    ThreadCachesOwner* caches = t_pCaches;
    if (caches != nullptr && caches != kCachesGone && caches->m_pLast != nullptr &&
        caches->m_pLast->m_pPool.load(std::memory_order_relaxed) == this)
        return caches->m_pLast;
    return FindCacheOfThisThread();
}

// The calling thread's cache of this pool when it is not the one used last.
CMemoryPool::ThreadCache* CMemoryPool::FindCacheOfThisThread() {
    ThreadCachesOwner* caches = t_pCaches;
    if (caches == kCachesGone) return nullptr;
    if (caches == nullptr) {
        caches = CacheSlot().Get();
        if (caches == nullptr) return nullptr;  // no memory, or the library's statics are going
        t_pCaches = caches;
    }
    {
        // Caches of destroyed pools are dropped here; their pools detached them under the registry lock.
        std::lock_guard<std::mutex> registry(g_CacheRegistryLock);
        for (size_t i = 0; i < caches->m_Caches.size();) {
            ThreadCache* cache = caches->m_Caches[i];
            CMemoryPool* pool = cache->m_pPool.load(std::memory_order_relaxed);
            if (pool == this) return caches->m_pLast = cache;
            if (pool == nullptr) {
                delete cache;
                caches->m_Caches[i] = caches->m_Caches.back();
                caches->m_Caches.pop_back();
                continue;
            }
            ++i;
        }
    }
    auto* cache = new ThreadCache;
    cache->m_pPool.store(this, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Caches.push_back(cache);
    }
    caches->m_Caches.push_back(cache);
    return caches->m_pLast = cache;
}

void CMemoryPool::RefillLocked(ThreadCache& cache, int count, BlobFailure& failure) {
    FoldLocked(cache);
    if (!HasFreeLocked()) AddNewBlobLocked(failure);
    // The cache hands out its last block first: the blocks go in back to front, so they leave in list order.
    void* taking[kCacheBatch];
    const int taken = TakeListLocked(taking, count < kCacheBatch ? count : kCacheBatch);
    int32_t held = cache.m_Count.load(std::memory_order_relaxed);
    for (int i = taken; i-- > 0;) cache.m_Blocks[held++] = taking[i];
    cache.m_Count.store(held, std::memory_order_relaxed);
}

void CMemoryPool::FoldLocked(ThreadCache& cache) {
    m_BlocksAllocated.store(m_BlocksAllocated.load(std::memory_order_relaxed) +
                                cache.m_Unfolded.exchange(0, std::memory_order_relaxed),
                            std::memory_order_relaxed);
}

int CMemoryPool::TakeListLocked(void** blocks, int count) {
    int taken = 0;
    const bool hinted = poolhint::Hinted(m_BlockSize);
    // Blocks freed one after another mostly lie one after another: the walk goes on from the guessed next block
    // while the link is being read.
    char* block = static_cast<char*>(m_pHeadOfFreeList);
    char* previous = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(block) - uintptr_t(m_BlockSize));
    while (taken < count && block != nullptr) {
        blocks[taken++] = block;
        if (hinted) PrefetchHint(block);
        __builtin_prefetch(poolwalk::Ahead(previous, block, 8), 1);
        char* link;
        std::memcpy(&link, block, sizeof link);
        char* next = poolwalk::Confirmed(link, poolwalk::Next(previous, block));
        previous = block;
        block = next;
    }
    m_pHeadOfFreeList = block;
    // Then the free runs, whose blocks are handed out by address without being read.
    while (taken < count && m_NumRuns > 0) {
        FreeRun& run = m_Runs[m_NumRuns - 1];
        const int32_t n = run.m_Count < count - taken ? run.m_Count : count - taken;
        for (int32_t i = 0; i < n; ++i) blocks[taken++] = run.m_pFirst + size_t(i) * size_t(m_BlockSize);
        run.m_pFirst += size_t(n) * size_t(m_BlockSize);
        run.m_Count -= n;
        if (run.m_Count == 0) --m_NumRuns;
    }
    return taken;
}

void CMemoryPool::ReturnLocked(ThreadCache& cache, int count) {
    FoldLocked(cache);
    // The top count blocks go, the one the cache would hand out first ending at the head of the list.
    const int32_t end = cache.m_Count.load(std::memory_order_relaxed);
    const int32_t first = end > count ? end - count : 0;
    const bool hinted = poolhint::Hinted(m_BlockSize);
    // On the list, m_Blocks[i] is followed by m_Blocks[i - 1], ..., m_Blocks[first], then by the blocks that were
    // there before, whose first ones the last hints name (the head was just put there, so the walk is short).
    void* older[kAhead] = {};
    if (hinted) {
        void* block = m_pHeadOfFreeList;
        for (int k = 0; k < kAhead && block != nullptr; ++k) {
            older[k] = block;
            std::memcpy(&block, block, sizeof(void*));
        }
    }
    for (int32_t i = first; i < end; ++i) {
        std::memcpy(cache.m_Blocks[i], &m_pHeadOfFreeList, sizeof(void*));
        if (hinted) SetHint(cache.m_Blocks[i], i - kAhead >= first ? cache.m_Blocks[i - kAhead] : older[first - i + kAhead - 1]);
        m_pHeadOfFreeList = cache.m_Blocks[i];
    }
    cache.m_Count.store(first, std::memory_order_relaxed);
}

void CMemoryPool::RaisePeak(int32_t count) {
    int32_t peak = m_PeakAlloc.load(std::memory_order_relaxed);
    while (count > peak && !m_PeakAlloc.compare_exchange_weak(peak, count, std::memory_order_relaxed)) {
    }
}

void CMemoryPool::AddNewBlob() {
    BlobFailure failure;
    ThreadCache* cache = CacheOfThisThread();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The thread's cached blocks go back first, so the new blob's blocks are the next ones it gets.
        if (cache != nullptr) ReturnLocked(*cache, cache->m_Count.load(std::memory_order_relaxed));
        AddNewBlobLocked(failure);
    }
    ReportBlobFailure(failure);
}

// Adds the blob with the pool's lock held. Nothing in here calls code outside the pool and the C heap: a refusal is
// only recorded, and the caller reports it (out-of-memory handler, then the overflow line) once the lock is released,
// so neither callback can meet the pool's lock held and the lock need not be re-entrant.
void CMemoryPool::AddNewBlobLocked(BlobFailure& failure) {
    static_assert(sizeof(void*) != 8 || sizeof(Blob) == 24);
    if (m_GrowMode == GROW_NONE && m_NumBlobs > 0) return;

    // Sizes are computed in size_t; a blob without blocks, a blob whose bytes do not fit a signed 32-bit count, or a
    // blob count that would wrap, is refused instead of being laid out past its allocation.
    size_t numBlocks = 0;
    size_t blobBytes = 0;
    bool fits = m_BlocksPerBlob > 0 && m_NumBlobs < INT32_MAX;
    if (fits) {
        const size_t multiplier = (m_GrowMode == GROW_NONE || m_GrowMode == GROW_FAST) ? size_t(m_NumBlobs) + 1 : 1;
        numBlocks = size_t(m_BlocksPerBlob) * multiplier;
        const size_t blockBytes = numBlocks * size_t(m_BlockSize);
        fits = numBlocks <= INT32_MAX && blockBytes / size_t(m_BlockSize) == numBlocks &&
               blockBytes + sizeof(Blob) <= size_t(INT32_MAX);
        blobBytes = blockBytes;
    }
    Blob* blob = fits ? static_cast<Blob*>(LockedAllocQuiet(sizeof(Blob) + blobBytes)) : nullptr;
    if (blob == nullptr) {
        failure = {true, fits ? sizeof(Blob) + blobBytes : 0, m_BlocksAllocated.load(std::memory_order_relaxed),
                   m_PeakAlloc.load(std::memory_order_relaxed), m_NumBlobs};
        return;
    }

    blob->m_pNext = m_pBlobHead;
    blob->m_pPrev = nullptr;
    blob->m_NumBytes = blobBytes;
    if (m_pBlobHead != nullptr) m_pBlobHead->m_pPrev = blob;
    m_pBlobHead = blob;
    ++m_NumBlobs;

    // The blocks, in address order, become the free list. Blocks still free (a blob added by a direct call) follow
    // them, so none is lost.
    char* first = reinterpret_cast<char*>(blob + 1);
    void* next = m_pHeadOfFreeList;
    const bool hinted = poolhint::Hinted(m_BlockSize);
    for (size_t i = numBlocks; i-- > 0;) {
        char* block = first + i * size_t(m_BlockSize);
        std::memcpy(block, &next, sizeof(next));
        if (hinted) SetHint(block, i + kAhead < numBlocks ? block + kAhead * size_t(m_BlockSize) : nullptr);
        next = block;
    }
    m_pHeadOfFreeList = next;
}

void CMemoryPool::ReportBlobFailure(const BlobFailure& failure) const {
    if (!failure.m_Failed) return;
    if (failure.m_HeapBytes != 0) CallOutOfMemoryHandler(failure.m_HeapBytes);
    SpewLog(
        "CMemoryPool::AddNewBlob( ) overflow m_BlocksAllocated : %d m_PeakAlloc : %d m_NumBlobs : %d "
        "m_BlockSize : %d m_BlocksPerBlob : %d",
        failure.m_BlocksAllocated, failure.m_PeakAlloc, failure.m_NumBlobs, m_BlockSize, m_BlocksPerBlob);
}

void* CMemoryPool::Alloc() {
    return Alloc(size_t(m_BlockSize));
}

void* CMemoryPool::Alloc(size_t size) {
    if (size > size_t(m_BlockSize)) return nullptr;
    BlobFailure failure;
    void* block = nullptr;
    if (ThreadCache* cache = CacheOfThisThread()) {
        if (cache->m_Count.load(std::memory_order_relaxed) == 0) {
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                RefillLocked(*cache, kCacheBatch, failure);
            }
            ReportBlobFailure(failure);  // may use the pool, and so the cache, again
        }
        const int32_t held = cache->m_Count.load(std::memory_order_relaxed);
        if (held == 0) return nullptr;
        block = cache->m_Blocks[held - 1];
        cache->m_Count.store(held - 1, std::memory_order_relaxed);
        const int32_t unfolded = cache->m_Unfolded.load(std::memory_order_relaxed) + 1;
        cache->m_Unfolded.store(unfolded, std::memory_order_relaxed);
        RaisePeak(m_BlocksAllocated.load(std::memory_order_relaxed) + unfolded);
        return block;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!HasFreeLocked() && m_GrowMode != GROW_NONE) AddNewBlobLocked(failure);
        if (TakeListLocked(&block, 1) == 1) {
            const int32_t count = m_BlocksAllocated.load(std::memory_order_relaxed) + 1;
            m_BlocksAllocated.store(count, std::memory_order_relaxed);
            RaisePeak(count);
        }
    }
    ReportBlobFailure(failure);
    return block;
}

void CMemoryPool::Free(void* block) {
    if (block == nullptr) return;
    if (ThreadCache* cache = CacheOfThisThread()) {
        if (cache->m_Count.load(std::memory_order_relaxed) == kCacheBlocks) {
            std::lock_guard<std::mutex> lock(m_Lock);
            ReturnLocked(*cache, kCacheBatch);
        }
        const int32_t held = cache->m_Count.load(std::memory_order_relaxed);
        cache->m_Blocks[held] = block;
        cache->m_Count.store(held + 1, std::memory_order_relaxed);
        cache->m_Unfolded.store(cache->m_Unfolded.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        return;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    std::memcpy(block, &m_pHeadOfFreeList, sizeof(void*));
    if (poolhint::Hinted(m_BlockSize)) SetHint(block, nullptr);
    m_pHeadOfFreeList = block;
    m_BlocksAllocated.store(m_BlocksAllocated.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

int CMemoryPool::Count() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    int32_t count = m_BlocksAllocated.load(std::memory_order_relaxed);
    for (const ThreadCache* cache : m_Caches) count += cache->m_Unfolded.load(std::memory_order_relaxed);
    return count;
}

void CMemoryPool::Clear() {
    FreeAllBlobs();
}

void CMemoryPool::FreeAllBlobs() {
    for (Blob* blob = m_pBlobHead; blob != nullptr;) {
        Blob* next = blob->m_pNext;
        LockedFree(blob);
        blob = next;
    }
    m_pBlobHead = nullptr;
    m_pHeadOfFreeList = nullptr;
    m_NumRuns = 0;
    m_BlocksAllocated.store(0, std::memory_order_relaxed);
    m_NumBlobs = 0;
    // The cached blocks were in the blobs.
    std::lock_guard<std::mutex> lock(m_Lock);
    for (ThreadCache* cache : m_Caches) {
        cache->m_Count.store(0, std::memory_order_relaxed);
        cache->m_Unfolded.store(0, std::memory_order_relaxed);
    }
}

void CMemoryPool::ReportLeaks() {
    if (MemoryPoolReportFunc report = g_MemoryPoolReportFunc.load(std::memory_order_acquire))
        report("Memory leak: mempool blocks left in memory: %d\n", Count());
}

int MemoryPoolTake(CMemoryPool& pool, void** blocks, int count) {
    using ThreadCache = CMemoryPool::ThreadCache;
    ThreadCache* cache = pool.CacheOfThisThread();
    if (cache == nullptr) {
        int taken = 0;
        while (taken < count && (blocks[taken] = pool.Alloc()) != nullptr) ++taken;
        return taken;
    }
    // The cache's blocks first, its last one first, as Alloc hands them out.
    const int32_t held = cache->m_Count.load(std::memory_order_relaxed);
    int taken = held < count ? held : count;
    for (int i = 0; i < taken; ++i) blocks[i] = cache->m_Blocks[held - 1 - i];
    cache->m_Count.store(held - taken, std::memory_order_relaxed);
    int32_t unfolded = cache->m_Unfolded.load(std::memory_order_relaxed) + taken;
    cache->m_Unfolded.store(unfolded, std::memory_order_relaxed);
    if (taken < count) {
        // The rest straight off the free list, under one hold of the lock, as the cache's refills would hand them
        // out: a refill's worth at a time, a blob added when the list is dry as a refill starts, and what the last
        // refill would leave over left in the cache.
        CMemoryPool::BlobFailure failure;
        {
            std::lock_guard<std::mutex> lock(pool.m_Lock);
            pool.FoldLocked(*cache);
            unfolded = 0;
            const int32_t before = taken;
            while (taken < count && !failure.m_Failed) {
                if (!pool.HasFreeLocked()) pool.AddNewBlobLocked(failure);
                if (!pool.HasFreeLocked()) break;
                if (count - taken >= kCacheBatch) {
                    taken += pool.TakeListLocked(blocks + taken, kCacheBatch);
                    continue;
                }
                void* taking[kCacheBatch];
                const int refill = pool.TakeListLocked(taking, kCacheBatch);
                const int use = refill < count - taken ? refill : count - taken;
                for (int i = 0; i < use; ++i) blocks[taken++] = taking[i];
                int32_t left = 0;  // the cache is empty: its blocks were handed out first
                for (int i = refill; i-- > use;) cache->m_Blocks[left++] = taking[i];
                cache->m_Count.store(left, std::memory_order_relaxed);
            }
            pool.m_BlocksAllocated.store(pool.m_BlocksAllocated.load(std::memory_order_relaxed) + (taken - before),
                                         std::memory_order_relaxed);
        }
        pool.ReportBlobFailure(failure);  // may use the pool, and so the cache, again
    }
    pool.RaisePeak(pool.m_BlocksAllocated.load(std::memory_order_relaxed) + unfolded);
    return taken;
}

void MemoryPoolGive(CMemoryPool& pool, void* const* blocks, int count) {
    using ThreadCache = CMemoryPool::ThreadCache;
    ThreadCache* cache = pool.CacheOfThisThread();
    if (cache == nullptr) {
        for (int i = 0; i < count; ++i) pool.Free(blocks[i]);
        return;
    }
    int given = 0;
    while (given < count) {
        int32_t held = cache->m_Count.load(std::memory_order_relaxed);
        if (held == kCacheBlocks) {
            std::lock_guard<std::mutex> lock(pool.m_Lock);
            pool.ReturnLocked(*cache, kCacheBatch);
            held = cache->m_Count.load(std::memory_order_relaxed);
        }
        int32_t freed = 0;
        while (given < count && held < kCacheBlocks) {
            void* block = blocks[given++];
            if (block == nullptr) continue;
            cache->m_Blocks[held++] = block;
            ++freed;
        }
        cache->m_Count.store(held, std::memory_order_relaxed);
        cache->m_Unfolded.store(cache->m_Unfolded.load(std::memory_order_relaxed) - freed, std::memory_order_relaxed);
    }
}

void MemoryPoolChain::Give() {
    if (m_Count == 0) return;
    CMemoryPool::ThreadCache* cache = m_Pool.CacheOfThisThread();
    {
        std::lock_guard<std::mutex> lock(m_Pool.m_Lock);
        int32_t allocated = m_Pool.m_BlocksAllocated.load(std::memory_order_relaxed) - m_Count;
        if (cache != nullptr) allocated += cache->m_Unfolded.exchange(0, std::memory_order_relaxed);
        m_Pool.m_BlocksAllocated.store(allocated, std::memory_order_relaxed);
        std::memcpy(m_pLast, &m_Pool.m_pHeadOfFreeList, sizeof(void*));
        m_Pool.m_pHeadOfFreeList = m_pFirst;
    }
    m_pFirst = nullptr;
    m_pLast = nullptr;
    m_Count = 0;
}

void MemoryPoolGiveRuns(CMemoryPool& pool, const MemoryPoolRun* runs, int count) {
    if (count <= 0) return;
    CMemoryPool::ThreadCache* cache = pool.CacheOfThisThread();
    std::lock_guard<std::mutex> lock(pool.m_Lock);
    int32_t allocated = pool.m_BlocksAllocated.load(std::memory_order_relaxed);
    if (cache != nullptr) allocated += cache->m_Unfolded.exchange(0, std::memory_order_relaxed);
    const bool hinted = poolhint::Hinted(pool.m_BlockSize);
    // Given in reverse, so that the first run given is the first handed out again.
    for (int r = count; r-- > 0;) {
        const MemoryPoolRun& run = runs[r];
        if (run.count <= 0) continue;
        allocated -= run.count;
        auto* first = static_cast<char*>(run.first);
        const size_t bytes = size_t(run.count) * size_t(pool.m_BlockSize);
        if (pool.m_NumRuns > 0) {
            // A run that borders on the one handed out next joins it, so that runs do not split up over time.
            CMemoryPool::FreeRun& top = pool.m_Runs[pool.m_NumRuns - 1];
            if (first + bytes == top.m_pFirst && top.m_Count <= INT32_MAX - run.count) {
                top.m_pFirst = first;
                top.m_Count += run.count;
                continue;
            }
        }
        if (pool.m_NumRuns < CMemoryPool::kMaxRuns) {
            pool.m_Runs[pool.m_NumRuns++] = {first, run.count};
            continue;
        }
        // No room for another run: its blocks go on the free list, in address order.
        for (int i = run.count; i-- > 0;) {
            char* block = first + size_t(i) * size_t(pool.m_BlockSize);
            std::memcpy(block, &pool.m_pHeadOfFreeList, sizeof(void*));
            if (hinted) SetHint(block, nullptr);
            pool.m_pHeadOfFreeList = block;
        }
    }
    pool.m_BlocksAllocated.store(allocated, std::memory_order_relaxed);
}
