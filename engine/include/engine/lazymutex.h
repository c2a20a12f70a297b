// LazyMutex: a re-entrant lock that guards a global and counts as made once it has first been taken. The key-values
// system's pool lock and the key-value load lock are LazyMutexes.
//
// Thread-safe. Keep a LazyMutex that guards a global as a function-local static, so that it exists before its first
// use whatever the order in which libraries and their globals start.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

class LazyMutex {
public:
    LazyMutex() = default;
    LazyMutex(const LazyMutex&) = delete;
    LazyMutex& operator=(const LazyMutex&) = delete;

    // Enters the lock (again, for the thread that holds it); marks the lock as made.
    void Lock() {
        m_Section.lock();
        m_nInitialised.store(1, std::memory_order_relaxed);
    }
    // Leaves the lock once; the calling thread must hold it.
    void Unlock() { m_Section.unlock(); }

    // True once the lock has been taken at least once.
    bool IsInitialised() const { return m_nInitialised.load(std::memory_order_relaxed) != 0; }

private:
    std::atomic<int32_t> m_nInitialised{0};
    plat::CriticalSection m_Section;
};

// Holds a LazyMutex for the life of the object.
class LazyMutexLock {
public:
    explicit LazyMutexLock(LazyMutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~LazyMutexLock() { m_Mutex.Unlock(); }
    LazyMutexLock(const LazyMutexLock&) = delete;
    LazyMutexLock& operator=(const LazyMutexLock&) = delete;

private:
    LazyMutex& m_Mutex;
};
