// CHobrin: the game's connection to the login server.
//
// One TCP connection with a receive thread, which cuts the byte stream into packets and hands each to OnMsg, and a
// send thread, which drains a queue of packet copies. The connection answers a few commands by itself before the game
// sees them: the net-id grant (5000), the server tick (5004), the version answer (5005), the kick (25046) and the
// three round-trip answers (5100, 42001, 29001). The game derives its own class, overrides the hooks and calls:
//     CHobrin::InitWSock(); client.InitClient(); client.SetVersion("1.0"); client.ClientConnect("10.0.0.1", 7000);
//     client.SendMsg(packet, size); ... client.DisConnect(); client.Release(); CHobrin::UninitWSock();
// and may run SendPing on a thread of its own for the round-trip figures.
//
// Threads: the hooks run on the receive thread, except OrvelConnect (the caller of ClientConnect) and OrvelBreak after
// a failed send (the send thread). A hook may call DisConnect, SendMsg, ClientConnect and Release. Release (and the
// destructor) waits for the receive, send and ping threads to end; the derived class calls Release in its own
// destructor, so that no hook runs on a half-destroyed object (after DisConnect alone the receive thread still calls
// OnClose). SendMsg, DisConnect and the accessors are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/hobrin_api.h"
#include "common/idtable.h"
#include "common/packet.h"
#include "engine/utlbuffer.h"
#include "engine/utllinkedlist.h"
#include "engine/utlmap.h"
#include "platform/sync.h"

namespace hobrin {
class CClientSocket;
}

class HOBRIN_API CHobrin {
public:
    // Network start-up and clean-up of the process; nothing to do on Linux.
    static void InitWSock();
    static void UninitWSock();

    CHobrin();
    virtual ~CHobrin();
    // Copies would share the socket, the threads and the queue.
    CHobrin(const CHobrin&) = delete;
    CHobrin& operator=(const CHobrin&) = delete;

    // ---- The hooks: empty here; the game overrides them.

    // A received packet that the connection did not consume itself. packet is a 2072-byte copy that lives for the
    // call; size is its packSize.
    virtual void OnMsg(char* packet, int size);
    // The connection failed: a failed wait or receive, a failed send (unless the quiet flag is 1), the peer closing
    // the connection, or the kick (25046).
    virtual void OrvelBreak();
    // ClientConnect succeeded (on the caller's thread).
    virtual void OrvelConnect();
    // Never called by the library.
    virtual void OrvelQos(const char* text, int32_t a, int32_t b);
    // The login server granted net id 0 (it is full); the connection is closed after the hook.
    virtual void ConnectMax();
    // The login server refused the version (5005 carried 0); the connection is closed after the hook.
    virtual void VersionError();
    // The login server granted net id 1 (its own links are down); the connection is closed after the hook.
    virtual void SystemSever();
    // The receive thread ends (not after a failed wait).
    virtual void OnClose();

    // ---- Set-up and connection.

    // Takes the process's send event "SendEvent", makes room for 8192 bytes in the receive stream, gives both id
    // tables 3001 slots and fills the local address (empty when the host name cannot be resolved).
    void InitClient();
    // Connects to address (dotted IPv4 text) and port (host order) with a blocking connect, starts the receive and
    // send threads, sends the version (15004), calls OrvelConnect and returns 1. 0 when the socket, the connect or a
    // thread fails. A previous connection of this object is closed first.
    int ClientConnect(const char* address, uint32_t port);
    // Clears the connected and receiving flags, closes the socket (the peer sees a reset), wakes both threads (they
    // end within a few milliseconds, the receive thread with OnClose) and frees every queued packet. Does not wait for
    // the threads, so a hook may call it. The net id and the tick figures survive it.
    void DisConnect();
    // DisConnect, then waits for the receive, send and ping threads (a thread calling Release is not waited for: it
    // finishes by itself), frees the queued packets, the id tables' arrays and the receive stream. The object is not
    // used for connections afterwards. Idempotent.
    void Release();

    // ---- Sending.

    // Queues a copy of the packet (size bytes, size == its packSize, at most 2072) for the send thread, after writing
    // the scene index into the caller's packet's target and the net id into its netID. Returns size. Returns 1 and
    // queues nothing when not connected or size <= 0; returns 0 (logged) when size is below 24, above 2072 or differs
    // from the header's packSize. Thread-safe.
    int SendMsg(void* packet, int size);
    // Sends 15004 with the version text.
    void SendConnectMsg();

    // The thread procedures, each with the client as argument. SendPing is started by the game on a thread of its own:
    // every 1000 ms, while the ping flag is set and the net id is above 0, it sends 15100, 45101 and 34000 with (net
    // id, 1, one timeGetTime stamp); it returns 0 once Release has begun (Release waits for it).
    static uint32_t SendPing(void* client);
    static uint32_t SendThread(void* client);
    static uint32_t recvThread(void* client);

