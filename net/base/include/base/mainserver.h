// CMainServer: the TCP server core of the game servers. It listens on up to 20 ports, keeps accepts posted, reads and
// writes every connection through a pool of completion workers (2 × processors + 2) over the project's own
// completion-port layer on epoll, and reports each connection event to its derived class through six virtual
// operations. Sprell's packet layer and the server fronts derive from it.
//
// Sockets: every "socket" a derived class sees is a slot handle of the port layer (1 to 65534), never a descriptor.
//
// Threads: the host's thread (setters, InitNetBase, ServerStar, ServerStop, Release); the main thread (port, listening,
// accept posting, the once-a-second sweep of silent accepted sockets); the workers; the one-second tick thread (which
// also marks dead a connection whose write has kept its queued bytes waiting for five minutes). A send that finds its
// connection idle starts the write on the sender's own thread. Every thread of the core runs under the crash-report
// guard.
//
// Delivery: every read completion of one server object (OrvelRecv, and the first bytes delivered at accept) runs under
// the object's one read lock, so a derived class sees its OrvelRecv calls one at a time; accepts are serialised among
// themselves, writes among themselves; a read, an accept and a write may run at the same time.
//
// Copying a server is not possible (it owns threads, sockets and contexts).
#pragma once

#include <cstdint>
#include <memory>

#include "base/tolvane_api.h"
#include "engine/baseobj.h"

struct TagLPWSAOVERLAPPEDEX;
struct OVERLAPPED_OP;

// One listen entry: its port, and its listening socket once made (0 before, and when it could not be made). The
// server publishes the socket from its main thread; read it through GetListenSocket / GetListenPort.
struct LISTEN_PARAM {
    uint16_t m_Port = 0;
    uint32_t m_Socket = 0;
};

class TOLVANE_API CMainServer : public IBaseObj {
    DECLARE_CLASS_RECORD(CMainServer)

public:
    // Defaults: running, accept maximum 10, connect maximum 10, receive area 8192 bytes, 20 contexts, pending limit
    // 10 s, address refusals lasting 600 s, send backlog cap 1 MiB.
    CMainServer();
    // Releases the server when the host did not (every thread joined, every socket closed). A derived class must call
    // Release itself before its own members go: by the time this destructor runs, no hook may reach the derived part.
    ~CMainServer() override;
    CMainServer(const CMainServer&) = delete;
    CMainServer& operator=(const CMainServer&) = delete;

    // ---- The virtual operations ----
    // Makes the context pool: SetWsaOverLappedNum contexts with SetBufferSize-byte receive areas, on the free list.
    // Call once, after the setters and before ServerStar. Returns 1.
    virtual unsigned long InitNetBase();
    // A connection was accepted on socket and has sent its first bytes (or closed); called on a worker before those
    // bytes are delivered. Base: returns 0.
    virtual unsigned long OrvelAccetp(uint32_t socket);
    // length bytes (at least 1) arrived on socket; data is the context's receive area, valid for the call only.
    // Base: returns length.
    virtual unsigned long OrvelRecv(uint32_t socket, const char* data, uint32_t length);
    // Queues length bytes for the connection, from any thread. Returns length; 0 when the socket has no live context
    // or its backlog would pass the cap (the connection is then broken through OrvelBreak and a line is logged).
    virtual unsigned long OrvelSend(uint32_t socket, const char* data, uint32_t length);
    // The core asks the derived class to break a connection: a failed send, a send to a dead connection, the peer's
    // close or reset, a refused address. Base: returns 0 and does nothing (the connection stays until removed).
    virtual unsigned long OrvelBreak(uint32_t socket);
    // Closes a connection and recycles its context (the close runs on a worker). Returns 0.
    virtual unsigned long OrvelRemove(uint32_t socket);

    // ---- Start and stop ----
    // Starts the log writer ("pyrn.log"), raises the process's soft descriptor limit to the hard limit (both logged),
    // and starts the main thread (which makes the port, the workers and the listeners) and the tick thread. Returns 1,
    // or 0 when a thread could not be created.
    int ServerStar();
    // Clears the running flag and closes the port: every worker ends. The threads are joined by Release.
    void ServerStop();
    // Stops everything, joins every thread of the core, closes every socket, frees every context and stops the log
    // writer. Afterwards no thread of the core remains. Safe to call twice.
    void Release();

    // ---- Settings (before ServerStar) ----
    // Appends a listen entry; at most 20 (a 21st is refused with a log line).
    void SetServerPort(uint16_t port);
    void SetBufferSize(int bytes);
    void SetWsaOverLappedNum(int contexts);
    int GetWsaOverLappedNum() const;
    void SetConnectMax(unsigned value);  // stored only; no limit is applied
    unsigned GetConnectMax() const;
    // How long a refused address stays refused, in seconds (0: for the server's life).
    void SetRefusedAddressSeconds(int seconds);
    // The most addresses kept refused at once (default 4096); a new refusal past it drops the least recently refused.
    void SetRefusedAddressLimit(int addresses);
    // The most bytes one connection may have queued; past it OrvelSend breaks the connection.
    void SetSendBacklogLimit(uint32_t bytes);
    // The address the listeners bind ("" or "0.0.0.0": every local address).
    void SetListenAddress(const char* address);
    // What a connection gets while every context is in use: these bytes (none by default), then the close. Such a
    // connection is accepted and closed at once rather than left unanswered; the episode is logged once.
    void SetOverflowAnswer(const char* data, uint32_t length);

    // ---- Counters and queries (any thread) ----
    uint32_t GetCounts() const;  // connections accepted and not yet closed
    int GetPackListCounts() const { return 0; }
    uint32_t LivingThreadNum() const { return 0; }
    int GetAcceptThread() const;  // a listener's outstanding accepts, as last read
    int GetFreeListCount();
    int GetContextListCount();
    int GetAcceptListCount();
    int Bytes();
    int BytesTimes();  // bytes ÷ seconds, 0 when either is 0
    // Adds n to the byte counter; at 1,000,000 or more the byte and seconds counters start again from 0.
    void SetBytes(int n);
    void ReportMemory();
    // The dotted address of the socket's peer, "" when the socket has no context. The text stays valid until the
    // context's next connection.
    const char* GetSocketIP(uint32_t socket);
    // The port a listen entry got (useful with port 0); 0 when it has no socket.
    uint16_t GetListenPort(int index) const;
    // The listening socket of a listen entry; 0 when it has none.
    uint32_t GetListenSocket(int index) const;
    // The number of completion workers (2 × processors + 2), known once ServerStar ran.
    int GetWorkerCount() const;

protected:
    // The read lock around every read completion, and the other named locks, for derived classes.
    void Lock();
    void UnLock();
    void AcceptLock();
    void AcceptUnlock();
    void WriteLock();
    void WriteUnlock();
    void StreamLock();
    void StreamUnlock();
    void ContextLock();
    void ContextUnLock();
    void AcceptListLock();
    void AcceptListUnlock();
    // Protected as in the base class: the same empty body as OrvelAccetp.
    unsigned long LoadAcceptEx(unsigned) { return 0; }
    int IsRunning() const;

public:
    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};
