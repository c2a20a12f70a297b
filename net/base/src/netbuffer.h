// NetBuffer: the per-connection queue of bytes waiting to be written. OrvelSend appends on any thread, the write path
// takes bytes from the front on a worker. The bytes held always start at the beginning of the storage; the storage is
// a whole number of kilobytes and never shrinks while the buffer lives. Every operation that reads or changes the
// bytes runs under the buffer's own (re-entrant) lock.
#pragma once

#include <cstdint>

#include "engine/baseobj.h"
#include "platform/sync.h"

class NetBuffer : public IBaseObj {
public:
    NetBuffer() = default;
    ~NetBuffer() override;
    NetBuffer(const NetBuffer&) = delete;
    NetBuffer& operator=(const NetBuffer&) = delete;

    // Copies n bytes behind the bytes held, growing the storage to ceil((length + n) / 1024) kilobytes. Returns n, or 0
    // (nothing copied, one log line) when the storage cannot grow.
    uint32_t Append(const void* data, uint32_t n);
    // Removes n bytes (cut to the length) from the front and returns how many; 0 and nothing removed when n exceeds
    // the capacity.
    uint32_t Consume(uint32_t n);
    // Copies n bytes (cut to the length) from the front into destination (room for n bytes) and returns how many; 0
    // when n exceeds the capacity. The buffer is unchanged.
    uint32_t Peek(void* destination, uint32_t n);
    // Length 0; a buffer without storage gets its first kilobyte. The capacity is otherwise unchanged.
    void Reset();

    uint32_t Length();                                          // under the lock
    uint32_t LengthUnlocked() const { return static_cast<uint32_t>(m_pEnd - m_pStart); }
    uint32_t Capacity() const { return m_Capacity; }
    uint8_t* DataAt(uint32_t position);                         // start + position, under the lock

    void Lock() { m_Lock.lock(); }
    void Unlock() { m_Lock.unlock(); }

private:
    // Grows the storage to hold requested bytes: the new capacity, requested when nothing was needed, 0 on failure.
    uint32_t ReAllocateBuffer(uint32_t requested);
    // Makes sure the storage holds requested bytes without ever making it smaller: the new capacity, 0 when nothing
    // was done or on failure.
    uint32_t DeAllocateBuffer(uint32_t requested);
    bool Resize(uint32_t capacity);

    uint8_t* m_pStart = nullptr;
    uint8_t* m_pEnd = nullptr;
    uint32_t m_Capacity = 0;
    plat::CriticalSection m_Lock;
};
