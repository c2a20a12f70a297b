// CUtlLinkedList: a doubly linked list kept inside one array and addressed by indices (unsigned short or int).
//
// Slots are handed out by Alloc (from a free list, otherwise the next never-used slot) and linked into the list;
// indices of linked elements stay stable while others come and go. A slot handed out but not linked has previous =
// next = its own index; a free slot has previous = its own index and next = the next free slot. The 16-bit list holds
// at most 65,535 slots: handing out the 65,536th is a fatal error ("CUtlLinkedList overflow!\n" through SpewError).
//
// Elements are copied in by copy construction, moved as raw bytes when the array grows (trivially relocatable types
// only, see utlmemory.h) and never destroyed by the list. Accessors make no range tests.
//
// Not thread-safe: callers serialise access. Storage belongs to the deliverable that compiled the list in.
#pragma once

#include <cstring>
#include <new>

#include "engine/utlmemory.h"

template <class T, class I = unsigned short>
class CUtlLinkedList {
public:
    struct ListElem_t {
        T m_Element;
        I m_Previous;
        I m_Next;
    };

    // growSize: 0 doubles, n > 0 adds n slots; initSize slots are allocated at once.
    explicit CUtlLinkedList(int growSize = 0, int initSize = 0)
        : m_Memory(growSize, initSize),
          m_Head(InvalidIndex()),
          m_Tail(InvalidIndex()),
          m_FirstFree(InvalidIndex()),
          m_ElementCount(0),
          m_TotalElements(0),
          m_pElements(m_Memory.Base()) {}

    ~CUtlLinkedList() { RemoveAllAndFree(); }

    CUtlLinkedList(const CUtlLinkedList&) = delete;
    CUtlLinkedList& operator=(const CUtlLinkedList&) = delete;

    static constexpr I InvalidIndex() { return static_cast<I>(-1); }

    T& operator[](I i) { return m_pElements[i].m_Element; }
    const T& operator[](I i) const { return m_pElements[i].m_Element; }
    T& Element(I i) { return m_pElements[i].m_Element; }
    const T& Element(I i) const { return m_pElements[i].m_Element; }

    I Head() const { return m_Head; }
    I Tail() const { return m_Tail; }
    I Next(I i) const { return m_pElements[i].m_Next; }
    I Previous(I i) const { return m_pElements[i].m_Previous; }
    // Elements in the list (linked), and slots ever handed out.
    I Count() const { return m_ElementCount; }
    I TotalElements() const { return m_TotalElements; }
    int NumAllocated() const { return m_Memory.NumAllocated(); }

    // True for a slot below the high-water mark whose previous link is not itself: a linked slot, or one handed out
    // for a multilist. Free slots and slots handed out but not linked are not valid.
    bool IsValidIndex(I i) const { return InRange(i) && m_pElements[i].m_Previous != i; }

    // Hands out a slot: the first free one, otherwise the slot at the high-water mark (the array grows by its grow
    // step when full). The slot is marked unlinked (previous = next = itself), or for a multilist previous = next =
    // invalid. The 16-bit list's 65,536th slot reports "CUtlLinkedList overflow!\n" through SpewError (fatal);
    // should the spew output let it pass, or the array cannot grow, the invalid index is returned.
    I Alloc(bool multilist = false) {
        I elem;
        if (m_FirstFree == InvalidIndex()) {
            if (static_cast<int>(m_TotalElements) >= m_Memory.NumAllocated()) {
                m_Memory.Grow(1);
                m_pElements = m_Memory.Base();
                if (static_cast<int>(m_TotalElements) >= m_Memory.NumAllocated()) {
                    return InvalidIndex();
                }
            }
            elem = m_TotalElements;
            if (elem == InvalidIndex()) {
                SpewError("CUtlLinkedList overflow!\n");
                return InvalidIndex();
            }
            ++m_TotalElements;
        } else {
            elem = m_FirstFree;
            m_FirstFree = m_pElements[elem].m_Next;
        }
        if (multilist) {
            m_pElements[elem].m_Previous = m_pElements[elem].m_Next = InvalidIndex();
        } else {
            m_pElements[elem].m_Previous = m_pElements[elem].m_Next = elem;
        }
        return elem;
    }

