#include "engine/smallblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "engine/memalloc.h"

// The refused allocations below must come back as nullptr under AddressSanitizer and ThreadSanitizer too.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

TEST(SmallBlockAlloc, HeaderShiftsTheClassLimitTo992) {
    // 992 + the 8-byte header fill the 1000-byte class: the freed block is handed out again for 985 bytes.
    void* fromClass = SmallBlockAlloc(992);
    ASSERT_NE(fromClass, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fromClass) % 8, 0u);
    std::memset(fromClass, 1, 992);
    SmallBlockFree(fromClass);

    // 993 comes from the C heap and goes back there: the class list is untouched.
    void* fromHeap = SmallBlockAlloc(993);
    ASSERT_NE(fromHeap, nullptr);
    EXPECT_NE(fromHeap, fromClass);
    std::memset(fromHeap, 2, 993);
    SmallBlockFree(fromHeap);

    EXPECT_EQ(SmallBlockAlloc(985), fromClass);
    SmallBlockFree(fromClass);
    SmallBlockFree(nullptr);
}

TEST(SmallBlockAlloc, ReallocKeepsTheBlockWithinOneClassAndTheBytesAcrossMoves) {
    const struct {
        size_t from, to;
        int same;  // 1 the same block, 0 a new one, -1 the C heap decides
    } cases[] = {
        {10, 12, 1},  // 18 and 20 bytes: both in the 24-byte class
        {12, 10, 1},     {16, 9, 1}, {10, 17, 0}, {17, 10, 0}, {992, 993, 0},  // class to heap
        {993, 4000, -1},                                                       // heap to heap: the C heap's realloc
        {4000, 5, 0},                                                          // heap to class
    };
    for (const auto& c : cases) {
        auto* block = static_cast<unsigned char*>(SmallBlockAlloc(c.from));
        ASSERT_NE(block, nullptr);
        for (size_t i = 0; i < c.from; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
        auto* moved = static_cast<unsigned char*>(SmallBlockRealloc(block, c.to));
        ASSERT_NE(moved, nullptr);
        if (c.same >= 0) {
            EXPECT_EQ(moved == block, c.same == 1) << c.from << " -> " << c.to;
        }
        for (size_t i = 0; i < std::min(c.from, c.to); ++i)
            ASSERT_EQ(moved[i], static_cast<unsigned char>(i * 7 + 1)) << c.from << " -> " << c.to;
        std::memset(moved, 0, c.to);
        SmallBlockFree(moved);
    }
    void* fresh = SmallBlockRealloc(nullptr, 30);
    ASSERT_NE(fresh, nullptr);
    SmallBlockFree(fresh);
}

TEST(SmallBlockAllocator, ClassesAreEightBytesWideUpToTheLimit) {
    SmallBlockAllocator allocator(1000);
    EXPECT_EQ(allocator.Limit(), 1000u);
    EXPECT_EQ(SmallBlockAllocator(1001).Limit(), 1008u);

    void* block = allocator.Allocate(1);
    allocator.Deallocate(block, 1);
    EXPECT_EQ(allocator.Allocate(8), block);              // 1 and 8 share a class
    EXPECT_EQ(allocator.Reallocate(block, 0, 5), block);  // 0 is served as 1: the same class
    allocator.Deallocate(block, 8);
    void* other = allocator.Allocate(9);
    EXPECT_NE(other, block);
    allocator.Deallocate(other, 9);

    const size_t heapBefore = allocator.HeapSize();
    void* big = allocator.Allocate(1001);  // above the limit: straight from the C heap
    EXPECT_EQ(allocator.HeapSize(), heapBefore);
    allocator.Deallocate(big, 1001);
    void* top = allocator.Allocate(1000);
    EXPECT_GT(allocator.HeapSize(), heapBefore);
    allocator.Deallocate(top, 1000);
}

TEST(SmallBlockAllocator, RefillCarvesTwentyBlocksFromGrowingChunks) {
    SmallBlockAllocator allocator(1024);
    char* first = static_cast<char*>(allocator.Allocate(16));
    EXPECT_EQ(allocator.HeapSize(), 2u * 16 * 20);
    for (int i = 1; i < 40; ++i)  // the free list in address order, then the chunk's second half
        EXPECT_EQ(allocator.Allocate(16), first + 16 * i) << i;
    EXPECT_EQ(allocator.HeapSize(), 640u);
    allocator.Allocate(16);
    EXPECT_EQ(allocator.HeapSize(), 640u + (2 * 16 * 20 + 640 / 16));  // plus a sixteenth of the heap so far
}

TEST(SmallBlockAllocator, ChunkRemaindersAreCarvedAndThenRecycled) {
    SmallBlockAllocator allocator(1024);
    size_t count = 20;
    char* first = allocator.AllocChunk(16, count);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(count, 20u);  // 640 bytes obtained, 320 left

    count = 20;
    EXPECT_EQ(allocator.AllocChunk(24, count), first + 320);
    EXPECT_EQ(count, 13u);  // only 13 blocks of 24 fit in the 320 bytes left

    // 8 bytes are left; a request they cannot serve pushes them on the 8-byte class first.
    void* big = allocator.Allocate(512);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(allocator.Allocate(8), first + 320 + 13 * 24);
}

int g_OutOfMemoryCalls = 0;

void CountOutOfMemory(size_t) {
    ++g_OutOfMemoryCalls;
}

TEST(SmallBlockAllocator, RefusedHeapFallsBackToAFreeBlockOfThisOrALargerClass) {
    SetOutOfMemoryHandler(&CountOutOfMemory);
    SmallBlockAllocator allocator(1024);
    alignas(8) static char spare[64];
    allocator.Deallocate(spare, sizeof(spare));

    // A request too large for the heap: the free 64-byte block becomes the chunk and serves four 16-byte blocks.
    size_t count = SIZE_MAX / 4;
    EXPECT_EQ(allocator.AllocChunk(16, count), spare);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(allocator.HeapSize(), 0u);
    EXPECT_EQ(g_OutOfMemoryCalls, 0);

    // Nothing left anywhere: the out-of-memory handler runs and nothing is returned.
    count = SIZE_MAX / 4;
    EXPECT_EQ(allocator.AllocChunk(16, count), nullptr);
    EXPECT_EQ(g_OutOfMemoryCalls, 1);

    // A smaller class's free block does not serve a larger class.
    SmallBlockAllocator other(1024);
    alignas(8) static char small[8];
    other.Deallocate(small, sizeof(small));
    count = SIZE_MAX / 4;
    EXPECT_EQ(other.AllocChunk(16, count), nullptr);
    EXPECT_EQ(g_OutOfMemoryCalls, 2);
    EXPECT_EQ(other.Allocate(8), small);
}

size_t g_ReentrantHandlerSize = 0;

// An out-of-memory handler that uses the global instance again.
void ReentrantHandler(size_t size) {
    g_ReentrantHandlerSize = size;
    void* block = SmallBlockAlloc(40);
    ASSERT_NE(block, nullptr);
    SmallBlockFree(block);
}

TEST(SmallBlockAlloc, OutOfMemoryHandlerRunsOutsideTheLock) {
    SetOutOfMemoryHandler(&ReentrantHandler);
    const size_t huge = SIZE_MAX / 2;
    EXPECT_EQ(SmallBlockAlloc(huge), nullptr);  // would deadlock if the handler ran under the lock
    EXPECT_EQ(g_ReentrantHandlerSize, huge + 8);

    g_ReentrantHandlerSize = 0;
    auto* block = static_cast<char*>(SmallBlockAlloc(2000));
    ASSERT_NE(block, nullptr);
    std::memset(block, 3, 2000);
    EXPECT_EQ(SmallBlockRealloc(block, huge), nullptr);
    EXPECT_EQ(g_ReentrantHandlerSize, huge + 8);
    EXPECT_EQ(block[1999], 3);  // the old block is kept
    SmallBlockFree(block);

    g_ReentrantHandlerSize = 0;
    SmallBlockFree(SmallBlockAlloc(24));  // a success does not call the handler
    EXPECT_EQ(g_ReentrantHandlerSize, 0u);
    SetOutOfMemoryHandler(&CountOutOfMemory);
}

TEST(SmallBlockAllocator, SecondInstanceHasTheLimit1024) {
    SmallBlockAllocator* allocator = GetSmallBlockAllocator1024();
    ASSERT_EQ(allocator, GetSmallBlockAllocator1024());
    EXPECT_EQ(allocator->Limit(), 1024u);
    void* block = allocator->Allocate(1024);
    void* moved = allocator->Reallocate(block, 1024, 1020);  // same class
    EXPECT_EQ(moved, block);
    allocator->Deallocate(moved, 1020);
}

TEST(SmallBlockAlloc, EightThreadsShareTheGlobalInstance) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            std::vector<unsigned char*> blocks;
            for (int round = 0; round < 20; ++round) {
                for (size_t i = 0; i < 300; ++i) {
                    const size_t length = 1 + (i * 37 + size_t(t)) % 1200;
                    auto* block = static_cast<unsigned char*>(SmallBlockAlloc(length));
                    ASSERT_NE(block, nullptr);
                    std::memset(block, t + 1, length);
                    blocks.push_back(block);
                }
                for (size_t i = 0; i < blocks.size(); ++i) {
                    const size_t length = 1 + (i * 37 + size_t(t)) % 1200;
                    ASSERT_EQ(blocks[i][0], t + 1);
                    ASSERT_EQ(blocks[i][length - 1], t + 1);
                    SmallBlockFree(blocks[i]);
                }
                blocks.clear();
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

// Freed blocks come back most recently freed first, also past the thread's cache (which gives its oldest blocks back
// to the instance in order when it overflows), and a block freed on another thread serves this one.
TEST(SmallBlockAlloc, FreedBlocksComeBackMostRecentFirst) {
    for (size_t length : {size_t(24), size_t(500)}) {
        std::vector<void*> blocks;
        for (int i = 0; i < 300; ++i) blocks.push_back(SmallBlockAlloc(length));
        for (void* block : blocks) SmallBlockFree(block);
        for (size_t i = blocks.size(); i-- > 0;) ASSERT_EQ(SmallBlockAlloc(length), blocks[i]) << length << " " << i;
        std::thread([&] {
            for (void* block : blocks) SmallBlockFree(block);
        }).join();
        std::vector<void*> again;
        for (size_t i = 0; i < blocks.size(); ++i) again.push_back(SmallBlockAlloc(length));
        std::sort(again.begin(), again.end());
        std::sort(blocks.begin(), blocks.end());
        EXPECT_EQ(again, blocks) << length;  // the ended thread's cache came back
        for (void* block : again) SmallBlockFree(block);
    }
}

// A thread that has taken blocks from the instance (fresh ones, or a free list) still hands out the blocks freed to
// the instance since then first, most recent first; its own blocks then come back most recent first.
TEST(SmallBlockAlloc, BlocksFreedToTheInstanceLaterComeBeforeTheCachedOnes) {
    for (size_t length : {size_t(40), size_t(712)}) {
        void* held = SmallBlockAlloc(length);  // this thread's cache now holds the next blocks of the class
        std::vector<void*> others;
        std::thread([&] {
            for (int i = 0; i < 5; ++i) others.push_back(SmallBlockAlloc(length));
            for (void* block : others) SmallBlockFree(block);
        }).join();  // the ended thread's blocks went back to the instance
        std::vector<void*> again;
        for (size_t i = 0; i < others.size(); ++i) again.push_back(SmallBlockAlloc(length));
        EXPECT_EQ(again, std::vector<void*>(others.rbegin(), others.rend())) << length;

        for (void* block : again) SmallBlockFree(block);
        for (size_t i = again.size(); i-- > 0;) ASSERT_EQ(SmallBlockAlloc(length), again[i]) << length;
        for (void* block : again) SmallBlockFree(block);
        SmallBlockFree(held);
    }
}

// A thread takes at most about 4 KB of a class from the instance at once (at most 64 blocks), from the front of its
// list: a thread that allocates one block leaves the rest of a long free list to the others, in the list's order.
TEST(SmallBlockAlloc, AThreadTakesAtMostACacheLimitFromTheInstance) {
    const struct {
        size_t length;
        size_t take;
    } cases[] = {{16, 64}, {496, 8}};  // the 24-byte class (170 would make 4 KB), the 504-byte class
    for (const auto& c : cases) {
        std::vector<void*> freed;  // in the order they were freed
        std::thread([&] {
            for (int i = 0; i < 1000; ++i) freed.push_back(SmallBlockAlloc(c.length));
            for (void* block : freed) SmallBlockFree(block);
        }).join();  // all of them went back to the instance, the last freed in front

        std::latch took(1), done(1);
        void* held = nullptr;
        std::thread holder([&] {
            held = SmallBlockAlloc(c.length);
            took.count_down();
            done.wait();
            SmallBlockFree(held);
        });
        took.wait();
        EXPECT_EQ(held, freed.back()) << c.length;

        std::vector<void*> got, expected;
        for (size_t i = freed.size() - c.take; i-- > 0;) expected.push_back(freed[i]);
        std::thread([&] {
            for (size_t i = 0; i < expected.size(); ++i) got.push_back(SmallBlockAlloc(c.length));
            for (void* block : got) SmallBlockFree(block);
        }).join();
        EXPECT_EQ(got, expected) << c.length;
        done.count_down();
        holder.join();
    }
}

}  // namespace
