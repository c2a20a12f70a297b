#include "completion_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/spew.h"
#include "platform/clock.h"

namespace port {
namespace {

constexpr uint64_t kWakeKey = ~uint64_t{0};
constexpr uint64_t kTimerKey = ~uint64_t{0} - 1;
// Marks a listener's events, so the poller knows them without the slot's lock.
constexpr uint64_t kListenerBit = 0x80000000u;
// How long a listener rests after an accept failed for want of descriptors or memory.
constexpr long kAcceptBackOffMs = 100;

struct Request {
    void* m_pBuffer = nullptr;
    uint32_t m_Len = 0;
    uint32_t m_Op = 0;
    void* m_pKey = nullptr;
    void* m_pOpRecord = nullptr;
};

struct AcceptRequest {
    uint32_t m_Handle;
    Request m_Read;
    uint32_t m_BoundOp;
};

// A connection the listener gave: its descriptor and the peer's address (host order).
struct Accepted {
    int m_Fd = -1;
    uint32_t m_Address = 0;
    uint16_t m_Port = 0;
};

// Everything the layer keeps about one slot handle. Guarded by m_Lock.
struct Slot {
    std::mutex m_Lock;
    int m_Fd = -1;
    uint32_t m_Gen = 0;
    bool m_InUse = false;
    bool m_Closing = false;
    bool m_Listener = false;
    bool m_Registered = false;
    CCompletionPort* m_pPort = nullptr;
    int m_Epoll = -1;
    bool m_WantRead = false;
    Request m_Read;
    bool m_WantWrite = false;
    // A connection's registration is edge-triggered and made once: each event raises a sequence number, and an
    // event that finds no request waiting leaves the socket marked readable for the next read request.
    bool m_ReadReady = false;
    uint32_t m_ReadSeq = 0;
    uint32_t m_WriteSeq = 0;
    Request m_Write;
    uint8_t* m_pBlock = nullptr;
    uint32_t m_BlockLen = 0;
    uint32_t m_Sent = 0;
    std::vector<AcceptRequest> m_Accepts;  // a listener's queued accepts, oldest first
    bool m_Refusing = false;               // a listener: connections that find no accept queued are refused
    std::string m_RefusalAnswer;
    // A listener's connections accepted while another worker took the last queued accept: they wait for the next.
    std::vector<Accepted> m_Unbound;
    uint32_t m_QueuedOn = kInvalidHandle;  // an accept socket: the listener whose queue holds it
    int64_t m_AcceptMs = -1;
    uint32_t m_PeerAddress = 0;  // the peer's IPv4 address (host order) and port, as the accept gave them
    uint16_t m_PeerPort = 0;
    bool m_Armed = false;  // the registration waits for an event (one-shot: disarmed once one comes)
    int m_AcceptFailures = 0;      // a listener: accepts failed in a row for want of descriptors or memory
    int m_AcceptError = 0;
    int m_Refs = 0;  // workers inside a call on the descriptor
};

Slot* Slots() {
    static std::unique_ptr<Slot[]> slots(new Slot[kMaxHandle + 1]);
    return slots.get();
}

std::mutex& FreeLock() {
    static std::mutex lock;
    return lock;
}

// Handles 1 to 65534, reused first-in first-out so a closed handle comes back as late as possible.
std::deque<uint32_t>& FreeHandles() {
    static std::deque<uint32_t> free = [] {
        std::deque<uint32_t> d;
        for (uint32_t h = 1; h <= kMaxHandle; ++h) d.push_back(h);
        return d;
    }();
    return free;
}

std::atomic<int> g_InUse{0};

Slot* SlotOf(uint32_t handle) {
    return (handle >= 1 && handle <= kMaxHandle) ? &Slots()[handle] : nullptr;
}

uint32_t TakeHandle() {
    std::lock_guard<std::mutex> lock(FreeLock());
    std::deque<uint32_t>& free = FreeHandles();
    if (free.empty()) return kInvalidHandle;
    const uint32_t h = free.front();
    free.pop_front();
    return h;
}

void GiveBackHandle(uint32_t handle) {
    std::lock_guard<std::mutex> lock(FreeLock());
    FreeHandles().push_back(handle);
}

int64_t NowMs() {
    return static_cast<int64_t>(plat::TimeMs64());
}

// Registers the descriptor. A listener waits once (EPOLLONESHOT) for its next connections while it has accepts
// queued; a connection is registered once, edge-triggered, for reading and writing. Called with the slot's lock held.
void ArmLocked(uint32_t handle, Slot& s) {
    if (s.m_Fd < 0 || s.m_Epoll < 0 || s.m_Closing) return;
    uint32_t events = 0;
    if (s.m_Listener) {
        if (!s.m_Accepts.empty() || s.m_Refusing) events = EPOLLIN | EPOLLONESHOT;
    } else if (!s.m_Registered) {
        events = EPOLLIN | EPOLLRDHUP | EPOLLOUT | EPOLLET;
    }
    if (events == 0) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = uint64_t{handle} | (s.m_Listener ? kListenerBit : 0) | (uint64_t{s.m_Gen} << 32);
    if (s.m_Registered) {
        if (epoll_ctl(s.m_Epoll, EPOLL_CTL_MOD, s.m_Fd, &ev) == 0) s.m_Armed = true;
    } else if (epoll_ctl(s.m_Epoll, EPOLL_CTL_ADD, s.m_Fd, &ev) == 0) {
        s.m_Registered = true;
        s.m_Armed = true;
    }
}

void DropRef(Slot& s) {
    std::lock_guard<std::mutex> lock(s.m_Lock);
    --s.m_Refs;
}

// Sends what is left of the slot's block. True when done or failed (completion filled), false when it must wait.
bool ContinueWrite(int fd, uint8_t* block, uint32_t len, uint32_t& sent, int& error) {
    error = 0;
    while (sent < len) {
        const ssize_t n = send(fd, block + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        error = n < 0 ? errno : EPIPE;
        return true;
    }
    return true;
}

Accepted AcceptOne(int listenFd) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    Accepted a;
    a.m_Fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (a.m_Fd >= 0 && sa.sin_family == AF_INET) {
        a.m_Address = ntohl(sa.sin_addr.s_addr);
        a.m_Port = ntohs(sa.sin_port);
    }
    return a;
}

// Reads into the request the caller took (its slot's reference held): true with the completion filled, false when
// nothing was there (the request waits again for the next event).
bool ReadNow(uint32_t handle, uint32_t gen, int fd, const Request& read, uint32_t seq,
               Completion& completion) {
    Slot* s = SlotOf(handle);
    for (;;) {
        ssize_t n;
        do {
            n = recv(fd, read.m_pBuffer, read.m_Len, 0);
        } while (n < 0 && errno == EINTR);
        const int error = errno;
        std::lock_guard<std::mutex> lock(s->m_Lock);
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            if (s->m_Closing) return false;
            if (s->m_ReadSeq != seq) {  // an event came meanwhile: bytes may have come after the read
                seq = s->m_ReadSeq;
                continue;
            }
            s->m_WantRead = true;
            s->m_Read = read;
            s->m_ReadReady = false;
            return false;
        }
        // A full buffer may have left bytes behind, and an event during the read may stand for bytes after it: the
        // next read request reads at once. Otherwise the stream is drained and the next bytes bring an event.
        if (n > 0 && (static_cast<uint32_t>(n) == read.m_Len || s->m_ReadSeq != seq)) s->m_ReadReady = true;
        completion.m_pKey = read.m_pKey;
        completion.m_pOp = read.m_pOpRecord;
        completion.m_Op = read.m_Op;
        completion.m_Handle = handle;
        completion.m_SlotGen = gen;
        completion.m_Bytes = n > 0 ? static_cast<uint32_t>(n) : 0;
        completion.m_Ok = n >= 0;
        completion.m_Error = n < 0 ? error : 0;
        return true;
    }
}

bool DriveRead(const Completion& drive, Completion& completion) {
    Slot* s = SlotOf(drive.m_Handle);
    if (!s) return false;
    Request read;
    uint32_t seq;
    int fd;
    {
        std::lock_guard<std::mutex> lock(s->m_Lock);
        // Taken by an event meanwhile, or closed: nothing to do.
        if (!s->m_InUse || s->m_Gen != drive.m_SlotGen || s->m_Closing || s->m_Fd < 0 || !s->m_WantRead)
            return false;
        read = s->m_Read;
        s->m_WantRead = false;
        seq = s->m_ReadSeq;
        fd = s->m_Fd;
        ++s->m_Refs;
    }
    const bool done = ReadNow(drive.m_Handle, drive.m_SlotGen, fd, read, seq, completion);
    DropRef(*s);
    return done;
}

// Binds an accepted descriptor to the socket of an accept request and asks for its first read. False (the
// descriptor untouched) when that socket was closed meanwhile.
bool BindAccepted(const Accepted& accepted, const AcceptRequest& request) {
    Slot* a = SlotOf(request.m_Handle);
    std::lock_guard<std::mutex> lock(a->m_Lock);
    if (!a->m_InUse || a->m_Closing || a->m_Fd >= 0) return false;
    a->m_Fd = accepted.m_Fd;
    a->m_PeerAddress = accepted.m_Address;
    a->m_PeerPort = accepted.m_Port;
    a->m_QueuedOn = kInvalidHandle;
    a->m_AcceptMs = NowMs();
    a->m_WantRead = true;
    a->m_Read = request.m_Read;
    ArmLocked(request.m_Handle, *a);
    return true;
}

// Answers a connection that cannot be held and closes it. What the client sent is read away first, so the close
// ends the stream after the answer instead of resetting it.
void Refuse(int fd, const std::string& answer) {
    if (!answer.empty()) (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_WR);
    char sink[2048];
    for (int i = 0; i < 64 && recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0; ++i) {
    }
    close(fd);
}

// Tells the workers that an accept request now holds a connection.
void PostBound(CCompletionPort& port, const AcceptRequest& request) {
    Completion c;
    c.m_pKey = request.m_Read.m_pKey;
    c.m_Op = request.m_BoundOp;
    c.m_Handle = request.m_Handle;
    port.PostOwn(c);
}

}  // namespace

