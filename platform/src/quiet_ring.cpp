// A thread's io_uring poll of a descriptor (see quiet_ring.h).
#include "quiet_ring.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/threadslot.h"

namespace plat {
namespace {

// Lets a thread skip a read of a queue by looking at memory it shares with the kernel. Arm submits
// one multishot poll, opening the ring on first use; Quiet then compares the ring's flags and
// completion indexes, and enters the kernel only when they show something pending. A failure along
// the way closes the ring, and Quiet answers false until Arm succeeds again, so the caller falls
// back to reading. The two atomics are shared by all threads: a count of open rings and a lasting
// refusal.
constexpr int kMaxRings = 16;
std::atomic<int> g_rings{0};
std::atomic<bool> g_ringsRefused{false};

}  // namespace

bool QuietRing::Quiet(uint64_t epoch) {
    if (m_fd >= 0 && m_epoch != epoch) Close();  // a descriptor made since (a fork, a reset)
    if (m_fd < 0 || !m_armed) return false;
    // Both tests are needed: deferred work shows only in the flags, while a completion already
    // posted shows only as a tail ahead of the head.
    if (__atomic_load_n(m_sqFlags, __ATOMIC_ACQUIRE) == 0 &&
        __atomic_load_n(m_cqTail, __ATOMIC_ACQUIRE) == *m_cqHead)
        return true;
    // Asks for no minimum of completions, so it runs the deferred work without blocking.
    if (syscall(SYS_io_uring_enter, m_fd, 0, 0, IORING_ENTER_GETEVENTS, nullptr, 0) < 0) {
        if (errno != EINTR) Close();  // interrupted: the flag stays set, and the next look-up comes here again
        return false;
    }
    uint32_t head = *m_cqHead;
    const uint32_t tail = __atomic_load_n(m_cqTail, __ATOMIC_ACQUIRE);
    for (; head != tail; ++head)
        if (!(m_cqes[head & m_cqMask].flags & IORING_CQE_F_MORE)) m_armed = false;  // the poll ended
    __atomic_store_n(m_cqHead, head, __ATOMIC_RELEASE);
    // Completions that did not fit are held outside the ring, so the loop above has not seen them;
    // starting over with a new ring avoids relying on an incomplete account.
    if (__atomic_load_n(m_sqFlags, __ATOMIC_ACQUIRE) & IORING_SQ_CQ_OVERFLOW) Close();
    return false;
}

void QuietRing::Arm(int fd, uint64_t epoch) {
    // A multishot poll that is still running needs no second submission.
    if (m_armed && m_fd >= 0) return;
    if (m_fd < 0 && !Open(epoch)) return;
    const uint32_t tail = *m_sqTail;
    io_uring_sqe& sqe = m_sqes[tail & m_sqMask];
    std::memset(&sqe, 0, sizeof(sqe));
    sqe.opcode = IORING_OP_POLL_ADD;
    sqe.fd = fd;
    sqe.poll32_events = POLLIN;
    sqe.len = IORING_POLL_ADD_MULTI;
    m_sqArray[tail & m_sqMask] = tail & m_sqMask;
    // The release store comes after the entry and its index are filled in, so the kernel cannot
    // see the new tail before them.
    __atomic_store_n(m_sqTail, tail + 1, __ATOMIC_RELEASE);
    if (syscall(SYS_io_uring_enter, m_fd, 1, 0, 0, nullptr, 0) != 1) {
        Close();
        return;
    }
    m_armed = true;
}

bool QuietRing::Open(uint64_t epoch) {
    if (m_refused || g_ringsRefused.load(std::memory_order_relaxed)) return false;
    // Counts first and undoes it when over the limit: with 16 rings open the next caller gets 16
    // back, and stays refused even if a ring is closed later.
    if (g_rings.fetch_add(1, std::memory_order_relaxed) >= kMaxRings) {
        g_rings.fetch_sub(1, std::memory_order_relaxed);
        m_refused = true;
        return false;
    }
    io_uring_params params{};
    // The task-run flag makes deferred work visible in m_sqFlags; without it Quiet would take a
    // waiting event for silence.
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_TASKRUN_FLAG |
                   IORING_SETUP_CQSIZE;
    params.cq_entries = 64;
    const int fd = int(syscall(SYS_io_uring_setup, 2, &params));
    if (fd < 0) {
        g_rings.fetch_sub(1, std::memory_order_relaxed);
        // An older system, or one that allows none, refuses every thread; a lack of descriptors or memory this one.
        if (errno == ENOSYS || errno == EINVAL || errno == EPERM || errno == EACCES)
            g_ringsRefused.store(true, std::memory_order_relaxed);
        m_refused = true;
        return false;
    }
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    // Set before the remaining checks, so that Close can release the descriptor and the count if
    // one fails.
    m_fd = fd;
    m_epoch = epoch;
    // One mapping holds both rings, so it must reach the farther of their two ends.
    m_ringsSize = std::max<size_t>(params.sq_off.array + params.sq_entries * sizeof(uint32_t),
                                   params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe));
    m_sqesSize = params.sq_entries * sizeof(io_uring_sqe);
    if (!(params.features & IORING_FEAT_SINGLE_MMAP)) {
        Close();
        g_ringsRefused.store(true, std::memory_order_relaxed);
        return false;
    }
    m_rings = mmap(nullptr, m_ringsSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
    void* sqes = mmap(nullptr, m_sqesSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES);
    m_sqes = sqes == MAP_FAILED ? nullptr : static_cast<io_uring_sqe*>(sqes);
    if (m_rings == MAP_FAILED || !m_sqes) {
        Close();
        return false;
    }
    char* const base = static_cast<char*>(m_rings);
    m_sqFlags = reinterpret_cast<uint32_t*>(base + params.sq_off.flags);
    m_sqTail = reinterpret_cast<uint32_t*>(base + params.sq_off.tail);
    m_sqMask = *reinterpret_cast<uint32_t*>(base + params.sq_off.ring_mask);
    m_sqArray = reinterpret_cast<uint32_t*>(base + params.sq_off.array);
    m_cqHead = reinterpret_cast<uint32_t*>(base + params.cq_off.head);
    m_cqTail = reinterpret_cast<uint32_t*>(base + params.cq_off.tail);
    m_cqMask = *reinterpret_cast<uint32_t*>(base + params.cq_off.ring_mask);
    m_cqes = reinterpret_cast<io_uring_cqe*>(base + params.cq_off.cqes);
    return true;
}

// Copes with a half-opened ring and with repeated calls, since m_fd guards the release and the
// count drops once per ring.
void QuietRing::Close() {
    if (m_fd < 0) return;
    if (m_rings != MAP_FAILED) munmap(m_rings, m_ringsSize);
    if (m_sqes) munmap(m_sqes, m_sqesSize);
    close(m_fd);  // ends the poll (in a forked child, only the child's view of its parent's ring)
    m_fd = -1;
    m_rings = MAP_FAILED;
    m_sqes = nullptr;
    m_armed = false;
    g_rings.fetch_sub(1, std::memory_order_relaxed);
}

QuietRing* ThreadQuietRing() {
    static ThreadSlot<QuietRing> s_Slot;
    return s_Slot.Get();
}

}  // namespace plat
