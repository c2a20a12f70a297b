// CUtlRedBlackTree: a balanced ordered tree kept inside one array and addressed by indices (unsigned short or int).
//
// Order: an element goes left of a node when less(element, node), otherwise right, so equal elements follow the ones
// already present and in-order iteration returns them in insertion order. Indices of elements stay stable while
// others are inserted and removed. A free node has left = its own index and chains the free list through right. The
// links of the invalid index read as a read-only black sentinel that is never written.
//
// A 16-bit tree holds at most 65,535 nodes: Insert of one more returns the invalid index, leaves the tree unchanged
// and logs the fact once per tree (SpewWarning).
//
// Elements are copied in by copy construction, moved as raw bytes when the array grows (trivially relocatable types
// only, see utlmemory.h) and never destroyed by the tree. Accessors make no range tests (IsValidIndex is the callers'
// test).
//
// Not thread-safe: callers serialise access. Storage belongs to the deliverable that compiled the tree in.
#pragma once

#include <cstring>
#include <limits>
#include <new>

#include "engine/utlmemory.h"

template <class I>
struct UtlRBTreeLinks_t {
    I m_Left;
    I m_Right;
    I m_Parent;
    I m_Tag;  // 0 red, 1 black
};

template <class T, class I>
struct UtlRBTreeNode_t : UtlRBTreeLinks_t<I> {
    T m_Data;
};

// L: the less function, a callable (const T&, const T&) -> bool; a plain function pointer by default.
template <class T, class I = unsigned short, class L = bool (*)(const T&, const T&)>
class CUtlRedBlackTree {
public:
    using Links_t = UtlRBTreeLinks_t<I>;
    using Node_t = UtlRBTreeNode_t<T, I>;
    using LessFunc_t = L;

    enum NodeColor_t : int { RED = 0, BLACK = 1 };

    // growSize: 0 doubles, n > 0 adds n nodes; initSize nodes are allocated at once.
    explicit CUtlRedBlackTree(int growSize = 0, int initSize = 0, L lessFunc = L())
        : m_LessFunc(lessFunc),
          m_Elements(growSize, initSize),
          m_Root(InvalidIndex()),
          m_NumElements(0),
          m_FirstFree(InvalidIndex()),
          m_TotalElements(0),
          m_pElements(m_Elements.Base()),
          m_bFullReported(false) {}

    ~CUtlRedBlackTree() { Purge(); }

    // Independent copies: nodes are copied with their indices, so the same index names the same element.
    CUtlRedBlackTree(const CUtlRedBlackTree& other)
        : m_LessFunc(other.m_LessFunc),
          m_Elements(other.m_Elements.GrowSize(), 0),
          m_Root(InvalidIndex()),
          m_NumElements(0),
          m_FirstFree(InvalidIndex()),
          m_TotalElements(0),
          m_pElements(nullptr),
          m_bFullReported(false) {
        CopyFrom(other);
    }
    CUtlRedBlackTree& operator=(const CUtlRedBlackTree& other) {
        if (this != &other) {
            m_LessFunc = other.m_LessFunc;
            CopyFrom(other);
        }
        return *this;
    }

    static constexpr I InvalidIndex() { return static_cast<I>(-1); }

    T& Element(I i) { return m_pElements[i].m_Data; }
    const T& Element(I i) const { return m_pElements[i].m_Data; }
    T& operator[](I i) { return m_pElements[i].m_Data; }
    const T& operator[](I i) const { return m_pElements[i].m_Data; }

    const L& LessFunc() const { return m_LessFunc; }
    I Root() const { return m_Root; }
    I Count() const { return m_NumElements; }
    I TotalElements() const { return m_TotalElements; }
    int NumAllocated() const { return m_Elements.NumAllocated(); }

    // The links of a node; the read-only black sentinel for the invalid index (the array is not touched).
    const Links_t& Links(I i) const {
        if (i == InvalidIndex()) {
            return s_Sentinel;
        }
        return m_pElements[i];
    }
    I LeftChild(I i) const { return Links(i).m_Left; }
    I RightChild(I i) const { return Links(i).m_Right; }
    I Parent(I i) const { return Links(i).m_Parent; }
    bool IsRed(I i) const { return Links(i).m_Tag == RED; }
    bool IsBlack(I i) const { return Links(i).m_Tag == BLACK; }

    // True for a node below the high-water mark that is in the tree (not on the free list).
    bool IsValidIndex(I i) const { return InRange(i) && m_pElements[i].m_Left != i; }

