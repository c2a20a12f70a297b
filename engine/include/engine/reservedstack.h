// A memory stack on reserved virtual memory: a range of address space is reserved without access, and pages are made
// accessible (committed) in commit-size steps as the top moves up, so blocks never move and are released all at once.
// Not thread-safe: its user serialises access.
#pragma once

#include <cstddef>

class ReservedMemoryStack {
public:
    // maxSize: bytes of address space to reserve; commitSize: bytes committed per step (0: one page). Init does the
    // work.
    ReservedMemoryStack(size_t maxSize, size_t commitSize);
    // Releases the reservation (Term).
    ~ReservedMemoryStack();
    ReservedMemoryStack(const ReservedMemoryStack&) = delete;
    ReservedMemoryStack& operator=(const ReservedMemoryStack&) = delete;

    // Rounds the commit size up to whole pages and the maximum up to whole commit steps, and reserves the maximum.
    // Returns false when the range cannot be reserved (or is already reserved).
    bool Init();

    // Returns size bytes at the top and moves the top up, committing further steps as needed. Returns nullptr, the
    // top unchanged, when the stack is not set up or the memory cannot be committed (beyond the maximum). The memory
    // belongs to the stack.
    void* Alloc(size_t size);

    // Decommits everything (the pages are given back) and returns the top to the base; the range stays reserved.
    void FreeAll();

    // FreeAll, then releases the reservation. Init may be called again afterwards.
    void Term();

    // The base of the range (nullptr when not set up) and the bytes in use.
    void GetInfo(void** base, size_t* bytesInUse) const;

    size_t GetCommitSize() const { return m_CommitSize; }
    size_t GetMaxSize() const { return m_MaxSize; }

private:
    char* m_pNextAlloc = nullptr;    // the top: next free address
    char* m_pCommitLimit = nullptr;  // end of the committed part
    char* m_pBase = nullptr;
    size_t m_CommitSize;
    size_t m_MaxSize;
};
