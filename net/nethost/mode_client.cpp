// nethost client: a game client over CHobrin, driven by lines on standard input.
//   --login host:port   the login server
//   --version text      the version sent on connect (default "1.0")
//   --scene N           the scene index stamped into every packet's target (default -1)
// Standard input commands:
//   send <route code> <command>   sends the command with one integer parameter (1), route byte = code × 2
//   scene <index>                 changes the scene index
//   ping                          starts SendPing on a thread of its own (15100, 45101, 34000 every second)
//   sceneping                     sends one 45101 whose stamp lies 100000 ms back, so a 42001 shows in scene_time
//   times                         reports the three round-trip figures
// Events: "connected net=X" (after ClientConnect), "msg cmd=C net=X route=R size=S" (OnMsg), "break", "close",
// "connectmax", "versionerror", "systemsever", "times timeout=T scene=S data=D", "connect failed".
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "client/chobrin.h"
#include "nethost.h"
#include "platform/clock.h"

namespace nethost {

namespace {

class CClientHost : public CHobrin {
public:
    ~CClientHost() override { Release(); }
    void OnMsg(char* packet, int size) override {
        const auto* header = reinterpret_cast<const PACK_HEADER*>(packet);
        Emit("msg cmd=%u net=%u route=%u size=%d", header->Command(), header->NetID(), header->RouteCode(), size);
    }
    void OrvelBreak() override { Emit("break"); }
    void OnClose() override { Emit("close"); }
    void ConnectMax() override { Emit("connectmax"); }
    void VersionError() override { Emit("versionerror"); }
    void SystemSever() override { Emit("systemsever"); }

    void Send(int routeCode, int command, int32_t value, int32_t stampBack = -1) {
        PACKET_COMMAND p;
        InitPackHeader(&p.m_Header, static_cast<uint8_t>(routeCode * 2));
        if (stampBack >= 0) {
            SetParam(&p.m_Header, static_cast<uint16_t>(command), "%d%d%d", GetNetID(), 1,
                     static_cast<int32_t>(timeGetTime() - static_cast<uint32_t>(stampBack)));
        } else {
            SetParam(&p.m_Header, static_cast<uint16_t>(command), "%d", value);
        }
        SendMsg(&p, p.m_Header.PackSize());
    }
};

}  // namespace

int RunClient(const CArgs& args) {
    const std::string login = args.Text("login");
    const size_t colon = login.rfind(':');
    if (colon == std::string::npos) {
        fprintf(stderr, "nethost client: --login host:port\n");
        return 2;
    }
    CHobrin::InitWSock();
    auto client = std::make_unique<CClientHost>();
    client->InitClient();
    client->SetVersion(args.Text("version", "1.0").c_str());
    client->SetSceneIndex(static_cast<int32_t>(args.Number("scene", -1)));
    if (!client->ClientConnect(login.substr(0, colon).c_str(), static_cast<uint32_t>(atoi(login.c_str() + colon + 1)))) {
        Emit("connect failed");
        return 1;
    }
    Emit("connected");
    std::thread ping;
    WaitForStop([&](const std::string& line) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "send") {
            int route = 0, command = 0;
            in >> route >> command;
            client->Send(route, command, 1);
        } else if (word == "scene") {
            int index = -1;
            in >> index;
            client->SetSceneIndex(index);
        } else if (word == "ping" && !ping.joinable()) {
            client->SetPingFlag(1);
            ping = std::thread([&] { CHobrin::SendPing(client.get()); });
        } else if (word == "sceneping") {
            client->Send(35, 45101, 0, 100000);
        } else if (word == "times") {
            Emit("times timeout=%u scene=%u data=%u", client->time_out(), client->scene_time(), client->data_time());
        }
    });
    client->Release();  // SendPing returns once Release has begun
    if (ping.joinable()) ping.join();
    CHobrin::UninitWSock();
    return 0;
}

}  // namespace nethost
