/*
 * Exercises CUtlMap through insertion, lookup, removal and in-order iteration. Walk flattens a map
 * into key and value pairs in iteration order, so a test can compare the whole contents with a
 * literal list or with a std::multimap. Each map receives its comparison at construction, and that
 * function alone decides both the order and which keys count as equal. The churn test also checks
 * the tree beneath the map after every step.
 */
#include "engine/utlmap.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "utlrbtree_check.h"

namespace {

bool Ascending(const int& a, const int& b) {
    return a < b;
}

bool Descending(const int& a, const int& b) {
    return a > b;
}

bool ByteLess(const unsigned char& a, const unsigned char& b) {
    return a < b;
}

template <class K, class V, class I>
std::vector<std::pair<K, V>> Walk(const CUtlMap<K, V, I>& map) {
    std::vector<std::pair<K, V>> out;
    for (I i = map.FirstInOrder(); i != map.InvalidIndex(); i = map.NextInOrder(i)) {
        out.emplace_back(map.Key(i), map[i]);
    }
    return out;
}

TEST(UtlMap, DuplicateKeysMakeTwoNodesInInsertionOrder) {
    CUtlMap<int, int> map(0, 0, Ascending);
    map.Insert(5, 1);
    map.Insert(3, 0);
    const unsigned short a = map.Insert(7, 100);
    const unsigned short b = map.Insert(7, 200);
    EXPECT_NE(a, b);
    EXPECT_EQ(map.Count(), 4);
    // Both nodes compare equal to 7, so the lookup may stop at either; only iteration order tells
    // them apart.
    const unsigned short found = map.Find(7);
    EXPECT_TRUE(found == a || found == b);
    EXPECT_EQ(Walk(map), (std::vector<std::pair<int, int>>{{3, 0}, {5, 1}, {7, 100}, {7, 200}}));
    EXPECT_EQ(map.Find(4), map.InvalidIndex());
    // Remove by key takes out one node per call: two calls use up both sevens and the third
    // reports false.
    EXPECT_TRUE(map.Remove(7));
    EXPECT_EQ(map.Count(), 3);
    EXPECT_NE(map.Find(7), map.InvalidIndex());  // the other node of the key
    EXPECT_TRUE(map.Remove(7));
    EXPECT_FALSE(map.Remove(7));
}

TEST(UtlMap, EachMapHasItsOwnComparison) {
    CUtlMap<int, int> up(0, 0, Ascending);
    CUtlMap<int, int> down(0, 0, Descending);
    for (int k : {4, 1, 3, 2}) {
        up.Insert(k, k * 10);
        down.Insert(k, k * 10);
    }
    EXPECT_EQ(Walk(up), (std::vector<std::pair<int, int>>{{1, 10}, {2, 20}, {3, 30}, {4, 40}}));
    EXPECT_EQ(Walk(down), (std::vector<std::pair<int, int>>{{4, 40}, {3, 30}, {2, 20}, {1, 10}}));
    EXPECT_EQ(down[down.Find(3)], 30);
}

TEST(UtlMap, ByteKeysOrderAsUnsigned) {
    // As signed bytes 200 and 128 would be -56 and -128, and the walk would give 128, 200, 3
    // instead of 3, 128, 200.
    CUtlMap<unsigned char, void*, unsigned short> map(0, 0, ByteLess);
    int values[3];
    map.Insert(200, &values[0]);
    EXPECT_EQ(map.Tree().NumAllocated(), 2);  // 24-byte nodes: two in the first block
    map.Insert(3, &values[1]);
    map.Insert(128, &values[2]);
    const auto walk = Walk(map);
    ASSERT_EQ(walk.size(), 3u);
    EXPECT_EQ(walk[0].first, 3);
    EXPECT_EQ(walk[1].first, 128);
    EXPECT_EQ(walk[2].first, 200);
    EXPECT_EQ(map[map.Find(128)], &values[2]);
}

TEST(UtlMap, RandomChurnMatchesMultimapWithDescendingKeys) {
    std::mt19937 rng(99);
    CUtlMap<int, int, int> map(0, 0, Descending);
    std::multimap<int, int, std::greater<int>> oracle;
    // The step number serves as value, so it identifies one node even where keys repeat; a lookup
    // by key could return a different duplicate.
    std::map<int, int> slotOf;  // value (unique) -> map index
    for (int step = 0; step < 6000; ++step) {
        if (oracle.empty() || rng() % 100 < 55) {
            const int key = static_cast<int>(rng() % 300);
            const int value = step;
            slotOf[value] = map.Insert(key, value);
            oracle.emplace(key, value);
        } else {
            auto victim = std::next(oracle.begin(), static_cast<long>(rng() % oracle.size()));
            map.RemoveAt(slotOf.at(victim->second));
            // This must come before the oracle erase, which invalidates the victim iterator read
            // here.
            slotOf.erase(victim->second);
            oracle.erase(victim);
        }
        ASSERT_EQ(CheckRedBlackTree(map.Tree()), "") << "step " << step;
    }
    // The multimap also keeps equal keys in insertion order, so duplicates must match in position,
    // not just in number.
    EXPECT_EQ(Walk(map), (std::vector<std::pair<int, int>>(oracle.begin(), oracle.end())));
    map.Purge();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.FirstInOrder(), map.InvalidIndex());
}

}  // namespace