    // The index of an element neither less nor greater than search (the first such node met on the way down), or
    // the invalid index.
    I Find(const T& search) const {
        I current = m_Root;
        while (current != InvalidIndex()) {
            if (m_LessFunc(search, Element(current))) {
                current = LeftChild(current);
            } else if (m_LessFunc(Element(current), search)) {
                current = RightChild(current);
            } else {
                break;
            }
        }
        return current;
    }

    // Where element would be linked: its parent (invalid for an empty tree) and the side.
    void FindInsertPosition(const T& element, I& parent, bool& left) const {
        parent = InvalidIndex();
        left = false;
        I current = m_Root;
        while (current != InvalidIndex()) {
            parent = current;
            left = m_LessFunc(element, Element(current));
            current = left ? LeftChild(current) : RightChild(current);
        }
    }

    // Inserts a copy of element and rebalances. Returns its index, or the invalid index (tree unchanged) when a
    // 16-bit tree is full or the array cannot grow.
    // element may be one of this tree's own elements: it is copied before the array can move.
    I Insert(const T& element) {
        alignas(T) unsigned char saved[sizeof(T)];
        std::memcpy(saved, static_cast<const void*>(&element), sizeof(T));
        I parent;
        bool left;
        FindInsertPosition(element, parent, left);
        const I node = NewNode();
        if (node == InvalidIndex()) {
            return node;
        }
        new (&m_pElements[node].m_Data) T(*reinterpret_cast<const T*>(saved));
        LinkToParent(node, parent, left);
        ++m_NumElements;
        return node;
    }

    // Links a node handed out by NewNode under parent (invalid: as the root) on the given side, red, and rebalances.
    void LinkToParent(I node, I parent, bool left) {
        Links_t& links = WritableLinks(node);
        links.m_Parent = parent;
        links.m_Left = links.m_Right = InvalidIndex();
        links.m_Tag = RED;
        if (parent == InvalidIndex()) {
            m_Root = node;
        } else if (left) {
            WritableLinks(parent).m_Left = node;
        } else {
            WritableLinks(parent).m_Right = node;
        }
        InsertRebalance(node);
    }

    // Takes the node out of the tree and rebalances; the node is neither freed nor counted out (see RemoveAt).
    // A node with two children is replaced by its in-order successor, which takes over its place, children and
    // colour, so every other index keeps naming its element.
    void Remove(I z) {
        I y = z;
        if (LeftChild(z) != InvalidIndex() && RightChild(z) != InvalidIndex()) {
            y = RightChild(z);
            while (LeftChild(y) != InvalidIndex()) {
                y = LeftChild(y);
            }
        }
        const I x = LeftChild(y) != InvalidIndex() ? LeftChild(y) : RightChild(y);
        I xParent = Parent(y);
        const I removedTag = Links(y).m_Tag;

        // Splice y out.
        if (x != InvalidIndex()) {
            WritableLinks(x).m_Parent = xParent;
        }
        ReplaceChild(xParent, y, x);

        if (y != z) {
            // The successor takes z's place.
            if (xParent == z) {
                xParent = y;
            }
            Links_t& ly = WritableLinks(y);
            const Links_t& lz = Links(z);
            ly.m_Parent = lz.m_Parent;
            ly.m_Left = lz.m_Left;
            ly.m_Right = lz.m_Right;
            ly.m_Tag = lz.m_Tag;
            ReplaceChild(ly.m_Parent, z, y);
            if (ly.m_Left != InvalidIndex()) {
                WritableLinks(ly.m_Left).m_Parent = y;
            }
            if (ly.m_Right != InvalidIndex()) {
                WritableLinks(ly.m_Right).m_Parent = y;
            }
        }

        // Removing a black node shortens every path through x: restore the black height. x may be the invalid
        // index, so its parent is tracked on its own.
        if (removedTag == BLACK) {
            RemoveRebalance(x, xParent);
        }
    }

    // Remove, then the node goes to the front of the free list and the count drops (the element is not destroyed).
    void RemoveAt(I i) {
        Remove(i);
        Links_t& links = WritableLinks(i);
        links.m_Left = i;
        links.m_Right = m_FirstFree;
        m_FirstFree = i;
        --m_NumElements;
    }

    // The leftmost node (invalid when empty) and the in-order successor (invalid after the last).
    I FirstInOrder() const {
        I i = m_Root;
        if (i == InvalidIndex()) {
            return i;
        }
        while (LeftChild(i) != InvalidIndex()) {
            i = LeftChild(i);
        }
        return i;
    }

    I NextInOrder(I i) const {
        if (RightChild(i) != InvalidIndex()) {
            i = RightChild(i);
            while (LeftChild(i) != InvalidIndex()) {
                i = LeftChild(i);
            }
            return i;
        }
        I parent = Parent(i);
        while (parent != InvalidIndex() && RightChild(parent) == i) {
            i = parent;
            parent = Parent(i);
        }
        return parent;
    }

