// The small-block allocator and its global instance.
#include "engine/smallblock.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/memalloc.h"
#include "platform/threadslot.h"

namespace {

constexpr int kRefillCount = 20;
constexpr size_t kGlobalLimit = 1000;
constexpr size_t kHeaderSize = 8;  // keeps the caller's bytes 8-byte aligned

}  // namespace

SmallBlockAllocator::SmallBlockAllocator(size_t size) : SmallBlockAllocator(size, false) {}

SmallBlockAllocator::SmallBlockAllocator(size_t size, bool deferOutOfMemory)
    : m_Limit(RoundUp(size)),
      m_NumClasses((size + 7) / 8),
      m_FreeLists(m_NumClasses, nullptr),
      m_DeferOutOfMemory(deferOutOfMemory) {}

SmallBlockAllocator::~SmallBlockAllocator() {
    for (void* chunk : m_Chunks) free(chunk);
}

void SmallBlockAllocator::OutOfMemory(size_t size) {
    if (!m_DeferOutOfMemory) {
        CallOutOfMemoryHandler(size);
        return;
    }
    m_OutOfMemoryPending = true;
    m_OutOfMemorySize = size;
}

void* SmallBlockAllocator::Allocate(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes > m_Limit) {
        void* block = malloc(bytes);
        if (block == nullptr) OutOfMemory(bytes);
        return block;
    }
    FreeBlock*& head = FreeList(bytes);
    if (FreeBlock* block = head) {
        head = block->m_pNext;
        return block;
    }
    return Refill(RoundUp(bytes));
}

void SmallBlockAllocator::Deallocate(void* block, size_t bytes) {
    if (block == nullptr) return;
    if (bytes == 0) bytes = 1;
    if (bytes > m_Limit) {
        free(block);
        return;
    }
    FreeBlock*& head = FreeList(bytes);
    FreeBlock* freed = static_cast<FreeBlock*>(block);
    freed->m_pNext = head;
    head = freed;
}

void* SmallBlockAllocator::Reallocate(void* block, size_t oldBytes, size_t newBytes) {
    // 0 bytes are served as 1, as Allocate does, so 0 shares the 8-byte class.
    oldBytes = oldBytes == 0 ? 1 : oldBytes;
    newBytes = newBytes == 0 ? 1 : newBytes;
    if (oldBytes > m_Limit && newBytes > m_Limit) {
        void* moved = realloc(block, newBytes);
        if (moved == nullptr) OutOfMemory(newBytes);
        return moved;
    }
    if (RoundUp(oldBytes) == RoundUp(newBytes)) return block;
    void* moved = Allocate(newBytes);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, oldBytes < newBytes ? oldBytes : newBytes);
    Deallocate(block, oldBytes);
    return moved;
}

void* SmallBlockAllocator::Refill(size_t classBytes) {
    size_t count = kRefillCount;
    char* chunk = AllocChunk(classBytes, count);
    if (chunk == nullptr || count == 1) return chunk;
    // The blocks after the first, in address order, become the class's free list.
    FreeBlock*& head = FreeList(classBytes);
    head = reinterpret_cast<FreeBlock*>(chunk + classBytes);
    FreeBlock* block = head;
    for (size_t i = 2; i < count; ++i) {
        FreeBlock* next = reinterpret_cast<FreeBlock*>(chunk + i * classBytes);
        block->m_pNext = next;
        block = next;
    }
    block->m_pNext = nullptr;
    return chunk;
}

