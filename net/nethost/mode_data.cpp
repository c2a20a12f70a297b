// nethost data: a data server program over CDateServer.
//   --port N       the port (none: a free one; the ready line names it)
//   --scenes text  the scene servers ("id:host:port:text;...", dialled in that order)
//   --peers text   the login servers allowed in (server-list form; none: loopback only)
// GameRecv answers 34000 with 29001 (the same three integers) and echoes every other packet, both with route code 64
// (back to the client's login server); 20210 goes on with route code 43 (the scene of its net id), 20211 with 35 (the
// scene of its target), 20212 comes back with 126.
// Events: "ready port=N", "gamerecv net=X cmd=C size=S route=R".
#include "common/dataserver.h"
#include "common/serverlist.h"
#include "host_util.h"

namespace nethost {

namespace {

class CDataHost : public CDateServer {
public:
    ~CDataHost() override { Release(); }
    uint32_t GameRecv(uint32_t id, char* packet, uint32_t size) override {
        const auto* header = reinterpret_cast<PACK_HEADER*>(packet);
        Emit("gamerecv net=%u cmd=%u size=%u route=%u", id, header->Command(), size, header->RouteCode());
        PACKET_COMMAND answer;
        if (header->Command() == 34000) {
            int32_t a = 0, b = 0, c = 0;
            if (!GetParam(header, "%d%d%d", &a, &b, &c)) return size;
            InitPackHeader(&answer.m_Header, 0x80);
            SetParam(&answer.m_Header, 29001, "%d%d%d", a, b, c);
        } else {
            memcpy(&answer, packet, size);
            switch (header->Command()) {
                case 20210: answer.m_Header.SetRoute(0x56); break;
                case 20211: answer.m_Header.SetRoute(0x46); break;
                case 20212: answer.m_Header.SetRoute(0xFC); break;
                default: answer.m_Header.SetRoute(0x80); break;
            }
        }
        SendMessageA(static_cast<int32_t>(id), reinterpret_cast<char*>(&answer), answer.m_Header.PackSize());
        return size;
    }
};

}  // namespace

int RunData(const CArgs& args) {
    auto host = std::make_unique<CDataHost>();
    host->InitSock();
    CServerList scenes;
    scenes.Parse(args.Text("scenes").c_str());
    for (int i = 0; i < scenes.Count(); ++i) {
        const SERVER* s = scenes.Get(i);
        host->ParseSceneString(s->id, s->szHost, s->Port, s->text);
    }
    if (args.Has("peers")) host->SetAllowedPeers(args.Text("peers").c_str());
    host->SetPortA(ServerPort(args));
    if (host->ServerStar() != 1) {
        fprintf(stderr, "nethost data: ServerStar failed\n");
        return 1;
    }
    host->CreateSSLiving();
    if (!EmitReadyWhenListening(host->GetDataNetBase())) return 1;
    WaitForStop();
    host->Release();
    return 0;
}

}  // namespace nethost