    // Every node below the high-water mark goes to the free list in index order; the tree is empty; the storage
    // and the high-water mark stay.
    void ResetFreeList() {
        const I total = m_TotalElements;
        for (I i = total; i-- > 0;) {
            m_pElements[i].m_Left = i;
            m_pElements[i].m_Right = (i + 1 == static_cast<long long>(total)) ? InvalidIndex() : static_cast<I>(i + 1);
        }
        m_FirstFree = total == 0 ? InvalidIndex() : static_cast<I>(0);
        m_Root = InvalidIndex();
        m_NumElements = 0;
    }

    void RemoveAll() { ResetFreeList(); }

    // ResetFreeList, then the storage is freed unless external and the free list and high-water mark restart.
    void Purge() {
        ResetFreeList();
        m_Elements.Purge();
        m_pElements = m_Elements.Base();
        m_FirstFree = InvalidIndex();
        m_TotalElements = 0;
    }

    // A node for LinkToParent: the first free one, otherwise the one at the high-water mark (the array grows by its
    // grow step when full). The invalid index when a 16-bit tree already holds 65,535 nodes (logged once per tree)
    // or the array cannot grow.
    I NewNode() {
        I node;
        if (m_FirstFree != InvalidIndex()) {
            node = m_FirstFree;
            m_FirstFree = m_pElements[node].m_Right;
        } else {
            if (static_cast<unsigned long long>(m_TotalElements) >= kMaxNodes) {
                if (!m_bFullReported) {
                    m_bFullReported = true;
                    SpewWarning("CUtlRedBlackTree: the tree is full (%llu nodes); elements are no longer added\n",
                                static_cast<unsigned long long>(kMaxNodes));
                }
                return InvalidIndex();
            }
            if (static_cast<int>(m_TotalElements) >= m_Elements.NumAllocated()) {
                m_Elements.Grow(1);
                m_pElements = m_Elements.Base();
                if (static_cast<int>(m_TotalElements) >= m_Elements.NumAllocated()) {
                    return InvalidIndex();
                }
            }
            node = m_TotalElements++;
        }
        Links_t& links = m_pElements[node];
        links.m_Left = links.m_Right = links.m_Parent = InvalidIndex();
        links.m_Tag = RED;
        return node;
    }

private:
    // Indices 0 .. max-1 are nodes; max itself is the invalid index of an unsigned index type.
    static constexpr unsigned long long kMaxNodes = static_cast<unsigned long long>(std::numeric_limits<I>::max());
    static constexpr Links_t s_Sentinel = {InvalidIndex(), InvalidIndex(), InvalidIndex(), static_cast<I>(BLACK)};

    bool InRange(I i) const {
        return i != InvalidIndex() && static_cast<long long>(i) >= 0 &&
               static_cast<long long>(i) < static_cast<long long>(m_TotalElements);
    }

    // Only real nodes are written; the sentinel stays read-only.
    Links_t& WritableLinks(I i) { return m_pElements[i]; }

    void SetColor(I i, int color) {
        if (i != InvalidIndex()) {
            WritableLinks(i).m_Tag = static_cast<I>(color);
        }
    }

    // Makes child take old's place under parent (or as the root).
    void ReplaceChild(I parent, I old, I child) {
        if (parent == InvalidIndex()) {
            m_Root = child;
        } else if (LeftChild(parent) == old) {
            WritableLinks(parent).m_Left = child;
        } else {
            WritableLinks(parent).m_Right = child;
        }
    }

    void RotateLeft(I node) {
        const I right = RightChild(node);
        const I inner = LeftChild(right);
        WritableLinks(node).m_Right = inner;
        if (inner != InvalidIndex()) {
            WritableLinks(inner).m_Parent = node;
        }
        const I parent = Parent(node);
        WritableLinks(right).m_Parent = parent;
        ReplaceChild(parent, node, right);
        WritableLinks(right).m_Left = node;
        WritableLinks(node).m_Parent = right;
    }

    void RotateRight(I node) {
        const I left = LeftChild(node);
        const I inner = RightChild(left);
        WritableLinks(node).m_Left = inner;
        if (inner != InvalidIndex()) {
            WritableLinks(inner).m_Parent = node;
        }
        const I parent = Parent(node);
        WritableLinks(left).m_Parent = parent;
        ReplaceChild(parent, node, left);
        WritableLinks(left).m_Right = node;
        WritableLinks(node).m_Parent = left;
    }

