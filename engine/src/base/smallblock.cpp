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
constexpr size_t kClasses = kGlobalLimit / 8;

}  // namespace

SmallBlockAllocator::SmallBlockAllocator(size_t size) : SmallBlockAllocator(size, false) {}

SmallBlockAllocator::SmallBlockAllocator(size_t size, bool deferOutOfMemory)
    : m_Limit(RoundUp(size)),
      m_NumClasses((size + 7) / 8),
      m_FreeLists(m_NumClasses, nullptr),
      m_FreeTails(m_NumClasses, nullptr),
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
    PushFree(bytes, static_cast<FreeBlock*>(block));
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
    FreeTail(classBytes) = block;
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
            PushFree(left, reinterpret_cast<FreeBlock*>(m_pChunkStart));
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

// The global instance and its lock, behind a cache of free blocks per thread (below). The lock covers only the
// allocator's own work and the C heap, never a callback (the out-of-memory handler runs after it is released), so one
// thread never takes it twice and it need not be re-entrant.
struct SmallBlockGlobal {
    static SmallBlockAllocator& Allocator() {
        static SmallBlockAllocator s_Allocator(kGlobalLimit, true);
        return s_Allocator;
    }

    // call(allocator) under the lock.
    template <typename Call>
    static void* Run(Call call) {
        void* result;
        bool failed;
        size_t failedSize;
        {
            std::lock_guard<std::mutex> lock(s_Lock);
            SmallBlockAllocator& allocator = Allocator();
            result = call(allocator);
            failed = allocator.m_OutOfMemoryPending;
            failedSize = allocator.m_OutOfMemorySize;
            allocator.m_OutOfMemoryPending = false;
        }
        if (failed) CallOutOfMemoryHandler(failedSize);
        return result;
    }

    // Takes at most max (at least 1) blocks from the front of the class's free list, linked through the blocks'
    // first bytes and ending in nullptr: returns the first (nullptr when the list is empty) and sets last and taken.
    // more tells whether the list still holds blocks.
    static void* TakeFree(SmallBlockAllocator& allocator, size_t classBytes, uint32_t max, void*& last,
                          uint32_t& taken, bool& more) {
        SmallBlockAllocator::FreeBlock*& head = allocator.FreeList(classBytes);
        SmallBlockAllocator::FreeBlock* const first = head;
        taken = 0;
        more = false;
        if (first == nullptr) return nullptr;
        SmallBlockAllocator::FreeBlock* block = first;
        taken = 1;
        for (; taken < max && block->m_pNext != nullptr; ++taken) block = block->m_pNext;
        // The tail the instance keeps stays right while blocks are left.
        head = block->m_pNext;
        block->m_pNext = nullptr;
        last = block;
        more = head != nullptr;
        return first;
    }

    // Carves the blocks the instance's own refill would put on the (empty) free list of the class, without linking
    // them: returns the first of count consecutive blocks, or nullptr (reported by Run) when no memory can be had.
    static char* Carve(SmallBlockAllocator& allocator, size_t classBytes, size_t& count) {
        count = kRefillCount;
        FreedRemainder(allocator, classBytes);
        return allocator.AllocChunk(classBytes, count);
    }

    // A new chunk for classBytes puts the old one's remainder on the free list of its size.
    static void FreedRemainder(SmallBlockAllocator& allocator, size_t classBytes) {
        const size_t left = static_cast<size_t>(allocator.m_pChunkEnd - allocator.m_pChunkStart);
        if (left > 0 && left < RoundUp(classBytes)) Freed(left);
    }

    // Puts the chain first ... last (linked through the blocks' first bytes) in front of the class's free list.
    static void Splice(SmallBlockAllocator& allocator, size_t classBytes, void* first, void* last) {
        SmallBlockAllocator::FreeBlock*& head = allocator.FreeList(classBytes);
        if (head == nullptr) allocator.FreeTail(classBytes) = static_cast<SmallBlockAllocator::FreeBlock*>(last);
        std::memcpy(last, &head, sizeof(head));
        head = static_cast<SmallBlockAllocator::FreeBlock*>(first);
        Freed(classBytes);
    }

    // Puts the chain from first (linked through the blocks' first bytes, ending in nullptr) behind the class's free
    // list.
    static void Append(SmallBlockAllocator& allocator, size_t classBytes, void* first) {
        SmallBlockAllocator::FreeBlock*& head = allocator.FreeList(classBytes);
        auto* block = static_cast<SmallBlockAllocator::FreeBlock*>(first);
        if (head == nullptr)
            head = block;
        else
            allocator.FreeTail(classBytes)->m_pNext = block;
        while (block->m_pNext != nullptr) block = block->m_pNext;
        allocator.FreeTail(classBytes) = block;
        Freed(classBytes);
    }

