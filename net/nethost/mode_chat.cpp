// nethost chat: a chat server program over CChatSer.
//   --port N       the port (none: a free one; the ready line names it)
//   --id N         the server id
//   --peers text   the login servers allowed in (server-list form; none: loopback only)
// GameRecv echoes every chat packet back to its client with route code 33; the registrations (52000 to 52003) are only
// reported. OrvelBreak reports the break.
// Events: "ready port=N", "gamerecv net=X cmd=C size=S route=R", "break".
#include "common/chatserver.h"
#include "host_util.h"

namespace nethost {

namespace {

class CChatHost : public CChatSer {
public:
    ~CChatHost() override { Release(); }
    uint32_t GameRecv(uint32_t id, char* packet, uint32_t size) override {
        const auto* header = reinterpret_cast<PACK_HEADER*>(packet);
        Emit("gamerecv net=%u cmd=%u size=%u route=%u", id, header->Command(), size, header->RouteCode());
        if (header->Command() >= 52000 && header->Command() <= 52003) return size;
        PACKET_COMMAND answer;
        memcpy(&answer, packet, size);
        answer.m_Header.SetRoute(0x42);
        SendMessageA(static_cast<int32_t>(id), reinterpret_cast<char*>(&answer), size);
        return size;
    }
    uint32_t OrvelBreak(int32_t) override {
        Emit("break");
        return 0;
    }
};

}  // namespace

int RunChat(const CArgs& args) {
    auto host = std::make_unique<CChatHost>();
    host->SetServerID(static_cast<int>(args.Number("id", 1)));
    if (args.Has("peers")) host->SetAllowedPeers(args.Text("peers").c_str());
    host->SetPortA(ServerPort(args));
    host->ServerStar();
    if (!EmitReadyWhenListening(host->GetChatNetBase())) return 1;
    WaitForStop();
    host->Release();
    return 0;
}

}  // namespace nethost
