// The data server front: CDateServer and its network base CDataNetBase. The login servers connect to it and register
// (command 2: login server id, slot); it dials every scene server of its server list and registers there (20023),
// sends the scene servers a keep-alive (20048) once a second, and routes every other packet by its route code.
//
// Host program (see common/serverclass.h): derive from CDateServer; InitSock; ParseSceneString per scene server;
// SetPortA; optionally SetAllowedPeers (the login servers' addresses; loopback only without a list) and
// SetContextCount; ServerStar; CreateSSLiving; override GameRecv (route codes 41, 44, 94). Stop with Release.
//
// Routing of SendMessageA(id, packet, size) by route code:
//   missing packet or size 0   nothing, 0
//   35                         SendDatetoScene(the packet's target)
//   41, 44, 94                 GameRecv(id, packet, size)
//   43                         SendDatetoScene(id)
//   64, 126                    the login server of net id `id` (bits 16 to 19), the packet's netID set to id
//   anything else              dropped, -1
// Scene index i (not negative) means scene number (i mod scene entries) + 1; a negative index means every scene.
//
// Login server ids 0 to 15 register (a net id carries four bits of it); others are refused with a log line. A login
// server's socket leaves its set when its connection is removed, so a later connection given the same handle never
// receives its replies.
//
// Threads: the server core's workers and the link manager's receive thread route packets (SendMessageA and GameRecv
// may run on two threads at once); SSLiving runs on its own thread. Not copyable.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/conserver.h"
#include "common/idtable.h"
#include "common/linksockets.h"
#include "common/orvel.h"
#include "common/serverclass.h"
#include "common/serverlist.h"

class CDateServer;
class CPeerAllowList;

class SPRELL_API CDataNetBase : public COrvel {
    DECLARE_CLASS_RECORD(CDataNetBase)

public:
    // Login link sets that a net id can reach (bits 16 to 19).
    static constexpr int kLoginSets = 16;

    CDataNetBase();
    ~CDataNetBase() override;
    CDataNetBase(const CDataNetBase&) = delete;
    CDataNetBase& operator=(const CDataNetBase&) = delete;

    // A peer not on the front's peer list is removed here, before any of its bytes is read.
    unsigned long OrvelAccetp(uint32_t socket) override;
    // Cuts the bytes into packets: 2 registers a login server, 0 is dropped, every other packet goes to the owner's
    // SendMessageA(netID, packet, packSize).
    unsigned long OrvelRecv(uint32_t socket, const char* data, uint32_t length) override;
    // Removes the connection.
    unsigned long OrvelBreak(uint32_t socket) override;
    // Clears the socket from the login sets, then closes it.
    unsigned long OrvelRemove(uint32_t socket) override;
    // Prints "~CDataNetBase \n" and releases COrvel's state (every core thread joined). Safe to call twice.
    void Release();

    void SetOwner(CDateServer* owner) { m_pOwner = owner; }
    // The login set of a login server id (nullptr outside 0 to 15).
    CLinkSockets* GetLoginSet(int loginID);
    // Packets received since the last ResetPackCount.
    int GetRecvCount() const { return m_RecvCount.load(); }
    void ResetRecvCount() { m_RecvCount = 0; }
    int GetPacketListCount() const { return PacketListCount(); }

private:
    void Register(uint32_t socket, const PACK_HEADER* packet);

    std::atomic<int> m_RecvCount{0};
    CLinkSockets m_LoginSets[kLoginSets];
    CDateServer* m_pOwner = nullptr;
    bool m_BaseReleased = false;
};

class SPRELL_API CDateServer : public CServerClass {
    DECLARE_CLASS_RECORD(CDateServer)

public:
    static constexpr int kSceneTableSize = 500;

    CDateServer();
    ~CDateServer() override;
    CDateServer(const CDateServer&) = delete;
    CDateServer& operator=(const CDateServer&) = delete;