CCompletionPort::~CCompletionPort() {
    Close();
    if (m_Epoll >= 0) close(m_Epoll);
    if (m_Wake >= 0) close(m_Wake);
    if (m_Timer >= 0) close(m_Timer);
}

bool CCompletionPort::Create() {
    m_Epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_Epoll < 0) return false;
    m_Wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_Wake < 0) return false;
    // Made now: when it is needed, descriptors may be what is missing.
    m_Timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_Timer < 0) return false;
    // Edge-triggered: each post wakes one waiter; a waiter that leaves work queued wakes the next.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = kWakeKey;
    if (epoll_ctl(m_Epoll, EPOLL_CTL_ADD, m_Wake, &ev) != 0) return false;
    ev.data.u64 = kTimerKey;
    return epoll_ctl(m_Epoll, EPOLL_CTL_ADD, m_Timer, &ev) == 0;
}

void CCompletionPort::BackOff(uint32_t listenHandle) {
    std::lock_guard<std::mutex> lock(m_BackOffLock);
    for (uint32_t h : m_Resting)
        if (h == listenHandle) return;
    m_Resting.push_back(listenHandle);
    if (m_Resting.size() > 1) return;  // the timer is set already
    itimerspec when{};
    when.it_value.tv_nsec = kAcceptBackOffMs * 1000000;
    timerfd_settime(m_Timer, 0, &when, nullptr);
}

