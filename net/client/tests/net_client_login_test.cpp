// The game client against the real login front: nethost runs the login server program (it answers 15004 with 5005
// and 15100 with 5100, and removes a broken client), and small peers of the test stand for the data and scene
// servers behind it, answering the client's pings over the login server's links as those servers do.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/chobrin.h"
#include "client_fixture.h"
#include "host_process.h"

namespace {

constexpr uint32_t kServerID = 3;

uint32_t Own(uint32_t index) {
    return (kServerID << 16) | 0x100000u | index;
}

// The client's hooks with OrvelConnect first: it runs on the thread that called ClientConnect, after the receive
// thread has started, so the front's grant can reach OnMsg before it does.
std::vector<std::string> ConnectFirst(std::vector<std::string> sequence) {
    const auto connect = std::find(sequence.begin(), sequence.end(), "OrvelConnect");
    if (connect != sequence.end()) std::rotate(sequence.begin(), connect, connect + 1);
    return sequence;
}

class ClientAndLoginFront : public ::testing::Test {
protected:
    // Starts the login server: with data and scene links (the stand-ins) or without any.
    void Start(bool withLinks, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"login", "--id", std::to_string(kServerID), "--version", "v1.2"};
        if (withLinks) {
            args.insert(args.end(), {"--data", "127.0.0.1:" + std::to_string(m_Data.Port()), "--scenes",
                                     "1:127.0.0.1:" + std::to_string(m_Scene.Port()) + ":1"});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        m_Login = std::make_unique<CHostProcess>(NETHOST_PATH, args);
        m_LoginPort =
            static_cast<uint32_t>(std::stoul("0" + CHostProcess::Field(m_Login->WaitLine("ready", 10000), "port")));
        ASSERT_NE(m_LoginPort, 0u);
        if (withLinks) {
            // The login server registers with both before it lets clients in.
            ASSERT_FALSE(m_Data.NextOf(2, 5000ms).empty());
            ASSERT_FALSE(m_Scene.NextOf(52100, 5000ms).empty());
        }
    }

    // Connects a client and waits for its grant (OnMsg of 5000, or the hook of a refusal).
    void Connect(CRecordingClient& client, const char* version = "v1.2") {
        client.InitClient();
        client.SetVersion(version);
        ASSERT_EQ(client.ClientConnect("127.0.0.1", m_LoginPort), 1);
    }

    CStandInServer m_Data;
    CStandInServer m_Scene;
    std::unique_ptr<CHostProcess> m_Login;
    uint32_t m_LoginPort = 0;
};

TEST_F(ClientAndLoginFront, GrantVersionRoundTripsTickAndDisconnection) {
    Start(true);
    const int threadsBefore = ThreadCount();
    CRecordingClient client;
    Connect(client);
    ASSERT_TRUE(client.WaitFor("OnMsg"));
    EXPECT_EQ(client.GetNetID(), static_cast<int32_t>(Own(1)));
    EXPECT_EQ(threadsBefore + 2, ThreadCount());

    // The version sent on connect went out before the grant (net id 0), which the front drops as not the
    // connection's own; sent again it is checked.
    client.SendConnectMsg();
    ASSERT_TRUE(client.WaitFor("OnMsg", 2));
    EXPECT_EQ(ConnectFirst(client.Sequence()), (std::vector<std::string>{"OrvelConnect", "OnMsg:5000", "OnMsg:5005"}));
    EXPECT_NE(m_Login->WaitLine("gamerecv net=" + std::to_string(Own(1)) + " cmd=15004"), "");

    // The three pings: 15100 answered by the login program, 45101 and 34000 by the scene and data stand-ins.
    client.SetSceneIndex(0);
    client.SetPingFlag(1);
    std::thread pinger([&] { CHobrin::SendPing(&client); });
    const Bytes scenePing = m_Scene.NextOf(45101);
    const Bytes dataPing = m_Data.NextOf(34000);
    ASSERT_FALSE(scenePing.empty());
    ASSERT_FALSE(dataPing.empty());
    EXPECT_EQ(Header(scenePing).NetID(), Own(1));
    EXPECT_EQ(Header(scenePing).Target(), 0u);
    int32_t netID = 0, one = 0, stamp = 0;
    ASSERT_TRUE(GetParam(&Header(scenePing), "%d%d%d", &netID, &one, &stamp));
    EXPECT_EQ(netID, static_cast<int32_t>(Own(1)));
    EXPECT_EQ(one, 1);
    std::this_thread::sleep_for(30ms);
    // The answers name the client's net id, by which the login server routes them.
    Bytes sceneAnswer = MakePacket(0xFC, 42001, netID, one, stamp);
    reinterpret_cast<PACK_HEADER*>(sceneAnswer.data())->SetNetID(Own(1));
    m_Scene.Send(sceneAnswer);
    Bytes dataAnswer = MakePacket(0x80, 29001, netID, one, stamp);
    reinterpret_cast<PACK_HEADER*>(dataAnswer.data())->SetNetID(Own(1));
    m_Data.Send(dataAnswer);
    ASSERT_TRUE(WaitUntil([&] { return client.Count("OnMsg") >= 4 && client.scene_time() != 0; }));
    EXPECT_GE(client.scene_time(), 30u);
    EXPECT_GE(client.data_time(), 30u);
    EXPECT_LT(client.data_time(), 1000u);
    // The login program's answer comes within a second: counted 1000 ms less, it stays 0.
    EXPECT_EQ(client.time_out(), 0u);
    bool sawLoginAnswer = false, sawSceneAnswer = false;
    for (const std::string& name : client.Sequence()) {
        sawLoginAnswer |= name == "OnMsg:5100";
        sawSceneAnswer |= name == "OnMsg:42001";
    }
    EXPECT_TRUE(sawLoginAnswer);
    EXPECT_FALSE(sawSceneAnswer);
    client.SetPingFlag(0);

    // The front's keep-alive tick reaches OnMsg within its 5000 ms period.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const std::string& name : client.Sequence())
                if (name == "OnMsg:5004") return true;
            return false;
        },
        6000ms));

    // DisConnect ends both threads at once; the front sees the reset and removes the client.
    client.DisConnect();
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore + 1; }, 90ms));  // the ping thread remains
    EXPECT_NE(m_Login->WaitLine("break net=" + std::to_string(Own(1))), "");
    client.Release();
    pinger.join();
    EXPECT_EQ(ThreadCountSettledAt(threadsBefore), threadsBefore);
}

