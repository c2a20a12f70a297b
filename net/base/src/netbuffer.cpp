/*
 * Holds queued bytes in one contiguous block: Append adds at the end, Peek copies from the front
 * without removing, and Consume drops from the front by moving the rest down. The send path peeks
 * a copy to write and consumes those bytes only once that write has completed. Storage grows in
 * steps of 1024 and is kept for reuse until destruction.
 */
#include "netbuffer.h"

#include <cstdlib>
#include <cstring>

#include "engine/spew.h"
#include "tolvane_texts.h"

namespace {

constexpr uint64_t kUnit = 1024;

// ceil(n / 1024) × 1024, in 64 bits so a request near 4 GiB cannot wrap.
uint64_t RoundUp(uint64_t n) {
    return (n + kUnit - 1) / kUnit * kUnit;
}

}  // namespace

NetBuffer::~NetBuffer() {
    free(m_pStart);
}

bool NetBuffer::Resize(uint32_t capacity) {
    // Taken before realloc, since m_pEnd points into the old block; on failure that block and all
    // fields stay as they were.
    const uint32_t length = LengthUnlocked();
    void* storage = realloc(m_pStart, capacity);
    if (storage == nullptr) return false;
    m_pStart = static_cast<uint8_t*>(storage);
    m_pEnd = m_pStart + length;
    m_Capacity = capacity;
    return true;
}

uint32_t NetBuffer::ReAllocateBuffer(uint32_t requested) {
    if (requested < m_Capacity) return requested;
    const uint64_t capacity = RoundUp(requested);
    if (capacity == m_Capacity) return m_Capacity;
    // 0xFFFFFC00 is the largest multiple of 1024 that fits 32 bits.
    if (capacity > 0xFFFFFC00u || !Resize(static_cast<uint32_t>(capacity))) {
        SpewLog(tolvane_text::kReAllocateFailed, static_cast<int>(requested), static_cast<int>(capacity));
        return 0;
    }
    return m_Capacity;
}

uint32_t NetBuffer::DeAllocateBuffer(uint32_t requested) {
    if (m_pStart != nullptr && requested < LengthUnlocked()) return 0;
    const uint64_t capacity = RoundUp(requested);
    // Never smaller; the same size needs no new block.
    if (capacity == 0 || capacity <= m_Capacity) return 0;
    if (!Resize(static_cast<uint32_t>(capacity))) {
        SpewLog(tolvane_text::kDeAllocateFailed, static_cast<int>(requested), static_cast<int>(capacity));
        return 0;
    }
    return m_Capacity;
}

// All or nothing: returns n, or 0 with the queued bytes untouched.
uint32_t NetBuffer::Append(const void* data, uint32_t n) {
    plat::CriticalSectionLock lock(m_Lock);
    const uint64_t wanted = uint64_t{LengthUnlocked()} + n;
    if (wanted > 0xFFFFFC00u) {
        SpewLog(tolvane_text::kReAllocateFailed, static_cast<int>(wanted), static_cast<int>(RoundUp(wanted)));
        return 0;
    }
    if (n == 0) return 0;
    if (ReAllocateBuffer(static_cast<uint32_t>(wanted)) == 0) return 0;
    memcpy(m_pEnd, data, n);
    m_pEnd += n;
    return n;
}

uint32_t NetBuffer::Consume(uint32_t n) {
    plat::CriticalSectionLock lock(m_Lock);
    // Beyond the capacity nothing is removed, while a count between length and capacity is
    // clamped: with 300 bytes in 1024, 500 removes 300 and 2000 removes none.
    if (n > m_Capacity) return 0;
    const uint32_t length = LengthUnlocked();
    if (n > length) n = length;
    if (n == 0) return 0;
    memmove(m_pStart, m_pStart + n, length - n);
    m_pEnd -= n;
    // Leaves the block as it is: 1000 bytes left in 3072 round up to 1024, which is no growth.
    DeAllocateBuffer(length - n);
    return n;
}

uint32_t NetBuffer::Peek(void* destination, uint32_t n) {
    plat::CriticalSectionLock lock(m_Lock);
    if (n > m_Capacity || m_pStart == nullptr) return 0;
    if (n > LengthUnlocked()) n = LengthUnlocked();
    if (n > 0) memcpy(destination, m_pStart, n);
    return n;
}

void NetBuffer::Reset() {
    plat::CriticalSectionLock lock(m_Lock);
    m_pEnd = m_pStart;
    // Allocates only when the capacity is below 1024; a larger block stays.
    DeAllocateBuffer(1024);
}

uint32_t NetBuffer::Length() {
    plat::CriticalSectionLock lock(m_Lock);
    return LengthUnlocked();
}

// The pointer holds only until growth moves the block or Consume shifts the bytes.
uint8_t* NetBuffer::DataAt(uint32_t position) {
    plat::CriticalSectionLock lock(m_Lock);
    return m_pStart + position;
}