void CCompletionPort::EndBackOffs() {
    uint64_t expirations;
    (void)!read(m_Timer, &expirations, sizeof(expirations));
    std::vector<uint32_t> resting;
    {
        std::lock_guard<std::mutex> lock(m_BackOffLock);
        resting.swap(m_Resting);
    }
    for (uint32_t handle : resting) {
        Slot& l = *SlotOf(handle);
        std::lock_guard<std::mutex> lock(l.m_Lock);
        if (l.m_InUse && !l.m_Closing && l.m_Listener && l.m_pPort == this) ArmLocked(handle, l);
    }
}

bool CCompletionPort::Post(const Completion& completion) {
    if (m_Closed.load()) return false;
    bool wakeIdle = false, wakePoller = false;
    {
        LockBriefly(m_QueueLock);
        std::lock_guard<std::mutex> lock(m_QueueLock, std::adopt_lock);
        m_Queue.push_back(completion);
        // An idle worker takes it; with none idle the poller is woken (all others are busy and come back by
        // themselves).
        if (m_Idle > 0)
            wakeIdle = true;
        else
            wakePoller = m_Polling > 0;
    }
    if (wakeIdle) m_QueueCv.notify_one();
    if (wakePoller) WakePoller();
    return true;
}

void CCompletionPort::WakePoller() {
    const uint64_t one = 1;
    (void)!write(m_Wake, &one, sizeof(one));
}

void CCompletionPort::Close() {
    if (m_Closed.exchange(true) || m_Wake < 0) return;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);  // no worker is between its check and its sleep
    }
    m_QueueCv.notify_all();
    WakePoller();
}

namespace {

constexpr int kEventBatch = 16;
// Workers waiting in epoll_wait at once. Two: while one handles what it got another still polls, and a worker coming
// back finds a poller's place free without waking anyone.
constexpr int kPollers = 2;

// The events a worker took from its port and has not handled yet.
struct EventBatch {
    const CCompletionPort* m_pPort = nullptr;
    int m_Count = 0;
    int m_At = 0;
    epoll_event m_Events[kEventBatch];
    // Completions that this thread's handling of events made, returned by its next waits (before anything else).
    std::deque<Completion> m_Ready;
};
thread_local EventBatch t_Batch;

}  // namespace

