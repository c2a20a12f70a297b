// The login server front: CCloginSer and its network base CLoginNetBase. Game clients connect to the login server
// only; every connection gets a net id ((server id << 16) | 0x100000 | user index), a server tick (5004) every
// 5000 ms, and each packet it sends is routed by its route code: to a client, to the login server program
// (GameRecv), or over the outgoing links to the data server, the chat server or a scene server.
//
// Host program (see common/serverclass.h): derive from CCloginSer; set the server id (0 to 15), the data and chat
// addresses and ports, the scene server list (ParmseString), the version text and the listening port; call
// ServerStar; override GameRecv (route codes 37 and 45) and OrvelBreak(net id), which must call SockClose(net id):
// the front never removes a broken client by itself. Stop with ShutDownServers (optional) and Release.
//
// Capacity: 2000 connection contexts by default (SetContextCount before ServerStar), one of them the listener's, so
// 1999 clients at once; every further client is answered 5000 with 0 (no room) and closed. A client that connects
// and sends nothing holds a context for at most about 11 s.
//
// Routing of SendMessageA(id, packet, size) by route code:
//   33, 36, 64, 126  the client of net id `id` (size; 0 after a failed send, with "Error:Send Error!\n")
//   35               scene server number (target mod scene links) + 1 (dropped without scene links; -1 when there
//                    is no such scene)
//   37, 45           GameRecv(id, packet, size)
//   41, 44           the data server (0 without a data link)
//   42, 47           the chat server, the packet's netID set to id (0 without a chat link)
//   anything else    dropped (size)
// A client's packet reaches SendMessageA only when its netID is the connection's own net id and its command is not
// one of the server-control and registration commands (2, 6, 20023, 20048, 52000, 52002, 52003, 52100, 52101 by
// default; SetClientBlockedCommands); the program's own SendMessageA calls are not filtered.
//
// Threads: the server core's workers, the accept thread, the keep-alive thread and the link manager's receive thread
// all route packets, so SendMessageA and GameRecv may run on two threads at once. Not copyable.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/conserver.h"
#include "common/idtable.h"
#include "common/linksockets.h"
#include "common/orvel.h"
#include "common/serverclass.h"
#include "common/serverlist.h"
#include "platform/sync.h"

class CCloginSer;

class SPRELL_API CLoginNetBase : public COrvel {
    DECLARE_CLASS_RECORD(CLoginNetBase)

public:
    static constexpr int kUserSlots = 20000;

    CLoginNetBase();
    ~CLoginNetBase() override;
    CLoginNetBase(const CLoginNetBase&) = delete;
    CLoginNetBase& operator=(const CLoginNetBase&) = delete;

    // Receive area 1024 bytes, the contexts (2000 unless SetContextCount said otherwise), COrvel's buffers, the
    // "AcceptEvent", the id table of 20000 slots and the accept and keep-alive threads ("Error:create accept
    // thread!\n", "Error:Create Live thread!\n"). While every context is in use, a further client gets 5000 with 0
    // (no room) and is closed at once.
    unsigned long InitNetBase() override;
    // Attaches the socket's receive buffer and queues the socket for a net id.
    unsigned long OrvelAccetp(uint32_t socket) override;
    // Cuts the bytes into packets and routes each through the owner's SendMessageA when it carries the connection's
    // own net id (and an allowed command); drops the others.
    unsigned long OrvelRecv(uint32_t socket, const char* data, uint32_t length) override;
    // A registered connection: the owner's OrvelBreak(net id). One still waiting for its net id is removed.
    unsigned long OrvelBreak(uint32_t socket) override;
    // Frees the connection's user index and its tick, then closes it.
    unsigned long OrvelRemove(uint32_t socket) override;
    // Sends the busy answer (5000 with 1) to socket. Returns OrvelSend's result.
    virtual unsigned long SendSystemBusy(uint32_t socket);
    // Removes the connection of the net id's user index; "重复删除ID %d" in the log when there is none.
    virtual void CloseNetID(uint32_t netID);

    // Stops the accept and keep-alive threads (joined), then COrvel::Release. Safe to call twice.
    void Release();

