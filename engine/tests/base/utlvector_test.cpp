/*
 * Checks the growable array and its allocator from two sides: exact expectations for growth,
 * insertion, removal and copying, and a long random run compared with std::vector. Contents turns
 * a vector into a std::vector so that whole sequences can be compared at once, while GrowthSteps
 * and FirstAllocation reduce the allocator's behaviour to plain numbers. Each test builds its own
 * vectors, so the tests share no state and can run in any order. Refused growth is covered twice:
 * with the error captured, so the vector can be inspected afterwards, and without capture, where
 * the process ends.
 */
#include "engine/utlvector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "../spew_capture.h"

namespace {

std::vector<int> Contents(const CUtlVector<int>& v) {
    return std::vector<int>(v.begin(), v.end());
}

// The allocated sizes a vector of int32 passes through while n elements are appended one by one.
std::vector<int> GrowthSteps(int growSize, int n) {
    // The second argument is the initial count. With 0 the first size recorded is the one chosen
    // by the first append.
    CUtlVector<int32_t> v(growSize, 0);
    std::vector<int> steps;
    for (int i = 0; i < n; ++i) {
        v.AddToTail(i);
        // The empty check must come first, because back() on an empty std::vector is undefined.
        // Comparing with the last step records each size once, however many appends fit into it.
        if (steps.empty() || steps.back() != v.NumAllocated()) {
            steps.push_back(v.NumAllocated());
        }
    }
    return steps;
}

TEST(UtlVector, GrowthSequences) {
    // Grow size 0 doubles the block. The 64th element fits exactly, so 128 is not reached.
    EXPECT_EQ(GrowthSteps(0, 64), (std::vector<int>{8, 16, 32, 64}));
    // A grow size of 5 does not affect the first allocation of 8; after that each step adds 5,
    // giving 13 and 18. The 19th element in the next line forces one more step, to 23.
    EXPECT_EQ(GrowthSteps(5, 18), (std::vector<int>{8, 13, 18}));
    EXPECT_EQ(GrowthSteps(5, 19), (std::vector<int>{8, 13, 18, 23}));
}

template <size_t N>
struct Bytes {
    // An array of unsigned char has no padding, so sizeof(Bytes<N>) is N for the odd sizes too.
    unsigned char b[N];
};

template <size_t N>
int FirstAllocation() {
    CUtlGrowMemory<Bytes<N>> memory;
    memory.Grow(1);
    return memory.NumAllocated();
}

TEST(UtlGrowMemory, FirstAllocationByElementSize) {
    // The expected counts equal 32 bytes divided by the element size, rounded up: 32 / 12 gives 3,
    // 32 / 24 gives 2, and an element of 100 bytes still gets room for one.
    EXPECT_EQ(FirstAllocation<1>(), 32);
    EXPECT_EQ(FirstAllocation<4>(), 8);
    EXPECT_EQ(FirstAllocation<8>(), 4);
    EXPECT_EQ(FirstAllocation<12>(), 3);
    EXPECT_EQ(FirstAllocation<16>(), 2);
    EXPECT_EQ(FirstAllocation<24>(), 2);
    EXPECT_EQ(FirstAllocation<32>(), 1);
    EXPECT_EQ(FirstAllocation<100>(), 1);
}

TEST(UtlGrowMemory, InitialCountIsExactAndGrowsFromThere) {
    // Three elements are allocated as asked, without rounding up to the usual 8. The fourth append
    // then doubles 3 to 6.
    CUtlVector<int32_t> v(0, 3);
    EXPECT_EQ(v.NumAllocated(), 3);
    for (int i = 0; i < 4; ++i) {
        v.AddToTail(i);
    }
    EXPECT_EQ(v.NumAllocated(), 6);
    // A large request from empty follows the same rule: 8, 16, ..., 128.
    CUtlVector<int32_t> w;
    w.GrowVector(100);
    EXPECT_EQ(w.NumAllocated(), 128);
}

TEST(UtlVector, InsertBefore) {
    CUtlVector<int> v;
    for (int x : {1, 2, 3}) {
        v.AddToTail(x);
    }
    // The return value is the index of the new element, which is the index passed in.
    EXPECT_EQ(v.InsertBefore(0, 9), 0);
    EXPECT_EQ(Contents(v), (std::vector<int>{9, 1, 2, 3}));
    // Count() is a valid position and means appending, here at index 4.
    EXPECT_EQ(v.InsertBefore(v.Count(), 7), 4);
    EXPECT_EQ(Contents(v), (std::vector<int>{9, 1, 2, 3, 7}));
    EXPECT_EQ(v.InsertBefore(2, 5), 2);
    EXPECT_EQ(Contents(v), (std::vector<int>{9, 1, 5, 2, 3, 7}));
    const int source[] = {40, 41};
    // A range insertion returns the index of its first element and shifts the tail by the whole
    // count, so the 1 moves from index 1 to index 3.
    EXPECT_EQ(v.InsertRangeBefore(1, 2, source), 1);
    EXPECT_EQ(Contents(v), (std::vector<int>{9, 40, 41, 1, 5, 2, 3, 7}));
}

TEST(UtlVector, InsertingOwnElementSurvivesTheMove) {
    // Full at 8: the insertion grows the block, and the value being copied lives in the old block.
    CUtlVector<int> v;
    // The values differ from their indexes and from each other, so a read from the wrong slot
    // shows up in the checks below.
    for (int i = 0; i < 8; ++i) {
        v.AddToTail(100 + i);
    }
    ASSERT_EQ(v.NumAllocated(), 8);
    v.AddToTail(v[0]);
    EXPECT_EQ(v[8], 100);
    // Not full: inserting at the front moves the element the reference names.
    v.InsertBefore(0, v[3]);
    // After the shift index 3 holds 102 and the old v[3] sits at index 4. Reading the reference
    // only after the move would put 102 at the front instead of 103.
    EXPECT_EQ(v[0], 103);
    EXPECT_EQ(v[4], 103);
}

TEST(UtlVector, ExternalMemoryNeverGrowsNorFrees) {
    int buffer[4] = {0, 0, 0, 0};
    CUtlVector<int> v(buffer, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v.AddToTail(i + 1), i);
    }
    EXPECT_EQ(v.AddToTail(5), -1);  // full: refused, nothing written past the buffer
    // A range that does not fit is refused as a whole with the same -1, and the count stays 4.
    EXPECT_EQ(v.InsertRangeBefore(0, 2), -1);
    EXPECT_EQ(v.Count(), 4);
    EXPECT_EQ(v.NumAllocated(), 4);
    EXPECT_EQ(v.Base(), buffer);
    // For borrowed memory this resets only the count. The buffer stays attached with its old
    // contents, so the next append starts again at buffer[0].
    v.RemoveAllAndFree();
    EXPECT_EQ(v.Count(), 0);
    EXPECT_EQ(v.Base(), buffer);
    EXPECT_EQ(v.NumAllocated(), 4);
    EXPECT_EQ(buffer[3], 4);
    EXPECT_EQ(v.AddToTail(8), 0);
    EXPECT_EQ(buffer[0], 8);
}