    // Socket start-up; always 1 here (kept for the programs that call it).
    int InitSock();
    // Tells the server core library this is a data server and switches Sprell's log to "Sprell_dataserver.log".
    // Returns 0.
    int InitServer() override;
    // Dials the scene servers (registering with each), starts the links, the network base and the server core.
    // Returns 1; 0 when InitServer failed.
    int ServerStar() override;
    void ServerClose() override {}
    // The program's hook (route codes 41, 44, 94). Returns size.
    uint32_t GameRecv(uint32_t id, char* packet, uint32_t size) override;
    // The routing (see the top of this header).
    int32_t SendMessageA(int32_t id, char* packet, uint32_t size) override;

    // Appends one scene server to the server list (its number is its place in the list, from 1).
    void ParseSceneString(int32_t id, const char* host, int32_t port, const char* text);
    // Both send the packet to the login server of the net id (bits 16 to 19) with netID set to it. Returns the bytes
    // sent; 0 for a negative net id, a missing packet or a login server that has not registered.
    uint32_t SendDateToLogin(int32_t netID, char* packet, uint32_t size);
    uint32_t SendDateToClient(int32_t netID, char* packet, uint32_t size);
    // index < 0: every scene (SendDateToAllScene); else scene number (index mod entries) + 1. Returns the size, 0
    // when there is no such scene.
    uint32_t SendDatetoScene(int32_t index, char* packet, uint32_t size);
    // Sends to every scene server, in list order. Returns size.
    uint32_t SendDateToAllScene(char* packet, uint32_t size);

    // Starts the keep-alive thread (20048 to the scene servers every 1000 ms while started); prints "Error:create
    // accept thread!\n" when it cannot be made. A second call does nothing.
    void CreateSSLiving();
    // Stops the keep-alive (joined), closes the links, releases the network base and frees the server list. Safe to
    // call twice.
    void Release();

    void ReportMemory();
    int GetPackListCount() const { return m_NetBase.GetPackListCounts(); }
    int GetPacketCounts() const { return m_NetBase.GetPacketListCount(); }
    void ResetPackCount();
    int GetPacketsToSS() const { return m_PacketCount.load(); }
    void SetPortA(int port);
    int Port() const { return m_Port; }
    void SetServerInterface(void* server) { m_pServerInterface = server; }
    void* GetServerInterface() const { return m_pServerInterface; }

    // The login servers allowed to connect (server-list text; only the host field counts); loopback only when never
    // set or empty. Before ServerStar.
    void SetAllowedPeers(const char* serverListText);
    // The server core's context count (20 by default), the most connections it holds at once. Before ServerStar.
    void SetContextCount(int contexts) { m_NetBase.SetWsaOverLappedNum(contexts); }
    // The address the listener binds ("" for all local addresses). Before ServerStar.
    void SetListenAddress(const char* address) { m_NetBase.SetListenAddress(address); }

    CDataNetBase* GetDataNetBase() { return &m_NetBase; }
    CConServer* GetLinkManager() { return &m_Client; }
    // The link set of scene number (from 1), nullptr when none.
    CLinkSockets* GetSceneSet(int number);
    int GetSceneCount() const { return m_ServerList.Count(); }
    const CPeerAllowList& AllowedPeers() const { return *m_pAllowed; }

protected:
    // Dials every scene server of the list, numbering them from 1. Returns 0.
    virtual int ConnectServer();

private:
    static void SSLiving(CDateServer* self);
    void KeepAlivePass();

    std::atomic<int> m_LivingRunning{1};
    std::atomic<int> m_PacketCount{0};
    int m_Port = 0;
    std::atomic<int> m_LivingReady{0};
    void* m_pServerInterface = nullptr;
    CDataNetBase m_NetBase;
    CIDTable m_SceneTable;
    CConServer m_Client;
    CServerList m_ServerList;
    std::vector<std::unique_ptr<CLinkSockets>> m_SceneSets;
    std::unique_ptr<CPeerAllowList> m_pAllowed;
    std::thread m_Living;
    std::mutex m_LivingMutex;
    std::condition_variable m_LivingWake;
    bool m_LogStarted = false;
    bool m_Released = false;
};