TEST_F(ClientAndLoginFront, TheKickFromTheDataServer) {
    Start(true);
    CRecordingClient client;
    Connect(client);
    ASSERT_TRUE(client.WaitFor("OnMsg"));
    Bytes kick = MakePacket(0x80, 25046, 1);
    reinterpret_cast<PACK_HEADER*>(kick.data())->SetNetID(Own(1));
    m_Data.Send(kick);
    ASSERT_TRUE(client.WaitFor("OnClose"));
    EXPECT_EQ(ConnectFirst(client.Sequence()),
              (std::vector<std::string>{"OrvelConnect", "OnMsg:5000", "OrvelBreak", "OnMsg:25046", "OnClose"}));
    EXPECT_NE(m_Login->WaitLine("break net=" + std::to_string(Own(1))), "");
}

TEST_F(ClientAndLoginFront, ARefusedVersion) {
    Start(true);
    CRecordingClient client;
    Connect(client, "v0.9");
    ASSERT_TRUE(client.WaitFor("OnMsg"));
    client.SendConnectMsg();
    ASSERT_TRUE(client.WaitFor("OnClose"));
    EXPECT_EQ(ConnectFirst(client.Sequence()),
              (std::vector<std::string>{"OrvelConnect", "OnMsg:5000", "VersionError", "OnClose"}));
    EXPECT_EQ(client.IsConnect(), 0);
    EXPECT_NE(m_Login->WaitLine("break net=" + std::to_string(Own(1))), "");
}

TEST_F(ClientAndLoginFront, BusyAndFullAnswers) {
    struct Case {
        const char* what;
        bool withLinks;
        std::vector<std::string> extra;
        int clientsBefore;  // connected and granted first
        const char* hook;
        int32_t netID;
    };
    const Case cases[] = {
        {"no links behind the login server", false, {}, 0, "SystemSever", 1},
        {"a full id table", true, {"--slots", "2"}, 1, "ConnectMax", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.withLinks, c.extra);
        std::vector<std::unique_ptr<CRecordingClient>> before;
        for (int i = 0; i < c.clientsBefore; ++i) {
            before.push_back(std::make_unique<CRecordingClient>());
            Connect(*before.back());
            ASSERT_TRUE(before.back()->WaitFor("OnMsg"));
        }
        CRecordingClient client;
        Connect(client);
        ASSERT_TRUE(client.WaitFor("OnClose"));
        EXPECT_EQ(ConnectFirst(client.Sequence()), (std::vector<std::string>{"OrvelConnect", c.hook, "OnClose"}));
        EXPECT_EQ(client.GetNetID(), c.netID);
        EXPECT_EQ(client.IsConnect(), 0);
        m_Login->Stop();
    }
}

}  // namespace

// The same road between two host processes: nethost's client mode against its login mode.
TEST_F(ClientAndLoginFront, TheClientHostAgainstTheLoginHost) {
    Start(true);
    CHostProcess client(NETHOST_PATH, {"client", "--port", std::to_string(m_LoginPort), "--version", "v1.2", "--scene",
                                       "0", "--ping", "1"});
    const std::string own = std::to_string(Own(1));
    EXPECT_EQ(CHostProcess::Field(client.WaitLine("connect"), "result"), "1");
    EXPECT_NE(client.WaitLine("hook name=OrvelConnect"), "");
    EXPECT_NE(client.WaitLine("msg cmd=5000 route=36 net=" + own), "");
    client.Write("version");
    EXPECT_NE(client.WaitLine("msg cmd=5005 route=36"), "");
    EXPECT_NE(client.WaitLine("msg cmd=5100 route=36"), "");

    const Bytes scenePing = m_Scene.NextOf(45101);
    ASSERT_FALSE(scenePing.empty());
    int32_t netID = 0, one = 0, stamp = 0;
    ASSERT_TRUE(GetParam(&Header(scenePing), "%d%d%d", &netID, &one, &stamp));
    Bytes answer = MakePacket(0xFC, 42001, netID, one, static_cast<int32_t>(static_cast<uint32_t>(stamp) - 50));
    reinterpret_cast<PACK_HEADER*>(answer.data())->SetNetID(Own(1));
    m_Scene.Send(answer);
    const std::string times = client.WaitLine("times");
    EXPECT_GE(std::stoul("0" + CHostProcess::Field(times, "scene_time")), 50u) << times;

    // A packet for the login program comes back echoed with route code 36.
    client.Write("send 45 20017 5 6");
    EXPECT_EQ(CHostProcess::Field(client.WaitLine("sent cmd=20017"), "result"), "34");
    EXPECT_NE(m_Login->WaitLine("gamerecv net=" + own + " cmd=20017"), "");
    EXPECT_NE(client.WaitLine("msg cmd=20017 route=36 net=" + own), "");

    client.Write("disconnect");
    EXPECT_NE(client.WaitLine("hook name=OnClose"), "");
    EXPECT_NE(m_Login->WaitLine("break net=" + own), "");
    EXPECT_EQ(client.Stop(), 0);
}
