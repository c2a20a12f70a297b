// ReservedMemoryStack over mmap: a PROT_NONE, MAP_NORESERVE mapping is the reservation, mprotect commits and
// madvise(MADV_DONTNEED) with PROT_NONE decommits.
#include "engine/reservedstack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Hands out memory from one reserved address range by moving a top pointer, making pages
// accessible in commit-size steps as the top passes them. Init must succeed before Alloc returns
// memory. Blocks never move and are not freed singly: FreeAll drops them together but keeps the
// range, while Term also unmaps it.
size_t RoundUp(size_t value, size_t step) {
    return (value + step - 1) / step * step;
}

}  // namespace

ReservedMemoryStack::ReservedMemoryStack(size_t maxSize, size_t commitSize)
    : m_CommitSize(commitSize), m_MaxSize(maxSize) {}

ReservedMemoryStack::~ReservedMemoryStack() {
    Term();
}

bool ReservedMemoryStack::Init() {
    if (m_pBase != nullptr) return false;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    m_CommitSize = m_CommitSize == 0 ? page : RoundUp(m_CommitSize, page);
    // RoundUp adds up to a commit step before dividing, so a size this close to the maximum would
    // wrap around.
    if (m_MaxSize > SIZE_MAX - m_CommitSize) return false;
    m_MaxSize = RoundUp(m_MaxSize, m_CommitSize);
    if (m_MaxSize == 0) return false;
    void* range = mmap(nullptr, m_MaxSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) return false;
    m_pBase = m_pNextAlloc = m_pCommitLimit = static_cast<char*>(range);
    return true;
}

void* ReservedMemoryStack::Alloc(size_t size) {
    if (m_pBase == nullptr) return nullptr;
    const size_t used = static_cast<size_t>(m_pNextAlloc - m_pBase);
    // Nothing may be committed past the reservation: the addresses beyond it belong to other mappings.
    if (size > m_MaxSize - used) return nullptr;
    char* result = m_pNextAlloc;
    char* newTop = m_pNextAlloc + size;
    if (newTop > m_pCommitLimit) {
        const size_t committed = static_cast<size_t>(m_pCommitLimit - m_pBase);
        // With 64 KB steps, 65,000 bytes used and 1,000 more need 131,072 committed, so one
        // further step is opened. The top moves only once mprotect has succeeded, so a failed call
        // changes nothing.
        const size_t wanted = RoundUp(used + size, m_CommitSize);
        if (mprotect(m_pCommitLimit, wanted - committed, PROT_READ | PROT_WRITE) != 0) return nullptr;
        m_pCommitLimit = m_pBase + wanted;
    }
    m_pNextAlloc = newTop;
    return result;
}

void ReservedMemoryStack::FreeAll() {
    if (m_pBase == nullptr) return;
    const size_t committed = static_cast<size_t>(m_pCommitLimit - m_pBase);
    if (committed > 0) {
        // The pages' contents are dropped, so memory committed again later reads as zeros.
        madvise(m_pBase, committed, MADV_DONTNEED);
        mprotect(m_pBase, committed, PROT_NONE);
    }
    m_pNextAlloc = m_pCommitLimit = m_pBase;
}

void ReservedMemoryStack::Term() {
    if (m_pBase == nullptr) return;
    FreeAll();
    munmap(m_pBase, m_MaxSize);
    m_pBase = m_pNextAlloc = m_pCommitLimit = nullptr;
}

void ReservedMemoryStack::GetInfo(void** base, size_t* bytesInUse) const {
    if (base != nullptr) *base = m_pBase;
    if (bytesInUse != nullptr) *bytesInUse = static_cast<size_t>(m_pNextAlloc - m_pBase);
}
