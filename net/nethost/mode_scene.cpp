// nethost scene: a scene server program over CSceneClass.
//   --port N        the port (none: a free one; the ready line names it)
//   --id N          the server id
//   --peers text    the login and data servers allowed in (server-list form; none: loopback only)
// 20200 and 20201 are sent on to the data server with the client's net id, with route code 44 and 94.
// GameRecv echoes every other scene packet back to its client with route code 126 (through the client's login
// server); the login server's shutdown (52101) is only reported.
// Events: "ready port=N", "gamerecv net=X cmd=C size=S route=R" (net: the packet's own netID, as GameRecv gets 0 for
// network packets), "close".
#include "common/sceneserver.h"
#include "host_util.h"

namespace nethost {

namespace {

class CSceneHost : public CSceneClass {
public:
    ~CSceneHost() override { Release(); }
    void ServerClose() override { Emit("close"); }
    uint32_t GameRecv(uint32_t, char* packet, uint32_t size) override {
        const auto* header = reinterpret_cast<PACK_HEADER*>(packet);
        const uint32_t netID = header->NetID();
        Emit("gamerecv net=%u cmd=%u size=%u route=%u", netID, header->Command(), size, header->RouteCode());
        if (header->Command() == 52101) return 0;
        PACKET_COMMAND answer;
        memcpy(&answer, packet, size);
        switch (header->Command()) {
            case 20200: answer.m_Header.SetRoute(0x58); break;
            case 20201: answer.m_Header.SetRoute(0xBC); break;
            default: answer.m_Header.SetRoute(0xFC); break;
        }
        SendMessageA(static_cast<int32_t>(netID), reinterpret_cast<char*>(&answer), size);
        return 0;
    }
};

}  // namespace

int RunScene(const CArgs& args) {
    auto host = std::make_unique<CSceneHost>();
    host->InitSock();
    host->SetServerID(static_cast<int>(args.Number("id", 1)));
    if (args.Has("peers")) host->SetAllowedPeers(args.Text("peers").c_str());
    host->SetPortA(ServerPort(args));
    if (host->ServerStar() != 1) return 1;
    if (!EmitReadyWhenListening(host->GetSceneNetBase())) return 1;
    WaitForStop();
    host->ServerClose();
    host->Release();
    return 0;
}

}  // namespace nethost