char* SmallBlockAllocator::AllocChunk(size_t classBytes, size_t& count) {
    for (;;) {
        const size_t left = static_cast<size_t>(m_pChunkEnd - m_pChunkStart);
        if (left >= classBytes) {
            if (left / classBytes < count) count = left / classBytes;
            char* result = m_pChunkStart;
            m_pChunkStart += count * classBytes;
            return result;
        }

        // The old chunk's remainder (a multiple of 8 bytes) goes to the free list of its own size.
        if (left > 0) {
            FreeBlock*& head = FreeList(left);
            FreeBlock* rest = reinterpret_cast<FreeBlock*>(m_pChunkStart);
            rest->m_pNext = head;
            head = rest;
            m_pChunkStart = m_pChunkEnd = nullptr;
        }

        // 2 × classBytes × count + heap size / 16, rounded up to 8; a request that overflows counts as refused.
        size_t bytes = SIZE_MAX;
        const size_t extra = RoundUp(m_HeapSize >> 4);
        if (count <= (SIZE_MAX - extra) / 2 / classBytes) bytes = 2 * classBytes * count + extra;
        char* chunk = bytes != SIZE_MAX ? static_cast<char*>(malloc(bytes)) : nullptr;
        if (chunk != nullptr) {
            try {
                m_Chunks.push_back(chunk);
            } catch (const std::bad_alloc&) {
                free(chunk);
                chunk = nullptr;
            }
        }
        if (chunk != nullptr) {
            m_HeapSize += bytes;
            m_pChunkStart = chunk;
            m_pChunkEnd = chunk + bytes;
            continue;
        }

        // The heap refused: a free block of this or a larger class becomes the chunk.
        bool found = false;
        for (size_t size = classBytes; size <= m_Limit && !found; size += 8) {
            FreeBlock*& head = FreeList(size);
            if (FreeBlock* block = head) {
                head = block->m_pNext;
                m_pChunkStart = reinterpret_cast<char*>(block);
                m_pChunkEnd = m_pChunkStart + size;
                found = true;
            }
        }
        if (!found) {
            OutOfMemory(bytes);
            return nullptr;
        }
    }
}

// The global instance and its lock, behind a cache of free blocks per thread (below). The lock covers only the allocator's own work and the C heap, never a callback
// (the out-of-memory handler runs after it is released), so one thread never takes it twice and it need not be
// re-entrant.
struct SmallBlockGlobal {
    static SmallBlockAllocator& Allocator() {
        static SmallBlockAllocator s_Allocator(kGlobalLimit, true);
        return s_Allocator;
    }

    // call(allocator, contended) under the lock; contended tells that another thread held it when this one came.
    template <typename Call>
    static void* Run(Call call) {
        void* result;
        bool failed;
        size_t failedSize;
        {
            std::unique_lock<std::mutex> lock(s_Lock, std::try_to_lock);
            const bool contended = !lock.owns_lock();
            if (contended) lock.lock();
            SmallBlockAllocator& allocator = Allocator();
            result = call(allocator, contended);
            failed = allocator.m_OutOfMemoryPending;
            failedSize = allocator.m_OutOfMemorySize;
            allocator.m_OutOfMemoryPending = false;
        }
        if (failed) CallOutOfMemoryHandler(failedSize);
        return result;
    }

    // Puts the chain first ... last (linked through the blocks' first bytes) in front of the class's free list.
    static void Splice(SmallBlockAllocator& allocator, size_t classBytes, void* first, void* last) {
        SmallBlockAllocator::FreeBlock*& head = allocator.FreeList(classBytes);
        std::memcpy(last, &head, sizeof(head));
        head = static_cast<SmallBlockAllocator::FreeBlock*>(first);
    }

    static std::mutex s_Lock;
};

std::mutex SmallBlockGlobal::s_Lock;

