// Replaces the program's operator new and delete so that a test can count allocations: while g_CountAllocations is
// set, every operator new adds one to g_Allocations. Include it from one source file of a test program only.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

// Routes heap requests through malloc and aligned_alloc and tallies them while the flag is on. Two
// forms of operator new hold the tally and throw on failure; the others call them. Blocks go back
// through free whichever delete runs. The total is not cleared here, so a reading must start from
// a known value.
inline std::atomic<bool> g_CountAllocations{false};
inline std::atomic<long> g_Allocations{0};

void* operator new(size_t size) {
    // The count comes before the allocation, so a request that then fails is counted too. Relaxed
    // order keeps the sum exact across threads but orders no other memory.
    if (g_CountAllocations.load(std::memory_order_relaxed)) {
        g_Allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new(size_t size, std::align_val_t align) {
    if (g_CountAllocations.load(std::memory_order_relaxed)) {
        g_Allocations.fetch_add(1, std::memory_order_relaxed);
    }
    const size_t a = size_t(align);
    // Rounds up to whole alignments: 100 bytes at 64 become 128, and 128 stays 128.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new[](size_t size, std::align_val_t align) {
    return operator new(size, align);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    // The exception has to stop here, since one leaving a noexcept function ends the program.
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
