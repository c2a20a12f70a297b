#include "engine/memalloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

// The refused allocations below must come back as nullptr under AddressSanitizer too.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

TEST(StdAllocator, SizeAndExpandFollowTheUsableSize) {
    IAllocator* allocator = GetStdAllocator();
    ASSERT_EQ(allocator, GetStdAllocator());
    void* block = allocator->Alloc(10);
    ASSERT_NE(block, nullptr);
    const size_t usable = allocator->GetSize(block);
    EXPECT_GE(usable, 10u);
    EXPECT_EQ(allocator->Expand(block, usable), block);
    EXPECT_EQ(allocator->Expand(block, 4), block);
    EXPECT_EQ(allocator->ExpandDbg(block, usable + 1, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(allocator->GetSize(block), usable);  // a refused expand leaves the block alone

    block = allocator->ReallocDbg(block, 100000, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(allocator->GetSize(block), 100000u);
    EXPECT_EQ(allocator->Realloc(block, 0), nullptr);  // frees the block (ASan would report a leak otherwise)
}

TEST(StdAllocator, DebuggingHooksHaveFixedResults) {
    IAllocator* a = GetStdAllocator();
    int state = 0;
    a->PushAllocDbgInfo("file", 1);
    a->PopAllocDbgInfo();
    a->CrtMemCheckpoint(&state);
    a->DumpStats();
    EXPECT_EQ(a->CrtSetBreakAlloc(5), 0);
    EXPECT_EQ(a->CrtSetReportMode(1, 2), 0);
    EXPECT_EQ(a->CrtIsValidHeapPointer(&state), 1);
    EXPECT_EQ(a->CrtCheckMemory(), 1);
    EXPECT_EQ(a->CrtSetDbgFlag(7), 0);
    EXPECT_EQ(a->CrtSetReportFile(1, &state), nullptr);
    EXPECT_EQ(a->CrtSetReportHook(&state), nullptr);
    EXPECT_EQ(a->CrtDbgReport(1, "file", 2, "module", "format"), 0);
    EXPECT_EQ(a->heapchk(), -2);
}

size_t g_HandlerSize = 0;
int g_HandlerCalls = 0;

// Runs after the allocator lock is released: another thread can allocate meanwhile.
void RecordingHandler(size_t size) {
    g_HandlerSize = size;
    ++g_HandlerCalls;
    std::thread other([] { LockedFree(LockedAlloc(16)); });
    other.join();
}

TEST(LockedEntryPoints, FailureCallsTheHandlerOutsideTheLock) {
    SetOutOfMemoryHandler(&RecordingHandler);
    SetOutOfMemoryHandler(nullptr);  // leaves the handler in place
    const size_t huge = SIZE_MAX / 2;

    g_HandlerCalls = 0;
    EXPECT_EQ(LockedAlloc(huge), nullptr);
    EXPECT_EQ(g_HandlerCalls, 1);
    EXPECT_EQ(g_HandlerSize, huge);

    EXPECT_EQ(LockedAllocDbg(huge - 1, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(g_HandlerSize, huge - 1);

    void* block = LockedAlloc(32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LockedRealloc(block, huge), nullptr);  // the old block stays valid
    EXPECT_EQ(g_HandlerCalls, 3);
    block = LockedReallocDbg(block, 64, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LockedReallocDbg(block, huge, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(g_HandlerCalls, 4);

    // Re-allocating to 0 bytes frees the block and is no failure.
    EXPECT_EQ(LockedRealloc(block, 0), nullptr);
    EXPECT_EQ(g_HandlerCalls, 4);

    LockedFree(nullptr);
    LockedFreeDbg(nullptr, __FILE__, __LINE__);
    LockedFreeDbg(LockedAlloc(8), __FILE__, __LINE__);
}

}  // namespace
