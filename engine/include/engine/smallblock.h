// The small-block allocator: free lists of 8-byte size classes up to a limit, filled 20 blocks at a time from chunks of
// the C heap; larger requests go to the C heap directly. Blocks return to their class's free list, never to the heap,
// until the allocator is destroyed.
#pragma once

#include <cstddef>
#include <vector>

class SmallBlockAllocator {
public:
    // size: the limit, rounded up to a multiple of 8; classes of 8, 16, ... up to it.
    explicit SmallBlockAllocator(size_t size);
    // Frees every chunk obtained (blocks still handed out become invalid).
    ~SmallBlockAllocator();
    SmallBlockAllocator(const SmallBlockAllocator&) = delete;
    SmallBlockAllocator& operator=(const SmallBlockAllocator&) = delete;

    // Returns bytes bytes (0 counts as 1): above the limit from the C heap, else from the free list of the class
    // rounded up to 8 bytes. When neither the heap nor any free list can serve, calls the out-of-memory handler with
    // the size it could not obtain and returns nullptr. Release with Deallocate and the same bytes.
    void* Allocate(size_t bytes);
    // Returns a block of bytes bytes (as given to Allocate); nullptr is ignored.
    void Deallocate(void* block, size_t bytes);
    // Resizes a block from oldBytes to newBytes: the same block when both round to one class, else a new block with
    // min(oldBytes, newBytes) bytes copied and the old one released. Both above the limit: the C heap's realloc.
    // Returns nullptr, the old block kept, when no memory can be had.
    void* Reallocate(void* block, size_t oldBytes, size_t newBytes);

    // Takes 20 blocks of classBytes (a multiple of 8 up to the limit) from AllocChunk: returns the first, the rest
    // become the class's free list. nullptr when no memory can be had.
    void* Refill(size_t classBytes);
    // Carves count blocks of classBytes from the current chunk, fewer (count lowered) when only some fit, or obtains a
    // new chunk of 2 × classBytes × count + heap size / 16 (rounded up to 8) bytes from the C heap. When the heap
    // refuses (or the size overflows), the first free block of this or a larger class becomes the chunk. When nothing
    // can serve, calls the out-of-memory handler and returns nullptr.
    char* AllocChunk(size_t classBytes, size_t& count);

    size_t Limit() const { return m_Limit; }
    size_t HeapSize() const { return m_HeapSize; }

private:
    friend struct SmallBlockGlobal;

    SmallBlockAllocator(size_t size, bool deferOutOfMemory);

    // Calls the out-of-memory handler with size, or, for the global instance, records it for its caller to report
    // once the small-block lock is released.
    void OutOfMemory(size_t size);

    struct FreeBlock {
        FreeBlock* m_pNext;
    };

    static size_t RoundUp(size_t bytes) { return (bytes + 7) & ~size_t(7); }
    FreeBlock*& FreeList(size_t bytes) { return m_FreeLists[(bytes + 7) / 8 - 1]; }
    // The last block of a class's free list, valid while the list is not empty.
    FreeBlock*& FreeTail(size_t bytes) { return m_FreeTails[(bytes + 7) / 8 - 1]; }
    // Puts block in front of the free list of bytes.
    void PushFree(size_t bytes, FreeBlock* block) {
        FreeBlock*& head = FreeList(bytes);
        if (head == nullptr) FreeTail(bytes) = block;
        block->m_pNext = head;
        head = block;
    }

    size_t m_Limit;
    size_t m_NumClasses;
    std::vector<FreeBlock*> m_FreeLists;  // class i holds blocks of 8 × (i + 1) bytes
    std::vector<FreeBlock*> m_FreeTails;
    char* m_pChunkStart = nullptr;
    char* m_pChunkEnd = nullptr;
    size_t m_HeapSize = 0;
    std::vector<void*> m_Chunks;
    bool m_DeferOutOfMemory;
    bool m_OutOfMemoryPending = false;
    size_t m_OutOfMemorySize = 0;
};

// The global instance (limit 1000) under its lock, with an 8-byte header in front of each block that holds its total
// size. Thread-safe: each thread keeps the blocks it frees (about 4 KB a class) in front of the instance and hands
// them out first, and takes up to as many from the front of the instance's free list of a class (or a fresh run of 20
// blocks) under one lock when it has none; an overflowing cache gives its blocks back under the lock, and everything
// when the thread ends, so a thread holds at most about 8 KB and 20 blocks of a class.
// Blocks come back in the order the instance alone would give (the most recently freed first). A block may be freed
// on any thread. The out-of-memory handler runs after the lock is released, so it may use these functions.
// SmallBlockAlloc(992) comes from the 1000-byte class, 993 from the C heap.
// Returns length bytes, or nullptr (after the out-of-memory handler) when no memory can be had.
void* SmallBlockAlloc(size_t length);
// Resizes a block of SmallBlockAlloc (nullptr: SmallBlockAlloc); a length in the same 8-byte class keeps the block.
// Returns nullptr, the old block kept, when no memory can be had.
void* SmallBlockRealloc(void* mem, size_t length);
// Releases a block of SmallBlockAlloc or SmallBlockRealloc; nullptr is ignored.
void SmallBlockFree(void* mem);

// The second instance (limit 1024), built on first use and destroyed at exit. It takes no lock: its users serialise.
SmallBlockAllocator* GetSmallBlockAllocator1024();