bool CCompletionPort::PostOwn(const Completion& completion) {
    EventBatch& batch = t_Batch;
    if (batch.m_pPort != this || m_Closed.load()) return Post(completion);
    batch.m_Ready.push_back(completion);
    return true;
}

bool CCompletionPort::Wait(Completion& completion, int timeoutMs) {
    EventBatch& batch = t_Batch;
    if (batch.m_pPort != this) {
        batch.m_pPort = this;
        batch.m_Count = batch.m_At = 0;
        batch.m_Ready.clear();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (m_Closed.load()) {
            WakePoller();  // the poller leaves epoll_wait too
            return false;
        }
        if (!batch.m_Ready.empty()) {
            completion = batch.m_Ready.front();
            batch.m_Ready.pop_front();
            if (!completion.m_Drive || DriveRead(Completion(completion), completion)) return true;
            continue;
        }
        bool poll = false;
        {
            LockBriefly(m_QueueLock);
            std::unique_lock<std::mutex> lock(m_QueueLock, std::adopt_lock);
            if (!m_Queue.empty()) {
                completion = m_Queue.front();
                m_Queue.pop_front();
                const bool more = !m_Queue.empty() && m_Idle > 0;
                lock.unlock();
                if (more) m_QueueCv.notify_one();
                if (!completion.m_Drive || DriveRead(Completion(completion), completion)) return true;
                continue;
            }
            if (batch.m_At == batch.m_Count) {
                if (m_Closed.load()) continue;  // checked under the lock Close takes: no wake-up is missed
                if (m_Polling < kPollers) {
                    // At most kPollers workers at a time wait in epoll_wait: many threads on one epoll instance spend
                    // their time on its lock. The others sleep here until a post or a poller's turn comes to them.
                    ++m_Polling;
                    poll = true;
                } else {
                    ++m_Idle;
                    bool timedOut = false;
                    if (timeoutMs < 0)
                        m_QueueCv.wait(lock);
                    else
                        timedOut = m_QueueCv.wait_until(lock, deadline) == std::cv_status::timeout;
                    --m_Idle;
                    if (timedOut && m_Queue.empty()) return false;
                    continue;
                }
            }
        }
        if (poll) {
            int wait = timeoutMs;
            if (timeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
            const int n = epoll_wait(m_Epoll, batch.m_Events, kEventBatch, wait);
            const int error = errno;
            bool promote;
            {
                std::lock_guard<std::mutex> lock(m_QueueLock);
                --m_Polling;
                promote = m_Polling == 0 && m_Idle > 0;
            }
            // When no other worker polls, the next poller takes over while this thread handles what it got (which may
            // take long: a derived class's handler may block).
            if (promote) m_QueueCv.notify_one();
            if (n < 0 && error == EINTR) continue;
            if (n <= 0) {
                if (n == 0 && timeoutMs >= 0) return false;
                continue;
            }
            // The port's own wake-up and timer are acted on at once, ahead of the sockets' events.
            bool woken = false, timer = false;
            int kept = 0;
            for (int i = 0; i < n; ++i) {
                const uint64_t key = batch.m_Events[i].data.u64;
                if (key == kWakeKey) {
                    woken = true;
                } else if (key == kTimerKey) {
                    timer = true;
                } else {
                    // A listener's event, taken, leaves it disarmed: the next accept posted arms it again, and so
                    // does not wait for this thread to come to the event.
                    if (key & kListenerBit) ListenerEventTaken(key);
                    batch.m_Events[kept++] = batch.m_Events[i];
                }
            }
            batch.m_Count = kept;
            batch.m_At = 0;
            if (woken) {
                uint64_t count;
                (void)!read(m_Wake, &count, sizeof(count));
            }
            if (timer) EndBackOffs();
            continue;  // the close and the posted completions first
        }
        // The batch's events are taken in turn by this thread's next waits. Two threads holding events of one
        // connection is fine: its slot's lock gives each request to one of them.
        const epoll_event ev = batch.m_Events[batch.m_At++];
        if (HandleEvent(ev, completion)) return true;
    }
}

void CCompletionPort::ListenerEventTaken(uint64_t key) {
    Slot* l = SlotOf(static_cast<uint32_t>(key & ~kListenerBit & 0xFFFFFFFFu));
    if (!l) return;
    std::lock_guard<std::mutex> lock(l->m_Lock);
    if (l->m_Gen == static_cast<uint32_t>(key >> 32)) l->m_Armed = false;
}

bool CCompletionPort::Associate(uint32_t handle) {
    Slot* s = SlotOf(handle);
    if (!s) return false;
    std::lock_guard<std::mutex> lock(s->m_Lock);
    if (!s->m_InUse || s->m_Closing) return false;
    s->m_pPort = this;
    s->m_Epoll = m_Epoll;
    return true;
}

bool CCompletionPort::PostRead(uint32_t handle, void* buffer, uint32_t len, uint32_t op, void* key,
                               void* opRecord, uint32_t slotGen) {
    Slot* s = SlotOf(handle);
    if (!s) return false;
    Completion drive;
    {
        std::lock_guard<std::mutex> lock(s->m_Lock);
        if (!s->m_InUse || s->m_Closing || s->m_Fd < 0 || s->m_pPort != this || s->m_WantRead ||
            (slotGen != 0 && s->m_Gen != slotGen)) {
            errno = EBADF;
            return false;
        }
        s->m_WantRead = true;
        s->m_Read = Request{buffer, len, op, key, opRecord};
        if (!s->m_ReadReady) return true;  // the next event takes it
        // Bytes came while no read was asked for: a worker reads them (this one, when it is a worker).
        s->m_ReadReady = false;
        drive.m_Drive = true;
        drive.m_Handle = handle;
        drive.m_SlotGen = s->m_Gen;
    }
    PostOwn(drive);
    return true;
}

bool CCompletionPort::PostWrite(uint32_t handle, void* block, uint32_t len, uint32_t op, void* key,
                                void* opRecord, bool* doneAtOnce) {
    if (doneAtOnce) *doneAtOnce = false;
    Slot* s = SlotOf(handle);
    int fd = -1;
    uint32_t seq = 0;
    if (s) {
        std::lock_guard<std::mutex> lock(s->m_Lock);
        if (s->m_InUse && !s->m_Closing && s->m_Fd >= 0 && s->m_pPort == this && !s->m_WantWrite) {
            fd = s->m_Fd;
            seq = s->m_WriteSeq;
            ++s->m_Refs;
        }
    }
    if (fd < 0) {
        free(block);
        errno = EBADF;
        return false;
    }
    uint32_t sent = 0;
    int error = 0;
    for (;;) {
        if (ContinueWrite(fd, static_cast<uint8_t*>(block), len, sent, error)) break;
        std::lock_guard<std::mutex> lock(s->m_Lock);
        if (s->m_WriteSeq != seq) {  // room came meanwhile: its event found no write waiting
            seq = s->m_WriteSeq;
            continue;
        }
        --s->m_Refs;
        if (s->m_Closing) {
            free(block);
            return true;  // the close takes the request back; no completion follows
        }
        s->m_WantWrite = true;
        s->m_Write = Request{nullptr, len, op, key, opRecord};
        s->m_pBlock = static_cast<uint8_t*>(block);
        s->m_BlockLen = len;
        s->m_Sent = sent;
        return true;
    }
    DropRef(*s);
    free(block);
    if (error != 0) {
        errno = error;
        return false;
    }
    if (doneAtOnce) {
        *doneAtOnce = true;
        return true;
    }
    Completion c;
    c.m_pKey = key;
    c.m_pOp = opRecord;
    c.m_Op = op;
    c.m_Bytes = len;
    c.m_Handle = handle;
    Post(c);
    return true;
}

bool CCompletionPort::PostAccept(uint32_t listenHandle, uint32_t acceptHandle, void* buffer, uint32_t len,
                                 uint32_t op, void* key, void* opRecord, uint32_t boundOp, bool* boundAtOnce) {
    if (boundAtOnce) *boundAtOnce = false;
    Slot* a = SlotOf(acceptHandle);
    Slot* l = SlotOf(listenHandle);
    if (!a || !l) return false;
    {
        std::lock_guard<std::mutex> lock(a->m_Lock);
        if (!a->m_InUse || a->m_Closing || a->m_Fd >= 0) return false;
        a->m_QueuedOn = listenHandle;
        a->m_pPort = this;
        a->m_Epoll = m_Epoll;
    }
    const AcceptRequest request{acceptHandle, Request{buffer, len, op, key, opRecord}, boundOp};
    Accepted waiting;
    int lfd = -1;
    {
        std::lock_guard<std::mutex> lock(l->m_Lock);
        if (!l->m_InUse || l->m_Closing || !l->m_Listener) return false;
        if (!l->m_Unbound.empty()) {
            waiting = l->m_Unbound.front();
            l->m_Unbound.erase(l->m_Unbound.begin());
        } else if (boundAtOnce && l->m_Accepts.empty() && !l->m_Armed && !l->m_Refusing) {
            // The listener ran out of accepts, so clients may wait in its backlog: one is taken here at once,
            // without waiting for the listener's event on a worker.
            lfd = l->m_Fd;
            ++l->m_Refs;
        } else {
            l->m_Accepts.push_back(request);
            if (!l->m_Armed) ArmLocked(listenHandle, *l);
            return true;
        }
    }
    if (lfd >= 0) {
        waiting = AcceptOne(lfd);
        std::lock_guard<std::mutex> lock(l->m_Lock);
        --l->m_Refs;
        if (l->m_Closing) {
            if (waiting.m_Fd >= 0) close(waiting.m_Fd);
            return false;
        }
        if (waiting.m_Fd < 0) {
            // None waits (or the accept failed: the listener's event takes it up, with the back-off it may need).
            l->m_Accepts.push_back(request);
            if (!l->m_Armed) ArmLocked(listenHandle, *l);
            return true;
        }
    }
    if (!BindAccepted(waiting, request)) {
        std::lock_guard<std::mutex> lock(l->m_Lock);
        l->m_Unbound.insert(l->m_Unbound.begin(), waiting);
        return false;
    }
    if (boundAtOnce)
        *boundAtOnce = true;
    else
        PostBound(*this, request);
    return true;
}

void CCompletionPort::SetRefusing(uint32_t listenHandle, bool refusing, const std::string& answer) {
    Slot* l = SlotOf(listenHandle);
    if (!l) return;
    std::vector<Accepted> waiting;
    {
        std::lock_guard<std::mutex> lock(l->m_Lock);
        if (!l->m_InUse || l->m_Closing || !l->m_Listener || l->m_Refusing == refusing) return;
        l->m_Refusing = refusing;
        l->m_RefusalAnswer = answer;
        if (refusing) {
            waiting.swap(l->m_Unbound);  // no accept is coming for them either
            ArmLocked(listenHandle, *l);
        }
    }
    for (const Accepted& w : waiting) Refuse(w.m_Fd, answer);
}

void CCompletionPort::AcceptConnections(uint32_t listenHandle) {
    Slot& l = *SlotOf(listenHandle);
    for (;;) {
        int lfd;
        {
            std::lock_guard<std::mutex> lock(l.m_Lock);
            // Without a queued accept the listener stays disarmed until the next one, unless it refuses.
            if (!l.m_InUse || l.m_Closing || (l.m_Accepts.empty() && !l.m_Refusing)) return;
            lfd = l.m_Fd;
            ++l.m_Refs;
        }
        const Accepted accepted = AcceptOne(lfd);
        const int fd = accepted.m_Fd;
        const int error = errno;
        AcceptRequest request{};
        std::string refusal;
        bool refuse = false, shortage = false;
        int failures = 0, failedWith = 0;
        {
            std::lock_guard<std::mutex> lock(l.m_Lock);
            --l.m_Refs;
            if (fd < 0) {
                if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) {
                    ArmLocked(listenHandle, l);
                    return;
                }
                shortage = true;
                failures = ++l.m_AcceptFailures;
                l.m_AcceptError = error;
            } else if (l.m_Closing) {
                close(fd);
                return;
            } else {
                failures = l.m_AcceptFailures;
                failedWith = l.m_AcceptError;
                l.m_AcceptFailures = 0;
                if (l.m_Accepts.empty() && l.m_Refusing) {
                    refuse = true;
                    refusal = l.m_RefusalAnswer;
                } else if (l.m_Accepts.empty()) {
                    // Another worker took the last accept meanwhile: the connection waits for the next one.
                    l.m_Unbound.push_back(accepted);
                    return;
                } else {
                    request = l.m_Accepts.front();
                    l.m_Accepts.erase(l.m_Accepts.begin());
                }
            }
        }
        if (shortage) {
            // Out of descriptors or memory: the listener rests rather than spin, and is armed again shortly (the
            // connections wait in the kernel's backlog meanwhile). Said at the first failure (a line the log itself
            // may lack the descriptor for) and at the end.
            if (failures == 1)
                SpewLog("accept on listen socket %d failed: %s; trying again every %ld ms",
                        static_cast<int>(listenHandle), strerror(error), kAcceptBackOffMs);
            BackOff(listenHandle);
            return;
        }
        if (failures > 0)
            SpewLog("accept on listen socket %d works again after %d failures (%s)", static_cast<int>(listenHandle),
                    failures, strerror(failedWith));
        if (refuse) {
            Refuse(fd, refusal);
            continue;
        }
        if (!BindAccepted(accepted, request)) {
            std::lock_guard<std::mutex> lock(l.m_Lock);
            l.m_Unbound.push_back(accepted);
        } else {
            PostBound(*this, request);
        }
    }
}