    // Unlinks the slot and puts it at the front of the free list (the element is not destroyed).
    void Free(I elem) {
        Unlink(elem);
        m_pElements[elem].m_Previous = elem;
        m_pElements[elem].m_Next = m_FirstFree;
        m_FirstFree = elem;
    }

    // Unlinks the slot, then links it in front of before (before = invalid: at the tail).
    void LinkBefore(I before, I elem) {
        Unlink(elem);
        ListElem_t& node = m_pElements[elem];
        node.m_Next = before;
        if (before == InvalidIndex()) {
            node.m_Previous = m_Tail;
            m_Tail = elem;
        } else {
            node.m_Previous = m_pElements[before].m_Previous;
            m_pElements[before].m_Previous = elem;
        }
        if (node.m_Previous == InvalidIndex()) {
            m_Head = elem;
        } else {
            m_pElements[node.m_Previous].m_Next = elem;
        }
        ++m_ElementCount;
    }

    void LinkToTail(I elem) { LinkBefore(InvalidIndex(), elem); }

    // Takes a linked slot out of the list; nothing for an index at or above the high-water mark or an unlinked slot.
    void Unlink(I elem) {
        if (!InRange(elem)) {
            return;
        }
        ListElem_t& node = m_pElements[elem];
        if (node.m_Previous == elem) {
            return;  // unlinked or free
        }
        if (node.m_Previous == InvalidIndex()) {
            m_Head = node.m_Next;
        } else {
            m_pElements[node.m_Previous].m_Next = node.m_Next;
        }
        if (node.m_Next == InvalidIndex()) {
            m_Tail = node.m_Previous;
        } else {
            m_pElements[node.m_Next].m_Previous = node.m_Previous;
        }
        node.m_Previous = node.m_Next = elem;
        --m_ElementCount;
    }

    // Allocates a slot, links it before `before` (invalid: at the tail) and copies value in. Returns the index, or
    // the invalid index when no slot could be had. value may be one of this list's own elements: it is copied
    // before the array can move.
    I InsertBefore(I before, const T& value) {
        alignas(T) unsigned char saved[sizeof(T)];
        std::memcpy(saved, static_cast<const void*>(&value), sizeof(T));
        const I elem = Alloc();
        if (elem == InvalidIndex()) {
            return elem;
        }
        LinkBefore(before, elem);
        new (&m_pElements[elem].m_Element) T(*reinterpret_cast<const T*>(saved));
        return elem;
    }

    I Append(const T& value) { return InsertBefore(InvalidIndex(), value); }
    I AddToTail(const T& value) { return InsertBefore(InvalidIndex(), value); }
    I AddToHead(const T& value) { return InsertBefore(m_Head, value); }

    // Unlinks and frees the slot.
    void Remove(I elem) { Free(elem); }

    // Every slot below the high-water mark goes to the free list, in index order (the next Alloc calls give 0, 1,
    // 2, ...); the list is empty; the high-water mark stays.
    void RemoveAll() {
        const I total = m_TotalElements;
        for (I i = total; i-- > 0;) {
            m_pElements[i].m_Previous = i;
            m_pElements[i].m_Next = (i + 1 == static_cast<int>(total)) ? InvalidIndex() : static_cast<I>(i + 1);
        }
        m_FirstFree = total == 0 ? InvalidIndex() : static_cast<I>(0);
        m_Head = m_Tail = InvalidIndex();
        m_ElementCount = 0;
    }

    // Empties the list and frees the storage unless external. The free list and the high-water mark restart, so no
    // slot of the freed storage is handed out again.
    void RemoveAllAndFree() {
        RemoveAll();
        if (!m_Memory.IsExternallyAllocated()) {
            m_Memory.Purge();
            m_pElements = m_Memory.Base();
            m_FirstFree = InvalidIndex();
            m_TotalElements = 0;
        }
    }

private:
    bool InRange(I i) const {
        return i != InvalidIndex() && static_cast<long long>(i) >= 0 &&
               static_cast<long long>(i) < static_cast<long long>(m_TotalElements);
    }

    CUtlGrowMemory<ListElem_t> m_Memory;
    I m_Head;
    I m_Tail;
    I m_FirstFree;
    I m_ElementCount;         // elements linked into the list
    I m_TotalElements;        // slots ever handed out (the high-water mark)
    ListElem_t* m_pElements;  // copy of the storage's base, refreshed whenever the block can move
};
