// The client's socket for one connection, shared by the caller, the receive thread and the send thread.
//
// Linux reuses a closed descriptor number at once, so the descriptor is never closed while a thread may still be
// inside a call on it: a thread brackets each call with Enter/Leave, and Close (any thread) closes the descriptor at
// once when no call is in progress, otherwise when the last one leaves. Close also wakes every Wait on the socket, so
// both threads notice it within microseconds. Closing resets the connection (the socket lingers {on, 0}).
//
// One object per connection attempt: a new ClientConnect makes a new one, so threads of an old connection can never
// touch the new socket. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

namespace hobrin {

class CClientSocket {
public:
    // Takes over fd (a connected or just created TCP socket); makes the wake descriptor. Valid() is false when that
    // failed (the socket is then closed at once).
    explicit CClientSocket(int fd);
    ~CClientSocket();
    CClientSocket(const CClientSocket&) = delete;
    CClientSocket& operator=(const CClientSocket&) = delete;

    bool Valid() const { return m_Wake >= 0; }

    // The descriptor for one call, or -1 once Close has been asked for. Each successful Enter needs one Leave.
    int Enter();
    void Leave();
    bool Closed();

    // Closes the socket (at once, or when the last call leaves) and wakes every Wait. Idempotent.
    void Close();

    enum WaitResult { kReady, kTimeout, kClosed, kError };
    // Waits until the socket is readable (or writable, for writable = true), the socket is closed, or timeoutNs
    // passes. kError carries errno. Interrupted waits count as a time-out.
    WaitResult Wait(bool writable, int64_t timeoutNs, int* error);

private:
    void CloseLocked();

    std::mutex m_Lock;
    int m_Fd;
    int m_Wake = -1;  // eventfd, readable once Close was asked for
    int m_Users = 0;  // calls in progress
    bool m_Closing = false;
};

}  // namespace hobrin