bool CCompletionPort::HandleEvent(const epoll_event& event, Completion& completion) {
    const uint32_t handle = static_cast<uint32_t>(event.data.u64 & ~kListenerBit & 0xFFFFFFFFu);
    const uint32_t gen = static_cast<uint32_t>(event.data.u64 >> 32);
    Slot* s = SlotOf(handle);
    if (!s) return false;
    bool doRead = false, doWrite = false, listener = false;
    Request read, write;
    uint32_t readSeq = 0, writeSeq = 0;
    int fd;
    {
        std::lock_guard<std::mutex> lock(s->m_Lock);
        if (!s->m_InUse || s->m_Gen != gen || s->m_Closing || s->m_Fd < 0) return false;
        listener = s->m_Listener;
        const uint32_t ev = event.events;
        if (!listener) {
            if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) {
                readSeq = ++s->m_ReadSeq;
                if (s->m_WantRead) {
                    doRead = true;
                    read = s->m_Read;
                    s->m_WantRead = false;
                } else {
                    s->m_ReadReady = true;
                }
            }
            if (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
                writeSeq = ++s->m_WriteSeq;
                if (s->m_WantWrite) {
                    doWrite = true;
                    write = s->m_Write;
                    s->m_WantWrite = false;
                }
            }
            if (!doRead && !doWrite) return false;
        }
        fd = s->m_Fd;
        ++s->m_Refs;
    }
    if (listener) {
        DropRef(*s);
        AcceptConnections(handle);
        return false;
    }

    Completion readDone;
    const bool haveRead = doRead && ReadNow(handle, gen, fd, read, readSeq, readDone);
    bool haveWrite = false;
    Completion writeDone;
    if (doWrite) {
        uint8_t* block;
        uint32_t len, sent;
        {
            std::lock_guard<std::mutex> lock(s->m_Lock);
            block = s->m_pBlock;
            len = s->m_BlockLen;
            sent = s->m_Sent;
        }
        int error = 0;
        for (;;) {
            const bool finished = block != nullptr && ContinueWrite(fd, block, len, sent, error);
            std::lock_guard<std::mutex> lock(s->m_Lock);
            if (s->m_Closing) break;  // the close frees the block
            if (!finished) {
                if (block != nullptr && s->m_WriteSeq != writeSeq) {  // room came meanwhile
                    writeSeq = s->m_WriteSeq;
                    continue;
                }
                s->m_Sent = sent;
                s->m_WantWrite = block != nullptr;
                break;
            }
            free(s->m_pBlock);
            s->m_pBlock = nullptr;
            haveWrite = true;
            writeDone.m_pKey = write.m_pKey;
            writeDone.m_pOp = write.m_pOpRecord;
            writeDone.m_Op = write.m_Op;
            writeDone.m_Handle = handle;
            writeDone.m_Bytes = error == 0 ? len : 0;
            writeDone.m_Ok = error == 0;
            writeDone.m_Error = error;
            break;
        }
    }
    DropRef(*s);
    if (haveRead && haveWrite) {
        PostOwn(writeDone);
        completion = readDone;
        return true;
    }
    if (haveRead) completion = readDone;
    if (haveWrite) completion = writeDone;
    return haveRead || haveWrite;
}

