// Events with the Windows semantics over std::mutex and std::condition_variable.
//
// Each event guards its state with its own mutex. A thread in WaitForAny registers a waiter record with every event
// it waits on; Set raises that record's flag, so the thread wakes whichever event was set. Lock order: an event's
// mutex, then a waiter's mutex.
#include "platform/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;
};

Clock::time_point Deadline(uint32_t timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

struct CEvent::Impl {
    std::mutex m;
    std::condition_variable cv;
    bool manualReset;
    bool state;
    std::vector<Waiter*> waiters;

    Impl(bool manual, bool initial) : manualReset(manual), state(initial) {}

    // Takes the event if it is set; the caller holds m.
    bool TryTake() {
        if (!state) return false;
        if (!manualReset) state = false;
        return true;
    }
};

CEvent::CEvent(bool manualReset, bool initialState) : m_pImpl(new Impl(manualReset, initialState)) {}

CEvent::~CEvent() {
    delete m_pImpl;
}

void CEvent::Set() {
    std::lock_guard<std::mutex> lock(m_pImpl->m);
    m_pImpl->state = true;
    if (m_pImpl->manualReset)
        m_pImpl->cv.notify_all();
    else
        m_pImpl->cv.notify_one();
    for (Waiter* w : m_pImpl->waiters) {
        std::lock_guard<std::mutex> wl(w->m);
        w->flag = true;
        w->cv.notify_one();
    }
}

void CEvent::Reset() {
    std::lock_guard<std::mutex> lock(m_pImpl->m);
    m_pImpl->state = false;
}

bool CEvent::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_pImpl->m);
    if (timeoutMs == kInfinite) {
        m_pImpl->cv.wait(lock, [this] { return m_pImpl->state; });
    } else if (!m_pImpl->cv.wait_until(lock, Deadline(timeoutMs), [this] { return m_pImpl->state; })) {
        return false;
    }
    return m_pImpl->TryTake();
}

bool CEvent::IsSet() const {
    std::lock_guard<std::mutex> lock(m_pImpl->m);
    return m_pImpl->state;
}

int WaitForAny(std::span<CEvent* const> events, uint32_t timeoutMs) {
    const Clock::time_point deadline = Deadline(timeoutMs == kInfinite ? 0 : timeoutMs);
    if (events.empty()) {
        if (timeoutMs == kInfinite)
            for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
        std::this_thread::sleep_until(deadline);
        return kWaitTimeout;
    }

    Waiter waiter;
    for (CEvent* e : events) {
        std::lock_guard<std::mutex> lock(e->m_pImpl->m);
        e->m_pImpl->waiters.push_back(&waiter);
    }
    auto unregister = [&] {
        for (CEvent* e : events) {
            std::lock_guard<std::mutex> lock(e->m_pImpl->m);
            auto& list = e->m_pImpl->waiters;
            auto it = std::find(list.begin(), list.end(), &waiter);
            if (it != list.end()) list.erase(it);
        }
    };

    for (;;) {
        {
            std::lock_guard<std::mutex> wl(waiter.m);
            waiter.flag = false;
        }
        // A Set after this scan passed its event raises the flag cleared above, so no wake-up is lost.
        int taken = kWaitTimeout;
        for (size_t i = 0; i < events.size() && taken == kWaitTimeout; ++i) {
            std::lock_guard<std::mutex> lock(events[i]->m_pImpl->m);
            if (events[i]->m_pImpl->TryTake()) taken = int(i);
        }
        if (taken != kWaitTimeout) {
            unregister();
            return taken;
        }
        std::unique_lock<std::mutex> wl(waiter.m);
        if (timeoutMs == kInfinite) {
            waiter.cv.wait(wl, [&] { return waiter.flag; });
        } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.flag; })) {
            wl.unlock();
            unregister();
            return kWaitTimeout;
        }
    }
}

void SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace plat