    void SetOwner(CCloginSer* owner) { m_pOwner = owner; }
    void SetServerID(int id) { m_ServerID = id; }
    int GetServerID() const { return m_ServerID; }
    // The socket of the net id's user index (0 when none).
    uint32_t SocketOfNetID(uint32_t netID) const;
    // The net id of a registered socket, or 0.
    uint32_t NetIDOfSocket(uint32_t socket);
    // Registered connections.
    int GetNetCounts();
    // Replaces the commands clients may not send.
    void SetClientBlockedCommands(const int* commands, int count);
    // Remakes the id table with this size (20000 from construction; call before ServerStar). Ids run from 1 to
    // size - 1.
    void SetUserTableSize(int slots);
    // The connection contexts InitNetBase makes (2000 by default; before ServerStar). One serves the listener, the
    // rest hold clients, so the front holds contexts - 1 clients at once.
    void SetContextCount(int contexts) { m_Contexts = contexts; }

private:
    void AcceptThread();
    void LivingFun();
    void Register(uint32_t socket);
    bool IsBlocked(uint16_t command) const;

    int m_ServerID = -1;
    int m_Contexts = 2000;
    CCloginSer* m_pOwner = nullptr;
    CIDTable m_IDTable;
    plat::CriticalSection m_UserMapLock;
    std::unordered_map<uint32_t, uint32_t> m_UserSockMap;  // socket -> user index
    std::set<uint32_t> m_WarnedSockets;                     // blocked commands logged once per connection
    plat::CriticalSection m_AcceptListLock;
    std::deque<uint32_t> m_AcceptList;
    uint32_t m_InHand = 0;        // under the accept lock: the socket the accept thread took and has not yet handled
    bool m_InHandBroken = false;  // a break found it there
    plat::CriticalSection m_LivingLock;
    std::vector<uint32_t> m_LivingSockList;
    plat::CEvent m_AcceptEvent{true, true};  // "AcceptEvent"
    plat::CEvent m_StopEvent{true, false};
    std::atomic<int> m_Running{1};
    std::thread m_AcceptThread, m_LivingThread;
    // The commands clients may not send, one bit each: read without a lock on every packet, replaced word by word
    // under the mutex (a command in both the old and the new set stays blocked throughout).
    std::mutex m_BlockedMutex;
    std::atomic<uint64_t> m_Blocked[65536 / 64] = {};
    bool m_BaseReleased = false;
};

class SPRELL_API CCloginSer : public CServerClass {
    DECLARE_CLASS_RECORD(CCloginSer)

public:
    static constexpr int kSceneTableSize = 500;

    CCloginSer();
    ~CCloginSer() override;
    CCloginSer(const CCloginSer&) = delete;
    CCloginSer& operator=(const CCloginSer&) = delete;

    // Switches Sprell's log to "Sprell_loginserver.log" and sizes the scene table. Returns 0.
    int InitServer() override;
    // Dials the data, chat and scene servers (registering with each), starts the links, the network base and the
    // server core. Returns 1; 0 when InitServer failed or the server id lies outside 0 to 15. A failed link does not
    // stop the start.
    int ServerStar() override;
    void ServerClose() override {}
    // The program's hook (route codes 37 and 45). Returns size.
    uint32_t GameRecv(uint32_t id, char* packet, uint32_t size) override;
    // The routing (see the top of this header).
    int32_t SendMessageA(int32_t id, char* packet, uint32_t size) override;
    // The program's hook for a broken client connection (its net id). Returns 0.
    virtual uint32_t OrvelBreak(int32_t breakID);

    int SendDataToClient(uint32_t netID, char* packet, uint32_t size);
    int SendDataToDataSer(int32_t id, char* packet, uint32_t size);
    int SendDataToChatSer(int32_t id, char* packet, uint32_t size);
    // id: the scene number (from 1).
    int SendDataToSceneSer(int32_t id, char* packet, uint32_t size);

    // Data (6), scene (52101, 201 times round robin) and chat (52002) shutdown, then 2000 ms of sleep.
    void ShutDownServers();