uint32_t NewSocketHandle() {
    const uint32_t handle = TakeHandle();
    if (handle == kInvalidHandle) return kInvalidHandle;
    Slot& s = Slots()[handle];
    std::lock_guard<std::mutex> lock(s.m_Lock);
    ++s.m_Gen;
    s.m_InUse = true;
    s.m_Closing = false;
    s.m_Listener = false;
    s.m_Registered = false;
    s.m_Armed = false;
    s.m_PeerAddress = 0;
    s.m_PeerPort = 0;
    s.m_pPort = nullptr;
    s.m_Epoll = -1;
    s.m_Fd = -1;
    s.m_WantRead = s.m_WantWrite = false;
    s.m_ReadReady = false;
    s.m_pBlock = nullptr;
    s.m_Accepts.clear();
    s.m_Unbound.clear();
    s.m_Refusing = false;
    s.m_RefusalAnswer.clear();
    s.m_QueuedOn = kInvalidHandle;
    s.m_AcceptMs = -1;
    s.m_Refs = 0;
    ++g_InUse;
    return handle;
}

uint32_t Listen(const std::string& address, uint16_t portNumber, int backlog, const char** stage) {
    *stage = "socket";
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalidHandle;
    // Lets a restarted server bind past TIME_WAIT; a port held by a live listener still fails with EADDRINUSE.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(portNumber);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.empty() && inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        close(fd);
        *stage = "bind";
        errno = EADDRNOTAVAIL;
        return kInvalidHandle;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        const int error = errno;
        close(fd);
        *stage = "bind";
        errno = error;
        return kInvalidHandle;
    }
    if (listen(fd, backlog) != 0) {
        const int error = errno;
        close(fd);
        *stage = "listen";
        errno = error;
        return kInvalidHandle;
    }
    const uint32_t handle = NewSocketHandle();
    if (handle == kInvalidHandle) {
        close(fd);
        errno = EMFILE;
        return kInvalidHandle;
    }
    Slot& s = Slots()[handle];
    std::lock_guard<std::mutex> lock(s.m_Lock);
    s.m_Fd = fd;
    s.m_Listener = true;
    return handle;
}

