// Threads, locks and events.
//
// Critical sections are re-entrant mutexes. A lock that guards a global is a function-local static, which C++ creates
// race-free on first use:
//     static CriticalSection& QueueLock() { static CriticalSection s; return s; }
// Events follow the Windows model: an auto-reset event wakes one waiter and clears itself; a manual-reset event stays
// set until Reset. All members are thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

namespace plat {

using CriticalSection = std::recursive_mutex;
using CriticalSectionLock = std::lock_guard<std::recursive_mutex>;

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;  // a time-out that never expires
inline constexpr int kWaitTimeout = -1;             // WaitForAny's result when the time-out expired

class CEvent {
public:
    // manualReset: stays set until Reset; otherwise one successful wait clears it. initialState: set at creation.
    explicit CEvent(bool manualReset = false, bool initialState = false);
    ~CEvent();  // no thread may still be waiting on it
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    // Waits until the event is set or timeoutMs (kInfinite: forever; 0: only looks) passes. True when the event was
    // taken. An auto-reset event set once releases exactly one waiter, whether it waits here or in WaitForAny.
    bool Wait(uint32_t timeoutMs = kInfinite);
    bool IsSet() const;

    struct Impl;

private:
    Impl* m_pImpl;
    friend int WaitForAny(std::span<CEvent* const> events, uint32_t timeoutMs);
};

// Waits until one of the events is set; takes it (clears an auto-reset one) and returns its index, the lowest when
// several are set. kWaitTimeout when timeoutMs passed first (0: only looks). An empty span waits out the time-out
// (forever for kInfinite). The events must outlive the wait.
int WaitForAny(std::span<CEvent* const> events, uint32_t timeoutMs = kInfinite);

// Sleeps the calling thread for ms milliseconds.
void SleepMs(uint32_t ms);

}  // namespace plat