TEST(UtlVector, CopiesAreIndependent) {
    int buffer[2] = {0, 0};
    CUtlVector<int> external(buffer, 2);
    external.AddToTail(1);
    external.AddToTail(2);
    CUtlVector<int> copy(external);
    copy.AddToTail(3);  // the copy owns its storage and can grow
    copy[0] = 10;
    EXPECT_EQ(Contents(copy), (std::vector<int>{10, 2, 3}));
    EXPECT_EQ(buffer[0], 1);
    CUtlVector<int> assigned;
    // The target holds an element beforehand, to show that assignment replaces the contents and
    // does not append to them.
    assigned.AddToTail(99);
    assigned = copy;
    EXPECT_EQ(Contents(assigned), Contents(copy));
}

TEST(UtlVector, RandomOperationsMatchStdVector) {
    // The fixed seed makes every run perform the same operations, so a failing step can be
    // reproduced.
    std::mt19937 rng(1234);
    CUtlVector<int> v;
    std::vector<int> oracle;
    for (int step = 0; step < 20000; ++step) {
        // Four in ten steps append, three insert and three remove, so the vector grows over the
        // run and passes through many reallocations.
        const int op = static_cast<int>(rng() % 10);
        const int value = static_cast<int>(rng());
        if (op < 4) {
            v.AddToTail(value);
            oracle.push_back(value);
        } else if (op < 7) {
            // The + 1 lets the position equal the size, which covers insertion at the end.
            const int at = static_cast<int>(rng() % (oracle.size() + 1));
            ASSERT_EQ(v.InsertBefore(at, value), at);
            oracle.insert(oracle.begin() + at, value);
        } else if (!oracle.empty()) {
            // Removal needs an existing element, so there is no + 1 here. The check for an empty
            // oracle also keeps the modulo from dividing by zero.
            const int at = static_cast<int>(rng() % oracle.size());
            v.Remove(at);
            oracle.erase(oracle.begin() + at);
        }
        ASSERT_EQ(v.Count(), static_cast<int>(oracle.size()));
        ASSERT_GE(v.NumAllocated(), v.Count());
        // Comparing all elements costs time in proportion to the size, so it is done only on every
        // 97th step; count and capacity are checked on each one.
        if (step % 97 == 0) {
            ASSERT_EQ(Contents(v), oracle) << "step " << step;
        }
    }
    EXPECT_EQ(Contents(v), oracle);
    // Find returns the first match. The last value may also occur earlier, so the expected index
    // comes from std::find and not from the size.
    EXPECT_EQ(v.Find(oracle.back()),
              static_cast<int>(std::find(oracle.begin(), oracle.end(), oracle.back()) - oracle.begin()));
}

TEST(UtlVector, GrowthBeyondTheCountLimitKeepsTheBlock) {
    CUtlVector<int> v;
    for (int i = 0; i < 5; ++i) {
        v.AddToTail(i);
    }
    const int* before = v.Base();
    int errors = 0;
    {
        CSpewCapture spew;  // lets the errors pass, so the state after a failed growth can be inspected
        v.GrowVector(INT_MAX);
        // Five elements plus INT_MAX - 2 exceeds INT_MAX, so the request must be refused before
        // the sum is used as a count. Together with the call above this makes two errors.
        EXPECT_EQ(v.InsertRangeBefore(0, INT_MAX - 2), -1);
        errors = spew.Count(SPEW_ERROR);
    }
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(v.Base(), before);
    EXPECT_EQ(v.NumAllocated(), 8);
    EXPECT_EQ(Contents(v), (std::vector<int>{0, 1, 2, 3, 4}));
}

// Without a capture in place the error ends the process, so the call runs in a death test, which
// matches the pattern against standard error.
TEST(UtlVectorDeathTest, GrowthBeyondTheCountLimitIsFatal) {
    EXPECT_EXIT(
        {
            CUtlVector<int> v;
            v.AddToTail(1);
            v.GrowVector(INT_MAX);
        },
        testing::ExitedWithCode(1), "CUtlGrowMemory");
}

}  // namespace
