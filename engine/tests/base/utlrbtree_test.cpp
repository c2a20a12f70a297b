/*
 * Tests CUtlRedBlackTree by comparing it with standard containers and by checking its structure
 * with CheckRedBlackTree. That helper looks at links, colours and counts but not at the order of
 * elements, so the tests pair it with in-order walks. ChurnMatchesMultimap is the broad randomized
 * test, run with both index widths and with few or many distinct keys. The remaining tests pin
 * down single behaviours: height, empty trees, slot reuse, copying, growth and the limit of 16-bit
 * indices.
 */
#include "engine/utlrbtree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "../spew_capture.h"
#include "utlrbtree_check.h"

namespace {

// An element ordered by key only, so equal keys can be told apart by their sequence number.
struct Item {
    int key;
    int seq;
};

// Ignores seq, so items with the same key are equivalent to the tree and a lookup needs only the
// key.
bool ItemLess(const Item& a, const Item& b) {
    return a.key < b.key;
}

bool IntLess(const int& a, const int& b) {
    return a < b;
}

template <class I>
std::vector<std::pair<int, int>> InOrder(const CUtlRedBlackTree<Item, I>& tree) {
    std::vector<std::pair<int, int>> out;
    for (I i = tree.FirstInOrder(); i != tree.InvalidIndex(); i = tree.NextInOrder(i)) {
        out.emplace_back(tree[i].key, tree[i].seq);
    }
    return out;
}

// Random insert/remove churn against std::multimap (which also keeps equal keys in insertion order), with every
// red-black property checked after every step.
template <class I>
void ChurnMatchesMultimap(unsigned seed, int steps, int keyRange) {
    // A fixed seed makes each run repeat the same steps, so a reported step number can be
    // reproduced.
    std::mt19937 rng(seed);
    CUtlRedBlackTree<Item, I> tree(0, 0, ItemLess);
    std::multimap<int, int> oracle;  // key -> seq
    // Removal goes through the stored index because a lookup by key could return another item with
    // an equal key.
    std::map<int, I> slotOf;         // seq -> tree index
    int nextSeq = 0;
    for (int step = 0; step < steps; ++step) {
        // An empty oracle forces an insertion, which also keeps the remainder by its size below
        // from dividing by zero. The 52 percent share makes the tree grow slowly, by roughly 4
        // nodes per 100 steps.
        const bool insert = oracle.empty() || rng() % 100 < 52;
        if (insert) {
            const Item item{static_cast<int>(rng() % keyRange), nextSeq++};
            const I index = tree.Insert(item);
            ASSERT_NE(index, tree.InvalidIndex());
            oracle.emplace(item.key, item.seq);
            slotOf[item.seq] = index;
        } else {
            auto victim = std::next(oracle.begin(), static_cast<long>(rng() % oracle.size()));
            const I index = slotOf.at(victim->second);
            // An index must keep naming the same element while other nodes are inserted, removed
            // and rebalanced around it.
            ASSERT_EQ(tree[index].seq, victim->second);
            tree.RemoveAt(index);
            slotOf.erase(victim->second);
            oracle.erase(victim);
        }
        const std::string error = CheckRedBlackTree(tree);
        ASSERT_EQ(error, "") << "step " << step << (insert ? " (insert)" : " (remove)");
        ASSERT_EQ(static_cast<size_t>(tree.Count()), oracle.size());

        const int probe = static_cast<int>(rng() % keyRange);
        // The seq of -1 belongs to no stored item; it shows that the match rests on the key. With
        // duplicates any of them may be returned, so only the key is compared below.
        const I found = tree.Find(Item{probe, -1});
        if (oracle.count(probe) == 0) {
            ASSERT_EQ(found, tree.InvalidIndex());
        } else {
            ASSERT_NE(found, tree.InvalidIndex());
            ASSERT_EQ(tree[found].key, probe);
        }
        // Comparing the full order takes a walk over all elements, so it is done at intervals and
        // once more after the loop.
        if (step % 53 == 0) {
            const std::vector<std::pair<int, int>> expected(oracle.begin(), oracle.end());
            ASSERT_EQ(InOrder(tree), expected);
        }
    }
    const std::vector<std::pair<int, int>> expected(oracle.begin(), oracle.end());
    EXPECT_EQ(InOrder(tree), expected);
}

TEST(UtlRedBlackTree, ChurnMatchesMultimap16) {
    ChurnMatchesMultimap<unsigned short>(1, 12000, 1500);
}
TEST(UtlRedBlackTree, ChurnMatchesMultimap32) {
    ChurnMatchesMultimap<int>(2, 12000, 1500);
}
TEST(UtlRedBlackTree, ChurnWithManyEqualKeys) {
    // With 12 keys and a few hundred nodes, long runs of equal keys form, which puts rotations and
    // removals inside such runs to the test.
    ChurnMatchesMultimap<unsigned short>(3, 8000, 12);
}

TEST(UtlRedBlackTree, HeightBoundForSortedInput) {
    struct Case {
        const char* name;
        bool ascending;
    };
    // Sorted input would turn an unbalanced search tree into a chain of 1000 nodes; the two
    // directions load opposite sides.
    for (const Case& c : {Case{"ascending", true}, Case{"descending", false}}) {
        CUtlRedBlackTree<int, unsigned short> tree(0, 0, IntLess);
        for (int i = 1; i <= 1000; ++i) {
            tree.Insert(c.ascending ? i : 1001 - i);
        }
        int height = 0;
        ASSERT_EQ(CheckRedBlackTree(tree, &height), "") << c.name;
        // A red-black tree of n nodes is at most 2 * log2(n + 1) high. For 1000 nodes that is
        // about 19.9, so 19 is the largest height accepted.
        EXPECT_LE(height, 2.0 * std::log2(1001.0)) << c.name;
        int expected = 1;
        for (unsigned short i = tree.FirstInOrder(); i != tree.InvalidIndex(); i = tree.NextInOrder(i)) {
            ASSERT_EQ(tree[i], expected++) << c.name;
        }
        // Starting at 1, the counter reaches 1001 only if the walk visited all 1000 elements.
        EXPECT_EQ(expected, 1001) << c.name;
    }
}

TEST(UtlRedBlackTree, EmptyTreeAndEnds) {
    CUtlRedBlackTree<int, unsigned short> tree(0, 0, IntLess);
    EXPECT_EQ(tree.FirstInOrder(), tree.InvalidIndex());
    EXPECT_EQ(tree.Find(3), tree.InvalidIndex());
    EXPECT_FALSE(tree.IsValidIndex(tree.InvalidIndex()));
    // Index 0 is within the type's range, but no node has been handed out yet.
    EXPECT_FALSE(tree.IsValidIndex(0));
    const unsigned short only = tree.Insert(5);
    EXPECT_EQ(tree.FirstInOrder(), only);
    EXPECT_EQ(tree.NextInOrder(only), tree.InvalidIndex());
    tree.Insert(9);
    const unsigned short last = tree.Find(9);
    EXPECT_EQ(tree.NextInOrder(last), tree.InvalidIndex());
    tree.RemoveAt(only);
    tree.RemoveAt(last);
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_EQ(tree.FirstInOrder(), tree.InvalidIndex());
    EXPECT_EQ(CheckRedBlackTree(tree), "");
}

TEST(UtlRedBlackTree, EqualKeysKeepInsertionOrder) {
    CUtlRedBlackTree<Item, unsigned short> tree(0, 0, ItemLess);
    // Key 0 receives seq 0, 3, 6 and so on up to 48, so each key's run must show rising numbers.
    for (int seq = 0; seq < 50; ++seq) {
        tree.Insert(Item{seq % 3, seq});
    }
    // Real keys are 0 to 2, so -1 makes the first element start a new run without a comparison.
    int lastKey = -1;
    int lastSeq = -1;
    for (unsigned short i = tree.FirstInOrder(); i != tree.InvalidIndex(); i = tree.NextInOrder(i)) {
        if (tree[i].key == lastKey) {
            EXPECT_GT(tree[i].seq, lastSeq);
        }
        lastKey = tree[i].key;
        lastSeq = tree[i].seq;
    }
}

TEST(UtlRedBlackTree, ResetFreeListReusesNodesInIndexOrder) {
    CUtlRedBlackTree<int, unsigned short> tree(0, 0, IntLess);
    for (int i = 0; i < 6; ++i) {
        tree.Insert(i * 10);
    }
    // Value 40 sits at index 4 and 10 at index 1. Freeing them in this order leaves free slots out
    // of index order, which the reset must undo.
    tree.RemoveAt(tree.Find(40));
    tree.RemoveAt(tree.Find(10));
    tree.ResetFreeList();
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_EQ(tree.Root(), tree.InvalidIndex());
    // The first six insertions reuse slots 0 to 5 and the seventh takes the new slot 6. The
    // descending values show that the slot doesn't depend on the sort position.
    for (unsigned short expected = 0; expected < 7; ++expected) {
        EXPECT_EQ(tree.Insert(100 - expected), expected);
    }
    EXPECT_EQ(CheckRedBlackTree(tree), "");
    tree.Purge();
    EXPECT_EQ(tree.NumAllocated(), 0);
    EXPECT_EQ(tree.TotalElements(), 0);
    EXPECT_EQ(tree.Insert(1), 0);
}

TEST(UtlRedBlackTree, CopiesAreIndependent) {
    CUtlRedBlackTree<int, unsigned short> tree(0, 0, IntLess);
    for (int i = 0; i < 100; ++i) {
        // 37 and 100 share no factor, so each value from 0 to 99 is inserted once, in scattered
        // order: 0, 37, 74, 11.
        tree.Insert((i * 37) % 100);
    }
    // Leaves a freed slot in the source, so the copy has to carry over free nodes as well as
    // linked ones.
    tree.RemoveAt(tree.Find(50));
    CUtlRedBlackTree<int, unsigned short> copy(tree);
    EXPECT_EQ(CheckRedBlackTree(copy), "");
    for (int k : {0, 7, 99}) {
        EXPECT_EQ(copy.Find(k), tree.Find(k));  // the same index names the same element
    }
    // Changes the copy by a removal and an insertion; the original must still find 7 and must not
    // find 1000.
    copy.RemoveAt(copy.Find(7));
    copy.Insert(1000);
    EXPECT_NE(tree.Find(7), tree.InvalidIndex());
    EXPECT_EQ(tree.Find(1000), tree.InvalidIndex());
    EXPECT_EQ(CheckRedBlackTree(tree), "");
    EXPECT_EQ(CheckRedBlackTree(copy), "");
}

TEST(UtlRedBlackTree, InsertingOwnElementSurvivesTheMove) {
    // 12-byte nodes: three in the first block, so the fourth insertion moves the array while the value being
    // copied lives in it.
    CUtlRedBlackTree<int, unsigned short> tree(0, 0, IntLess);
    for (int k : {10, 20, 30}) {
        tree.Insert(k);
    }
    ASSERT_EQ(tree.NumAllocated(), 3);
    const unsigned short copy = tree.Insert(tree[tree.Find(20)]);
    ASSERT_GT(tree.NumAllocated(), 3);
    EXPECT_EQ(tree[copy], 20);
    std::vector<int> walk;
    for (unsigned short i = tree.FirstInOrder(); i != tree.InvalidIndex(); i = tree.NextInOrder(i)) {
        walk.push_back(tree[i]);
    }
    EXPECT_EQ(walk, (std::vector<int>{10, 20, 20, 30}));
    EXPECT_EQ(CheckRedBlackTree(tree), "");
}

TEST(UtlRedBlackTree, SixteenBitTreeRefusesItsNode65536) {
    CUtlRedBlackTree<int, unsigned short> tree(0, 0, IntLess);
    // Fills indices 0 to 65534, each value at the index equal to itself. The one 16-bit number
    // left, 65535, has to remain free to mean no node.
    for (int i = 0; i < 0xFFFF; ++i) {
        ASSERT_EQ(tree.Insert(i), i);
    }
    unsigned short refused = 0;
    unsigned short again = 0;
    int warnings = 0;
    {
        CSpewCapture spew;
        // Two refusals in a row are needed to tell one warning per tree from one per failed
        // insertion.
        refused = tree.Insert(-1);
        again = tree.Insert(-2);
        warnings = spew.Count(SPEW_WARNING);
    }
    EXPECT_EQ(refused, tree.InvalidIndex());
    EXPECT_EQ(again, tree.InvalidIndex());
    EXPECT_EQ(warnings, 1);  // once per tree
    EXPECT_EQ(tree.Count(), 0xFFFF);
    EXPECT_EQ(tree.Find(-1), tree.InvalidIndex());
    // A refused insertion must leave no half-linked node behind, so the count, the lookup and the
    // structure are all checked.
    ASSERT_EQ(CheckRedBlackTree(tree), "");
    // A removed node makes room again.
    tree.RemoveAt(tree.Find(1234));
    // Value 1234 was stored at index 1234, so that slot is the one free. The new value -1 is the
    // smallest and therefore also comes first in order.
    EXPECT_EQ(tree.Insert(-1), 1234);
    EXPECT_EQ(tree.FirstInOrder(), 1234);
    EXPECT_EQ(CheckRedBlackTree(tree), "");
}

}  // namespace
