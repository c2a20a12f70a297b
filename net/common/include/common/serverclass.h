// CServerClass: the abstract base of the four server fronts (login, data, chat, scene). A game server program hosts
// one front; this header also states what the libraries require of such a host program.
//
// What a server program does with its front:
//   1. Construct the front (CCloginSer, CDateServer, CChatSer or CSceneClass) or a class derived from it.
//   2. Set its ports, server ids, addresses, version text and server lists through the front's setters and
//      server-list parsers.
//   3. Call ServerStar; the data server program then calls CreateSSLiving.
//   4. Receive: override GameRecv(id, packet, size). The front calls it for the route codes that belong to the program,
//      on a completion worker or a link's receive thread, never on the host's own thread. The packet lives only
//      during the call.
//   5. Send: call SendMessageA(id, packet, size) with a framed packet (a 24-byte header whose packSize is size, see
//      common/packet.h); the route code in the header chooses the way.
//   6. Override OrvelBreak, which the login and chat fronts call when a connection breaks. A login host must call
//      SockClose(net id) there: the login front never removes a broken client by itself.
//   7. The scene server program implements ServerClose, which CSceneClass leaves abstract.
//   8. Stop with the front's shutdown operations and Release.
// The hooks run on the libraries' threads, and two of them may run at the same time; a host that shares state between
// a hook and its own threads locks it itself.
//
// What the game does with its client (CHobrin): derive from it; InitWSock once, then InitClient, SetVersion and
// ClientConnect; send with SendMsg; receive in OnMsg; react to OrvelConnect, OrvelBreak, ConnectMax, VersionError,
// SystemSever and OnClose; run SendPing on a thread of its own for round-trip times.
#pragma once

#include <cstdint>

#include "common/sprell_api.h"
#include "engine/baseobj.h"

class SPRELL_API CServerClass : public IBaseObj {
    DECLARE_CLASS_RECORD(CServerClass)

public:
    CServerClass() = default;
    ~CServerClass() override;

    // Prepares the front (log file, tables). 1 on success.
    virtual int InitServer() = 0;
    // Starts the front: its links, its network base and the server core. 1 on success, 0 on failure.
    virtual int ServerStar() = 0;
    virtual void ServerClose() = 0;
    // The hook for packets addressed to the server program itself; id is the packet's netID (or 0 where the front
    // says so). The library's fronts return size (the scene front 0); hosts override it.
    virtual uint32_t GameRecv(uint32_t id, char* packet, uint32_t size) = 0;
    // The front's routing: sends packet (size bytes, framed) where its route code says. id is the netID the caller
    // took from the packet. The front may rewrite header fields (netID) in place. Thread-safe.
    virtual int32_t SendMessageA(int32_t id, char* packet, uint32_t size) = 0;
};