namespace {

// Built at load, as the global instance is; the flag drops when static destruction reaches it, before the instance
// goes, so threads that end later keep their cached blocks instead of handing them to a destroyed instance.
std::atomic<bool> g_GlobalAlive{false};
struct GlobalLifetime {
    GlobalLifetime() {
        SmallBlockGlobal::Allocator();
        g_GlobalAlive.store(true, std::memory_order_release);
    }
    ~GlobalLifetime() { g_GlobalAlive.store(false, std::memory_order_release); }
} g_GlobalLifetime;

void* WithHeader(void* block, size_t total) {
    if (block == nullptr) return nullptr;
    std::memcpy(block, &total, sizeof(total));
    return static_cast<char*>(block) + kHeaderSize;
}

constexpr size_t kClasses = kGlobalLimit / 8;

// Blocks a class's cache may hold: about 4 KB of them, at least 4 and at most 64; an overflow gives half back. The
// cache is refilled only when another thread held the lock, by half a cache: taking a block means reading its link,
// and a long refill would wait for each of those reads in turn where single allocations let them overlap with the
// caller's work; under contention the run of blocks saves lock hand-overs and keeps each thread's blocks together,
// away from the cache lines of other threads' blocks.
constexpr uint32_t CacheLimit(size_t classBytes) {
    const size_t n = 4096 / classBytes;
    return uint32_t(n < 4 ? 4 : n > 64 ? 64 : n);
}

// Each thread's free blocks of the global instance, class by class, as lists linked through the blocks' first
// bytes: most SmallBlockAlloc and SmallBlockFree calls take no lock. A cache's list followed by the instance's free
// list is always the order the instance alone would keep (the most recently freed block first), so blocks are handed
// out in the same order, with the same locality: a refill takes the first blocks of the instance's list into an
// empty cache in order, and an overflowing cache gives its oldest blocks back to the front of the instance's list.
// Given back when the thread ends.
struct SmallBlockCache {
    void* m_Heads[kClasses] = {};
    uint32_t m_Counts[kClasses] = {};

    static void* Next(void* block) {
        void* next;
        std::memcpy(&next, block, sizeof(void*));
        return next;
    }
    static void Link(void* block, void* next) { std::memcpy(block, &next, sizeof(void*)); }

    void Push(size_t cls, void* block) {
        Link(block, m_Heads[cls]);
        m_Heads[cls] = block;
        ++m_Counts[cls];
    }
    void* Pop(size_t cls) {
        void* block = m_Heads[cls];
        m_Heads[cls] = Next(block);
        --m_Counts[cls];
        return block;
    }
    // Takes up to count blocks from the instance into the empty list of the class, in the instance's order.
    void Refill(SmallBlockAllocator& allocator, size_t cls, uint32_t count) {
        void* last = nullptr;
        while (count-- > 0) {
            void* block = allocator.Allocate((cls + 1) * 8);
            if (block == nullptr) break;
            Link(block, nullptr);
            if (last == nullptr)
                m_Heads[cls] = block;
            else
                Link(last, block);
            last = block;
            ++m_Counts[cls];
        }
    }
    // Gives the blocks of the class after the first keep back to the front of the instance's list, in order.
    void Return(SmallBlockAllocator& allocator, size_t cls, uint32_t keep) {
        if (m_Counts[cls] <= keep) return;
        void** cut = &m_Heads[cls];
        for (uint32_t i = 0; i < keep; ++i) cut = static_cast<void**>(*cut);
        void* first = *cut;
        void* last = first;
        while (Next(last) != nullptr) last = Next(last);
        *cut = nullptr;
        m_Counts[cls] = keep;
        SmallBlockGlobal::Splice(allocator, (cls + 1) * 8, first, last);
    }