    // Tells the caches that blocks may have gone onto the instance's free list of the class of bytes (under the
    // lock): they come before what a cache took from it.
    static void Freed(size_t bytes) {
        std::atomic<uint32_t>& freed = s_Freed[(bytes + 7) / 8 - 1];
        freed.store(freed.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    static size_t RoundUp(size_t bytes) { return SmallBlockAllocator::RoundUp(bytes); }

    static std::mutex s_Lock;
    static std::atomic<uint32_t> s_Freed[kClasses];  // per class: changed by Freed, read without the lock
};

std::mutex SmallBlockGlobal::s_Lock;
std::atomic<uint32_t> SmallBlockGlobal::s_Freed[kClasses] = {};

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

// The blocks a thread may free into a class's cache before they go back to the instance: about 4 KB of them, at
// least 4 and at most 64.
constexpr uint32_t CacheLimit(size_t classBytes) {
    const size_t n = 4096 / classBytes;
    return uint32_t(n < 4 ? 4 : n > 64 ? 64 : n);
}

// Each thread's free blocks of the global instance, class by class, so that most SmallBlockAlloc and SmallBlockFree
// calls take no lock: a list linked through the blocks' first bytes (the blocks this thread freed, then the blocks it
// took from the instance), then a run of consecutive blocks never handed out yet.
// A thread holds at most a cache limit of its own blocks, one take from the instance (at most a cache limit) and the
// rest of one run (about 8 KB and 20 blocks a class): no thread sits on a long free list while others carve new
// chunks. A take is the front of the instance's list; the rest stays there. An overflow of own blocks gives them and
// the taken ones back to the front of the instance's list, in order, so the instance's list always goes on where the
// taken blocks end, and one thread alone sees exactly the instance's order (the most recently freed block first,
// fresh blocks in address order): its own blocks, the taken ones, the instance's list, the run.
// Blocks freed to the instance by other threads since the last take (s_Freed of the class moved) come before the
// taken ones: once the thread's own blocks are used up, it takes the front of the instance's list again and puts the
// blocks still held from before back behind that take. So it hands out up to a cache limit of the instance's front
// (the blocks freed since, and when they are fewer, some of the instance's older ones), then the blocks it held; in
// one list those older ones would come after the held ones. Only that differs, and only with several threads, whose
// frees a thread never sees in one list's order anyway (each keeps its own frees in front of everyone's).
// The run (the 20 blocks the instance's refill would put on its empty list) is handed out by an add, not a load from
// the block before it. One lock serves a refill; at thread end everything goes back, in the same order.
struct SmallBlockCache {
    void* m_Heads[kClasses] = {};
    void* m_Tails[kClasses] = {};     // the list's last block, while it is not empty
    uint32_t m_Own[kClasses] = {};    // the first blocks of the list, freed by this thread
    uint32_t m_Taken[kClasses] = {};  // the rest of the list, taken from the instance
    char* m_RunNext[kClasses] = {};
    char* m_RunEnd[kClasses] = {};
    uint32_t m_SeenFreed[kClasses] = {};  // SmallBlockGlobal::s_Freed when the cache last took from the instance
    bool m_More[kClasses] = {};           // the instance's list held more blocks then

    static size_t ClassBytes(size_t cls) { return (cls + 1) * 8; }
    static void* Next(void* block) {
        void* next;
        std::memcpy(&next, block, sizeof(void*));
        return next;
    }
    static void Link(void* block, void* next) { std::memcpy(block, &next, sizeof(void*)); }

    void Push(size_t cls, void* block) {
        if (m_Heads[cls] == nullptr) m_Tails[cls] = block;
        Link(block, m_Heads[cls]);
        m_Heads[cls] = block;
        ++m_Own[cls];
    }
    void* Pop(size_t cls) {
        void* block = m_Heads[cls];
        m_Heads[cls] = Next(block);
        return block;
    }
    // The next block of the class, or nullptr when the instance must be asked.
    void* Take(size_t cls) {
        if (m_Own[cls] != 0) {
            --m_Own[cls];
            return Pop(cls);
        }
        // Blocks freed to the instance since the last take come before the taken ones.
        if (m_SeenFreed[cls] != SmallBlockGlobal::s_Freed[cls].load(std::memory_order_relaxed)) return nullptr;
        if (m_Taken[cls] != 0) {
            --m_Taken[cls];
            return Pop(cls);
        }
        // The rest of the instance's list comes before the run.
        if (m_More[cls]) return nullptr;
        char* block = m_RunNext[cls];
        if (block == m_RunEnd[cls]) return nullptr;
        m_RunNext[cls] = block + ClassBytes(cls);
        return block;
    }
    // Takes up to a cache limit from the front of the instance's list of the class (the cache holds none of its own
    // blocks) and returns the first block (nullptr when no memory can be had), under the lock; with nothing to take,
    // the blocks taken before serve, then the run, or a new run is carved.
    void* Refill(SmallBlockAllocator& allocator, size_t cls) {
        const size_t classBytes = ClassBytes(cls);
        void* last;
        uint32_t taken;
        void* first =
            SmallBlockGlobal::TakeFree(allocator, classBytes, CacheLimit(classBytes), last, taken, m_More[cls]);
        if (first != nullptr) {
            // Blocks still held from the last take go back to the front of the instance's list, behind the new
            // ones, so the cache never holds more than one take.
            if (m_Taken[cls] != 0) {
                SmallBlockGlobal::Splice(allocator, classBytes, m_Heads[cls], m_Tails[cls]);
                m_More[cls] = true;
            }
            m_Heads[cls] = first;
            m_Tails[cls] = last;
            m_Taken[cls] = taken;
        }
        m_SeenFreed[cls] = SmallBlockGlobal::s_Freed[cls].load(std::memory_order_relaxed);
        if (m_Taken[cls] != 0) {
            --m_Taken[cls];
            return Pop(cls);
        }
        if (m_RunNext[cls] != m_RunEnd[cls]) {
            char* block = m_RunNext[cls];
            m_RunNext[cls] = block + classBytes;
            return block;
        }
        size_t count;
        // Carving may put a chunk's remainder on a smaller class's list, never on this one's.
        char* chunk = SmallBlockGlobal::Carve(allocator, classBytes, count);
        if (chunk == nullptr) return nullptr;
        m_RunNext[cls] = chunk + classBytes;
        m_RunEnd[cls] = chunk + count * classBytes;
        return chunk;
    }
    // Gives the list of the class (the own blocks, then the taken ones) back to the front of the instance's list, in
    // order: it comes before everything the instance holds, and before the run.
    void Return(SmallBlockAllocator& allocator, size_t cls) {
        if (m_Heads[cls] == nullptr) return;
        SmallBlockGlobal::Splice(allocator, ClassBytes(cls), m_Heads[cls], m_Tails[cls]);
        m_Heads[cls] = nullptr;
        m_Own[cls] = m_Taken[cls] = 0;
        m_More[cls] = true;
    }
    // Gives every block of the class back: the list to the front of the instance's list, the run behind it.
    void ReturnAll(SmallBlockAllocator& allocator, size_t cls) {
        Return(allocator, cls);
        char* block = m_RunNext[cls];
        char* const end = m_RunEnd[cls];
        m_RunNext[cls] = m_RunEnd[cls] = nullptr;
        if (block == end) return;
        char* const first = block;
        const size_t classBytes = ClassBytes(cls);
        for (; block + classBytes != end; block += classBytes) Link(block, block + classBytes);
        Link(block, nullptr);
        SmallBlockGlobal::Append(allocator, classBytes, first);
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
    for (size_t cls = 0; cls < kClasses; ++cls) ReturnAll(SmallBlockGlobal::Allocator(), cls);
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
        return SmallBlockGlobal::Run([total](SmallBlockAllocator& allocator) {
            if (total <= kGlobalLimit) {  // a refill puts blocks on the free list, and perhaps a chunk's remainder
                SmallBlockGlobal::Freed(total);
                SmallBlockGlobal::FreedRemainder(allocator, total);
            }
            return WithHeader(allocator.Allocate(total), total);
        });
    }
    SmallBlockCache& cache = *threadCache;
    const size_t cls = (total + 7) / 8 - 1;
    if (void* block = cache.Take(cls)) return WithHeader(block, total);
    // A refusal is reported by Run once the lock is released.
    return SmallBlockGlobal::Run(
        [&](SmallBlockAllocator& allocator) { return WithHeader(cache.Refill(allocator, cls), total); });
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
    // One class: the same block. Both above the limit: the C heap's realloc. Else the instance's way (a new block,
    // the bytes, the old block freed), through the thread's cache.
    if (((oldTotal + 7) & ~size_t(7)) == ((total + 7) & ~size_t(7))) return WithHeader(header, total);
    if (oldTotal > kGlobalLimit && total > kGlobalLimit) {
        return SmallBlockGlobal::Run([=](SmallBlockAllocator& allocator) {
            return WithHeader(allocator.Reallocate(header, oldTotal, total), total);
        });
    }
    void* moved = SmallBlockAlloc(length);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, mem, (oldTotal < total ? oldTotal : total) - kHeaderSize);
    SmallBlockFree(mem);
    return moved;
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
        if (cache->m_Own[cls] > limit) {
            std::lock_guard<std::mutex> lock(SmallBlockGlobal::s_Lock);
            cache->Return(SmallBlockGlobal::Allocator(), cls);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(SmallBlockGlobal::s_Lock);
    SmallBlockGlobal::Allocator().Deallocate(header, total);
    if (total <= kGlobalLimit) SmallBlockGlobal::Freed(total);
}

SmallBlockAllocator* GetSmallBlockAllocator1024() {
    static SmallBlockAllocator s_Allocator(1024);
    return &s_Allocator;
}
