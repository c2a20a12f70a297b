// CUtlVector: a growable array on CUtlGrowMemory.
//
// Elements are copied in by copy construction and moved as raw bytes (trivially relocatable types only, see
// utlmemory.h). The vector never runs element destructors except in DestructAllAndFree: it is meant for plain records
// and pointers. Indices are 32-bit signed; accessors make no range tests (IsValidIndex is the callers' test).
//
// Not thread-safe: callers serialise access. Storage belongs to the deliverable that compiled the vector in.
#pragma once

#include <cstring>
#include <new>

#include "engine/utlmemory.h"

template <class T>
class CUtlVector {
public:
    // growSize: 0 doubles, n > 0 adds n elements; initCount elements of storage are allocated at once.
    explicit CUtlVector(int growSize = 0, int initCount = 0)
        : m_Memory(growSize, initCount), m_Size(0), m_pElements(m_Memory.Base()) {}

    // A vector over caller-owned memory of numElements elements: it never grows and never frees that memory.
    CUtlVector(T* memory, int numElements) : m_Memory(memory, numElements), m_Size(0), m_pElements(m_Memory.Base()) {}

    // Sets the count to 0 and frees owned storage; elements are not destroyed.
    ~CUtlVector() {
        m_Size = 0;
        m_Memory.Purge();
    }

    // Independent copies: the elements are copy-constructed into storage of the copy's own.
    CUtlVector(const CUtlVector& other) : m_Memory(other.m_Memory.GrowSize(), 0), m_Size(0), m_pElements(nullptr) {
        CopyFrom(other);
    }
    CUtlVector& operator=(const CUtlVector& other) {
        if (this != &other) {
            m_Size = 0;
            CopyFrom(other);
        }
        return *this;
    }

    T& operator[](int i) { return m_pElements[i]; }
    const T& operator[](int i) const { return m_pElements[i]; }
    T& Element(int i) { return m_pElements[i]; }
    const T& Element(int i) const { return m_pElements[i]; }
    T* Base() { return m_pElements; }
    const T* Base() const { return m_pElements; }
    T* begin() { return m_pElements; }
    T* end() { return m_pElements + m_Size; }
    const T* begin() const { return m_pElements; }
    const T* end() const { return m_pElements + m_Size; }

    int Count() const { return m_Size; }
    int NumAllocated() const { return m_Memory.NumAllocated(); }
    bool IsValidIndex(int i) const { return i >= 0 && i < m_Size; }
    static int InvalidIndex() { return -1; }

    // Grows the storage so that num more elements fit (by the grow rule).
    void GrowVector(int num = 1) {
        if (num > 0 && m_Size + static_cast<long long>(num) > m_Memory.NumAllocated()) {
            m_Memory.Grow(static_cast<int>(m_Size + static_cast<long long>(num) - m_Memory.NumAllocated()));
            m_pElements = m_Memory.Base();
        }
    }

    // Inserts a copy of value before index (0 <= index <= Count()) and returns index. Returns -1 and changes
    // nothing when the storage cannot hold another element (external memory that is full, or a growth failure
    // that the spew output let pass).
    int InsertBefore(int index, const T& value) {
        if (m_Size >= m_Memory.NumAllocated()) {
            // value may live inside this vector: keep a copy of its bytes across the move of the block.
            alignas(T) unsigned char saved[sizeof(T)];
            std::memcpy(saved, static_cast<const void*>(&value), sizeof(T));
            m_Memory.Grow(m_Size - m_Memory.NumAllocated() + 1);
            m_pElements = m_Memory.Base();
            if (m_Size >= m_Memory.NumAllocated()) {
                return -1;
            }
            ShiftUp(index, 1);
            new (&m_pElements[index]) T(*reinterpret_cast<const T*>(saved));
        } else {
            const T* source = &value;
            if (source >= m_pElements + index && source < m_pElements + m_Size) {
                ++source;  // the element moves up with the tail
            }
            ShiftUp(index, 1);
            new (&m_pElements[index]) T(*source);
        }
        ++m_Size;
        return index;
    }

    int AddToTail(const T& value) { return InsertBefore(m_Size, value); }
    int AddToHead(const T& value) { return InsertBefore(0, value); }

    // Makes room for num elements before index, moves the tail up and copies num elements from source when one is
    // given (uninitialised otherwise). Returns index, or -1 with nothing changed when the room cannot be made.
    // source must not point into this vector.
    int InsertRangeBefore(int index, int num, const T* source = nullptr) {
        if (num <= 0) {
            return index;
        }
        GrowVector(num);
        if (m_Size + static_cast<long long>(num) > m_Memory.NumAllocated()) {
            return -1;
        }
        ShiftUp(index, num);
        if (source) {
            for (int i = 0; i < num; ++i) {
                new (&m_pElements[index + i]) T(source[i]);
            }
        }
        m_Size += num;
        return index;
    }

    // Index of the first element equal to value, or -1.
    int Find(const T& value) const {
        for (int i = 0; i < m_Size; ++i) {
            if (m_pElements[i] == value) {
                return i;
            }
        }
        return -1;
    }

    // Removes the element at index, moving the later ones down (the element is not destroyed).
    void Remove(int index) {
        std::memmove(static_cast<void*>(m_pElements + index), static_cast<const void*>(m_pElements + index + 1),
                     static_cast<size_t>(m_Size - index - 1) * sizeof(T));
        --m_Size;
    }

    // Count 0; the storage stays.
    void RemoveAll() { m_Size = 0; }

    // Count 0, storage freed unless external.
    void RemoveAllAndFree() {
        m_Size = 0;
        m_Memory.Purge();
        m_pElements = m_Memory.Base();
    }

    // Destroys the elements from the last to the first, then as RemoveAllAndFree.
    void DestructAllAndFree() {
        for (int i = m_Size - 1; i >= 0; --i) {
            m_pElements[i].~T();
        }
        RemoveAllAndFree();
    }

private:
    void ShiftUp(int index, int num) {
        std::memmove(static_cast<void*>(m_pElements + index + num), static_cast<const void*>(m_pElements + index),
                     static_cast<size_t>(m_Size - index) * sizeof(T));
    }

    void CopyFrom(const CUtlVector& other) {
        if (other.m_Size > m_Memory.NumAllocated()) {
            m_Memory.Grow(other.m_Size - m_Memory.NumAllocated());
            m_pElements = m_Memory.Base();
        }
        const int n = other.m_Size <= m_Memory.NumAllocated() ? other.m_Size : m_Memory.NumAllocated();
        for (int i = 0; i < n; ++i) {
            new (&m_pElements[i]) T(other.m_pElements[i]);
        }
        m_Size = n;
    }

    CUtlGrowMemory<T> m_Memory;
    int32_t m_Size;  // elements in use
    T* m_pElements;  // copy of the storage's base, refreshed whenever the block can move
};
