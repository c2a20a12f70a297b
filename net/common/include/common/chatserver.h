// The chat server front: CChatSer and its network base CChatNetBase. It dials nothing: the login servers connect to
// it and register their server index (52003); a chat reply for a client goes to the login server that serves it,
// chosen by bits 16 to 19 of the client's net id. Chat packets go to the chat server program (GameRecv).
//
// Host program (see common/serverclass.h): derive from CChatSer; SetPortA, SetServerID; optionally SetAllowedPeers
// (the login servers' addresses; loopback only without a list) and SetContextCount; ServerStar; override GameRecv
// (route codes 42 and 47) and OrvelBreak. Stop with Release.
//
// Routing of SendMessageA(id, packet, size) (id is not used; the packet's netID counts):
//   missing packet or size 0   nothing, 0
//   33                         the login server of the packet's netID (UpSendPack); 0 when it has not registered
//   42, 47                     GameRecv(netID, packet, size)
//   anything else              dropped, size
//
// Incoming commands handled first: 52000 (a user's socket stored under the chat id of its third integer; dropped
// when its parameters do not fit exactly), 52003 (a login server registers: indexes 0 to 15 are kept, others refused
// with a log line because no net id could reach them); both then go on to SendMessageA like every other packet.
// A login server's socket leaves the registry and the user table when its connection is removed.
//
// Threads: the server core's workers. Not copyable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/idtable.h"
#include "common/orvel.h"
#include "common/serverclass.h"

class CChatSer;
class CPeerAllowList;

class SPRELL_API CChatNetBase : public COrvel {
    DECLARE_CLASS_RECORD(CChatNetBase)

public:
    // Registry entries a net id can reach (bits 16 to 19).
    static constexpr int kLoginServers = 16;

    CChatNetBase();
    ~CChatNetBase() override;
    CChatNetBase(const CChatNetBase&) = delete;
    CChatNetBase& operator=(const CChatNetBase&) = delete;

    // COrvel's, then both user tables sized five tables of 20000.
    unsigned long InitNetBase() override;
    // A peer not on the front's peer list is removed here, before any of its bytes is read. Otherwise COrvel's;
    // returns 0.
    unsigned long OrvelAccetp(uint32_t socket) override;
    // Cuts the bytes into packets and hands each to ProcessMsg.
    unsigned long OrvelRecv(uint32_t socket, const char* data, uint32_t length) override;
    // The front's OrvelBreak(0), then the connection is removed.
    unsigned long OrvelBreak(uint32_t socket) override;
    // Clears the socket from the registry and the user table, then closes it.
    unsigned long OrvelRemove(uint32_t socket) override;
    // Sends the packet to the login server of the net id (bits 16 to 19) with netID set to it. The bytes sent; 0 for
    // size 0 or a login server that has not registered.
    int UpSendPack(uint32_t netID, char* packet, uint32_t size);
    // Releases COrvel's state (every core thread joined). Safe to call twice.
    void Release();

    CChatNetBase* GetSelf() { return this; }
    void SetMainModel(CChatSer* front) { m_pMainModel = front; }
    int GetServrID() const { return m_ServerID; }
    void SetServerID(int id) { m_ServerID = id; }
    int GroupID() const { return m_GroupID; }
    void SetGroupID(int id) { m_GroupID = id; }
    // The socket a login server index registered (0 when none).
    uint32_t GetLoginSocket(int index) const;
    CUserIDTable* GetUserTable() { return &m_UserTable; }

protected:
    int ProcessMsg(uint32_t netID, char* packet, uint32_t size, uint32_t socket);

private:
    int m_ServerID = 0;
    int m_GroupID = 0;
    CUserIDTable m_UserTable;
    CUserIDTable m_UserTable2;  // sized like the first; nothing fills it
    std::atomic<uint32_t> m_LoginSockets[kLoginServers] = {};
    CChatSer* m_pMainModel = nullptr;
    bool m_BaseReleased = false;
};

class SPRELL_API CChatSer : public CServerClass {
    DECLARE_CLASS_RECORD(CChatSer)

public:
    CChatSer();
    ~CChatSer() override;
    CChatSer(const CChatSer&) = delete;
    CChatSer& operator=(const CChatSer&) = delete;

    // Switches Sprell's log to "Sprell_CS.log". Returns 0.
    int InitServer() override;
    // Starts the network base and the server core. Returns 1.
    int ServerStar() override;
    void ServerClose() override {}
    // The program's hook (route codes 42 and 47). Returns size.
    uint32_t GameRecv(uint32_t id, char* packet, uint32_t size) override;
    // The routing (see the top of this header).
    int32_t SendMessageA(int32_t id, char* packet, uint32_t size) override;
    // The program's hook for a broken connection (called with 0). Returns 0.
    virtual uint32_t OrvelBreak(int32_t id);

    // UpSendPack of the network base.
    int SendMessageToC(uint32_t netID, char* packet, uint32_t size);
    // Releases the network base. Safe to call twice.
    void Release();

    void SetPortA(int port);
    int Port() const { return m_Port; }
    void SetServerID(int id) { m_ServerID = id; }
    int ID() const { return m_ServerID; }
    void SetServerInterface(void* server) { m_pServerInterface = server; }
    void* GetServerInterface() const { return m_pServerInterface; }
    // The database address, at most 99 characters (the rest is cut).
    void SetDBIp(const char* address);
    const char* DBAdd() const { return m_DBAddress; }
    const char* DBName() const { return m_DBName; }

    // The login servers allowed to connect (server-list text; only the host field counts); loopback only when never
    // set or empty. Before ServerStar.
    void SetAllowedPeers(const char* serverListText);
    // The server core's context count (20 by default). Before ServerStar.
    void SetContextCount(int contexts) { m_NetBase.SetWsaOverLappedNum(contexts); }
    // The address the listener binds ("" for all local addresses). Before ServerStar.
    void SetListenAddress(const char* address) { m_NetBase.SetListenAddress(address); }

    CChatNetBase* GetChatNetBase() { return &m_NetBase; }
    const CPeerAllowList& AllowedPeers() const { return *m_pAllowed; }

private:
    int m_Port = 0;
    CChatNetBase m_NetBase;
    int m_ServerID = 0;
    void* m_pServerInterface = nullptr;
    char m_DBAddress[100] = {};
    char m_DBName[256] = {};
    std::unique_ptr<CPeerAllowList> m_pAllowed;
    bool m_LogStarted = false;
    bool m_Released = false;
};