    ~SmallBlockCache();
};

// The thread's cache, owned by a thread slot rather than a thread_local object with a destructor, which would keep
// the library loaded (see platform/threadslot.h); t_pCache is the thread's plain pointer to it, kCacheGone once it
// is gone or cannot be had.
// Initial-exec: one register-relative load per call instead of a call into the dynamic loader; the few bytes come
// from the static TLS space the loader keeps for libraries opened later.
__attribute__((tls_model("initial-exec"))) thread_local SmallBlockCache* t_pCache = nullptr;
SmallBlockCache* const kCacheGone = reinterpret_cast<SmallBlockCache*>(uintptr_t(1));

plat::ThreadSlot<SmallBlockCache>& CacheSlot() {
    static plat::ThreadSlot<SmallBlockCache> s_Slot;
    return s_Slot;
}

// Destroyed on its own thread: at its end, or at unload for the unloading thread.
SmallBlockCache::~SmallBlockCache() {
    t_pCache = kCacheGone;
    if (!g_GlobalAlive.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(SmallBlockGlobal::s_Lock);
    for (size_t cls = 0; cls < kClasses; ++cls) Return(SmallBlockGlobal::Allocator(), cls, 0);
}

// The calling thread's cache, or nullptr: the global instance then serves directly.
inline SmallBlockCache* ThreadCache() {
    SmallBlockCache* cache = t_pCache;
    if (cache == kCacheGone) return nullptr;
    if (cache == nullptr) {
        cache = CacheSlot().Get();
        t_pCache = cache != nullptr ? cache : kCacheGone;
    }
    return cache;
}

}  // namespace

void* SmallBlockAlloc(size_t length) {
    if (length > SIZE_MAX - kHeaderSize) {
        CallOutOfMemoryHandler(length);
        return nullptr;
    }
    const size_t total = length + kHeaderSize;
    SmallBlockCache* const threadCache = total > kGlobalLimit ? nullptr : ThreadCache();
    if (threadCache == nullptr) {
        return SmallBlockGlobal::Run(
            [total](SmallBlockAllocator& allocator, bool) { return WithHeader(allocator.Allocate(total), total); });
    }
    SmallBlockCache& cache = *threadCache;
    const size_t cls = (total + 7) / 8 - 1;
    if (cache.m_Heads[cls] != nullptr) return WithHeader(cache.Pop(cls), total);
    // With the lock free for the asking the block comes straight from the instance; when another thread held it, a
    // run of blocks is taken into the cache. A refusal is reported by Run once the lock is released.
    return SmallBlockGlobal::Run([&](SmallBlockAllocator& allocator, bool contended) -> void* {
        if (!contended) return WithHeader(allocator.Allocate(total), total);
        cache.Refill(allocator, cls, CacheLimit((cls + 1) * 8) / 2);
        return cache.m_Heads[cls] != nullptr ? WithHeader(cache.Pop(cls), total) : nullptr;
    });
}

void* SmallBlockRealloc(void* mem, size_t length) {
    if (mem == nullptr) return SmallBlockAlloc(length);
    if (length > SIZE_MAX - kHeaderSize) {
        CallOutOfMemoryHandler(length);
        return nullptr;
    }
    char* header = static_cast<char*>(mem) - kHeaderSize;
    size_t oldTotal;
    std::memcpy(&oldTotal, header, sizeof(oldTotal));
    const size_t total = length + kHeaderSize;
    return SmallBlockGlobal::Run([=](SmallBlockAllocator& allocator, bool) {
        return WithHeader(allocator.Reallocate(header, oldTotal, total), total);
    });
}

void SmallBlockFree(void* mem) {
    if (mem == nullptr) return;
    char* header = static_cast<char*>(mem) - kHeaderSize;
    size_t total;
    std::memcpy(&total, header, sizeof(total));
    SmallBlockCache* const cache = total > kGlobalLimit ? nullptr : ThreadCache();
    if (cache != nullptr) {
        const size_t cls = (total + 7) / 8 - 1;
        cache->Push(cls, header);
        const uint32_t limit = CacheLimit((cls + 1) * 8);
        if (cache->m_Counts[cls] > limit) {
            std::lock_guard<std::mutex> lock(SmallBlockGlobal::s_Lock);
            cache->Return(SmallBlockGlobal::Allocator(), cls, limit / 2);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(SmallBlockGlobal::s_Lock);
    SmallBlockGlobal::Allocator().Deallocate(header, total);
}

SmallBlockAllocator* GetSmallBlockAllocator1024() {
    static SmallBlockAllocator s_Allocator(1024);
    return &s_Allocator;
}