void CloseSocket(uint32_t handle) {
    Slot* s = SlotOf(handle);
    if (!s) return;
    uint32_t queuedOn;
    {
        std::lock_guard<std::mutex> lock(s->m_Lock);
        if (!s->m_InUse || s->m_Closing) return;
        s->m_Closing = true;
        if (s->m_Registered && s->m_Fd >= 0) epoll_ctl(s->m_Epoll, EPOLL_CTL_DEL, s->m_Fd, nullptr);
        s->m_Registered = false;
        s->m_Armed = false;
        s->m_WantRead = s->m_WantWrite = false;
        free(s->m_pBlock);
        s->m_pBlock = nullptr;
        s->m_Accepts.clear();
        for (const Accepted& w : s->m_Unbound) close(w.m_Fd);
        s->m_Unbound.clear();
        queuedOn = s->m_QueuedOn;
        s->m_QueuedOn = kInvalidHandle;
    }
    if (Slot* l = SlotOf(queuedOn)) {
        std::lock_guard<std::mutex> lock(l->m_Lock);
        for (auto it = l->m_Accepts.begin(); it != l->m_Accepts.end(); ++it) {
            if (it->m_Handle == handle) {
                l->m_Accepts.erase(it);
                break;
            }
        }
    }
    // The descriptor is closed last, once no worker is inside a call on it.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s->m_Lock);
            if (s->m_Refs == 0) {
                if (s->m_Fd >= 0) close(s->m_Fd);
                s->m_Fd = -1;
                s->m_InUse = false;
                s->m_AcceptMs = -1;
                break;
            }
        }
        sched_yield();
    }
    --g_InUse;
    GiveBackHandle(handle);
}

