/*
 * Tests a stack that reserves an address range and makes it usable in steps, comparing its answers
 * with what the kernel says about the same pages. Init reserves the range, Alloc moves forward
 * through it and commits steps as needed, FreeAll returns the pages but keeps the range, and Term
 * gives up the range. Protection shows whether pages may be accessed and ResidentPages whether
 * they take up memory, two things that change at different moments. Both rely on Linux interfaces.
 */
#include "engine/reservedstack.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kCommit = 65536;
constexpr size_t kMax = 4194304;

size_t PageSize() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The kernel's protection of the mapping that holds address, e.g. "rw-p" ("" when unmapped).
std::string Protection(const void* address) {
    const auto a = reinterpret_cast<uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t start = 0;
        uintptr_t end = 0;
        // Four permission letters and the terminator; the %4s below keeps sscanf within that.
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) == 3 && a >= start && a < end) return perms;
    }
    return "";
}

// How many pages of [address, address + bytes) are resident.
size_t ResidentPages(const void* address, size_t bytes) {
    std::vector<unsigned char> pages(bytes / PageSize());
    // mincore needs a page-aligned address. On failure the impossible count makes any comparison
    // with an expected number fail.
    if (mincore(const_cast<void*>(address), bytes, pages.data()) != 0) return SIZE_MAX;
    size_t resident = 0;
    // Only the lowest bit of each byte says whether the page is resident.
    for (unsigned char page : pages) resident += page & 1;
    return resident;
}

TEST(ReservedMemoryStack, InitRoundsTheSizes) {
    const size_t page = PageSize();
    // Sizes are rounded up: a commit size of 0 or 1000 becomes one page, and a maximum of 100000
    // becomes two steps of 65536, or 131072.
    const struct {
        size_t max, commit, expectMax, expectCommit;
    } cases[] = {
        {kMax, kCommit, kMax, kCommit},          {kMax, 0, kMax, page}, {kMax, 1000, kMax, page},
        {100000, kCommit, 2 * kCommit, kCommit}, {1, 0, page, page},
    };
    for (const auto& c : cases) {
        ReservedMemoryStack stack(c.max, c.commit);
        ASSERT_TRUE(stack.Init());
        EXPECT_EQ(stack.GetCommitSize(), c.expectCommit) << c.max << " " << c.commit;
        EXPECT_EQ(stack.GetMaxSize(), c.expectMax) << c.max << " " << c.commit;
        EXPECT_FALSE(stack.Init());  // already reserved
    }
}

TEST(ReservedMemoryStack, CommitsInWholeStepsUpToTheMaximum) {
    ReservedMemoryStack stack(kMax, kCommit);
    EXPECT_EQ(stack.Alloc(1), nullptr);  // not set up yet
    ASSERT_TRUE(stack.Init());
    void* base = nullptr;
    // Starts at 1 so that the 0 expected below must have been written by GetInfo.
    size_t used = 1;
    stack.GetInfo(&base, &used);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(used, 0u);
    char* start = static_cast<char*>(base);
    EXPECT_EQ(Protection(start), "---p");

    EXPECT_EQ(stack.Alloc(1), start);
    EXPECT_EQ(Protection(start), "rw-p");
    EXPECT_EQ(Protection(start + kCommit - 1), "rw-p");
    EXPECT_EQ(Protection(start + kCommit), "---p");  // exactly one 64 KB step
    EXPECT_EQ(ResidentPages(start, kCommit), 0u);    // committed, not yet touched
    std::memset(start, 7, kCommit);
    EXPECT_EQ(ResidentPages(start, kCommit), kCommit / PageSize());

    // 1 + 200,000 bytes end in the fourth step.
    EXPECT_EQ(stack.Alloc(200000), start + 1);
    EXPECT_EQ(Protection(start + 4 * kCommit - 1), "rw-p");
    EXPECT_EQ(Protection(start + 4 * kCommit), "---p");

    // A refused request must change nothing: the use stays at 1 + 200000 and no further step is
    // opened.
    EXPECT_EQ(stack.Alloc(kMax), nullptr);  // beyond 4 MB in total
    stack.GetInfo(&base, &used);
    EXPECT_EQ(used, 200001u);
    EXPECT_EQ(Protection(start + 4 * kCommit), "---p");
    EXPECT_EQ(stack.Alloc(kMax - 200001), start + 200001);  // exactly up to the maximum
    EXPECT_EQ(stack.Alloc(1), nullptr);
    // Writing the very last byte shows that the final step was really committed.
    start[kMax - 1] = 1;

    stack.Term();
    stack.GetInfo(&base, &used);
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(stack.Alloc(1), nullptr);
}

TEST(ReservedMemoryStack, FreeAllGivesThePagesBack) {
    ReservedMemoryStack stack(kMax, kCommit);
    ASSERT_TRUE(stack.Init());
    char* start = static_cast<char*>(stack.Alloc(3 * kCommit));
    ASSERT_NE(start, nullptr);
    // Pages become resident only when touched, so without this the later drop to 0 would prove
    // nothing.
    std::memset(start, 0x5a, 3 * kCommit);
    EXPECT_EQ(ResidentPages(start, 3 * kCommit), 3 * kCommit / PageSize());

    stack.FreeAll();
    EXPECT_EQ(ResidentPages(start, 3 * kCommit), 0u);
    EXPECT_EQ(Protection(start), "---p");
    void* base = nullptr;
    size_t used = 1;
    stack.GetInfo(&base, &used);
    EXPECT_EQ(base, start);
    EXPECT_EQ(used, 0u);

    char* again = static_cast<char*>(stack.Alloc(kCommit));
    ASSERT_EQ(again, start);
    EXPECT_EQ(again[0], 0);  // fresh pages, the old contents are gone
    EXPECT_EQ(again[kCommit - 1], 0);
}

TEST(ReservedMemoryStackDeathTest, TouchingPastTheCommittedEndFaults) {
    // In this style the child process runs the test program afresh instead of continuing from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One byte commits one whole step, so its last byte can be written and the byte after it must
    // fault. If Init fails, the early return leaves the child alive and the test fails.
    auto touch = [] {
        ReservedMemoryStack stack(kMax, kCommit);
        if (!stack.Init()) return;
        char* start = static_cast<char*>(stack.Alloc(1));
        start[kCommit - 1] = 1;
        *static_cast<volatile char*>(start + kCommit) = 1;
    };
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_DEATH(touch(), "SEGV");  // the sanitizer reports the fault and exits
#else
    EXPECT_EXIT(touch(), ::testing::KilledBySignal(SIGSEGV), "");
#endif
}

}  // namespace