    void InsertRebalance(I node) {
        while (node != m_Root && IsRed(Parent(node))) {
            I parent = Parent(node);
            const I grandparent = Parent(parent);
            if (parent == LeftChild(grandparent)) {
                const I uncle = RightChild(grandparent);
                if (IsRed(uncle)) {
                    SetColor(parent, BLACK);
                    SetColor(uncle, BLACK);
                    SetColor(grandparent, RED);
                    node = grandparent;
                } else {
                    if (node == RightChild(parent)) {
                        node = parent;
                        RotateLeft(node);
                        parent = Parent(node);
                    }
                    SetColor(parent, BLACK);
                    SetColor(grandparent, RED);
                    RotateRight(grandparent);
                }
            } else {
                const I uncle = LeftChild(grandparent);
                if (IsRed(uncle)) {
                    SetColor(parent, BLACK);
                    SetColor(uncle, BLACK);
                    SetColor(grandparent, RED);
                    node = grandparent;
                } else {
                    if (node == LeftChild(parent)) {
                        node = parent;
                        RotateRight(node);
                        parent = Parent(node);
                    }
                    SetColor(parent, BLACK);
                    SetColor(grandparent, RED);
                    RotateLeft(grandparent);
                }
            }
        }
        SetColor(m_Root, BLACK);
    }

    void RemoveRebalance(I x, I parent) {
        while (x != m_Root && IsBlack(x)) {
            if (x == LeftChild(parent)) {
                I sibling = RightChild(parent);
                if (IsRed(sibling)) {
                    SetColor(sibling, BLACK);
                    SetColor(parent, RED);
                    RotateLeft(parent);
                    sibling = RightChild(parent);
                }
                if (IsBlack(LeftChild(sibling)) && IsBlack(RightChild(sibling))) {
                    SetColor(sibling, RED);
                    x = parent;
                    parent = Parent(x);
                } else {
                    if (IsBlack(RightChild(sibling))) {
                        SetColor(LeftChild(sibling), BLACK);
                        SetColor(sibling, RED);
                        RotateRight(sibling);
                        sibling = RightChild(parent);
                    }
                    SetColor(sibling, Links(parent).m_Tag);
                    SetColor(parent, BLACK);
                    SetColor(RightChild(sibling), BLACK);
                    RotateLeft(parent);
                    x = m_Root;
                }
            } else {
                I sibling = LeftChild(parent);
                if (IsRed(sibling)) {
                    SetColor(sibling, BLACK);
                    SetColor(parent, RED);
                    RotateRight(parent);
                    sibling = LeftChild(parent);
                }
                if (IsBlack(RightChild(sibling)) && IsBlack(LeftChild(sibling))) {
                    SetColor(sibling, RED);
                    x = parent;
                    parent = Parent(x);
                } else {
                    if (IsBlack(LeftChild(sibling))) {
                        SetColor(RightChild(sibling), BLACK);
                        SetColor(sibling, RED);
                        RotateLeft(sibling);
                        sibling = LeftChild(parent);
                    }
                    SetColor(sibling, Links(parent).m_Tag);
                    SetColor(parent, BLACK);
                    SetColor(LeftChild(sibling), BLACK);
                    RotateRight(parent);
                    x = m_Root;
                }
            }
        }
        SetColor(x, BLACK);
    }

    void CopyFrom(const CUtlRedBlackTree& other) {
        ResetFreeList();
        m_FirstFree = InvalidIndex();
        m_TotalElements = 0;
        const int total = static_cast<int>(other.m_TotalElements);
        if (total > m_Elements.NumAllocated()) {
            m_Elements.Grow(total - m_Elements.NumAllocated());
            m_pElements = m_Elements.Base();
            if (total > m_Elements.NumAllocated()) {
                return;  // the growth failure has been reported; the copy stays empty
            }
        }
        for (int i = 0; i < total; ++i) {
            const Node_t& source = other.m_pElements[i];
            static_cast<Links_t&>(m_pElements[i]) = static_cast<const Links_t&>(source);
            if (source.m_Left != static_cast<I>(i)) {
                new (&m_pElements[i].m_Data) T(source.m_Data);
            }
        }
        m_Root = other.m_Root;
        m_NumElements = other.m_NumElements;
        m_FirstFree = other.m_FirstFree;
        m_TotalElements = other.m_TotalElements;
    }

    L m_LessFunc;
    CUtlGrowMemory<Node_t> m_Elements;
    I m_Root;
    I m_NumElements;
    I m_FirstFree;
    I m_TotalElements;     // nodes ever handed out (the high-water mark)
    Node_t* m_pElements;   // copy of the storage's base, refreshed whenever the block can move
    bool m_bFullReported;  // the full-tree warning has been given
};
