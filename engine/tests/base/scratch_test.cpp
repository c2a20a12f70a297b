/*
 * Tests the scratch stack shared by the whole program: allocations lie end to end in one block,
 * and each free drops the latest one. The block grows in place while its reserved range allows it,
 * and may move only when nothing is outstanding. Since this state outlives a test, the fixture
 * releases it before and after each one. Warnings are counted through the captured spew.
 */
#include "engine/scratch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../spew_capture.h"

namespace {

constexpr size_t kMegabyte = 1024 * 1024;

class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        MemScratchRelease();
        // Restores the 1 GB range, since one test shrinks it. The release comes first so that no
        // block from an earlier range is left.
        ScratchSetReserveSize(size_t{1} << 30);
        m_Spew.Clear();
    }
    // A failed ASSERT leaves a test early with allocations still open, so they are popped here
    // before the release.
    void TearDown() override {
        while (GetScratchInfo().m_Outstanding > 0) ScratchFree();
        MemScratchRelease();
        ScratchSetReserveSize(size_t{1} << 30);
    }

    CSpewCapture m_Spew;
};

TEST_F(Scratch, NestedAllocationsPopBackToEmpty) {
    char* a = static_cast<char*>(ScratchAlloc(10));
    ASSERT_NE(a, nullptr);
    ScratchInfo info = GetScratchInfo();
    EXPECT_EQ(info.m_Capacity, kMegabyte);
    EXPECT_EQ(info.m_BytesInUse, 10u);
    char* b = static_cast<char*>(ScratchAlloc(100));
    char* c = static_cast<char*>(ScratchAlloc(1000));
    // Exactly 10 bytes on: there is no padding, so callers cannot expect aligned addresses.
    EXPECT_EQ(b, a + 10);
    EXPECT_EQ(c, b + 100);
    std::memset(a, 1, kMegabyte);  // the whole capacity is usable
    EXPECT_EQ(GetScratchInfo().m_Outstanding, 3);

    EXPECT_EQ(ScratchFree(), 0);
    // The last 1000 bytes are gone, leaving 10 + 100.
    EXPECT_EQ(GetScratchInfo().m_BytesInUse, 110u);
    EXPECT_EQ(ScratchFree(), 0);
    EXPECT_EQ(ScratchFree(), 0);
    info = GetScratchInfo();
    EXPECT_EQ(info.m_BytesInUse, 0u);
    EXPECT_EQ(info.m_Outstanding, 0);
    EXPECT_EQ(ScratchAlloc(5), a);  // the block is kept for the next user
    EXPECT_EQ(m_Spew.Count(SPEW_WARNING), 0);
}

TEST_F(Scratch, GrowingWithOutstandingAllocationsKeepsTheBlockInPlace) {
    char* a = static_cast<char*>(ScratchAlloc(10));
    ASSERT_NE(a, nullptr);
    std::memcpy(a, "keep me", 8);
    char* big = static_cast<char*>(ScratchAlloc(3 * kMegabyte));
    ASSERT_EQ(big, a + 10);
    // 10 bytes plus 3 MB exceed the first megabyte, and the capacity grows to exactly the sum, not
    // to a rounded size.
    EXPECT_EQ(GetScratchInfo().m_Capacity, 3 * kMegabyte + 10);
    std::memset(big, 2, 3 * kMegabyte);
    EXPECT_STREQ(a, "keep me");
}

TEST_F(Scratch, FullRangeRefusesWhileAllocationsAreOutstanding) {
    ScratchSetReserveSize(2 * kMegabyte);
    void* a = ScratchAlloc(kMegabyte);
    ASSERT_NE(a, nullptr);
    const ScratchInfo before = GetScratchInfo();
    // One byte more than the 2 MB range has left. Moving the block would break the pointer a, so
    // the request is refused and the state stays as it was.
    EXPECT_EQ(ScratchAlloc(kMegabyte + 1), nullptr);  // would not fit the range: the block cannot move
    const ScratchInfo after = GetScratchInfo();
    EXPECT_EQ(after.m_pBlock, before.m_pBlock);
    EXPECT_EQ(after.m_Capacity, before.m_Capacity);
    EXPECT_EQ(after.m_BytesInUse, before.m_BytesInUse);
    EXPECT_EQ(after.m_Outstanding, 1);
    EXPECT_NE(ScratchAlloc(kMegabyte), nullptr);  // exactly up to the range still fits
    ScratchFree();
    ScratchFree();

    // With nothing outstanding the block may move to a larger range.
    char* moved = static_cast<char*>(ScratchAlloc(4 * kMegabyte));
    ASSERT_NE(moved, nullptr);
    moved[4 * kMegabyte - 1] = 1;
    EXPECT_EQ(GetScratchInfo().m_Capacity, 4 * kMegabyte);
}

TEST_F(Scratch, ThirtyThirdAllocationAndUnpairedFreeAreRefusedWithAWarning) {
    for (int i = 0; i < 32; ++i) ASSERT_NE(ScratchAlloc(16), nullptr) << i;
    // At most 32 allocations can be open at once. The refused one adds no bytes, so the use stays
    // at 32 * 16 = 512.
    EXPECT_EQ(ScratchAlloc(16), nullptr);
    EXPECT_EQ(m_Spew.Count(SPEW_WARNING), 1);
    EXPECT_EQ(GetScratchInfo().m_BytesInUse, 32u * 16);
    for (int i = 0; i < 32; ++i) ScratchFree();
    EXPECT_EQ(GetScratchInfo().m_BytesInUse, 0u);

    EXPECT_EQ(ScratchFree(), 0);
    // The count includes the earlier warning, so this free added exactly one.
    EXPECT_EQ(m_Spew.Count(SPEW_WARNING), 2);
    const ScratchInfo info = GetScratchInfo();
    EXPECT_EQ(info.m_BytesInUse, 0u);
    EXPECT_EQ(info.m_Outstanding, 0);
    EXPECT_NE(ScratchAlloc(16), nullptr);  // the stack still works
}

TEST_F(Scratch, ReleaseStartsAgainFromNothing) {
    ASSERT_NE(ScratchAlloc(2 * kMegabyte), nullptr);
    ScratchFree();
    MemScratchRelease();
    ScratchInfo info = GetScratchInfo();
    EXPECT_EQ(info.m_pBlock, nullptr);
    EXPECT_EQ(info.m_Capacity, 0u);
    // Even a request for 0 bytes returns a pointer, obtains the first megabyte and counts as
    // outstanding, so it needs its own free.
    ASSERT_NE(ScratchAlloc(0), nullptr);
    info = GetScratchInfo();
    EXPECT_EQ(info.m_Capacity, kMegabyte);
    EXPECT_EQ(info.m_Outstanding, 1);
}

}  // namespace
