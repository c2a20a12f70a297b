// The allocation-counting hook of a test program: every operator new of the program passes here and is counted while
// g_CountAllocations is set. Include it in exactly one file of a test program (it replaces the global operators).
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// The plain and aligned throwing forms of operator new do the counting and take memory from the C
// heap; the array and nothrow forms forward to them, so one request adds one. The deletes end in
// free and leave the count alone, so it tells requests made, not blocks still live. Nothing here
// sets it back to zero.
std::atomic<bool> g_CountAllocations{false};
std::atomic<long> g_Allocations{0};
}  // namespace

void* operator new(size_t size) {
    if (g_CountAllocations.load(std::memory_order_relaxed)) {
        g_Allocations.fetch_add(1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which would pass for exhausted memory, so an empty request asks
    // for one byte.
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
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 40
    // bytes at 32 give 71 / 32 * 32 = 64.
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
// free also takes blocks from aligned_alloc, so the aligned deletes need no path of their own.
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
