// Walking linked blocks that mostly lie one after another (a pool's free list, the nodes of a tree built in one go):
// the next block's address is guessed from the stride between the last two, and the guess is taken whenever the link
// read from memory confirms it. The processor then predicts that branch and goes on with the guessed address without
// waiting for the link's load, so the loads of many blocks are in flight at once instead of one after another. The
// result is always the link itself: a wrong guess costs a mispredicted branch and nothing else.
#pragma once

#include <cstdint>

namespace poolwalk {

// The link, given as the guess when they are equal. The empty asm hides the equality from the compiler, which would
// otherwise use the link (and so wait for it) on both paths.
template <class T>
__attribute__((always_inline)) inline T* Confirmed(T* link, T* guess) {
    if (__builtin_expect(link == guess, 1)) {
        asm volatile("" : "+r"(guess));
        return guess;
    }
    return link;
}

// The address one stride on from current, the stride being current - previous (in bytes).
template <class T>
__attribute__((always_inline)) inline T* Next(const T* previous, T* current) {
    const uintptr_t c = reinterpret_cast<uintptr_t>(current);
    return reinterpret_cast<T*>(c + (c - reinterpret_cast<uintptr_t>(previous)));
}

// The address count strides on from current, the stride being current - previous (in bytes); only for prefetching.
template <class T>
__attribute__((always_inline)) inline const void* Ahead(const T* previous, const T* current, int count) {
    const uintptr_t c = reinterpret_cast<uintptr_t>(current);
    return reinterpret_cast<const void*>(c + (c - reinterpret_cast<uintptr_t>(previous)) * uintptr_t(count));
}

// The address one block of T before p: the previous address to start a walk with when the blocks are T-sized.
template <class T>
__attribute__((always_inline)) inline T* Before(T* p) {
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) - sizeof(T));
}

}  // namespace poolwalk
