#include "engine/utllinkedlist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <random>
#include <utility>
#include <vector>

namespace {

template <class I>
std::vector<int> Forward(const CUtlLinkedList<int, I>& list) {
    std::vector<int> out;
    for (I i = list.Head(); i != list.InvalidIndex(); i = list.Next(i)) {
        out.push_back(list[i]);
    }
    return out;
}

template <class I>
std::vector<int> Backward(const CUtlLinkedList<int, I>& list) {
    std::vector<int> out;
    for (I i = list.Tail(); i != list.InvalidIndex(); i = list.Previous(i)) {
        out.push_back(list[i]);
    }
    return out;
}

template <class I>
void RandomChurnMatchesStdList() {
    std::mt19937 rng(77);
    CUtlLinkedList<int, I> list;
    std::list<std::pair<I, int>> oracle;  // (slot, value) in list order
    for (int step = 0; step < 20000; ++step) {
        const int op = static_cast<int>(rng() % 8);
        const int value = static_cast<int>(rng() % 100000);
        if (op < 2 || oracle.empty()) {
            oracle.emplace_back(list.AddToTail(value), value);
        } else if (op < 3) {
            oracle.emplace_front(list.AddToHead(value), value);
        } else if (op < 5) {
            auto at = std::next(oracle.begin(), static_cast<long>(rng() % oracle.size()));
            oracle.emplace(at, list.InsertBefore(at->first, value), value);
        } else {
            auto at = std::next(oracle.begin(), static_cast<long>(rng() % oracle.size()));
            ASSERT_TRUE(list.IsValidIndex(at->first));
            list.Remove(at->first);
            ASSERT_FALSE(list.IsValidIndex(at->first));
            oracle.erase(at);
        }
        ASSERT_EQ(static_cast<size_t>(list.Count()), oracle.size());
        if (step % 101 == 0) {
            std::vector<int> expected;
            for (const auto& [slot, v] : oracle) {
                ASSERT_EQ(list[slot], v);
                expected.push_back(v);
            }
            ASSERT_EQ(Forward(list), expected);
            ASSERT_EQ(Backward(list), std::vector<int>(expected.rbegin(), expected.rend()));
        }
    }
    // Slots are reused: the high-water mark stays near the largest size reached, far below the number of inserts.
    EXPECT_LT(static_cast<int>(list.TotalElements()), 20000 / 2);
}

TEST(UtlLinkedList, RandomChurnMatchesStdList16) {
    RandomChurnMatchesStdList<unsigned short>();
}
TEST(UtlLinkedList, RandomChurnMatchesStdList32) {
    RandomChurnMatchesStdList<int>();
}

TEST(UtlLinkedList, SlotStates) {
    CUtlLinkedList<int> list;
    const unsigned short a = list.Alloc();
    EXPECT_EQ(list.Previous(a), a);  // handed out, not linked
    EXPECT_EQ(list.Next(a), a);
    EXPECT_FALSE(list.IsValidIndex(a));  // valid means linked (or handed out for a multilist)
    EXPECT_EQ(list.Count(), 0);
    list.Unlink(a);    // unlinking an unlinked slot changes nothing
    list.Unlink(500);  // nor does an index above the high-water mark
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Head(), list.InvalidIndex());
    list.LinkToTail(a);
    EXPECT_EQ(list.Head(), a);
    EXPECT_EQ(list.Tail(), a);
    EXPECT_EQ(list.Count(), 1);
    const unsigned short m = list.Alloc(true);
    EXPECT_EQ(list.Previous(m), list.InvalidIndex());
    EXPECT_EQ(list.Next(m), list.InvalidIndex());
    EXPECT_TRUE(list.IsValidIndex(a));
    list.Free(a);
    EXPECT_FALSE(list.IsValidIndex(a));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Head(), list.InvalidIndex());
    EXPECT_EQ(list.Alloc(), a);  // the freed slot comes back first
}

TEST(UtlLinkedList, RemoveAllHandsOutSlotsInIndexOrder) {
    CUtlLinkedList<int> list;
    unsigned short slots[5];
    for (int i = 0; i < 5; ++i) {
        slots[i] = list.AddToTail(i);
    }
    // Scramble the free list first: freed slots would come back as 3, 1.
    list.Remove(slots[1]);
    list.Remove(slots[3]);
    list.RemoveAll();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Head(), list.InvalidIndex());
    EXPECT_EQ(list.Tail(), list.InvalidIndex());
    EXPECT_EQ(list.TotalElements(), 5);
    for (unsigned short expected = 0; expected < 5; ++expected) {
        EXPECT_EQ(list.Alloc(), expected);
    }
    EXPECT_EQ(list.Alloc(), 5);  // then the slot at the high-water mark
}

TEST(UtlLinkedList, InsertingOwnElementSurvivesTheMove) {
    // 8-byte elements: four in the first block, so the fifth slot moves the array while the value being copied
    // lives in it.
    CUtlLinkedList<int> list;
    for (int i = 0; i < 4; ++i) {
        list.AddToTail(100 + i);
    }
    ASSERT_EQ(list.NumAllocated(), 4);
    list.AddToTail(list[list.Head()]);
    ASSERT_GT(list.NumAllocated(), 4);
    EXPECT_EQ(Forward(list), (std::vector<int>{100, 101, 102, 103, 100}));
}

TEST(UtlLinkedList, RemoveAllAndFreeRestarts) {
    CUtlLinkedList<int> list(0, 4);
    for (int i = 0; i < 10; ++i) {
        list.AddToTail(i);
    }
    list.RemoveAllAndFree();
    EXPECT_EQ(list.NumAllocated(), 0);
    EXPECT_EQ(list.TotalElements(), 0);
    EXPECT_EQ(list.AddToTail(42), 0);
    EXPECT_EQ(Forward(list), (std::vector<int>{42}));
}

TEST(UtlLinkedList, GrowsByItsStep) {
    CUtlLinkedList<int64_t, unsigned short> list(3, 0);  // 16-byte elements: 2 first, then +3
    std::vector<int> steps;
    for (int i = 0; i < 8; ++i) {
        list.AddToTail(i);
        if (steps.empty() || steps.back() != list.NumAllocated()) {
            steps.push_back(list.NumAllocated());
        }
    }
    EXPECT_EQ(steps, (std::vector<int>{2, 5, 8}));
}

TEST(UtlLinkedList, IntIndicesPassThe16BitLimit) {
    CUtlLinkedList<int, int> list;
    for (int i = 0; i < 70000; ++i) {
        ASSERT_EQ(list.AddToTail(i), i);
    }
    EXPECT_EQ(list.Count(), 70000);
    EXPECT_EQ(list[list.Tail()], 69999);
}

TEST(UtlLinkedListDeathTest, SixteenBitOverflowIsFatal) {
    CUtlLinkedList<int> list;
    for (int i = 0; i < 0xFFFF; ++i) {
        ASSERT_EQ(list.AddToTail(i), i);
    }
    EXPECT_EQ(list.Count(), 0xFFFF);
    EXPECT_EXIT(list.AddToTail(1), testing::ExitedWithCode(1), "CUtlLinkedList overflow!");
    // A freed slot is still handed out without overflow.
    list.Remove(100);
    EXPECT_EQ(list.AddToTail(7), 100);
}

}  // namespace
