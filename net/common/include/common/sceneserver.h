// The scene server front: CSceneClass and its network base CSceneNetBase. It dials nothing: the login servers
// (52100: login server id) and the data server (20023: slot) connect to it and register. It answers the clients'
// scene ping itself (45101 -> 42001), hands the scene packets to the scene server program (GameRecv), sends replies
// for clients to the login server that serves them and everything else to the data server. It keeps Sprell's log
// file "sprell.log".
//
// Host program (see common/serverclass.h): derive from CSceneClass and implement ServerClose; InitSock; SetPortA,
// SetServerID, SetGroupID; optionally SetAllowedPeers (the login and data servers' addresses; loopback only without
// a list) and SetContextCount; ServerStar; override GameRecv (route codes 35, 40, 43). Stop with Release.
//
// Routing of SendMessageA(id, packet, size) by route code:
//   missing packet or size 0   nothing, -1
//   35, 40, 43                 GameRecv(id, packet, size)
//   126                        netID set to id; the login server registered with id (id >> 16) & 0xF (0 to 15);
//                              the bytes sent, 0 when none registered
//   anything else              netID set to id; the data server's next connection, when one registered; 1
// Packets that arrive over the network reach SendMessageA with id 0 (the client's net id stays in their header).
//
// The ping: a 45101 (net id, 1, stamp) is answered with 42001 carrying the same three integers, route byte 0xFC, to
// that client's login server, and only when its first parameter is the packet's own netID (which the login server has
// checked), so no one can have the answer sent to another client. 20021 and 20022 are dropped.
//
// Threads: the server core's workers. Not copyable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/idtable.h"
#include "common/linksockets.h"
#include "common/orvel.h"
#include "common/serverclass.h"

class CSceneClass;
class CPeerAllowList;

class SPRELL_API CSceneNetBase : public COrvel {
    DECLARE_CLASS_RECORD(CSceneNetBase)

public:
    static constexpr int kIDTableSize = 3001;
    // Login servers a net id can name (bits 16 to 19).
    static constexpr int kLoginServers = 16;

    CSceneNetBase();
    ~CSceneNetBase() override;
    CSceneNetBase(const CSceneNetBase&) = delete;
    CSceneNetBase& operator=(const CSceneNetBase&) = delete;

    // COrvel's, then the id table's 3001 slots.
    unsigned long InitNetBase() override;
    // A peer not on the front's peer list is removed here, before any of its bytes is read. Otherwise COrvel's;
    // returns 0.
    unsigned long OrvelAccetp(uint32_t socket) override;
    // Cuts the bytes into packets: 20023 and 52100 register, every other packet goes to ProcessMsg.
    unsigned long OrvelRecv(uint32_t socket, const char* data, uint32_t length) override;
    // Removes the connection. Returns 0.
    unsigned long OrvelBreak(uint32_t socket) override;
    // Clears the socket from the data and login sets, then closes it.
    unsigned long OrvelRemove(uint32_t socket) override;
    // Releases COrvel's state (every core thread joined). Safe to call twice.
    void Release();

    void SetOwner(CSceneClass* owner) { m_pOwner = owner; }
    CLinkSockets* GetDataSet() { return &m_DataSet; }
    // The socket a login server id registered (0 when none or out of range).
    uint32_t GetLoginSocket(int loginID) const;

protected:
    int ProcessMsg(char* packet, uint32_t size);

private:
    CIDTable m_IDTable;
    CLinkSockets m_DataSet;
    std::atomic<uint32_t> m_LoginSockets[kLoginServers] = {};
    CSceneClass* m_pOwner = nullptr;
    bool m_BaseReleased = false;
};

class SPRELL_API CSceneClass : public CServerClass {
    DECLARE_CLASS_RECORD(CSceneClass)

public:
    CSceneClass();
    ~CSceneClass() override;
    CSceneClass(const CSceneClass&) = delete;
    CSceneClass& operator=(const CSceneClass&) = delete;

    // Socket start-up; always 1 here (kept for the programs that call it).
    int InitSock();
    // Nothing to prepare. Returns 0.
    int InitServer() override;
    // Starts the network base and the server core; prints "Scene Beging...\n". Returns 1; 0 when InitServer failed.
    int ServerStar() override;
    // The program's hook (route codes 35, 40, 43). Returns 0.
    uint32_t GameRecv(uint32_t id, char* packet, uint32_t size) override;
    // The routing (see the top of this header).
    int32_t SendMessageA(int32_t id, char* packet, uint32_t size) override;
    // Prints "CScene Class Reaease ...\n" and releases the network base. Safe to call twice; a derived class calls it
    // in its own destructor (the base's would be too late for its hooks).
    void Release();

    void SetPortA(int port) { m_Port = port; }
    int Port() const { return m_Port; }
    void SetServerID(int id) { m_ServerID = id; }
    int ServerID() const { return m_ServerID; }
    void SetGroupID(int id) { m_GroupID = id; }
    int GroupID() const { return m_GroupID; }

    // The login and data servers allowed to connect (server-list text; only the host field counts); loopback only
    // when never set or empty. Before ServerStar.
    void SetAllowedPeers(const char* serverListText);
    // The server core's context count (20 by default). Before ServerStar.
    void SetContextCount(int contexts) { m_NetBase.SetWsaOverLappedNum(contexts); }
    // The address the listener binds ("" for all local addresses). Before ServerStar.
    void SetListenAddress(const char* address) { m_NetBase.SetListenAddress(address); }

    CSceneNetBase* GetSceneNetBase() { return &m_NetBase; }
    const CPeerAllowList& AllowedPeers() const { return *m_pAllowed; }

private:
    int m_Port = 0;
    int m_ServerID = 0;
    int m_GroupID = 0;
    CSceneNetBase m_NetBase;
    std::unique_ptr<CPeerAllowList> m_pAllowed;
    bool m_Released = false;
};
