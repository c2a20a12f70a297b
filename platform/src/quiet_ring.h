// Whether anything was queued on a descriptor since the calling thread last read it, told without a system call.
//
// Reading the name cache's change queue costs a system call even when it is empty, as it mostly is. A thread that
// reads it gets a small io_uring of its own (one issuer, its work deferred to that thread's own calls) holding a
// multishot poll of the queue's descriptor: an event queued by any process sets the ring's task-run flag, in memory
// this thread reads, before that process's call returns, and only this thread's io_uring_enter clears it. While the
// flag is clear and no completion waits, nothing was queued since this thread last read the queue, and the read can
// go. A thread without a ring (the system gives none, or more than 16 threads read the queue) reads every time.
#pragma once

#include <linux/io_uring.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace plat {

class QuietRing {
public:
    QuietRing() = default;
    QuietRing(const QuietRing&) = delete;
    QuietRing& operator=(const QuietRing&) = delete;
    ~QuietRing() { Close(); }

    // True when nothing was queued on the armed descriptor since this thread's last read of it (epoch: which
    // descriptor is meant, moved on each time one is made, so that a ring of an earlier one is closed). Otherwise the
    // deferred work runs and its completions are taken, so that the flag tells of events after now; the caller then
    // reads the queue and calls Arm.
    bool Quiet(uint64_t epoch);

    // After a read of the queue that found it empty: the poll armed, the ring made first when this thread has none.
    // A queue that is not empty by then completes the poll at once, which the next Quiet sees.
    void Arm(int fd, uint64_t epoch);

private:
    bool Open(uint64_t epoch);
    void Close();

    int m_fd = -1;
    uint64_t m_epoch = 0;  // the cache's notifyEpoch of the descriptor polled
    bool m_armed = false;
    bool m_refused = false;
    void* m_rings = MAP_FAILED;
    size_t m_ringsSize = 0;
    io_uring_sqe* m_sqes = nullptr;
    size_t m_sqesSize = 0;
    uint32_t* m_sqFlags = nullptr;
    uint32_t* m_sqTail = nullptr;
    uint32_t m_sqMask = 0;
    uint32_t* m_sqArray = nullptr;
    uint32_t* m_cqHead = nullptr;
    uint32_t* m_cqTail = nullptr;
    uint32_t m_cqMask = 0;
    io_uring_cqe* m_cqes = nullptr;
};

// The calling thread's ring; nullptr when the slot is gone.
QuietRing* ThreadQuietRing();

}  // namespace plat
