// The scratch stack. The block lives in one reserved address range whose pages are made accessible as the block grows,
// so growing never moves it; only a block without outstanding allocations may be moved to a larger range.
#include "engine/scratch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "engine/spew.h"
#include "platform/sync.h"

namespace {

constexpr size_t kMinimumCapacity = 1024 * 1024;
constexpr int kMaxOutstanding = 32;
constexpr size_t kDefaultReserve = size_t{1} << 30;

struct ScratchStack {
    char* m_pBlock = nullptr;
    size_t m_Reserved = 0;   // bytes of address space held at m_pBlock
    size_t m_Committed = 0;  // bytes at m_pBlock that are accessible
    size_t m_Capacity = 0;
    size_t m_BytesInUse = 0;
    size_t m_Sizes[kMaxOutstanding] = {};
    int m_Top = -1;
    size_t m_ReserveSize = kDefaultReserve;

    ~ScratchStack() { Release(); }

    void Release() {
        if (m_pBlock != nullptr) munmap(m_pBlock, m_Reserved);
        m_pBlock = nullptr;
        m_Reserved = m_Committed = m_Capacity = m_BytesInUse = 0;
        m_Top = -1;
    }

    static size_t RoundToPages(size_t bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        return (bytes + page - 1) / page * page;
    }

    // Reserves a fresh range for a block of capacity bytes (the old block, if any, has nothing outstanding).
    bool Reserve(size_t capacity) {
        const size_t reserve = RoundToPages(std::max({m_ReserveSize, capacity, kMinimumCapacity}));
        void* range = mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range == MAP_FAILED) return false;
        Release();
        m_pBlock = static_cast<char*>(range);
        m_Reserved = reserve;
        return true;
    }

    // Makes the first capacity bytes of the range accessible.
    bool Commit(size_t capacity) {
        const size_t want = RoundToPages(capacity);
        if (want <= m_Committed) return true;
        if (mprotect(m_pBlock + m_Committed, want - m_Committed, PROT_READ | PROT_WRITE) != 0) return false;
        m_Committed = want;
        return true;
    }

    bool Grow(size_t capacity) {
        if (m_pBlock == nullptr || capacity > m_Reserved) {
            // A block with outstanding allocations must stay where it is.
            if (m_Top >= 0 || !Reserve(capacity)) return false;
        }
        if (!Commit(capacity)) return false;
        m_Capacity = capacity;
        return true;
    }
};

ScratchStack& Stack() {
    static ScratchStack s_Stack;
    return s_Stack;
}

plat::CriticalSection& ScratchLock() {
    static plat::CriticalSection s_Lock;
    return s_Lock;
}

}  // namespace

void* ScratchAlloc(size_t size) {
    plat::CriticalSectionLock lock(ScratchLock());
    ScratchStack& stack = Stack();
    if (stack.m_Top + 1 >= kMaxOutstanding) {
        SpewWarning("ScratchAlloc: more than %d scratch allocations outstanding\n", kMaxOutstanding);
        return nullptr;
    }
    if (size > SIZE_MAX - stack.m_BytesInUse) return nullptr;
    const size_t needed = stack.m_BytesInUse + size;
    if (needed > stack.m_Capacity || stack.m_pBlock == nullptr) {
        if (!stack.Grow(std::max(needed, kMinimumCapacity))) return nullptr;
    }
    char* result = stack.m_pBlock + stack.m_BytesInUse;
    stack.m_BytesInUse = needed;
    stack.m_Sizes[++stack.m_Top] = size;
    return result;
}

int ScratchFree() {
    plat::CriticalSectionLock lock(ScratchLock());
    ScratchStack& stack = Stack();
    if (stack.m_Top < 0) {
        SpewWarning("ScratchFree: no scratch allocation outstanding\n");
        return 0;
    }
    stack.m_BytesInUse -= stack.m_Sizes[stack.m_Top--];
    return 0;
}

void MemScratchRelease() {
    plat::CriticalSectionLock lock(ScratchLock());
    Stack().Release();
}

ScratchInfo GetScratchInfo() {
    plat::CriticalSectionLock lock(ScratchLock());
    const ScratchStack& stack = Stack();
    return {stack.m_pBlock, stack.m_Capacity, stack.m_BytesInUse, stack.m_Top + 1};
}

void ScratchSetReserveSize(size_t bytes) {
    plat::CriticalSectionLock lock(ScratchLock());
    Stack().m_ReserveSize = bytes;
}
