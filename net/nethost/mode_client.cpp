// nethost client: the game over CHobrin, reporting every hook.
//   --host A          the login server's address (default 127.0.0.1);  --port N  its port
//   --version text    the version sent on connect
//   --scene N         the scene index stamped into every packet sent
//   --ping 1          the three pings every second (SendPing on a thread of its own)
//   --quiet 1         a failed send does not call OrvelBreak
// Events: "connect result=R local=A", "hook name=H" (OrvelBreak, OrvelConnect, ConnectMax, VersionError, SystemSever,
// OnClose), "msg cmd=C route=R net=X size=S" (OnMsg), "times time_out=A scene_time=B data_time=C net=X" (once a
// second while the figures change), "sent cmd=C result=R".
// Standard input commands: "send <route code> <command> <values...>" (the values in the command's format: a word for
// each s or t, a number for the others), "version" (SendConnectMsg), "disconnect", "connect".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/chobrin.h"
#include "common/packet.h"
#include "nethost.h"

namespace nethost {

namespace {

class CClientHost : public CHobrin {
public:
    ~CClientHost() override { Release(); }

    void OnMsg(char* packet, int size) override {
        const auto* header = reinterpret_cast<const PACK_HEADER*>(packet);
        Emit("msg cmd=%u route=%u net=%u size=%d", header->Command(), header->RouteCode(), header->NetID(), size);
    }
    void OrvelBreak() override { Emit("hook name=OrvelBreak"); }
    void OrvelConnect() override { Emit("hook name=OrvelConnect"); }
    void ConnectMax() override { Emit("hook name=ConnectMax"); }
    void VersionError() override { Emit("hook name=VersionError"); }
    void SystemSever() override { Emit("hook name=SystemSever"); }
    void OnClose() override { Emit("hook name=OnClose"); }
};

// "send <route code> <command> <values...>": the packet built with the command's format.
void SendLine(CClientHost& client, const std::string& line) {
    std::istringstream in(line.substr(4));
    int route = 0, command = 0;
    if (!(in >> route >> command)) {
        Emit("sent cmd=0 result=-1");
        return;
    }
    const char* format = GetCmdFormat(command);
    std::vector<std::string> words;
    std::vector<packet_codec::PacketArg> args;
    for (const char* p = format; p[0] != '\0' && p[1] != '\0'; p += 2) {
        std::string word;
        in >> word;
        words.push_back(word);
    }
    std::vector<std::u16string> wide(words.size());
    size_t i = 0;
    for (const char* p = format; p[0] != '\0' && p[1] != '\0'; p += 2, ++i) {
        if (p[1] == 's') {
            args.push_back(packet_codec::MakeArg(std::string_view(words[i])));
        } else if (p[1] == 't') {
            wide[i].assign(words[i].begin(), words[i].end());
            args.push_back(packet_codec::MakeArg(std::u16string_view(wide[i])));
        } else {
            args.push_back(packet_codec::MakeArg(static_cast<int64_t>(strtoll(words[i].c_str(), nullptr, 0))));
        }
    }
    PACKET_COMMAND packet;
    InitPackHeader(&packet.m_Header, static_cast<uint8_t>(route * 2));
    if (!SetParamList(&packet.m_Header, static_cast<uint16_t>(command), format, args.data(), args.size())) {
        Emit("sent cmd=%d result=-1", command);
        return;
    }
    Emit("sent cmd=%d result=%d", command, client.SendMsg(&packet, packet.m_Header.PackSize()));
}

}  // namespace

int RunClient(const CArgs& args) {
    CHobrin::InitWSock();
    auto client = std::make_unique<CClientHost>();
    client->InitClient();
    client->SetVersion(args.Text("version").c_str());
    if (args.Has("scene")) client->SetSceneIndex(static_cast<int32_t>(args.Number("scene")));
    client->SetQuietFlag(static_cast<int>(args.Number("quiet")));
    const std::string host = args.Text("host", "127.0.0.1");
    const auto port = static_cast<uint32_t>(args.Number("port"));
    Emit("connect result=%d local=%s", client->ClientConnect(host.c_str(), port), client->GetLocalIp());

    std::thread pinger;
    std::atomic<bool> done{false};
    std::thread reporter;
    if (args.Number("ping") != 0) {
        client->SetPingFlag(1);
        pinger = std::thread([&] { CHobrin::SendPing(client.get()); });
        reporter = std::thread([&] {
            uint32_t last[3] = {0, 0, 0};
            while (!done) {
                const uint32_t now[3] = {client->time_out(), client->scene_time(), client->data_time()};
                if (now[0] != last[0] || now[1] != last[1] || now[2] != last[2]) {
                    Emit("times time_out=%u scene_time=%u data_time=%u net=%u", now[0], now[1], now[2],
                         static_cast<uint32_t>(client->GetNetID()));
                    std::copy(now, now + 3, last);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    WaitForStop([&](const std::string& line) {
        if (line.rfind("send ", 0) == 0) {
            SendLine(*client, line);
        } else if (line == "version") {
            client->SendConnectMsg();
        } else if (line == "disconnect") {
            client->DisConnect();
        } else if (line == "connect") {
            Emit("connect result=%d local=%s", client->ClientConnect(host.c_str(), port), client->GetLocalIp());
        }
    });
    done = true;
    if (reporter.joinable()) reporter.join();
    client->DisConnect();
    client->Release();
    if (pinger.joinable()) pinger.join();
    client.reset();
    CHobrin::UninitWSock();
    return 0;
}

}  // namespace nethost
