// COrvel: the packet layer between the server core's byte streams and the server fronts. Every accepted socket gets a
// receive buffer; each read is appended to it, whole packets are cut out of it (the framing rule of
// common/packetstream.h) and copied into pooled packet records queued on the packet list in arrival order.
//
// The network bases of the fronts derive from COrvel. Their OrvelRecv first calls COrvel::OrvelRecv and then takes
// every record off the packet list (TakePacket), handles it and returns it with g_FreePacket. The packet list has no
// lock of its own: it relies on the core delivering a server object's reads one at a time, so it is touched only from
// OrvelRecv.
//
// Framing errors drop what the socket had buffered and print "Error:packsize %d \n", also appended to "Packet.txt" in
// the current folder; at most one such message a second per server, the ones held back counted in the log once a
// minute. The connection stays open; its next bytes start a new stream.
//
// Receive buffers: 3000 made by InitNetBase with 1024 bytes of room each (one per context when the server has more
// contexts), so accepting allocates nothing; at most that many sockets hold one at a time (bytes of a socket accepted
// without one are ignored). A buffer goes back to the free
// list when its socket is removed, never while a read of that socket may still be using it.
//
// Copying is not possible.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "base/mainserver.h"
#include "common/packet.h"
#include "common/sprell_api.h"
#include "platform/sync.h"

class CUtlBuffer;
class CRateLimit;

class SPRELL_API COrvel : public CMainServer {
    DECLARE_CLASS_RECORD(COrvel)

public:
    static constexpr uint32_t kBufferTableSize = 65535;  // sockets 0 to 65534
    static constexpr int kRecvBuffers = 3000;

    COrvel();
    // Releases the object when the host did not.
    ~COrvel() override;
    COrvel(const COrvel&) = delete;
    COrvel& operator=(const COrvel&) = delete;

    // CMainServer::InitNetBase, then the receive buffers (3000, or one per context when there are more). Returns the
    // base's result.
    unsigned long InitNetBase() override;
    // Gives the socket a free receive buffer (a socket that has one keeps it: "有重复的socket socket %d buffer %d" in
    // the log), then CMainServer::OrvelAccetp.
    unsigned long OrvelAccetp(uint32_t socket) override;
    // Reassembly into the packet list, then CMainServer::OrvelRecv (returns length).
    unsigned long OrvelRecv(uint32_t socket, const char* data, uint32_t length) override;
    unsigned long OrvelSend(uint32_t socket, const char* data, uint32_t length) override;
    unsigned long OrvelBreak(uint32_t socket) override;
    // Takes the socket's buffer back (rewound), then CMainServer::OrvelRemove.
    unsigned long OrvelRemove(uint32_t socket) override;

    // Prints "Release m_PackList..\n", stops the server core (CMainServer::Release: every thread joined), then returns
    // every queued record and every receive buffer of this object to the pools. Safe to call twice.
    void Release();

protected:
    // The next queued packet record (the caller returns it with g_FreePacket), nullptr when the list is empty. Only
    // from OrvelRecv.
    PACKET_COMMAND* TakePacket();
    int PacketListCount() const { return static_cast<int>(m_PackList.size()); }

    void InitRecvBufferList();
    // The first free receive buffer (nullptr when none is left).
    CUtlBuffer* GetFreeList();
    // Appends a buffer to the free list; nothing for nullptr.
    void SetList(CUtlBuffer* buffer);
    // Attaches buffer to socket unless the socket is out of range, the buffer null or the entry taken (logged).
    void SetBuffer(uint32_t socket, CUtlBuffer* buffer);
    void ClearBuffer(uint32_t socket);
    // The socket's buffer; nullptr out of range or without one.
    CUtlBuffer* GetBuffer(uint32_t socket) const;

    void InitMapLock() {}
    void ShutdownMapLock() {}
    void LockMap() { m_MapLock.lock(); }
    void UnlockMap() { m_MapLock.unlock(); }
    void InitListLock() {}
    void ShutdownListLock() {}
    void LockList() { m_ListLock.lock(); }
    void UnlockList() { m_ListLock.unlock(); }

    std::deque<PACKET_COMMAND*> m_PackList;

private:
    void FramingError(int size);
    // SetBuffer's work: true when the buffer was attached.
    bool Attach(uint32_t socket, CUtlBuffer* buffer);
    // Moves the buffers of removed sockets to the free list; the caller holds the read lock, so no read uses them.
    void RecycleRetired();

    plat::CriticalSection m_MapLock;
    plat::CriticalSection m_ListLock;
    std::vector<CUtlBuffer*> m_AllBuffers;      // every buffer this object made, under the list lock
    std::vector<CUtlBuffer*> m_FreeBuffers;     // under the list lock
    std::vector<CUtlBuffer*> m_RetiredBuffers;  // under the list lock: detached, perhaps still read
    std::unique_ptr<std::atomic<CUtlBuffer*>[]> m_pBuffers;
    std::unique_ptr<CRateLimit> m_pFramingLog;
    bool m_Released = false;
};
