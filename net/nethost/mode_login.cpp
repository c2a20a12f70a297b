// nethost login: a login server program over CCloginSer.
//   --port N          the client port (none: a free one; the ready line names it)
//   --id N            the server id (0 to 15)
//   --data host:port  the data server;  --chat host:port  the chat server
//   --scenes text     the scene server list ("id:host:port:text;...")
//   --version text    the version clients must send (none: any)
//   --slots N         the user id table's size (tests of a full table)
//   --contexts N      the connection contexts (2000 by default: the listener's and 1999 for clients)
// GameRecv answers 15004 with 5005 (VerisonCheck) and 15100 with 5100, and echoes every other packet to its client
// with route code 36; OrvelBreak removes the client (SockClose).
// Events: "ready port=N", "gamerecv net=X cmd=C size=S route=R", "break net=X", "shutdown done", "ip net=X addr=A",
// "count n=N".
// Standard input commands: "shutdown" (ShutDownServers), "ip <net id>" (GetPlayerIP), "count" (GetNetCounts: the
// clients registered).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/loginserver.h"
#include "loopback.h"
#include "nethost.h"

namespace nethost {

namespace {

class CLoginHost : public CCloginSer {
public:
    uint32_t GameRecv(uint32_t id, char* packet, uint32_t size) override {
        auto* header = reinterpret_cast<PACK_HEADER*>(packet);
        Emit("gamerecv net=%u cmd=%u size=%u route=%u", id, header->Command(), size, header->RouteCode());
        PACKET_COMMAND answer;
        InitPackHeader(&answer.m_Header, 0x48);
        if (header->Command() == 15004) {
            char version[64] = {};
            const int ok = GetParam(header, "%s", version) ? VerisonCheck(version) : 0;
            SetParam(&answer.m_Header, 5005, "%b", ok);
        } else if (header->Command() == 15100) {
            int32_t a = 0, b = 0, c = 0;
            if (!GetParam(header, "%d%d%d", &a, &b, &c)) return size;
            SetParam(&answer.m_Header, 5100, "%d%d%d", a, b, c);
        } else {
            memcpy(&answer, packet, size);
            answer.m_Header.SetRoute(0x48);
        }
        answer.m_Header.SetNetID(id);
        SendMessageA(static_cast<int32_t>(id), reinterpret_cast<char*>(&answer), answer.m_Header.PackSize());
        return size;
    }
    uint32_t OrvelBreak(int32_t netID) override {
        SockClose(static_cast<uint32_t>(netID));
        Emit("break net=%u", static_cast<uint32_t>(netID));
        return 0;
    }
    using CCloginSer::ShutDownServers;
};

// Splits "host:port".
bool HostPort(const std::string& text, std::string* host, int* port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    *host = text.substr(0, colon);
    *port = atoi(text.c_str() + colon + 1);
    return true;
}

}  // namespace

int RunLogin(const CArgs& args) {
    auto host = std::make_unique<CLoginHost>();
    host->SetID(static_cast<int>(args.Number("id", 1)));
    std::string address;
    int port = 0;
    if (HostPort(args.Text("data"), &address, &port)) {
        host->SetDataIp(address.c_str());
        host->SetDataPort(port);
    }
    if (HostPort(args.Text("chat"), &address, &port)) {
        host->SetChatIp(address.c_str());
        host->SetChatPort(port);
    }
    host->ParmseString(args.Text("scenes").c_str());
    host->SetVerison(args.Text("version").c_str());
    if (args.Has("slots")) host->GetLoginNetBase()->SetUserTableSize(static_cast<int>(args.Number("slots")));
    if (args.Has("contexts")) host->SetContextCount(static_cast<int>(args.Number("contexts")));
    host->SetPortA(static_cast<int>(args.Has("port") ? args.Number("port") : FreeLoopbackPort()));
    if (host->ServerStar() != 1) {
        fprintf(stderr, "nethost login: ServerStar failed\n");
        return 1;
    }
    // The listener is made by the core's main thread.
    uint16_t listening = 0;
    for (int i = 0; i < 500 && listening == 0; ++i) {
        listening = host->GetLoginNetBase()->GetListenPort(0);
        if (listening == 0) usleep(10000);
    }
    Emit("ready port=%u", listening);
    WaitForStop([&](const std::string& line) {
        if (line == "shutdown") {
            host->ShutDownServers();
            Emit("shutdown done");
        } else if (line == "count") {
            Emit("count n=%d", host->GetNetCounts());
        } else if (line.rfind("ip ", 0) == 0) {
            const uint32_t netID = static_cast<uint32_t>(strtoul(line.c_str() + 3, nullptr, 0));
            Emit("ip net=%u addr=%s", netID, host->GetPlayerIP(netID));
        }
    });
    host->Release();
    return 0;
}

}  // namespace nethost
