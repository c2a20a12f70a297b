// CConServer: the manager of a front's outgoing TCP links to other servers (the login front dials the data, chat and
// scene servers; the data front dials the scene servers).
//
// A front dials each target with ConnectServer, stores the returned socket in the target's CLinkSockets (slot 0),
// sends the target's registration packet with SendData and saves a copy with SaveRegisterPacket, sets the owner and
// calls Start. From then on:
//   - a receive thread reads every link (poll over all of them), cuts whole packets out of each link's stream and
//     hands each to the owner's SendMessageA(netID, packet, size) on that thread, without the manager lock (the
//     packet lives for the call only; the owner may call SendData from there);
//   - a send thread writes each link's send buffer whenever it holds bytes (a short write's rest goes out as soon as
//     the socket takes more, without waiting for another SendData);
//   - a link that breaks (read or write error, or the peer's close) is torn down and reconnected by a reconnect
//     thread: attempts back off from 1 s, doubling to 30 s, each connect limited to 5 s; on success the saved
//     registration packet is sent before anything else and slot 0 of the link's socket set gets the new socket.
//     While a link is down its data is dropped; other links and SendData callers never wait for it.
// Close (or the destructor) stops and joins the threads, then closes every link.
//
// Sockets: the values ConnectServer returns are the manager's own link handles (65536 and up, never 0), not
// descriptors; a handle is not reused, so a stale one never reaches another link.
//
// Thread safety: every public member may be called from any thread, except that Start and Close belong to the
// front's own thread.
#pragma once

#include <cstdint>
#include <memory>

#include "common/sprell_api.h"
#include "engine/baseobj.h"

class CLinkSockets;
class CServerClass;

class SPRELL_API CConServer : public IBaseObj {
    DECLARE_CLASS_RECORD(CConServer)

public:
    // Running, no links, no threads yet.
    CConServer();
    // Closes the manager when the front did not.
    ~CConServer() override;
    CConServer(const CConServer&) = delete;
    CConServer& operator=(const CConServer&) = delete;

    // Dials host (dotted IPv4 text) at port and sets up a link whose reconnections refresh set's slot 0. Blocks up to
    // the connect time-out. Returns the link's socket, or 0 for a missing or empty host, a missing set, an address
    // that is not dotted IPv4, or a connection that failed (no link is kept). Prints "Connect socket %d...OK \n".
    virtual int ConnectServer(const char* host, int port, CLinkSockets* set);
    // Tears the link of socket down and has it reconnected. Does nothing once the manager is closed. Returns 0.
    virtual int ConnectBreak(uint32_t socket);
    // Has the link record of socket dialled again (on the reconnect thread) until it connects or the manager is
    // closed. Returns 0.
    virtual int Reconnect(uint32_t socket);
    // Closes the link's socket; its threads then see the break and reconnect it as after any other break.
    virtual void CloseSocket(uint32_t socket);
    // Sends length bytes on the link: written at once, on the caller's thread, when nothing waits before them and
    // the threads run; otherwise (and whatever the socket does not take) appended to the link's send buffer for the
    // send thread. Concurrent callers' bytes go out whole and in the order of the calls. Bytes for a socket without
    // a link (being reconnected, or unknown) are dropped, and so is a call that would take the link's buffer past
    // the send limit (logged). Returns length.
    virtual int SendData(uint32_t socket, const char* data, int length);

    // Keeps a copy of the link's registration packet (at most 256 bytes), sent again first after every
    // reconnection. Returns 1, or 0 for an unknown socket or a packet of 0 or more than 256 bytes.
    int SaveRegisterPacket(uint32_t socket, const char* packet, int length);
    // The front whose SendMessageA receives every packet arriving on the links. Set before traffic arrives.
    void SetOwner(CServerClass* owner);
    // Starts the receive, send and reconnect threads; prints "Error:Create thread is Error !\n" for a thread that
    // cannot be made. Returns 1 when all three run.
    int Start();
    // Stops the threads (joined), closes every link and frees every record. Afterwards nothing is dialled again.
    // Safe to call twice.
    void Close();

    // The links connected now.
    int GetLinkCount();
    // The two packet queues the login front reports; nothing ever enters them.
    int PacketCounts() const { return 0; }
    int SendPacketCounts() const { return 0; }

    // Settings, for hosts and tests (before ConnectServer): the connect time-out (5000 ms), the reconnect back-off
    // (1000 ms doubling to 30000 ms), the most bytes one link's send buffer may hold (8 MiB).
    void SetConnectTimeout(int ms);
    void SetReconnectBackoff(int firstMs, int maxMs);
    void SetSendBufferLimit(int bytes);

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

// 1 once any ConnectServer of the process has connected (nothing clears it); the login front refuses clients while
// it is 0. Thread-safe.
SPRELL_API int GetBackendLinkFlag();