bool IsValidHandle(uint32_t handle) {
    Slot* s = SlotOf(handle);
    if (!s) return false;
    std::lock_guard<std::mutex> lock(s->m_Lock);
    return s->m_InUse && !s->m_Closing;
}

uint32_t ConnectSeconds(uint32_t handle) {
    Slot* s = SlotOf(handle);
    if (!s) return kNotConnected;
    std::lock_guard<std::mutex> lock(s->m_Lock);
    if (!s->m_InUse || s->m_Fd < 0 || s->m_AcceptMs < 0) return kNotConnected;
    return static_cast<uint32_t>((NowMs() - s->m_AcceptMs) / 1000);
}

bool PeerAddress(uint32_t handle, uint32_t* address, uint16_t* portNumber) {
    Slot* s = SlotOf(handle);
    if (!s) return false;
    std::lock_guard<std::mutex> lock(s->m_Lock);
    if (!s->m_InUse || s->m_Fd < 0) return false;
    if (s->m_PeerPort != 0) {  // as the accept gave it
        *address = s->m_PeerAddress;
        *portNumber = s->m_PeerPort;
        return true;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (getpeername(s->m_Fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return false;
    *address = ntohl(sa.sin_addr.s_addr);
    *portNumber = ntohs(sa.sin_port);
    return true;
}

uint16_t LocalPort(uint32_t handle) {
    Slot* s = SlotOf(handle);
    if (!s) return 0;
    std::lock_guard<std::mutex> lock(s->m_Lock);
    if (!s->m_InUse || s->m_Fd < 0) return 0;
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (getsockname(s->m_Fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

int HandlesInUse() {
    return g_InUse.load();
}

}  // namespace port
