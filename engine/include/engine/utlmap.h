// CUtlMap: an ordered map on CUtlRedBlackTree, addressed by the tree's indices (unsigned short or int).
//
// Each map carries its own key comparison. Inserting a key already present adds a second node after the existing
// ones, so in-order iteration returns equal keys in insertion order; Find returns one of them. A 16-bit map holds at
// most 65,535 entries (Insert then returns the invalid index, logged once per map).
//
// Keys and values are copied in by copy construction, moved as raw bytes (trivially relocatable types only, see
// utlmemory.h) and never destroyed by the map. Accessors make no range tests (IsValidIndex is the callers' test).
//
// Not thread-safe: callers serialise access. Storage belongs to the deliverable that compiled the map in.
#pragma once

#include "engine/utlrbtree.h"

template <class K, class V, class I = unsigned short>
class CUtlMap {
public:
    // The key comparison: true when a orders before b.
    using LessFunc_t = bool (*)(const K& a, const K& b);

    struct Node_t {
        K key;
        V elem;
    };

    // growSize: 0 doubles, n > 0 adds n nodes; initSize nodes are allocated at once. lessFunc orders the keys
    // (nullptr: operator< of K).
    explicit CUtlMap(int growSize = 0, int initSize = 0, LessFunc_t lessFunc = nullptr)
        : m_Tree(growSize, initSize, CKeyLess{lessFunc}) {}

    static constexpr I InvalidIndex() { return static_cast<I>(-1); }

    // The key and the value of a node.
    const K& Key(I i) const { return m_Tree.Element(i).key; }
    V& Element(I i) { return m_Tree.Element(i).elem; }
    const V& Element(I i) const { return m_Tree.Element(i).elem; }
    V& operator[](I i) { return m_Tree.Element(i).elem; }
    const V& operator[](I i) const { return m_Tree.Element(i).elem; }

    I Count() const { return m_Tree.Count(); }
    bool IsValidIndex(I i) const { return m_Tree.IsValidIndex(i); }

    // The index of a node with this key (the first met on the way down from the root), or the invalid index.
    I Find(const K& key) const {
        const LessFunc_t less = m_Tree.LessFunc().m_Func;
        I current = m_Tree.Root();
        while (current != InvalidIndex()) {
            const K& nodeKey = Key(current);
            if (Less(less, key, nodeKey)) {
                current = m_Tree.LeftChild(current);
            } else if (Less(less, nodeKey, key)) {
                current = m_Tree.RightChild(current);
            } else {
                break;
            }
        }
        return current;
    }

    // Adds a node (also when the key is present). Returns its index, or the invalid index when the map is full or
    // cannot grow.
    I Insert(const K& key, const V& value) { return m_Tree.Insert(Node_t{key, value}); }

    // Removes the node at i (it goes to the free list).
    void RemoveAt(I i) { m_Tree.RemoveAt(i); }

    // Removes one node with this key; false when there is none.
    bool Remove(const K& key) {
        const I i = Find(key);
        if (i == InvalidIndex()) {
            return false;
        }
        RemoveAt(i);
        return true;
    }

    // In-order walk: the first node (invalid when empty) and the next one (invalid after the last).
    I FirstInOrder() const { return m_Tree.FirstInOrder(); }
    I NextInOrder(I i) const { return m_Tree.NextInOrder(i); }

    // Every node is forgotten; the storage stays.
    void RemoveAll() { m_Tree.RemoveAll(); }
    // Every node is forgotten and the storage freed.
    void Purge() { m_Tree.Purge(); }

private:
    static bool Less(LessFunc_t less, const K& a, const K& b) { return less ? less(a, b) : a < b; }

    struct CKeyLess {
        LessFunc_t m_Func = nullptr;
        bool operator()(const Node_t& a, const Node_t& b) const { return Less(m_Func, a.key, b.key); }
    };

public:
    using Tree_t = CUtlRedBlackTree<Node_t, I, CKeyLess>;

    // The underlying tree (for checks of its structure).
    const Tree_t& Tree() const { return m_Tree; }

private:
    Tree_t m_Tree;
};