    // 1 when the stored version is empty or equal to text (exact); 0 otherwise and for nullptr.
    int VerisonCheck(const char* text) const;
    void SetVerison(const char* text);
    // The peer address of the net id's connection, "" when none.
    const char* GetPlayerIP(uint32_t netID);
    // Removes the connection of the net id (CloseNetID).
    void SockClose(uint32_t netID);
    // Appends the entries of a server list text, or one entry, to the scene server list.
    void ParmseString(const char* text);
    void ParmseString(int32_t id, const char* host, int32_t port, const char* text);
    // Closes the links, releases the network base, frees the scene list and the link sets, stops Sprell's log.
    void Release();
    CLoginNetBase* GetLoginNetBase() { return &m_NetBase; }

    void SetPortA(int port) { m_NetBase.SetServerPort(static_cast<uint16_t>(port)); }
    // The connection contexts (2000 by default; before ServerStar): the front holds contexts - 1 clients at once
    // and answers every further one with 5000 with 0 (no room) and a close.
    void SetContextCount(int contexts) { m_NetBase.SetContextCount(contexts); }
    void SetConnectMax(int value) { m_NetBase.SetConnectMax(static_cast<unsigned>(value)); }
    void SetID(int id) { m_ServerID = id; }
    int ServerID() const { return m_ServerID; }
    void SetZoneID(int id) { m_ZoneID = id; }
    int ZoneID() const { return m_ZoneID; }
    void SetDataServerID(int id) { m_DataServerID = id; }
    int DataServerID() const { return m_DataServerID; }
    void SetChatIp(const char* ip);
    const char* ChatIP() const { return m_ChatIP; }
    void SetDataIp(const char* ip);
    const char* DataIP() const { return m_DataIP; }
    void SetChatPort(int port) { m_ChatPort = port; }
    int ChatPort() const { return m_ChatPort; }
    void SetDataPort(int port) { m_DataPort = port; }
    int DataPort() const { return m_DataPort; }
    void SetAccountName(const char* name);
    const char* AccountName() const { return m_AccountName; }
    void SetClientBlockedCommands(const int* commands, int count) { m_NetBase.SetClientBlockedCommands(commands, count); }

    // Statistics.
    int GetNetCounts() { return m_NetBase.GetNetCounts(); }
    int PacketCounts() const { return m_Client.PacketCounts(); }
    int SendPacketCounts() const { return m_Client.SendPacketCounts(); }
    int GetPackCounts() const { return m_NetBase.GetPackListCounts(); }
    int GetLiveThreadNum() const { return static_cast<int>(m_NetBase.LivingThreadNum()); }
    int GetNetStream() { return m_NetBase.BytesTimes(); }
    int GetFreeListCount() { return m_NetBase.GetFreeListCount(); }
    int GetContextListCount() { return m_NetBase.GetContextListCount(); }
    int GetAcceptListCount() { return m_NetBase.GetAcceptListCount(); }
    int GetThreadThread() const { return m_NetBase.GetAcceptThread(); }
    void ReportPyrnMem() { m_NetBase.ReportMemory(); }
    int GetCurPool() const;
    int GetWorkPool() const;
    int GetTaskNum() const;
    int GetPool() const { return 0; }

protected:
    void ShutDownDataServer();
    void ShutDownSceneServer();
    void ShutDownChatServer();
    int ConnectData();
    int ConnectChat();
    int ConnectScene();

private:
    // Dials one target, stores the socket in the set's slot 0 and sends and saves its registration. The socket or 0.
    int Dial(const char* host, int port, CLinkSockets* set, uint16_t command, uint8_t route, bool withByte);

    std::atomic<int> m_ChatFlag{0}, m_SceneFlag{0}, m_DataFlag{0};
    int m_ServerID = -1, m_ZoneID = 0, m_DataServerID = 0;
    char m_Version[20] = {};
    int m_ChatPort = 0, m_DataPort = 0;
    char m_ChatIP[50] = {}, m_DataIP[50] = {};
    char m_AccountName[256] = {};
    CConServer m_Client;
    CVectorTable m_SceneTable;
    CServerList m_SceneList;
    CLoginNetBase m_NetBase;
    std::unique_ptr<CLinkSockets> m_pDataSet, m_pChatSet;
    std::vector<std::unique_ptr<CLinkSockets>> m_SceneSets;
    bool m_LogStarted = false;
    bool m_Released = false;
};
