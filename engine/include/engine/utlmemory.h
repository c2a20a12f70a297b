// CUtlGrowMemory: the growable element storage under every container of the kit.
//
// The storage holds `allocated` elements of T and grows by a fixed step (grow size > 0) or by doubling (grow size 0);
// the first block of a small element type holds at least 32 bytes. External memory (grow size -1) is never grown and
// never freed. Memory comes from LockedAlloc/LockedRealloc and returns through LockedFree, so it belongs to the
// deliverable that compiled the container in.
//
// Elements are relocated by a byte copy when the block moves: only trivially relocatable element types may be kept
// (plain records, pointers, and the kit's own containers, which hold no pointer to themselves).
//
// Not thread-safe: callers serialise access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "engine/memalloc.h"
#include "engine/spew.h"

template <class T>
class CUtlGrowMemory {
public:
    // growSize: 0 doubles when growing, n > 0 adds n elements. initAllocationCount > 0 is allocated at once.
    explicit CUtlGrowMemory(int growSize = 0, int initAllocationCount = 0)
        : m_pMemory(nullptr), m_nAllocationCount(0), m_nGrowSize(growSize < 0 ? 0 : growSize) {
        if (initAllocationCount > 0) {
            Reallocate(static_cast<size_t>(initAllocationCount));
        }
    }

    // External memory of numElements elements, owned by the caller: never grown, never freed.
    CUtlGrowMemory(T* memory, int numElements)
        : m_pMemory(memory), m_nAllocationCount(numElements < 0 ? 0 : numElements), m_nGrowSize(kExternal) {}

    ~CUtlGrowMemory() { Purge(); }

    CUtlGrowMemory(const CUtlGrowMemory&) = delete;
    CUtlGrowMemory& operator=(const CUtlGrowMemory&) = delete;

    T* Base() { return m_pMemory; }
    const T* Base() const { return m_pMemory; }
    T& operator[](int i) { return m_pMemory[i]; }
    const T& operator[](int i) const { return m_pMemory[i]; }

    // Number of elements the block holds.
    int NumAllocated() const { return m_nAllocationCount; }
    int GrowSize() const { return m_nGrowSize; }
    bool IsExternallyAllocated() const { return m_nGrowSize == kExternal; }

    // Makes room for at least num more elements by the grow rule (nothing for external memory or num <= 0).
    // A count beyond INT32_MAX elements or a failed allocation keeps the old block and its contents and reports a
    // fatal error through SpewError (which ends the process with the default spew output; with an output function
    // that continues, Grow returns with the storage unchanged).
    void Grow(int num = 1) {
        if (IsExternallyAllocated() || num <= 0) {
            return;
        }
        constexpr size_t kMaxCount = static_cast<size_t>(std::numeric_limits<int32_t>::max());
        const size_t target = static_cast<size_t>(m_nAllocationCount) + static_cast<size_t>(num);
        if (target > kMaxCount) {
            SpewError("CUtlGrowMemory: cannot hold %zu elements of %zu bytes (the limit is %zu)\n", target, sizeof(T),
                      kMaxCount);
            return;
        }
        size_t count = static_cast<size_t>(m_nAllocationCount);
        while (count < target) {
            if (count == 0) {
                count = (31 + sizeof(T)) / sizeof(T);
            } else if (m_nGrowSize > 0) {
                count += static_cast<size_t>(m_nGrowSize);
            } else {
                count *= 2;
            }
        }
        // Doubling may step past the 32-bit count although the target fits: stop at the limit instead.
        if (count > kMaxCount) {
            count = kMaxCount;
        }
        Reallocate(count);
    }

    // Frees owned memory and sets the count of allocated elements to 0; external memory is left alone.
    void Purge() {
        if (IsExternallyAllocated()) {
            return;
        }
        LockedFree(m_pMemory);
        m_pMemory = nullptr;
        m_nAllocationCount = 0;
    }

private:
    static constexpr int32_t kExternal = -1;

    void Reallocate(size_t count) {
        if (count > std::numeric_limits<size_t>::max() / sizeof(T)) {
            SpewError("CUtlGrowMemory: %zu elements of %zu bytes do not fit in memory\n", count, sizeof(T));
            return;
        }
        void* block = m_pMemory ? LockedRealloc(m_pMemory, count * sizeof(T)) : LockedAlloc(count * sizeof(T));
        if (!block) {
            // The old block stays valid and in use: nothing is lost.
            SpewError("CUtlGrowMemory: out of memory growing to %zu elements of %zu bytes\n", count, sizeof(T));
            return;
        }
        m_pMemory = static_cast<T*>(block);
        m_nAllocationCount = static_cast<int32_t>(count);
    }

    T* m_pMemory;
    int32_t m_nAllocationCount;
    int32_t m_nGrowSize;  // 0 double, n > 0 add n, -1 external
};
