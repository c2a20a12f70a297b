// The completion-port layer over epoll: what the server core calls of Windows' I/O completion ports.
//
// - A port is one epoll instance plus a queue of posted completions (woken through an eventfd). Workers wait on it;
//   each wait returns one completion: a posted one, or the result of the I/O that a readiness event allowed (a read
//   into the buffer the read request named, an accepted connection's first bytes, the end of a write).
// - Sockets are addressed by slot handles, process-wide values 1 to 65534 reused first-in first-out; the descriptor
//   behind a handle stays inside this layer (Linux reuses descriptor numbers at once).
// - One read request per socket at a time, one write at a time. A connection is registered once, edge-triggered:
//   bytes that come while no read is asked for are read as soon as the next request comes (by the worker that asked,
//   after its present work), and whatever a write cannot send at once waits for room.
// - At most two workers wait in epoll_wait at once; the others sleep until a post or a poller's place is theirs.
// - Accept with first bytes: accept requests queue on their listener; a readable listener binds the next queued
//   request to a new connection, whose first read (op 0) completes with its first bytes or its close. With no request
//   queued the listener stays disarmed and clients wait in the kernel backlog, unless it is refusing (SetRefusing):
//   then each connection is accepted, given the refusal's answer and closed at once.
// - A listener whose accept fails for want of descriptors or memory is armed again after a short back-off.
// All functions are thread-safe.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace port {