    // ---- Accessors. The round-trip figures are milliseconds, 0 until the first answer.
    int IsConnect() const { return m_bConnected.load() ? 1 : 0; }
    int32_t GetNetID() const { return m_NetID.load(); }
    void SetSceneIndex(int32_t index) { m_SceneIndex.store(index); }
    void SetSceneID(int32_t id) { m_SceneID = id; }
    void SetPingFlag(int flag) { m_PingFlag.store(flag); }
    void SetQuietFlag(int flag) { m_QuietFlag.store(flag); }
    const char* GetVersion() const { return m_Version; }
    // Copies at most 19 characters of version (nullptr counts as "").
    void SetVersion(const char* version);
    const char* GetLocalIp() const { return m_LocalIp; }
    int32_t UID() const { return m_UID; }
    void SetUID(int32_t uid) { m_UID = uid; }
    void SetIndex(int32_t index) { m_Index = m_IndexCopy = index; }
    void SetUIIndex(int32_t index) { m_UIIndex = m_UIIndexCopy = index; }
    uint32_t time_out() const { return m_TimeOut.load(); }
    uint32_t scene_time() const { return m_SceneTime.load(); }
    uint32_t data_time() const { return m_DataTime.load(); }

    // The process-wide receive statistics: every whole packet cut from any client's stream counts once in the times
    // and with its packSize in the size (both wrap at 2^32).
    static uint32_t GetNetMsgTimes() { return m_times.load(); }
    uint32_t GetNetMsgSize() const { return m_size.load(); }
    void ResetNetMsgStatistic() {
        m_times.store(0);
        m_size.store(0);
    }

protected:
    // Appends received bytes to the receive stream and hands every whole packet to DisPackGameHead. A packSize below
    // 24 or above 2072 discards the whole stream (logged).
    void DisPackSendHead(const char* bytes, int count);
    // The connection's own commands, then OnMsg.
    void DisPackGameHead(char* packet, int size);
    // Unlinks the oldest queued packet and returns it (nullptr when the queue is empty); the caller frees it with
    // free().
    PACKET_COMMAND* GetSendHeadMsg();
    void LockSend() { m_SendLock.lock(); }
    void UnlockSend() { m_SendLock.unlock(); }
    void MapLock() { m_MapLock.lock(); }
    void MapUnlock() { m_MapLock.unlock(); }

    // Packet-type statistics for the game: SetPackType counts one packet of type; OutPutPackType writes
    // "PackType.txt" in the current folder anew, one line "type : %d\t\t%d\n" per type in ascending order.
    void SetPackType(int32_t type);
    void OutPutPackType();

    static std::atomic<uint32_t> m_times;
    static std::atomic<uint32_t> m_size;

private:
    void RecvLoop(const std::shared_ptr<hobrin::CClientSocket>& socket);
    void SendLoop(const std::shared_ptr<hobrin::CClientSocket>& socket);
    void PingLoop();
    void FreeQueue();
    void JoinThreads();
    void WaitForPingThreads();
    std::shared_ptr<hobrin::CClientSocket> CurrentSocket();

    std::atomic<bool> m_bConnected{false};
    int32_t m_UIIndex = 0;
    int32_t m_Index = 0;
    std::atomic<bool> m_bReceiving{false};
    std::atomic<int32_t> m_SceneIndex{-1};
    std::atomic<int32_t> m_NetID{0};
    int32_t m_IndexCopy = 0;
    int32_t m_UIIndexCopy = 0;
    int32_t m_SceneID = 0;
    char m_Version[20] = {};
    std::atomic<uint32_t> m_TimeOut{0};
    std::atomic<uint32_t> m_SceneTime{0};
    std::atomic<uint32_t> m_DataTime{0};
    std::atomic<int> m_PingFlag{0};
    std::atomic<int> m_QuietFlag{0};
    int32_t m_UID = 0;
    char m_LocalIp[20] = {};
    CIDTable m_IDTables[2];  // sized by InitClient; the connection puts nothing into them
    CUtlBuffer m_RecvStream;

    plat::CriticalSection m_SendLock;
    CUtlLinkedList<PACKET_COMMAND*, int> m_SendQueue;
    plat::CriticalSection m_MapLock;
    CUtlMap<int32_t, int32_t, int> m_PackTypes;

    // The connection's socket and threads. m_ThreadLock guards the socket pointer and the thread objects.
    std::mutex m_ThreadLock;
    std::shared_ptr<hobrin::CClientSocket> m_pSocket;
    std::thread m_RecvThread;
    std::thread m_SendThread;
    std::vector<std::thread> m_Finished;  // threads of earlier connections, joined later
    std::atomic<bool> m_bReleased{false};
    std::atomic<int> m_PingThreads{0};
    plat::CEvent m_ReleaseEvent{true, false};
};

extern "C" {
// The drift of the login server's tick: tick - previous tick - 1000 ms at the latest 5004 (0 until two ticks were
// seen). Process-wide.
HOBRIN_API int32_t GetTime1();
}