// Takes a lock that is held for a few instructions at a time: a short spin first, since putting the thread to sleep
// and waking it costs more than the wait.
template <class Lockable>
void LockBriefly(Lockable& lock) {
    for (int i = 0; i < 64; ++i) {
        if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
}

inline constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;
inline constexpr uint32_t kMaxHandle = 65534;
inline constexpr uint32_t kNotConnected = 0xFFFFFFFFu;

// One completion as a worker receives it.
struct Completion {
    void* m_pKey = nullptr;      // the key the request or post named
    void* m_pOp = nullptr;       // the per-request record the request or post carried
    uint32_t m_Op = 0;           // the operation code the request or post carried
    uint32_t m_Bytes = 0;        // bytes transferred
    uint32_t m_Handle = kInvalidHandle;  // the socket the completion concerns (posts: as given)
    uint32_t m_SlotGen = 0;      // which use of the handle an I/O completion concerns (0: not said)
    bool m_Ok = true;            // false: the I/O failed (m_Error holds errno)
    int m_Error = 0;
    bool m_Drive = false;        // the layer's own: read the socket now (never returned by Wait)
};

class CCompletionPort {
public:
    CCompletionPort() = default;
    ~CCompletionPort();
    CCompletionPort(const CCompletionPort&) = delete;
    CCompletionPort& operator=(const CCompletionPort&) = delete;

    // Makes the epoll instance and the wake-up; false (errno set) when the system refuses.
    bool Create();
    // A number naming the port in log lines.
    int Id() const { return m_Epoll; }

    // Queues a completion; false once the port is closed.
    bool Post(const Completion& completion);
    // Queues a completion made by a worker of this port: it keeps it for its own next wait (no hand-off). Other
    // threads post it. False once the port is closed.
    bool PostOwn(const Completion& completion);
    // Waits for one completion (timeoutMs < 0: no limit). False when the port is closed (every waiting worker wakes)
    // or the time passed.
    bool Wait(Completion& completion, int timeoutMs = -1);
    // Closes the port: every wait returns false from now on. Sockets stay open until CloseSocket.
    void Close();
    bool IsClosed() const { return m_Closed.load(); }

    // Associates a socket with this port (its completions come here).
    bool Associate(uint32_t handle);

    // Asks for one receive of at most len bytes into buffer (which must stay valid until the completion or
    // CloseSocket). The completion carries op, key and opRecord with the byte count (0: the peer closed). With slotGen
    // (an earlier completion's m_SlotGen) the request is refused when the handle has been closed and used again since.
    bool PostRead(uint32_t handle, void* buffer, uint32_t len, uint32_t op, void* key, void* opRecord,
                  uint32_t slotGen = 0);
    // Sends the block (taken over: freed with free() by the layer once written or on close). When everything has
    // gone, a completion with op, key and opRecord and the block's length follows. False with errno when the send
    // fails at once (the block is freed); a later failure completes with m_Ok false. With doneAtOnce given, a block
    // that went whole at once posts no completion and sets *doneAtOnce instead (the caller goes on by itself).
    bool PostWrite(uint32_t handle, void* block, uint32_t len, uint32_t op, void* key, void* opRecord,
                   bool* doneAtOnce = nullptr);
    // Queues an accept on the listener: the next connection is bound to acceptHandle, and its first read (at most len
    // bytes into buffer) completes with op, key and opRecord. Binding the connection posts a completion of its own
    // with boundOp, key and acceptHandle (0 bytes): the accept no longer waits for a connection, only for its first
    // bytes. The two completions may reach the workers in either order.
    // With boundAtOnce given, a connection waiting in the listener's backlog may be bound at once: then no bound
    // completion follows and *boundAtOnce is set.
    bool PostAccept(uint32_t listenHandle, uint32_t acceptHandle, void* buffer, uint32_t len, uint32_t op, void* key,
                    void* opRecord, uint32_t boundOp, bool* boundAtOnce = nullptr);
    // While refusing, a connection to the listener that finds no accept queued is accepted, sent answer (when not
    // empty), shut and closed at once, instead of waiting unanswered in the kernel's backlog.
    void SetRefusing(uint32_t listenHandle, bool refusing, const std::string& answer);

private:
    void Arm(uint32_t handle);
    bool HandleEvent(const epoll_event& event, Completion& completion);
    void AcceptConnections(uint32_t listenHandle);

    // A listener whose accept failed for want of descriptors or memory rests a moment, then is armed again.
    void BackOff(uint32_t listenHandle);
    void EndBackOffs();

    int m_Epoll = -1;
    int m_Wake = -1;
    int m_Timer = -1;  // fires when the listeners resting after a failed accept are to be armed again
    std::mutex m_BackOffLock;
    std::vector<uint32_t> m_Resting;
    void WakePoller();
    void ListenerEventTaken(uint64_t key);

    std::atomic<bool> m_Closed{false};
    std::mutex m_QueueLock;
    std::condition_variable m_QueueCv;  // the workers that neither poll nor work sleep here
    int m_Idle = 0;                     // how many (under m_QueueLock)
    int m_Polling = 0;                  // workers waiting in epoll_wait (under m_QueueLock)
    std::deque<Completion> m_Queue;
};

// ---- Sockets ----
// Makes a TCP socket slot: a handle with no descriptor yet (an accept binds one). kInvalidHandle when all 65534 are
// in use.
uint32_t NewSocketHandle();
// Makes a listening socket on address:port (address "" or "0.0.0.0": every local address) with a backlog. Returns
// the handle, or kInvalidHandle with errno set; *stage tells which step failed ("bind", "listen", "socket").
uint32_t Listen(const std::string& address, uint16_t port, int backlog, const char** stage);
// Cancels the socket's requests (a queued accept is taken back), takes it out of its port, waits until no worker is
// inside a call on it, closes the descriptor and frees the handle. Nothing for a handle not in use.
void CloseSocket(uint32_t handle);
// True while the handle is in use.
bool IsValidHandle(uint32_t handle);
// Seconds since the connection was accepted, kNotConnected while none is bound.
uint32_t ConnectSeconds(uint32_t handle);
// The peer's IPv4 address (host order) and port; false when not connected.
bool PeerAddress(uint32_t handle, uint32_t* address, uint16_t* port);
// The local port of a socket (a listener bound to port 0 gets one from the system); 0 when unknown.
uint16_t LocalPort(uint32_t handle);
// Handles in use (for tests).
int HandlesInUse();

}  // namespace port
